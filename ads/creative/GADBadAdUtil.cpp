/*
 * Provides a shared reporter behind a mutex, created on first use. A report's URL comes from user
 * defaults or the endpoint configuration, and its body is JSON. Each send swaps in a new
 * connection and keeps earlier unfinished ones alive. Every redirect is refused with an error.
 */
#include "ads/creative/GADBadAdUtil.h"

#include <mutex>

#include "ads/core/fetching/GADEndpoints.h"
#include "ads/core/util/GADCategories.h"
#include "platform/device/UserDefaults.h"
#include "platform/foundation/TextEncoding.h"
#include "platform/text/Ascii.h"
#include "platform/text/URL.h"

namespace {

std::mutex gMutex;
std::shared_ptr<GADBadAdUtil> gShared;

}  // namespace

std::shared_ptr<GADBadAdUtil> GADBadAdUtil::shared() {
  std::lock_guard lock(gMutex);
  // After setShared(nullptr), the next call makes a new plain reporter.
  if (!gShared) gShared = std::make_shared<GADBadAdUtil>();
  return gShared;
}

void GADBadAdUtil::setShared(std::shared_ptr<GADBadAdUtil> reporter) {
  std::lock_guard lock(gMutex);
  gShared = std::move(reporter);
}

GADBadAdUtil::~GADBadAdUtil() {
  if (connection_) connection_->cancel();
  // Both the watched connection and the unobserved ones are cancelled, so none outlives the
  // reporter.
  for (const auto& c : unobserved_) c->cancel();
}

std::optional<std::string> GADBadAdUtil::badAdURL() {
  const kw::Value stored = kw::UserDefaults::standard().objectForKey("bad_ad_report_path");
  // The stored path is the ad server's choice; a report still goes over https only.
  if (stored.isString() && !stored.stringValue().empty() && kw::isHTTPSURL(stored.stringValue()))
    return stored.stringValue();
  const std::string fallback = GADEndpoints::current().badAdReportURL();
  if (!kw::isHTTPSURL(fallback)) return std::nullopt;
  return fallback;
}

kw::Data GADBadAdUtil::jsonData(const std::optional<std::string>& text) {
  kw::Dictionary document{
      {"debugHeader", text ? kw::Value(kw::sanitizedUtf8(*text)) : kw::Value()}};
  const kw::Result<std::string> json = gad_JSONStringPretty(document, true);
  // A serialization failure yields empty data.
  if (!json.ok()) return {};
  return kw::Data(json.value().begin(), json.value().end());
}

void GADBadAdUtil::reportBadAd(const std::optional<std::string>& text) {
  const std::optional<std::string> url = badAdURL();
  if (!url) return;
  const kw::Data body = jsonData(text);
  // The report in flight finishes unobserved.
  std::erase_if(unobserved_, [](const auto& c) { return !c->isInProgress(); });
  if (connection_ && connection_->isInProgress()) {
    // The old connection is detached so that its answer no longer reaches this reporter.
    connection_->detachDelegate();
    unobserved_.push_back(connection_);
  }
  connection_ = GADURLConnection::make();
  // A report that cannot start is dropped: nobody waits for its answer.
  connection_->startWithURL(*url, body, "application/json", weak_from_this()).ignore();
}

kw::Status GADBadAdUtil::connectionShouldRedirectToURL(GADURLConnection&, const std::string& url) {
  // The error carries the refused target under "url".
  return kw::Error{"com.dadoza.ads.private", 0, {{"url", url}}};
}

/*
 * Parses gmsg navigation URLs into named messages with string parameters, posts them on a
 * dedicated notification centre made on first use, and builds the DEZE_ReceiveMessage script that
 * tells a page of an event. initWithNotificationURL reads the name from the raw URL text and the
 * parameters through the query helper, then hands both to initWithName, which rejects an empty
 * name. postNotificationFromURL and its delayed form parse first and then post on defaultCenter().
 * postJSNotification builds its script at call time but evaluates it later on the main queue,
 * holding the page only weakly.
 */
#include "ads/core/web/GADNotification.h"

#include <algorithm>
#include <cstdio>

#include "ads/core/util/GADCategories.h"
#include "ads/core/util/GADURLUtilities.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/text/Ascii.h"
#include "platform/text/PercentEncoding.h"
#include "platform/text/URL.h"

bool GADNotification::isNotificationURL(std::string_view url) {
  return kw::ascii::lowercased(std::string(kw::URLSchemeOf(url))) == "gmsg";
}

std::optional<GADNotification> GADNotification::initWithNotificationURL(std::string_view url) {
  if (!isNotificationURL(url)) return std::nullopt;
  // A creative's URL may hold escapes that do not decode; only the pieces holding them are
  // skipped, so the name is read from the text itself rather than from a parsed URL.
  std::string_view rest = url.substr(url.find(':') + 1);
  rest = rest.substr(0, rest.find_first_of("?#"));
  // With an authority, everything up to the next '/' is dropped: "//host/open" becomes "/open",
  // and "//host" with no path becomes empty and fails below.
  if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    const size_t slash = rest.find('/');
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
  }
  if (rest.size() < 2 || rest.front() != '/') return std::nullopt;
  auto name = kw::percentDecode(rest.substr(1));
  // A name that does not percent-decode drops the whole message, whereas a parameter that does not
  // decode only loses that parameter.
  if (!name) return std::nullopt;
  std::map<std::string, std::string> parameters;
  for (const auto& [key, value] :
       gad_dictionaryFromQueryParametersAndConvertKeysToLowercase(url, false)) {
    // Values that are not strings are left out of the parameters.
    if (const std::string* text = value.asString()) parameters[key] = *text;
  }
  return initWithName(std::move(*name), std::move(parameters));
}

std::optional<GADNotification> GADNotification::initWithName(
    std::string name, std::map<std::string, std::string> parameters) {
  if (name.empty()) return std::nullopt;
  GADNotification note;
  note.name_ = std::move(name);
  note.parameters_ = std::move(parameters);
  return note;
}

std::optional<std::string> GADNotification::parameter(std::string_view key) const {
  auto found = parameters_.find(std::string(key));
  if (found == parameters_.end()) return std::nullopt;
  return found->second;
}

kw::Dictionary GADNotification::parametersDictionary() const {
  kw::Dictionary dictionary;
  for (const auto& [key, value] : parameters_) dictionary[key] = value;
  return dictionary;
}

std::string GADNotification::description() const {
  char address[32];
  // The address comes from this object, so two copies of one message print different addresses.
  std::snprintf(address, sizeof address, "%p", static_cast<const void*>(this));
  return "<GADNotification: " + std::string(address) + "> name:" + name_ +
         " parameters:" + kw::Value(parametersDictionary()).description();
}

std::string GADNotificationCenter::JSCommandForNotificationName(
    std::string_view name, const std::optional<kw::Dictionary>& userInfo) {
  if (!userInfo) return "DEZE_ReceiveMessage('" + std::string(name) + "');";
  auto json = gad_JSONStringPretty(*userInfo, false);
  // When serialisation fails, the text is empty and the script ends in "', );".
  std::string text = json.ok() ? json.value() : std::string();
  return "DEZE_ReceiveMessage('" + std::string(name) + "', " + text + ");";
}

void GADNotificationCenter::postJSNotification(
    std::string_view name, const std::optional<kw::Dictionary>& userInfo,
    const std::shared_ptr<GADJavaScriptEvaluating>& webView) {
  std::string script = JSCommandForNotificationName(name, userInfo);
  // The queued block holds only a weak reference, so a page closed before the block runs is not
  // kept alive and gets no script.
  std::weak_ptr<GADJavaScriptEvaluating> weak = webView;
  kw::DispatchQueue::main()->async([weak, script] {
    if (auto view = weak.lock()) view->evaluateJavaScript(script);
  });
}

namespace {

constinit kw::Singleton<kw::NotificationCenter> gMessageCenter({
    .make = [] { return std::make_shared<kw::NotificationCenter>(); },
    .keepRetired = true,  // observers may still remove themselves from it
});

}  // namespace

kw::NotificationCenter& GADNotificationCenter::defaultCenter() {
  return *gMessageCenter.instance();
}

void GADNotificationCenter::resetForTesting() {
  gMessageCenter.resetForTesting();
}

// Parsing happens here on the calling thread, and the post is synchronous on the centre.
void GADNotificationCenter::postNotificationFromURL(std::string_view url, const void* object) {
  auto note = GADNotification::initWithNotificationURL(url);
  if (!note) return;
  // The centre's own notifications are the runtime's word, never a creative's.
  if (note->name() == "webViewDidFinishLoad" || note->name() == "webViewDidFailLoad") return;
  defaultCenter().post(note->name(), object, note->parametersDictionary());
}

void GADNotificationCenter::postNotificationFromURLWithDelay(std::string url, const void* object,
                                                             double delay) {
  // A negative delay is clamped to 0. The URL is moved into the block so it outlives the caller's
  // string, and it is parsed only when the block runs.
  kw::DispatchQueue::main()->afterSeconds(std::max(delay, 0.0), [url = std::move(url), object] {
    postNotificationFromURL(url, object);
  });
}

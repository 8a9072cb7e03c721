/*
 * Loads one URL at a time per object and hands the whole body to a weakly held delegate as UTF-8
 * text. It also keeps a process-wide memory cache, capped by entry count and keyed by
 * cacheKeyForURL. startWithURL records the URLs, then either answers from the cache or creates and
 * starts a platform connection. That connection calls back connectionWillSendRequest,
 * connectionDidReceiveResponse and connectionDidReceiveData, then connectionDidFinishLoading or
 * connectionDidFailWithError, and both of those end in stop(). Caching depends on allowCache_: it
 * lets a live entry be delivered instead of loading, and lets a 2xx response with a future
 * expiration be stored when the load finishes.
 */
#include "ads/core/fetching/GADURLConnection.h"

#include <algorithm>
#include <charconv>
#include <limits>

#include "ads/core/device/GADDevice.h"
#include "ads/core/fetching/GADMNSURLConnectionFactory.h"
#include "ads/core/public/GADRequestError.h"
#include "ads/core/util/GADCategories.h"
#include "ads/core/util/GADURLUtilities.h"
#include "platform/device/ApplicationDirectories.h"
#include "platform/foundation/CostLimitedCache.h"
#include "platform/foundation/DateFormatter.h"
#include "platform/foundation/Format.h"
#include "platform/foundation/Singleton.h"
#include "platform/runloop/Clock.h"
#include "platform/text/Ascii.h"
#include "platform/text/URL.h"

namespace {

// The process-wide memory cache: each entry costs one, so the limit is a count; the least
// recently used go first.
using MemoryCache = kw::CostLimitedCache<std::string, std::shared_ptr<GADCachedURLResponse>>;

// Allocated once and never deleted, so the cache stays usable even during static destruction.
MemoryCache& memoryCache() {
  static MemoryCache* cache =  // lives as long as the process
      new MemoryCache(GADURLConnection::kGADMemoryCacheCountLimit);
  return *cache;
}

// The registration runs during static initialization; the flag itself is never read.
[[maybe_unused]] const bool gCacheReset = kw::registerTestReset([] { memoryCache().removeAll(); });

// Reads an integer the way the platform's scanner does: blanks, an optional sign, digits; a
// value out of range is held at the nearest end.
std::optional<int64_t> scanInteger(std::string_view text) {
  text = kw::ascii::trimmedStart(text);
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  size_t digits = 0;
  while (digits < text.size() && kw::ascii::isDigit(text[digits])) ++digits;
  // No digit after the optional sign means no number. So "max-age=abc" is handled as if max-age
  // were absent.
  if (digits == 0) return std::nullopt;
  uint64_t value = 0;
  // Only the digits counted above are parsed, so "60, private" gives 60.
  const auto [end, error] = std::from_chars(text.data(), text.data() + digits, value);
  (void)end;
  const uint64_t limit = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  // The magnitude is clamped before negation. "99999999999999999999" gives INT64_MAX, and its
  // negative gives -INT64_MAX, so nothing overflows.
  if (error == std::errc::result_out_of_range || value > limit) value = limit;
  return negative ? -static_cast<int64_t>(value) : static_cast<int64_t>(value);
}

const kw::DateFormatter& httpDateFormatter(int form) {
  static const kw::DateFormatter rfc1123("EEE, dd MMM yyyy HH:mm:ss z", "en_US", "GMT");
  static const kw::DateFormatter asctime("EEE MMM d HH:mm:ss yyyy", "en_US", "GMT");
  static const kw::DateFormatter rfc850("EEEE, dd-MMM-yy HH:mm:ss z", "en_US", "GMT");
  // 0 is RFC 1123, 1 is asctime, and any other value is RFC 850. gad_dateFromHttpDateString tries
  // them in that order, and the first that parses wins.
  return form == 0 ? rfc1123 : form == 1 ? asctime : rfc850;
}

// Bytes that are not valid UTF-8 give nullopt, and the delegate receives that as the body.
std::optional<std::string> utf8Text(const kw::Data& bytes) {
  std::string text(bytes.begin(), bytes.end());
  if (!kw::isValidUtf8(text)) return std::nullopt;
  return text;
}

}  // namespace

std::shared_ptr<GADCachedURLResponse> GADCachedURLResponse::make(
    kw::HTTPURLResponse response, std::optional<kw::Data> data,
    std::optional<kw::Date> expirationDate, std::optional<std::string> destinationURL) {
  if (!data || !expirationDate) return nullptr;
  return std::make_shared<GADCachedURLResponse>(std::move(response), std::move(*data),
                                                *expirationDate, std::move(destinationURL));
}

std::optional<kw::Date> gad_dateFromHttpDateString(std::string_view text) {
  for (int form = 0; form < 3; ++form) {
    if (auto date = httpDateFormatter(form).dateFromString(text)) return date;
  }
  return std::nullopt;
}

std::optional<kw::Date> gad_expirationDate(const kw::HTTPURLResponse& response) {
  // Only a value exactly equal to "no-cache" blocks caching here; "no-cache, x" does not.
  if (response.valueForHTTPHeaderField("Pragma") == "no-cache") return std::nullopt;
  const kw::Date now = kw::Clock::current().wallNow();
  // With no Date header, the current time serves as the base.
  std::optional<kw::Date> base = now;
  if (auto date = response.valueForHTTPHeaderField("Date")) {
    // A "Date" that cannot be read leaves no base date, so nothing is kept.
    base = gad_dateFromHttpDateString(*date);
  }
  if (auto control = response.valueForHTTPHeaderField("Cache-Control")) {
    // "no-store" anywhere in the header, as in "private, no-store", blocks caching before max-age
    // is even read.
    if (control->find("no-store") != std::string::npos) return std::nullopt;
    const size_t at = control->find("max-age=");
    if (at != std::string::npos) {
      if (auto seconds = scanInteger(std::string_view(*control).substr(at + 8))) {
        // max-age=0 or below, or an unreadable Date header, means the response must not be kept.
        if (*seconds < 1 || !base) return std::nullopt;
        const int64_t age = std::min<int64_t>(*seconds, kGADMaximumCacheAgeSeconds);
        // Counted from the server's Date, not the local clock: Date 10:00:00 with max-age=60 gives
        // 10:01:00.
        return kw::Date{base->secondsSince1970 + static_cast<double>(age)};
      }
    }
  }
  // Reached only when Cache-Control is missing or has no readable max-age.
  if (auto expires = response.valueForHTTPHeaderField("Expires")) {
    if (auto when = gad_dateFromHttpDateString(*expires)) {
      if (!base) return std::nullopt;
      const double interval = when->secondsSince1970 - base->secondsSince1970;
      // The Expires-minus-Date span is added to local now, so clock skew cancels. Date 10:00 with
      // Expires 10:05 gives now plus 300 seconds; an Expires at or before Date gives nothing.
      if (interval > 0) return kw::Date{now.secondsSince1970 + interval};
      return std::nullopt;
    }
  }
  return std::nullopt;
}

GADURLConnection::~GADURLConnection() {
  // A load still running is cancelled when the last owner lets go.
  if (connection_) connection_->cancel();
}

kw::Status GADURLConnection::startWithURL(const std::string& url,
                                          const std::optional<kw::Data>& data,
                                          const std::optional<std::string>& type,
                                          std::weak_ptr<GADURLConnectionDelegate> delegate) {
  // The running load, its URLs and its delegate are left untouched.
  if (isInProgress_) {
    return GADRequestError::errorWithCode(
               2, kw::format("Ignoring -- Currently loading %@", sourceURL_.value_or("")))
        .error();
  }
  delegate_ = std::move(delegate);
  sourceURL_ = url;
  destinationURL_ = url;
  // A cache hit is delivered to the delegate before returning. No platform connection is made, and
  // isInProgress_ stays false.
  if (allowCache_ && deliverCachedResponseForURL(url)) return kw::Status();

  auto self = shared_from_this();  // the delegate may drop us from inside a callback
  connection_ = GADMNSURLConnectionFactory::sharedFactory()->connectionWithRequest(
      requestForURL(url, data, type), weak_from_this(), false);
  if (connection_) {
    // receivedData_ is engaged only when a platform connection exists; connectionDidReceiveData
    // drops chunks while it is empty.
    receivedData_.emplace();
  } else if (auto target = delegate_.lock()) {
    // When the factory gives no connection, the delegate sees a failure with a success status and
    // -1.
    target->connectionLoadDidFail(*this, kw::Status(), -1);
  }
  if (connection_) connection_->start();
  isInProgress_ = true;
  return kw::Status();
}

kw::URLRequest GADURLConnection::requestForURL(const std::string& url,
                                               const std::optional<kw::Data>& data,
                                               const std::optional<std::string>& type) const {
  kw::URLRequest request;
  request.url = url;
  // User-Agent is set only when the device gives a non-empty string.
  if (auto agent = GADDevice::currentDevice().userAgentString(); agent && !agent->empty()) {
    request.setValueForHTTPHeaderField(*agent, "User-Agent");
  }
  // The request is a POST only when both body and type are given. A body without a type sends a
  // GET with no body.
  if (data && type) {
    request.method = "POST";
    request.body = *data;
    request.setValueForHTTPHeaderField(std::to_string(data->size()), "Content-Length");
    request.setValueForHTTPHeaderField(*type, "Content-Type");
  }
  return request;
}

void GADURLConnection::stop() {
  if (connection_) connection_->cancel();
  // Per-load state is cleared, but delegate_ and allowCache_ are kept, so the object can be
  // started again.
  connection_.reset();
  sourceURL_.reset();
  destinationURL_.reset();
  response_.reset();
  receivedData_.reset();
  isInProgress_ = false;
}

void GADURLConnection::cancel() {
  // cancel differs from stop only in dropping the delegate.
  delegate_.reset();
  stop();
}

void GADURLConnection::clearCache() {
  memoryCache().removeAll();
}

std::shared_ptr<GADCachedURLResponse> GADURLConnection::cachedResponseInMemoryForKey(
    const std::string& key) {
  // Unlike cachedResponseForURL, this does no expiry check.
  return memoryCache().get(key).value_or(nullptr);
}

std::string GADURLConnection::cacheKeyForURL(std::string_view url) {
  std::string text(url);
  if (auto slot = gad_parameterValueForKey(url, "slotname")) {
    const std::optional<kw::URLParts> parts = kw::parseURL(url);
    text = (parts && parts->host ? *parts->host : "") + (parts ? parts->path : "") + *slot;
  }
  // The unhashed text becomes the key when gad_MD5String gives nothing.
  return gad_MD5String(text).value_or(text);
}

std::string GADURLConnection::defaultCachePath() {
  return kw::cachesDirectory() + "/RoDud";
}

std::shared_ptr<GADCachedURLResponse> GADURLConnection::cachedResponseForURL(std::string_view url) {
  const std::string key = cacheKeyForURL(url);
  auto entry = memoryCache().get(key).value_or(nullptr);
  if (!entry) return nullptr;
  // An entry expiring exactly now counts as expired. An expired entry is removed by the read that
  // finds it.
  if (entry->expirationDate().secondsSince1970 > kw::Clock::current().wallNow().secondsSince1970) {
    return entry;
  }
  memoryCache().remove(key);
  return nullptr;
}

bool GADURLConnection::deliverCachedResponseForURL(const std::string& url) {
  auto entry = cachedResponseForURL(url);
  if (!entry) return false;
  auto self = shared_from_this();
  if (auto target = delegate_.lock()) {
    target->connectionLoadDidReceiveCachedResponse(*this, entry->response());
  }
  // The delegate is locked again here: if the first callback dropped it, the finish callback is
  // skipped.
  if (auto target = delegate_.lock()) {
    target->connectionLoadDidFinish(*this, utf8Text(entry->data()),
                                    entry->destinationURL().value_or(""));
  }
  return true;
}

bool GADURLConnection::tryToStoreResponseAndData() {
  if (!response_ || !sourceURL_ || !receivedData_) return false;
  // An error page is handed to the caller but never served again in place of a real answer.
  if (response_->statusCode < 200 || response_->statusCode > 299) return false;
  const std::optional<kw::Date> expiration = gad_expirationDate(*response_);
  // An expiration at or before now is not stored.
  if (!expiration ||
      expiration->secondsSince1970 <= kw::Clock::current().wallNow().secondsSince1970) {
    return false;
  }
  auto entry = GADCachedURLResponse::make(*response_, *receivedData_, expiration, destinationURL_);
  if (!entry) return false;
  // Each entry costs 1, so kGADMemoryCacheCountLimit counts entries.
  memoryCache().set(cacheKeyForURL(*sourceURL_), std::move(entry), 1);
  return true;
}

std::optional<kw::URLRequest> GADURLConnection::connectionWillSendRequest(
    const kw::URLRequest& request, const kw::HTTPURLResponse& redirectResponse) {
  auto self = shared_from_this();
  if (auto target = delegate_.lock()) {
    // A veto stops the load and is reported as the failure, and nullopt refuses the redirect. With
    // no delegate, every redirect is followed.
    if (kw::Status veto = target->connectionShouldRedirectToURL(*this, request.url); !veto.ok()) {
      stop();
      if (auto told = delegate_.lock()) told->connectionLoadDidFail(*this, veto, -1);
      return std::nullopt;
    }
  }
  // A target of another scheme is never followed: the redirect answer itself ends the load,
  // so the body still comes from the address that sent it.
  if (kw::isWebURL(request.url)) destinationURL_ = request.url;
  if (auto target = delegate_.lock()) {
    target->connectionLoadDidReceiveRedirectResponse(*this, redirectResponse);
  }
  return request;
}

void GADURLConnection::connectionDidReceiveResponse(const kw::HTTPURLResponse& response) {
  auto self = shared_from_this();
  response_ = response;
  // A new response discards the bytes received so far, so the body belongs only to the last
  // response.
  if (receivedData_) receivedData_->clear();
  auto target = delegate_.lock();
  // A yes turns allowCache_ on for this object. stop() never resets it, so it also applies to
  // storing at finish and to later loads.
  if (!target || !target->connectionLoadShouldUseCachedResponse(*this, response)) return;
  allowCache_ = true;
  // A live entry is delivered and the network load is stopped. Otherwise the load goes on, and its
  // result may be stored at finish.
  if (sourceURL_ && deliverCachedResponseForURL(*sourceURL_)) stop();
}

void GADURLConnection::connectionDidReceiveData(const kw::Data& chunk) {
  if (!receivedData_) return;
  // With the 4 MiB limit, exactly 4 MiB is accepted, while one byte more fails the load.
  if (receivedData_->size() + chunk.size() > kGADMaximumBodyBytes) {
    // An ad this large is refused rather than kept in memory.
    auto self = shared_from_this();
    // The status is read before stop(), because stop() clears response_.
    const int64_t status = statusSoFar();
    stop();
    if (auto target = delegate_.lock()) {
      target->connectionLoadDidFail(
          *this,
          kw::Error::make(kw::kURLErrorDomain, kw::kURLErrorDataLengthExceedsMaximum,
                          "resource exceeds maximum size"),
          status);
    }
    return;
  }
  receivedData_->insert(receivedData_->end(), chunk.begin(), chunk.end());
}

void GADURLConnection::connectionDidFinishLoading() {
  auto self = shared_from_this();
  // Storing happens before stop(), which clears the response and data it needs.
  if (allowCache_) tryToStoreResponseAndData();
  const std::optional<std::string> body =
      receivedData_ ? utf8Text(*receivedData_) : std::optional<std::string>("");
  const std::string baseURL = destinationURL_.value_or("");
  if (auto target = delegate_.lock()) target->connectionLoadDidFinish(*this, body, baseURL);
  stop();
}

void GADURLConnection::connectionDidFailWithError(const kw::Error& error) {
  auto self = shared_from_this();
  // The status is read before stop() clears response_.
  const int64_t status = statusSoFar();
  if (auto target = delegate_.lock()) target->connectionLoadDidFail(*this, error, status);
  stop();
}

/*
 * Completes one ad's content and reports the result to a delegate. fetchRemainingContentForAd
 * stores the ad, delegate and request, then either starts the connection on the ad's URL or, when
 * the ad already holds HTML, queues completion on the main queue. Headers from the caller, from
 * redirects and from the final or cached answer all pass through processHTTPHeaders, which picks
 * the response type and copies the X-Deze- values into the ad and into user defaults. A finished
 * load stores the body as the ad's HTML, and failures and error statuses become request errors.
 * hasStartedFetch_, adConnectionHasCompleted_ and hasNotifiedDelegate_ keep the fetch single-use
 * and stop completedURLConnection from reporting twice.
 */
#include "ads/core/fetching/GADAdFetcher.h"

#include <cmath>
#include <cstdio>

#include "ads/core/fetching/GADAd.h"
#include "ads/core/fetching/GADSwipeToViewControllerConfigurations.h"
#include "ads/core/stats/GADTiming.h"
#include "ads/core/util/GADCategories.h"
#include "ads/core/util/GADMacros.h"
#include "platform/device/UserDefaults.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/text/Ascii.h"
#include "platform/text/URL.h"
#include "platform/text/Whitespace.h"

namespace {

// User-defaults key for the server's HTTPS choice, written only from the X-Deze-Use-HTTPS header.
constexpr const char* kUseHTTPSKey = "dadoza_gad_use_https";
// User-defaults key for the interstitial timeout. It is written app-wide, not into the ad.
constexpr const char* kApplicationTimeoutKey = "applicationTimeout";
// Server numbers become timers: anything longer than a day, or not finite, is no setting.
constexpr double kLongestServerIntervalSeconds = 24 * 60 * 60;

// Header names compare ignoring case, as HTTP has them.
const kw::Value* header(const kw::Dictionary& headers, std::string_view name) {
  // The exact-case lookup comes first and is cheap; the linear scan below only runs when it
  // misses, so "content-type" still finds "Content-Type".
  if (auto it = headers.find(name); it != headers.end()) return &it->second;
  for (const auto& [key, value] : headers) {
    if (kw::ascii::equalsIgnoringCase(key, name)) return &value;
  }
  return nullptr;
}

// The header when its value is text.
const std::string* textHeader(const kw::Dictionary& headers, std::string_view name) {
  // A header whose value is not text counts as absent here.
  const kw::Value* value = header(headers, name);
  return value != nullptr ? value->asString() : nullptr;
}

// An absent header reads as false, so these flags default to off.
bool boolHeader(const kw::Dictionary& headers, std::string_view name) {
  const kw::Value* value = header(headers, name);
  return value != nullptr && value->boolValue();
}

// A number of seconds from a header, when it is one a timer can take.
std::optional<double> intervalHeader(const kw::Dictionary& headers, std::string_view name) {
  const kw::Value* value = header(headers, name);
  // A present but empty value is treated as no setting, not as zero seconds.
  if (value == nullptr || value->stringValue().empty()) return std::nullopt;
  double seconds = value->doubleValue();
  // Negative values pass this check, so callers must bound them. Example: "90000" exceeds 86400
  // and gives nothing, while "30" gives 30.0.
  if (!std::isfinite(seconds) || seconds > kLongestServerIntervalSeconds) return std::nullopt;
  return seconds;
}

bool isJSONBody(const kw::Dictionary& headers) {
  const kw::Value* type = header(headers, "Content-Type");
  // The prefix match is case-sensitive and allows parameters, so "application/json; charset=utf-8"
  // counts.
  return type != nullptr && type->isString() && type->asString()->starts_with("application/json");
}

}  // namespace

std::optional<std::vector<std::string>> GADURLArrayFromString(std::string_view text) {
  std::vector<std::string> urls;
  // Pieces that are empty or fail URL validation are dropped silently, and the rest keep their
  // order.
  for (std::string_view piece : kw::unicode::componentsSeparatedByWhitespace(text)) {
    if (!piece.empty() && kw::isValidURL(piece)) urls.emplace_back(piece);
  }
  // An empty result becomes nullopt, so callers can pass it straight to the ad's add methods as
  // "no URLs".
  if (urls.empty()) return std::nullopt;
  return urls;
}

std::shared_ptr<GADAdFetcher> GADAdFetcher::make() {
  // The constructor is private, so make_shared cannot reach it. Every fetcher is owned by a
  // shared_ptr, which shared_from_this and weak_from_this below require.
  return std::shared_ptr<GADAdFetcher>(new GADAdFetcher());
}

GADAdFetcher::GADAdFetcher() : adConnection_(GADURLConnection::make()) {
  char category[64];
  // The object's address makes each fetcher's timing category distinct. snprintf truncates to 63
  // characters.
  std::snprintf(category, sizeof category, "GADAdFetcher (%p)", static_cast<void*>(this));
  timer_ = std::make_shared<GADTiming>(std::string(category));
}

GADAdFetcher::~GADAdFetcher() {
  // The delegate is dropped before the connection is cancelled, so nothing reached through
  // delegate_ is told anything during teardown.
  delegate_.reset();
  adConnection_->cancel();
}

kw::Status GADAdFetcher::fetchRemainingContentForAd(const std::shared_ptr<GADAd>& ad,
                                                    const std::optional<kw::Dictionary>& headers,
                                                    std::weak_ptr<GADAdFetcherDelegate> delegate,
                                                    const std::shared_ptr<GADRequest>& request) {
  // A second call returns the error before any state is touched, so the first fetch goes on
  // unaffected.
  if (hasStartedFetch_) {
    return GADRequestError::errorWithCode(
        kGADErrorNetworkError,
        std::string("Could not start fetch. This object has already been used to fetch."));
  }
  hasStartedFetch_ = true;
  markFetchStart();
  ad_ = ad;
  delegate_ = std::move(delegate);
  request_ = request;
  std::optional<std::string> url;
  // The URL is loaded only when the ad has no HTML. Otherwise url stays empty and
  // startFetchWithAdURL completes without a load.
  if (!ad_->adHTML() || ad_->adHTML()->empty()) url = ad_->adURL();
  return startFetchWithAdURL(url, headers);
}

kw::Status GADAdFetcher::startFetchWithAdURL(const std::optional<std::string>& url,
                                             const std::optional<kw::Dictionary>& headers) {
  std::optional<GADRequestError> refusal;
  if (url) {
    // The fetcher is passed as a weak delegate. A start that fails is recorded so the delegate can
    // be told after the headers are read.
    if (kw::Status started = adConnection_->startWithURL(*url, weak_from_this()); !started.ok()) {
      refusal = GADRequestError{started.error()};
      adConnectionHasCompleted_ = true;
    }
  } else {
    // With nothing to load, the connection counts as done at once.
    adConnectionHasCompleted_ = true;
  }
  // HTML is the default type. Headers read just below may replace it, or set None when they are
  // refused.
  ad_->setResponseType(kGADAdResponseTypeHTML);
  if (headers) processHTTPHeaders(headers);
  // A refused start is reported synchronously. Through cancel this clears the delegate, so the
  // queued completion path below is never reached.
  if (refusal) {
    resourceFailedToLoadWithError(*refusal);
  } else if (adConnectionHasCompleted_) {
    // Completion is deferred to the main queue, so the delegate is never called from inside this
    // call. The weak capture skips it if the fetcher is gone by then.
    std::weak_ptr<GADAdFetcher> weakSelf = weak_from_this();
    kw::DispatchQueue::main()->async([weakSelf] {
      if (auto self = weakSelf.lock()) self->completedURLConnection();
    });
  }
  if (refusal) {
    return GADRequestError::errorWithCode(kGADErrorNetworkError,
                                          std::string("Failed to start ad connection."));
  }
  return kw::Status();
}

void GADAdFetcher::cancel() {
  delegate_.reset();
  adConnection_->cancel();
  adConnectionHasCompleted_ = true;
}

void GADAdFetcher::completedURLConnection() {
  // The method runs only after the load is done and only once. If the callbacks arrive late, they
  // return here.
  if (!adConnectionHasCompleted_ || hasNotifiedDelegate_) return;
  markFetchComplete();
  std::shared_ptr<GADAdFetcherDelegate> delegate = delegate_.lock();
  const bool hasHTML = ad_->adHTML() && !ad_->adHTML()->empty();
  // The flag is set before the delegate is called, so a re-entrant completion from the delegate
  // returns early.
  hasNotifiedDelegate_ = true;
  if (!delegate) return;
  // Success needs a usable type and non-empty HTML. Example: type HTML with an empty body falls to
  // no fill.
  if (ad_->responseType() != kGADAdResponseTypeNone && hasHTML) {
    delegate->adFetcherDidFetchAd(*this, ad_);
  } else {
    // Type None means the headers were refused, which gives an internal error. Any other type with
    // no HTML gives no fill.
    delegate->adFetcherDidFailToFetchAdWithError(
        *this, GADRequestError::errorWithCode(ad_->responseType() == kGADAdResponseTypeNone
                                                  ? kGADErrorInternalError
                                                  : kGADErrorNoFill));
  }
}

void GADAdFetcher::resourceFailedToLoadWithError(const GADRequestError& error) {
  // Keep ourselves alive: a delegate that drops its fetcher while told must not end us mid-way.
  std::shared_ptr<GADAdFetcher> keep = shared_from_this();
  // The delegate hears the error first. cancel then clears delegate_ and marks completion, so a
  // later completedURLConnection finds no delegate to tell.
  if (auto delegate = delegate_.lock()) delegate->adFetcherDidFailToFetchAdWithError(*this, error);
  cancel();
}

void GADAdFetcher::markFetchStart() {
  timer_->start();
}

void GADAdFetcher::markFetchComplete() {
  timer_->end();
}

// The checks run in a fixed order and the first header that is true wins. Example: Mediation and
// Native both true gives Mediation.
kw::Result<uint64_t> GADAdFetcher::adResponseTypeFromHeaders(const kw::Dictionary& headers) const {
  const bool json = isJSONBody(headers);
  auto refuse = [&]() -> kw::Result<uint64_t> {
    return GADRequestError::errorWithCode(kGADErrorServerError, request_);
  };
  // Mediation and native answers must carry a JSON body. Example: X-Deze-Mediation true with
  // Content-Type text/html gives the server error instead.
  if (boolHeader(headers, "X-Deze-Mediation")) {
    return json ? kGADAdResponseTypeMediation : refuse();
  }
  if (boolHeader(headers, "X-Deze-Native")) {
    return json ? kGADAdResponseTypeNative : refuse();
  }
  // Custom rendering does not check the content type.
  if (boolHeader(headers, "X-Deze-Custom-Rendering-Allowed")) {
    return kGADAdResponseTypeCustomRendering;
  }
  return kGADAdResponseTypeHTML;
}

void GADAdFetcher::processHTTPHeaders(const std::optional<kw::Dictionary>& headers,
                                      bool finalOverHTTPS) {
  // With no headers or no ad there is nothing to read into, so the call does nothing.
  if (!headers || !ad_) return;
  std::shared_ptr<GADAdFetcher> keep = shared_from_this();
  const kw::Result<uint64_t> type = adResponseTypeFromHeaders(*headers);
  // A refused type stores None. completedURLConnection later maps that to an internal error.
  ad_->setResponseType(type.valueOr(kGADAdResponseTypeNone));
  if (!type.ok()) resourceFailedToLoadWithError(GADRequestError{type.error()});
  // The remaining headers are read even after a refusal, so tracking URLs and settings still reach
  // the ad.
  readHeaderTable(*headers, finalOverHTTPS);
}

void GADAdFetcher::readHeaderTable(const kw::Dictionary& headers, bool finalOverHTTPS) {
  GADAd& ad = *ad_;
  // Absent and non-text headers both give nullopt, and so does text with no valid URL.
  auto urls = [&](const char* name) -> std::optional<std::vector<std::string>> {
    const std::string* text = textHeader(headers, name);
    if (text == nullptr) return std::nullopt;
    return GADURLArrayFromString(*text);
  };
  ad.addClickURLsFromArray(urls("X-Deze-Click-Tracking-Urls"));
  ad.addImpressionURLsFromArray(urls("X-Deze-Tracking-Urls"));
  ad.addManualImpressionURLsFromArray(urls("X-Deze-Manual-Tracking-Urls"));

  const std::string* activeView = textHeader(headers, "X-Deze-ActiveView");
  ad.setActiveViewConfigurations(activeView ? GADMacros::readJsonIntoDictionary(*activeView)
                                            : std::nullopt);

  if (const kw::Value* orientation = header(headers, "X-Deze-Orientation")) {
    // A value that maps to 0 leaves the ad's current orientations untouched.
    if (int64_t value = GADOrientationFromString(orientation->stringValue()); value != 0) {
      ad.setSupportedOrientations(value);
    }
  }
  kw::UserDefaults& defaults = kw::UserDefaults::standard();
  // The timeout has no lower bound here. Only the one-day and finite limits of intervalHeader
  // apply.
  if (auto timeout = intervalHeader(headers, "X-Deze-Interstitial-Timeout")) {
    defaults.setObject(kw::Value(*timeout), kApplicationTimeoutKey);
  }
  // A refresh rate is set only when it is zero or positive. Example: "-5" passes intervalHeader
  // but is skipped here.
  if (auto refresh = intervalHeader(headers, "X-Deze-Refresh-Rate"); refresh && *refresh >= 0) {
    ad.setReloadInterval(*refresh);
  }
  const kw::Value* debugDialog = header(headers, "X-Deze-Debug-Dialog");
  // An absent header clears the debug dialog and the custom size. Each call to processHTTPHeaders
  // therefore replaces earlier values, not merges with them.
  ad.setDebugDialog(debugDialog ? std::optional<std::string>(debugDialog->stringValue())
                                : std::nullopt);
  const kw::Value* size = header(headers, "X-Deze-Ad-Size");
  ad.setCustomAdSizeString(size ? std::optional<std::string>(size->stringValue()) : std::nullopt);
  // Scrolling stays on unless the header is present and true.
  ad.setScrollEnabled(!boolHeader(headers, "X-Deze-Disable-Activation-And-Scroll"));

  // Only a present header changes HTTPS use, and switching it off takes the final answer,
  // received over HTTPS: a plain answer or a redirect on the way cannot turn it off.
  if (const kw::Value* useHTTPS = header(headers, "X-Deze-Use-HTTPS")) {
    const bool use = useHTTPS->boolValue();
    if (use || finalOverHTTPS) defaults.setObject(kw::Value(use), kUseHTTPSKey);
  }

  std::optional<kw::Dictionary> swipe;
  if (const std::string* text = textHeader(headers, "X-Deze-Swipe-To-View-Controller")) {
    auto decoded = gad_decodedJSONObjectError(*text);
    // Swipe JSON that cannot be decoded ends the method early and leaves the ad's swipe
    // configurations as they were. Valid JSON that is not an object, or an absent header, passes
    // nullopt to make.
    if (!decoded.ok()) return;
    if (const kw::Dictionary* configurations = decoded.value().asDictionary()) {
      swipe = *configurations;
    }
  }
  ad.setSwipeToViewControllerConfigurations(GADSwipeToViewControllerConfigurations::make(swipe));
}

kw::Dictionary GADAdFetcher::headerDictionary(const kw::HTTPURLResponse& response) {
  kw::Dictionary headers;
  // emplace never overwrites, so for repeated names the first value stays. Each value is wrapped
  // as text.
  for (const auto& [name, value] : response.headerFields) headers.emplace(name, kw::Value(value));
  return headers;
}

void GADAdFetcher::processResponseHeaders(const kw::HTTPURLResponse& response, bool final) {
  // The scheme check ignores case, so "HTTPS" counts. Only a final answer over HTTPS can switch
  // HTTPS use off.
  const bool overHTTPS = kw::ascii::equalsIgnoringCase(kw::URLSchemeOf(response.url), "https");
  processHTTPHeaders(headerDictionary(response), final && overHTTPS);
}

// Every redirect is allowed.
kw::Status GADAdFetcher::connectionShouldRedirectToURL(GADURLConnection&, const std::string&) {
  return kw::Status();
}

void GADAdFetcher::connectionLoadDidReceiveRedirectResponse(GADURLConnection&,
                                                            const kw::HTTPURLResponse& response) {
  // Redirect headers are read with final set to false: they fill the ad but cannot turn HTTPS off.
  processResponseHeaders(response, false);
}

bool GADAdFetcher::connectionLoadShouldUseCachedResponse(GADURLConnection&,
                                                         const kw::HTTPURLResponse& response) {
  // A cached answer is read as final. The cache is used only when its headers give a mediation
  // type.
  processResponseHeaders(response, true);
  return ad_ && ad_->responseType() == kGADAdResponseTypeMediation;
}

void GADAdFetcher::connectionLoadDidReceiveCachedResponse(GADURLConnection&,
                                                          const kw::HTTPURLResponse& response) {
  processResponseHeaders(response, true);
}

void GADAdFetcher::connectionLoadDidFinish(GADURLConnection& connection,
                                           const std::optional<std::string>& body,
                                           const std::string& baseURL) {
  if (!ad_) return;
  std::shared_ptr<GADAdFetcher> keep = shared_from_this();
  // An error page is no ad: it would be rendered, counted and pinged as one. Nor is a redirect
  // answer that no load follows (no Location, or one of another scheme).
  if (const int64_t status = connection.lastStatusCode(); status >= 300) {
    // Example: 302 with no load to follow is not 400 and is below 401, so it becomes a network
    // error carrying 302, while 404 becomes a server error.
    connectionLoadDidFail(connection, kw::Status(), status);
    return;
  }
  // The body becomes the ad's HTML before completion, which checks that it is non-empty.
  ad_->setAdHTML(body);
  ad_->setAdBaseURL(baseURL);
  adConnectionHasCompleted_ = true;
  completedURLConnection();
}

void GADAdFetcher::connectionLoadDidFail(GADURLConnection&, const kw::Status&,
                                         int64_t httpStatusCode) {
  if (!ad_) return;
  // Any earlier HTML and base URL are cleared, so a failed fetch never leaves stale content in the
  // ad.
  ad_->setAdHTML(std::nullopt);
  ad_->setAdBaseURL(std::nullopt);
  // Only 400 means rejected parameters. It is logged for the publisher and reported as an invalid
  // request.
  if (httpStatusCode == 400) {
    GADMacros::pubLog(
        "Server rejected ad parameters. Typically this is because the ad unit ID is incorrect.");
    resourceFailedToLoadWithError(
        GADRequestError::errorWithCode(kGADErrorInvalidRequest, request_));
  } else if (httpStatusCode >= 401) {
    resourceFailedToLoadWithError(
        GADRequestError::errorWithCode(kGADErrorServerError, request_, httpStatusCode));
  } else {
    resourceFailedToLoadWithError(
        GADRequestError::errorWithCode(kGADErrorNetworkError, request_, httpStatusCode));
  }
}

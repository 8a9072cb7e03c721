// GADURLConnection: loads one URL at a time for a delegate and hands back the whole body as
// text. It sends the SDK's User-Agent, can post a body, lets the delegate rule on every
// redirect, and keeps a small process-wide memory cache of responses that the HTTP caching
// headers allow, for delegates that ask for caching (mediation configurations). Bodies larger
// than kGADMaximumBodyBytes are refused: the load fails rather than filling memory.
//
// GADCachedURLResponse is one cache entry; gad_expirationDate works out an entry's life from
// the response headers.
//
// Main thread: connections are started, stopped and called back on the main thread. The
// memory cache alone may be used from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"
#include "platform/net/URLConnection.h"

class GADURLConnection;

// The largest body the ads library keeps of one load (ads, pings, cached files).
inline constexpr size_t kGADMaximumBodyBytes = 4 * 1024 * 1024;

class GADURLConnectionDelegate {
 public:
  virtual ~GADURLConnectionDelegate() = default;
  // A failure stops the load with its error; success follows the redirect to `url`.
  virtual kw::Status connectionShouldRedirectToURL(GADURLConnection& connection,
                                                   const std::string& url) = 0;
  virtual void connectionLoadDidReceiveRedirectResponse(GADURLConnection& connection,
                                                        const kw::HTTPURLResponse& response) = 0;
  // True lets this load be served from and stored into the memory cache.
  virtual bool connectionLoadShouldUseCachedResponse(GADURLConnection& connection,
                                                     const kw::HTTPURLResponse& response) = 0;
  virtual void connectionLoadDidReceiveCachedResponse(GADURLConnection& connection,
                                                      const kw::HTTPURLResponse& response) = 0;
  // `body` is nullopt when the bytes are not UTF-8; `baseURL` the URL after redirects.
  virtual void connectionLoadDidFinish(GADURLConnection& connection,
                                       const std::optional<std::string>& body,
                                       const std::string& baseURL) = 0;
  // `error` is the load's error, or success when the load failed without one (no connection
  // could be made); `httpStatusCode` is the status received so far, -1 when none.
  virtual void connectionLoadDidFail(GADURLConnection& connection, const kw::Status& error,
                                     int64_t httpStatusCode) = 0;
};

class GADCachedURLResponse {
 public:
  // Nothing when the data or the expiration date is missing.
  static std::shared_ptr<GADCachedURLResponse> make(kw::HTTPURLResponse response,
                                                    std::optional<kw::Data> data,
                                                    std::optional<kw::Date> expirationDate,
                                                    std::optional<std::string> destinationURL);

  const kw::HTTPURLResponse& response() const { return response_; }
  const kw::Data& data() const { return data_; }
  kw::Date expirationDate() const { return expirationDate_; }
  const std::optional<std::string>& destinationURL() const { return destinationURL_; }

  GADCachedURLResponse(kw::HTTPURLResponse response, kw::Data data, kw::Date expirationDate,
                       std::optional<std::string> destinationURL)
      : response_(std::move(response)),
        data_(std::move(data)),
        expirationDate_(expirationDate),
        destinationURL_(std::move(destinationURL)) {}

 private:
  kw::HTTPURLResponse response_;
  kw::Data data_;
  kw::Date expirationDate_;
  std::optional<std::string> destinationURL_;
};

// The date until which `response` may be served from a cache, from its "Pragma",
// "Cache-Control", "Date" and "Expires" headers; nothing when it must not be kept. A max-age
// beyond kGADMaximumCacheAgeSeconds counts as that bound.
std::optional<kw::Date> gad_expirationDate(const kw::HTTPURLResponse& response);
inline constexpr int64_t kGADMaximumCacheAgeSeconds = 2147483648;
// An HTTP date in any of HTTP/1.1's three forms, or nothing.
std::optional<kw::Date> gad_dateFromHttpDateString(std::string_view text);

class GADURLConnection : public kw::URLConnectionDelegate,
                         public std::enable_shared_from_this<GADURLConnection> {
 public:
  static std::shared_ptr<GADURLConnection> make() {
    return std::shared_ptr<GADURLConnection>(new GADURLConnection());
  }
  ~GADURLConnection() override;

  // Success when the load started or was answered from the cache. While a load runs, refuses
  // with code 2 "Ignoring -- Currently loading <url>".
  kw::Status startWithURL(const std::string& url, const std::optional<kw::Data>& data,
                          const std::optional<std::string>& type,
                          std::weak_ptr<GADURLConnectionDelegate> delegate);
  kw::Status startWithURL(const std::string& url,
                          std::weak_ptr<GADURLConnectionDelegate> delegate) {
    return startWithURL(url, std::nullopt, std::nullopt, std::move(delegate));
  }

  // Cancels the load and forgets it; the delegate is kept.
  void stop();
  // Forgets the delegate, then stops.
  void cancel();
  // Forgets the delegate; the load goes on unobserved.
  void detachDelegate() { delegate_.reset(); }

  bool isInProgress() const { return isInProgress_; }
  // The status of the last response of the current or last load; -1 when none arrived.
  int64_t lastStatusCode() const { return statusSoFar(); }
  const std::optional<std::string>& sourceURL() const { return sourceURL_; }
  const std::optional<std::string>& destinationURL() const { return destinationURL_; }
  bool allowCache() const { return allowCache_; }
  void setAllowCache(bool allow) { allowCache_ = allow; }
  std::shared_ptr<GADURLConnectionDelegate> delegate() const { return delegate_.lock(); }

  // The process-wide memory cache of at most kGADMemoryCacheCountLimit entries, the least
  // recently used going first.
  static void clearCache();
  static std::shared_ptr<GADCachedURLResponse> cachedResponseInMemoryForKey(const std::string& key);
  static constexpr size_t kGADMemoryCacheCountLimit = 25;
  // The MD5 text of host, path and "slotname" value, or of the whole URL without "slotname".
  static std::string cacheKeyForURL(std::string_view url);
  // The caches folder with "RoDud" appended (a device path).
  static std::string defaultCachePath();

  // Platform connection callbacks (main thread).
  std::optional<kw::URLRequest> connectionWillSendRequest(
      const kw::URLRequest& request, const kw::HTTPURLResponse& redirectResponse) override;
  void connectionDidReceiveResponse(const kw::HTTPURLResponse& response) override;
  void connectionDidReceiveData(const kw::Data& chunk) override;
  void connectionDidFinishLoading() override;
  void connectionDidFailWithError(const kw::Error& error) override;

 private:
  GADURLConnection() = default;
  kw::URLRequest requestForURL(const std::string& url, const std::optional<kw::Data>& data,
                               const std::optional<std::string>& type) const;
  static std::shared_ptr<GADCachedURLResponse> cachedResponseForURL(std::string_view url);
  // Delivers a live cache entry for `url` to the delegate; false when there is none.
  bool deliverCachedResponseForURL(const std::string& url);
  bool tryToStoreResponseAndData();
  int64_t statusSoFar() const { return response_ ? response_->statusCode : -1; }

  bool isInProgress_ = false;
  std::optional<std::string> sourceURL_;
  std::optional<std::string> destinationURL_;
  bool allowCache_ = false;
  std::weak_ptr<GADURLConnectionDelegate> delegate_;
  std::shared_ptr<kw::URLConnection> connection_;
  std::optional<kw::HTTPURLResponse> response_;
  std::optional<kw::Data> receivedData_;
};

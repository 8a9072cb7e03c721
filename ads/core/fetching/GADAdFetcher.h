// GADAdFetcher: completes one ad. It loads the ad's URL once (nothing to load when the ad
// already holds its HTML), reads the X-Deze- response headers into the ad (tracking URLs,
// refresh rate, orientation, active-view and swipe settings, debug dialog, custom size,
// scrolling, HTTPS use), decides the response type from them and tells its delegate exactly
// once whether an ad was fetched. A fetcher serves one fetch in its life.
//
// Main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "ads/core/fetching/GADURLConnection.h"
#include "ads/core/public/GADRequestError.h"
#include "platform/foundation/Value.h"

class GADAd;
class GADAdFetcher;
class GADRequest;
class GADTiming;

class GADAdFetcherDelegate {
 public:
  virtual ~GADAdFetcherDelegate() = default;
  virtual void adFetcherDidFetchAd(GADAdFetcher& fetcher, const std::shared_ptr<GADAd>& ad) = 0;
  virtual void adFetcherDidFailToFetchAdWithError(GADAdFetcher& fetcher,
                                                  const GADRequestError& error) = 0;
};

class GADAdFetcher final : public GADURLConnectionDelegate,
                           public std::enable_shared_from_this<GADAdFetcher> {
 public:
  static std::shared_ptr<GADAdFetcher> make();
  ~GADAdFetcher() override;
  GADAdFetcher(const GADAdFetcher&) = delete;
  GADAdFetcher& operator=(const GADAdFetcher&) = delete;

  // Starts completing `ad`: success when the fetch started without an immediate failure (a
  // request error of code 2 otherwise). A second call refuses with code 2 and changes nothing.
  kw::Status fetchRemainingContentForAd(const std::shared_ptr<GADAd>& ad,
                                        const std::optional<kw::Dictionary>& headers,
                                        std::weak_ptr<GADAdFetcherDelegate> delegate,
                                        const std::shared_ptr<GADRequest>& request);
  // Forgets the delegate and stops the load.
  void cancel();

  // Reads `headers` into the ad. `finalOverHTTPS`: they are the final answer's, received over
  // HTTPS (only then may they switch HTTPS use off).
  void processHTTPHeaders(const std::optional<kw::Dictionary>& headers, bool finalOverHTTPS = true);
  // The response type (1 to 4) the headers give; for a type that cannot be used (0), the
  // server error (a request error of code 3).
  kw::Result<uint64_t> adResponseTypeFromHeaders(const kw::Dictionary& headers) const;

  bool adConnectionHasCompleted() const { return adConnectionHasCompleted_; }
  const std::shared_ptr<GADAd>& ad() const { return ad_; }
  const std::shared_ptr<GADTiming>& timer() const { return timer_; }

  // Connection callbacks (main thread).
  kw::Status connectionShouldRedirectToURL(GADURLConnection& connection,
                                           const std::string& url) override;
  void connectionLoadDidReceiveRedirectResponse(GADURLConnection& connection,
                                                const kw::HTTPURLResponse& response) override;
  bool connectionLoadShouldUseCachedResponse(GADURLConnection& connection,
                                             const kw::HTTPURLResponse& response) override;
  void connectionLoadDidReceiveCachedResponse(GADURLConnection& connection,
                                              const kw::HTTPURLResponse& response) override;
  void connectionLoadDidFinish(GADURLConnection& connection, const std::optional<std::string>& body,
                               const std::string& baseURL) override;
  void connectionLoadDidFail(GADURLConnection& connection, const kw::Status& error,
                             int64_t httpStatusCode) override;

  // The header fields of `response` as a dictionary (the first value of each name).
  static kw::Dictionary headerDictionary(const kw::HTTPURLResponse& response);

 private:
  GADAdFetcher();
  kw::Status startFetchWithAdURL(const std::optional<std::string>& url,
                                 const std::optional<kw::Dictionary>& headers);
  void completedURLConnection();
  void resourceFailedToLoadWithError(const GADRequestError& error);
  void markFetchStart();
  void markFetchComplete();
  void processResponseHeaders(const kw::HTTPURLResponse& response, bool final);
  void readHeaderTable(const kw::Dictionary& headers, bool finalOverHTTPS);

  bool hasStartedFetch_ = false;
  bool hasNotifiedDelegate_ = false;
  bool adConnectionHasCompleted_ = false;
  std::shared_ptr<GADAd> ad_;
  std::shared_ptr<GADRequest> request_;
  std::weak_ptr<GADAdFetcherDelegate> delegate_;
  std::shared_ptr<GADTiming> timer_;
  std::shared_ptr<GADURLConnection> adConnection_;
};

// The URLs of a header value: pieces between the platform's whitespace characters (blanks,
// tab, no-break and the other space separators; a line end is no separator) that form URLs,
// in order; nothing when none does.
std::optional<std::vector<std::string>> GADURLArrayFromString(std::string_view text);

// GADCachedFile: downloads one URL into a file under the caches folder and revalidates it with
// "If-Modified-Since" from the file's modification time. The file lives at
// <caches>/<folder>/<hash>: the folder is the URL's host when that is a plain host name or
// address ("@local" without a host) and a hashed name otherwise, so no URL can place a file
// outside the caches folder; the hash is a stable 64-bit hash of the whole URL. Bodies larger
// than kGADMaximumBodyBytes are refused. Files are replaced atomically: a reader (or a crash)
// sees the old file or the new one, never a part.
//
// Main thread: a cached file is driven and called back on the main thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/DateFormatter.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"
#include "platform/net/URLConnection.h"

namespace kw {
class UIImage;
}

class GADCachedFile;

class GADCachedFileDelegate {
 public:
  virtual ~GADCachedFileDelegate() = default;
  // A failure stops the download with its error; success follows the redirect to `url`.
  virtual kw::Status cachedFileShouldRedirectToURL(GADCachedFile& file, const std::string& url) = 0;
  virtual void cachedFileDownloadDidEnd(GADCachedFile& file) = 0;
  // `error` is the download's error, or success when it failed without one.
  virtual void cachedFileDownloadDidFail(GADCachedFile& file, const kw::Status& error) = 0;
};

class GADCachedFile : public kw::URLConnectionDelegate,
                      public std::enable_shared_from_this<GADCachedFile> {
 public:
  static std::shared_ptr<GADCachedFile> make(std::string sourceURL) {
    return std::shared_ptr<GADCachedFile>(new GADCachedFile(std::move(sourceURL)));
  }
  ~GADCachedFile() override;

  // Fetches unless a fetch is running; the buster adds a "unique" query value and turns local
  // caching off for this and later fetches.
  void validate();
  void validateWithCacheBuster();
  // Starts afresh on `url`: invalidate, clear, take the URL and the delegate, validate.
  void validateWithDelegate(std::weak_ptr<GADCachedFileDelegate> delegate, std::string url);
  // Stops a running fetch.
  void cancel();
  // Stops a running fetch and deletes the file.
  void invalidate();
  // Stops a running fetch and forgets the URLs, the path and the headers.
  void clear();

  std::optional<kw::Data> contentAsData() const;
  std::optional<std::string> contentAsString() const;
  // The file as an image; scale 2 when the URL's last path component has "@2x".
  std::shared_ptr<kw::UIImage> contentAsImage() const;
  // A plain file at filePath(): a folder or a link in its place is none, and the next download
  // replaces it.
  bool fileExists() const;
  // The file's modification time in the HTTP date form, or nothing.
  std::optional<std::string> fileModificationDate() const;
  // "EEE, dd MMM yyyy HH:mm:ss" in "en_US_POSIX" at GMT, one per process.
  static const kw::DateFormatter& formatterForHTTPDate();
  std::string description() const;

  std::shared_ptr<GADCachedFileDelegate> delegate() const { return delegate_.lock(); }
  void setDelegate(std::weak_ptr<GADCachedFileDelegate> delegate) {
    delegate_ = std::move(delegate);
  }
  const std::optional<std::string>& sourceURL() const { return sourceURL_; }
  uint64_t cachePolicy() const { return cachePolicy_; }
  void setCachePolicy(uint64_t policy) { cachePolicy_ = policy; }
  // The device path of the file (worked out on first use and kept); "" without a URL.
  const std::string& filePath() const;
  const std::optional<std::string>& HTTPDestinationURL() const { return HTTPDestinationURL_; }
  int64_t HTTPStatusCode() const { return HTTPStatusCode_; }
  const std::multimap<std::string, std::string>& HTTPHeaders() const { return HTTPHeaders_; }
  bool isFetching() const { return connection_ != nullptr; }

  // The caches-folder path a URL's file has (a device path).
  static std::string filePathForURL(const std::string& url);

  // Platform connection callbacks (main thread).
  std::optional<kw::URLRequest> connectionWillSendRequest(
      const kw::URLRequest& request, const kw::HTTPURLResponse& redirectResponse) override;
  void connectionDidReceiveResponse(const kw::HTTPURLResponse& response) override;
  void connectionDidReceiveData(const kw::Data& chunk) override;
  void connectionDidFinishLoading() override;
  void connectionDidFailWithError(const kw::Error& error) override;

 private:
  explicit GADCachedFile(std::string sourceURL);
  void beginFetchWithCacheBuster(bool buster);
  void processResponse(const kw::HTTPURLResponse& response);
  void saveDataToFile();
  void cleanupConnection();
  void tellDidEnd();
  void tellDidFail(const kw::Status& error);

  std::weak_ptr<GADCachedFileDelegate> delegate_;
  std::optional<std::string> sourceURL_;
  uint64_t cachePolicy_ = kw::kURLRequestUseProtocolCachePolicy;
  mutable std::optional<std::string> filePath_;
  std::optional<std::string> HTTPDestinationURL_;
  int64_t HTTPStatusCode_ = 0;
  std::multimap<std::string, std::string> HTTPHeaders_;
  std::shared_ptr<kw::URLConnection> connection_;
  std::optional<kw::Data> receivedData_;
  std::optional<std::string> receivedModificationDate_;
};

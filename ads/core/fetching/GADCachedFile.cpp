/*
 * Keeps a local copy of one remote file under the caches folder and revalidates it with a
 * conditional HTTP GET. validate and its variants build a request, sending If-Modified-Since from
 * the file's own modification time when a copy exists. They then start a connection whose
 * callbacks collect the body in receivedData_. A 200 answer is written atomically to filePath and
 * stamped with the server's Last-Modified, a 304 keeps the copy, and other statuses and errors are
 * reported as failures. A set connection_ marks a download in flight; cleanupConnection cancels
 * and forgets it along with the buffers.
 */
#include "ads/core/fetching/GADCachedFile.h"

#include <charconv>
#include <cmath>

#include "ads/core/device/GADDevice.h"
#include "ads/core/fetching/GADMNSURLConnectionFactory.h"
#include "ads/core/fetching/GADURLConnection.h"
#include "ads/core/util/GADURLUtilities.h"
#include "platform/device/ApplicationDirectories.h"
#include "platform/device/FileManager.h"
#include "platform/foundation/Format.h"
#include "platform/runloop/Clock.h"
#include "platform/text/Ascii.h"
#include "platform/text/Digest.h"
#include "platform/text/URL.h"
#include "platform/uikit/UIImage.h"

namespace {

// A host that is safe as one folder name: labels of letters, digits, "-" and "_" between
// single dots, or an IPv6 address's hex digits and colons. "." and ".." are not.
bool isPlainHost(std::string_view host) {
  // 255 characters is the limit for a host name. Longer or empty hosts are hashed instead.
  if (host.empty() || host.size() > 255) return false;
  // A colon marks an IPv6 literal, which is checked against its own alphabet.
  if (host.find(':') != std::string_view::npos) {
    for (char c : host) {
      if (!(kw::ascii::isHexDigit(c) || c == ':' || c == '.')) return false;
    }
    return host.find("..") == std::string_view::npos;
  }
  // A leading, trailing or doubled dot is rejected, which also excludes "." and "..".
  if (host.front() == '.' || host.back() == '.' || host.find("..") != std::string_view::npos) {
    return false;
  }
  for (char c : host) {
    if (!(kw::ascii::isAlphanumeric(c) || c == '-' || c == '_' || c == '.')) return false;
  }
  return true;
}

// A stable 64-bit hash of `text` in lowercase hexadecimal without leading zeros.
std::string hashName(std::string_view text) {
  const kw::Data digest = kw::digest(kw::DigestAlgorithm::SHA256, text);
  uint64_t value = 0;
  // The first 8 digest bytes are packed big-endian. Example: bytes 00 00 1a ... give a value whose
  // hex form starts at "1a".
  for (size_t i = 0; i < 8 && i < digest.size(); ++i) value = (value << 8) | digest[i];
  char buffer[17];
  // Sixteen hex digits at most fit in the 17-byte buffer. Leading zeros are not written, and a
  // zero value gives "0".
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, 16);
  return std::string(buffer, result.ptr);
}

std::string lastPathComponent(std::string_view url) {
  const std::optional<kw::URLParts> parts = kw::parseURL(url);
  // A URL that cannot be parsed has no last component, so the result is empty.
  if (!parts) return {};
  const std::string& path = parts->path;
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

GADCachedFile::GADCachedFile(std::string sourceURL)
    : sourceURL_(sourceURL), HTTPDestinationURL_(std::move(sourceURL)) {}

GADCachedFile::~GADCachedFile() {
  if (connection_) connection_->cancel();
}

const kw::DateFormatter& GADCachedFile::formatterForHTTPDate() {
  // The formatter is built on first use and never destroyed. Its pattern has no zone field, while
  // its own zone is GMT.
  static const kw::DateFormatter* formatter =
      new kw::DateFormatter("EEE, dd MMM yyyy HH:mm:ss", "en_US_POSIX", "GMT");
  return *formatter;
}

std::string GADCachedFile::filePathForURL(const std::string& url) {
  const std::optional<kw::URLParts> parts = kw::parseURL(url);
  std::string folder = "@local";
  if (parts && parts->host && !parts->host->empty()) {
    folder = isPlainHost(*parts->host) ? *parts->host : hashName(*parts->host);
  }
  return kw::cachesDirectory() + "/" + folder + "/" + hashName(url);
}

const std::string& GADCachedFile::filePath() const {
  // The path is computed once and cached. It stays empty while there is no source URL, and clear
  // drops the cache.
  if (!filePath_) filePath_ = sourceURL_ ? filePathForURL(*sourceURL_) : std::string();
  return *filePath_;
}

void GADCachedFile::validate() {
  // While a download is in flight, further calls are ignored.
  if (!connection_) beginFetchWithCacheBuster(false);
}

void GADCachedFile::validateWithCacheBuster() {
  if (!connection_) beginFetchWithCacheBuster(true);
}

void GADCachedFile::validateWithDelegate(std::weak_ptr<GADCachedFileDelegate> delegate,
                                         std::string url) {
  // invalidate must come before clear: it deletes the file at the old path, which clear forgets.
  invalidate();
  clear();
  sourceURL_ = url;
  HTTPDestinationURL_ = std::move(url);
  delegate_ = std::move(delegate);
  validate();
}

void GADCachedFile::cancel() {
  cleanupConnection();
}

void GADCachedFile::invalidate() {
  cleanupConnection();
  // Only the file is deleted; the URL and headers stay. Removal errors are ignored.
  if (!filePath().empty()) kw::FileManager::removeItem(filePath()).ignore();
}

void GADCachedFile::clear() {
  cleanupConnection();
  sourceURL_.reset();
  filePath_.reset();
  HTTPDestinationURL_.reset();
  HTTPHeaders_.clear();
}

std::optional<kw::Data> GADCachedFile::contentAsData() const {
  if (!fileExists()) return std::nullopt;
  kw::Result<kw::Data> bytes = kw::FileManager::contentsAtPath(filePath());
  if (!bytes.ok()) return std::nullopt;
  return std::move(bytes).value();
}

std::optional<std::string> GADCachedFile::contentAsString() const {
  std::optional<kw::Data> bytes = contentAsData();
  if (!bytes) return std::nullopt;
  std::string text(bytes->begin(), bytes->end());
  // Bytes that are not valid UTF-8 give nullopt, not partial text.
  if (!kw::isValidUtf8(text)) return std::nullopt;
  return text;
}

std::shared_ptr<kw::UIImage> GADCachedFile::contentAsImage() const {
  std::optional<kw::Data> bytes = contentAsData();
  if (!bytes) return nullptr;
  const bool sharper =
      sourceURL_ && lastPathComponent(*sourceURL_).find("@2x") != std::string::npos;
  return kw::UIImage::imageWithData(*bytes, sharper ? 2.0 : 1.0);
}

bool GADCachedFile::fileExists() const {
  // Only a plain file is a download of ours: a folder or a link in its place (a damaged caches
  // folder) is no copy to revalidate or read, and gives way to the next download.
  return !filePath().empty() && kw::FileManager::isItemOfType(filePath(), kw::FileType::Regular);
}

std::optional<std::string> GADCachedFile::fileModificationDate() const {
  if (filePath().empty()) return std::nullopt;
  kw::Result<kw::FileAttributes> attributes = kw::FileManager::attributesOfItem(filePath());
  if (!attributes.ok()) return std::nullopt;
  std::string text = formatterForHTTPDate().stringFromDate(attributes.value().modificationDate);
  // A date the formatter cannot render counts as no date, so no If-Modified-Since header is sent.
  if (text.empty()) return std::nullopt;
  return text;
}

std::string GADCachedFile::description() const {
  return kw::format("<%@: %p> HTTP code: %ld\n\turl: %@\n\tfile: %@", "GADCachedFile",
                    static_cast<const void*>(this), HTTPStatusCode_, sourceURL_.value_or("(null)"),
                    filePath());
}

void GADCachedFile::beginFetchWithCacheBuster(bool buster) {
  // Without a source URL there is nothing to fetch and no delegate call.
  if (!sourceURL_) return;
  std::string url = *sourceURL_;
  if (buster) {
    const double now = kw::Clock::current().wallNow().secondsSinceReferenceDate();
    // A "unique" query value of whole seconds defeats caches along the way. If appending fails,
    // the plain URL is used.
    url = gad_appendQueryValue(url, kw::Value(kw::format("%.0f", now)), "unique").value_or(url);
    // The reload policy is stored in the member, so later plain validate calls keep ignoring the
    // local cache.
    cachePolicy_ = kw::kURLRequestReloadIgnoringLocalCacheData;
  }
  kw::URLRequest request;
  request.url = url;
  request.cachePolicy = cachePolicy_;
  request.httpShouldHandleCookies = true;
  if (auto agent = GADDevice::currentDevice().userAgentString(); agent && !agent->empty()) {
    request.setValueForHTTPHeaderField(*agent, "User-Agent");
  }
  // The conditional header is sent only for an existing plain file. This lets the server answer
  // 304.
  if (fileExists()) {
    if (auto modified = fileModificationDate()) {
      request.setValueForHTTPHeaderField(*modified, "If-Modified-Since");
    }
  }
  auto self = shared_from_this();
  connection_ = GADMNSURLConnectionFactory::sharedFactory()->connectionWithRequest(
      request, weak_from_this(), false);
  // A connection that cannot be made is reported as a failure with an empty status.
  if (!connection_) {
    tellDidFail(kw::Status());
    return;
  }
  // An engaged buffer is what lets data callbacks append. cleanupConnection resets it, so
  // callbacks that arrive later are ignored.
  receivedData_.emplace();
  connection_->start();
}

void GADCachedFile::cleanupConnection() {
  if (connection_) connection_->cancel();
  connection_.reset();
  // Clearing the buffer and the pending date here means that a canceled or failed load never
  // reaches saveDataToFile.
  receivedData_.reset();
  receivedModificationDate_.reset();
}

void GADCachedFile::tellDidEnd() {
  if (auto target = delegate_.lock()) target->cachedFileDownloadDidEnd(*this);
}

void GADCachedFile::tellDidFail(const kw::Status& error) {
  if (auto target = delegate_.lock()) target->cachedFileDownloadDidFail(*this, error);
}

std::optional<kw::URLRequest> GADCachedFile::connectionWillSendRequest(
    const kw::URLRequest& request, const kw::HTTPURLResponse& redirectResponse) {
  auto self = shared_from_this();
  HTTPDestinationURL_ = request.url;
  // The redirect's target and headers are recorded before the delegate decides. With no delegate,
  // the redirect always proceeds.
  HTTPHeaders_ = redirectResponse.headerFields;
  if (auto target = delegate_.lock()) {
    if (kw::Status veto = target->cachedFileShouldRedirectToURL(*this, request.url); !veto.ok()) {
      cleanupConnection();
      tellDidFail(veto);
      // After a veto, the connection is cleaned up first, then the failure reported, and the
      // redirect is refused.
      return std::nullopt;
    }
  }
  return request;
}

void GADCachedFile::connectionDidReceiveResponse(const kw::HTTPURLResponse& response) {
  auto self = shared_from_this();
  processResponse(response);
  // The body is restarted on each response, so only the last response's bytes are saved. The check
  // matters because processResponse may already have cleaned up.
  if (receivedData_) receivedData_->clear();
}

void GADCachedFile::processResponse(const kw::HTTPURLResponse& response) {
  HTTPStatusCode_ = response.statusCode;
  HTTPHeaders_ = response.headerFields;
  if (response.statusCode == 200) {
    // Last-Modified is kept only for 200 answers. It is assigned on every 200, so an answer
    // without the header clears an old value.
    receivedModificationDate_ = response.valueForHTTPHeaderField("Last-Modified");
    if (receivedModificationDate_) {
      const size_t zone = receivedModificationDate_->find("GMT");
      // The text is cut at "GMT" to fit the formatter's zone-less pattern. Example: "Sun, 06 Nov
      // 1994 08:49:37 GMT" becomes "Sun, 06 Nov 1994 08:49:37 " with the trailing space kept.
      if (zone != std::string::npos) receivedModificationDate_->resize(zone);
    }
  } else if (response.statusCode == 304) {
    // A 304 means the copy on disk is current: success is reported without rewriting it.
    tellDidEnd();
    cleanupConnection();
  } else {
    // Any other status, such as 404, fails. cleanupConnection then stops
    // connectionDidFinishLoading from saving the body.
    tellDidFail(kw::Status());
    cleanupConnection();
  }
}

void GADCachedFile::connectionDidReceiveData(const kw::Data& chunk) {
  if (!receivedData_) return;
  // Example: with the limit at N, a buffer of N-10 bytes that receives a 20-byte chunk is refused
  // before the append.
  if (receivedData_->size() + chunk.size() > kGADMaximumBodyBytes) {
    // A file this large is refused rather than kept in memory and on disk.
    auto self = shared_from_this();
    // Cleaning up before the delegate hears of it leaves no connection, so the delegate can start
    // a new validate.
    cleanupConnection();
    tellDidFail(kw::Error::make(kw::kURLErrorDomain, kw::kURLErrorDataLengthExceedsMaximum,
                                "resource exceeds maximum size"));
    return;
  }
  receivedData_->insert(receivedData_->end(), chunk.begin(), chunk.end());
}

void GADCachedFile::connectionDidFinishLoading() {
  auto self = shared_from_this();
  // The buffer is present only for a 200 answer still in progress. After a 304 or a failure,
  // nothing is saved.
  if (receivedData_) saveDataToFile();
  cleanupConnection();
}

void GADCachedFile::connectionDidFailWithError(const kw::Error& error) {
  auto self = shared_from_this();
  // State is reset before the delegate is told, so it sees an idle file.
  cleanupConnection();
  tellDidFail(error);
}

void GADCachedFile::saveDataToFile() {
  const std::string path = filePath();
  // The folder is the path up to its last slash: the host or hash folder under caches.
  const std::string folder = path.substr(0, path.find_last_of('/'));
  kw::Status made = kw::FileManager::isDirectory(folder)
                        ? kw::Status()
                        : kw::FileManager::createDirectory(folder, true);
  // A folder or link occupying the path is removed first, so the atomic write can place a plain
  // file there.
  if (made.ok()) made = kw::FileManager::removeItemUnlessOfType(path, kw::FileType::Regular);
  kw::Status written = made.ok() ? kw::FileManager::writeAtomically(path, *receivedData_) : made;
  if (!written.ok()) {
    // Write failures are reported here. The caller's cleanupConnection still runs afterwards.
    tellDidFail(written.error());
    return;
  }
  // The delegate may drop its interest in us; the times are set all the same.
  const std::optional<std::string> modified = std::move(receivedModificationDate_);
  receivedModificationDate_.reset();
  tellDidEnd();
  if (modified) {
    if (auto date = formatterForHTTPDate().dateFromString(*modified)) {
      // The file time is set to the server's Last-Modified, rounded down to whole seconds. The
      // next If-Modified-Since then repeats the server's own date at the formatter's one-second
      // precision.
      kw::FileManager::setModificationDate(path, kw::Date{std::floor(date->secondsSince1970)})
          .ignore();
    }
  }
}

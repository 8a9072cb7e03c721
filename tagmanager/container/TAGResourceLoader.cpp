/*
 * Builds and runs one container download. loadResourceAsync builds the URL from the server
 * address, path and previous version, then starts a connection whose delegate calls arrive on one
 * serial loading queue. Those calls gather the body under the lock, and any path that ends the
 * load early sets cutShort_ so that later deliveries are dropped. completeWithStatus turns the
 * status and body into a failure code or a parsed resource. Every outcome after the start is
 * posted to the callback on the main queue. keepAlive_ holds the loader from the start until
 * endConnection.
 */
#include "tagmanager/container/TAGResourceLoader.h"

#include <utility>

#include "platform/device/MainBundle.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/Format.h"
#include "platform/foundation/Mutex.h"
#include "platform/net/Delivery.h"
#include "platform/text/PercentEncoding.h"
#include "platform/text/URL.h"
#include "tagmanager/container/TAGContainerLoadCallbacks.h"
#include "tagmanager/functions/TAGConstantMacro.h"
#include "tagmanager/hits/TAGNetworking.h"
#include "tagmanager/proto/TAGPExtensionRegistry.h"
#include "tagmanager/support/TAGAsyncUtil.h"
#include "tagmanager/support/TAGLog.h"

namespace {

// Also true for an empty string, so an empty previous version adds no "pv" parameter.
bool isBlank(std::string_view text) {
  return text.find_first_not_of(" \t\n\r\v\f") == std::string_view::npos;
}

// The fingerprint as a query value: what a URL can hold stays byte for byte, the rest (and
// "#", which would end the query) is percent-encoded.
std::string encodeFingerprint(std::string_view fingerprint) {
  std::string out;
  // Encoded one byte at a time so that each '#' is caught before the general encoder sees it.
  for (char c : fingerprint) {
    if (c == '#') {
      out += "%23";
    } else {
      kw::appendPercentEncoded(out, std::string_view(&c, 1), kw::PercentEncodeSet::URLCharacters);
    }
  }
  return out;
}

}  // namespace

std::string TAGResourceLoader::sdkVersion() {
  return "i" + std::to_string(TAGRuntimeVersion::versionNumber());
}

std::string TAGResourceLoader::defaultCtfeServerAddress() {
  std::string address = kw::MainBundle::setting(kTAGEndpointSetting, kTAGDefaultEndpoint);
  while (address.ends_with('/')) address.pop_back();
  return address;
}

std::shared_ptr<TAGResourceLoader> TAGResourceLoader::initWithContainerId(std::string containerId) {
  return std::make_shared<TAGResourceLoader>(std::move(containerId));
}

// Members initialise in declaration order. That puts containerId_ before the default path built
// from it, and that default before the current path copied from it.
TAGResourceLoader::TAGResourceLoader(std::string containerId)
    : containerId_(std::move(containerId)),
      defaultCtfeUrlPathAndQuery_("/r?id=" + containerId_),
      ctfeServerAddress_(defaultCtfeServerAddress()),
      ctfeUrlPathAndQuery_(defaultCtfeUrlPathAndQuery_) {}

void TAGResourceLoader::setCallback(TAGNetworkLoadCallbackPtr callback) {
  kw::MutexLock lock(lock_);
  callback_ = std::move(callback);
}

void TAGResourceLoader::setCtfeServerAddress(std::string address) {
  kw::MutexLock lock(lock_);
  ctfeServerAddress_ = std::move(address);
}

std::string TAGResourceLoader::ctfeServerAddress() const {
  kw::MutexLock lock(lock_);
  return ctfeServerAddress_;
}

void TAGResourceLoader::setCtfeUrlPathAndQuery(const std::optional<std::string>& pathAndQuery) {
  kw::MutexLock lock(lock_);
  ctfeUrlPathAndQuery_ = pathAndQuery.value_or(defaultCtfeUrlPathAndQuery_);
}

std::string TAGResourceLoader::ctfeUrlPathAndQuery() const {
  kw::MutexLock lock(lock_);
  return ctfeUrlPathAndQuery_;
}

void TAGResourceLoader::setPreviousVersion(std::optional<std::string> previousVersion) {
  kw::MutexLock lock(lock_);
  previousVersion_ = std::move(previousVersion);
}

std::string TAGResourceLoader::ctfeUrl() const {
  kw::MutexLock lock(lock_);
  std::string url = ctfeServerAddress_ + ctfeUrlPathAndQuery_ + "&v=" + sdkVersion();
  if (previousVersion_ && !isBlank(*previousVersion_)) {
    url += "&pv=" + encodeFingerprint(*previousVersion_);
  }
  return url;
}

void TAGResourceLoader::loadResourceAsync() {
  const std::string url = ctfeUrl();
  const TAGNetworkLoadCallbackPtr callback = currentCallback();
  // Anything other than http or https is refused before a connection exists, so this failure
  // reaches the callback synchronously rather than on the main queue.
  if (!kw::isValidURL(url) || !(url.starts_with("http://") || url.starts_with("https://"))) {
    TAGLog::warning(kw::format("Error when loading resources from url: %@ %@", url,
                               "(not an http or https URL)"));
    if (callback) callback->onFailure(kTAGLoadFailureNoResource);
    return;
  }
  kw::URLRequest request;
  request.url = url;
  std::shared_ptr<kw::URLConnection> connection =
      kw::URLConnection::make(request, weak_from_this(), kw::Delivery::onQueue(loadingQueue()));
  {
    kw::MutexLock lock(lock_);
    connection_ = connection;
    // The connection holds the loader only weakly, so this self-reference keeps it alive while the
    // connection runs; endConnection drops it.
    keepAlive_ = shared_from_this();
    responseData_.clear();
    cutShort_ = false;
  }
  // startLoad comes before start(), so the callback hears of the load before any delegate call can
  // report on it.
  if (callback) callback->startLoad();
  connection->start();
}

const std::shared_ptr<kw::DispatchQueue>& TAGResourceLoader::loadingQueue() {
  // Allocated once and never freed. Because it is serial, it runs the delegate calls of all
  // loaders one at a time.
  static const auto* queue = new std::shared_ptr<kw::DispatchQueue>(
      kw::DispatchQueue::serial("com.dadoza.tagmanager.network"));
  return *queue;
}

TAGNetworkLoadCallbackPtr TAGResourceLoader::currentCallback() const {
  kw::MutexLock lock(lock_);
  return callback_;
}

void TAGResourceLoader::reportFailure(int64_t failure) {
  // The callback is read at the moment of the call, so a later setCallback does not redirect this
  // report.
  kw::DispatchQueue::main()->async([callback = currentCallback(), failure] {
    if (callback) callback->onFailure(failure);
  });
}

std::shared_ptr<kw::URLConnection> TAGResourceLoader::endConnection() {
  kw::MutexLock lock(lock_);
  std::shared_ptr<kw::URLConnection> connection = std::move(connection_);
  connection_.reset();
  // Released by the caller's own reference once the report is made.
  keepAlive_.reset();
  return connection;
}

std::shared_ptr<kw::URLConnection> TAGResourceLoader::cutShort() {
  {
    kw::MutexLock lock(lock_);
    cutShort_ = true;
    // Assigning a fresh string releases the buffer's memory, which clear() would keep.
    responseData_ = std::string();
  }
  return endConnection();
}

void TAGResourceLoader::connectionDidReceiveResponse(const kw::HTTPURLResponse& response) {
  {
    kw::MutexLock lock(lock_);
    if (cutShort_) return;
    // Each response restarts the body.
    responseData_.clear();
    statusCode_ = response.statusCode;
  }
  if (response.statusCode == 200) return;
  // Only a container's body is read: any other answer is judged by its status alone, at once,
  // whatever its body holds or however large it is.
  const auto self = shared_from_this();
  if (const std::shared_ptr<kw::URLConnection> connection = cutShort()) connection->cancel();
  completeWithStatus(response.statusCode, std::string());
}

void TAGResourceLoader::connectionDidReceiveData(const kw::Data& chunk) {
  bool tooLarge = false;
  {
    kw::MutexLock lock(lock_);
    if (cutShort_) return;
    // The limit is inclusive. With 8 MiB minus 10 bytes gathered, a 10-byte chunk fits, while an
    // 11-byte chunk ends the load without being appended.
    tooLarge = responseData_.size() + chunk.size() > kMaxResponseBytes;
    if (!tooLarge) responseData_.append(reinterpret_cast<const char*>(chunk.data()), chunk.size());
  }
  if (!tooLarge) return;
  const auto self = shared_from_this();
  if (const std::shared_ptr<kw::URLConnection> connection = cutShort()) connection->cancel();
  const std::string url = ctfeUrl();
  TAGLog::warning(kw::format("Error when loading resources from url: %@ %@", url,
                             "(the answer is larger than the container limit)"));
  reportFailure(kTAGLoadFailureIOError);
}

void TAGResourceLoader::connectionDidFailWithError(const kw::Error& error) {
  const auto self = shared_from_this();
  {
    kw::MutexLock lock(lock_);
    // After cutShort the load has already been reported, so a failure delivered afterwards is not
    // reported a second time.
    if (cutShort_) return;
    responseData_ = std::string();
  }
  endConnection();
  TAGLog::warning(
      kw::format("Error when loading resources from url: %@ %@", ctfeUrl(), error.description()));
  reportFailure(kTAGLoadFailureNoResource);
}

void TAGResourceLoader::connectionDidFinishLoading() {
  const auto self = shared_from_this();
  int64_t statusCode = 0;
  std::string body;
  {
    kw::MutexLock lock(lock_);
    // This runs on the loading queue, so the parsing in completeWithStatus happens off the main
    // queue.
    if (cutShort_) return;
    statusCode = statusCode_;
    body = std::move(responseData_);
    responseData_ = std::string();
  }
  endConnection();
  completeWithStatus(statusCode, std::move(body));
}

void TAGResourceLoader::completeWithStatus(int64_t statusCode, std::string body) {
  const std::string url = ctfeUrl();
  // A 404 maps to kTAGLoadFailureServerError. Any other status but 200 maps to
  // kTAGLoadFailureIOError, including the empty-bodied statuses passed on from
  // connectionDidReceiveResponse.
  if (statusCode == 404) {
    TAGLog::warning(kw::format(
        "No data was retrieved from the given url:%@. Make sure container_id:%@ is correct.", url,
        containerId_));
    reportFailure(kTAGLoadFailureServerError);
    return;
  }
  if (statusCode != 200) {
    TAGLog::warning(
        kw::format("Error when loading resources from url: %@ status code = %ld", url, statusCode));
    reportFailure(kTAGLoadFailureIOError);
    return;
  }
  std::optional<TAGLoaded<TAGPSupplementedResource>> loaded =
      prepareAnswer(containerId_, std::move(body), url);
  if (!loaded) {
    reportFailure(kTAGLoadFailureServerError);
    TAGLog::verbose("Load resource from network finished");
    return;
  }
  kw::DispatchQueue::main()->async(
      [callback = currentCallback(), loaded = std::move(*loaded)]() mutable {
        if (callback) callback->onSuccess(loaded);
        TAGLog::verbose("Load resource from network finished");
        // The container shares what it keeps; the rest goes here, off the main queue.
        TAGAsyncUtil::releaseInBackground(std::move(loaded.message),
                                          std::move(loaded.resource.resource),
                                          std::move(loaded.resource.expanded));
      });
}

std::optional<TAGLoaded<TAGPSupplementedResource>> TAGResourceLoader::prepareAnswer(
    const std::string& containerId, std::string body, const std::string& url) {
  auto answer = std::make_shared<TAGPSupplementedResource>();
  const bool parsed = TAGPServingRoot::extensionRegistry().parseFromData(body, answer.get());
  const size_t size = body.size();
  // The body is freed right after parsing; only its length survives, for the log line and for
  // prepare.
  body = std::string();
  if (!parsed) {
    TAGLog::warning("Error when parsing downloaded resources from url: " + url);
    return std::nullopt;
  }
  TAGLog::verbose("Successfully loaded supplemented resource: " +
                  TAGResourceUtil::resourceName(containerId, size, answer->fingerprint()));
  // An answer with neither a resource nor supplementals is only logged: it still goes to prepare
  // and is reported as a success.
  if (!answer->has_resource() && answer->supplemental_size() == 0) {
    TAGLog::verbose("No change for container: " + containerId);
  }
  return TAGNetworkLoadCallback::prepare(std::move(answer), containerId, size);
}

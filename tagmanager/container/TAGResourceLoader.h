// TAGResourceLoader: one download of a container from the container server: a GET of
// <server><path and query>&v=i78780548[&pv=<fingerprint>], an answer parsed as a
// TAGPSupplementedResource and reported to the container's network load callback.
//
// The server is the setting "DadozaTagManagerEndpoint" (environment, then Info.plist), by
// default a host under ".localhost"; a container may name another. Failures reach the
// callback as load failure codes: 1 no connection, 2 a status other than 200 and 404 or a
// container above kMaxResponseBytes (cancelled as it arrives), 3 a 404 or a body that does not
// parse. The body of an answer other than 200 is never read: its status decides at once. The
// fingerprint goes into the URL with the characters a URL cannot hold percent-encoded.
//
// The connection reports to a serial queue of the tag manager's, where the answer is gathered,
// parsed and its resource expanded; the main run loop only sees the outcome, which reaches the
// callback on the main queue (startLoad, and the failure of a URL that cannot be requested,
// come on the thread that starts the load). The loader keeps itself alive while its
// connection runs. Start from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/Mutex.h"
#include "platform/net/URLConnection.h"
#include "tagmanager/container/TAGLoadCallback.h"
#include "tagmanager/proto/tagmanager.pb.h"

using TAGNetworkLoadCallbackPtr = std::shared_ptr<TAGLoadCallback<TAGPSupplementedResource>>;

class TAGResourceLoader final : public kw::URLConnectionDelegate,
                                public std::enable_shared_from_this<TAGResourceLoader> {
 public:
  static constexpr size_t kMaxResponseBytes = 8 * 1024 * 1024;

  // "i" followed by the runtime version number: "i78780548".
  static std::string sdkVersion();
  // The container server's base address (no trailing "/"): the setting or its default.
  static std::string defaultCtfeServerAddress();

  static std::shared_ptr<TAGResourceLoader> initWithContainerId(std::string containerId);
  explicit TAGResourceLoader(std::string containerId);

  void setCallback(TAGNetworkLoadCallbackPtr callback);
  void setCtfeServerAddress(std::string address);
  std::string ctfeServerAddress() const;
  // nullopt restores "/r?id=" followed by the identifier.
  void setCtfeUrlPathAndQuery(const std::optional<std::string>& pathAndQuery);
  std::string ctfeUrlPathAndQuery() const;
  void setPreviousVersion(std::optional<std::string> previousVersion);

  // The request URL.
  std::string ctfeUrl() const;
  // What a load does with an answer of status 200 from `url` for `containerId`, off the main
  // run loop: parses it and prepares its resource; nullopt, after a warning, when it does not
  // parse.
  static std::optional<TAGLoaded<TAGPSupplementedResource>> prepareAnswer(
      const std::string& containerId, std::string body, const std::string& url);
  // Starts the request: startLoad, or onFailure 1 when no connection can be made.
  void loadResourceAsync();

  void connectionDidReceiveResponse(const kw::HTTPURLResponse& response) override;
  void connectionDidReceiveData(const kw::Data& chunk) override;
  void connectionDidFinishLoading() override;
  void connectionDidFailWithError(const kw::Error& error) override;

 private:
  TAGNetworkLoadCallbackPtr currentCallback() const;
  // Ends the load: forgets the connection and lets the loader go.
  std::shared_ptr<kw::URLConnection> endConnection();
  // Ends the load before its connection ends: whatever the connection still delivers is
  // ignored. Gives the connection to cancel.
  std::shared_ptr<kw::URLConnection> cutShort();
  void completeWithStatus(int64_t statusCode, std::string body);
  // Reports `failure` to the callback on the main queue.
  void reportFailure(int64_t failure);
  // The serial queue the connections of every loader report to.
  static const std::shared_ptr<kw::DispatchQueue>& loadingQueue();

  const std::string containerId_;
  const std::string defaultCtfeUrlPathAndQuery_;
  mutable kw::Mutex lock_;
  TAGNetworkLoadCallbackPtr callback_ KW_GUARDED_BY(lock_);
  std::string ctfeServerAddress_ KW_GUARDED_BY(lock_);
  std::string ctfeUrlPathAndQuery_ KW_GUARDED_BY(lock_);
  std::optional<std::string> previousVersion_ KW_GUARDED_BY(lock_);
  std::shared_ptr<kw::URLConnection> connection_ KW_GUARDED_BY(lock_);
  std::shared_ptr<TAGResourceLoader> keepAlive_ KW_GUARDED_BY(lock_);
  std::string responseData_ KW_GUARDED_BY(lock_);
  int64_t statusCode_ KW_GUARDED_BY(lock_) = 0;
  bool cutShort_ KW_GUARDED_BY(lock_) = false;
};

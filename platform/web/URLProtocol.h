// Thread-safe: the registry may be used from any thread; a protocol object is started on a
// loading thread and may answer its client from any thread.
//
// URL protocols: handlers that answer requests in place of the network. Every fetch of the
// web view (pages and their scripts) first asks the registered classes, the most recently
// registered first, whether one can take the request; the first that can makes a protocol
// object for it, which answers through its client. Only requests no class takes go to the
// network. The ads library serves "mraid.js" this way.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/web/WebRequest.h"

namespace kw::web {

// Receives one request's answer: a response, data, then finished; or a failure.
class URLProtocolClient {
 public:
  virtual ~URLProtocolClient() = default;
  virtual void didReceiveResponse(const URLResponse& response) = 0;
  virtual void didLoadData(std::string_view data) = 0;
  virtual void didFinishLoading() = 0;
  virtual void didFailWithError(const Error& error) = 0;
};

class URLProtocol {
 public:
  URLProtocol(URLRequest request, std::shared_ptr<URLProtocolClient> client)
      : request_(std::move(request)), client_(std::move(client)) {}
  virtual ~URLProtocol() = default;

  // Answers the request through client(); called once, on a loading thread.
  virtual void startLoading() = 0;
  // The fetch was cancelled; later answers are ignored anyway.
  virtual void stopLoading() {}

  const URLRequest& request() const { return request_; }
  URLProtocolClient& client() const { return *client_; }

  struct Class {
    std::string name;
    std::function<bool(const URLRequest&)> canInitWithRequest;
    std::function<std::shared_ptr<URLProtocol>(const URLRequest&,
                                               std::shared_ptr<URLProtocolClient>)>
        make;
  };
  // Registers a class; one with the same name is replaced (and moves to the front).
  static void registerClass(Class protocolClass);
  // A class T with `static bool canInitWithRequest(const URLRequest&)` and a constructor
  // taking (const URLRequest&, std::shared_ptr<URLProtocolClient>).
  template <typename T>
  static void registerClass(std::string name) {
    registerClass(Class{std::move(name), &T::canInitWithRequest,
                        [](const URLRequest& request, std::shared_ptr<URLProtocolClient> client) {
                          return std::make_shared<T>(request, std::move(client));
                        }});
  }
  static void unregisterClass(std::string_view name);
  // The class that takes `request`, most recent registration first; nullopt when none.
  static std::optional<Class> classForRequest(const URLRequest& request);

 private:
  URLRequest request_;
  std::shared_ptr<URLProtocolClient> client_;
};

// Loads `request`: through a registered protocol when one takes it, "about:" URLs as empty
// pages, http(s) over the network, "file:" URLs from the device root (devicePathOfFileURL;
// never from the host's own files), anything else fails with kURLErrorUnsupportedURL.
// `completion` runs on the main run loop unless the handle is cancelled first.
std::shared_ptr<FetchHandle> fetch(URLRequest request, FetchCompletion completion);

}  // namespace kw::web

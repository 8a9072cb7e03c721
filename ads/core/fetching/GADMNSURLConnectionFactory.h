// Thread-safe: the shared factory may be asked for and replaced from any thread.
//
// GADMNSURLConnectionFactory: where every HTTP load of the ads library gets its connection.
// Connections report on the main run loop, so their delegates are called on the main thread.
// The shared factory can be replaced (tests, and mediation that wraps it).
#pragma once

#include <memory>

#include "platform/net/URLConnection.h"

class GADMConnectionFactory {
 public:
  virtual ~GADMConnectionFactory() = default;
  // A started connection for `request` reporting to `delegate`.
  virtual std::shared_ptr<kw::URLConnection> connectionWithRequest(
      const kw::URLRequest& request, std::weak_ptr<kw::URLConnectionDelegate> delegate) {
    return connectionWithRequest(request, std::move(delegate), true);
  }
  // A new connection for `request` reporting to `delegate`, started only when
  // `startImmediately`; nullptr when none can be made.
  virtual std::shared_ptr<kw::URLConnection> connectionWithRequest(
      const kw::URLRequest& request, std::weak_ptr<kw::URLConnectionDelegate> delegate,
      bool startImmediately) = 0;
};

class GADMNSURLConnectionFactory : public GADMConnectionFactory {
 public:
  using GADMConnectionFactory::connectionWithRequest;

  // The process-wide factory: the one set with setSharedFactory, else a plain factory made on
  // first use.
  static std::shared_ptr<GADMConnectionFactory> sharedFactory();
  // Replaces the shared factory; nullptr restores the plain one.
  static void setSharedFactory(std::shared_ptr<GADMConnectionFactory> factory);

  std::shared_ptr<kw::URLConnection> connectionWithRequest(
      const kw::URLRequest& request, std::weak_ptr<kw::URLConnectionDelegate> delegate,
      bool startImmediately) override;
};

/*
 * Keeps the shared factory in one mutex-guarded global and makes connections that deliver on the
 * main run loop.
 */
#include "ads/core/fetching/GADMNSURLConnectionFactory.h"

#include <mutex>

#include "platform/foundation/Mutex.h"
#include "platform/foundation/Singleton.h"
#include "platform/runloop/RunLoop.h"

namespace {

kw::Mutex gFactoryMutex;
std::shared_ptr<GADMConnectionFactory> gFactory KW_GUARDED_BY(gFactoryMutex);

// The test reset drops the factory, so the next sharedFactory call makes a fresh plain one.
[[maybe_unused]] const bool gFactoryReset = kw::registerTestReset([] {
  kw::MutexLock lock(gFactoryMutex);
  gFactory.reset();
});

}  // namespace

std::shared_ptr<GADMConnectionFactory> GADMNSURLConnectionFactory::sharedFactory() {
  kw::MutexLock lock(gFactoryMutex);
  // The factory is made lazily under the lock, so racing first callers get the same one.
  if (!gFactory) gFactory = std::make_shared<GADMNSURLConnectionFactory>();
  return gFactory;
}

void GADMNSURLConnectionFactory::setSharedFactory(std::shared_ptr<GADMConnectionFactory> factory) {
  kw::MutexLock lock(gFactoryMutex);
  gFactory = std::move(factory);
}

std::shared_ptr<kw::URLConnection> GADMNSURLConnectionFactory::connectionWithRequest(
    const kw::URLRequest& request, std::weak_ptr<kw::URLConnectionDelegate> delegate,
    bool startImmediately) {
  auto connection = kw::URLConnection::make(request, std::move(delegate),
                                            kw::Delivery::onRunLoop(kw::RunLoop::main()));
  // When startImmediately is false the connection comes back unstarted, and the caller must start
  // it.
  if (startImmediately) connection->start();
  return connection;
}

// A device that offers an advertising identifier: registers an "ASIdentifierManager" whose
// identifier and tracking flag a test may change.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "platform/foundation/ClassRegistry.h"
#include "tagmanager/ASIdentifierManager.h"

namespace tagmanager_test {

class FakeAdIdentifierManager : public ASIdentifierManager {
 public:
  std::string advertisingIdentifier() const override {
    std::lock_guard lock(mutex_);
    return identifier_;
  }
  bool isAdvertisingTrackingEnabled() const override {
    std::lock_guard lock(mutex_);
    return trackingEnabled_;
  }
  void set(std::string identifier, bool trackingEnabled) {
    std::lock_guard lock(mutex_);
    identifier_ = std::move(identifier);
    trackingEnabled_ = trackingEnabled;
  }

  // Registers the manager under the platform's class name and returns it.
  static std::shared_ptr<FakeAdIdentifierManager> registerShared(std::string identifier,
                                                                 bool trackingEnabled) {
    auto manager = std::make_shared<FakeAdIdentifierManager>();
    manager->set(std::move(identifier), trackingEnabled);
    kw::ClassRegistry::registerClass(kw::ClassDescription("ASIdentifierManager")
                                         .superclass("NSObject")
                                         .classMethods({"sharedManager"})
                                         .classObject<ASIdentifierManager>(manager));
    return manager;
  }

 private:
  mutable std::mutex mutex_;
  std::string identifier_;
  bool trackingEnabled_ = false;
};

}  // namespace tagmanager_test

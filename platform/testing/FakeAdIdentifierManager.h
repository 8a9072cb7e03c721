// A device that offers an advertising identifier: registers an "ASIdentifierManager" whose
// identifier and tracking flag a test may change. Tests of code that reads the identifier only
// through an access class found by name ("TAGActualAdIdAccess") register a stand-in access
// with registerAccessClass(), so they need not link the subsystem that owns the real one.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "platform/adsupport/ASIdentifierManager.h"
#include "platform/adsupport/TAGAdIdAccessing.h"
#include "platform/foundation/ClassRegistry.h"

namespace kw::testing {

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
    registerManager(manager);
    return manager;
  }

  // Registers `manager` under the platform's class name unless a manager is registered. The
  // class registry starts afresh after every test, so a manager kept across tests registers
  // again through this.
  static void registerManager(const std::shared_ptr<FakeAdIdentifierManager>& manager) {
    kw::ClassRegistry::registerClass(kw::ClassDescription("ASIdentifierManager")
                                         .superclass("NSObject")
                                         .classMethods({"sharedManager"})
                                         .classObject<ASIdentifierManager>(manager));
  }

  // Registers "TAGActualAdIdAccess" as an access that reads this manager directly.
  static void registerAccessClass(std::shared_ptr<FakeAdIdentifierManager> manager) {
    kw::ClassRegistry::registerClass(
        kw::ClassDescription("TAGActualAdIdAccess")
            .superclass("NSObject")
            .classMethods({"retrieveId", "retrieveTrackingFlag"})
            .classObject<TAGAdIdAccessing>(std::make_shared<Access>(std::move(manager))));
  }

 private:
  class Access final : public TAGAdIdAccessing {
   public:
    explicit Access(std::shared_ptr<FakeAdIdentifierManager> manager)
        : manager_(std::move(manager)) {}
    std::string retrieveId() const override { return manager_->advertisingIdentifier(); }
    bool retrieveTrackingFlag() const override { return manager_->isAdvertisingTrackingEnabled(); }

   private:
    std::shared_ptr<FakeAdIdentifierManager> manager_;
  };

  mutable std::mutex mutex_;
  std::string identifier_;
  bool trackingEnabled_ = false;
};

}  // namespace kw::testing

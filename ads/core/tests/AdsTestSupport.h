// Shared set-up of the ads core tests: one advertising-identifier manager for the process,
// registered again whenever the class registry started afresh, and the MD5 text it yields.
#pragma once

#include <memory>
#include <string>

#include "platform/testing/FakeAdIdentifierManager.h"

namespace ads_testing {

inline constexpr const char* kAdvertisingIdentifier = "A1B2C3D4-E5F6-4711-8899-AABBCCDDEEFF";
// MD5 of kAdvertisingIdentifier.
inline constexpr const char* kHashedIdentifier = "99f02bc080f572cfdb0afcc4abd831c4";

// The process's manager, tracking enabled with kAdvertisingIdentifier unless a test changes it
// (tests restore it).
inline kw::testing::FakeAdIdentifierManager& identifierManager() {
  static const std::shared_ptr<kw::testing::FakeAdIdentifierManager> manager =
      kw::testing::FakeAdIdentifierManager::registerShared(kAdvertisingIdentifier, true);
  kw::testing::FakeAdIdentifierManager::registerManager(manager);
  return *manager;
}

}  // namespace ads_testing

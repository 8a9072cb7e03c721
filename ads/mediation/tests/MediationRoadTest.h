// The fixture of the mediation road tests: a device root, the creative runtime and mediation
// registered, a fresh SDK core and click trackers, the MRAID interceptor allowed, and the ad
// server fixture. Going down, it lets the answers already queued for the main run loop run
// against nobody before the server goes.
#pragma once

#include <memory>

#include <gtest/gtest.h>

#include "ads/core/testing/AdServerFixture.h"
#include "platform/testing/DeviceRootTest.h"

namespace mediation_testing {

class MediationRoadTest : public kw::testing::DeviceRootTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  std::unique_ptr<AdServerFixture> server_;
};

}  // namespace mediation_testing

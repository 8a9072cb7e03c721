/*
 * Prepares and clears the shared state each mediation road test relies on. SetUp registers the
 * class tables before resetting the SDK core and click trackers, and builds the ad server last.
 * TearDown resets the core, drains the main loop, and only then drops the trackers, the server and
 * the device root.
 */
#include "MediationRoadTest.h"

#include "ads/core/fetching/GADClickTracker.h"
#include "ads/core/seams/GADCreativeClasses.h"
#include "ads/core/web/GADSDKCoreController.h"
#include "ads/creative/GADCreativeRuntime.h"
#include "ads/creative/GADMRAIDInterceptorSwitches.h"
#include "ads/mediation/GADMediationClassesRegistration.h"
#include "platform/runloop/RunLoop.h"
#include "platform/testing/Spin.h"

namespace mediation_testing {

void MediationRoadTest::SetUp() {
  DeviceRootTest::SetUp();
  registerAdCreativeClasses();
  registerAdMediationClasses();
  GADSDKCoreController::resetForTesting();
  GADClickTrackerCollection::resetForTesting();
  // The cast assumes the current creative classes carry the counted interceptor; its request
  // counter restarts at zero for each test.
  auto& interceptor =
      static_cast<GADCountedMRAIDInterceptorSwitches&>(*GADCreativeClasses::current().interceptor);
  interceptor.resetCanInitWithRequestCounter();
  interceptor.allow();
  server_ = std::make_unique<AdServerFixture>();
}

void MediationRoadTest::TearDown() {
  GADSDKCoreController::resetForTesting();
  // Keeps pumping until a pump reports 0, so nothing queued by the reset core is still pending
  // when the server goes.
  kw::testing::spinMainUntilOnHostTime([] { return kw::RunLoop::main().pump() == 0; });
  GADClickTrackerCollection::resetForTesting();
  server_.reset();
  DeviceRootTest::TearDown();
}

}  // namespace mediation_testing

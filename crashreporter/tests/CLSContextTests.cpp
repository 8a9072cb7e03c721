// Setting up the crash context: the guarded block as the kernel sees it, what is copied into
// it, the handlers and queue it installs, the 5-second limit and the hourly timer.
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "crashreporter/capture/CLSSignal.h"
#include "crashreporter/setup/CLSContextSetup.h"
#include "crashreporter/setup/CLSException.h"
#include "crashreporter/setup/CLSHandlerCheck.h"
#include "platform/device/MainBundle.h"
#include "platform/runloop/Clock.h"
#include "platform/testing/Gate.h"
#include "platform/testing/MemoryMaps.h"
#include "platform/testing/ScopedBundle.h"

namespace fs = std::filesystem;

namespace {

std::string permissionsAt(const void* pointer) {
  return kw::testing::mappingPermissionsAt(pointer);
}

bool inRegion(const CLSAllocatorRegion& region, const void* pointer) {
  const auto address = reinterpret_cast<uintptr_t>(pointer);
  return address >= region.start && address < region.start + region.capacity;
}

CLSContextParameters parameters() {
  static const CLSBuildEnvironment build{7, 9, "Release", true, "clang", false};
  CLSContextParameters p;
  p.apiKey = "api-key";
  p.sessionIdentifier = "session-id";
  p.recordPath = "/tmp/kw-context-record.clsrecord";
  p.markerPath = "/tmp/kw-context-marker";
  p.userLogPath = "/tmp/session.clslog";
  p.advertisingIdentifier = "AD-ID";
  p.buildEnvironment = &build;
  return p;
}

TEST(CLSContextTest, SetUpLeavesTheReadOnlyPartProtectedAndEverythingInPlace) {
  EXPECT_FALSE(CLSContextIsInitialized());
  const CLSContextParameters p = parameters();
  CLSContextInitialize(p);
  ASSERT_TRUE(CLSContextIsInitialized());

  const CLSAllocator* allocator = CLSContextAllocator();
  ASSERT_NE(allocator, nullptr);
  const CLSContextReadOnly* ro = gCLSContext.readOnly;
  const CLSContextWritable* w = gCLSContext.writable;
  EXPECT_EQ(permissionsAt(ro), "r--p");
  EXPECT_EQ(permissionsAt(w), "rw-p");
  EXPECT_TRUE(inRegion(allocator->readOnly, ro));
  EXPECT_TRUE(inRegion(allocator->writable, w));
  EXPECT_TRUE(inRegion(allocator->writable, ro->signalStack));
  EXPECT_TRUE(inRegion(allocator->writable, ro->machServerStack));

  // Texts are copies inside the protected region.
  const struct {
    const char* copy;
    const char* original;
  } texts[] = {{ro->apiKey, p.apiKey},
               {ro->sessionIdentifier, p.sessionIdentifier},
               {ro->recordPath, p.recordPath},
               {ro->markerPath, p.markerPath},
               {ro->advertisingIdentifier, p.advertisingIdentifier},
               {ro->build.configuration, "Release"},
               {w->user.logPath, p.userLogPath}};
  for (const auto& t : texts) {
    EXPECT_STREQ(t.copy, t.original);
    EXPECT_NE(t.copy, t.original);
    EXPECT_TRUE(inRegion(allocator->readOnly, t.copy)) << t.original;
  }
  EXPECT_STREQ(ro->generator, "Durodezazar iOS SDK/2.2.9");
  EXPECT_EQ(ro->sessionIdentifier != nullptr, true);
  EXPECT_EQ(ro->collectionFlags, 15u);
  EXPECT_EQ(ro->build.minimumOSVersion, 7);
  EXPECT_EQ(ro->captureFlags[0], 1);
  EXPECT_EQ(w->deviceOrientation, 1);
  EXPECT_EQ(w->interfaceOrientation, 1);

  // After protection copies go to the heap.
  const char* late = CLSContextCopyString("late");
  EXPECT_FALSE(inRegion(allocator->readOnly, late));
  free(const_cast<char*>(late));

  struct sigaction action {};
  sigaction(SIGSEGV, nullptr, &action);
  EXPECT_EQ(action.sa_sigaction, &CLSSignalHandleSignal);
  stack_t stack{};
  sigaltstack(nullptr, &stack);
  EXPECT_EQ(stack.ss_sp, ro->signalStack);
  EXPECT_EQ(kw::uncaughtExceptionHandler(), &CLSExceptionHandleUncaughtException);
  ASSERT_NE(CLSContextQueue(), nullptr);
  EXPECT_EQ(CLSContextQueue()->label(), "com.durodezazar.context-queue");

  EXPECT_TRUE(CLSCheckHandlers().empty());
  kw::setUncaughtExceptionHandler(nullptr);
  signal(SIGILL, SIG_IGN);
  const std::vector<std::string> warnings = CLSCheckHandlers();
  ASSERT_EQ(warnings.size(), 2u);
  EXPECT_EQ(warnings[0].rfind("[Durodezazar] Warning: NSUncaughtExceptionHandler is", 0), 0u);
  EXPECT_EQ(warnings[1].rfind("[Durodezazar] Warning: sigill handler is", 0), 0u);

  // No conversion tracking: no timer and no periodic hook.
  EXPECT_EQ(ro->conversionTracking, 0);
  EXPECT_EQ(w->periodicHook, nullptr);
  EXPECT_EQ(*w->hourlyTimer, nullptr);
}

TEST(CLSContextTest, SlowSetUpLeavesTheRegionWritableButStillInitializes) {
  kw::ScopedManualClock clock;
  // Shared with the slow step, which may finish after this test body has returned.
  auto gate = std::make_shared<kw::testing::Gate>();
  CLSContextAddSetupStepForTesting([gate] { gate->wait(); });

  std::atomic<bool> done{false};
  std::thread setUp([&] {
    CLSContextInitialize(parameters());
    done = true;
  });
  // Time passes only when advanced: move it until the wait for the steps gives up.
  while (!done) {
    clock.advanceSeconds(6);
    std::this_thread::yield();
  }
  setUp.join();

  EXPECT_TRUE(CLSContextIsInitialized());
  EXPECT_EQ(permissionsAt(gCLSContext.readOnly), "rw-p");
  gate->release();
}

class CLSContextConversionTest : public ::testing::Test {
 protected:
  kw::testing::ScopedBundle bundle_{{{"DurodezazarConversionTracking", true}}};
};

TEST_F(CLSContextConversionTest, HourlyTimerRunsThePeriodicHook) {
  kw::ScopedManualClock clock;
  // Shared with the hook, which runs on the context queue.
  struct Runs {
    std::mutex mutex;
    std::condition_variable ran;
    int count = 0;
  };
  auto runs = std::make_shared<Runs>();
  CLSContextParameters p = parameters();
  p.periodicHook = [runs] {
    std::lock_guard<std::mutex> lock(runs->mutex);
    ++runs->count;
    runs->ran.notify_all();
  };
  CLSContextInitialize(p);
  ASSERT_EQ(gCLSContext.readOnly->conversionTracking, 1);
  ASSERT_NE(gCLSContext.writable->periodicHook, nullptr);
  ASSERT_NE(*gCLSContext.writable->hourlyTimer, nullptr);

  clock.advanceSeconds(3599);
  {
    std::lock_guard<std::mutex> lock(runs->mutex);
    EXPECT_EQ(runs->count, 0);
  }
  clock.advanceSeconds(1);
  {
    std::unique_lock<std::mutex> lock(runs->mutex);
    ASSERT_TRUE(
        runs->ran.wait_for(lock, std::chrono::seconds(10), [&] { return runs->count == 1; }));
  }
  // The timer repeats. A jump that lands before it re-arms is coalesced with the fire it
  // missed, so move on an hour at a time until the next run shows.
  bool again = false;
  for (int hour = 0; hour < 5 && !again; ++hour) {
    clock.advanceSeconds(3600);
    std::unique_lock<std::mutex> lock(runs->mutex);
    again = runs->ran.wait_for(lock, std::chrono::seconds(2), [&] { return runs->count >= 2; });
  }
  EXPECT_TRUE(again);
  (*gCLSContext.writable->hourlyTimer)->cancel();
}

}  // namespace

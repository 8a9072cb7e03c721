#include "crashreporter/setup/CLSContextSetup.h"

#include <unistd.h>

#include <cstring>
#include <mutex>
#include <vector>

#include "crashreporter/capture/CLSHostInfo.h"
#include "crashreporter/capture/CLSProcessInfo.h"
#include "crashreporter/setup/CLSApplicationFacts.h"
#include "crashreporter/setup/CLSBinaryImagesSetup.h"
#include "crashreporter/setup/CLSDebugLog.h"
#include "crashreporter/setup/CLSException.h"
#include "crashreporter/setup/CLSExecutableInfoSetup.h"
#include "crashreporter/setup/CLSHostInfoSetup.h"
#include "crashreporter/setup/CLSMachExceptionSetup.h"
#include "crashreporter/setup/CLSProcessInfoSetup.h"
#include "crashreporter/setup/CLSSignalSetup.h"
#include "crashreporter/setup/CLSThreadListSetup.h"
#include "crashreporter/setup/CLSUserDataSetup.h"
#include "platform/device/MainBundle.h"
#include "platform/foundation/Singleton.h"
#include "platform/runloop/Clock.h"

namespace {

constexpr const char* kGenerator = "Durodezazar iOS SDK/2.2.9";
constexpr double kSetupTimeoutSeconds = 5;
constexpr double kHourlyIntervalSeconds = 3600;

std::mutex gTestStepsMutex;
std::vector<std::function<void()>>& testSteps() {
  static std::vector<std::function<void()>> steps;
  return steps;
}

// The last set-up's steps; a step may still run after the set-up stopped waiting for it.
std::mutex gSetupGroupMutex;
std::shared_ptr<kw::DispatchGroup> gSetupGroup;

// Tests start afresh without a context, as a new process would. The old guarded block is
// left mapped (threads and handlers set up with it may still read it); the next set-up makes
// its own.
[[maybe_unused]] const bool gContextReset = kw::registerTestReset([] {
  // Set-up steps still running write into the context: let them end before it goes.
  std::shared_ptr<kw::DispatchGroup> group;
  {
    std::lock_guard<std::mutex> lock(gSetupGroupMutex);
    group.swap(gSetupGroup);
  }
  if (group != nullptr) group->wait();
  {
    std::lock_guard<std::mutex> lock(gTestStepsMutex);
    testSteps().clear();
  }
  static auto* retired = new std::vector<CLSAllocator*>();  // kept mapped for the process
  if (CLSContextAllocator() != nullptr) retired->push_back(CLSContextAllocator());
  // Facts made without a context come from the heap; they stay reachable, as they would for
  // the life of a process, since a crash path may still hold them.
  static auto* retiredFacts = new std::vector<const void*>();
  retiredFacts->push_back(CLSHostInfoCurrent());
  retiredFacts->push_back(CLSProcessInfoCurrent());
  CLSHostInfoSetCurrent(nullptr);
  CLSProcessInfoSetCurrent(nullptr);
  CLSUserDataReleaseForTesting();
  // The hourly timer would otherwise outlive the test that started it and call its hook.
  CLSContextWritable* w = gCLSContext.writable;
  if (w != nullptr && w->hourlyTimer != nullptr && *w->hourlyTimer != nullptr) {
    (*w->hourlyTimer)->cancel();
  }
  gCLSContext.readOnly = nullptr;
  gCLSContext.writable = nullptr;
  CLSContextSetAllocator(nullptr);
});

void* takeZeroed(size_t size, uint32_t kind) {
  void* memory = CLSAllocatorSafeMalloc(CLSContextAllocator(), CLSAllocatorRoundSize(size), kind);
  if (memory != nullptr) memset(memory, 0, size);
  return memory;
}

void fillReadOnly(CLSContextReadOnly* ro, const CLSContextParameters& p) {
  ro->apiKey = CLSContextCopyString(p.apiKey);
  ro->sessionIdentifier = CLSContextCopyString(p.sessionIdentifier);
  ro->recordPath = CLSContextCopyString(p.recordPath);
  ro->markerPath = CLSContextCopyString(p.markerPath);
  ro->generator = CLSContextCopyString(kGenerator);
  ro->completionHook = p.completionHook;
  ro->startTime = static_cast<uint64_t>(kw::Clock::current().wallNow().secondsSince1970);
  const CLSBuildEnvironment defaults;
  const CLSBuildEnvironment& build = p.buildEnvironment ? *p.buildEnvironment : defaults;
  ro->build.minimumOSVersion = build.minimumOSVersion;
  ro->build.maximumOSVersion = build.maximumOSVersion;
  ro->build.configuration = CLSContextCopyString(build.configuration);
  ro->build.arc = build.arc;
  ro->build.compiler = CLSContextCopyString(build.compiler);
  ro->build.debug = build.debug;
  ro->advertisingIdentifier = CLSContextCopyString(p.advertisingIdentifier);
  ro->advertisingManagerPresent = p.advertisingManagerPresent;
  ro->trackingEnabled = p.trackingEnabled;
  memset(ro->captureFlags, 1, sizeof(ro->captureFlags));
  ro->conversionTracking =
      CLSInfoDictionaryBool("DurodezazarConversionTracking", kw::MainBundle::infoDictionary());
  ro->collectionFlags = p.collectionFlags;
}

void fillWritable(CLSContextWritable* w, const CLSContextParameters& p, bool conversionTracking) {
  w->crash = CLSCrashHandlingState{};
  w->user.logPath = CLSContextCopyString(p.userLogPath);
  w->user.sessionLogPath = CLSContextCopyString(p.sessionUserLogPath);
  w->user.logOffset = 0;
  w->developmentPlatformName = nullptr;
  w->developmentPlatformVersion = nullptr;
  w->externalProcesses = nullptr;
  w->binaryImages = nullptr;
  w->deviceOrientation = 1;
  w->interfaceOrientation = 1;
  w->batteryLevel = nullptr;
  w->chargingState = 0;
  w->proximityOn = 0;
  w->backgrounded = 0;
  w->conversionApplicationIdentifier = 0;
  w->hourlyTimer = new std::shared_ptr<kw::DispatchTimer>();
  // The periodic hook is kept only where it is used: with conversion tracking.
  w->periodicHook =
      conversionTracking && p.periodicHook ? new std::function<void()>(p.periodicHook) : nullptr;
}

}  // namespace

void CLSContextAddSetupStepForTesting(std::function<void()> step) {
  std::lock_guard<std::mutex> lock(gTestStepsMutex);
  testSteps().push_back(std::move(step));
}

void CLSContextInitialize(const CLSContextParameters& parameters) {
  // Step 1: the guarded block and what is taken from it.
  const size_t writableSize = CLSMachExceptionServerStackSize + CLSSignalStackSize +
                              CLSAllocatorRoundSize(sizeof(CLSContextWritable));
  const size_t readOnlySize =
      2 * CLSHostGetPageSize() + CLSAllocatorRoundSize(sizeof(CLSContextReadOnly));
  CLSContextSetAllocator(CLSAllocatorCreate(writableSize, readOnlySize));

  auto* ro = static_cast<CLSContextReadOnly*>(
      takeZeroed(sizeof(CLSContextReadOnly), CLSAllocationKindReadOnly));
  // The stacks first: the writable region starts on a page, so both stay page-aligned.
  void* machStack = takeZeroed(CLSMachExceptionServerStackSize, CLSAllocationKindWritable);
  void* signalStack = takeZeroed(CLSSignalStackSize, CLSAllocationKindWritable);
  auto* w = static_cast<CLSContextWritable*>(
      takeZeroed(sizeof(CLSContextWritable), CLSAllocationKindWritable));
  if (ro == nullptr || machStack == nullptr || signalStack == nullptr || w == nullptr) return;
  ro->machServerStack = machStack;
  ro->signalStack = signalStack;
  ro->mach.stack = machStack;
  ro->signal.signalStack = signalStack;

  // Steps 2 and 3.
  fillReadOnly(ro, parameters);
  fillWritable(w, parameters, ro->conversionTracking != 0);
  gCLSContext.readOnly = ro;
  gCLSContext.writable = w;
  CLSCrashStateAttach(&w->crash);

  // Step 4: signals first, so a crash during the rest of set-up is still caught.
  CLSSignalInstallHandlers(&ro->signal);
  CLSThreadListPrepare();

  // Step 5.
  w->contextQueue = new std::shared_ptr<kw::DispatchQueue>(
      kw::DispatchQueue::serial("com.durodezazar.context-queue"));

  // Step 6: the other set-up steps, in parallel; they write disjoint parts of the context.
  auto group = kw::DispatchGroup::make();
  {
    std::lock_guard<std::mutex> lock(gSetupGroupMutex);
    gSetupGroup = group;
  }
  auto global = kw::DispatchQueue::global(kw::DispatchQueue::Priority::Default);
  const uint32_t excludedMask = parameters.machExceptionMask;
  group->async(global,
               [ro, excludedMask] { CLSMachExceptionInstallServer(&ro->mach, excludedMask); });
  group->async(global, [w] { CLSExceptionInstallHandler(&w->exception); });
  group->async(global, [] { CLSHostInfoInitialize(); });
  group->async(global, [] { CLSProcessInfoInitialize(); });
  group->async(global, [] { CLSExecutableInfoInitialize(); });
  group->async(global, [] { CLSBinaryImagesInitialize(); });
  group->async(global, [] { CLSUserLogInitialize(); });
  if (ro->conversionTracking) {
    group->async(global, [w] { CLSHourlyTimerStart(w->hourlyTimer); });
  }
  {
    std::lock_guard<std::mutex> lock(gTestStepsMutex);
    for (auto& step : testSteps()) group->async(global, step);
    testSteps().clear();
  }

  // Step 7.
  if (!group->waitFor(kw::Clock::seconds(kSetupTimeoutSeconds))) {
    CLSDebugLog("[Durodezazar] [Context] Delayed initialization - disabling memory protection");
  } else if (!CLSAllocatorProtect(CLSContextAllocator())) {
    CLSDebugLog("[Durodezazar] [Context] Memory protection failed");
  }

  // Step 8.
  __atomic_add_fetch(&w->initialized, 1, __ATOMIC_SEQ_CST);
}

void CLSHourlyTimerStart(std::shared_ptr<kw::DispatchTimer>* slot) {
  auto queue = CLSContextQueue();
  if (slot == nullptr || queue == nullptr) return;
  CLSContextWritable* w = gCLSContext.writable;
  *slot = kw::DispatchTimer::make(queue, kw::Clock::seconds(kHourlyIntervalSeconds), true, [w] {
    if (w->periodicHook != nullptr && *w->periodicHook) (*w->periodicHook)();
  });
  (*slot)->start();
}

// Start-up and normal running, never at crash time: the functions here may allocate and take
// locks.
//
// Setting up the crash context at start-up. CLSContextInitialize maps one guarded block
// (CLSAllocator), places the context in it, copies every path and identity text into it,
// installs the signal handlers, runs the other capture set-up steps in parallel and finally
// makes the read-only part read-only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "crashreporter/capture/CLSContext.h"
#include "crashreporter/setup/CLSContextStore.h"
#include "platform/dispatch/Dispatch.h"

// How the application was built, as handed to the start call (C strings stay the caller's).
struct CLSBuildEnvironment {
  int32_t minimumOSVersion = 0;
  int32_t maximumOSVersion = 0;
  const char* configuration = "unknown";
  bool arc = false;
  const char* compiler = "unknown";
  bool debug = false;
};

// What the facade hands to CLSContextInitialize. Texts are copied; null means "none".
struct CLSContextParameters {
  const char* apiKey = nullptr;
  const char* sessionIdentifier = nullptr;
  const char* recordPath = nullptr;
  const char* markerPath = nullptr;
  // Which identifiers the host facts may collect (the CLSCollect bits); the facade passes 15.
  uint32_t collectionFlags = 15;
  const char* userLogPath = nullptr;
  const char* sessionUserLogPath = nullptr;
  const char* advertisingIdentifier = nullptr;
  bool advertisingManagerPresent = false;
  bool trackingEnabled = false;
  const CLSBuildEnvironment* buildEnvironment = nullptr;
  // Run hourly on the context queue, only with conversion tracking.
  std::function<void()> periodicHook;
  // Called after a crash record was written, on the crashing thread: signal-safe work only.
  CLSCompletionHook completionHook = nullptr;
  // Mach exception types left to the signal handlers.
  uint32_t machExceptionMask = 0;
};

// Sets everything up (once per process). Waits at most 5 seconds (on the installed clock) for
// the parallel steps; past that the read-only part stays writable.
void CLSContextInitialize(const CLSContextParameters& parameters);

// The hourly timer: first 3600 seconds from now, then every 3600, running the periodic hook.
void CLSHourlyTimerStart(std::shared_ptr<kw::DispatchTimer>* slot);

// A set-up step added to the parallel group of the next CLSContextInitialize (tests use it
// to stand in for a slow step).
void CLSContextAddSetupStepForTesting(std::function<void()> step);

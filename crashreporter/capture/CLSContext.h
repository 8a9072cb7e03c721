// Crash time, async-signal-safe: every function here may run in a signal handler or on the Mach
// exception server's crash path, so none allocates, takes a lock or calls a non-reentrant
// function.
//
// CLSContext: everything the crash path needs, prepared at start-up because at crash time
// nothing may be allocated or locked. The context has two parts, each reached through a
// process-wide pointer: a read-only record (facts fixed at start-up) and a writable crash state
// (flags, the exception store, device state). Both are set up once per process
// (CLSContextSetup); at crash time they are only read. Later changes of writable fields from
// application threads go through the context queue.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "crashreporter/capture/CLSCrashState.h"
#include "crashreporter/capture/CLSExceptionInfo.h"
#include "crashreporter/capture/CLSMachExceptionContext.h"
#include "crashreporter/capture/CLSSignalContext.h"

namespace kw {
class DispatchQueue;
class DispatchTimer;
}  // namespace kw

// Called after a crash record was written, on the crashing thread: signal-safe work only.
using CLSCompletionHook = void (*)();

// The read-only part: fixed once set-up is done.
struct CLSContextReadOnly {
  const char* recordPath;
  const char* markerPath;
  const char* apiKey;
  const char* generator;
  const char* sessionIdentifier;
  uint64_t startTime;  // seconds since 1970
  const char* deviceIdentifier;
  const char* vendorIdentifier;
  const char* advertisingIdentifier;
  const char* installIdentifier;
  const char* fontToken;
  uint8_t advertisingManagerPresent;
  uint8_t trackingEnabled;
  uint32_t collectionFlags;  // the identifiers the host facts may collect
  void* machServerStack;
  void* signalStack;
  CLSSignalContext signal;
  CLSMachExceptionContext mach;
  struct {
    int32_t minimumOSVersion;
    int32_t maximumOSVersion;
    const char* configuration;
    uint8_t arc;
    const char* compiler;
    uint8_t debug;
  } build;
  CLSCompletionHook completionHook;
  uint8_t captureFlags[4];  // all set; the first is the register-capture flag
  uint8_t conversionTracking;
};

// User data kept for the record (the user log paths; the rest joins with the user log).
struct CLSUserData {
  const char* logPath;
  const char* sessionLogPath;
  uint64_t logOffset;
};

// The writable crash state.
struct CLSContextWritable {
  std::shared_ptr<kw::DispatchQueue>* contextQueue;
  uint8_t initialized;
  CLSCrashHandlingState crash;
  CLSExceptionInfo exception;
  void* binaryImages;
  void* externalProcesses;
  CLSUserData user;
  int32_t deviceOrientation;
  int32_t interfaceOrientation;
  const char* batteryLevel;
  int32_t chargingState;
  uint8_t proximityOn;
  uint8_t backgrounded;
  uint64_t conversionApplicationIdentifier;
  const char* developmentPlatformName;
  const char* developmentPlatformVersion;
  std::shared_ptr<kw::DispatchTimer>* hourlyTimer;
  std::function<void()>* periodicHook;
};

struct CLSContext {
  CLSContextReadOnly* readOnly;
  CLSContextWritable* writable;
};

// The process-wide context (both pointers null before it is set up).
extern CLSContext gCLSContext;

// Calls the completion hook when the context and the hook exist.
void CLSContextRunCompletionHook(const CLSContext* context);

// CLSContext: everything the crash path needs, prepared at start-up because at crash time
// nothing may be allocated or locked. CLSContextInitialize maps one guarded block
// (CLSAllocator), places the context in it, copies every path and identity text into it,
// installs the signal handlers, runs the other capture set-up steps in parallel and finally
// makes the read-only part read-only.
//
// The context has two parts, each reached through a process-wide pointer: a read-only record
// (facts fixed at start-up) and a writable crash state (flags, the exception store, device
// state). Set up once per process; at crash time it is only read. Later changes of writable
// fields from application threads go through the context queue.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "crashreporter/capture/CLSAllocator.h"
#include "crashreporter/capture/CLSCrashState.h"
#include "crashreporter/capture/CLSException.h"
#include "crashreporter/capture/CLSMachException.h"
#include "crashreporter/capture/CLSSignal.h"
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

using CLSCompletionHook = void (*)();

// What the facade hands to CLSContextInitialize. Texts are copied; null means "none".
struct CLSContextParameters {
  const char* apiKey = nullptr;
  const char* sessionIdentifier = nullptr;
  const char* recordPath = nullptr;
  const char* markerPath = nullptr;
  // Kept for the capture code; the facade passes 15.
  uint32_t captureParameter = 15;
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
  uint32_t captureParameter;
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

// The process-wide context (both pointers null before CLSContextInitialize).
extern CLSContext gCLSContext;

// Sets everything up (once per process). Waits at most 5 seconds (on the installed clock) for
// the parallel steps; past that the read-only part stays writable.
void CLSContextInitialize(const CLSContextParameters& parameters);

// True once set-up finished (full barrier, then the initialised byte's low bit).
bool CLSContextIsInitialized();

// Calls the completion hook when the context and the hook exist.
void CLSContextRunCompletionHook(const CLSContext* context);

// The context queue, "com.durodezazar.context-queue" (null before set-up).
std::shared_ptr<kw::DispatchQueue> CLSContextQueue();

// The guarded block of the context (null before set-up or when it could not be mapped).
CLSAllocator* CLSContextAllocator();

// Copies into the read-only region (into the heap once it is protected). Null gives null.
const char* CLSContextCopyString(const char* text);

// The hourly timer: first 3600 seconds from now, then every 3600, running the periodic hook.
void CLSHourlyTimerStart(std::shared_ptr<kw::DispatchTimer>* slot);

// The start-up check of the handlers: warns (debug mode) when the uncaught-exception handler or
// any of the seven signal handlers is no longer the crash reporter's. Exception handler first.
// Returns the warning lines.
std::vector<std::string> CLSCheckHandlers();

// A set-up step added to the parallel group of the next CLSContextInitialize (tests use it
// to stand in for a slow step).
void CLSContextAddSetupStepForTesting(std::function<void()> step);

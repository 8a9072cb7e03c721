// Crash time, async-signal-safe: every function here may run in a signal handler or on the Mach
// exception server's crash path, so none allocates, takes a lock or calls a non-reentrant
// function.
//
// The plain data of the Mach exception road: the server record kept in the crash context and
// what the record writer gets of one exception. Apart from the server (CLSMachException), so
// the context and the record writer hold them without the road that calls the writer.
#pragma once

#include <pthread.h>

#include <cstddef>

#include "platform/mach/Mach.h"

constexpr size_t CLSMachExceptionServerStackSize = 0x40000;
constexpr size_t CLSMachExceptionSavedPortCapacity = 13;

// What the callback and the record driver get of one exception.
struct CLSMachExceptionRecord {
  kw::thread_t thread;
  kw::task_t task;
  kw::exception_type_t exception;
  const kw::mach_exception_data_type_t* codes;
  kw::mach_msg_type_number_t codeCount;
};

using CLSMachExceptionCallback = void (*)(kw::mach_port_t port, kw::thread_t thread,
                                          kw::task_t task, kw::exception_type_t exception,
                                          const kw::mach_exception_data_type_t* codes,
                                          kw::mach_msg_type_number_t codeCount);

// The server record (kept in the read-only part of the crash context).
struct CLSMachExceptionContext {
  kw::mach_port_t port;
  pthread_t thread;
  void* stack;  // CLSMachExceptionServerStackSize bytes, prepared at start-up
  kw::exception_mask_t mask;
  CLSMachExceptionCallback callback;
  kw::mach_msg_type_number_t count;
  kw::exception_mask_t masks[CLSMachExceptionSavedPortCapacity];
  kw::mach_port_t ports[CLSMachExceptionSavedPortCapacity];
  kw::exception_behavior_t behaviors[CLSMachExceptionSavedPortCapacity];
  kw::thread_state_flavor_t flavors[CLSMachExceptionSavedPortCapacity];
};

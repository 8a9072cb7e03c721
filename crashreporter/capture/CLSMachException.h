// Crash time, async-signal-safe: every function here may run in a signal handler or on the Mach
// exception server's crash path, so none allocates, takes a lock or calls a non-reentrant
// function.
//
// Capture of crashes that arrive as Mach exception messages. A server thread receives on a
// port registered for the crash exception types; the first exception ends the registration
// (the previous owners get their types back), is recorded, and is then forwarded to the port
// that was registered before so its owner still sees it. Not installed under a debugger, which
// needs the exceptions itself.
#pragma once

#include "crashreporter/capture/CLSMachExceptionContext.h"
#include "platform/mach/Mach.h"

// The fields of an exception request, whichever of the three messages carried it; all zero
// for any other message. At most two codes. `receivedSize` bounds what is read.
struct CLSMachExceptionRequest {
  kw::thread_t thread = kw::MACH_PORT_NULL;
  kw::task_t task = kw::MACH_PORT_NULL;
  kw::exception_type_t exception = 0;
  kw::mach_exception_data_type_t codes[2] = {0, 0};
  kw::mach_msg_type_number_t codeCount = 0;
};
CLSMachExceptionRequest CLSMachExceptionParseRequest(const kw::mach_msg_header_t* header,
                                                     kw::mach_msg_size_t receivedSize);

// The server thread's function (argument: the context).
void* CLSMachExceptionServerMain(void* context);

void CLSMachExceptionHandleException(kw::mach_port_t port, kw::thread_t thread, kw::task_t task,
                                     kw::exception_type_t exception,
                                     const kw::mach_exception_data_type_t* codes,
                                     kw::mach_msg_type_number_t codeCount);

// Sends the exception to the first saved registration that takes its type; KERN_FAILURE when
// none does.
kw::kern_return_t CLSMachExceptionForwardToRegisteredPorts(
    const CLSMachExceptionContext* context, kw::thread_t thread, kw::task_t task,
    kw::exception_type_t exception, const kw::mach_exception_data_type_t* codes,
    kw::mach_msg_type_number_t codeCount);

kw::kern_return_t CLSMachExceptionForwardPort(kw::mach_port_t port,
                                              kw::exception_behavior_t behavior,
                                              kw::thread_state_flavor_t flavor, kw::thread_t thread,
                                              kw::task_t task, kw::exception_type_t exception,
                                              const kw::mach_exception_data_type_t* codes,
                                              kw::mach_msg_type_number_t codeCount);

// Gives every type back to its previous owner and unregisters the rest of the server's mask.
void CLSMachExceptionRestorePreviousPorts(const CLSMachExceptionContext* context);

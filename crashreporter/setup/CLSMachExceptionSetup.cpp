#include "crashreporter/setup/CLSMachExceptionSetup.h"

#include <condition_variable>
#include <mutex>

#include "crashreporter/capture/CLSSDKLog.h"
#include "crashreporter/setup/CLSProcess.h"
#include "platform/device/DeviceProfile.h"
#include "platform/runloop/Thread.h"

using namespace kw;

namespace {

// The server thread's start, which the installing thread waits for.
struct ServerStart {
  CLSMachExceptionContext* context = nullptr;
  std::mutex mutex;
  std::condition_variable started;
  bool ready = false;
};

// The server thread names itself for the thread registry the crash record reads, tells the
// installing thread, then serves. Naming may allocate, so it is done before set-up finishes and
// stays out of the server loop, which is crash-time code.
void* startServer(void* argument) {
  auto* start = static_cast<ServerStart*>(argument);
  CLSMachExceptionContext* context = start->context;
  Thread::setCurrentName("com.durodezazar.MachExceptionServer");
  {
    std::lock_guard<std::mutex> lock(start->mutex);
    start->ready = true;
    start->started.notify_one();
  }
  // `start` lives on the installing thread's stack, which goes on once the lock is released.
  return CLSMachExceptionServerMain(context);
}

}  // namespace

exception_mask_t CLSMachExceptionMaskToRegister(int systemMajorVersion, bool debuggerAttached,
                                                exception_mask_t excludedMask) {
  exception_mask_t mask = EXC_MASK_BAD_ACCESS | EXC_MASK_BAD_INSTRUCTION | EXC_MASK_ARITHMETIC;
  if (systemMajorVersion >= 6) mask |= EXC_MASK_GUARD;
  if (!debuggerAttached) mask |= EXC_MASK_BREAKPOINT;
  return mask & ~excludedMask;
}

bool CLSMachExceptionInstallServer(CLSMachExceptionContext* context,
                                   exception_mask_t excludedMask) {
  return CLSMachExceptionInstallServerWithSystemVersion(
      context, excludedMask, DeviceProfile::current().systemMajorVersion());
}

bool CLSMachExceptionInstallServerWithSystemVersion(CLSMachExceptionContext* context,
                                                    exception_mask_t excludedMask,
                                                    int systemMajorVersion) {
  if (CLSProcessIsBeingDebugged()) {
    context->port = MACH_PORT_NULL;
    context->mask = 0;
    context->count = 0;
    return false;
  }
  kern_return_t kr = mach_port_allocate(mach_task_self(), MACH_PORT_RIGHT_RECEIVE, &context->port);
  if (kr != KERN_SUCCESS) {
    CLSSDKLog("[Mach] mach_port_allocate %d\n");
    return false;
  }
  kr = mach_port_insert_right(mach_task_self(), context->port, context->port,
                              MACH_MSG_TYPE_MAKE_SEND);
  if (kr != KERN_SUCCESS) {
    CLSSDKLog("[Mach] mach_port_insert_right %d\n");
    return false;
  }
  context->mask =
      CLSMachExceptionMaskToRegister(systemMajorVersion, CLSProcessIsBeingDebugged(), excludedMask);
  // The count is the capacity of the saved arrays on the way in.
  context->count = CLSMachExceptionSavedPortCapacity;
  kr = task_swap_exception_ports(mach_task_self(), context->mask, context->port,
                                 EXCEPTION_DEFAULT | MACH_EXCEPTION_CODES, THREAD_STATE_NONE,
                                 context->masks, &context->count, context->ports,
                                 context->behaviors, context->flavors);
  if (kr != KERN_SUCCESS) {
    context->count = 0;
    CLSSDKLog("[Mach] task_swap_exception_ports %d\n");
    return false;
  }
  context->callback = &CLSMachExceptionHandleException;

  const char* failure = nullptr;
  ServerStart start;
  start.context = context;
  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0) {
    failure = "[Mach] pthread_attr_init\n";
  } else if (pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED) != 0) {
    failure = "[Mach] pthread_attr_setdetachstate\n";
  } else if (context->stack != nullptr &&
             pthread_attr_setstack(&attributes, context->stack, CLSMachExceptionServerStackSize) !=
                 0) {
    failure = "[Mach] pthread_attr_setstack\n";
  } else if (pthread_create(&context->thread, &attributes, &startServer, &start) != 0) {
    failure = "[Mach] pthread_create\n";
  }
  pthread_attr_destroy(&attributes);
  if (failure != nullptr) {
    CLSSDKLog(failure);
    // Nobody would receive on the new port: give the exception types back.
    CLSMachExceptionRestorePreviousPorts(context);
    return false;
  }
  std::unique_lock<std::mutex> lock(start.mutex);
  start.started.wait(lock, [&start] { return start.ready; });
  return true;
}

/*
 * Serves a Mach exception port: the server thread receives each exception message and fills in a
 * MIG-style reply header. It then gives the exception types back to their saved owners, parses the
 * request and hands it to the context's callback. Next it forwards the exception to the first
 * saved registration that takes its type, and sends that forward's result back as the reply's
 * return code. The saved registrations in the context are the only state these functions share,
 * and they only read them. Forwarding picks one of three raise calls by the saved behavior,
 * carrying and applying thread state for the state forms.
 */
#include "crashreporter/capture/CLSMachException.h"

#include <signal.h>

#include <cstring>

#include "crashreporter/capture/CLSCrashRecord.h"
#include "crashreporter/capture/CLSCrashState.h"
#include "crashreporter/capture/CLSSDKLog.h"

using namespace kw;

namespace {

constexpr mach_msg_size_t kRequestBufferSize = 1052;
constexpr mach_msg_size_t kReplySize = sizeof(MachExceptionReply);
// Reply header plus NDR record plus return code; the size sent in the reply must match this struct
// exactly.
static_assert(sizeof(MachExceptionReply) == 36);

}  // namespace

CLSMachExceptionRequest CLSMachExceptionParseRequest(const mach_msg_header_t* header,
                                                     mach_msg_size_t receivedSize) {
  CLSMachExceptionRequest parsed;
  // Trust only what arrived: the header's size may claim more.
  const mach_msg_size_t size = header->msgh_size < receivedSize ? header->msgh_size : receivedSize;
  const bool raise = header->msgh_id == kMachExceptionRaiseId;
  const bool state = header->msgh_id == kMachExceptionRaiseStateId ||
                     header->msgh_id == kMachExceptionRaiseStateIdentityId;
  // The plain raise form is read only when the whole struct arrived, because the codes lie at its
  // end.
  if (raise && size >= sizeof(MachExceptionRaiseRequest)) {
    const auto* request = reinterpret_cast<const MachExceptionRaiseRequest*>(header);
    parsed.thread = request->thread.name;
    parsed.task = request->task.name;
    parsed.exception = request->exception;
    // At most two codes are kept: a codeCnt of 5 becomes 2. The memcpy always copies both slots,
    // so a count of 1 still carries the second word.
    parsed.codeCount = request->codeCnt > 2 ? 2 : request->codeCnt;
    memcpy(parsed.codes, &request->code, sizeof(parsed.codes));
  } else if (state && size >= offsetof(MachExceptionRaiseStateRequest, old_state)) {
    const auto* request = reinterpret_cast<const MachExceptionRaiseStateRequest*>(header);
    // Only the identity form carries thread and task; the plain state form leaves both
    // MACH_PORT_NULL.
    if (header->msgh_id == kMachExceptionRaiseStateIdentityId) {
      parsed.thread = request->thread.name;
      parsed.task = request->task.name;
    }
    parsed.exception = request->exception;
    parsed.codeCount = request->codeCnt > 2 ? 2 : request->codeCnt;
    memcpy(parsed.codes, &request->code, sizeof(parsed.codes));
  }
  return parsed;
}

void CLSMachExceptionRestorePreviousPorts(const CLSMachExceptionContext* context) {
  // `remaining` ends up holding the server's mask bits that no saved entry covered. For example, a
  // mask of A|B with one saved entry for A leaves B, which is then reset to MACH_PORT_NULL.
  exception_mask_t remaining = context->mask;
  for (mach_msg_type_number_t i = 0; i < context->count; ++i) {
    remaining &= ~context->masks[i];
    if (task_set_exception_ports(mach_task_self(), context->masks[i], context->ports[i],
                                 context->behaviors[i], context->flavors[i]) != KERN_SUCCESS) {
      CLSSDKLog("[Mach] unable to restore original port: %d");
    }
  }
  if (remaining != 0 && task_set_exception_ports(mach_task_self(), remaining, MACH_PORT_NULL,
                                                 EXCEPTION_DEFAULT | MACH_EXCEPTION_CODES,
                                                 THREAD_STATE_NONE) != KERN_SUCCESS) {
    CLSSDKLog("[Mach] unable to unset unregistered mask: 0x%x");
  }
}

void* CLSMachExceptionServerMain(void* argument) {
  const auto* context = static_cast<const CLSMachExceptionContext*>(argument);
  for (;;) {
    alignas(8) char buffer[kRequestBufferSize];
    auto* request = reinterpret_cast<mach_msg_header_t*>(buffer);
    // Blocks with no timeout. With MACH_RCV_LARGE, a message bigger than the buffer fails the
    // receive, and any failure ends the thread and with it this capture road.
    mach_msg_return_t kr = mach_msg(request, MACH_RCV_MSG | MACH_RCV_LARGE, 0, sizeof(buffer),
                                    context->port, MACH_MSG_TIMEOUT_NONE, MACH_PORT_NULL);
    if (kr != MACH_MSG_SUCCESS) {
      CLSSDKLog("[Mach] error receving mach_msg (%d)\n");
      return nullptr;
    }

    MachExceptionReply reply{};
    // Keeps only the remote-port disposition bits, so the reply goes to the request's reply port.
    reply.Head.msgh_bits = request->msgh_bits & 0xff;
    reply.Head.msgh_remote_port = request->msgh_remote_port;
    reply.Head.msgh_local_port = MACH_PORT_NULL;
    reply.Head.msgh_size = kReplySize;
    // MIG replies use the request id plus 100.
    reply.Head.msgh_id = request->msgh_id + 100;

    // The first exception ends the crash reporter's registration.
    CLSMachExceptionRestorePreviousPorts(context);

    // Bounded by the buffer, because msgh_size alone could claim more than was received.
    const CLSMachExceptionRequest parsed = CLSMachExceptionParseRequest(request, sizeof(buffer));
    context->callback(context->port, parsed.thread, parsed.task, parsed.exception, parsed.codes,
                      parsed.codeCount);

    reply.NDR = NDR_record;
    // The kernel gets the forwarded handler's answer, or KERN_FAILURE when no saved registration
    // took the exception.
    reply.RetCode = CLSMachExceptionForwardToRegisteredPorts(
        context, parsed.thread, parsed.task, parsed.exception, parsed.codes, parsed.codeCount);

    kr = mach_msg(&reply.Head, MACH_SEND_MSG, kReplySize, 0, MACH_PORT_NULL, MACH_MSG_TIMEOUT_NONE,
                  MACH_PORT_NULL);
    if (kr != MACH_MSG_SUCCESS) {
      CLSSDKLog("[Mach] mach_msg reply failed (%d)\n");
      return nullptr;
    }
  }
}

void CLSMachExceptionHandleException(mach_port_t /*port*/, thread_t thread, task_t task,
                                     exception_type_t exception,
                                     const mach_exception_data_type_t* codes,
                                     mach_msg_type_number_t codeCount) {
  CLSSDKLog("[Mach] exception: 0x%x, count: %d, code: 0x%llx 0x%llx\n");
  // A soft signal is recorded here only for SIGSEGV.
  if (exception == EXC_SOFTWARE && codeCount == 2 && codes[0] == EXC_SOFT_SIGNAL &&
      codes[1] != SIGSEGV) {
    return;  // the signal road will see that signal
  }
  // The callback must return before the server replies, so the Claimed and OwnedByOther cases both
  // hold the reply until a record is written. In the Claimed case this thread writes it; in the
  // OwnedByOther case it waits for the other writer.
  switch (CLSCrashStateClaim()) {
    case CLSCrashClaim::Claimed: {
      const CLSMachExceptionRecord record{thread, task, exception, codes, codeCount};
      CLSCrashRecordWrite(&record, 0, nullptr, nullptr);
      CLSCrashStateFinish();
      break;
    }
    case CLSCrashClaim::OwnedByOther:
      CLSCrashStateWaitForRecord();
      break;
    case CLSCrashClaim::Recursive:
      break;
  }
}

kern_return_t CLSMachExceptionForwardToRegisteredPorts(const CLSMachExceptionContext* context,
                                                       thread_t thread, task_t task,
                                                       exception_type_t exception,
                                                       const mach_exception_data_type_t* codes,
                                                       mach_msg_type_number_t codeCount) {
  // Turns the type into its mask bit, so EXC_BAD_ACCESS (1) becomes 0x2. Types outside (0,
  // EXC_TYPES_COUNT) give 0, which matches no entry.
  const exception_mask_t bit = exception > 0 && exception < EXC_TYPES_COUNT ? (1u << exception) : 0;
  for (mach_msg_type_number_t i = 0; i < context->count; ++i) {
    if ((context->masks[i] & bit) == 0) {
      CLSSDKLog("[Mach] Skipping registered port - mask does not match\n");
      continue;
    }
    if (context->ports[i] == MACH_PORT_NULL || context->behaviors[i] == 0 ||
        context->flavors[i] == 0) {
      CLSSDKLog("[Mach] Skipping registered port - it is invalid\n");
      continue;
    }
    // Only the first valid matching entry is tried; its result is final even on failure.
    return CLSMachExceptionForwardPort(context->ports[i], context->behaviors[i],
                                       context->flavors[i], thread, task, exception, codes,
                                       codeCount);
  }
  return KERN_FAILURE;
}

kern_return_t CLSMachExceptionForwardPort(mach_port_t port, exception_behavior_t behavior,
                                          thread_state_flavor_t flavor, thread_t thread,
                                          task_t task, exception_type_t exception,
                                          const mach_exception_data_type_t* codes,
                                          mach_msg_type_number_t codeCount) {
  CLSSDKLog("[Mach] Forwarding exception: 0x%x, port: %d behavior: %d, flavor: %d)\n");
  // The MACH_EXCEPTION_CODES flag is cleared only for the comparison; the mach_exception_* calls
  // always send 64-bit codes.
  const exception_behavior_t plain = behavior & ~MACH_EXCEPTION_CODES;
  if (plain == EXCEPTION_DEFAULT) {
    kern_return_t kr = mach_exception_raise(port, thread, task, exception, codes, codeCount);
    if (kr != KERN_SUCCESS) {
      CLSSDKLog("[Mach] CLSMachExceptionForwardPort: failed to forward exception (%d)\n");
    }
    return kr;
  }
  if (plain != EXCEPTION_STATE && plain != EXCEPTION_STATE_IDENTITY) {
    CLSSDKLog("[Mach] CLSMachExceptionForwardPort: unknown behavior %d\n");
    CLSSDKLog(
        "[Mach] CLSMachExceptionForwardPort: failed to forward exception with thread state "
        "(%d)\n");
    return KERN_FAILURE;
  }

  // Thread state lives in stack buffers of the largest size, so nothing is allocated on the crash
  // path.
  natural_t state[THREAD_STATE_MAX];
  mach_msg_type_number_t stateCount = THREAD_STATE_MAX;
  kern_return_t kr = thread_get_state(thread, flavor, state, &stateCount);
  if (kr != KERN_SUCCESS) {
    CLSSDKLog("[Mach] CLSMachExceptionForwardPort: thread_get_state failed (%d)\n");
    return KERN_FAILURE;
  }
  natural_t newState[THREAD_STATE_MAX];
  mach_msg_type_number_t newStateCount = THREAD_STATE_MAX;
  // The handler may answer with a different flavor; that flavor, not the request's, must be used
  // to set the state.
  thread_state_flavor_t replyFlavor = flavor;
  kr = plain == EXCEPTION_STATE
           ? mach_exception_raise_state(port, exception, codes, codeCount, &replyFlavor, state,
                                        stateCount, newState, &newStateCount)
           : mach_exception_raise_state_identity(port, thread, task, exception, codes, codeCount,
                                                 &replyFlavor, state, stateCount, newState,
                                                 &newStateCount);
  if (kr != KERN_SUCCESS) {
    CLSSDKLog(
        "[Mach] CLSMachExceptionForwardPort: failed to forward exception with thread state "
        "(%d)\n");
    return KERN_FAILURE;
  }
  // Applies the handler's returned state, so register changes it made take effect when the thread
  // resumes.
  kr = thread_set_state(thread, replyFlavor, newState, newStateCount);
  if (kr != KERN_SUCCESS) {
    CLSSDKLog("[Mach] CLSMachExceptionForwardPort: failed to set thread state (%d)\n");
    return kr;
  }
  return KERN_SUCCESS;
}

/*
 * Maps each crash signal to the Mach exception mask that raises it. It also installs the crash
 * handler for every signal in CLSSignalTable on an alternate stack, keeping the actions it
 * displaces in the context for the crash path.
 */
#include "crashreporter/setup/CLSSignalSetup.h"

#include <cstring>

#include "crashreporter/capture/CLSSDKLog.h"
#include "platform/mach/Mach.h"

uint32_t CLSMachExceptionMaskForSignal(int signal) {
  switch (signal) {
    case SIGILL:
      return kw::EXC_MASK_BAD_INSTRUCTION;
    case SIGTRAP:
      return kw::EXC_MASK_BREAKPOINT;
    case SIGABRT:
    case SIGSYS:
      return kw::EXC_MASK_CRASH;
    case SIGFPE:
      return kw::EXC_MASK_ARITHMETIC;
    case SIGBUS:
    case SIGSEGV:
      return kw::EXC_MASK_BAD_ACCESS;
    default:
      return 0;
  }
}

void CLSSignalInstallHandlers(CLSSignalContext* context) {
  stack_t stack{};
  stack.ss_sp = context->signalStack;
  stack.ss_size = CLSSignalStackSize;
  stack.ss_flags = 0;
  // The previous alternate stack is saved in the context. If this step fails, the handlers below
  // are still installed.
  if (sigaltstack(&stack, &context->previousStack) != 0) {
    CLSSDKLog("Unable to setup stack %s\n");
  }
  // The context becomes current before any handler is installed, so a signal arriving during the
  // loop already finds it.
  CLSSignalSetCurrentContext(context);

  for (size_t i = 0; i < CLSSignalCount; ++i) {
    struct sigaction action {};
    action.sa_sigaction = &CLSSignalHandleSignal;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    struct sigaction previous {};
    if (sigaction(CLSSignalTable[i], &action, &previous) != 0) {
      CLSSDKLog("Unable to install handler for %d (%s)\n");
      continue;
    }
    // A previous default action, whose handler is null, is stored as all zeros; any other,
    // including an ignore, is kept as it was.
    if (previous.sa_sigaction != nullptr) {
      context->previousActions[i] = previous;
    } else {
      memset(&context->previousActions[i], 0, sizeof(context->previousActions[i]));
    }
  }
}

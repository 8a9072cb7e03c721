/*
 * Publishes the saved signal state through one process-wide pointer (release store, acquire load)
 * and tells whether saved actions replace the default.
 */
#include "crashreporter/capture/CLSSignalContext.h"

namespace {

const CLSSignalContext* gSignalContext = nullptr;

}  // namespace

bool CLSSignalActionIsSet(const struct sigaction& action) {
  // The default action is a null handler, so a zeroed or SIG_DFL entry counts as not set.
  return reinterpret_cast<void*>(action.sa_sigaction) != nullptr;
}

bool CLSSignalHadPreexistingHandlers(const CLSSignalContext* context) {
  if (context == nullptr) return false;
  for (const struct sigaction& action : context->previousActions) {
    if (CLSSignalActionIsSet(action)) return true;
  }
  return false;
}

const CLSSignalContext* CLSSignalCurrentContext() {
  return __atomic_load_n(&gSignalContext, __ATOMIC_ACQUIRE);
}

void CLSSignalSetCurrentContext(const CLSSignalContext* context) {
  __atomic_store_n(&gSignalContext, context, __ATOMIC_RELEASE);
}

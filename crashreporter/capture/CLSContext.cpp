/*
 * Defines the process-wide context, both parts null until set up, and runs its optional completion
 * hook.
 */
#include "crashreporter/capture/CLSContext.h"

CLSContext gCLSContext = {nullptr, nullptr};

void CLSContextRunCompletionHook(const CLSContext* context) {
  if (context == nullptr || context->readOnly == nullptr) return;
  if (context->readOnly->completionHook != nullptr) context->readOnly->completionHook();
}

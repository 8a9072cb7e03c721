// The wait of the engine's garbage collector under ThreadSanitizer.
//
// ThreadSanitizer holds back a signal that reaches a thread outside a blocking call and runs
// its handler later with every signal blocked, then puts back the mask it saved. The engine's
// collector stops a thread with such a signal, and the handler waits in sigsuspend for the same
// signal to resume it; held back again, that second signal is run from inside the first
// handler, which overwrites the saved mask with the all-blocking one, and the thread never takes
// the stop signal again (the collector then waits for it for ever). ppoll with a signal mask is
// the same wait as a call the sanitizer knows blocks, so it runs the resuming signal at once.
#include "platform/web/engine/SanitizedSignalWait.h"

#include <poll.h>
#include <signal.h>

#include "platform/foundation/Sanitizers.h"

#if KW_THREAD_SANITIZER
extern "C" int sigsuspend(const sigset_t* mask) {
  return ppoll(nullptr, 0, nullptr, mask);
}
#endif

void kw::web::linkSanitizedSignalWait() {}

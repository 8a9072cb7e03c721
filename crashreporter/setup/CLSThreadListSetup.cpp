#include "crashreporter/setup/CLSThreadListSetup.h"

#include <dlfcn.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>

#include "crashreporter/capture/CLSMemory.h"
#include "crashreporter/capture/CLSSDKLog.h"
#include "crashreporter/capture/CLSThreadList.h"

void CLSThreadListPrepare() {
  if (CLSThreadCaptureSignal() != 0) return;
  // The memory reads of the crash path name the process by its id; a forked child has its own.
  CLSMemoryRememberProcessId();
  pthread_atfork(nullptr, nullptr, [] { CLSMemoryRememberProcessId(); });
  void* slots = mmap(nullptr, sizeof(CLSThreadRecord) * CLSThreadListCapacity,
                     PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  void* registry = mmap(nullptr, sizeof(kw::Thread::RegistryEntry) * kw::Thread::kRegistryCapacity,
                        PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (slots == MAP_FAILED || registry == MAP_FAILED) return;
  const auto selectorDispatch = reinterpret_cast<uintptr_t>(dlsym(RTLD_DEFAULT, "objc_msgSend"));

  const int signal = CLSThreadCaptureSignalNumber();
  struct sigaction action {};
  action.sa_sigaction = &CLSThreadCaptureHandleSignal;
  action.sa_flags = SA_SIGINFO | SA_RESTART;
  sigemptyset(&action.sa_mask);
  const bool installed = sigaction(signal, &action, nullptr) == 0;
  if (!installed) CLSSDKLog("Unable to install the thread capture handler\n");
  // Without the handler the list still names the threads; it only cannot stop them.
  CLSThreadListAttach(static_cast<CLSThreadRecord*>(slots),
                      static_cast<kw::Thread::RegistryEntry*>(registry), selectorDispatch,
                      installed ? signal : 0);
}

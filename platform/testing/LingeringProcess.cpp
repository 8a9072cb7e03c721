#include "platform/testing/LingeringProcess.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kw::testing {

LingeringProcess::LingeringProcess() {
  char name[] = "sleep";
  char seconds[] = "600";
  char* argv[] = {name, seconds, nullptr};
  if (posix_spawnp(&pid_, name, nullptr, nullptr, argv, environ) != 0) pid_ = -1;
}

LingeringProcess::~LingeringProcess() {
  if (pid_ <= 0) return;
  kill(pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
}

bool LingeringProcess::running() const {
  return pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) == 0;
}

}  // namespace kw::testing

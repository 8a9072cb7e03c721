/*
 * Spawns a long sleep whose inherited descriptors a test reads from /proc, then kills and reaps it
 * when the object goes.
 */
#include "platform/testing/LingeringProcess.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>

namespace kw::testing {

LingeringProcess::LingeringProcess() {
  char name[] = "sleep";
  char seconds[] = "600";
  char* argv[] = {name, seconds, nullptr};
  // posix_spawnp looks "sleep" up on PATH; with no file actions and no attributes every descriptor
  // not marked close-on-exec stays open in the child, and a failed spawn leaves pid_ at -1, so
  // running() and the destructor do nothing.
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

std::vector<std::string> LingeringProcess::openFiles() const {
  std::vector<std::string> files;
  if (!running()) return files;
  std::error_code error;
  const std::filesystem::path descriptors = "/proc/" + std::to_string(pid_) + "/fd";
  for (std::filesystem::directory_iterator it(descriptors, error), end; !error && it != end;
       it.increment(error)) {
    std::error_code unreadable;
    const std::filesystem::path target = std::filesystem::read_symlink(it->path(), unreadable);
    if (!unreadable) files.push_back(target.string());
  }
  return files;
}

}  // namespace kw::testing

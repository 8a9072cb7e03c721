#include "app/DeviceRootSeeding.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <system_error>
#include <vector>

#include "platform/device/DeviceRoot.h"

extern char** environ;

namespace {

// Debian's Python, whose fontTools scripts/install-deps.sh installs (another python3 earlier
// on the PATH may lack it).
constexpr const char* kPython = "/usr/bin/python3";
constexpr const char* kErrorDomain = "KernwellDeviceRootSeeding";

bool namedByUser(const std::optional<std::filesystem::path>& chosen) {
  if (chosen) return true;
  const char* environment = std::getenv("KERNWELL_DEVICE_ROOT");
  return environment && *environment;
}

// Nothing there yet, or an empty folder (not a link to one, which the tool fills in place).
bool isNew(const std::filesystem::path& root) {
  std::error_code error;
  auto status = std::filesystem::symlink_status(root, error);
  if (error || status.type() == std::filesystem::file_type::not_found) {
    return status.type() == std::filesystem::file_type::not_found;
  }
  if (status.type() != std::filesystem::file_type::directory) return false;
  return std::filesystem::is_empty(root, error) && !error;
}

kw::Error seedingError(const std::filesystem::path& root, const std::string& reason) {
  return kw::Error::make(kErrorDomain, 1,
                         "cannot seed the new device root " + root.string() + ": " + reason +
                             "; it is left as it was (scripts/install-deps.sh installs what "
                             "seeding needs; --device-root DIR starts on another root)");
}

// Waits for the seeding tool to end; answers its wait status, or -1 with `reason` set. A tool
// stopped by a signal (a stray SIGSTOP, a debugger's) is continued: the start waits on it, and
// would otherwise wait for ever without a word.
int waitForSeeder(pid_t child, std::string& reason) {
  bool told = false;
  int status = 0;
  for (;;) {
    if (waitpid(child, &status, WUNTRACED) < 0) {
      if (errno == EINTR) continue;
      reason = std::string("lost the seeding tool: ") + std::strerror(errno);
      return -1;
    }
    if (!WIFSTOPPED(status)) return status;
    if (!told) {
      std::fprintf(stderr, "kernwell: the seeding tool was stopped by signal %d; continuing it\n",
                   WSTOPSIG(status));
      std::fflush(stderr);
      told = true;
    }
    ::kill(child, SIGCONT);
  }
}

// Runs the tool on `root` with its standard output joined to our standard error; answers its
// exit status, or -1 with `reason` set when it did not run to its end.
int runSeeder(const std::filesystem::path& root, std::string& reason) {
  const std::string seeder = deviceRootSeeder().string();
  const std::string folder = root.string();
  // -B: the tool's Python writes no compiled files beside the tool, into the source tree.
  std::vector<char*> argv = {const_cast<char*>(kPython), const_cast<char*>("-B"),
                             const_cast<char*>(seeder.c_str()), const_cast<char*>(folder.c_str()),
                             nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, STDERR_FILENO, STDOUT_FILENO);
  pid_t child = -1;
  const int spawned = posix_spawn(&child, kPython, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    reason = std::string("cannot start ") + kPython + ": " + std::strerror(spawned);
    return -1;
  }
  const int status = waitForSeeder(child, reason);
  if (status < 0) return -1;
  if (WIFSIGNALED(status)) {
    reason =
        std::string("the seeding tool was ended by signal ") + std::to_string(WTERMSIG(status));
    return -1;
  }
  return WEXITSTATUS(status);
}

}  // namespace

std::filesystem::path deviceRootSeeder() {
  if (const char* seeder = std::getenv("KERNWELL_SEEDER"); seeder && *seeder) return seeder;
  return KERNWELL_DEVICE_ROOT_SEEDER;
}

kw::Status seedNewDefaultDeviceRoot(const std::optional<std::filesystem::path>& chosen) {
  if (namedByUser(chosen)) return kw::Status::success();
  const std::filesystem::path root = kw::DeviceRoot::defaultPath();
  if (!isNew(root)) return kw::Status::success();
  std::error_code error;
  if (!std::filesystem::is_regular_file(deviceRootSeeder(), error)) {
    return seedingError(root, "the seeding tool " + deviceRootSeeder().string() +
                                  " is missing (KERNWELL_SEEDER=FILE names another)");
  }
  std::fprintf(stderr, "kernwell: first start on %s: seeding it\n", root.c_str());
  std::fflush(stderr);
  std::string reason;
  const int status = runSeeder(root, reason);
  if (status < 0) return seedingError(root, reason);
  if (status != 0) {
    return seedingError(root, "the seeding tool ended with status " + std::to_string(status));
  }
  return kw::Status::success();
}

/*
 * Helps tests cut themselves off from the network: they can enter a network namespace of their
 * own, switch its loopback interface and routes, and rerun one test of this same binary as a child
 * whose output and exit status come back for checks. The state-changing functions return "" on
 * success and otherwise an error text built from errno.
 */
#include "platform/testing/NetworkNamespace.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <net/route.h>
#include <sched.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

extern char** environ;

namespace kw::testing {

namespace {

std::string systemError(const char* what) {
  return std::string(what) + ": " + std::strerror(errno);
}

}  // namespace

std::string enterPrivateNetworkNamespace() {
  // A plain unshare needs CAP_SYS_ADMIN. When it fails, a new user namespace is created along with
  // the network one, which gives an unprivileged process the capabilities inside it; both errors
  // are returned if neither call works.
  if (unshare(CLONE_NEWNET) == 0) return "";
  const std::string direct = systemError("unshare(CLONE_NEWNET)");
  if (unshare(CLONE_NEWUSER | CLONE_NEWNET) == 0) return "";
  return direct + "; " + systemError("unshare(CLONE_NEWUSER | CLONE_NEWNET)");
}

// The loopback of a new network namespace starts down; this reads the flags of "lo" through a
// throwaway socket, toggles IFF_UP and writes them back with the others as read.
std::string setLoopbackUp(bool up) {
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return systemError("socket");
  ifreq request{};
  std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
  std::string error;
  if (ioctl(fd, SIOCGIFFLAGS, &request) != 0) {
    error = systemError("SIOCGIFFLAGS");
  } else {
    if (up) {
      request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
    } else {
      request.ifr_flags = static_cast<short>(request.ifr_flags & ~IFF_UP);
    }
    if (ioctl(fd, SIOCSIFFLAGS, &request) != 0) error = systemError("SIOCSIFFLAGS");
  }
  close(fd);
  return error;
}

std::string setLoopbackRoute(const char* network, const char* netmask, bool present) {
  rtentry route{};
  auto* destination = reinterpret_cast<sockaddr_in*>(&route.rt_dst);
  auto* mask = reinterpret_cast<sockaddr_in*>(&route.rt_genmask);
  destination->sin_family = AF_INET;
  mask->sin_family = AF_INET;
  if (inet_pton(AF_INET, network, &destination->sin_addr) != 1 ||
      inet_pton(AF_INET, netmask, &mask->sin_addr) != 1) {
    return "not an IPv4 network";
  }
  char device[] = "lo";
  route.rt_dev = device;
  route.rt_flags = RTF_UP;
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return systemError("socket");
  std::string error;
  if (ioctl(fd, present ? SIOCADDRT : SIOCDELRT, &route) != 0) {
    error = systemError(present ? "SIOCADDRT" : "SIOCDELRT");
  }
  close(fd);
  return error;
}

// Passing needs a clean exit and gtest's summary for exactly one passed test, so a filter that
// matched nothing does not count.
bool ChildRun::passed() const {
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 &&
         output.find("[  PASSED  ] 1 test") != std::string::npos;
}

// Reruns this binary through /proc/self/exe with one gtest filter and with disabled tests
// included, appending the given variables to the inherited environment.
ChildRun runHiddenTest(const std::string& filter,
                       const std::vector<std::pair<std::string, std::string>>& environment) {
  ChildRun run;
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    run.output = systemError("pipe2");
    return run;
  }
  std::vector<std::string> variables;
  for (char** entry = environ; *entry; ++entry) variables.emplace_back(*entry);
  for (const auto& [name, value] : environment) variables.push_back(name + "=" + value);
  std::vector<char*> envp;
  for (std::string& variable : variables) envp.push_back(variable.data());
  envp.push_back(nullptr);
  std::string program = "/proc/self/exe";
  std::string filterArgument = "--gtest_filter=" + filter;
  std::string hidden = "--gtest_also_run_disabled_tests";
  std::vector<char*> argv = {program.data(), filterArgument.data(), hidden.data(), nullptr};

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Both stdout and stderr go to the pipe's write end; dup2 clears close-on-exec on these copies,
  // while the originals still close at exec.
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDERR_FILENO);
  pid_t child = 0;
  const int spawned =
      posix_spawn(&child, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // The parent closes its write end so read() sees end of file once the child and anything holding
  // its output have exited.
  close(fds[1]);
  if (spawned != 0) {
    close(fds[0]);
    errno = spawned;
    run.output = systemError("posix_spawn");
    return run;
  }
  char buffer[4096];
  for (;;) {
    const ssize_t n = read(fds[0], buffer, sizeof buffer);
    if (n > 0) {
      run.output.append(buffer, static_cast<size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  close(fds[0]);
  while (waitpid(child, &run.status, 0) < 0 && errno == EINTR) {
  }
  // The text after kChildSkipMarker up to the end of its line becomes the skip reason; if no
  // newline follows, the length overflows and substr takes the rest.
  const size_t marker = run.output.find(kChildSkipMarker);
  if (marker != std::string::npos) {
    const size_t start = marker + std::strlen(kChildSkipMarker);
    run.skipped = run.output.substr(start, run.output.find('\n', start) - start);
  }
  return run;
}

}  // namespace kw::testing

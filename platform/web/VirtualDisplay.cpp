#include "platform/web/VirtualDisplay.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <string>

namespace kw::web {

namespace {

// How long Xvfb may take to say which display it opened.
constexpr int kStartTimeoutMs = 10000;

}  // namespace

bool VirtualDisplay::ensure(std::string& why) {
  if (const char* display = std::getenv("DISPLAY"); display && *display) return true;
  int pipe[2];
  if (::pipe2(pipe, O_CLOEXEC) != 0) {
    why = "no display (DISPLAY is not set) and no pipe to start Xvfb";
    return false;
  }
  pid_t parent = ::getpid();
  pid_t child = ::fork();
  if (child == 0) {
    // The server ends with the process that wanted it.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (::getppid() != parent) ::_exit(1);
    // Without close-on-exec, for Xvfb to write to; above the standard streams, which a
    // program started with one of them closed may have given the pipe.
    int fd = ::fcntl(pipe[1], F_DUPFD, STDERR_FILENO + 1);
    // Close-on-exec and above the standard streams too: only its copies on them are for Xvfb.
    // Opened on a closed stream's number, it would keep close-on-exec there (dup2 onto itself
    // changes nothing) and the server would start without that stream.
    int opened = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    int devnull = opened >= 0 ? ::fcntl(opened, F_DUPFD_CLOEXEC, STDERR_FILENO + 1) : -1;
    if (devnull >= 0) {
      ::dup2(devnull, STDIN_FILENO);
      ::dup2(devnull, STDOUT_FILENO);
      ::dup2(devnull, STDERR_FILENO);
    }
    std::string fdText = std::to_string(fd);
    ::execlp("Xvfb", "Xvfb", "-displayfd", fdText.c_str(), "-nolisten", "tcp", "-screen", "0",
             "1280x1024x24", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(pipe[1]);
  if (child < 0) {
    ::close(pipe[0]);
    why = "no display (DISPLAY is not set) and Xvfb could not be started";
    return false;
  }
  std::string number;
  pollfd wait{pipe[0], POLLIN, 0};
  while (::poll(&wait, 1, kStartTimeoutMs) > 0) {
    char c;
    if (::read(pipe[0], &c, 1) != 1 || c == '\n') break;
    number += c;
  }
  ::close(pipe[0]);
  if (number.empty()) {
    ::kill(child, SIGTERM);
    why = "no display (DISPLAY is not set) and Xvfb did not start (is the xvfb package installed?)";
    return false;
  }
  ::setenv("DISPLAY", (":" + number).c_str(), 1);
  return true;
}

}  // namespace kw::web

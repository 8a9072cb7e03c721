// A process started the way the web engine starts its own: with no file actions, so it inherits
// every descriptor of this process not marked close-on-exec. It sleeps until it is ended, at
// the latest when the object goes. For tests of what a process started at an awkward moment
// keeps open.
//
// Thread-safe: made with posix_spawn, so it may be started once threads run.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace kw::testing {

class LingeringProcess {
 public:
  LingeringProcess();
  ~LingeringProcess();  // ends it (SIGKILL) and waits for it
  LingeringProcess(const LingeringProcess&) = delete;
  LingeringProcess& operator=(const LingeringProcess&) = delete;

  // Whether it started and still runs.
  bool running() const;
  // The files, sockets and pipes it holds open: what each of its descriptors points to, as the
  // kernel names it ("/path/to/file", "socket:[1234]"). Empty when it is not running.
  std::vector<std::string> openFiles() const;

 private:
  pid_t pid_ = -1;
};

}  // namespace kw::testing

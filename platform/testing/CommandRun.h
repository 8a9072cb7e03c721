// Runs a shell command line to its end and keeps what it wrote to its standard output (the
// command line redirects its standard error there when the test wants it too).
#pragma once

#include <string>

namespace kw::testing {

struct CommandRun {
  int status = -1;  // its exit status; -1 when it could not run or a signal ended it
  std::string output;
};

CommandRun runCommand(const std::string& commandLine);

}  // namespace kw::testing

/*
 * Runs a command line through popen and collects its whole standard output before reading its exit
 * status.
 */
#include "platform/testing/CommandRun.h"

#include <sys/wait.h>

#include <cstdio>

namespace kw::testing {

CommandRun runCommand(const std::string& commandLine) {
  CommandRun run;
  FILE* pipe = ::popen(commandLine.c_str(), "r");
  if (pipe == nullptr) return run;
  char buffer[4096];
  size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) run.output.append(buffer, n);
  const int status = ::pclose(pipe);
  // Both a signal ending the command and a failing pclose give -1.
  run.status = status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

}  // namespace kw::testing

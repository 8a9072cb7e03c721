/*
 * Starts the running test program again in a child process on one disabled test case, with given
 * variables merged over the current environment; runHiddenCase also waits for that child.
 */
#include "platform/testing/HiddenCase.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>
#include <vector>

extern char** environ;

namespace kw::testing {
namespace {

// The current environment with `added` put in, as "NAME=value" texts.
std::vector<std::string> childEnvironment(const std::map<std::string, std::string>& added) {
  std::vector<std::string> entries;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const char* equals = std::strchr(*entry, '=');
    const std::string name =
        equals ? std::string(*entry, static_cast<size_t>(equals - *entry)) : std::string(*entry);
    // An inherited entry whose name is overridden is dropped, so each name appears once; an entry
    // without '=' is compared by its whole text.
    if (added.count(name) == 0) entries.emplace_back(*entry);
  }
  for (const auto& [name, value] : added) entries.push_back(name + "=" + value);
  return entries;
}

// The pointers point into `texts`, which must outlive their use; the final null ends the array.
std::vector<char*> pointersTo(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (std::string& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

}  // namespace

pid_t startHiddenCase(const std::string& testName,
                      const std::map<std::string, std::string>& environment) {
  // --gtest_also_run_disabled_tests lets the filter select a DISABLED_ case, which gtest would
  // otherwise never run.
  std::vector<std::string> arguments = {"/proc/self/exe", "--gtest_filter=" + testName,
                                        "--gtest_also_run_disabled_tests"};
  std::vector<std::string> variables = childEnvironment(environment);
  std::vector<char*> argv = pointersTo(arguments);
  std::vector<char*> envp = pointersTo(variables);
  pid_t child = -1;
  if (posix_spawn(&child, "/proc/self/exe", nullptr, nullptr, argv.data(), envp.data()) != 0) {
    return -1;
  }
  return child;
}

int runHiddenCase(const std::string& testName,
                  const std::map<std::string, std::string>& environment) {
  const pid_t child = startHiddenCase(testName, environment);
  if (child < 0) return -1;
  int status = 0;
  pid_t waited;
  // waitpid is retried when a signal interrupts it, so an interrupted wait is not reported as -1.
  do {
    waited = waitpid(child, &status, 0);
  } while (waited < 0 && errno == EINTR);
  return waited == child ? status : -1;
}

}  // namespace kw::testing

// Thread-safe: the calls change no process-wide state (the environment is passed, not set).
//
// A hidden case is a disabled test case of the running test program that another test runs in
// a child process of its own: the program is started again on that one case, with a few
// variables added to its environment. This is how a test gets a fresh process once threads
// have started. A forked copy of a threaded process may find a lock held by a thread that did
// not come along, and ThreadSanitizer cannot start threads in one at all. A hidden case skips
// itself when its variables are missing (listed by ctest, or run by hand).
//
//   TEST(StoreChild, DISABLED_SaveUntilKilled) {
//     const char* root = std::getenv("KW_STORE_CHILD_ROOT");
//     if (root == nullptr) GTEST_SKIP() << "run by the store's crash test only";
//     ...
//   }
//   pid_t child = kw::testing::startHiddenCase("StoreChild.DISABLED_SaveUntilKilled",
//                                              {{"KW_STORE_CHILD_ROOT", root().string()}});
//
// Descriptors without close-on-exec (a pipe(2) made for the child) stay open in the child.
#pragma once

#include <sys/types.h>

#include <map>
#include <string>

namespace kw::testing {

// Starts this program on the one test case `testName` ("Suite.DISABLED_Case") with
// `environment` added to (or replacing in) the current environment. Returns the child's
// process id, or -1 when it could not be started.
pid_t startHiddenCase(const std::string& testName,
                      const std::map<std::string, std::string>& environment = {});

// Starts the hidden case and waits for it: the child's wait status, or -1.
int runHiddenCase(const std::string& testName,
                  const std::map<std::string, std::string>& environment = {});

}  // namespace kw::testing

// Tests that change the network: a child process moves into a network namespace of its own,
// where the loopback interface starts down and can be set up and down without touching the
// host's network. The child is this test program run again on a hidden test.
//
// Not thread-safe: call from the test's own thread.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace kw::testing {

// The line a child prints when it cannot have a namespace of its own; runHiddenTest() turns it
// into ChildRun::skipped.
inline constexpr const char* kChildSkipMarker = "KW-CHILD-SKIP: ";

// Moves the calling process into a new network namespace, or, where that needs privileges the
// process lacks, into a new user namespace that owns a new network namespace. Call before the
// process starts threads (a user namespace needs a single-threaded process). Returns "" when
// moved, else why not.
std::string enterPrivateNetworkNamespace();

// Sets the loopback interface of the current namespace up or down. "" when done, else why not.
std::string setLoopbackUp(bool up);

// Adds (or removes) an IPv4 route to `network`/`netmask` (dotted text) through the loopback
// interface of the current namespace. "" when done, else why not.
std::string setLoopbackRoute(const char* network, const char* netmask, bool present);

struct ChildRun {
  int status = -1;      // as waitpid reports it
  std::string output;   // everything the child wrote to stdout and stderr
  std::string skipped;  // the reason the child gave for skipping, or ""
  bool passed() const;  // exited with 0 and its test passed
};

// Runs this test program again on the tests `filter` names (hidden tests included), with
// `environment` added to its own, and waits for it to end.
ChildRun runHiddenTest(const std::string& filter,
                       const std::vector<std::pair<std::string, std::string>>& environment);

}  // namespace kw::testing

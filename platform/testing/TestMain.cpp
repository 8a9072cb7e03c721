// The main of every test executable. Kept alone in its file so that benchmarks, which bring
// their own main, never pull it in from the library.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>

#include "platform/foundation/Singleton.h"
#include "platform/testing/Spin.h"
#include "platform/testing/TemporaryFolder.h"

namespace {

// How long the queues may stay busy after a test before the run goes on without waiting for them
// to empty: a page of a web view still alive keeps the main queue busy for as long as it lives
// (its frames, its timers), and a loaded machine handles each pass slowly.
// KERNWELL_TEST_DRAIN_LIMIT_MS shortens it for the harness's own test of that.
std::chrono::milliseconds drainLimit() {
  if (const char* text = std::getenv("KERNWELL_TEST_DRAIN_LIMIT_MS")) {
    char* end = nullptr;
    const long milliseconds = std::strtol(text, &end, 10);
    if (end != text && *end == '\0' && milliseconds > 0) {
      return std::chrono::milliseconds(milliseconds);
    }
  }
  return std::chrono::seconds(5);
}

// Gives every test the process-wide state of a fresh process, so that a test program run
// directly (all its tests in one process) behaves as under ctest (one process per test).
class ProcessStateReset : public ::testing::EmptyTestEventListener {
  // After the fixture is gone, so that nothing of the test still uses the objects.
  void OnTestEnd(const ::testing::TestInfo& test) override {
    // What the test left on the main queue (late answers, the web views its objects hand back
    // there) runs now, while the test's own process state is still in place, not inside the
    // next test; so do the blocks it left on other queues, which may hold the last reference to
    // its objects and let go of them late.
    const std::chrono::milliseconds limit = drainLimit();
    if (!kw::testing::drainMainUntilEmpty(limit)) {
      std::fprintf(stderr, "note: the queues were still busy %lld ms after %s.%s ended\n",
                   static_cast<long long>(limit.count()), test.test_suite_name(), test.name());
    }
    kw::resetProcessStateForTesting();
    // Last: what ran above may have written into the test's device root.
    kw::testing::removeFoldersOfTheEndedTest();
  }
};

}  // namespace

int main(int argc, char** argv) {
  // Fixture tools and resources are found through the source tree; ctest sets this, and a
  // test binary started by hand gets the tree it was built from.
  setenv("KERNWELL_SOURCE_DIR", KERNWELL_TEST_SOURCE_DIR, /*overwrite=*/0);
  // Before any thread starts, since it changes the environment. What the tests and their
  // children leave in the temporary folder (a child ended by a signal cleans up nothing) goes
  // with the program's own folder.
  const std::filesystem::path temporary = kw::testing::useTemporaryFolderOfItsOwn();
  const pid_t owner = getpid();
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::UnitTest::GetInstance()->listeners().Append(new ProcessStateReset());
  const int result = RUN_ALL_TESTS();
  // Only by the program that made it: a forked child that came this far must not take the
  // folder from under its parent.
  if (getpid() == owner) kw::testing::removeFolderTree(temporary);
  return result;
}

// The main of every test executable. Kept alone in its file so that benchmarks, which bring
// their own main, never pull it in from the library.
#include <cstdlib>

#include <gtest/gtest.h>

#include "platform/foundation/Singleton.h"

namespace {

// Gives every test the process-wide state of a fresh process, so that a test program run
// directly (all its tests in one process) behaves as under ctest (one process per test).
class ProcessStateReset : public ::testing::EmptyTestEventListener {
  // After the fixture is gone, so that nothing of the test still uses the objects.
  void OnTestEnd(const ::testing::TestInfo&) override { kw::resetProcessStateForTesting(); }
};

}  // namespace

int main(int argc, char** argv) {
  // Fixture tools and resources are found through the source tree; ctest sets this, and a
  // test binary started by hand gets the tree it was built from.
  setenv("KERNWELL_SOURCE_DIR", KERNWELL_TEST_SOURCE_DIR, /*overwrite=*/0);
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::UnitTest::GetInstance()->listeners().Append(new ProcessStateReset());
  return RUN_ALL_TESTS();
}

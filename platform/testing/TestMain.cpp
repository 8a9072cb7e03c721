// The main of every test executable. Kept alone in its file so that benchmarks, which bring
// their own main, never pull it in from the library.
#include <cstdlib>

#include <gtest/gtest.h>

int main(int argc, char** argv) {
  // Fixture tools and resources are found through the source tree; ctest sets this, and a
  // test binary started by hand gets the tree it was built from.
  setenv("KERNWELL_SOURCE_DIR", KERNWELL_TEST_SOURCE_DIR, /*overwrite=*/0);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}

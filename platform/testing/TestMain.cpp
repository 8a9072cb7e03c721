// The main of every test executable. Kept alone in its file so that benchmarks, which bring
// their own main, never pull it in from the library.
#include <gtest/gtest.h>

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}

// The build's sanitizer switches name the sanitizers the program really runs under, whichever
// compiler built it: code that must take another road under a sanitizer (a signal wait, the
// allocator's hooks, leak roots) reads only these.
#include <gtest/gtest.h>

#include "platform/foundation/Sanitizers.h"

// Each sanitizer's runtime starts itself through these; absent, the weak references are null.
extern "C" void __asan_init() __attribute__((weak));
extern "C" void __tsan_init() __attribute__((weak));

namespace {

TEST(SanitizersTest, TheSwitchesNameTheSanitizersTheProgramRunsUnder) {
#if KW_ADDRESS_SANITIZER
  constexpr bool kAddress = true;
#else
  constexpr bool kAddress = false;
#endif
#if KW_THREAD_SANITIZER
  constexpr bool kThread = true;
#else
  constexpr bool kThread = false;
#endif
  EXPECT_EQ(kAddress, __asan_init != nullptr);
  EXPECT_EQ(kThread, __tsan_init != nullptr);
}

}  // namespace

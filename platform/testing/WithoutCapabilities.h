// Runs the calling thread without some of root's capabilities for a while, so that a test as
// root meets what every other user meets (a folder it may not write, a mode it may not set).
//
// Linux keeps capabilities per thread: the object takes them out of the calling thread's
// effective set only, threads started from it meanwhile inherit the lack, and the other threads
// keep theirs. A program started meanwhile gets root's full set again (the kernel grants it on
// exec): a child process that must go without them drops them itself, before it starts threads.
// For a user who is not root there is nothing to take, and nothing changes.
//
// Not thread-safe: make and end it on one thread; end nested ones in the reverse order.
#pragma once

#include <linux/capability.h>

#include <cstdint>
#include <vector>

namespace kw::testing {

// What lets root write into folders it may not write, and set the mode of files it does not own.
inline const std::vector<int> kFileOverrides = {CAP_DAC_OVERRIDE, CAP_FOWNER};

// Whether the calling thread has `capability` in its effective set.
bool hasCapability(int capability);

class WithoutCapabilities {
 public:
  // Takes `capabilities` (CAP_... numbers) out of the calling thread's effective set.
  explicit WithoutCapabilities(const std::vector<int>& capabilities);
  // Gives back those it took; they stay permitted meanwhile.
  ~WithoutCapabilities();
  WithoutCapabilities(const WithoutCapabilities&) = delete;
  WithoutCapabilities& operator=(const WithoutCapabilities&) = delete;

  // Whether the thread lacks them all (true also when it never had them).
  bool lacking() const { return lacking_; }

 private:
  uint64_t taken_ = 0;
  bool lacking_ = false;
};

}  // namespace kw::testing

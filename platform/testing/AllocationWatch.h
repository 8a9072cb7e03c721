// The largest single heap block a piece of code asks for, for tests that bound what a parser
// reserves on the strength of a length its input claims. It counts through the sanitizers'
// allocator hooks (the test programs are always built with one), so it sees malloc and
// operator new alike, from this program and from the libraries it loads. Only allocations
// made on the thread that opened the watch count; one watch per thread at a time.
#pragma once

#include <cstddef>

namespace kw::testing {

class AllocationWatch {
 public:
  // Starts counting on the calling thread.
  AllocationWatch();
  // Stops counting.
  ~AllocationWatch();
  AllocationWatch(const AllocationWatch&) = delete;
  AllocationWatch& operator=(const AllocationWatch&) = delete;

  // False in a program built without a sanitizer, where nothing is counted.
  static bool available();

  // The size in bytes of the largest block asked for since the watch opened.
  size_t largest() const;
};

}  // namespace kw::testing

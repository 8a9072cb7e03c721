// Small helpers over POSIX file descriptors, for code that writes through descriptors of its
// own (pipes, staged copies, upload files). Thread-safe; async-signal-safe.
#pragma once

#include <cstddef>

namespace kw {

// Writes all `size` bytes to `fd`, retrying interrupted and short writes. False on an error or
// when the descriptor takes no more bytes (errno tells which); `written`, when given, receives
// how many bytes went out.
bool writeAll(int fd, const void* bytes, size_t size, size_t* written = nullptr);

}  // namespace kw

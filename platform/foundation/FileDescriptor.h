// Small helpers over POSIX file descriptors, for code that writes through descriptors of its
// own (pipes, staged copies, upload files). Thread-safe; writeAll is async-signal-safe,
// copyFileContents is not (it may allocate).
#pragma once

#include <sys/types.h>

#include <cstddef>

namespace kw {

// Writes all `size` bytes to `fd`, retrying interrupted and short writes. False on an error or
// when the descriptor takes no more bytes (errno tells which); `written`, when given, receives
// how many bytes went out.
bool writeAll(int fd, const void* bytes, size_t size, size_t* written = nullptr);

// Copies the file open at `in`, from its start, to `out` at out's offset: the kernel copies
// `size` bytes (the size the file was examined at) within the file system where it can; where
// it cannot, or stops short, the rest is read to the end of the file and written. False on an
// error (errno tells which).
bool copyFileContents(int in, int out, off_t size);

}  // namespace kw

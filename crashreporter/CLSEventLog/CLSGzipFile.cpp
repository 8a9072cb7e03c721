/*
 * Compresses a whole input stream into an output stream with gzip framing, calling zlib's deflate
 * functions that are looked up by name in the shared library at run time instead of being linked.
 * lookUp resolves each name through one process-wide library handle unless a test has hidden that
 * name. CLSGzipFile then feeds the input through deflate in fixed-size chunks until end of file,
 * writing every block produced. The hidden name is state shared across threads, guarded by a mutex
 * and cleared by the test reset hook.
 */
#include "crashreporter/CLSEventLog/CLSGzipFile.h"

#include <dlfcn.h>
#include <zlib.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>

#include "platform/foundation/Singleton.h"

namespace {

// Size of both the read buffer and the output buffer: each loop turn reads at most this many
// bytes, and deflate is called again while it fills the whole output buffer.
constexpr size_t kChunk = 5120;

using DeflateInit2 = int (*)(z_streamp, int, int, int, int, int, const char*, int);
using Deflate = int (*)(z_streamp, int);
using DeflateEnd = int (*)(z_streamp);

// Guards gHidden, which a test may set while compression on another thread looks names up.
std::mutex gHiddenMutex;
std::string gHidden;

// Registered during static initialization, so each test starts with no symbol hidden.
[[maybe_unused]] const bool gHiddenReset = kw::registerTestReset([] {
  std::lock_guard lock(gHiddenMutex);
  gHidden.clear();
});

// The shared zlib, opened once for the process and never closed.
void* zlibHandle() {
  // The function-local static runs the lambda exactly once even with concurrent callers; a null
  // handle is kept too, so a missing library is not searched for again.
  static void* const handle = [] {
    void* h = ::dlopen("libz.so.1", RTLD_NOW | RTLD_LOCAL);
    // Falls back to the unversioned library name when the versioned one cannot be opened.
    if (!h) h = ::dlopen("libz.so", RTLD_NOW | RTLD_LOCAL);
    return h;
  }();
  return handle;
}

void* lookUp(const char* name) {
  {
    std::lock_guard lock(gHiddenMutex);
    // Checked before the library, so a hidden name reads as missing even when zlib has it.
    if (gHidden == name) return nullptr;
  }
  void* handle = zlibHandle();
  return handle ? ::dlsym(handle, name) : nullptr;
}

}  // namespace

void CLSGzipFileHideSymbolForTesting(const char* name) {
  std::lock_guard lock(gHiddenMutex);
  gHidden = name ? name : "";
}

int CLSGzipFile(FILE* input, FILE* output) {
  auto init = reinterpret_cast<DeflateInit2>(lookUp("deflateInit2_"));
  auto deflateEnd = reinterpret_cast<DeflateEnd>(lookUp("deflateEnd"));
  auto deflate = reinterpret_cast<Deflate>(lookUp("deflate"));
  // Any missing function or stream returns -1 before deflateInit2_ runs, so there is no stream to
  // end.
  if (!init || !deflateEnd || !deflate || !input || !output) return -1;

  z_stream stream;
  // Zeroing leaves zalloc, zfree and opaque null, which tells zlib to use its default allocator.
  std::memset(&stream, 0, sizeof stream);
  // Gzip framing (window bits 15 + 16), a small memory level, default level and strategy.
  if (init(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 31, 4, Z_DEFAULT_STRATEGY, "1.2.5",
           static_cast<int>(sizeof(z_stream))) != Z_OK) {
    return -1;
  }
  unsigned char in[kChunk];
  unsigned char out[kChunk];
  int result = Z_OK;
  bool finished = false;
  while (!finished) {
    const size_t got = std::fread(in, 1, kChunk, input);
    if (std::ferror(input)) {
      deflateEnd(&stream);
      return -1;
    }
    // feof is set only after a short read, so the last chunk, possibly empty, is the one passed
    // with Z_FINISH; an empty input still gets a gzip header and trailer.
    finished = std::feof(input) != 0;
    const int flush = finished ? Z_FINISH : Z_NO_FLUSH;
    stream.next_in = in;
    stream.avail_in = static_cast<uInt>(got);
    do {
      stream.next_out = out;
      stream.avail_out = kChunk;
      result = deflate(&stream, flush);
      if (result == Z_STREAM_ERROR) {
        deflateEnd(&stream);
        return -1;
      }
      const size_t produced = kChunk - stream.avail_out;
      if (produced > 0 &&
          (std::fwrite(out, 1, produced, output) != produced || std::ferror(output))) {
        deflateEnd(&stream);
        return -1;
      }
    } while (stream.avail_out == 0);
    // With output room left over, deflate should have taken every input byte; any left would be
    // lost, so the call fails.
    if (stream.avail_in != 0) {
      deflateEnd(&stream);
      return -1;
    }
  }
  deflateEnd(&stream);
  // Only Z_STREAM_END after Z_FINISH means the trailer was written. For example, 12000 bytes of
  // input are read as 5120, 5120 and 1760, and only the last read is passed with Z_FINISH.
  return result == Z_STREAM_END ? 0 : -1;
}

// CLSGzipFile: compresses one open stream into another with gzip framing, using the system's
// shared zlib found at run time (its "deflateInit2_", "deflate" and "deflateEnd"). The caller
// opens and closes both streams. Thread-safe.
#pragma once

#include <cstdio>

// 0 when the whole input was compressed and the stream ended; -1 when a zlib function is
// missing, the stream cannot start, a read or write fails or the stream reports an error.
int CLSGzipFile(FILE* input, FILE* output);

// Tests: CLSGzipFile behaves as if zlib had no symbol of this name (nullptr: none hidden).
void CLSGzipFileHideSymbolForTesting(const char* name);

// Crash time, async-signal-safe: every function here may run in a signal handler or on the Mach
// exception server's crash path, so none allocates, takes a lock or calls a non-reentrant
// function.
//
// CLSFile: the signal-safe JSON-lines writer of crash records: no allocation, no formatting,
// no locks, so it may run inside a signal handler. The primitives gather their bytes in the
// writer's own buffer (it lives where the writer does, on the crash path's stack), which goes
// out with write(2) when it fills and at the end of every line: a record is complete up to
// the last line ended, as each write(2) of a crash costs the stopped process a system call.
//
// Not thread-safe: one record is written by one thread. A failed write(2) loses what it held
// and the writer carries on.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr size_t CLSFileBufferCapacity = 8192;

struct CLSFile {
  int32_t fd;
  int32_t depth;             // nesting of open objects and arrays
  uint8_t separatorPending;  // the next member or element at this level needs a comma
  uint32_t buffered;         // bytes of `buffer` not written yet
  char buffer[CLSFileBufferCapacity];
};

void CLSFileInitWithDescriptor(CLSFile* file, int fd);
// Writes out what the buffer holds (every primitive's bytes so far).
void CLSFileFlush(CLSFile* file);

void CLSFileWriteCollectionStart(CLSFile* file, char opening);
// Writes `closing`. A collection that ends inside another one is a finished member, so the
// next sibling gets its comma; closing the outermost collection clears the flag.
void CLSFileWriteCollectionEnd(CLSFile* file, char closing);
void CLSFileWriteHashStart(CLSFile* file);
void CLSFileWriteHashEnd(CLSFile* file);
void CLSFileWriteArrayStart(CLSFile* file);
void CLSFileWriteArrayEnd(CLSFile* file);
void CLSFileWriteHashKey(CLSFile* file, const char* key);
// A line: `{"name":` ... `}` and a line feed; the end of a line flushes the buffer.
void CLSFileWriteSectionStart(CLSFile* file, const char* name);
void CLSFileWriteSectionEnd(CLSFile* file);

// The longest text written, in bytes before escaping: the record reader takes no longer one.
constexpr size_t CLSFileStringLimit = 10239;

// Values. Strings are JSON-escaped (quote, backslash, control characters), so any text the
// system holds still gives a valid line; a null string is written as "(null)". A longer text
// than CLSFileStringLimit is cut to it, or just before it where a UTF-8 sequence would be split.
void CLSFileWriteUInt64(CLSFile* file, uint64_t value);
void CLSFileWriteString(CLSFile* file, const char* text);
void CLSFileWriteHashEntryUint64(CLSFile* file, const char* key, uint64_t value);
void CLSFileWriteHashEntryString(CLSFile* file, const char* key, const char* text);
// "true" when the low 32 bits of `value` are not zero.
void CLSFileWriteHashEntryBoolean(CLSFile* file, const char* key, uint64_t value);
void CLSFileWriteArrayEntryString(CLSFile* file, const char* text);
void CLSFileWriteArrayEntryUint64(CLSFile* file, uint64_t value);

// Decimal text of `value` into `buffer` (at least 21 bytes), filled from its end; returns
// the first digit. Signal-safe.
const char* CLSFormatUInt64(uint64_t value, char* buffer, int bufferSize);

/*
 * Implements the buffered JSON writer: every primitive funnels its bytes through writeBytes into
 * the writer's buffer, which CLSFileFlush empties with writeAll. Comma placement rests on
 * separatorPending. A key, an array element or a collection start writes a comma first when it is
 * set; a finished value sets it; a key or an opening clears it. Strings pass through writeEscaped,
 * which first cuts them with keptLength and then escapes them byte by byte.
 */
#include "crashreporter/capture/CLSFile.h"

#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "platform/text/Hex.h"

namespace {

// Writes all of `bytes` (a signal may cut a write short); false once a write fails.
bool writeAll(int fd, const char* bytes, size_t length) {
  // Retries a write interrupted by a signal; a failed or zero-byte write ends the loop, and the
  // rest is left unwritten.
  while (length > 0) {
    const ssize_t written = write(fd, bytes, length);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    bytes += written;
    length -= static_cast<size_t>(written);
  }
  return true;
}

void writeBytes(CLSFile* file, const char* bytes, size_t length) {
  if (length == 0) return;
  // Flushes first when the bytes would overflow the space left; a piece of the full capacity or
  // more then goes straight to the descriptor. Example: with 8000 bytes buffered, 500 more exceed
  // the 192 left, so the 8000 are flushed and the 500 are copied in at offset 0.
  if (length > CLSFileBufferCapacity - file->buffered) CLSFileFlush(file);
  if (length >= CLSFileBufferCapacity) {
    writeAll(file->fd, bytes, length);
    return;
  }
  memcpy(file->buffer + file->buffered, bytes, length);
  file->buffered += static_cast<uint32_t>(length);
}

void writeText(CLSFile* file, const char* text) {
  writeBytes(file, text, strlen(text));
}

void writeSeparatorIfPending(CLSFile* file) {
  if (file->separatorPending) writeBytes(file, ",", 1);
}

// How many bytes of `text` are written: all of it up to CLSFileStringLimit, else as many as
// fit without cutting a UTF-8 sequence, so the reader still takes the text as text.
size_t keptLength(const char* text) {
  const size_t length = strnlen(text, CLSFileStringLimit + 1);
  if (length <= CLSFileStringLimit) return length;
  // Backs off at most three continuation bytes (10xxxxxx), so the byte at cut is ASCII or a
  // leading byte. Example: for a 4-byte character starting at 10237, text[10239] and text[10238]
  // are continuation bytes, so cut stops at 10237 and 10237 bytes are kept.
  size_t cut = CLSFileStringLimit;
  for (int back = 0; back < 3 && cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xc0) == 0x80;
       ++back) {
    --cut;
  }
  return cut;
}

// The bytes JSON forbids raw in a string: the quote, the backslash and the control bytes.
constexpr std::array<bool, 256> kNeedsEscape = [] {
  std::array<bool, 256> table{};
  for (int c = 0; c < 0x20; ++c) table[c] = true;
  table['"'] = table['\\'] = table[0x7f] = true;
  return table;
}();

// Writes the text between quotes, escaping what JSON forbids raw. Runs of plain bytes go out
// in one write, so an ordinary string still costs one call.
void writeEscaped(CLSFile* file, const char* text) {
  const char* run = text;
  const char* end = text + keptLength(text);
  for (const char* p = text; p != end; ++p) {
    const unsigned char c = static_cast<unsigned char>(*p);
    if (!kNeedsEscape[c]) continue;
    char escape[6];
    size_t escapeLength = 0;
    if (c == '"' || c == '\\') {
      escape[0] = '\\';
      escape[1] = static_cast<char>(c);
      escapeLength = 2;
    } else if (c == '\n') {
      memcpy(escape, "\\n", 2);
      escapeLength = 2;
    } else if (c == '\t') {
      memcpy(escape, "\\t", 2);
      escapeLength = 2;
    } else if (c == '\r') {
      memcpy(escape, "\\r", 2);
      escapeLength = 2;
    } else if (c < 0x20 || c == 0x7f) {
      memcpy(escape, "\\u00", 4);
      kw::hexEncodeTo(std::span(&c, 1), escape + 4);
      escapeLength = 6;
    } else {
      continue;
    }
    // Writes the plain run before this byte, then its escape; the next run starts just after it.
    writeBytes(file, run, static_cast<size_t>(p - run));
    writeBytes(file, escape, escapeLength);
    run = p + 1;
  }
  // The tail after the last escaped byte, or the whole kept text when nothing needed escaping.
  writeBytes(file, run, static_cast<size_t>(end - run));
}

}  // namespace

const char* CLSFormatUInt64(uint64_t value, char* buffer, int bufferSize) {
  // Digits are written backwards from the terminator. The loop also stops at the buffer's start,
  // so a too-small buffer keeps only the low digits. 2^64-1 has 20 digits, hence 21 bytes.
  char* p = buffer + bufferSize - 1;
  *p = '\0';
  do {
    *--p = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0 && p > buffer);
  return p;
}

void CLSFileInitWithDescriptor(CLSFile* file, int fd) {
  file->fd = fd;
  file->depth = 0;
  file->separatorPending = 0;
  file->buffered = 0;
}

void CLSFileFlush(CLSFile* file) {
  if (file->buffered == 0) return;
  writeAll(file->fd, file->buffer, file->buffered);
  file->buffered = 0;
}

void CLSFileWriteCollectionStart(CLSFile* file, char opening) {
  writeSeparatorIfPending(file);
  writeBytes(file, &opening, 1);
  file->depth += 1;
  file->separatorPending = 0;
}

void CLSFileWriteCollectionEnd(CLSFile* file, char closing) {
  writeBytes(file, &closing, 1);
  // Depth never goes below zero, so an extra closing byte at the outer level leaves the flag
  // cleared.
  if (file->depth >= 1) file->depth -= 1;
  file->separatorPending = file->depth > 0 ? 1 : 0;
}

void CLSFileWriteHashStart(CLSFile* file) {
  CLSFileWriteCollectionStart(file, '{');
}
void CLSFileWriteHashEnd(CLSFile* file) {
  CLSFileWriteCollectionEnd(file, '}');
}
void CLSFileWriteArrayStart(CLSFile* file) {
  CLSFileWriteCollectionStart(file, '[');
}
void CLSFileWriteArrayEnd(CLSFile* file) {
  CLSFileWriteCollectionEnd(file, ']');
}

void CLSFileWriteHashKey(CLSFile* file, const char* key) {
  writeSeparatorIfPending(file);
  CLSFileWriteString(file, key);
  writeBytes(file, ":", 1);
  // The value after a key needs no comma; the entry function sets the flag once the value is out.
  file->separatorPending = 0;
}

void CLSFileWriteSectionStart(CLSFile* file, const char* name) {
  CLSFileWriteHashStart(file);
  CLSFileWriteHashKey(file, name);
}

void CLSFileWriteSectionEnd(CLSFile* file) {
  CLSFileWriteHashEnd(file);
  // The line feed ends the line, and the flush hands the whole line to write(2) with it.
  writeBytes(file, "\n", 1);
  CLSFileFlush(file);
}

void CLSFileWriteUInt64(CLSFile* file, uint64_t value) {
  char buffer[21];
  writeText(file, CLSFormatUInt64(value, buffer, sizeof(buffer)));
}

void CLSFileWriteString(CLSFile* file, const char* text) {
  writeBytes(file, "\"", 1);
  writeEscaped(file, text ? text : "(null)");
  writeBytes(file, "\"", 1);
}

void CLSFileWriteHashEntryUint64(CLSFile* file, const char* key, uint64_t value) {
  CLSFileWriteHashKey(file, key);
  CLSFileWriteUInt64(file, value);
  file->separatorPending = 1;
}

void CLSFileWriteHashEntryString(CLSFile* file, const char* key, const char* text) {
  CLSFileWriteHashKey(file, key);
  CLSFileWriteString(file, text);
  file->separatorPending = 1;
}

void CLSFileWriteHashEntryBoolean(CLSFile* file, const char* key, uint64_t value) {
  CLSFileWriteHashKey(file, key);
  // Only the low 32 bits count, so 0x100000000 prints false.
  writeText(file, static_cast<uint32_t>(value) != 0 ? "true" : "false");
  file->separatorPending = 1;
}

void CLSFileWriteArrayEntryString(CLSFile* file, const char* text) {
  writeSeparatorIfPending(file);
  CLSFileWriteString(file, text);
  file->separatorPending = 1;
}

void CLSFileWriteArrayEntryUint64(CLSFile* file, uint64_t value) {
  writeSeparatorIfPending(file);
  CLSFileWriteUInt64(file, value);
  file->separatorPending = 1;
}

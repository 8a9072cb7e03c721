/*
 * Parses crash-record lines from a file descriptor one byte at a time through a 4096-byte buffer,
 * with current_ holding the byte being examined. readLine loads the first byte and calls
 * readObject, which uses readString for keys and readValue for values. readValue picks a reader
 * from the first byte and passes on a depth that tooDeep checks. Each reader leaves current_ on
 * the first byte after what it consumed, so its caller can test that byte without reading it
 * again. A failure returns nullopt one level up, where the enclosing container ends and keeps what
 * it has already collected.
 */
#include "crashreporter/CLSRecordReader.h"

#include <unistd.h>

#include <cerrno>
#include <limits>

#include "crashreporter/capture/CLSFile.h"
#include "crashreporter/setup/CLSStrings.h"
#include "platform/foundation/TextEncoding.h"
#include "platform/text/Hex.h"

// Every text the writer writes must read back.
static_assert(CLSRecordReader::kMaxStringLength == CLSFileStringLimit);

// Once failed_ is set, every read reports end of input, which unwinds every open structure.
bool CLSRecordReader::advance() {
  if (failed_) {
    current_ = 0;
    return false;
  }
  if (bufferPosition_ == bufferLength_) {
    ssize_t got;
    // Interrupted reads are retried; any other error, or end of file, sets current_ to 0, the end
    // marker.
    do {
      got = read(fd_, buffer_, sizeof(buffer_));
    } while (got < 0 && errno == EINTR);
    // Resetting both positions makes the next call try read again instead of indexing into a stale
    // buffer.
    if (got <= 0) {
      current_ = 0;
      bufferPosition_ = bufferLength_ = 0;
      return false;
    }
    bufferLength_ = static_cast<size_t>(got);
    bufferPosition_ = 0;
  }
  current_ = buffer_[bufferPosition_++];
  return true;
}

void CLSRecordReader::skipWhitespace() {
  // Also stops at end of input, because advance then sets current_ to 0, which is not whitespace.
  while (current_ == ' ' || current_ == '\t' || current_ == '\n' || current_ == '\r') {
    if (!advance()) return;
  }
}

std::optional<kw::Dictionary> CLSRecordReader::readLine() {
  // The previous object's closing brace left current_ on the byte after it, normally the newline;
  // this advance moves to the next line's first byte, which must be "{".
  if (!advance()) return std::nullopt;
  return readObject(1);
}

bool CLSRecordReader::tooDeep(int depth) {
  // Depth 1 is the line's own object, so 32 levels of nesting are read and a 33rd container fails.
  if (depth <= kMaxDepth) return false;
  // As a failed read: every open structure ends with what it holds, and the record ends.
  failed_ = true;
  current_ = 0;
  return true;
}

std::optional<kw::Dictionary> CLSRecordReader::readObject(int depth) {
  if (current_ != '{' || tooDeep(depth)) return std::nullopt;
  kw::Dictionary object;
  // Steps past "{"; the loop then starts on the first key or on the closing brace.
  advance();
  while (true) {
    skipWhitespace();
    // An empty object (or a comma before the end): the brace closes it, as "]" closes an
    // array. Left unread, it would end the line, and every empty section would end the record.
    if (current_ == '}') {
      advance();
      return object;
    }
    std::optional<std::string> key = readString();
    // A missing or broken key ends the object with the members read so far.
    if (!key) return object;
    skipWhitespace();
    if (current_ != ':') return object;
    advance();
    std::optional<kw::Value> value = readValue(depth);
    if (!value) return object;
    // A repeated key keeps the later value.
    object.insert_or_assign(std::move(*key), std::move(*value));
    skipWhitespace();
    if (current_ == '}') {
      advance();
      return object;
    }
    if (current_ == ',') {
      advance();
    } else if (current_ == 0) {
      return object;
    }
    // Any other character starts the next key: a missing comma is accepted.
  }
}

std::optional<kw::Array> CLSRecordReader::readArray(int depth) {
  if (current_ != '[' || tooDeep(depth)) return std::nullopt;
  kw::Array array;
  advance();
  while (true) {
    // readValue skips whitespace itself and consumes a "]" it finds there, returning nullopt, so
    // an empty array or a trailing comma ends the array with what it holds.
    std::optional<kw::Value> value = readValue(depth);
    if (!value) return array;
    array.push_back(std::move(*value));
    skipWhitespace();
    if (current_ == ']') {
      advance();
      return array;
    }
    if (current_ == ',') {
      advance();
    } else if (current_ == 0) {
      return array;
    }
  }
}

std::optional<kw::Value> CLSRecordReader::readValue(int depth) {
  skipWhitespace();
  // Chooses a reader from one byte: a quote, a digit, "{", "[", "t" or "f"; any other byte, such
  // as "-" or "n", gives nullopt.
  const char c = current_;
  if (c == '"') {
    std::optional<std::string> text = readString();
    if (!text) return std::nullopt;
    return kw::Value(std::move(*text));
  }
  if (c >= '0' && c <= '9') {
    // Only digits reach this point, so every number read is non-negative; 18446744073709551615,
    // for example, is stored as the int64 -1.
    std::optional<uint64_t> number = readNumber();
    if (!number) return std::nullopt;
    // Same bits in the signed slot: values the writer made from signed quantities come back.
    return kw::Value(static_cast<int64_t>(*number));
  }
  if (c == '{') {
    std::optional<kw::Dictionary> object = readObject(depth + 1);
    if (!object) return std::nullopt;
    return kw::Value(std::move(*object));
  }
  if (c == '[') {
    std::optional<kw::Array> array = readArray(depth + 1);
    if (!array) return std::nullopt;
    return kw::Value(std::move(*array));
  }
  if (c == 't' || c == 'f') {
    std::optional<bool> word = c == 't' ? readWord("rue", true) : readWord("alse", false);
    if (!word) return std::nullopt;
    return kw::Value(*word);
  }
  if (c == ']') advance();  // the end of an array: consumed, and no value
  return std::nullopt;
}

std::optional<std::string> CLSRecordReader::readString() {
  if (current_ != '"') return std::nullopt;
  std::string bytes;
  while (true) {
    // End of input inside a string makes the string absent, and its container then ends.
    if (!advance()) return std::nullopt;
    if (current_ == '"') break;
    if (current_ == '\\') {
      if (!readEscape(bytes)) return std::nullopt;
    } else {
      bytes.push_back(current_);
    }
    // Checked after each appended byte, or after each escape, which can add several bytes at once;
    // 10239 bytes are kept and 10240 make the string absent.
    if (bytes.size() > kMaxStringLength) return std::nullopt;
  }
  // Steps past the closing quote, so current_ is the byte after the string.
  if (!advance()) return std::nullopt;
  // Invalid UTF-8 is replaced rather than dropped, so the key or value still takes its place.
  if (!kw::isValidUtf8(bytes)) return std::string("(invalid UTF8)");
  return bytes;
}

bool CLSRecordReader::readEscape(std::string& bytes) {
  if (!advance()) return false;
  switch (current_) {
    case '"':
    case '\\':
    case '/':
      bytes.push_back(current_);
      return true;
    case 'n':
      bytes.push_back('\n');
      return true;
    case 't':
      bytes.push_back('\t');
      return true;
    case 'r':
      bytes.push_back('\r');
      return true;
    case 'b':
      bytes.push_back('\b');
      return true;
    case 'f':
      bytes.push_back('\f');
      return true;
    case 'u':
      break;
    default:
      // Not an escape the writer makes: both bytes stay as they stand.
      bytes.push_back('\\');
      bytes.push_back(current_);
      return true;
  }
  // Four hex digits give one 16-bit unit, which is passed to appendUtf8 on its own; this code does
  // not join surrogate pairs.
  uint32_t unit = 0;
  for (int i = 0; i < 4; ++i) {
    if (!advance()) return false;
    const int digit = kw::hexDigitValue(current_);
    // A byte that is not a hex digit makes the whole string absent.
    if (digit < 0) return false;
    unit = unit * 16 + static_cast<uint32_t>(digit);
  }
  kw::appendUtf8(bytes, unit);
  return true;
}

std::optional<uint64_t> CLSRecordReader::readNumber() {
  constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
  uint64_t value = 0;
  bool overflow = false;
  while (current_ >= '0' && current_ <= '9') {
    const uint64_t digit = static_cast<uint64_t>(current_ - '0');
    // Tests for overflow before multiplying: value*10+digit exceeds the maximum exactly when value
    // > (max-digit)/10. With value 1844674407370955161, digit 5 still fits but digit 6 overflows.
    if (value > (kMax - digit) / 10) overflow = true;
    if (!overflow) value = value * 10 + digit;
    // Digits are still consumed after an overflow, so the whole number is skipped before it is
    // reported as absent.
    if (!advance()) break;
  }
  if (overflow) return std::nullopt;
  return value;
}

std::optional<bool> CLSRecordReader::readWord(const char* rest, bool result) {
  for (const char* p = rest; *p != 0; ++p) {
    // Compares each remaining letter, so "tru" followed by any other byte is absent.
    if (!advance() || current_ != *p) return std::nullopt;
  }
  // Steps past the last letter, so current_ is the byte that follows the word.
  if (!advance()) return std::nullopt;
  return result;
}

std::optional<uint64_t> CLSRecordUInt64(const kw::Value& value) {
  // Numbers are stored as int64, so the unsigned value comes back with the same bits; a value that
  // is not an integer gives nullopt.
  const int64_t* number = value.asInteger();
  if (number == nullptr) return std::nullopt;
  return static_cast<uint64_t>(*number);
}

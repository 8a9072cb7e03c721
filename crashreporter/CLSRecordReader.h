// CLSRecordReader: reads a crash record (JSON lines, extension "clsrecord") back into values.
//
// The record's writer writes only objects, arrays, strings, unsigned decimal numbers and the
// words true and false, so this is not a JSON parser: it accepts exactly that subset and is
// lenient where the writer may have been cut short (a record cut by a second fault ends every
// open structure with what was read). Its rules:
//   - a string runs to the next double quote that is not escaped; the writer's escapes
//     (\" \\ \n \t \r \uXXXX, and JSON's \/ \b \f) give back the bytes it was handed, a
//     backslash before any other character stays as it stands, and a \u without four hex
//     digits makes the string absent; at most kMaxStringLength bytes once unescaped (a longer
//     one is absent); bytes that are not UTF-8 read as "(invalid UTF8)";
//   - a number is decimal digits, read as unsigned 64-bit; one above 2^64-1 is absent. It is
//     kept in the value's 64-bit integer with the same bits: read it back with
//     CLSRecordUInt64;
//   - anything else ("-", "null", a word that is not true or false) is absent;
//   - an absent value, key or colon ends the object or array around it, keeping what came
//     before; a missing comma is accepted;
//   - structures nest at most kMaxDepth deep (the line's object counts); a deeper one is
//     treated as a failed read: every open structure ends with what it holds and the record
//     ends there, so a hostile record cannot exhaust the stack.
// Not thread-safe; one reader per file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/foundation/Value.h"

class CLSRecordReader {
 public:
  static constexpr size_t kMaxStringLength = 10239;
  static constexpr int kMaxDepth = 32;

  // Reads from `fd` (not owned, not closed).
  explicit CLSRecordReader(int fd) : fd_(fd) {}

  // The object of the next line, or nullopt when the input ended or the line does not start
  // with "{".
  std::optional<kw::Dictionary> readLine();

 private:
  bool advance();
  bool tooDeep(int depth);
  void skipWhitespace();
  std::optional<kw::Value> readValue(int depth);
  std::optional<kw::Dictionary> readObject(int depth);
  std::optional<kw::Array> readArray(int depth);
  std::optional<std::string> readString();
  // Appends what the escape after a backslash stands for; false when it is cut short or broken.
  bool readEscape(std::string& bytes);
  std::optional<uint64_t> readNumber();
  std::optional<bool> readWord(const char* rest, bool result);

  int fd_;
  // The current character; 0 stands for "end of input or error".
  char current_ = 0;
  // Set once the input can no longer be trusted (nesting too deep); reads fail from then on.
  bool failed_ = false;
  char buffer_[4096];
  size_t bufferLength_ = 0;
  size_t bufferPosition_ = 0;
};

// The unsigned number a record value holds, or nullopt when it is not a number.
std::optional<uint64_t> CLSRecordUInt64(const kw::Value& value);

/*
 * Converts between JSON text and Value in both directions. Reading feeds nlohmann-json's SAX
 * events into ValueBuilder, which keeps a stack of pointers to the open containers and places each
 * finished scalar or container into the innermost one, so the tree is built in one pass; parseJson
 * then applies the top-level rule. Writing walks the Value recursively in Writer, appending to one
 * string and stopping at the first value with no JSON form; writeJson applies the top-level rule
 * before it starts. Errors of both directions carry the NSCocoaErrorDomain property-list codes.
 */
#include "platform/foundation/Json.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "platform/foundation/PropertyList.h"

namespace kw {
namespace {

constexpr const char* kDomain = "NSCocoaErrorDomain";

// Wraps a parse or build reason in the read-corrupt error; the reason ends up in parentheses after
// the fixed message.
Error readError(std::string reason) {
  return Error::make(kDomain, kPropertyListReadCorruptError,
                     "The data couldn't be read because it isn't in the correct format. (" +
                         std::move(reason) + ")");
}

Error writeError(std::string reason) {
  return Error::make(kDomain, kPropertyListWriteInvalidError,
                     "Invalid JSON object: " + std::move(reason));
}

// Builds a Value straight from the parser's events, so no intermediate tree (and no
// recursion) exists for hostile input, and nesting is refused as soon as it passes the cap.
class ValueBuilder : public nlohmann::json_sax<nlohmann::json> {
 public:
  bool null() override { return add(Value()); }
  bool boolean(bool b) override { return add(Value(b)); }
  bool number_integer(number_integer_t i) override { return add(Value(int64_t{i})); }
  // Unsigned values that fit int64 stay integers; larger ones become reals, so
  // 18446744073709551615 reads as about 1.8446744073709552e19 and loses its low digits.
  bool number_unsigned(number_unsigned_t u) override {
    if (u <= static_cast<uint64_t>(INT64_MAX)) return add(Value(static_cast<int64_t>(u)));
    return add(Value(static_cast<double>(u)));
  }
  bool number_float(number_float_t d, const string_t&) override { return add(Value(double{d})); }
  bool string(string_t& s) override { return add(Value(std::move(s))); }
  // Only binary input formats produce this event; returning false stops the parse.
  bool binary(binary_t&) override { return fail("binary values are not JSON"); }
  bool start_object(std::size_t) override { return open(Value(Dictionary{})); }
  // The key waits here until its value arrives, when place() stores the value under it in the
  // innermost dictionary.
  bool key(string_t& k) override {
    pendingKey_ = std::move(k);
    return true;
  }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(Value(Array{})); }
  bool end_array() override { return close(); }
  // Returning false stops the parse; the byte offset and the library's message become the recorded
  // reason.
  bool parse_error(std::size_t position, const std::string&,
                   const nlohmann::detail::exception& ex) override {
    return fail("at byte " + std::to_string(position) + ": " + ex.what());
  }

  // Consumes the builder. A recorded failure wins over any partial root, and input that finished
  // no value at all gets "no value".
  Result<Value> result() && {
    if (failure_) return readError(*failure_);
    if (!done_) return readError("no value");
    return std::move(root_);
  }

 private:
  // Keeps only the first reason; later calls only return false to stop the parse.
  bool fail(std::string reason) {
    if (!failure_) failure_ = std::move(reason);
    return false;
  }

  // Places a finished value into the open container, or makes it the root.
  Value* place(Value value) {
    // With no open container, the value is the whole document.
    if (stack_.empty()) {
      root_ = std::move(value);
      done_ = true;
      return &root_;
    }
    // Any open container that is not an array is a dictionary, and the value goes under the key
    // that the last key event stored.
    Value& parent = *stack_.back();
    if (auto* array = parent.asArray()) {
      array->push_back(std::move(value));
      // The new address is returned so that open() can push it as the next container.
      return &array->back();
    }
    Value& slot = parent.at(pendingKey_);
    slot = std::move(value);
    return &slot;
  }

  bool add(Value value) {
    place(std::move(value));
    return true;
  }

  bool open(Value container) {
    // Checked before placing, so with 512 containers already open, the opening bracket of a 513th
    // fails.
    if (stack_.size() >= kMaxJsonDepth) return fail("nested too deeply");
    stack_.push_back(place(std::move(container)));
    return true;
  }

  bool close() {
    // Pops the container being closed, so its parent receives the values that follow.
    stack_.pop_back();
    return true;
  }

  Value root_;
  // Set once a value reaches the top level, so a parsed null root is told apart from no value at
  // all.
  bool done_ = false;
  // Pointers stay valid: only the innermost open container ever grows.
  std::vector<Value*> stack_;
  std::string pendingKey_;
  std::optional<std::string> failure_;
};

// Reals keep a fraction or an exponent so that they read back as reals.
void appendReal(std::string& out, double d) {
  char buffer[32];
  // to_chars writes the shortest text that reads back to the same double, e.g. 3.0 as "3" and 1e20
  // as "1e+20"; only the first lacks a '.', 'e' or 'E', so only it gets ".0", giving "3.0".
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, d);
  std::string_view text(buffer, static_cast<size_t>(end - buffer));
  out += text;
  if (text.find_first_of(".eE") == std::string_view::npos) out += ".0";
}

}  // namespace

void appendJsonString(std::string& out, std::string_view s) {
  static const char kHex[] = "0123456789abcdef";
  out += '"';
  for (char c : s) {
    auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      default:
        if (byte < 0x20) {
          out += "\\u00";
          out += kHex[byte >> 4];
          out += kHex[byte & 0xF];
        } else {
          out += c;
        }
    }
  }
  out += '"';
}

namespace {

class Writer {
 public:
  explicit Writer(bool pretty) : pretty_(pretty) {}

  // The top value is at depth 0 and each container passes depth + 1 to its members.
  Status write(const Value& value, size_t depth) {
    if (depth > kMaxJsonDepth) return writeError("nested too deeply");
    switch (value.type()) {
      case Value::Type::Null:
        out_ += "null";
        return Status();
      case Value::Type::Boolean:
        out_ += *value.asBoolean() ? "true" : "false";
        return Status();
      case Value::Type::Integer:
        out_ += std::to_string(*value.asInteger());
        return Status();
      case Value::Type::Real:
        // NaN and infinities have no JSON spelling, so they are refused instead of written.
        if (!std::isfinite(*value.asReal())) return writeError("a number is not finite");
        appendReal(out_, *value.asReal());
        return Status();
      case Value::Type::String:
        if (!isValidUtf8(*value.asString())) return writeError("a string is not valid UTF-8");
        appendJsonString(out_, *value.asString());
        return Status();
      case Value::Type::Data:
        return writeError("data has no JSON form");
      case Value::Type::Date:
        return writeError("a date has no JSON form");
      case Value::Type::Array:
        return writeArray(*value.asArray(), depth);
      case Value::Type::Dictionary:
        return writeDictionary(*value.asDictionary(), depth);
    }
    // Reached only if type() returns a value outside the listed cases.
    return writeError("unknown value");
  }

  std::string take() && { return std::move(out_); }

 private:
  // Compact mode writes nothing; pretty mode starts a new line indented two spaces per level.
  void newline(size_t depth) {
    if (!pretty_) return;
    out_ += '\n';
    out_.append(depth * 2, ' ');
  }

  // An empty array stays "[]" even in pretty mode, because the closing newline is written only
  // after members.
  Status writeArray(const Array& array, size_t depth) {
    out_ += '[';
    for (size_t i = 0; i < array.size(); ++i) {
      if (i > 0) out_ += ',';
      newline(depth + 1);
      KW_RETURN_IF_ERROR(write(array[i], depth + 1));
    }
    if (!array.empty()) newline(depth);
    out_ += ']';
    return Status();
  }

  // Members come in the dictionary's iteration order. On a bad key the partial output is left in
  // out_, but take() is reached only after success.
  Status writeDictionary(const Dictionary& dictionary, size_t depth) {
    out_ += '{';
    bool first = true;
    for (const auto& [key, member] : dictionary) {
      if (!first) out_ += ',';
      first = false;
      newline(depth + 1);
      if (!isValidUtf8(key)) return writeError("a key is not valid UTF-8");
      appendJsonString(out_, key);
      out_ += pretty_ ? " : " : ":";
      KW_RETURN_IF_ERROR(write(member, depth + 1));
    }
    if (!dictionary.empty()) newline(depth);
    out_ += '}';
    return Status();
  }

  bool pretty_;
  std::string out_;
};

}  // namespace

Result<Value> parseJson(std::string_view text, JsonReadOptions options) {
  ValueBuilder builder;
  try {
    // strict requires the input to end after the value, so "[1] x" is refused; comments are not
    // accepted either.
    nlohmann::json::sax_parse(text.begin(), text.end(), &builder,
                              nlohmann::json::input_format_t::json, /*strict=*/true,
                              /*ignore_comments=*/false);
  } catch (const nlohmann::json::exception& ex) {
    // Exceptions that escape the SAX callbacks become read errors too.
    return readError(ex.what());
  }
  Result<Value> result = std::move(builder).result();
  // The fragment rule is checked after a full parse, so "12" parses and is then refused unless
  // allowFragments is set.
  if (result.ok() && !options.allowFragments && !result.value().isArray() &&
      !result.value().isDictionary()) {
    return readError("the top level is not an array or a dictionary");
  }
  return result;
}

Result<std::string> writeJson(const Value& value, JsonWriteOptions options) {
  // Checked before any writing, so a refused top level produces no text at all.
  if (!options.allowFragments && !value.isArray() && !value.isDictionary()) {
    return writeError("the top level is not an array or a dictionary");
  }
  Writer writer(options.pretty);
  KW_RETURN_IF_ERROR(writer.write(value, 0));
  return std::move(writer).take();
}

bool isValidJsonObject(const Value& value, JsonWriteOptions options) {
  // Builds the full text and discards it, so this costs as much as writeJson itself.
  return writeJson(value, options).ok();
}

}  // namespace kw

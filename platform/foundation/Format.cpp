/*
 * Formats a printf-style string against typed FormatArg values: Formatter walks the format,
 * copying literal text and turning each directive into a Directive (position, flags, width,
 * precision, length, conversion), then convert renders the chosen argument through textOf,
 * integerOf or realOf, often by rebuilding a C directive for snprintf. Formatter keeps two
 * cursors, the scan position and the next sequential argument, and '*' widths and precisions take
 * arguments from the same sequence before the conversion's own. Whenever a directive cannot be
 * finished or its argument does not suit it, the directive's text is copied as written.
 */
#include "platform/foundation/Format.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "platform/foundation/TextEncoding.h"

namespace kw {
namespace {

// hh gives Char, h gives Short, and any of l q L z t j gives Long.
enum class Length { None, Char, Short, Long };

// A width or precision of -1 means it was not given; flags hold the flag characters except the
// apostrophe.
struct Directive {
  std::string flags;
  int width = -1;
  int precision = -1;
  Length length = Length::None;
  char conversion = 0;
};

// Callers pass non-negative values, so only the upper bound matters, e.g. 100000 becomes 4096.
int cap(long long value) {
  return static_cast<int>(std::min<long long>(value, kMaxFormatWidth));
}

// The shortest text that reads back as the same real, as %@ shows numbers.
std::string shortestReal(double d) {
  return Value(d).stringValue();
}

std::string hexAddress(uintptr_t address) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "0x%llx", static_cast<unsigned long long>(address));
  return buffer;
}

// The text an argument shows for %@ and %s.
std::string textOf(const FormatArg* arg) {
  if (arg == nullptr) return "(null)";
  return std::visit(
      [](const auto& payload) -> std::string {
        using T = std::decay_t<decltype(payload)>;
        if constexpr (std::is_same_v<T, FormatArg::Nil>) {
          return "(null)";
        } else if constexpr (std::is_same_v<T, int64_t> || std::is_same_v<T, uint64_t>) {
          return std::to_string(payload);
        } else if constexpr (std::is_same_v<T, double>) {
          return shortestReal(payload);
        } else if constexpr (std::is_same_v<T, const Value*>) {
          return payload->description();
        } else if constexpr (std::is_same_v<T, FormatArg::Pointer>) {
          return hexAddress(payload.address);
        } else {
          return std::string(payload);
        }
      },
      arg->payload());
}

// A number for the integer conversions: its magnitude bits and whether it was signed.
struct Integer {
  uint64_t bits;
  bool isSigned;
};

// Signed integers keep their two's-complement bits with isSigned set, so -1 is all ones; reals,
// stored or inside a numeric Value, go through Value's integer conversion, and strings, Nil and
// non-numeric Values give nullopt, which makes the caller copy the directive as written.
std::optional<Integer> integerOf(const FormatArg* arg) {
  if (arg == nullptr) return std::nullopt;
  const auto& payload = arg->payload();
  if (const auto* i = std::get_if<int64_t>(&payload))
    return Integer{static_cast<uint64_t>(*i), true};
  if (const auto* u = std::get_if<uint64_t>(&payload)) return Integer{*u, false};
  if (const auto* p = std::get_if<FormatArg::Pointer>(&payload)) return Integer{p->address, false};
  double d;
  if (const auto* real = std::get_if<double>(&payload)) {
    d = *real;
  } else if (const auto* value = std::get_if<const Value*>(&payload);
             value != nullptr && (*value)->isNumber()) {
    if (!(*value)->isReal()) return Integer{static_cast<uint64_t>((*value)->integerValue()), true};
    d = *(*value)->asReal();
  } else {
    return std::nullopt;
  }
  return Integer{static_cast<uint64_t>(Value(d).integerValue()), true};
}

// There is no Pointer case, so a pointer given to %f leaves the directive as written.
std::optional<double> realOf(const FormatArg* arg) {
  if (arg == nullptr) return std::nullopt;
  const auto& payload = arg->payload();
  if (const auto* d = std::get_if<double>(&payload)) return *d;
  if (const auto* i = std::get_if<int64_t>(&payload)) return static_cast<double>(*i);
  if (const auto* u = std::get_if<uint64_t>(&payload)) return static_cast<double>(*u);
  if (const auto* value = std::get_if<const Value*>(&payload); value && (*value)->isNumber()) {
    return (*value)->doubleValue();
  }
  return std::nullopt;
}

size_t codePointCount(std::string_view s) {
  size_t count = 0;
  // Counts every byte that is not a UTF-8 continuation byte (10xxxxxx), so "é" in two bytes counts
  // once.
  for (char c : s) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return count;
}

// Cuts after `limit` code points, never inside one.
std::string_view firstCodePoints(std::string_view s, size_t limit) {
  size_t seen = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
      // Stops at the lead byte of the code point after the limit: with limit 2, "aéb" returns
      // "aé", its first 3 bytes.
      if (seen == limit) return s.substr(0, i);
      ++seen;
    }
  }
  return s;
}

// Width is measured in code points and the padding is always spaces, so the '0' flag does not
// apply to text.
void appendPadded(std::string& out, std::string_view text, const Directive& directive) {
  size_t length = codePointCount(text);
  size_t width = directive.width > 0 ? static_cast<size_t>(directive.width) : 0;
  size_t padding = width > length ? width - length : 0;
  bool left = directive.flags.find('-') != std::string::npos;
  if (!left) out.append(padding, ' ');
  out += text;
  if (left) out.append(padding, ' ');
}

// Rebuilds a C directive from the parsed parts, e.g. flags "-0", width 8, precision 3, length "ll"
// and 'd' give "%-08.3lld".
std::string printfDirective(const Directive& directive, std::string_view length, char conversion) {
  std::string text = "%" + directive.flags;
  if (directive.width >= 0) text += std::to_string(directive.width);
  if (directive.precision >= 0) text += "." + std::to_string(directive.precision);
  text += length;
  text += conversion;
  return text;
}

// Tries a 128-byte stack buffer first; a longer result is formatted again into a string sized from
// the first call's count plus one for the terminator, which is then trimmed off. A negative count
// appends nothing.
template <typename T>
void appendPrintf(std::string& out, const std::string& directive, T value) {
  char small[128];
  int needed = std::snprintf(small, sizeof small, directive.c_str(), value);
  if (needed < 0) return;
  if (static_cast<size_t>(needed) < sizeof small) {
    out.append(small, static_cast<size_t>(needed));
    return;
  }
  std::string big(static_cast<size_t>(needed) + 1, '\0');
  std::snprintf(big.data(), big.size(), directive.c_str(), value);
  big.resize(static_cast<size_t>(needed));
  out += big;
}

// %c writes nothing for a zero character; anything beyond Unicode becomes U+FFFD.
void appendCodePoint(std::string& out, uint64_t codePoint) {
  if (codePoint == 0) return;
  appendUtf8(out, codePoint > 0x10FFFF ? 0xFFFD : static_cast<uint32_t>(codePoint));
}

// Narrows as the length modifier asks; without a wide modifier a negative value given to an
// unsigned conversion wraps at 32 bits, as an int passed to the C formatter would.
uint64_t unsignedBits(const Integer& value, Length length) {
  // Example: -1 given to %u with no modifier becomes 0xFFFFFFFF and prints 4294967295, with l it
  // prints 18446744073709551615; hh keeps only the low byte, so 0x1FF becomes 255.
  switch (length) {
    case Length::Char:
      return value.bits & 0xFF;
    case Length::Short:
      return value.bits & 0xFFFF;
    case Length::None:
      return value.isSigned && static_cast<int64_t>(value.bits) < 0 ? value.bits & 0xFFFFFFFF
                                                                    : value.bits;
    case Length::Long:
      return value.bits;
  }
  return value.bits;
}

// hh and h reinterpret the low bits as signed, e.g. 200 with hh prints -56; other lengths keep all
// 64 bits.
int64_t signedValue(const Integer& value, Length length) {
  switch (length) {
    case Length::Char:
      return static_cast<int8_t>(value.bits & 0xFF);
    case Length::Short:
      return static_cast<int16_t>(value.bits & 0xFFFF);
    default:
      return static_cast<int64_t>(value.bits);
  }
}

// Writes one conversion; false when the argument does not suit it.
bool convert(std::string& out, const Directive& directive, const FormatArg* arg) {
  switch (directive.conversion) {
    case '@':
    case 's':
    case 'S': {
      std::string text = textOf(arg);
      std::string_view shown = text;
      // Precision cuts whole code points, so it never splits a multi-byte character.
      if (directive.precision >= 0)
        shown = firstCodePoints(shown, static_cast<size_t>(directive.precision));
      appendPadded(out, shown, directive);
      return true;
    }
    case 'd':
    case 'i':
    case 'D': {
      auto value = integerOf(arg);
      if (!value) return false;
      appendPrintf(out, printfDirective(directive, "ll", 'd'),
                   static_cast<long long>(signedValue(*value, directive.length)));
      return true;
    }
    case 'u':
    case 'U':
    case 'o':
    case 'O':
    case 'x':
    case 'X': {
      auto value = integerOf(arg);
      if (!value) return false;
      // U and O are mapped to u and o; every integer directive gets ll so the 64-bit value always
      // matches what snprintf reads.
      char conversion = directive.conversion == 'U'   ? 'u'
                        : directive.conversion == 'O' ? 'o'
                                                      : directive.conversion;
      appendPrintf(out, printfDirective(directive, "ll", conversion),
                   static_cast<unsigned long long>(unsignedBits(*value, directive.length)));
      return true;
    }
    case 'c':
    case 'C': {
      auto value = integerOf(arg);
      if (!value) return false;
      std::string text;
      // The raw bits are used, so a negative signed argument is far above 0x10FFFF and prints
      // U+FFFD.
      appendCodePoint(text, value->bits);
      appendPadded(out, text, directive);
      return true;
    }
    case 'p': {
      if (arg == nullptr) return false;
      std::string text;
      // A nil argument prints "0x0"; any argument integerOf accepts, reals included, prints as a
      // hex address.
      if (std::holds_alternative<FormatArg::Nil>(arg->payload())) {
        text = "0x0";
      } else if (auto value = integerOf(arg)) {
        text = hexAddress(static_cast<uintptr_t>(value->bits));
      } else {
        return false;
      }
      appendPadded(out, text, directive);
      return true;
    }
    // Only the real conversions f F e E g G a A reach here; the length modifier is dropped so the
    // double matches what snprintf expects.
    default: {
      auto value = realOf(arg);
      if (!value) return false;
      appendPrintf(out, printfDirective(directive, "", directive.conversion), *value);
      return true;
    }
  }
}

bool isConversion(char c) {
  // Any other character ends parsing without a conversion, and the directive is copied as written.
  return std::string_view("@dDiuUoOxXcCsSpfFeEgGaA").find(c) != std::string_view::npos;
}

class Formatter {
 public:
  Formatter(std::string_view fmt, const FormatArg* args, size_t count)
      : fmt_(fmt), args_(args), count_(count) {}

  std::string run() {
    std::string out;
    out.reserve(fmt_.size() + 16);
    while (pos_ < fmt_.size()) {
      size_t percent = fmt_.find('%', pos_);
      if (percent == std::string_view::npos) {
        out += fmt_.substr(pos_);
        break;
      }
      out += fmt_.substr(pos_, percent - pos_);
      pos_ = percent + 1;
      // "%%" emits one percent sign without taking an argument.
      if (pos_ < fmt_.size() && fmt_[pos_] == '%') {
        out += '%';
        ++pos_;
        continue;
      }
      one(out, percent);
    }
    return out;
  }

 private:
  // An index past the list gives nullptr, which prints "(null)" for text conversions and makes the
  // others copy the directive as written.
  const FormatArg* argument(size_t index) const { return index < count_ ? &args_[index] : nullptr; }

  std::optional<long long> number() {
    if (pos_ >= fmt_.size() || fmt_[pos_] < '0' || fmt_[pos_] > '9') return std::nullopt;
    long long value = 0;
    while (pos_ < fmt_.size() && fmt_[pos_] >= '0' && fmt_[pos_] <= '9') {
      // Saturates at 2^40 so a long run of digits cannot overflow; cap later brings it down to
      // kMaxFormatWidth.
      value = std::min<long long>(value * 10 + (fmt_[pos_] - '0'), 1LL << 40);
      ++pos_;
    }
    return value;
  }

  // A width or precision given as '*': the next argument as an integer.
  std::optional<long long> starArgument() {
    // Always takes the next sequential argument, even in a positional directive; the lower clamp
    // at -2^40 keeps llabs from overflowing.
    const FormatArg* arg = argument(next_++);
    auto value = integerOf(arg);
    if (!value) return std::nullopt;
    return static_cast<long long>(
        std::max<int64_t>(static_cast<int64_t>(value->bits), -(1LL << 40)));
  }

  void one(std::string& out, size_t start) {
    Directive directive;
    std::optional<size_t> position;
    size_t save = pos_;
    // "%2$@" selects argument index 1; without a '$' after a positive number, the position is
    // restored so the digits are parsed again as flags or width.
    if (auto n = number(); n && pos_ < fmt_.size() && fmt_[pos_] == '$' && *n > 0) {
      position = static_cast<size_t>(*n - 1);
      ++pos_;
    } else {
      pos_ = save;
    }
    while (pos_ < fmt_.size() &&
           std::string_view("-+ #0'").find(fmt_[pos_]) != std::string_view::npos) {
      // The apostrophe is accepted but dropped, so it never reaches snprintf.
      if (fmt_[pos_] != '\'') directive.flags += fmt_[pos_];
      ++pos_;
    }
    if (pos_ < fmt_.size() && fmt_[pos_] == '*') {
      ++pos_;
      auto width = starArgument();
      // A negative '*' width left-justifies with its magnitude, e.g. -5 becomes flag '-' and width
      // 5.
      if (width && *width < 0) directive.flags += '-';
      if (width) directive.width = cap(std::llabs(*width));
    } else if (auto width = number()) {
      directive.width = cap(*width);
    }
    if (pos_ < fmt_.size() && fmt_[pos_] == '.') {
      ++pos_;
      if (pos_ < fmt_.size() && fmt_[pos_] == '*') {
        ++pos_;
        auto precision = starArgument();
        // A negative '*' precision leaves precision unset; a '.' with no digits means precision 0.
        if (precision && *precision >= 0) directive.precision = cap(*precision);
      } else {
        directive.precision = cap(number().value_or(0));
      }
    }
    directive.length = lengthModifier();
    if (pos_ >= fmt_.size() || !isConversion(fmt_[pos_])) {
      // The text from '%' up to where parsing stopped is copied as is, and no argument is taken
      // for the conversion.
      out += fmt_.substr(start, pos_ - start);
      return;
    }
    directive.conversion = fmt_[pos_++];
    // A positional argument does not advance next_, so later sequential directives are unaffected.
    const FormatArg* arg = argument(position ? *position : next_++);
    // The argument was taken even when it does not suit the conversion, so later directives keep
    // their places.
    if (!convert(out, directive, arg)) out += fmt_.substr(start, pos_ - start);
  }

  Length lengthModifier() {
    Length length = Length::None;
    while (pos_ < fmt_.size()) {
      char c = fmt_[pos_];
      if (c == 'h') {
        // A second h gives Char and a third gives Short again; any later l-type letter gives Long.
        length = length == Length::Short ? Length::Char : Length::Short;
      } else if (c == 'l' || c == 'q' || c == 'L' || c == 'z' || c == 't' || c == 'j') {
        length = Length::Long;
      } else {
        break;
      }
      ++pos_;
    }
    return length;
  }

  std::string_view fmt_;
  const FormatArg* args_;
  size_t count_;
  // The scan cursor into fmt_; next_ is the index of the next sequential argument.
  size_t pos_ = 0;
  size_t next_ = 0;
};

}  // namespace

std::string formatArgs(std::string_view fmt, const FormatArg* args, size_t count) {
  return Formatter(fmt, args, count).run();
}

}  // namespace kw

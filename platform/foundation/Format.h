// kw::format: the platform's string formatting ("%@ %@ %s (%@:%d): ") for C++ arguments.
//
// Conversions: %@ (a Value, a string, an Error, an object with description(), nullptr),
// %d %i %u %o %x %X %c %p %s %f %F %e %E %g %G %a %A and %%, with flags (- + space # 0),
// width and precision (numbers or *), length modifiers (hh h l ll q z t j L, accepted and
// only used to narrow with hh and h), and positional arguments ("%2$@").
//
// Because each argument keeps its C++ type, no specifier can read past the arguments or
// reinterpret their bits. Mismatches are answered sensibly instead:
// - a missing argument prints "(null)" for %@ and %s; other specifiers are copied as written;
// - an integer given to %f is converted, a real given to %d is truncated, a numeric Value is
//   accepted by numeric conversions; a negative value given to %u/%x/%o wraps at 32 bits, or
//   64 with l, ll, q, z, j, t (as the platform's formatter does);
// - a string given to a numeric conversion leaves the specifier as written;
// - %s and %@ print any argument as text; nullptr and a null Value print "(null)".
// Widths and precisions are capped at kMaxFormatWidth.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"

namespace kw {

inline constexpr int kMaxFormatWidth = 4096;

// One argument of format(). Holds a borrowed view of strings and values: it must not outlive
// the call it is made for.
class FormatArg {
 public:
  struct Nil {};
  struct Pointer {
    uintptr_t address;
  };
  using Payload = std::variant<Nil, int64_t, uint64_t, double, std::string_view, const Value*,
                               Pointer, std::string>;

  FormatArg(std::nullptr_t) : payload_(Nil{}) {}
  FormatArg(bool b) : payload_(int64_t{b}) {}
  FormatArg(char c) : payload_(int64_t{c}) {}
  template <std::signed_integral T>
  FormatArg(T i) : payload_(int64_t{i}) {}
  template <std::unsigned_integral T>
  FormatArg(T u) : payload_(uint64_t{u}) {}
  FormatArg(double d) : payload_(d) {}
  FormatArg(float f) : payload_(double{f}) {}
  FormatArg(const char* s) : payload_(s ? Payload(std::string_view(s)) : Payload(Nil{})) {}
  FormatArg(std::string_view s) : payload_(s) {}
  FormatArg(const std::string& s) : payload_(std::string_view(s)) {}
  FormatArg(const Value& v) : payload_(&v) {}
  FormatArg(const Error& e) : payload_(e.description()) {}
  template <typename T>
  FormatArg(const std::optional<T>& o) : FormatArg(o ? FormatArg(*o) : FormatArg(nullptr)) {}
  // Objects that describe themselves, held by value or by pointer.
  template <typename T>
  requires requires(const T& t) {
    { t.description() } -> std::convertible_to<std::string>;
  } &&(!std::same_as<T, Error>)FormatArg(const T& object)
      : payload_(std::string(object.description())) {
  }
  template <typename T>
  FormatArg(const std::shared_ptr<T>& object) : FormatArg(object.get()) {}
  template <typename T>
  requires(!std::same_as<std::remove_cv_t<T>, char>) FormatArg(T* object)
      : payload_(describePointer(object)) {}

  const Payload& payload() const { return payload_; }

 private:
  template <typename T>
  static Payload describePointer(T* object) {
    if (object == nullptr) return Nil{};
    if constexpr (requires {
                    { object->description() } -> std::convertible_to<std::string>;
                  }) {
      return std::string(object->description());
    } else {
      return Pointer{reinterpret_cast<uintptr_t>(object)};
    }
  }

  Payload payload_;
};

// Formats with an explicit argument list; format() below is the usual entry.
std::string formatArgs(std::string_view fmt, const FormatArg* args, size_t count);

template <typename... Args>
std::string format(std::string_view fmt, const Args&... args) {
  if constexpr (sizeof...(Args) == 0) {
    return formatArgs(fmt, nullptr, 0);
  } else {
    const FormatArg list[] = {FormatArg(args)...};
    return formatArgs(fmt, list, sizeof...(Args));
  }
}

}  // namespace kw

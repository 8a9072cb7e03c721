// Error values of the platform layer and of every subsystem: a domain, a code and a
// dictionary of details, as the platform's error objects carry them. Errors are returned,
// never thrown across a subsystem boundary.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <variant>

#include "platform/foundation/Value.h"

namespace kw {

// The userInfo key of an error's description.
inline constexpr const char* kLocalizedDescriptionKey = "NSLocalizedDescription";

struct Error {
  std::string domain;
  int64_t code = 0;
  Dictionary userInfo;

  // userInfo["NSLocalizedDescription"] when it is a string, otherwise "<domain> error <code>".
  std::string localizedDescription() const;

  // "Error Domain=<domain> Code=<code> \"<localizedDescription>\"" followed by
  // " UserInfo={key=value, ...}" when userInfo is not empty, as the platform prints errors.
  std::string description() const;

  // Convenience: an error whose userInfo holds only a description.
  static Error make(std::string domain, int64_t code, std::string description);
};

// Either a value or an error. Small on purpose: `ok()`, `value()`, `error()`.
template <typename T>
class Result {
 public:
  Result(T value) : state_(std::move(value)) {}      // NOLINT: implicit by design
  Result(Error error) : state_(std::move(error)) {}  // NOLINT: implicit by design

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }

  // Precondition: ok().
  const T& value() const& { return std::get<0>(state_); }
  T& value() & { return std::get<0>(state_); }
  T&& value() && { return std::get<0>(std::move(state_)); }
  // Precondition: !ok().
  const Error& error() const { return std::get<1>(state_); }

  T valueOr(T fallback) const& { return ok() ? value() : std::move(fallback); }

 private:
  std::variant<T, Error> state_;
};

}  // namespace kw

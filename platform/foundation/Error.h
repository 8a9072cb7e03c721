// Error values of the platform layer and of every subsystem: a domain, a code and a
// dictionary of details, as the platform's error objects carry them. Errors are returned,
// never thrown across a subsystem boundary.
#pragma once

#include <cstdint>
#include <optional>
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

// Success or an error, for operations that return nothing else. It cannot be dropped
// unnoticed ([[nodiscard]]) and has no conversion to bool, so a failure cannot read as
// success: ask ok(). A result dropped on purpose says so with ignore().
class [[nodiscard]] Status {
 public:
  // Success.
  Status() = default;
  Status(Error error) : error_(std::move(error)) {}  // NOLINT: implicit by design

  static Status success() { return Status(); }

  bool ok() const { return !error_.has_value(); }
  // Precondition: !ok().
  const Error& error() const& { return *error_; }
  Error&& error() && { return std::move(*error_); }
  // Pointer to the error, nullptr on success.
  const Error* errorOrNull() const { return error_ ? &*error_ : nullptr; }

  // Marks a result that the caller drops deliberately (best-effort clean-up).
  void ignore() const {}

 private:
  std::optional<Error> error_;
};

// Either a value or an error. Small on purpose: `ok()`, `value()`, `error()`.
template <typename T>
class [[nodiscard]] Result {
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
  const Error& error() const& { return std::get<1>(state_); }
  Error&& error() && { return std::get<1>(std::move(state_)); }

  T valueOr(T fallback) const& { return ok() ? value() : std::move(fallback); }
  // The outcome without the value.
  Status status() const { return ok() ? Status() : Status(error()); }

  // Marks a result that the caller drops deliberately.
  void ignore() const {}

 private:
  std::variant<T, Error> state_;
};

}  // namespace kw

// Passes a failure up: evaluates `expr` (a Status or a Result) once and, when it failed,
// returns its error from the enclosing function (whose return type is Status or a Result).
#define KW_RETURN_IF_ERROR(expr)                          \
  do {                                                    \
    if (auto&& kw_outcome_ = (expr); !kw_outcome_.ok()) { \
      return kw_outcome_.error();                         \
    }                                                     \
  } while (false)

// Takes the value of a Result or passes its failure up: evaluates `expr` (a Result) once;
// when it failed, returns its error from the enclosing function (whose return type is Status
// or a Result), otherwise moves its value into `lhs`, which may declare a variable:
//   KW_ASSIGN_OR_RETURN(auto data, readFile(path));
#define KW_ASSIGN_OR_RETURN(lhs, expr) \
  KW_ASSIGN_OR_RETURN_IMPL_(KW_CONCAT_(kw_result_, __LINE__), lhs, expr)
#define KW_ASSIGN_OR_RETURN_IMPL_(result, lhs, expr)  \
  auto result = (expr);                               \
  if (!result.ok()) return std::move(result).error(); \
  lhs = std::move(result).value()
#define KW_CONCAT_(a, b) KW_CONCAT_IMPL_(a, b)
#define KW_CONCAT_IMPL_(a, b) a##b

/*
 * Converts optional texts and numeric Values into hit texts (the null marker when there is nothing
 * to convert) and turns exceptions and errors into short descriptions.
 */
#include "analytics/GAIUtil.h"

#include <charconv>
#include <cmath>

#include "analytics/GAIExceptionParser.h"
#include "platform/foundation/Exception.h"

namespace {

// The shortest text that reads back as the same double, as the platform prints numbers.
std::string realText(double value) {
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  // Whole numbers below 1e15 are exact in a double and fit int64, so 3.0 prints as "3" rather than
  // "3.0".
  if (value == std::trunc(value) && std::fabs(value) < 1e15) {
    return std::to_string(static_cast<int64_t>(value));
  }
  char buffer[64];
  // Without a format, to_chars gives the shortest text that reads back exactly: 2.5 gives "2.5"
  // and 1e20 gives "1e+20".
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, result.ptr);
}

}  // namespace

kw::Value GAIUtil::valueForString(const std::optional<std::string>& value) {
  if (!value) return kw::Value();
  return kw::Value(*value);
}

kw::Value GAIUtil::valueForNumber(const kw::Value& value) {
  // The flag is checked first, so true gives "1" and never a number's text.
  if (const bool* flag = value.asBoolean()) return kw::Value(*flag ? "1" : "0");
  if (const int64_t* integer = value.asInteger()) return kw::Value(std::to_string(*integer));
  if (const double* real = value.asReal()) return kw::Value(realText(*real));
  return kw::Value();
}

std::optional<std::string> GAIUtil::descriptionFromException(const kw::Exception* exception) {
  if (exception == nullptr) return std::nullopt;
  return GAIExceptionParser::exceptionDescription(*exception, 150);
}

std::optional<std::string> GAIUtil::descriptionFromError(const kw::Status& status) {
  if (status.ok()) return std::nullopt;
  const kw::Error& error = status.error();
  // Example: domain "D" with code 5 gives "D 5: " followed by the localized text.
  return error.domain + " " + std::to_string(error.code) + ": " + error.localizedDescription();
}

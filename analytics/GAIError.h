// GAIError: error values of the analytics tracker, domain "com.dadoza.analytics.error".
// Codes are chosen by each caller. The "format" variants take the already formatted text.
#pragma once

#include <cstdint>
#include <string>

#include "platform/foundation/Error.h"

inline constexpr const char* kGAIErrorDomain = "com.dadoza.analytics.error";

class GAIError {
 public:
  GAIError() = delete;

  static kw::Error errorWithCode(int64_t code);
  static kw::Error errorWithCodeWithDescription(int64_t code, const std::string& description);
  static kw::Error errorWithCodeWithFailedFilePath(int64_t code, const std::string& path,
                                                   const std::string& description);
  static kw::Error errorWithCodeWithUnderlyingError(int64_t code, const kw::Error& underlying,
                                                    const std::string& description);
  // The underlying error as it is kept in userInfo["NSUnderlyingError"].
  static kw::Value errorValue(const kw::Error& error);
};

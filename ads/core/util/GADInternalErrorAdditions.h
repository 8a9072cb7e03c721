// The library's internal errors, domain "com.dadoza.ads.private", which never reach a publisher
// as such, and the plain error of any domain with a description. The public request errors
// (GADRequestError) build on these; the helpers below them use these alone.
//
// Errors are immutable values; every function may be called from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/foundation/Error.h"

inline constexpr const char* kGADInternalErrorDomain = "com.dadoza.ads.private";
inline constexpr const char* kGADLocalizedFailureReasonErrorKey = "NSLocalizedFailureReason";

enum GADInternalErrorCode : int64_t {
  kGADInternalErrorFileNotReadable = 1,
  kGADInternalErrorInternal = 2,
  kGADInternalErrorInvalidArgument = 3,
};

// An error of `domain` and `code`; a description, when given, is both its description and its
// failure reason, otherwise userInfo is empty.
kw::Error gad_errorWithDomain(const std::string& domain, int64_t code,
                              const std::optional<std::string>& description);
// The same in "com.dadoza.ads.private".
kw::Error gad_errorWithCode(int64_t code, const std::optional<std::string>& description);
// The text of an internal code: 1 "File could not be read.", 2 "Internal error.",
// 3 "Invalid argument."; nullopt for any other.
std::optional<std::string> gad_localizedDescriptionForErrorCode(int64_t code);

/*
 * Builds error values whose optional description fills both the localized-description and the
 * failure-reason keys, offers a shortcut for the library's internal domain, and gives fixed texts
 * for the three internal codes.
 */
#include "ads/core/util/GADInternalErrorAdditions.h"

kw::Error gad_errorWithDomain(const std::string& domain, int64_t code,
                              const std::optional<std::string>& description) {
  kw::Error error{domain, code, {}};
  if (description) {
    // Both keys get the same text, so readers of either the description or the failure reason see
    // it.
    error.userInfo[kw::kLocalizedDescriptionKey] = *description;
    error.userInfo[kGADLocalizedFailureReasonErrorKey] = *description;
  }
  return error;
}

kw::Error gad_errorWithCode(int64_t code, const std::optional<std::string>& description) {
  return gad_errorWithDomain(kGADInternalErrorDomain, code, description);
}

std::optional<std::string> gad_localizedDescriptionForErrorCode(int64_t code) {
  switch (code) {
    case kGADInternalErrorFileNotReadable:
      return "File could not be read.";
    case kGADInternalErrorInternal:
      return "Internal error.";
    case kGADInternalErrorInvalidArgument:
      return "Invalid argument.";
    default:
      // Codes outside 1 to 3 have no text.
      return std::nullopt;
  }
}

#include "ads/core/GADRequestError.h"

#include <string>

namespace {

constexpr const char* kInvalidRequestText =
    "Invalid ad request parameter(s). Check the Xcode console for details.";

}  // namespace

GADRequestError GADRequestError::errorWithCode(int64_t code) {
  // Codes the banner does not raise yet read as an invalid request, as unknown codes do.
  std::string message = std::string("Request Error: ") + kInvalidRequestText;
  GADRequestError error;
  error.domain = kGADErrorDomain;
  error.code = code;
  error.userInfo[kw::kLocalizedDescriptionKey] = message;
  error.userInfo["NSLocalizedFailureReason"] = message;
  return error;
}

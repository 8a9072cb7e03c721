/*
 * Each factory builds on the one before it: first a code in the analytics domain, then a
 * description, then either a file path or an underlying error, each stored in userInfo.
 */
#include "analytics/GAIError.h"

kw::Error GAIError::errorWithCode(int64_t code) {
  return kw::Error{kGAIErrorDomain, code, {}};
}

kw::Error GAIError::errorWithCodeWithDescription(int64_t code, const std::string& description) {
  kw::Error error = errorWithCode(code);
  error.userInfo["NSLocalizedDescription"] = description;
  return error;
}

kw::Error GAIError::errorWithCodeWithFailedFilePath(int64_t code, const std::string& path,
                                                    const std::string& description) {
  kw::Error error = errorWithCodeWithDescription(code, description);
  error.userInfo["NSFilePath"] = path;
  return error;
}

kw::Error GAIError::errorWithCodeWithUnderlyingError(int64_t code, const kw::Error& underlying,
                                                     const std::string& description) {
  kw::Error error = errorWithCodeWithDescription(code, description);
  // The underlying error is stored as a dictionary of its domain, code and userInfo, so it fits
  // into userInfo as an ordinary value.
  error.userInfo["NSUnderlyingError"] = errorValue(underlying);
  return error;
}

kw::Value GAIError::errorValue(const kw::Error& error) {
  return kw::Value(kw::dict({{"domain", error.domain},
                             {"code", kw::Value(error.code)},
                             {"userInfo", kw::Value(error.userInfo)}}));
}

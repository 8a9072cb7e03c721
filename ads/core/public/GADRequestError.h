// GADRequestError: the public error of ad requests, domain "com.dadoza.ads", codes 0 to 13
// (0 and every unlisted code mean an invalid request). Its description and failure reason
// are a custom message or "Request Error: " and the code's fixed text. The library's internal
// errors, domain "com.dadoza.ads.private", come with it (GADInternalErrorAdditions.h).
//
// Errors are immutable values; every function may be called from any thread. The code-4
// text is built once, from the device's system version read before the once-guard.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "ads/core/util/GADInternalErrorAdditions.h"
#include "platform/foundation/Error.h"

class GADRequest;

inline constexpr const char* kGADErrorDomain = "com.dadoza.ads";
inline constexpr const char* kGADUnderlyingErrorKey = "NSUnderlyingError";
inline constexpr const char* kGADHttpStatusKey = "HttpStatus";

enum GADErrorCode : int64_t {
  kGADErrorInvalidRequest = 0,
  kGADErrorNoFill = 1,
  kGADErrorNetworkError = 2,
  kGADErrorServerError = 3,
  kGADErrorOSVersionTooLow = 4,
  kGADErrorTimeout = 5,
  kGADErrorInterstitialAlreadyUsed = 6,
  kGADErrorMediationDataError = 7,
  kGADErrorMediationAdapterError = 8,
  kGADErrorMediationNoFill = 9,
  kGADErrorMediationInvalidAdSize = 10,
  kGADErrorInternalError = 11,
  kGADErrorInvalidArgument = 12,
  kGADErrorReceivedInvalidResponse = 13,
};

struct GADRequestError : kw::Error {
  // "Request Error: " and the fixed text of `code` (unknown codes take code 0's).
  static std::string localizedStringForErrorCode(int64_t code);

  // The designated form. The message is `customMessage` as it is, else the standard message.
  // userInfo: the message as description and failure reason; the underlying error when
  // `underlyingError` is a failure (as errorValue gives it); for code 0 with a request, every
  // request parameter (read without consuming use-once extras or running the signal collector);
  // "HttpStatus" for a status of 1 or more.
  static GADRequestError errorWithCode(int64_t code, const std::shared_ptr<GADRequest>& request,
                                       int64_t httpStatusCode,
                                       const std::optional<std::string>& customMessage,
                                       const kw::Status& underlyingError);
  static GADRequestError errorWithCode(int64_t code);
  static GADRequestError errorWithCode(int64_t code,
                                       const std::optional<std::string>& customMessage);
  static GADRequestError errorWithCode(int64_t code, const std::shared_ptr<GADRequest>& request,
                                       int64_t httpStatusCode,
                                       const std::optional<std::string>& customMessage);
  static GADRequestError errorWithCode(int64_t code, const std::shared_ptr<GADRequest>& request);
  static GADRequestError errorWithCode(int64_t code, const std::shared_ptr<GADRequest>& request,
                                       int64_t httpStatusCode);
  // The underlying error's description becomes the message (without prefix).
  static GADRequestError errorWithCode(int64_t code, const kw::Error& underlyingError);

  // A plain error with the same domain, code and userInfo.
  kw::Error error() const { return kw::Error{domain, code, userInfo}; }

  // How an underlying error is kept in userInfo: {"domain", "code", "userInfo"}.
  static kw::Value errorValue(const kw::Error& error);
};

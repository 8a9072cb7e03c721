// GADRequestError: the public error of ad requests, an error of the domain "com.dadoza.ads"
// whose description is the standard message of its code.
#pragma once

#include <cstdint>

#include "platform/foundation/Error.h"

inline constexpr const char* kGADErrorDomain = "com.dadoza.ads";

// Code 0: the request could not be made as asked (a banner without a root view controller).
inline constexpr int64_t kGADErrorInvalidRequest = 0;

struct GADRequestError : kw::Error {
  // The error of `code` with its standard message.
  static GADRequestError errorWithCode(int64_t code);
};

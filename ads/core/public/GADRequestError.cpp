/*
 * Builds the public errors of ad requests. A code becomes a message: code 4 uses a text built once
 * from the device's OS version, and every other code uses a fixed text. The message, an optional
 * underlying status, the request's parameters and an HTTP status then fill the error's domain,
 * code and userInfo. Every overload of errorWithCode ends in the five-argument form, passing a
 * null request, a status of 0, no custom message or an ok status for whatever it lacks. Only the
 * code-4 text is shared state, and it is guarded for use from any thread.
 */
#include "ads/core/public/GADRequestError.h"

#include <atomic>
#include <mutex>

#include "ads/core/device/GADDevice.h"
#include "ads/core/public/GADRequest.h"
#include "platform/foundation/Format.h"
#include "platform/net/URLConnection.h"

namespace {

// Only standard messages get this prefix; a custom message never does.
constexpr const char* kRequestErrorPrefix = "Request Error: ";

// The running system's numbers, read before the once-guard: reading them may wait for the main
// thread, and no once-guard body may.
std::string osVersionTooLowText() {
  // The flag lets later calls return the built text without reading the device again. Its acquire
  // load pairs with the release store in the once body, so a caller that sees true also sees the
  // finished text.
  static std::once_flag once;
  static std::string text;
  static std::atomic<bool> built{false};
  if (built.load(std::memory_order_acquire)) return text;
  int64_t major = 0, minor = 0, bugFix = 0;
  // Until the text is built, every caller reads the version, but call_once runs only one body, so
  // only that caller's numbers end up in the text.
  GADDevice::currentDevice().getOSMajor(&major, &minor, &bugFix);
  std::call_once(once, [&] {
    // The minimum is fixed here as 5 and 0, printed through the same %ld fields as the device's
    // numbers.
    text = kw::format("This device's OS is %ld.%ld.%ld.It is below the minimum of %ld.%ld.", major,
                      minor, bugFix, int64_t{5}, int64_t{0});
    built.store(true, std::memory_order_release);
  });
  return text;
}

// Code 0, code 4 and any unlisted code fall to the default. For example, code 0 gives "Request
// Error: Invalid ad request parameter(s)…" once the prefix is added. Code 4 never reaches this
// switch from localizedStringForErrorCode.
const char* fixedText(int64_t code) {
  switch (code) {
    case kGADErrorNoFill:
      return "No ad to show.";
    case kGADErrorNetworkError:
      return "A network error occurred.";
    case kGADErrorServerError:
      return "Server error processing the request.";
    case kGADErrorTimeout:
      return "The Dadoza Ad request was unable to be fulfilled before a timeout occurred.";
    case kGADErrorInterstitialAlreadyUsed:
      return "Will not send request because interstitial object has been used.";
    case kGADErrorMediationDataError:
      return "The mediation response was invalid.";
    case kGADErrorMediationAdapterError:
      return "Cannot find an ad network adapter for mediation.";
    case kGADErrorMediationNoFill:
      return "No ad to show from all configured ad networks.";
    case kGADErrorMediationInvalidAdSize:
      return "Incompatible ad type requested.";
    case kGADErrorInternalError:
      return "Internal error.";
    case kGADErrorInvalidArgument:
      return "Invalid argument.";
    case kGADErrorReceivedInvalidResponse:
      return "Received invalid response.";
    default:
      return "Invalid ad request parameter(s). Check the Xcode console for details.";
  }
}

}  // namespace

std::string GADRequestError::localizedStringForErrorCode(int64_t code) {
  // Code 4 is checked first because its text depends on the device and cannot be a fixed string.
  if (code == kGADErrorOSVersionTooLow) return kRequestErrorPrefix + osVersionTooLowText();
  return std::string(kRequestErrorPrefix) + fixedText(code);
}

GADRequestError GADRequestError::errorWithCode(int64_t code,
                                               const std::shared_ptr<GADRequest>& request,
                                               int64_t httpStatusCode,
                                               const std::optional<std::string>& customMessage,
                                               const kw::Status& underlyingError) {
  // A custom message is used verbatim, so an engaged but empty one gives an empty description.
  const std::string message = customMessage ? *customMessage : localizedStringForErrorCode(code);
  GADRequestError error;
  error.domain = kGADErrorDomain;
  error.code = code;
  error.userInfo[kw::kLocalizedDescriptionKey] = message;
  error.userInfo[kGADLocalizedFailureReasonErrorKey] = message;
  // An ok status adds no underlying-error entry.
  if (!underlyingError.ok())
    error.userInfo[kGADUnderlyingErrorKey] = errorValue(underlyingError.error());
  // insert_or_assign lets a request parameter whose key matches an entry set above replace that
  // entry, including the message.
  if (code == kGADErrorInvalidRequest && request) {
    // The parameters as they would be sent, without consuming anything of the request.
    for (auto& [key, value] : request->parametersWithoutSideEffects()) {
      error.userInfo.insert_or_assign(key, value);
    }
  }
  // A status of 0 or below means there is none. For example, 404 gives "HTTP status 404: "
  // followed by the platform's text for that status.
  if (httpStatusCode >= 1) {
    error.userInfo[kGADHttpStatusKey] =
        kw::format("HTTP status %ld: %@", httpStatusCode,
                   kw::HTTPURLResponse::localizedStringForStatusCode(httpStatusCode));
  }
  return error;
}

// This form and the next ones forward in a chain (98 to 102 to 107 to 111) down to the
// five-argument form.
GADRequestError GADRequestError::errorWithCode(int64_t code) {
  return errorWithCode(code, std::optional<std::string>());
}

GADRequestError GADRequestError::errorWithCode(int64_t code,
                                               const std::optional<std::string>& customMessage) {
  return errorWithCode(code, nullptr, 0, customMessage);
}

GADRequestError GADRequestError::errorWithCode(int64_t code,
                                               const std::shared_ptr<GADRequest>& request,
                                               int64_t httpStatusCode,
                                               const std::optional<std::string>& customMessage) {
  return errorWithCode(code, request, httpStatusCode, customMessage, kw::Status());
}

GADRequestError GADRequestError::errorWithCode(int64_t code,
                                               const std::shared_ptr<GADRequest>& request) {
  return errorWithCode(code, request, 0);
}

GADRequestError GADRequestError::errorWithCode(int64_t code,
                                               const std::shared_ptr<GADRequest>& request,
                                               int64_t httpStatusCode) {
  return errorWithCode(code, request, httpStatusCode, std::nullopt, kw::Status());
}

GADRequestError GADRequestError::errorWithCode(int64_t code, const kw::Error& underlyingError) {
  // The underlying error's description becomes the message without the prefix, and the same error
  // is also kept as the underlying entry.
  return errorWithCode(code, nullptr, 0, underlyingError.localizedDescription(), underlyingError);
}

// The underlying error's userInfo is nested as it is, so a chain of underlying errors nests
// dictionary within dictionary.
kw::Value GADRequestError::errorValue(const kw::Error& error) {
  return kw::Value(kw::dict({{"domain", error.domain},
                             {"code", kw::Value(error.code)},
                             {"userInfo", kw::Value(error.userInfo)}}));
}

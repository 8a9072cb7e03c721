// Thread-safe: every operation may be called from any thread.
//
// CTTelephonyNetworkInfo: the telephony service's view of the cellular radio. The current
// radio technology is the device profile's "RadioAccessTechnology" ("" for none). When the
// radio changes (setCurrentRadioAccessTechnology, which tests and the text front end call),
// CTRadioAccessTechnologyDidChangeNotification is posted on the default centre, on the thread
// that made the change, with no object: observers ask for the current technology.
#pragma once

#include <optional>
#include <string>

namespace kw {

inline constexpr const char* CTRadioAccessTechnologyDidChangeNotification =
    "CTRadioAccessTechnologyDidChangeNotification";

// The platform's radio technology names.
inline constexpr const char* CTRadioAccessTechnologyGPRS = "CTRadioAccessTechnologyGPRS";
inline constexpr const char* CTRadioAccessTechnologyEdge = "CTRadioAccessTechnologyEdge";
inline constexpr const char* CTRadioAccessTechnologyWCDMA = "CTRadioAccessTechnologyWCDMA";
inline constexpr const char* CTRadioAccessTechnologyHSDPA = "CTRadioAccessTechnologyHSDPA";
inline constexpr const char* CTRadioAccessTechnologyHSUPA = "CTRadioAccessTechnologyHSUPA";
inline constexpr const char* CTRadioAccessTechnologyCDMA1x = "CTRadioAccessTechnologyCDMA1x";
inline constexpr const char* CTRadioAccessTechnologyCDMAEVDORev0 =
    "CTRadioAccessTechnologyCDMAEVDORev0";
inline constexpr const char* CTRadioAccessTechnologyCDMAEVDORevA =
    "CTRadioAccessTechnologyCDMAEVDORevA";
inline constexpr const char* CTRadioAccessTechnologyCDMAEVDORevB =
    "CTRadioAccessTechnologyCDMAEVDORevB";
inline constexpr const char* CTRadioAccessTechnologyeHRPD = "CTRadioAccessTechnologyeHRPD";
inline constexpr const char* CTRadioAccessTechnologyLTE = "CTRadioAccessTechnologyLTE";

class CTTelephonyNetworkInfo {
 public:
  // The technology the radio uses now; nullopt when there is none.
  std::optional<std::string> currentRadioAccessTechnology() const;

  // The device's radio changes to `technology` (nullopt or "": none): the profile of this
  // process takes it, and the change notification is posted.
  static void setCurrentRadioAccessTechnology(const std::optional<std::string>& technology);
};

}  // namespace kw

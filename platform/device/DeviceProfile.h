// The device profile: the facts the platform reports about the phone (model, `hw.machine`,
// system name and version, screen, status bar, locale and languages, the radio, the audio
// outputs and whether the store takes payments).
//
// Defaults describe a current phone (an iPhone 13 on iOS 15.4). A run overrides any of them
// with the property list "/.kernwell/DeviceProfile.plist" in the device root (keys as in
// `toDictionary`) and then with environment variables "KERNWELL_DEVICE_<Key>"
// (e.g. KERNWELL_DEVICE_SystemVersion=8.4); a test sets a whole profile with `setCurrent`.
// Thread-safe: `current()` returns a copy.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/Value.h"

namespace kw {

enum class UserInterfaceIdiom { Phone = 0, Pad = 1 };

struct DeviceProfile {
  std::string name = "iPhone";          // the user's name for the device
  std::string model = "iPhone";         // "iPhone", "iPad", "iPod touch"
  std::string machine = "iPhone14,5";   // sysctl "hw.machine"
  std::string hardwareModel = "D17AP";  // sysctl "hw.model"
  std::string systemName = "iOS";
  std::string systemVersion = "15.4";
  std::string systemBuild = "19E241";  // sysctl "kern.osversion"
  double screenWidth = 390;            // portrait bounds, in points
  double screenHeight = 844;
  double screenScale = 3;
  double statusBarHeight = 47;  // points
  std::string localeIdentifier = "en_US";
  std::vector<std::string> preferredLanguages = {"en"};
  // The radio technology the telephony service reports (a CTRadioAccessTechnology name);
  // "" for none (no cellular radio, or not attached).
  std::string radioAccessTechnology;
  // The audio route's output ports, comma-separated port types ("Speaker", "Headphones",
  // "BluetoothA2DPOutput" ...); "" for no output.
  std::string audioOutputs = "Speaker";
  // Whether the store lets this user make payments.
  bool canMakePayments = true;
  // Whether the device can send text messages.
  bool canSendText = true;
  // Whether the user grants the application access to calendar events.
  bool calendarAccessGranted = true;

  // "Pad" when the model begins with "iPad", else "Phone".
  UserInterfaceIdiom userInterfaceIdiom() const;
  // The leading number of the system version ("15.4" -> 15; 0 when unreadable).
  int systemMajorVersion() const;
  // The sysctl text for "hw.machine", "hw.model" or "kern.osversion"; nullopt otherwise.
  std::optional<std::string> sysctlString(std::string_view name) const;

  // Keys: "Name", "Model", "Machine", "HardwareModel", "SystemName", "SystemVersion",
  // "SystemBuild", "ScreenWidth", "ScreenHeight", "ScreenScale", "StatusBarHeight",
  // "Locale", "PreferredLanguages", "RadioAccessTechnology", "AudioOutputs", "CanMakePayments",
  // "CanSendText", "CalendarAccess" (booleans; as text "1"/"0", "true"/"false", "YES"/"NO").
  Dictionary toDictionary() const;
  // This profile with the keys present in `overrides` replaced; values of a wrong type are
  // ignored (numbers may be given as text, languages as one comma-separated text).
  DeviceProfile applying(const Dictionary& overrides) const;

  // The profile of this run: defaults, then the root's file, then the environment; read on
  // first use and again after the device root changes.
  static DeviceProfile current();
  // Replaces the profile of this process (tests); nullopt returns to the run's profile.
  static void setCurrent(std::optional<DeviceProfile> profile);
  // The device path of the override file.
  static constexpr const char* kOverridePath = "/.kernwell/DeviceProfile.plist";
};

// The first of `preferredLanguages` lower-cased ("pt-br"); "en" for none.
std::string primaryLanguageCode(const std::vector<std::string>& preferredLanguages);
// The region of a locale identifier lower-cased: the first subtag after the language of two
// letters or three digits ("en_US" -> "us", "zh_Hans_CN" -> "cn", "de-AT@currency=EUR" -> "at",
// "es_419" -> "419"); "" when it names none.
std::string regionCodeOfLocale(std::string_view localeIdentifier);
// The User-Agent a phone's library sends for itself:
// "<product>/<version> (<model>; U; CPU <system> <version> like Mac OS X; <language>-<region>)".
std::string libraryUserAgent(std::string_view product, std::string_view version,
                             std::string_view deviceModel, std::string_view systemName,
                             std::string_view systemVersion, std::string_view language,
                             std::string_view region);
// The User-Agent the device's web views send with every request, for `profile`'s model and
// system version ("Mozilla/5.0 (iPhone; CPU iPhone OS 8_4 like Mac OS X) ...").
std::string webViewUserAgent(const DeviceProfile& profile);

}  // namespace kw

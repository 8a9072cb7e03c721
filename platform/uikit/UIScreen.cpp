/*
 * Answers screen geometry and device identity from the current device profile on every call, and
 * builds the battery from host power-supply files, environment overrides and an in-process
 * override. Device setters store the value and post the matching notification through the default
 * center only on a change; orientation also needs a nonzero generation count. Battery values are
 * recomputed on each query rather than cached.
 */
#include "platform/uikit/UIScreen.h"

#include <cmath>
#include <cstdlib>
#include <filesystem>

#include "platform/device/MainBundle.h"
#include "platform/foundation/HostFile.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/text/Ascii.h"
#include "platform/uikit/UIStatusBar.h"

namespace kw {

constinit Singleton<UIScreen> UIScreen::shared_({
    .make = [] { return std::make_shared<UIScreen>(); },
});

CGRect UIScreen::bounds() const {
  auto profile = DeviceProfile::current();
  return CGRectMake(0, 0, profile.screenWidth, profile.screenHeight);
}

CGRect UIScreen::applicationFrame() const {
  CGRect b = bounds();
  // A hidden bar has a zero frame, so the result is the whole bounds; a 20-point bar on a 480-high
  // screen gives y 20, height 460.
  double bar = UIStatusBar::shared()->frame().size.height;
  return CGRectMake(0, bar, b.size.width, b.size.height - bar);
}

double UIScreen::scale() const {
  return DeviceProfile::current().screenScale;
}

constinit Singleton<UIDevice> UIDevice::shared_({
    .make = [] { return std::make_shared<UIDevice>(); },
});

void UIDevice::setOrientation(UIDeviceOrientation orientation) {
  if (orientation == orientation_) return;
  orientation_ = orientation;
  if (isGeneratingDeviceOrientationNotifications()) {
    NotificationCenter::defaultCenter().post(UIDeviceOrientationDidChangeNotification, this);
  }
}

namespace {

std::optional<std::string> firstLine(const std::filesystem::path& file) {
  std::optional<Data> bytes = readHostFile(file);
  // A missing or empty file gives nullopt; otherwise the text before the first newline, trimmed,
  // is returned, and a file with no newline is taken whole because find returns npos.
  if (!bytes || bytes->empty()) return std::nullopt;
  std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  return std::string(ascii::trimmed(text.substr(0, text.find('\n'))));
}

std::optional<double> environmentNumber(const char* name) {
  const char* text = std::getenv(name);
  if (!text || !*text) return std::nullopt;
  char* end = nullptr;
  double value = std::strtod(text, &end);
  // Trailing characters such as "0.5x", or an infinite or NaN result, reject the variable as if it
  // were unset.
  if (*end != '\0' || !std::isfinite(value)) return std::nullopt;
  return value;
}

}  // namespace

UIDeviceBattery UIDeviceBattery::read(const std::string& powerSupplyFolder) {
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(powerSupplyFolder, error)) {
    // Supplies whose type file is missing or not exactly "Battery" are skipped, and the first
    // match ends the search; an unreadable folder yields the default unknown state and level -1.
    if (firstLine(entry.path() / "type") != "Battery") continue;
    UIDeviceBattery battery;
    if (auto capacity = firstLine(entry.path() / "capacity")) {
      char* end = nullptr;
      long percent = std::strtol(capacity->c_str(), &end, 10);
      // Text with no leading digits, or a percent outside 0-100, leaves the level at -1; "85"
      // gives 0.85.
      if (end != capacity->c_str() && percent >= 0 && percent <= 100) {
        battery.level = static_cast<float>(percent) / 100.0f;
      }
    }
    auto status = firstLine(entry.path() / "status").value_or("");
    if (status == "Charging") {
      battery.state = UIDeviceBatteryStateCharging;
    } else if (status == "Full") {
      battery.state = UIDeviceBatteryStateFull;
    } else if (status == "Discharging" || status == "Not charging") {
      battery.state = UIDeviceBatteryStateUnplugged;
    }
    return battery;
  }
  return {};
}

UIDeviceBattery UIDevice::battery() const {
  if (batteryOverride_) return *batteryOverride_;
  UIDeviceBattery battery = UIDeviceBattery::read();
  if (auto state = environmentNumber("KERNWELL_DEVICE_BatteryState");
      state && *state >= 0 && *state <= 3) {
    battery.state = static_cast<UIDeviceBatteryState>(static_cast<int64_t>(*state));
  }
  if (auto level = environmentNumber("KERNWELL_DEVICE_BatteryLevel");
      level && *level >= -1 && *level <= 1) {
    battery.level = static_cast<float>(*level);
  }
  return battery;
}

UIDeviceBatteryState UIDevice::batteryState() const {
  return battery().state;
}

float UIDevice::batteryLevel() const {
  return battery().level;
}

void UIDevice::setBatteryOverride(std::optional<UIDeviceBattery> battery) {
  // Comparing the battery before and after means only fields that actually differ post
  // notifications, including when the override masks or reveals environment values.
  UIDeviceBattery before = this->battery();
  batteryOverride_ = battery;
  UIDeviceBattery after = this->battery();
  if (before.state != after.state) {
    NotificationCenter::defaultCenter().post(UIDeviceBatteryStateDidChangeNotification, this);
  }
  if (before.level != after.level) {
    NotificationCenter::defaultCenter().post(UIDeviceBatteryLevelDidChangeNotification, this);
  }
}

void UIDevice::setProximityState(bool near) {
  if (near == proximity_) return;
  proximity_ = near;
  NotificationCenter::defaultCenter().post(UIDeviceProximityStateDidChangeNotification, this);
}

UserInterfaceIdiom UIDevice::userInterfaceIdiom() const {
  const UserInterfaceIdiom idiom = DeviceProfile::current().userInterfaceIdiom();
  if (idiom != UserInterfaceIdiom::Pad) return idiom;
  // Only a pad profile consults Info.plist; a missing or non-array UIDeviceFamily keeps Pad, and
  // so does any entry equal to 2, so [1] gives Phone while [1,2] gives Pad.
  const Value family = MainBundle::objectForInfoDictionaryKey("UIDeviceFamily");
  const Array* families = family.asArray();
  if (!families) return idiom;
  for (const Value& entry : *families) {
    if (entry.integerValue(0) == 2) return idiom;
  }
  return UserInterfaceIdiom::Phone;
}

}  // namespace kw

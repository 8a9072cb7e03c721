// GAIDevice: the device facts that hits carry (languages, locale, screen, model, system),
// read from the platform's device profile. Thread-safe.
#pragma once

#include <string>
#include <utility>
#include <vector>

class GAIDevice {
 public:
  GAIDevice() = delete;

  static std::vector<std::string> preferredLanguages();
  static std::string localeIdentifier();
  // Width and height of the main screen in points.
  static std::pair<double, double> screenSizeInPoints();
  static std::string model();
  static std::string systemName();
  static std::string systemVersion();
};

// App: an installed application offered by Tweak Mode. Its bundle identifier is also its key
// in the Tweak Mode configuration. Main thread only.
#pragma once

#include <cstdint>
#include <string>

// App types.
inline constexpr uint64_t kAppTypeSystem = 0;
inline constexpr uint64_t kAppTypeUser = 1;

class App {
 public:
  App(std::string bundleId, std::string displayName, uint64_t type)
      : bundleId_(std::move(bundleId)), displayName_(std::move(displayName)), type_(type) {}

  const std::string& bundleId() const { return bundleId_; }
  void setBundleId(std::string bundleId) { bundleId_ = std::move(bundleId); }
  const std::string& displayName() const { return displayName_; }
  void setDisplayName(std::string displayName) { displayName_ = std::move(displayName); }
  uint64_t type() const { return type_; }
  void setType(uint64_t type) { type_ = type; }

 private:
  std::string bundleId_;
  std::string displayName_;
  uint64_t type_ = 0;
};

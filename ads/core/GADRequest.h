// GADRequest: what one ad request asks for. Only the test devices are kept so far.
// Not thread-safe: a request belongs to the caller that builds it.
#pragma once

#include <memory>
#include <string>
#include <vector>

// The identifier under which the library knows the simulator among the test devices.
inline constexpr const char* kGADSimulatorID = "Simulator";

class GADRequest {
 public:
  // A new request with default settings (no test devices).
  static std::shared_ptr<GADRequest> request();

  const std::vector<std::string>& testDevices() const { return testDevices_; }
  void setTestDevices(std::vector<std::string> devices) { testDevices_ = std::move(devices); }

 private:
  std::vector<std::string> testDevices_;
};

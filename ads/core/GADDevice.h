// GADDevice: the process-wide device object of the ads library: system version, hashed
// advertising identifier, screen rectangles and orientation, and the device part of the
// request parameters.
//
// This is the first cut: it answers what requests, errors and sizes ask of the device, from
// the device profile and the advertising-identifier manager, and adds no device parameters
// yet. Thread-safe; facts that belong to the interface (system version, screen, status-bar
// orientation) are read on the main thread, so a caller off the main thread waits for it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "ads/core/GADNetwork.h"
#include "platform/foundation/Singleton.h"
#include "platform/foundation/Value.h"
#include "platform/uikit/UIGeometry.h"

class GADDevice {
 public:
  // The process-wide device, made once.
  static GADDevice& currentDevice();
  // Tests: the next currentDevice() makes a fresh device.
  static void resetForTesting() { shared_.resetForTesting(); }

  // The device's request parameters (empty in this cut).
  kw::Dictionary parameters() const;

  // The system version text ("15.4").
  std::string systemVersion() const;
  // The first three numbers of the system version; a missing one is 0. Null pointers are
  // skipped.
  void getOSMajor(int64_t* major, int64_t* minor, int64_t* bugFix) const;
  bool isOSAtLeastMajor(int64_t major, int64_t minor, int64_t bug) const;

  // The MD5 text of the advertising identifier; "" when tracking is limited or no identifier
  // manager is registered.
  std::string deviceIdentifier() const;

  // The status-bar orientation is landscape (left or right).
  bool isOrientationLandscape() const;
  // The main screen's bounds, standardized, with width and height swapped in landscape from
  // OS 8 on.
  kw::CGRect standardizedScreenBounds() const;

  // The network-type monitor.
  GADNetwork& network() const { return *network_; }

 private:
  GADDevice();
  static kw::Singleton<GADDevice> shared_;
  std::unique_ptr<GADNetwork> network_;
};

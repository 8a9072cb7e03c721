// The platform's advertising-identifier manager ("ASIdentifierManager") as code that finds it
// by name sees it: the class side registered under that name hands out the shared manager.
// This platform registers none; a device that offers an identifier registers a class object
// of this interface under the name.
#pragma once

#include <string>

class ASIdentifierManager {
 public:
  virtual ~ASIdentifierManager() = default;
  // The advertising identifier in the UUID's standard textual form.
  virtual std::string advertisingIdentifier() const = 0;
  virtual bool isAdvertisingTrackingEnabled() const = 0;
};

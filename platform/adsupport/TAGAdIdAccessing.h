// The class side of an advertising-identifier access as code that finds it by name sees it.
// The tag manager registers one under "TAGActualAdIdAccess"; the analytics tracker looks it up
// by that name and works without it, so neither depends on the other.
#pragma once

#include <string>

class TAGAdIdAccessing {
 public:
  virtual ~TAGAdIdAccessing() = default;
  // The advertising identifier in the UUID's standard textual form, or "" when none is known.
  virtual std::string retrieveId() const = 0;
  virtual bool retrieveTrackingFlag() const = 0;
};

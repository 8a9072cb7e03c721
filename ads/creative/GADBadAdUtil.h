// GADBadAdUtil: where a person's report of a bad ad goes. Only the report's entry is here;
// sending it is the bad-ad reporter's. Replaceable, so that an owner (or a test) may put its
// own reporter in place.
//
// Main thread only.
#pragma once

#include <memory>
#include <string>

class GADBadAdUtil {
 public:
  virtual ~GADBadAdUtil() = default;
  // The process-wide reporter: the one set with setShared, else a plain one.
  static std::shared_ptr<GADBadAdUtil> shared();
  // nullptr restores the plain reporter.
  static void setShared(std::shared_ptr<GADBadAdUtil> reporter);

  virtual void reportBadAd(const std::string&) {}
};

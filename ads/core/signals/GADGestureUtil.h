// The small utilities the device-signal collector calls: view-tree and reachability facts
// (GADGestureUtil), the identity facts (GADGestureIdUtil) and a few plain functions (string
// conversion, screen pixel size, time-zone offset).
//
// Thread-safe, except the view walk, which reads views and runs on the main thread like them.
// None of these changes thread.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "platform/device/UserDefaults.h"
#include "platform/foundation/Mutex.h"
#include "platform/foundation/Singleton.h"
#include "platform/foundation/Value.h"
#include "platform/net/NetworkReachability.h"
#include "platform/uikit/UIView.h"

class GADGestureUtil {
 public:
  // The view's class name followed by ":" and each superclass's name up to the root, cut to
  // `maxSize` characters; "" for a null view.
  static std::string viewInheritenceHierarchy(const kw::UIView* view, uint64_t maxSize);
  // A record per visible view of the key window, depth first, parent before children:
  // {"ViewName", "x", "y", "w", "h"} (origin in the key window, frame size). A hidden view is
  // skipped with its subtree; a view whose class chain equals `stopName` is recorded but not
  // entered.
  static kw::Array walkViews(const std::string& stopName);
  // The flags of the default route (the all-zero IPv4 address) into `flags`; left as it was
  // when they cannot be read.
  static void reachability(kw::ReachabilityFlags* flags);
};

class GADGestureIdUtil {
 public:
  // Made once, however many threads ask at the same time.
  static GADGestureIdUtil& sharedInstance();
  static void resetForTesting() { shared_.resetForTesting(); }
  // Tests: how many identity objects this process has made.
  static uint64_t instancesMadeForTesting();

  std::string osVersion() const;
  static void getOSMajor(int32_t* major, int32_t* minor, int32_t* bugFix);
  static bool isOSAtLeastMajor(int32_t major, int32_t minor, int32_t bug);

  // From OS 6 on the advertising identifier (whatever the tracking setting); before, the
  // stored "madAppId", made and stored on first use.
  std::string deviceIdentifier();
  // 4 (advertising identifier) from OS 6 on, 1 (stored identifier) before.
  int64_t deviceIdentifierType() const;
  // From OS 6 on: advertising tracking is off.
  bool deviceOptedOut() const;

  kw::UserDefaults& userDefaults() { return userDefaults_; }

 private:
  GADGestureIdUtil();
  static kw::Singleton<GADGestureIdUtil> shared_;
  kw::UserDefaults userDefaults_;
  kw::Mutex mutex_;  // the stored identifier is made once
};

// The text's UTF-8 bytes, NUL-terminated; nullptr for a null text. A std::string exposes its
// own buffer, so nothing is copied and `needsFree` is false; the caller frees the buffer only
// when `needsFree` is true.
const char* GADGestureCopyUTF8String(const std::string* text, bool* needsFree);
// GADGestureUtil::reachability into `flags`; true when `flags` is not null.
bool GADGestureReachabilityFlags(kw::ReachabilityFlags* flags);
kw::Array GADGestureWalkViews(const std::string& stopName);
// The main screen's size in pixels (whole, not negative).
std::pair<int32_t, int32_t> GADGestureScreenPixelSize();
// Minutes from UTC of the system time zone (from ICU) plus 1440: 1440 for UTC, between 0 and
// 2880.
int64_t GADGestureTimeZoneOffset();

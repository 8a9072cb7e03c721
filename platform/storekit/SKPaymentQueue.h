// Thread-safe.
//
// SKPaymentQueue: the store's payment queue. Only whether this user may make payments is
// offered here: the device profile's "CanMakePayments" (on unless the profile turns it off);
// setCanMakePayments (tests, the text front end) changes it for this process.
#pragma once

namespace kw {

class SKPaymentQueue {
 public:
  static bool canMakePayments();
  static void setCanMakePayments(bool allowed);
};

}  // namespace kw

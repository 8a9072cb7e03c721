// SKPaymentTransaction: one payment on its way through the store. The payment queue moves it
// from state to state and tells its observers; everyone else only reads it. Read it on the
// main thread, where the queue changes it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/foundation/Error.h"
#include "platform/storekit/SKPayment.h"

namespace kw {

enum class SKPaymentTransactionState : int64_t {
  Purchasing = 0,  // with the store
  Purchased = 1,   // paid; to be finished by the application
  Failed = 2,      // not paid (error() says why); to be finished by the application
  Restored = 3,    // bought before; to be finished by the application
  Deferred = 4,    // waiting for someone else's approval
};

// The error domain of the store's failures, and its codes.
inline constexpr const char* SKErrorDomain = "SKErrorDomain";
enum SKErrorCode : int64_t {
  SKErrorUnknown = 0,
  SKErrorClientInvalid = 1,
  SKErrorPaymentCancelled = 2,
  SKErrorPaymentInvalid = 3,
  SKErrorPaymentNotAllowed = 4,
};

class SKPaymentTransaction {
 public:
  SKPaymentTransaction(std::string transactionIdentifier, SKPayment payment)
      : transactionIdentifier_(std::move(transactionIdentifier)), payment_(std::move(payment)) {}

  const std::string& transactionIdentifier() const { return transactionIdentifier_; }
  const SKPayment& payment() const { return payment_; }
  SKPaymentTransactionState transactionState() const { return state_; }
  // Why a failed transaction failed (domain SKErrorDomain); success in other states.
  const Status& error() const { return error_; }

 private:
  friend class SKPaymentQueue;
  std::string transactionIdentifier_;
  SKPayment payment_;
  SKPaymentTransactionState state_ = SKPaymentTransactionState::Purchasing;
  Status error_;
};

}  // namespace kw

// Thread-safe: payments, observers and finishing may come from any thread; observers hear
// every update on the main run loop.
//
// SKPaymentQueue: the store's payment queue. A payment added becomes a transaction, and every
// observer registered at the time hears each of its moves, in order, on the main run loop:
// purchasing first, then what the store decides (the StoreStandIn's script: purchased, failed,
// deferred, or held in purchasing until released). A purchased, failed or restored transaction
// stays in the queue until the application finishes it, across processes too: it is kept in
// the device root, and an observer added later (in this process or a new one) hears every
// such unfinished transaction again. Transactions still with the store are not kept.
//
// Whether this user may make payments is the device profile's "CanMakePayments" (on unless
// the profile turns it off); setCanMakePayments (tests, the text front end) changes it for
// this process. A payment made while it is off fails with SKErrorPaymentNotAllowed.
#pragma once

#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/storekit/SKPayment.h"
#include "platform/storekit/SKPaymentTransaction.h"

namespace kw {

class SKPaymentQueue;

class SKPaymentTransactionObserver {
 public:
  virtual ~SKPaymentTransactionObserver() = default;
  // Transactions that changed, in the order they changed.
  virtual void paymentQueueUpdatedTransactions(
      SKPaymentQueue& queue, const std::vector<std::shared_ptr<SKPaymentTransaction>>&) = 0;
  // Transactions finished and gone from the queue.
  virtual void paymentQueueRemovedTransactions(
      SKPaymentQueue&, const std::vector<std::shared_ptr<SKPaymentTransaction>>&) {}
};

class SKPaymentQueue {
 public:
  using Transactions = std::vector<std::shared_ptr<SKPaymentTransaction>>;

  static bool canMakePayments();
  static void setCanMakePayments(bool allowed);

  // The process's one queue.
  static SKPaymentQueue& defaultQueue();

  // Observers are held weakly; adding one twice keeps one registration. A new observer hears
  // the unfinished purchased, failed and restored transactions on a later main-loop pass.
  void addTransactionObserver(const std::shared_ptr<SKPaymentTransactionObserver>& observer);
  void removeTransactionObserver(const std::shared_ptr<SKPaymentTransactionObserver>& observer);

  // Starts buying; the returned transaction is also what observers are told about.
  std::shared_ptr<SKPaymentTransaction> addPayment(const SKPayment& payment);
  // Removes a purchased, failed or restored transaction for good (and from the device root).
  // A transaction still with the store, or one already finished, is left alone: false.
  bool finishTransaction(const std::shared_ptr<SKPaymentTransaction>& transaction);

  // The transactions not yet finished, oldest first.
  Transactions transactions();

 private:
  friend class StoreStandIn;
  enum class Outcome {
    Purchased,
    Failed,
    Cancelled,
    Invalid,
    NotAllowed,
    Deferred,
    Held,
  };
  SKPaymentQueue() = default;

  // Reads the kept transactions once after start or reset; caller holds mutex_.
  void loadLocked();
  // Writes every finishable transaction to the device root; caller holds mutex_.
  void saveLocked();
  // Moves `transaction` as `outcome` says and tells the observers; on the main run loop.
  void apply(const std::shared_ptr<SKPaymentTransaction>& transaction, Outcome outcome);
  void notifyUpdated(const Transactions& transactions);
  // Completes the oldest held or deferred payment; false when none waits.
  bool completePending(Outcome outcome);
  void reset();

  std::mutex mutex_;
  bool loaded_ = false;
  std::vector<std::weak_ptr<SKPaymentTransactionObserver>> observers_;
  Transactions transactions_;
  std::deque<std::shared_ptr<SKPaymentTransaction>> pending_;
};

}  // namespace kw

// GAIDispatchSender: the dispatcher as a tracker sees it. Both calls return at once; the work
// happens on the analytics thread.
#pragma once

#include <memory>

#include "platform/foundation/Value.h"

class GAIDataStore;
class GAITrackerModel;

class GAIDispatchSender {
 public:
  virtual ~GAIDispatchSender() = default;
  // A finished hit dictionary.
  virtual void queueDispatch(const kw::Dictionary& hit) = 0;
  // A model holding one hit; the dispatcher builds the hit from it.
  virtual void queueModel(std::shared_ptr<GAITrackerModel> model) = 0;
  // The store whose values the trackers' models read and write; null gives each model a
  // store of its own.
  virtual std::shared_ptr<GAIDataStore> dataStore() const { return nullptr; }
};

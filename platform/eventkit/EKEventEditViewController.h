// EKEventEditViewController: the editor of one calendar event over its own event store. The
// user saves (the event goes to the store) or cancels; the edit delegate hears which and
// dismisses the editor. Without a delegate the editor closes itself, so it never stays on
// screen with nobody to take it away.
//
// Main thread only; the delegate is not owned.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/eventkit/EKEventStore.h"
#include "platform/uikit/UIViewController.h"

namespace kw {

class EKEventEditViewController;

enum class EKEventEditViewAction : int64_t { Canceled = 0, Saved = 1, Deleted = 2 };

class EKEventEditViewDelegate {
 public:
  virtual ~EKEventEditViewDelegate() = default;
  virtual void eventEditViewControllerDidCompleteWithAction(EKEventEditViewController& controller,
                                                            EKEventEditViewAction action) = 0;
};

class EKEventEditViewController : public UIViewController {
 public:
  EKEventEditViewController() : eventStore_(std::make_shared<EKEventStore>()) {}
  std::string className() const override { return "EKEventEditViewController"; }

  const std::shared_ptr<EKEventStore>& eventStore() const { return eventStore_; }
  const std::shared_ptr<EKEvent>& event() const { return event_; }
  void setEvent(std::shared_ptr<EKEvent> event) { event_ = std::move(event); }
  std::shared_ptr<EKEventEditViewDelegate> editViewDelegate() const { return delegate_.lock(); }
  void setEditViewDelegate(std::weak_ptr<EKEventEditViewDelegate> d) { delegate_ = std::move(d); }

  // The user's choices. Saving an event the store refuses keeps the editor open and answers
  // the store's error.
  Status save();
  void cancel();
  std::string textDescription() const;

 private:
  void complete(EKEventEditViewAction action);

  std::shared_ptr<EKEventStore> eventStore_;
  std::shared_ptr<EKEvent> event_;
  std::weak_ptr<EKEventEditViewDelegate> delegate_;
};

}  // namespace kw

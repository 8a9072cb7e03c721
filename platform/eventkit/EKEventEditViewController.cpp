/*
 * Lets the user save or cancel an edit of one event: save writes through the editor's store and,
 * only on success, reports Saved, and both outcomes then pass through complete.
 */
#include "platform/eventkit/EKEventEditViewController.h"

namespace kw {

Status EKEventEditViewController::save() {
  if (!event_) return Error{"EKErrorDomain", 2, Dictionary{{"NSLocalizedDescription", "No event"}}};
  Status saved = eventStore_->saveEvent(*event_);
  if (!saved.ok()) return saved;
  complete(EKEventEditViewAction::Saved);
  return Status();
}

void EKEventEditViewController::cancel() {
  complete(EKEventEditViewAction::Canceled);
}

void EKEventEditViewController::complete(EKEventEditViewAction action) {
  // A live delegate decides the dismissal; the editor closes itself only when the delegate is
  // unset or already destroyed.
  if (auto delegate = delegate_.lock()) {
    delegate->eventEditViewControllerDidCompleteWithAction(*this, action);
    return;
  }
  dismissViewControllerAnimated(true);
}

std::string EKEventEditViewController::textDescription() const {
  if (!event_) return "New Event";
  return event_->title + "\n" + event_->location + "\n" + event_->notes;
}

}  // namespace kw

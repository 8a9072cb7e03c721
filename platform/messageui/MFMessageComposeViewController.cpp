/*
 * Sends a text message by writing its recipients and body to the message outbox. It tells the
 * weakly held delegate Sent, Failed or Cancelled, and unlike the mail composer it passes no error
 * on.
 */
#include "platform/messageui/MFMessageComposeViewController.h"

#include "platform/device/DeviceProfile.h"
#include "platform/messageui/MFComposeOutbox.h"

namespace kw {

bool MFMessageComposeViewController::canSendText() {
  // The answer comes from the current device profile, not from whether the outbox can be written.
  return DeviceProfile::current().canSendText;
}

void MFMessageComposeViewController::send() {
  Array to;
  for (const auto& recipient : recipients_) to.emplace_back(recipient);
  const bool written = MFOutboxAppend(kMFMessageOutboxPath,
                                      Dictionary{{"to", Value(std::move(to))}, {"body", body_}})
                           .ok();
  finish(written ? MessageComposeResult::Sent : MessageComposeResult::Failed);
}

void MFMessageComposeViewController::cancel() {
  finish(MessageComposeResult::Cancelled);
}

void MFMessageComposeViewController::finish(MessageComposeResult result) {
  if (auto delegate = delegate_.lock())
    delegate->messageComposeViewControllerDidFinishWithResult(*this, result);
}

std::string MFMessageComposeViewController::textDescription() const {
  std::string to;
  // For example, recipients {"x","y"} give "To: x, y", then a blank line and the body.
  for (const auto& recipient : recipients_) to += (to.empty() ? "" : ", ") + recipient;
  return "To: " + to + "\n\n" + body_;
}

}  // namespace kw

/*
 * Sends the composed mail by writing its fields as one dictionary to the mail outbox. Sending or
 * cancelling reports the result to the weakly held delegate.
 */
#include "platform/messageui/MFMailComposeViewController.h"

#include "platform/messageui/MFComposeOutbox.h"

namespace kw {

namespace {

Value list(const std::vector<std::string>& items) {
  Array array;
  for (const auto& item : items) array.emplace_back(item);
  return Value(std::move(array));
}

std::string joined(const std::vector<std::string>& items) {
  std::string text;
  // Puts a separator only after the first non-empty text. For example, {"a","b"} gives "a, b", and
  // an empty list gives an empty string.
  for (const auto& item : items) text += (text.empty() ? "" : ", ") + item;
  return text;
}

}  // namespace

void MFMailComposeViewController::send() {
  Status written = MFOutboxAppend(kMFMailOutboxPath, Dictionary{{"to", list(to_)},
                                                                {"cc", list(cc_)},
                                                                {"bcc", list(bcc_)},
                                                                {"subject", subject_},
                                                                {"body", body_},
                                                                {"html", bodyIsHTML_}});
  // Sent only when the outbox write succeeds. The write's Status goes to the delegate either way,
  // so after a success it is the success Status.
  finish(written.ok() ? MFMailComposeResult::Sent : MFMailComposeResult::Failed, written);
}

void MFMailComposeViewController::cancel() {
  finish(MFMailComposeResult::Cancelled, Status());
}

void MFMailComposeViewController::finish(MFMailComposeResult result, const Status& error) {
  // If the delegate is already gone, the result is dropped without notice.
  if (auto delegate = delegate_.lock())
    delegate->mailComposeControllerDidFinishWithResult(*this, result, error);
}

std::string MFMailComposeViewController::textDescription() const {
  // The body appears as given, and the HTML flag is not shown.
  return "To: " + joined(to_) + "\nCc: " + joined(cc_) + "\nBcc: " + joined(bcc_) +
         "\nSubject: " + subject_ + "\n\n" + body_;
}

}  // namespace kw

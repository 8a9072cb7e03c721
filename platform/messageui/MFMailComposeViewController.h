// MFMailComposeViewController: the mail composer. It shows the recipients, subject and body it
// was given; the user sends (the message goes to the device-root outbox) or cancels, and the
// delegate hears which and dismisses the composer.
//
// Main thread only; the delegate is not owned.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Error.h"
#include "platform/uikit/UIViewController.h"

namespace kw {

class MFMailComposeViewController;

enum class MFMailComposeResult : int64_t { Cancelled = 0, Saved = 1, Sent = 2, Failed = 3 };

class MFMailComposeViewControllerDelegate {
 public:
  virtual ~MFMailComposeViewControllerDelegate() = default;
  // `error` says why the message failed (success for any other result).
  virtual void mailComposeControllerDidFinishWithResult(MFMailComposeViewController& controller,
                                                        MFMailComposeResult result,
                                                        const Status& error) = 0;
};

class MFMailComposeViewController : public UIViewController {
 public:
  std::string className() const override { return "MFMailComposeViewController"; }

  static bool canSendMail() { return true; }

  std::shared_ptr<MFMailComposeViewControllerDelegate> mailComposeDelegate() const {
    return delegate_.lock();
  }
  void setMailComposeDelegate(std::weak_ptr<MFMailComposeViewControllerDelegate> d) {
    delegate_ = std::move(d);
  }
  const std::vector<std::string>& toRecipients() const { return to_; }
  void setToRecipients(std::vector<std::string> to) { to_ = std::move(to); }
  const std::vector<std::string>& ccRecipients() const { return cc_; }
  void setCcRecipients(std::vector<std::string> cc) { cc_ = std::move(cc); }
  const std::vector<std::string>& bccRecipients() const { return bcc_; }
  void setBccRecipients(std::vector<std::string> bcc) { bcc_ = std::move(bcc); }
  const std::string& subject() const { return subject_; }
  void setSubject(std::string subject) { subject_ = std::move(subject); }
  const std::string& messageBody() const { return body_; }
  bool isBodyHTML() const { return bodyIsHTML_; }
  void setMessageBody(std::string body, bool isHTML) {
    body_ = std::move(body);
    bodyIsHTML_ = isHTML;
  }

  // The user's choices: the message goes to the outbox (Failed when it cannot be written),
  // or nothing does.
  void send();
  void cancel();
  std::string textDescription() const;

 private:
  void finish(MFMailComposeResult result, const Status& error);

  std::weak_ptr<MFMailComposeViewControllerDelegate> delegate_;
  std::vector<std::string> to_, cc_, bcc_;
  std::string subject_;
  std::string body_;
  bool bodyIsHTML_ = false;
};

}  // namespace kw

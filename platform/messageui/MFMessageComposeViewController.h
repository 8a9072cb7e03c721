// MFMessageComposeViewController: the text-message composer. It shows the recipients and body
// it was given; the user sends (the message goes to the device-root outbox) or cancels, and the
// delegate hears which. Whether the device can send text at all comes from the device profile
// ("CanSendText").
//
// Main thread only; the delegate is not owned.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/uikit/UIViewController.h"

namespace kw {

class MFMessageComposeViewController;

enum class MessageComposeResult : int64_t { Cancelled = 0, Sent = 1, Failed = 2 };

class MFMessageComposeViewControllerDelegate {
 public:
  virtual ~MFMessageComposeViewControllerDelegate() = default;
  virtual void messageComposeViewControllerDidFinishWithResult(
      MFMessageComposeViewController& controller, MessageComposeResult result) = 0;
};

class MFMessageComposeViewController : public UIViewController {
 public:
  std::string className() const override { return "MFMessageComposeViewController"; }

  static bool canSendText();

  std::shared_ptr<MFMessageComposeViewControllerDelegate> messageComposeDelegate() const {
    return delegate_.lock();
  }
  void setMessageComposeDelegate(std::weak_ptr<MFMessageComposeViewControllerDelegate> d) {
    delegate_ = std::move(d);
  }
  const std::vector<std::string>& recipients() const { return recipients_; }
  void setRecipients(std::vector<std::string> recipients) { recipients_ = std::move(recipients); }
  const std::string& body() const { return body_; }
  void setBody(std::string body) { body_ = std::move(body); }

  void send();
  void cancel();
  std::string textDescription() const;

 private:
  void finish(MessageComposeResult result);

  std::weak_ptr<MFMessageComposeViewControllerDelegate> delegate_;
  std::vector<std::string> recipients_;
  std::string body_;
};

}  // namespace kw

// The ad web view's debug dialog.
#include "ads/creative/GADAdWebViewDelegate.h"
#include "ads/creative/GADBadAdUtil.h"
#include "ads/creative/GADRenderedWebView.h"
#include "platform/uikit/UIPasteboard.h"

namespace {

// Button indices follow the order in which handleGesture adds the buttons, after "OK" at index 0.
// The "Copy" and "Report" indices exist only when the dialog had information.
constexpr int64_t kPublisherToolbarButton = 1;
constexpr int64_t kCopyButton = 2;
constexpr int64_t kReportButton = 3;

}  // namespace

// The dialog's delegate; the view may go while its dialog is still shown.
class GADRenderedWebView::DebugDialogDelegate : public kw::UIAlertViewDelegate {
 public:
  // The owner is held weakly, so a shown dialog does not keep its view alive. A click that comes
  // after the view went is dropped at the lock.
  explicit DebugDialogDelegate(std::weak_ptr<GADRenderedWebView> owner)
      : owner_(std::move(owner)) {}
  void alertViewClickedButtonAtIndex(const std::shared_ptr<kw::UIAlertView>&,
                                     int64_t index) override {
    if (auto owner = owner_.lock()) owner->debugDialogClickedButtonAtIndex(index);
  }

 private:
  std::weak_ptr<GADRenderedWebView> owner_;
};

void GADRenderedWebView::handleGesture() {
  if (!showDebug_) return;
  const bool hasInformation = !adDebugDialog().empty();
  // One delegate is made per view and reused by every later dialog it opens.
  if (!debugDialogDelegate_)
    debugDialogDelegate_ = std::make_shared<DebugDialogDelegate>(sharedAs<GADRenderedWebView>());
  alertView_ = std::make_shared<kw::UIAlertView>(
      "Debug Creative Info",
      hasInformation ? adDebugDialog() : "Creative information is not available",
      debugDialogDelegate_, "OK");
  alertView_->addButtonWithTitle("Publisher Toolbar");
  if (hasInformation) {
    alertView_->addButtonWithTitle("Copy");
    alertView_->addButtonWithTitle("Report");
  }
  alertView_->show();
}

void GADRenderedWebView::debugDialogClickedButtonAtIndex(int64_t index) {
  // The dialog is dropped before acting on the click, so the next gesture builds a fresh one.
  alertView_.reset();
  if (index == kPublisherToolbarButton) {
    // Offered as the page's own navigation: the ad's delegate recognises it and opens the
    // toolbar.
    kw::URLRequest request;
    request.url = kGADPublisherToolbarURL;
    if (auto listener = delegate())
      listener->webViewShouldStartLoadWithRequest(*this, request, kGADWebViewNavigationTypeOther);
    return;
  }
  // The information is read again at click time, not taken from the dialog. If it became empty in
  // the meantime, "Copy" and "Report" do nothing.
  const std::string information = adDebugDialog();
  if (information.empty()) return;
  if (index == kCopyButton) kw::UIPasteboard::generalPasteboard()->setString(information);
  if (index == kReportButton) reportBadAd(information);
}

void GADRenderedWebView::reportBadAd(const std::string& text) {
  GADBadAdUtil::shared()->reportBadAd(text);
}

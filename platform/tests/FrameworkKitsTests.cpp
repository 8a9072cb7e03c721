// The framework screens without a Linux twin: the store page against a local store endpoint,
// the composers and their device-root outbox, the event store's access and SQLite events, the
// event editor with and without a delegate, and the toolbar.
#include <gtest/gtest.h>

#include "platform/device/DeviceProfile.h"
#include "platform/eventkit/EKEventEditViewController.h"
#include "platform/messageui/MFComposeOutbox.h"
#include "platform/messageui/MFMailComposeViewController.h"
#include "platform/messageui/MFMessageComposeViewController.h"
#include "platform/storekitui/SKStoreProductViewController.h"
#include "platform/testing/DeviceRootTest.h"
#include "platform/testing/LocalHttpServer.h"
#include "platform/testing/Spin.h"
#include "platform/uikit/UIToolbar.h"
#include "platform/uikit/UIWindow.h"

namespace kw {
namespace {

// Tear-down puts back the device profile and the store endpoint, which tests here change, so the
// changes do not carry over into later tests.
class FrameworkKitsTest : public testing::DeviceRootTest {
 protected:
  void TearDown() override {
    // nullopt drops any profile set with setCurrent.
    DeviceProfile::setCurrent(std::nullopt);
    // Points the store page back at its default endpoint after a test has pointed it at a local
    // server that no longer exists.
    SKStoreProductViewController::setStoreEndpoint("https://store.localhost/lookup");
    DeviceRootTest::TearDown();
  }
};

TEST_F(FrameworkKitsTest, TheStorePageLoadsAProductOrReportsWhyNot) {
  testing::LocalHttpServer server;
  // The route answers by the "id" query parameter: 42 gives a product, 7 gives a 200 reply whose
  // body is not JSON, and anything else gives 404.
  server.on("GET", "/lookup", [](const testing::RecordedRequest& request) {
    if (request.queryParameter("id") == "42")
      return testing::Reply{200, R"({"name": "Kernwell Fonts"})", "application/json", {}};
    if (request.queryParameter("id") == "7")
      return testing::Reply{200, "not json", "text/plain", {}};
    return testing::Reply{404, "", "text/plain", {}};
  });
  SKStoreProductViewController::setStoreEndpoint(server.url("/lookup"));

  // requests is how many lookups the case must send: an identifier that is not a number, or no
  // identifier, must fail without reaching the server.
  struct Case {
    const char* name;
    Value identifier;
    bool loads;
    size_t requests;
  };
  const Case cases[] = {
      {"known product as a number", Value(int64_t{42}), true, 1},
      {"known product as text", Value("42"), true, 1},
      {"unknown product", Value("43"), false, 1},
      {"answer that is no product", Value("7"), false, 1},
      {"identifier that is no number", Value("42; drop"), false, 0},
      {"no identifier", Value(), false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The server keeps counting across the loop, so each case counts its own requests from this
    // point.
    const size_t before = server.requestCount();
    auto page = std::make_shared<SKStoreProductViewController>();
    std::optional<bool> result;
    Dictionary parameters;
    // The "no identifier" case leaves the key out entirely instead of storing a null value.
    if (!c.identifier.isNull())
      parameters[SKStoreProductParameterITunesItemIdentifier] = c.identifier;
    // The completion may run later on the main loop, so the test spins the loop until it has set
    // result.
    page->loadProductWithParameters(parameters,
                                    [&](const Status& loaded) { result = loaded.ok(); });
    ASSERT_TRUE(testing::spinMainUntil([&] { return result.has_value(); }));
    EXPECT_EQ(*result, c.loads);
    // Any failure, bad identifier or bad answer alike, must leave the page in Failed.
    EXPECT_EQ(page->loadState(), c.loads ? SKStoreProductViewController::LoadState::Loaded
                                         : SKStoreProductViewController::LoadState::Failed);
    EXPECT_EQ(server.requestCount() - before, c.requests);
    if (c.loads) {
      EXPECT_EQ(page->productName(), "Kernwell Fonts");
    }
  }
}

// Keeps every result both composers report, in order, so the tests can compare the whole sequence.
class RecordingComposeDelegate : public MFMailComposeViewControllerDelegate,
                                 public MFMessageComposeViewControllerDelegate {
 public:
  void mailComposeControllerDidFinishWithResult(MFMailComposeViewController&,
                                                MFMailComposeResult result,
                                                const Status&) override {
    mail.push_back(result);
  }
  void messageComposeViewControllerDidFinishWithResult(MFMessageComposeViewController&,
                                                       MessageComposeResult result) override {
    messages.push_back(result);
  }
  std::vector<MFMailComposeResult> mail;
  std::vector<MessageComposeResult> messages;
};

TEST_F(FrameworkKitsTest, SentMessagesLandInTheOutboxInOrderAndCancelledOnesDoNot) {
  auto delegate = std::make_shared<RecordingComposeDelegate>();
  auto mail = std::make_shared<MFMailComposeViewController>();
  mail->setMailComposeDelegate(delegate);
  mail->setToRecipients({"fonts@kernwell.localhost"});
  mail->setCcRecipients({"a@x.localhost", "b@x.localhost"});
  mail->setSubject("Hello");
  mail->setMessageBody("Body", false);
  // Cancel is reported as Cancelled and stores nothing; the same controller can then send, and
  // send again after the subject changes.
  mail->cancel();
  mail->send();
  mail->setSubject("Second");
  mail->send();
  // Three actions give three results, while the outbox holds only the two messages that were sent.
  EXPECT_EQ(delegate->mail, (std::vector<MFMailComposeResult>{MFMailComposeResult::Cancelled,
                                                              MFMailComposeResult::Sent,
                                                              MFMailComposeResult::Sent}));
  // Reads the stored messages back from the outbox folder under the root, in the order they were
  // sent, each as a dictionary of fields.
  auto sent = MFOutboxMessages(kMFMailOutboxPath);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0]["subject"].stringValue(), "Hello");
  // The two cc recipients are stored as a list of two.
  EXPECT_EQ(sent[0]["cc"].count(), 2u);
  EXPECT_EQ(sent[1]["subject"].stringValue(), "Second");

  auto text = std::make_shared<MFMessageComposeViewController>();
  text->setMessageComposeDelegate(delegate);
  text->setRecipients({"555", "556"});
  text->setBody("hi");
  text->send();
  EXPECT_EQ(delegate->messages, std::vector<MessageComposeResult>{MessageComposeResult::Sent});
  auto texts = MFOutboxMessages(kMFMessageOutboxPath);
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_EQ(texts[0]["body"].stringValue(), "hi");

  // A file where the outbox folder should be: the message cannot be kept, and says so.
  std::filesystem::remove_all(hostPath(kMFMessageOutboxPath));
  // A plain file now sits where the outbox folder should be, so storing the message fails and the
  // delegate gets Failed instead of Sent.
  writeFile(kMFMessageOutboxPath, "not a folder");
  text->send();
  EXPECT_EQ(delegate->messages.back(), MessageComposeResult::Failed);
}

TEST_F(FrameworkKitsTest, SendingTextAndCalendarAccessComeFromTheDeviceProfile) {
  // Runs once with both features on and once with both off. CanSendText is given as the text "1"
  // or "0" and CalendarAccess as a bool, and each profile is the current one with only these keys
  // changed.
  for (bool on : {true, false}) {
    DeviceProfile profile = DeviceProfile::current().applying(
        Dictionary{{"CanSendText", Value(on ? "1" : "0")}, {"CalendarAccess", Value(on)}});
    DeviceProfile::setCurrent(profile);
    EXPECT_EQ(MFMessageComposeViewController::canSendText(), on);
    EXPECT_EQ(EKEventStore::accessGranted(), on);
    std::optional<bool> granted;
    // The request must not answer before it returns; spinning the main loop then delivers the
    // answer taken from the profile.
    EKEventStore().requestAccessToEntityType(EKEntityTypeEvent,
                                             [&](bool answer, const Status&) { granted = answer; });
    EXPECT_FALSE(granted.has_value());  // answered later, as the user would
    ASSERT_TRUE(testing::spinMainUntil([&] { return granted.has_value(); }));
    EXPECT_EQ(*granted, on);
  }
}

// Keeps each completion action the editor reports, so a test can count delegate calls.
class RecordingEditDelegate : public EKEventEditViewDelegate {
 public:
  void eventEditViewControllerDidCompleteWithAction(EKEventEditViewController&,
                                                    EKEventEditViewAction action) override {
    actions.push_back(action);
  }
  std::vector<EKEventEditViewAction> actions;
};

TEST_F(FrameworkKitsTest, TheEditorSavesValidEventsToSQLiteAndTellsItsDelegate) {
  auto delegate = std::make_shared<RecordingEditDelegate>();
  struct Case {
    const char* name;
    std::optional<Date> start, end;
    bool granted;
    bool saves;
  };
  // Only the first case saves: a missing start, an end before the start, or refused calendar
  // access each make save() fail without calling the delegate.
  const Case cases[] = {
      {"valid", Date{1000}, Date{2000}, true, true},
      {"no start", std::nullopt, Date{2000}, true, false},
      {"ends before it starts", Date{3000}, Date{2000}, true, false},
      {"access refused", Date{1000}, Date{2000}, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Calendar access is set for each case through the profile, which is where the "access
    // refused" case gets its refusal.
    DeviceProfile::setCurrent(
        DeviceProfile::current().applying(Dictionary{{"CalendarAccess", Value(c.granted)}}));
    auto editor = std::make_shared<EKEventEditViewController>();
    editor->setEditViewDelegate(delegate);
    // The event is created against the editor's own store, the one its save() writes to.
    auto event = EKEvent::eventWithEventStore(editor->eventStore());
    event->title = c.name;
    event->startDate = c.start;
    event->endDate = c.end;
    editor->setEvent(event);
    // The delegate is shared by every case, so each case counts its calls from this point.
    const size_t before = delegate->actions.size();
    EXPECT_EQ(editor->save().ok(), c.saves);
    EXPECT_EQ(delegate->actions.size() - before, c.saves ? 1u : 0u);
  }
  // The events are read back with the default profile, so the test relies on that profile allowing
  // calendar access.
  DeviceProfile::setCurrent(std::nullopt);
  auto events = EKEventStore().events();
  ASSERT_TRUE(events.ok());
  // Only the valid event reached the database, so exactly one event comes back.
  ASSERT_EQ(events.value().size(), 1u);
  EXPECT_EQ(events.value()[0].title, "valid");
  EXPECT_EQ(events.value()[0].endDate->secondsSince1970, 2000);
  // The saved events live in a SQLite file at kDatabasePath inside the root.
  EXPECT_TRUE(std::filesystem::exists(hostPath(EKEventStore::kDatabasePath)));
}

TEST_F(FrameworkKitsTest, AnEditorWithoutADelegateClosesItselfOnSaveOrCancel) {
  // A visible key window with a root controller is needed for the root to present the editor.
  auto window = std::make_shared<UIWindow>(CGRectMake(0, 0, 320, 480));
  auto root = std::make_shared<UIViewController>();
  window->setRootViewController(root);
  window->makeKeyAndVisible();
  // No delegate is set, so both save and cancel must dismiss the editor themselves.
  for (bool save : {true, false}) {
    auto editor = std::make_shared<EKEventEditViewController>();
    auto event = EKEvent::eventWithEventStore(editor->eventStore());
    event->startDate = Date{1};
    event->endDate = Date{2};
    editor->setEvent(event);
    // false presents the editor without animation, and it must be the presented controller at
    // once.
    root->presentViewController(editor, false);
    ASSERT_EQ(root->presentedViewController(), editor);
    if (save) {
      EXPECT_TRUE(editor->save().ok());
    } else {
      editor->cancel();
    }
    // Dismissal may finish on the main loop, so the test spins until nothing is presented.
    ASSERT_TRUE(testing::spinMainUntil([&] { return root->presentedViewController() == nullptr; }));
  }
  window->setHidden(true);
}

TEST_F(FrameworkKitsTest, TheToolbarPressesEnabledItemsByNameAndSkipsSpaces) {
  int reloads = 0;
  // A flexible space is only layout: the toolbar neither numbers it nor lets it be pressed.
  auto space = std::make_shared<UIBarButtonItem>(UIBarButtonSystemItem::FlexibleSpace);
  auto reload = std::make_shared<UIBarButtonItem>(UIBarButtonSystemItem::Refresh,
                                                  [&](const auto&) { ++reloads; });
  auto share = std::make_shared<UIBarButtonItem>(UIBarButtonSystemItem::Action);
  share->setEnabled(false);
  share->setAccessibilityLabel("View in Safari");
  auto back =
      std::make_shared<UIBarButtonItem>(std::shared_ptr<UIImage>(), UIBarButtonItemStyle::Plain);
  back->setAccessibilityLabel("Back");
  UIToolbar toolbar;
  // The null entry is dropped, which leaves five items; the space is passed twice and both copies
  // stay.
  toolbar.setItems({back, space, reload, nullptr, space, share});
  EXPECT_EQ(toolbar.items().size(), 5u);
  EXPECT_TRUE(space->isFlexibleSpace());
  // Numbers count only items that are not spaces, and a disabled item is shown in parentheses. The
  // Action item is named Share, not by its accessibility label, while Back has only its label.
  EXPECT_EQ(toolbar.textDescription(), "0 Back | 1 Refresh | (2 Share)");
  EXPECT_TRUE(toolbar.pressItemNamed("Refresh"));
  // A disabled item is not pressed and gives false, and an empty name matches no item.
  EXPECT_FALSE(toolbar.pressItemNamed("Share"));
  EXPECT_FALSE(toolbar.pressItemNamed(""));
  // Only the single press of Refresh ran its action.
  EXPECT_EQ(reloads, 1);
}

}  // namespace
}  // namespace kw

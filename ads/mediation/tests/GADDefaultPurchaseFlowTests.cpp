// The default purchase flow against scripted stores: offers checked with the store (once per
// product), bought through the payment queue, handed to the publisher when paid and reported
// when cancelled, failed, refused or unavailable; the store's unfinished transactions come
// back to the flow in a new process after a crash.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ads/core/public/GADInAppPurchase.h"
#include "ads/core/seams/GADMToGADGlue.h"
#include "ads/core/util/GADMacros.h"
#include "ads/mediation/GADDefaultInAppPurchase.h"
#include "ads/mediation/GADMediationClassesRegistration.h"
#include "ads/mediation/GADPaymentTransactionObserver.h"
#include "platform/device/DeviceRoot.h"
#include "platform/foundation/ClassRegistry.h"
#include "platform/storekit/SKPaymentQueue.h"
#include "platform/storekit/StoreStandIn.h"
#include "platform/testing/DeviceRootTest.h"
#include "platform/testing/HiddenCase.h"
#include "platform/testing/LocalHttpServer.h"
#include "platform/testing/Spin.h"
#include "platform/uikit/TextFrontEnd.h"
#include "platform/uikit/UIAlertView.h"
#include "platform/uikit/UIViewController.h"
#include "platform/uikit/UIWindow.h"

namespace {

using kw::StoreStandIn;
using kw::testing::drainMain;
using kw::testing::spinMainUntil;
using Payment = StoreStandIn::PaymentOutcome;
using Requests = StoreStandIn::RequestOutcome;

// The single log line expected when the store cannot vouch for "gold": it is left out of the
// catalogue or the products request fails.
constexpr const char* kInvalidLine =
    "\"gold\" is not a valid product ID or could not be validated. Verify your ad "
    "configuration.";

// One counter shared by every reporter the class registry makes; SetUp and each table case set it
// back to 0.
int& conversions() {
  static int count = 0;
  return count;
}

class CountingConversionReporter final : public ACTConversionReporter {
 public:
  void initWithProductID(const std::optional<std::string>&, const std::optional<std::string>&,
                         bool) override {}
  // Each report counts one conversion and claims success; the product, value and repeatable flag
  // given at init are ignored.
  bool report() override {
    ++conversions();
    return true;
  }
};

void registerConversionReporter() {
  // Registers the counting reporter under ACTConversionReporter's class name, so any lookup of
  // that class by name gets a reporter that bumps conversions().
  kw::ClassRegistry::registerClass(
      kw::ClassDescription(ACTConversionReporter::kClassName)
          .superclass("NSObject")
          .instanceMethods({"initWithProductID:value:isRepeatable:", "report"})
          .factory<ACTConversionReporter>(
              [] { return std::make_shared<CountingConversionReporter>(); }));
}

class LogLines final : public GADLogChecker {
 public:
  void message(const std::string& text) override { lines.push_back(text); }
  std::vector<std::string> lines;
};

// The publisher: answers shouldStart with `answer`, keeps each paid purchase (with the offer it
// came with, before finishing clears it) and finishes it `finishes` times.
class Publisher final : public GADDefaultInAppPurchaseDelegate {
 public:
  void userDidPayForPurchase(const std::shared_ptr<GADDefaultInAppPurchase>& purchase) override {
    paid.push_back(purchase);
    offers.push_back(purchase->inAppPurchase());
    // finishes is 2 by default, so every purchase is finished twice; the "paid, finished twice"
    // case still expects one conversion and one paid ping.
    for (int i = 0; i < finishes; ++i) purchase->finishTransaction();
  }
  std::optional<bool> shouldStartPurchaseForProductID(const std::string& productID,
                                                      int64_t quantity) override {
    // Each question is recorded as "<product> <quantity>", e.g. "gold 1"; a nullopt answer is
    // handled like true in the table, and false refuses the offer.
    asked.push_back(productID + " " + std::to_string(quantity));
    return answer;
  }
  std::optional<bool> answer;
  int finishes = 2;
  std::vector<std::string> asked;
  std::vector<std::shared_ptr<GADDefaultInAppPurchase>> paid;
  std::vector<std::shared_ptr<GADInAppPurchase>> offers;
};

class DefaultPurchaseFlowTest : public kw::testing::DeviceRootTest {
 protected:
  void SetUp() override {
    DeviceRootTest::SetUp();
    // The mediation classes and the counting reporter are registered before any purchase is
    // delivered.
    registerAdMediationClasses();
    registerConversionReporter();
    conversions() = 0;
    resetAll();
    GADMacros::setLogChecker(log_);
    // A key, visible window lets the "Whoops!" alert be drawn by TextFrontEnd::drawKeyWindow for
    // whoopsShown.
    window_->setRootViewController(std::make_shared<kw::UIViewController>());
    window_->makeKeyAndVisible();
    // Every report ping path is answered 200, so each ping that is sent reaches
    // server_.requests().
    server_.on("GET", "/report/*", kw::testing::Reply{200, "", "text/plain", {}});
  }
  void TearDown() override {
    resetAll();
    GADMacros::setLogChecker(nullptr);
    DeviceRootTest::TearDown();
  }
  static void resetAll() {
    drainMain();
    GADPaymentTransactionObserver::sharedInstance()->resetForTesting();
    StoreStandIn::resetForTesting();
    kw::SKPaymentQueue::setCanMakePayments(true);
    kw::UIAlertView::resetForTesting();
  }

  // An offer of `quantity` gold whose report URL names it by `tag`.
  std::shared_ptr<GADInAppPurchase> offer(const std::string& tag, int64_t quantity = 1) {
    auto purchase = std::make_shared<GADInAppPurchase>();
    purchase->setProductID("gold");
    purchase->setQuantity(quantity);
    // The placeholders are filled per outcome; a paid offer tagged c1-o1 pings
    // /report/c1-o1?status=1&sku=gold&quantity=1.
    purchase->setReportingURLStringFormats(
        {server_.url("/report/" + tag + "?status=@status@&sku=@sku@&quantity=@quantity@")});
    return purchase;
  }
  // The report pings of offers tagged `prefix`... that reached the server, sorted, each
  // without the prefix.
  std::vector<std::string> pings(const std::string& prefix) const {
    std::vector<std::string> seen;
    const std::string start = "/report/" + prefix;
    for (const auto& request : server_.requests()) {
      // rfind(start, 0) == 0 is a prefix test; stripping the prefix turns /report/c3-o1?... into
      // /report/o1?..., and sorting removes any dependence on the order pings arrive in.
      if (request.path.rfind(start, 0) == 0)
        seen.push_back("/report/" + request.path.substr(start.size()) + "?" + request.query);
    }
    std::sort(seen.begin(), seen.end());
    return seen;
  }
  // Hands the offer over as a slot does: to the purchase delegate the ads core is given.
  static void deliver(const std::shared_ptr<GADInAppPurchase>& purchase) {
    // The flow delegate is null while the default flow is off, so this asserts that a case
    // delivers only with the flow enabled.
    auto flow = GADDefaultPurchaseFlowDelegate();
    ASSERT_NE(flow, nullptr);
    flow->didReceiveInAppPurchase(purchase);
  }
  static bool whoopsShown() {
    auto alerts = kw::UIAlertView::visibleAlerts();
    // The alert must show the exact title, text and single [0 OK] button, be the only visible
    // alert and have no delegate.
    return kw::TextFrontEnd::drawKeyWindow().find(
               "+-- Whoops! --\n| Sorry, the product is "
               "currently unavailable.\n| [0 OK]") != std::string::npos &&
           alerts.size() == 1 && alerts[0]->delegate() == nullptr;
  }

  std::shared_ptr<LogLines> log_ = std::make_shared<LogLines>();
  std::shared_ptr<kw::UIWindow> window_ =
      std::make_shared<kw::UIWindow>(kw::CGRectMake(0, 0, 320, 480));
  kw::testing::LocalHttpServer server_;
};

TEST_F(DefaultPurchaseFlowTest, ScriptedStores) {
  // Together delivers every offer at once; OneAtATime waits for each payment before the next
  // offer, so the second is validated from the cache; OffWhileChecking switches the flow off while
  // the products request is held.
  enum class Drive { Together, OneAtATime, OffWhileChecking };
  struct Case {
    const char* name;
    std::vector<kw::SKProduct> catalogue;
    Requests requests;
    std::vector<Payment> script;
    std::optional<bool> publisherAnswer;
    int offers;
    Drive drive;
    // Expected: report pings by offer tag and status, offers handed over in order, store
    // traffic, the alert and the publisher log line.
    std::vector<std::string> pings;
    std::vector<std::string> paid;
    int conversions;
    size_t payments;
    size_t productsRequests;
    bool alert;
    bool logLine;
  };
  const std::vector<kw::SKProduct> gold = {kw::SKProduct("gold", "Gold", "", "0.99")};
  // In these cases paid pings status 1, cancelled 2, failed, refused and flow-off 0, and unknown
  // product or failed products request 3.
  const std::string o1 = "/report/o1?status=", o2 = "/report/o2?status=";
  const std::string q = "&sku=gold&quantity=1";
  // A refusal comes before the store is asked: no products request and no payment, yet an alert.
  // An unknown product or a failed request also shows the alert, adds the log line and adds no
  // payment.
  const Case cases[] = {
      {"paid, finished twice",
       gold,
       Requests::Answer,
       {},
       std::nullopt,
       1,
       Drive::Together,
       {o1 + "1" + q},
       {"o1"},
       1,
       1,
       1,
       false,
       false},
      {"publisher agrees",
       gold,
       Requests::Answer,
       {},
       true,
       1,
       Drive::Together,
       {o1 + "1" + q},
       {"o1"},
       1,
       1,
       1,
       false,
       false},
      {"cancelled",
       gold,
       Requests::Answer,
       {Payment::Cancelled},
       std::nullopt,
       1,
       Drive::Together,
       {o1 + "2" + q},
       {},
       0,
       1,
       1,
       false,
       false},
      {"failed",
       gold,
       Requests::Answer,
       {Payment::Failed},
       std::nullopt,
       1,
       Drive::Together,
       {o1 + "0" + q},
       {},
       0,
       1,
       1,
       false,
       false},
      {"not in the store",
       {},
       Requests::Answer,
       {},
       std::nullopt,
       1,
       Drive::Together,
       {o1 + "3" + q},
       {},
       0,
       0,
       1,
       true,
       true},
      {"products request failed",
       gold,
       Requests::Fail,
       {},
       std::nullopt,
       1,
       Drive::Together,
       {o1 + "3" + q},
       {},
       0,
       0,
       1,
       true,
       true},
      {"publisher refuses",
       gold,
       Requests::Answer,
       {},
       false,
       1,
       Drive::Together,
       {o1 + "0" + q},
       {},
       0,
       0,
       0,
       true,
       false},
      {"two equal offers",
       gold,
       Requests::Answer,
       {},
       std::nullopt,
       2,
       Drive::Together,
       {o1 + "1" + q, o2 + "1" + q},
       {"o1", "o2"},
       2,
       2,
       2,
       false,
       false},
      {"second offer from the cache",
       gold,
       Requests::Answer,
       {},
       std::nullopt,
       2,
       Drive::OneAtATime,
       {o1 + "1" + q, o2 + "1" + q},
       {"o1", "o2"},
       2,
       2,
       1,
       false,
       false},
      {"flow off while checking",
       gold,
       Requests::Hold,
       {},
       std::nullopt,
       1,
       Drive::OffWhileChecking,
       {o1 + "0" + q},
       {},
       0,
       0,
       1,
       false,
       false},
  };
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Pings of earlier cases may still be on their way: each case's offers have their own tags.
    const std::string prefix = "c" + std::to_string(++index) + "-";
    // Each case starts from reset shared state; the observer reset also drops the previous case's
    // publisher, which would otherwise stay as the first delegate and win over the new one.
    resetAll();
    conversions() = 0;
    log_->lines.clear();
    // An empty catalogue leaves "gold" unknown to the store; payments with no scripted outcome end
    // paid in these cases.
    ASSERT_TRUE(StoreStandIn::setCatalogue(c.catalogue).ok());
    StoreStandIn::setProductsRequestOutcome(c.requests);
    for (Payment outcome : c.script) StoreStandIn::scriptPayment("gold", outcome);
    auto publisher = std::make_shared<Publisher>();
    publisher->answer = c.publisherAnswer;
    // A new publisher per case, so its questions, purchases and offers belong to this case only.
    GADDefaultInAppPurchase::enableDefaultPurchaseFlowWithDelegate(publisher);

    std::vector<std::shared_ptr<GADInAppPurchase>> offers;
    for (int i = 0; i < c.offers; ++i) {
      offers.push_back(offer(prefix + "o" + std::to_string(i + 1)));
      deliver(offers.back());
      if (c.drive == Drive::OneAtATime) {
        // The wait continues until this offer's payment has been added, so the next offer comes
        // after the product is in the validation cache.
        ASSERT_TRUE(
            spinMainUntil([&] { return StoreStandIn::paymentsAdded().size() > size_t(i); }));
      }
    }
    if (c.drive == Drive::OffWhileChecking) {
      // The products request is held until one is pending; the flow is then switched off and the
      // request released, so validation finishes with no delegate and the offer is reported with
      // status 0.
      ASSERT_TRUE(spinMainUntil([] { return StoreStandIn::heldProductsRequestCount() == 1; }));
      GADDefaultInAppPurchase::disableDefaultPurchaseFlow();
      EXPECT_EQ(GADDefaultPurchaseFlowDelegate(), nullptr);
      StoreStandIn::releaseProductsRequests();
    }
    // Waits for at least the expected pings and purchases and for an empty payment queue, then
    // drains so later work has run before the exact counts.
    ASSERT_TRUE(spinMainUntil([&] {
      return pings(prefix).size() >= c.pings.size() && publisher->paid.size() >= c.paid.size() &&
             kw::SKPaymentQueue::defaultQueue().transactions().empty();
    }));
    drainMain();

    std::vector<std::string> handedOver;
    for (const auto& given : publisher->offers) {
      // Matches each offer handed to the publisher by pointer with the delivered ones; an offer
      // the flow made itself is named "fresh".
      auto found = std::find(offers.begin(), offers.end(), given);
      handedOver.push_back(
          found == offers.end() ? "fresh" : "o" + std::to_string(found - offers.begin() + 1));
    }
    EXPECT_EQ(handedOver, c.paid);
    for (const auto& purchase : publisher->paid) {
      EXPECT_EQ(purchase->productID(), "gold");
      EXPECT_EQ(purchase->quantity(), 1);
      // After finishing, a purchase keeps product and quantity but no longer holds its transaction
      // or its offer.
      EXPECT_EQ(purchase->paymentTransaction(), nullptr);
      EXPECT_EQ(purchase->inAppPurchase(), nullptr);
    }
    EXPECT_EQ(conversions(), c.conversions);
    EXPECT_EQ(StoreStandIn::paymentsAdded().size(), c.payments);
    EXPECT_EQ(StoreStandIn::productsRequestCount(), c.productsRequests);
    EXPECT_EQ(whoopsShown(), c.alert) << kw::TextFrontEnd::drawKeyWindow();
    EXPECT_EQ(log_->lines,
              c.logLine ? std::vector<std::string>{kInvalidLine} : std::vector<std::string>{});
    // The publisher is asked once per offer, even in cases where the store then rejects the
    // product.
    EXPECT_EQ(publisher->asked, std::vector<std::string>(size_t(c.offers), "gold 1"));
    auto observer = GADPaymentTransactionObserver::sharedInstance();
    // After each case the shared observer holds no active purchase and no pending products
    // request.
    EXPECT_TRUE(observer->activeInAppPurchases().empty());
    EXPECT_EQ(observer->activeProductsRequestCount(), 0u);
    std::vector<std::string> expected = c.pings;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(pings(prefix), expected);
  }
}

TEST_F(DefaultPurchaseFlowTest, EnablingKeepsTheFirstDelegateAndCachesFollowTheStore) {
  auto observer = GADPaymentTransactionObserver::sharedInstance();
  // Enabling with no delegate leaves the flow off, and the flow delegate stays null.
  GADDefaultInAppPurchase::enableDefaultPurchaseFlowWithDelegate(nullptr);
  EXPECT_FALSE(observer->isDefaultPurchaseFlowEnabled());
  EXPECT_EQ(GADDefaultPurchaseFlowDelegate(), nullptr);
  auto first = std::make_shared<Publisher>();
  auto second = std::make_shared<Publisher>();
  GADDefaultInAppPurchase::enableDefaultPurchaseFlowWithDelegate(first);
  // While enabled, a second enable keeps the first delegate; the flow delegate is the observer
  // itself.
  GADDefaultInAppPurchase::enableDefaultPurchaseFlowWithDelegate(second);
  EXPECT_EQ(observer->defaultInAppPurchaseDelegate(), first);
  EXPECT_EQ(GADDefaultPurchaseFlowDelegate(), observer);

  // Validation merges: the valid gain, the invalid lose, a failed answer changes nothing.
  ASSERT_TRUE(StoreStandIn::setCatalogue({kw::SKProduct("gold"), kw::SKProduct("silver")}).ok());
  int answers = 0;
  // Only the asked IDs are updated: first gold and silver become valid and lead invalid, then
  // silver turns invalid and lead valid while gold, not asked again, stays valid.
  observer->validateProductIDs({"gold", "silver", "lead"}, [&](auto, auto) { ++answers; });
  ASSERT_TRUE(spinMainUntil([&] { return answers == 1; }));
  EXPECT_EQ(observer->validProductIDs().size(), 2u);
  EXPECT_EQ(observer->invalidProducts(), (std::set<std::string>{"lead"}));
  ASSERT_TRUE(StoreStandIn::setCatalogue({kw::SKProduct("lead")}).ok());
  observer->validateProductIDs({"silver", "lead"}, [&](auto, auto) { ++answers; });
  ASSERT_TRUE(spinMainUntil([&] { return answers == 2; }));
  EXPECT_EQ(observer->validProductIDs().count("gold"), 1u);
  EXPECT_EQ(observer->validProductIDs().count("lead"), 1u);
  EXPECT_EQ(observer->validProductIDs().count("silver"), 0u);
  EXPECT_EQ(observer->invalidProducts(), (std::set<std::string>{"silver"}));
  StoreStandIn::setProductsRequestOutcome(Requests::Fail);
  // Seeded with {"x"} so the check below shows the callback reset it to nullopt on a failed
  // request.
  std::optional<std::set<std::string>> failedInvalid = std::set<std::string>{"x"};
  observer->validateProductIDs({"gold"}, [&](auto valid, auto invalid) {
    EXPECT_FALSE(valid.has_value());
    failedInvalid = invalid;
    ++answers;
  });
  ASSERT_TRUE(spinMainUntil([&] { return answers == 3; }));
  EXPECT_FALSE(failedInvalid.has_value());
  EXPECT_EQ(observer->validProductIDs().size(), 2u);
  EXPECT_EQ(observer->invalidProducts(), (std::set<std::string>{"silver"}));
  // Nothing to ask: answered at once, without the store.
  observer->validateProductIDs({}, [&](auto valid, auto invalid) {
    EXPECT_FALSE(valid || invalid);
    ++answers;
  });
  EXPECT_EQ(answers, 4);
  EXPECT_EQ(StoreStandIn::productsRequestCount(), 3u);

  // Disabling clears the kept delegate, so a later enable takes the new one.
  GADDefaultInAppPurchase::disableDefaultPurchaseFlow();
  EXPECT_EQ(observer->defaultInAppPurchaseDelegate(), nullptr);
  GADDefaultInAppPurchase::enableDefaultPurchaseFlowWithDelegate(second);
  EXPECT_EQ(observer->defaultInAppPurchaseDelegate(), second);
}

TEST_F(DefaultPurchaseFlowTest, ThePublishersOwnPaymentIsHandedOverWithAnOfferOfItsOwn) {
  ASSERT_TRUE(StoreStandIn::setCatalogue({kw::SKProduct("gold"), kw::SKProduct("silver")}).ok());
  auto publisher = std::make_shared<Publisher>();
  publisher->finishes = 0;
  GADDefaultInAppPurchase::enableDefaultPurchaseFlowWithDelegate(publisher);
  // An offer of gold waits in the queue while the application buys three silver itself.
  StoreStandIn::scriptPayment("gold", Payment::Held);
  deliver(offer("o1"));
  ASSERT_TRUE(spinMainUntil([] { return StoreStandIn::paymentsAdded().size() == 1; }));
  kw::SKMutablePayment own = kw::SKMutablePayment::paymentWithProduct(kw::SKProduct("silver"));
  own.setQuantity(3);
  // A payment the application adds itself is still handed to the publisher, with an offer made
  // from the payment: silver, quantity 3, no reporting URLs.
  kw::SKPaymentQueue::defaultQueue().addPayment(own);
  ASSERT_TRUE(spinMainUntil([&] { return publisher->paid.size() == 1; }));
  const auto& purchase = publisher->paid[0];
  EXPECT_EQ(purchase->productID(), "silver");
  EXPECT_EQ(purchase->quantity(), 3);
  ASSERT_NE(purchase->inAppPurchase(), nullptr);
  EXPECT_EQ(purchase->inAppPurchase()->productID(), "silver");
  EXPECT_EQ(purchase->inAppPurchase()->quantity(), 3);
  EXPECT_TRUE(purchase->inAppPurchase()->reportingURLStringFormats().empty());
  // Only the held gold offer is still active; the silver purchase is not counted there.
  EXPECT_EQ(GADPaymentTransactionObserver::sharedInstance()->activeInAppPurchases().size(), 1u);
  // Unfinished, the store keeps it.
  EXPECT_EQ(kw::SKPaymentQueue::defaultQueue().transactions().size(), 2u);
  purchase->finishTransaction();
  EXPECT_EQ(kw::SKPaymentQueue::defaultQueue().transactions().size(), 1u);
  EXPECT_EQ(conversions(), 1);
}

// The killed process and the one after it. KW_PURCHASE_ROOT is the shared device root,
// KW_PURCHASE_PIPE the descriptor each child reports on.
constexpr const char* kRootVariable = "KW_PURCHASE_ROOT";
// Both children read these variables, and runChild skips when either is missing.
constexpr const char* kPipeVariable = "KW_PURCHASE_PIPE";

class ChildPublisher final : public GADDefaultInAppPurchaseDelegate {
 public:
  explicit ChildPublisher(int fd, bool finish) : fd_(fd), finish_(finish) {}
  void userDidPayForPurchase(const std::shared_ptr<GADDefaultInAppPurchase>& purchase) override {
    const auto& offer = purchase->inAppPurchase();
    // " fresh" marks an offer with no reporting URLs, as the flow makes for a purchase it did not
    // deliver; any other offer, or no offer, prints " offered".
    say("paid " + purchase->productID() + " " + std::to_string(purchase->quantity()) +
        (offer && offer->reportingURLStringFormats().empty() ? " fresh" : " offered") + "\n");
    if (!finish_) {
      // Handing the purchase over takes a while: the process is killed meanwhile.
      for (;;) ::pause();
    }
    purchase->finishTransaction();
    // "finished" only if finishing emptied the queue; otherwise "kept".
    say(kw::SKPaymentQueue::defaultQueue().transactions().empty() ? "finished\n" : "kept\n");
    done = true;
  }
  void say(const std::string& line) const {
    // A short write ends the child with status 2, which the parent's exit-status check would
    // catch.
    if (::write(fd_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) ::_exit(2);
  }
  bool done = false;

 private:
  int fd_;
  bool finish_;
};

void runChild(bool finish) {
  const char* root = std::getenv(kRootVariable);
  const char* pipe = std::getenv(kPipeVariable);
  if (root == nullptr || pipe == nullptr) GTEST_SKIP() << "run by the purchase crash test only";
  // Both children use the parent's device root, so the unfinished transaction from the killed
  // child is there for the next one.
  kw::DeviceRoot::setPath(root);
  registerAdMediationClasses();
  StoreStandIn::resetForTesting();
  auto publisher = std::make_shared<ChildPublisher>(std::atoi(pipe), finish);
  GADDefaultInAppPurchase::enableDefaultPurchaseFlowWithDelegate(publisher);
  // Only the first child delivers an offer (gold, quantity 2); the second child only enables the
  // flow and waits for the transaction left in the store.
  if (!finish) {
    auto purchase = std::make_shared<GADInAppPurchase>();
    purchase->setProductID("gold");
    purchase->setQuantity(2);
    purchase->setReportingURLStringFormats({"http://127.0.0.1:9/unused"});
    GADDefaultPurchaseFlowDelegate()->didReceiveInAppPurchase(purchase);
  }
  ASSERT_TRUE(spinMainUntil([&] { return publisher->done; }));
}

// The DISABLED_ prefix keeps googletest from running these cases in a normal run; the crash test
// starts them by name in a child process.
TEST(DefaultPurchaseFlowChild, DISABLED_BuysUntilKilled) {
  runChild(false);
}

TEST(DefaultPurchaseFlowChild, DISABLED_EnablesTheFlowAgain) {
  runChild(true);
}

// Reads what a child writes until it closes its end.
std::string readAll(int fd) {
  std::string text;
  char buffer[256];
  // Reads until read returns 0, end of file once every write end is closed, or fails, appending
  // only the bytes that were read.
  for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, size_t(n));
  return text;
}

TEST_F(DefaultPurchaseFlowTest, APurchasePaidBeforeACrashIsHandedOverInTheNextProcess) {
  ASSERT_TRUE(StoreStandIn::setCatalogue({kw::SKProduct("gold")}).ok());
  // Both children get this root path, so what the first child leaves unfinished is seen by the
  // second.
  const std::string rootPath = root().string();
  {
    int report[2];
    ASSERT_EQ(::pipe(report), 0);
    ::fcntl(report[0], F_SETFD, FD_CLOEXEC);
    const pid_t child = kw::testing::startHiddenCase(
        "DefaultPurchaseFlowChild.DISABLED_BuysUntilKilled",
        {{kRootVariable, rootPath}, {kPipeVariable, std::to_string(report[1])}});
    ASSERT_GT(child, 0);
    ::close(report[1]);
    std::string line;
    char byte = 0;
    while (line.find('\n') == std::string::npos && ::read(report[0], &byte, 1) == 1) line += byte;
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    ::close(report[0]);
    EXPECT_EQ(line, "paid gold 2 offered\n");
    // The child must have died from SIGKILL and not ended on its own.
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
  }
  {
    int report[2];
    ASSERT_EQ(::pipe(report), 0);
    ::fcntl(report[0], F_SETFD, FD_CLOEXEC);
    const pid_t child = kw::testing::startHiddenCase(
        "DefaultPurchaseFlowChild.DISABLED_EnablesTheFlowAgain",
        {{kRootVariable, rootPath}, {kPipeVariable, std::to_string(report[1])}});
    ASSERT_GT(child, 0);
    ::close(report[1]);
    // The second child reports the restored purchase and its finishing, then exits, which closes
    // the pipe and ends readAll.
    const std::string said = readAll(report[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    ::close(report[0]);
    // The offer died with the first process: the purchase comes with one of its own.
    EXPECT_EQ(said, "paid gold 2 fresh\nfinished\n");
    // A normal exit with status 0 means the child's spin ended with the purchase finished.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  // Finished for good: nothing is kept for a third process.
  StoreStandIn::resetForTesting();
  EXPECT_TRUE(kw::SKPaymentQueue::defaultQueue().transactions().empty());
}

}  // namespace

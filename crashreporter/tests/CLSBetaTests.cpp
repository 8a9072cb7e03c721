// Beta-update checks against a real server on 127.0.0.1, on a manual clock, in a test bundle
// that is signed for distribution (Kernwell itself is not): the update query and answers, the
// update's texts, the suspension after a check, the 900-second retry, and the alert answered
// through the text front end.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>

#include "crashreporter/CLSBetaClient.h"
#include "crashreporter/CLSBetaController.h"
#include "crashreporter/CLSBetaUpdate.h"
#include "crashreporter/setup/CLSDebugLog.h"
#include "crashreporter/tests/ServerFixture.h"
#include "platform/device/MainBundle.h"
#include "platform/runloop/Clock.h"
#include "platform/testing/LocalHttpServer.h"
#include "platform/testing/LogCapture.h"
#include "platform/testing/ScopedBundle.h"
#include "platform/testing/Spin.h"
#include "platform/text/Digest.h"
#include "platform/uikit/TextFrontEnd.h"
#include "platform/uikit/UIAlertView.h"
#include "platform/uikit/UIApplication.h"
#include "platform/uikit/UIWindow.h"

namespace {

using clstest::reply;
using kw::testing::RecordedRequest;

// Takes the test application's Info.plist and adds the signed-for-distribution flag; the
// controller checks for updates only in such a bundle.
kw::Dictionary signedInfo() {
  kw::Dictionary info = kw::testing::ScopedBundle::testApplicationInfo();
  info["DurodezazarSignedForDistribution"] = true;
  return info;
}

// The completion runs off the test thread. The mutex guards the dictionary and status, and the
// atomic count lets the main-loop spin poll without the lock.
struct Answer {
  std::mutex mutex;
  std::optional<kw::Dictionary> dictionary;
  kw::Status status;
  std::atomic<int> count{0};
};

class CLSBetaClientTest : public ::testing::Test {
 protected:
  // The fake facts supply the versions, slices and bundle that the update query and headers are
  // built from.
  void SetUp() override { client_->setClientDelegate(facts_); }
  // The returned Answer is the one shared member, so a caller reusing it must zero count first or
  // the wait ends at once.
  Answer& ask(const std::optional<std::string>& url) {
    client_->getUpdateWithURL(url, [this](const kw::Result<kw::Dictionary>& result) {
      std::lock_guard lock(answer_.mutex);
      // On failure the dictionary is cleared, so a value from an earlier answer never lingers.
      answer_.dictionary = result.ok() ? std::optional(result.value()) : std::nullopt;
      answer_.status = result.status();
      ++answer_.count;
    });
    // An EXPECT, not an ASSERT: on timeout the test records a failure and still returns the
    // Answer.
    EXPECT_TRUE(kw::testing::spinMainUntil([&] { return answer_.count.load() > 0; }));
    return answer_;
  }

  kw::testing::LocalHttpServer server_;
  std::shared_ptr<clstest::FakeClientFacts> facts_ = std::make_shared<clstest::FakeClientFacts>();
  std::shared_ptr<CLSBetaClient> client_ = std::make_shared<CLSBetaClient>("");
  Answer answer_;
};

TEST_F(CLSBetaClientTest, TheQueryJoinsTheEndpointOnce) {
  // The expected instance is the SHA-1 hex digest of "aabb".
  const std::string instance = kw::digestHex(kw::DigestAlgorithm::SHA1, "aabb");
  // Parameters come in alphabetical order.
  const std::string full = "build_version=7&display_version=1.2&instance=" + instance + "&source=3";
  // The query joins the endpoint with "?" or with "&" after an existing query, and a bare trailing
  // "?" is reused, not doubled. A fragment stays after the query. An empty, relative or absent
  // endpoint gives no URL.
  const struct {
    std::optional<std::string> endpoint;
    std::optional<std::string> url;
  } cases[] = {
      {"http://beta.localhost/update", "http://beta.localhost/update?" + full},
      {"http://beta.localhost/update?app=7", "http://beta.localhost/update?app=7&" + full},
      {"http://beta.localhost/update?", "http://beta.localhost/update?" + full},
      {"http://beta.localhost/update#top", "http://beta.localhost/update?" + full + "#top"},
      {"", std::nullopt},
      {"/relative/only", std::nullopt},
      {std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    // value_or("-") labels the absent-endpoint row in a failure message.
    EXPECT_EQ(client_->appendUpdateQueryParamsToURL(c.endpoint), c.url) << c.endpoint.value_or("-");
  }
  // Without a short version and an instance identifier only the build and the source remain.
  facts_->shortVersion.reset();
  facts_->slices.reset();
  facts_->bundle = "com.kernwell.tests";
  // Without a short version, display_version is left out. Without slices, the instance reads
  // "(unknown)", percent-encoded in the query.
  EXPECT_EQ(client_->appendUpdateQueryParamsToURL("http://beta.localhost/u"),
            "http://beta.localhost/u?build_version=7&instance=%28unknown%29&source=3");
}

TEST_F(CLSBetaClientTest, AnswersBecomeADictionaryOrTheBetaError) {
  // Only a 200 answer holding a JSON object becomes a dictionary. An array, a server error or a
  // non-JSON body each become the beta error domain with code -1.
  const struct {
    const char* name;
    kw::testing::Reply reply;
    bool dictionary;
  } cases[] = {
      {"a dictionary", reply(200, "{\"url\":\"http://b.localhost/i\"}", "application/json"), true},
      {"an array", reply(200, "[1]", "application/json"), false},
      {"a server error", reply(500, "{}", "application/json"), false},
      {"plain text", reply(200, "hello"), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server_.on("GET", "/update", c.reply);
    // answer_ is reused across cases, so the count is zeroed before each ask.
    answer_.count = 0;
    Answer& answer = ask(server_.url("/update"));
    std::lock_guard lock(answer.mutex);
    EXPECT_EQ(answer.dictionary.has_value(), c.dictionary);
    if (!c.dictionary) {
      ASSERT_FALSE(answer.status.ok());
      EXPECT_EQ(answer.status.error().domain, kCLSBetaErrorDomain);
      EXPECT_EQ(answer.status.error().code, -1);
    }
  }
  // Each request carries the API key from the facts and an X-DURODEZAZAR-D header whose length is
  // a non-zero multiple of 32.
  const RecordedRequest request = server_.requests().back();
  EXPECT_EQ(request.header("X-DURODEZAZAR-API-KEY"), "api-key-1");
  EXPECT_EQ(request.header("X-DURODEZAZAR-D").size() % 32, 0u);
  EXPECT_FALSE(request.header("X-DURODEZAZAR-D").empty());
  EXPECT_EQ(request.queryParameter("build_version"), "7");
  // An endpoint that is no URL is never asked.
  answer_.count = 0;
  // An unchanged request count proves the malformed endpoint was rejected before any network call.
  // The completion still runs with the beta error.
  const size_t asked = server_.requestCount();
  Answer& none = ask(std::string("not a url"));
  EXPECT_EQ(server_.requestCount(), asked);
  std::lock_guard lock(none.mutex);
  ASSERT_FALSE(none.status.ok());
  EXPECT_EQ(none.status.error().domain, kCLSBetaErrorDomain);
}

TEST(CLSBetaUpdateTest, TextsComeFromTheStringsTableOrTheirDefaults) {
  kw::testing::ScopedBundle bundle(signedInfo());
  // Without a strings table, the texts are the built-in defaults, with the application's name
  // filled into the message.
  CLSBetaUpdate plain(kw::dict({{"url", "http://b.localhost/i"}, {"version_string", "2.0 (9)"}}));
  EXPECT_EQ(plain.url(), "http://b.localhost/i");
  EXPECT_EQ(plain.version(), "2.0 (9)");
  EXPECT_EQ(plain.promptTitle(), "New Build Available");
  EXPECT_EQ(plain.promptMessage(), "A new version of KernwellTests is available for testing.");
  EXPECT_EQ(plain.cancelLabel(), "Cancel");
  EXPECT_EQ(plain.installLabel(), "Install");
  // A url or version_string of the wrong type reads as absent, not as a converted value.
  CLSBetaUpdate odd(kw::dict({{"url", 7}, {"version_string", kw::Value(kw::Array{})}}));
  EXPECT_FALSE(odd.url());
  EXPECT_FALSE(odd.version());

  std::filesystem::create_directories(bundle.path() / "en.lproj");
  // The table overrides only the title and the message, and "%@" in the message is replaced by the
  // application's name. The install label keeps its default.
  std::ofstream(bundle.path() / "en.lproj" / "Durodezazar.strings")
      << "\"DurodezazarDistributionPromptTitle\" = \"Neuer Build\";\n"
         "\"DurodezazarDistributionPromptMessage\" = \"%@ gibt es neu.\";\n";
  kw::MainBundle::setBundlePath(bundle.path());  // read the table afresh
  // An empty dictionary is enough, since the prompt texts don't depend on the update's fields.
  CLSBetaUpdate translated(kw::dict({}));
  EXPECT_EQ(translated.promptTitle(), "Neuer Build");
  EXPECT_EQ(translated.promptMessage(), "KernwellTests gibt es neu.");
  EXPECT_EQ(translated.installLabel(), "Install");
}

class CLSBetaControllerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The server answers on its own thread, so the count and the reply are read and changed under
    // mutex_.
    server_.on("GET", "/update", [this](const RecordedRequest&) {
      std::lock_guard lock(mutex_);
      ++asked_;
      return reply_;
    });
    // A key window is needed for the alert to be shown and for drawKeyWindow to draw it.
    window_->makeKeyAndVisible();
    controller_->setBetaClient(client_);
    client_->setClientDelegate(facts_);
    // The opener accepts every URL, and the shared application records each opened URL for the
    // checks on openedURLs().
    kw::UIApplication::sharedApplication()->setURLOpener([](const std::string&) { return true; });
  }
  void TearDown() override {
    // Alerts and debug mode are process-wide, so they are reset for the next test.
    kw::UIAlertView::resetForTesting();
    CLSSetDebugModeEnabled(false);
  }
  void answer(int status, std::string body) {
    std::lock_guard lock(mutex_);
    reply_ = reply(status, std::move(body), "application/json");
  }
  int asked() {
    std::lock_guard lock(mutex_);
    return asked_;
  }
  void useSettings(kw::Dictionary beta) {
    // The endpoint always points at this fixture's server, whatever the case passes in.
    beta["update_endpoint"] = server_.url("/update");
    controller_->setSettings(std::make_shared<CLSSettings>(
        "", kw::dict({{"settings_version", 2}, {"beta", kw::Value(beta)}})));
  }
  // Three rounds of flushing the controller queue and then the main loop let work that one posts
  // to the other run before the test looks.
  void settle() {
    for (int i = 0; i < 3; ++i) {
      controller_->queue()->sync([] {});
      kw::testing::drainMain();
    }
  }
  bool alertShown() {
    return kw::testing::spinMainUntil([] { return !kw::UIAlertView::visibleAlerts().empty(); });
  }
  // Waits for the answer of the request number `n` to be handled.
  bool answered(int n) {
    // This waits until the server has seen n requests, then settles so the answer's handling on
    // the queue and the main loop has finished. The comma operator makes a successful wait yield
    // true.
    return kw::testing::spinMainUntil([&] { return asked() >= n; }) && (settle(), true);
  }

  // Time moves only when the test advances it, so suspension periods and retries are exact.
  kw::ScopedManualClock clock_;
  kw::testing::ScopedBundle bundle_{signedInfo()};
  kw::testing::LocalHttpServer server_;
  std::mutex mutex_;
  kw::testing::Reply reply_ = reply(200, "{}", "application/json");
  int asked_ = 0;
  std::shared_ptr<kw::UIWindow> window_ =
      std::make_shared<kw::UIWindow>(kw::CGRectMake(0, 0, 320, 480));
  std::shared_ptr<clstest::FakeClientFacts> facts_ = std::make_shared<clstest::FakeClientFacts>();
  std::shared_ptr<CLSBetaClient> client_ = std::make_shared<CLSBetaClient>("");
  std::shared_ptr<CLSBetaController> controller_ = std::make_shared<CLSBetaController>();
};

TEST_F(CLSBetaControllerTest, ASuccessfulCheckSuspendsChecksForTheSettingsPeriod) {
  const struct {
    const char* name;
    kw::Dictionary beta;
    double pause;
  } cases[] = {
      {"no duration", {}, 3600},
      {"two minutes", kw::dict({{"update_suspend_duration", 120}}), 120},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    controller_->allowChecks();
    useSettings(c.beta);
    const int before = asked();
    controller_->checkForUpdate();
    ASSERT_TRUE(answered(before + 1));
    ASSERT_TRUE(kw::testing::spinMainUntil([&] { return controller_->checksSuspended(); }));
    // Returns to the foreground within the period ask nothing.
    controller_->applicationWillEnterForeground();
    // One second short of the pause, checks are still suspended, and the foreground return then
    // causes no request.
    clock_.advanceSeconds(c.pause - 1);
    settle();
    controller_->applicationWillEnterForeground();
    settle();
    EXPECT_EQ(asked(), before + 1);
    // The last second ends the suspension, and the next foreground return asks once more.
    clock_.advanceSeconds(1);
    ASSERT_TRUE(kw::testing::spinMainUntil([&] { return !controller_->checksSuspended(); }));
    controller_->applicationWillEnterForeground();
    ASSERT_TRUE(answered(before + 2));
    // That answer suspends checks again before the next case begins.
    ASSERT_TRUE(kw::testing::spinMainUntil([&] { return controller_->checksSuspended(); }));
  }
  // Without settings, or outside a build signed for distribution, nothing is asked.
  controller_->allowChecks();
  // This unsigned bundle replaces the signed one for the rest of the test.
  kw::testing::ScopedBundle unsigned_(kw::testing::ScopedBundle::testApplicationInfo());
  EXPECT_FALSE(controller_->shouldGetUpdates());
  auto bare = std::make_shared<CLSBetaController>();
  // A controller that was never given settings never gets updates either.
  EXPECT_FALSE(bare->shouldGetUpdates());
}

TEST_F(CLSBetaControllerTest, AFailedCheckIsRetriedAfterNineHundredSecondsAndOthersAreDropped) {
  // Debug mode makes the controller log the scheduling line that the wait below looks for.
  CLSSetDebugModeEnabled(true);
  kw::testing::LogCapture log;
  useSettings({});
  // A 503 answer is a failed check, so a retry is scheduled 900 seconds out.
  answer(503, "{}");
  controller_->checkForUpdate();
  ASSERT_TRUE(kw::testing::spinMainUntil(
      [&] { return log.contains("[Durodezazar] Beta update load scheduled (900)"); }));
  controller_->checkForUpdate();  // dropped while the retry waits
  controller_->applicationWillEnterForeground();
  // At 899 seconds only the first request has been made. Neither the dropped check nor the
  // foreground return asked.
  clock_.advanceSeconds(899);
  settle();
  EXPECT_EQ(asked(), 1);
  // The reply is changed before the retry fires, so the retried request gets an update with a url.
  answer(200, "{\"url\":\"http://b.localhost/install\",\"version_string\":\"2.0\"}");
  clock_.advanceSeconds(1);
  ASSERT_TRUE(answered(2));
  // The retried check carries its completion: the update is offered.
  ASSERT_TRUE(alertShown());
  EXPECT_EQ(asked(), 2);
}

TEST_F(CLSBetaControllerTest, TheOfferIsAnsweredThroughTheFrontEnd) {
  std::istringstream in;
  std::ostringstream out;
  // The front end reads from an empty stream and writes to one the test ignores; it is driven only
  // through execute().
  kw::TextFrontEnd frontEnd(in, out, {});
  useSettings(kw::dict({{"update_suspend_duration", 10}}));
  // Waits for the suspension after the last answer, passes its 10 seconds, and returns to the
  // foreground. It then waits for the answer of request n.
  auto checkAgain = [&](int n) {
    EXPECT_TRUE(kw::testing::spinMainUntil([&] { return controller_->checksSuspended(); }));
    clock_.advanceSeconds(10);
    EXPECT_TRUE(kw::testing::spinMainUntil([&] { return !controller_->checksSuspended(); }));
    controller_->applicationWillEnterForeground();
    EXPECT_TRUE(answered(n));
  };

  // An answer without "url" and no earlier update: nothing to offer.
  controller_->checkForUpdate();
  ASSERT_TRUE(answered(1));
  EXPECT_TRUE(kw::UIAlertView::visibleAlerts().empty());
  EXPECT_FALSE(controller_->update());

  answer(200, "{\"url\":\"http://b.localhost/install\",\"version_string\":\"2.0 (9)\"}");
  checkAgain(2);
  ASSERT_TRUE(alertShown());
  const std::string drawn = kw::TextFrontEnd::drawKeyWindow();
  EXPECT_NE(drawn.find("New Build Available"), std::string::npos) << drawn;
  EXPECT_NE(drawn.find("A new version of KernwellTests is available for testing."),
            std::string::npos)
      << drawn;
  EXPECT_NE(drawn.find("2.0 (9)"), std::string::npos) << drawn;
  // Buttons are numbered 0 for Cancel and 1 for Install, so "alert 1" below presses Install.
  EXPECT_NE(drawn.find("[0 Cancel] [1 Install]"), std::string::npos) << drawn;
  // A second offer while this one is up is not stacked on it.
  controller_->didGetUpdate(controller_->update());
  settle();
  EXPECT_EQ(kw::UIAlertView::visibleAlerts().size(), 1u);
  EXPECT_EQ(frontEnd.execute("alert 1"), kw::TextFrontEnd::Outcome::Done);
  // Install opens the update's url, and only that url.
  EXPECT_EQ(kw::UIApplication::sharedApplication()->openedURLs(),
            std::vector<std::string>{"http://b.localhost/install"});

  // Installing keeps the update: a later answer without "url" offers it again.
  answer(200, "{}");
  checkAgain(3);
  ASSERT_TRUE(alertShown());
  // Cancel drops it: the next answer without "url" offers nothing.
  EXPECT_EQ(frontEnd.execute("alert 0"), kw::TextFrontEnd::Outcome::Done);
  settle();
  EXPECT_FALSE(controller_->update());
  checkAgain(4);
  settle();
  EXPECT_TRUE(kw::UIAlertView::visibleAlerts().empty());
  EXPECT_EQ(kw::UIApplication::sharedApplication()->openedURLs().size(), 1u);
}

}  // namespace

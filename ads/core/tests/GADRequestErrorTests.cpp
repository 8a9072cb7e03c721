// Request errors: the code table and its messages, the factories and user info, the internal
// errors, and the code-4 text built once while the main thread and queues ask at once.
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "ads/core/public/GADRequest.h"
#include "ads/core/public/GADRequestError.h"
#include "ads/core/util/GADMacros.h"
#include "platform/device/DeviceProfile.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/net/URLConnection.h"
#include "platform/runloop/RunLoop.h"
#include "platform/testing/Gate.h"
#include "platform/testing/HiddenCase.h"

namespace {

// Each code gets a fixed text after "Request Error: ". Unknown codes such as 14 and -1 fall back
// to the code-0 text. Code 4 is missing because its text depends on the OS version and is checked
// in a fresh process. userInfo always holds exactly two entries, one of them the failure reason,
// which equals the description.
TEST(GADRequestErrorTest, EveryCodeHasItsStandardMessage) {
  const std::pair<int64_t, const char*> table[] = {
      {0, "Invalid ad request parameter(s). Check the Xcode console for details."},
      {1, "No ad to show."},
      {2, "A network error occurred."},
      {3, "Server error processing the request."},
      {5, "The Dadoza Ad request was unable to be fulfilled before a timeout occurred."},
      {6, "Will not send request because interstitial object has been used."},
      {7, "The mediation response was invalid."},
      {8, "Cannot find an ad network adapter for mediation."},
      {9, "No ad to show from all configured ad networks."},
      {10, "Incompatible ad type requested."},
      {11, "Internal error."},
      {12, "Invalid argument."},
      {13, "Received invalid response."},
      {14, "Invalid ad request parameter(s). Check the Xcode console for details."},
      {-1, "Invalid ad request parameter(s). Check the Xcode console for details."},
  };
  for (const auto& [code, text] : table) {
    SCOPED_TRACE(code);
    const GADRequestError error = GADRequestError::errorWithCode(code);
    EXPECT_EQ(error.domain, "com.dadoza.ads");
    EXPECT_EQ(error.code, code);
    EXPECT_EQ(error.localizedDescription(), std::string("Request Error: ") + text);
    EXPECT_EQ(error.userInfo.at("NSLocalizedFailureReason"),
              kw::Value(error.localizedDescription()));
    EXPECT_EQ(error.userInfo.size(), 2u);
  }
}

TEST(GADRequestErrorTest, MessagesStatusAndUnderlyingErrors) {
  // A custom message replaces the standard text word for word, with no "Request Error: " prefix,
  // and it also becomes the failure reason.
  const GADRequestError custom = GADRequestError::errorWithCode(
      2, std::optional<std::string>("Failed to start ad connection."));
  EXPECT_EQ(custom.localizedDescription(), "Failed to start ad connection.");
  EXPECT_EQ(custom.userInfo.at("NSLocalizedFailureReason"),
            kw::Value("Failed to start ad connection."));

  // A status of 0 adds no HttpStatus entry. Any other status is written as "HTTP status N: " plus
  // the reason text from the status table below, so 599 falls back to "server error".
  EXPECT_FALSE(GADRequestError::errorWithCode(3, nullptr, 0).userInfo.contains("HttpStatus"));
  EXPECT_EQ(GADRequestError::errorWithCode(3, nullptr, 404).userInfo.at("HttpStatus"),
            kw::Value("HTTP status 404: not found"));
  EXPECT_EQ(GADRequestError::errorWithCode(3, nullptr, 599).userInfo.at("HttpStatus"),
            kw::Value("HTTP status 599: server error"));

  // Wrapping an underlying error takes its description as the wrapper's own, and stores its domain
  // and code under NSUnderlyingError.
  const kw::Error underlying = kw::Error::make("NSURLErrorDomain", -1001, "x");
  const GADRequestError wrapped = GADRequestError::errorWithCode(2, underlying);
  EXPECT_EQ(wrapped.localizedDescription(), "x");
  EXPECT_EQ(wrapped.userInfo.at("NSUnderlyingError")["code"], kw::Value(int64_t{-1001}));
  EXPECT_EQ(wrapped.userInfo.at("NSUnderlyingError")["domain"], kw::Value("NSURLErrorDomain"));

  // error() converts to a plain kw::Error that keeps the same domain, code and userInfo.
  const kw::Error plain = wrapped.error();
  EXPECT_EQ(plain.domain, wrapped.domain);
  EXPECT_EQ(plain.code, wrapped.code);
  EXPECT_EQ(plain.userInfo, wrapped.userInfo);
}

TEST(GADRequestErrorTest, InternalErrors) {
  // Internal errors use the private domain. A nullopt description leaves userInfo empty. Codes 1
  // to 3 have descriptions and 4 has none.
  const kw::Error described = gad_errorWithCode(2, "Invalid JSON object.");
  EXPECT_EQ(described.domain, "com.dadoza.ads.private");
  EXPECT_EQ(described.localizedDescription(), "Invalid JSON object.");
  EXPECT_EQ(described.userInfo.at("NSLocalizedFailureReason"), kw::Value("Invalid JSON object."));
  EXPECT_TRUE(gad_errorWithDomain("d", 4, std::nullopt).userInfo.empty());
  EXPECT_EQ(gad_localizedDescriptionForErrorCode(1), "File could not be read.");
  EXPECT_EQ(gad_localizedDescriptionForErrorCode(2), "Internal error.");
  EXPECT_EQ(gad_localizedDescriptionForErrorCode(3), "Invalid argument.");
  EXPECT_EQ(gad_localizedDescriptionForErrorCode(4), std::nullopt);
}

// Listed codes have their own text. Others fall back to the text for their hundred: 199, 299, 399
// and 451 read as their class. Values outside 100 to 599, such as 42 and 700, read "server error".
TEST(HTTPStatusTextTest, ReasonTextsOfStatusCodes) {
  const std::pair<int64_t, const char*> table[] = {
      {200, "no error"},
      {204, "no content"},
      {301, "moved permanently"},
      {404, "not found"},
      {500, "internal server error"},
      {503, "service unavailable"},
      {199, "informational"},
      {299, "success"},
      {399, "redirected"},
      {451, "client error"},
      {42, "server error"},
      {700, "server error"},
  };
  for (const auto& [code, text] : table) {
    EXPECT_EQ(kw::HTTPURLResponse::localizedStringForStatusCode(code), text) << code;
  }
}

// The code-4 text is built once per process: each case that watches it being built runs as a
// hidden case in a fresh process of its own, and passes when that process passes.
bool passesInFreshProcess(const std::string& hiddenCase) {
  // The child gets KW_REQUEST_ERROR_CHILD so its hidden case does not skip itself. A child ended
  // by a signal fails WIFEXITED and counts as a failure.
  const int status = kw::testing::runHiddenCase(hiddenCase, {{"KW_REQUEST_ERROR_CHILD", "1"}});
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool isFreshProcessRun() {
  // Only the variable's presence matters, not its value.
  return std::getenv("KW_REQUEST_ERROR_CHILD") != nullptr;
}

TEST(GADRequestErrorTest, TheOSVersionTextNamesTheRunningSystem) {
  EXPECT_TRUE(passesInFreshProcess("GADRequestErrorChild.DISABLED_OSVersionText"));
}

// The DISABLED_ prefix keeps gtest from running this case in an ordinary pass; the parent test
// starts it through runHiddenCase.
TEST(GADRequestErrorChild, DISABLED_OSVersionText) {
  if (!isFreshProcessRun()) GTEST_SKIP() << "run by TheOSVersionTextNamesTheRunningSystem only";
  // The profile must be set before the code-4 text is first built, because it is built only once
  // per process. The expected output shows the version placed directly before ".It is below".
  kw::DeviceProfile profile;
  profile.systemVersion = "4.3.5";
  kw::DeviceProfile::setCurrent(profile);
  EXPECT_EQ(GADRequestError::errorWithCode(4).localizedDescription(),
            "Request Error: This device's OS is 4.3.5.It is below the minimum of 5.0.");
}

// The first ask for the code-4 text comes at once from the main thread (which then spins its
// run loop) and from four queues that hop to the main thread first: nothing deadlocks, and
// everyone gets the same text. Fresh process per run; written for ThreadSanitizer.
TEST(GADRequestErrorTest, TheOSVersionTextAskedFirstFromEverywhereAtOnceDoesNotDeadlock) {
  // Each run is a new process that builds the text exactly once, so eight runs give the race eight
  // chances to show a deadlock or a data race.
  for (int run = 0; run < 8; ++run) {
    SCOPED_TRACE(run);
    EXPECT_TRUE(passesInFreshProcess("GADRequestErrorChild.DISABLED_AskedFirstFromEverywhere"));
  }
}

TEST(GADRequestErrorChild, DISABLED_AskedFirstFromEverywhere) {
  if (!isFreshProcessRun()) {
    GTEST_SKIP() << "run by TheOSVersionTextAskedFirstFromEverywhereAtOnceDoesNotDeadlock only";
  }
  // The gate holds all four blocks until they are all queued, so they ask at the same moment as
  // the main thread. Each block captures its own copy of the shared_ptr, which keeps the gate
  // alive.
  auto gate = std::make_shared<kw::testing::Gate>();
  std::atomic<int> agreed{0}, finished{0};
  const std::string expected =
      "Request Error: This device's OS is 15.4.0.It is below the minimum of 5.0.";
  for (int i = 0; i < 4; ++i) {
    kw::DispatchQueue::serial("test.code4." + std::to_string(i))->async([&, gate] {
      gate->wait();
      // This synchronous hop completes only when the main thread serves it, which it does while
      // spinning its run loop below. The main thread's first ask must therefore not wait on these
      // queues.
      GADMacros::runSynchronouslyOnMainThreadWithBlock([] {});
      if (GADRequestError::localizedStringForErrorCode(4) == expected) ++agreed;
      ++finished;
    });
  }
  gate->release();
  EXPECT_EQ(GADRequestError::localizedStringForErrorCode(4), expected);
  // Spinning the main run loop lets the four synchronous hops finish. The 30-second limit turns a
  // deadlock into a failure rather than a hang.
  ASSERT_TRUE(
      kw::RunLoop::main().spinUntil([&] { return finished == 4; }, std::chrono::seconds(30)));
  // All four queues received the same text as the main thread.
  EXPECT_EQ(agreed.load(), 4);
}

}  // namespace

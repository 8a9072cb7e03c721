// The API clients over a real server on 127.0.0.1: the default headers, the settings query and
// its enciphered identification header, configure and upload forms, and the error codes.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "crashreporter/CLSSettingsClient.h"
#include "crashreporter/tests/EventLogFixture.h"
#include "crashreporter/tests/ServerFixture.h"
#include "platform/foundation/PropertyList.h"
#include "platform/testing/DeviceRootTest.h"
#include "platform/testing/LocalHttpServer.h"
#include "platform/testing/Spin.h"
#include "platform/text/Digest.h"

namespace {

using kw::testing::LocalHttpServer;
using kw::testing::Reply;

using clstest::plist;
using clstest::reply;
using FakeDelegate = clstest::FakeClientFacts;

// Collects the single result of an asynchronous completion that may run on another thread. The
// mutex guards the stored value. The atomic count lets the main thread poll without taking the
// lock, and lets the helpers check that exactly one call had arrived when the wait ended.
template <typename T>
struct Answer {
  std::mutex mutex;
  std::optional<T> value;
  // Raised only after the value is stored, so a reader that sees it above zero also finds the
  // value set.
  std::atomic<int> count{0};
  void set(T v) {
    {
      std::lock_guard lock(mutex);
      value = std::move(v);
    }
    // Last: once the count shows, the waiting test may end and this answer go.
    ++count;
  }
  // Polls by spinning the main run loop, so a completion delivered on the main thread can still
  // run while the test waits. The result is whatever spinMainUntil reports, and the callers expect
  // true.
  bool wait() {
    return kw::testing::spinMainUntil([&] { return count.load() > 0; });
  }
};

// The error code of a failure; none for success.
std::optional<int64_t> codeOf(const kw::Status& status) {
  // Lets a table compare an expected code such as -5 against a Status in one EXPECT_EQ, with
  // nullopt standing for success.
  return status.ok() ? std::nullopt : std::optional(status.error().code);
}

// Each test gets a fresh device root, a local HTTP server and a client aimed at it. The fake
// delegate supplies the bundle, API key, versions, slices and icon from which the tests' expected
// queries, headers and form fields are built.
class CLSSettingsClientTest : public kw::testing::DeviceRootTest {
 protected:
  void SetUp() override {
    DeviceRootTest::SetUp();
    // The client is given this base with a suffix, yet the settings test finds its request at
    // /spi/v2/... on the server's root, so that path does not depend on the suffix.
    client_ = std::make_shared<CLSSettingsClient>(server_.baseUrl() + "/ignored/base");
    client_->setDelegate(delegate_);
  }

  // Blocks until the completion has run, checks that it ran once, and returns its result. The
  // lambda captures answer by reference. That works only because wait returns before answer leaves
  // scope, which is why set raises the count last.
  kw::Result<kw::Dictionary> loadSettings() {
    Answer<kw::Result<kw::Dictionary>> answer;
    client_->loadSettingsWithCompletion(
        [&](const kw::Result<kw::Dictionary>& result) { answer.set(result); });
    EXPECT_TRUE(answer.wait());
    EXPECT_EQ(answer.count.load(), 1);
    return *answer.value;
  }
  // Does the same as loadSettings for the APIs that report a bare Status. start receives the
  // completion and hands it to one client call.
  kw::Status await(const std::function<void(CLSSettingsClient::ErrorCompletion)>& start) {
    Answer<kw::Status> answer;
    start([&](const kw::Status& status) { answer.set(status); });
    EXPECT_TRUE(answer.wait());
    EXPECT_EQ(answer.count.load(), 1);
    return *answer.value;
  }

  // Declared first, so it is destroyed last, after the client that sends requests to it.
  LocalHttpServer server_;
  std::shared_ptr<FakeDelegate> delegate_ = std::make_shared<FakeDelegate>();
  std::shared_ptr<CLSSettingsClient> client_;
};

// One settings fetch, checked end to end. The path is built from the bundle identifier. The query
// keys appear in alphabetical order (build_version, display_version, instance, source). The
// expected instance is the SHA-1 hex of "aabb", the same value the configure test expects for
// app[instance_identifier].
TEST_F(CLSSettingsClientTest, TheSettingsRequestCarriesItsQueryAndHeaders) {
  // The wildcard answers for any app identifier under this prefix; the exact path is checked
  // afterwards.
  server_.on("GET", "/spi/v2/platforms/ios/apps/*",
             reply(200, plist(kw::dict({{"settings_version", 2}})), "application/x-plist"));
  auto document = loadSettings();
  ASSERT_TRUE(document.ok()) << document.status().errorOrNull()->description();
  EXPECT_EQ(document.value()["settings_version"], kw::Value(2));
  // This test has made only one request, so front() is the settings fetch.
  auto request = server_.requests().front();
  EXPECT_EQ(request.path, "/spi/v2/platforms/ios/apps/com.kernwell.tests/settings");
  const std::string instance = kw::digestHex(kw::DigestAlgorithm::SHA1, "aabb");
  EXPECT_EQ(request.query,
            "build_version=7&display_version=1.2&instance=" + instance + "&source=3");
  EXPECT_EQ(request.header("Accept"), "application/x-plist");
  EXPECT_EQ(request.header("X-DURODEZAZAR-DEVELOPER-TOKEN"), kCLSDeveloperToken);
  EXPECT_EQ(request.header("User-Agent"), "Durodezazar iOS SDK/2.2.9");
  EXPECT_EQ(request.header("X-DURODEZAZAR-API-CLIENT-TYPE"), "Durodezazar iOS SDK");
  EXPECT_EQ(request.header("X-DURODEZAZAR-API-CLIENT-VERSION"), "2.2.9");
  EXPECT_EQ(request.header("X-DURODEZAZAR-API-CLIENT-DISPLAY-VERSION"), "2.2.9");
  EXPECT_EQ(request.header("X-DURODEZAZAR-API-CLIENT-BUILD-VERSION"), "44");
  EXPECT_EQ(request.header("X-DURODEZAZAR-DEVICE-STATE"), "36");
  EXPECT_EQ(request.header("X-DURODEZAZAR-API-KEY"), "api-key-1");
  EXPECT_FALSE(request.hasHeader("X-DURODEZAZAR-E"));  // the crash context is not set up

  // The identification header deciphers with the key of the API key and bundle identifier.
  std::string hex = request.header("X-DURODEZAZAR-D");
  // Turns the hex text back into bytes, two characters per byte, so "0a" becomes 10. The bound i +
  // 1 < size skips a lone trailing character.
  kw::Data cipher;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    cipher.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  // A SHA-1 hex digest is 40 characters long, and the key is its first 32. The digest is taken
  // over the API key followed directly by the bundle identifier.
  std::string key = kw::digestHex(kw::DigestAlgorithm::SHA1, "api-key-1com.kernwell.tests");
  auto plain = CLSClientBase::decrypt(cipher, key.substr(0, 32));
  ASSERT_TRUE(plain);
  // The plaintext is compact JSON with its keys in alphabetical order.
  EXPECT_EQ(std::string(plain->begin(), plain->end()),
            "{\"model\":\"iPhone14,5\",\"os_version\":\"15.4/19E241\"}");
}

// Only after crash capture has been set up are the delegate's events sent in the E header,
// enciphered with the same key as the D header. A successful load then leads to one removal on the
// delegate.
TEST_F(CLSSettingsClientTest, ConversionEventsTravelEncipheredOnceCrashCaptureIsUp) {
  // Without this call the E header is absent, as the first test shows.
  clstest::initializeCrashContext(root());
  delegate_->events = kw::Array{
      kw::Value(kw::dict({{"key", "k1"}, {"event_type", "Install"}, {"app_id", 4242}})),
      kw::Value(kw::dict({{"key", "k2"}, {"event_type", "Activation"}, {"app_id", 4242}}))};
  server_.on("GET", "/spi/v2/platforms/ios/apps/*",
             reply(200, plist(kw::dict({{"settings_version", 2}})), "application/x-plist"));
  auto document = loadSettings();
  ASSERT_TRUE(document.ok()) << document.status().errorOrNull()->description();
  auto request = server_.requests().front();
  ASSERT_TRUE(request.hasHeader("X-DURODEZAZAR-E"));
  const std::string hex = request.header("X-DURODEZAZAR-E");
  kw::Data cipher;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    cipher.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  const std::string key = kw::digestHex(kw::DigestAlgorithm::SHA1, "api-key-1com.kernwell.tests");
  auto plain = CLSClientBase::decrypt(cipher, key.substr(0, 32));
  ASSERT_TRUE(plain);
  // app_id is given as the integer 4242 but arrives as the string "4242". Each object's keys are
  // sorted alphabetically.
  EXPECT_EQ(std::string(plain->begin(), plain->end()),
            "[{\"app_id\":\"4242\",\"event_type\":\"Install\",\"key\":\"k1\"},"
            "{\"app_id\":\"4242\",\"event_type\":\"Activation\",\"key\":\"k2\"}]");
  EXPECT_EQ(delegate_->removals.load(), 1) << "delivered: the install key is forgotten";

  // Without events the header stays away, and a failed load forgets nothing.
  delegate_->events = kw::Array{};
  // The second load is answered with 500. ignore() discards its failed result, because only the
  // request's headers and the removal count matter here.
  server_.on("GET", "/spi/v2/platforms/ios/apps/*", reply(500, ""));
  loadSettings().ignore();
  // back() is the second load's request.
  EXPECT_FALSE(server_.requests().back().hasHeader("X-DURODEZAZAR-E"));
  EXPECT_EQ(delegate_->removals.load(), 1);
}

// A bundle with a space and a slash is escaped: a space becomes %20, a slash %2F, and the
// parentheses of "(unknown)" become %28 and %29. With no short version there is no
// display_version. With no slices the instance falls back to "(unknown)".
TEST_F(CLSSettingsClientTest, AnOddBundleWithFewFactsGivesAShortEscapedQuery) {
  delegate_->bundle = "com.kernwell my/app";
  delegate_->shortVersion.reset();
  delegate_->slices.reset();
  delegate_->identification.clear();
  // An empty icon hash adds no icon_hash parameter. The hash "abc" below is appended after source.
  delegate_->iconValue = std::make_shared<CLSIcon>(kw::Data{}, "", kw::CGSize{0, 0}, false);
  EXPECT_EQ(client_->instanceIdentifier(), "(unknown)");
  EXPECT_EQ(client_->settingsPath(),
            "/spi/v2/platforms/ios/apps/com.kernwell%20my%2Fapp/settings?build_version=7"
            "&instance=%28unknown%29&source=3");
  delegate_->iconValue = std::make_shared<CLSIcon>(kw::Data{}, "abc", kw::CGSize{0, 0}, false);
  EXPECT_TRUE(client_->settingsPath().ends_with("&source=3&icon_hash=abc"));
  // The JSON array makes the load fail, but the request is still recorded. With the identification
  // cleared, it carries no D header.
  server_.on("GET", "/*", reply(200, "[1]", "application/json"));
  loadSettings().ignore();
  EXPECT_FALSE(server_.requests().front().hasHeader("X-DURODEZAZAR-D"));
}

// Each case pairs a server answer with its expected outcome. A JSON dictionary succeeds. A JSON
// array, or a 404 even with a dictionary body, gives CLSClientErrorDomain -1. An unparsable plist
// gives the Cocoa corrupt-read error.
TEST_F(CLSSettingsClientTest, SettingsAnswersMapToTheirErrors) {
  struct Case {
    std::string name;
    Reply reply;
    bool dictionary;
    std::optional<std::pair<std::string, int64_t>> error;
  };
  const std::vector<Case> cases = {
      {"dictionary", reply(200, "{\"a\":1}", "application/json"), true, {}},
      {"array", reply(200, "[1]", "application/json"), false,
       std::pair<std::string, int64_t>{"CLSClientErrorDomain", -1}},
      {"not found", reply(404, "{}", "application/json"), false,
       std::pair<std::string, int64_t>{"CLSClientErrorDomain", -1}},
      {"bad plist", reply(200, "<plist>", "application/x-plist"), false,
       std::pair<std::string, int64_t>{"NSCocoaErrorDomain", kw::kPropertyListReadCorruptError}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server_.on("GET", "/*", c.reply);
    auto document = loadSettings();
    EXPECT_EQ(document.ok(), c.dictionary);
    // Together with the check above, this requires that success and an expected error never both
    // hold.
    EXPECT_EQ(!document.ok(), c.error.has_value());
    if (!document.ok() && c.error) {
      EXPECT_EQ(document.error().domain, c.error->first);
      EXPECT_EQ(document.error().code, c.error->second);
    }
  }
  // Without crash capture the install key is never forgotten.
  EXPECT_EQ(delegate_->removals.load(), 0);
}

// The true flag leads to a POST, here answered 201 and ok. The false flag leads to a PUT, whose
// 500 gives -2. A missing URL gives -3. The application is sent as multipart form parts.
TEST_F(CLSSettingsClientTest, ConfigureSendsTheApplicationAsAForm) {
  server_.on("POST", "/apps", reply(201, ""));
  server_.on("PUT", "/apps", reply(500, ""));
  // Each pair reappears as a field named app[build][libraries][name].
  client_->setSDKKitVersions({{"Durodezazar", "2.2.9"}, {"io.veruvi.sdk.ios", "1.1.1"}});
  EXPECT_TRUE(await([&](auto done) {
                client_->configureApplicationUsingURL(server_.url("/apps"), true, done);
              }).ok());
  auto request = server_.requests().back();
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.header("X-DURODEZAZAR-API-KEY"), "api-key-1");
  // Gathers the contents of every part with this name, in order, so that repeated fields such as
  // the slices compare as lists.
  auto field = [&](const std::string& name) {
    std::vector<std::string> values;
    for (const auto& part : request.partsNamed(name)) values.push_back(part.content);
    return values;
  };
  const std::string instance = kw::digestHex(kw::DigestAlgorithm::SHA1, "aabb");
  const std::vector<std::pair<std::string, std::vector<std::string>>> expected = {
      {"app[identifier]", {"com.kernwell.tests"}},
      {"app[instance_identifier]", {instance}},
      {"app[name]", {"Kernwell"}},
      {"app[build_version]", {"7"}},
      {"app[display_version]", {"1.2"}},
      {"app[source]", {"3"}},
      {"app[minimum_sdk_version]", {"7.0.0"}},
      {"app[built_sdk_version]", {"8.1.0"}},
      {"app[build][libraries][Durodezazar]", {"2.2.9"}},
      {"app[build][libraries][io.veruvi.sdk.ios]", {"1.1.1"}},
      {"app[slices][][arch]", {"arm64", "x86_64"}},
      {"app[slices][][uuid]", {"aa", "bb"}},
  };
  for (const auto& [name, values] : expected) EXPECT_EQ(field(name), values) << name;
  // The count is 14: ten single-valued fields plus two arch parts and two uuid parts.
  EXPECT_EQ(request.formParts.size(), 14u);  // no icon, no other field

  // A width of 57.9 is sent as "57", so the fraction is dropped rather than rounded. The
  // prerendered flag is sent as "true".
  delegate_->iconValue =
      std::make_shared<CLSIcon>(kw::Data{0x89, 'P'}, "h", kw::CGSize{57.9, 60}, true);
  auto updated = await(
      [&](auto done) { client_->configureApplicationUsingURL(server_.url("/apps"), false, done); });
  EXPECT_EQ(codeOf(updated), -2);
  request = server_.requests().back();
  EXPECT_EQ(request.method, "PUT");
  EXPECT_EQ(field("app[icon][hash]"), std::vector<std::string>{"h"});
  EXPECT_EQ(field("app[icon][prerendered]"), std::vector<std::string>{"true"});
  EXPECT_EQ(field("app[icon][width]"), std::vector<std::string>{"57"});
  EXPECT_EQ(field("app[icon][height]"), std::vector<std::string>{"60"});
  // The icon bytes travel as a file part named icon.png with type image/png, and its content is
  // the raw bytes 0x89 'P'.
  auto icon = request.partsNamed("app[icon][data]");
  ASSERT_EQ(icon.size(), 1u);
  EXPECT_EQ(icon[0].fileName, "icon.png");
  EXPECT_EQ(icon[0].contentType, "image/png");
  EXPECT_EQ(icon[0].content, "\x89P");

  auto missing =
      await([&](auto done) { client_->configureApplicationUsingURL(std::nullopt, true, done); });
  EXPECT_EQ(codeOf(missing), -3);
}

// Upload statuses map to codes: 200 is ok, 404 gives -5 and 500 gives -6. An unreadable file gives
// -4 and a missing URL gives -3, and in these local failures no request is sent.
TEST_F(CLSSettingsClientTest, UploadsMapStatusesToTheirErrors) {
  writeFile("/private/var/mobile/tmp/abc.cls", "report bytes");
  writeFile("/private/var/mobile/tmp/events/one.log", "e1");
  struct Case {
    int status;
    std::optional<int64_t> code;
  };
  for (const Case& c : {Case{200, std::nullopt}, Case{404, -5}, Case{500, -6}}) {
    SCOPED_TRACE(c.status);
    server_.on("POST", "/reports", reply(c.status, ""));
    auto status = await([&](auto done) {
      client_->submitCLSFileAtPath("/private/var/mobile/tmp/abc.cls", server_.url("/reports"),
                                   done);
    });
    EXPECT_EQ(codeOf(status), c.code);
  }
  // The last request is the 500 case. Its form holds the file name without its extension as
  // report[identifier], and the file itself as report[file].
  auto request = server_.requests().back();
  EXPECT_FALSE(request.hasHeader("X-DURODEZAZAR-INVALID-SESSION"));
  ASSERT_EQ(request.formParts.size(), 2u);
  EXPECT_EQ(request.partsNamed("report[identifier]")[0].content, "abc");
  EXPECT_EQ(request.partsNamed("report[file]")[0].fileName, "abc.cls");
  EXPECT_EQ(request.partsNamed("report[file]")[0].content, "report bytes");

  // The same upload sent as an invalid record adds the INVALID-SESSION header with the value "1".
  server_.on("POST", "/reports", reply(200, ""));
  EXPECT_TRUE(await([&](auto done) {
                client_->submitInvalidRecordAtPath("/private/var/mobile/tmp/abc.cls",
                                                   server_.url("/reports"), done);
              }).ok());
  EXPECT_EQ(server_.requests().back().header("X-DURODEZAZAR-INVALID-SESSION"), "1");

  // This count is taken so the final check can show that the calls below never reach the server.
  const size_t sent = server_.requestCount();
  auto unreadable = await([&](auto done) {
    client_->submitCLSFileAtPath("/private/var/mobile/tmp/none.cls", server_.url("/reports"), done);
  });
  EXPECT_EQ(codeOf(unreadable), -4);
  auto noURL = await([&](auto done) {
    client_->submitCLSFileAtPath("/private/var/mobile/tmp/abc.cls", std::nullopt, done);
  });
  EXPECT_EQ(codeOf(noURL), -3);
  // An empty path list completes ok.
  EXPECT_TRUE(await([&](auto done) {
                client_->submitEventLogFilesAtPaths({}, server_.url("/e"), done);
              }).ok());
  // One readable file among missing paths still fails the whole batch with -4.
  auto partly = await([&](auto done) {
    client_->submitEventLogFilesAtPaths({"/private/var/mobile/tmp/events/one.log", "/nope", "/x"},
                                        server_.url("/e"), done);
  });
  EXPECT_EQ(codeOf(partly), -4);
  EXPECT_EQ(server_.requestCount(), sent);  // none of these sent anything
}

}  // namespace

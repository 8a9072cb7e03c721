#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <zlib.h>

#include "platform/device/DeviceRoot.h"
#include "platform/device/FileManager.h"
#include "platform/device/TemporaryDeviceRoot.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/Json.h"
#include "platform/foundation/Singleton.h"
#include "platform/runloop/RunLoop.h"
#include "platform/testing/DeviceRootTest.h"
#include "platform/testing/HiddenCase.h"
#include "platform/testing/LocalHttpServer.h"
#include "platform/testing/MemoryFolder.h"
#include "platform/testing/Spin.h"
#include "platform/testing/TemporaryFolder.h"

namespace {

using kw::testing::LocalHttpServer;
using kw::testing::RecordedRequest;
using kw::testing::Reply;

// ---- device roots ----

// Runs the fixture's set-up and tear-down by hand, to look at the root around them.
struct FixtureProbe : kw::testing::DeviceRootTest {
  void TestBody() override {}
  using DeviceRootTest::hostPath;
  using DeviceRootTest::root;
  using DeviceRootTest::SetUp;
  using DeviceRootTest::TearDown;
  using DeviceRootTest::writeFile;
};

TEST(HarnessDeviceRootTest, EachTestGetsAFreshRootThatIsRemovedAfter) {
  FixtureProbe first;
  first.SetUp();
  std::filesystem::path firstRoot = first.root();
  ASSERT_TRUE(std::filesystem::is_directory(firstRoot));
  EXPECT_TRUE(std::filesystem::is_empty(firstRoot));
  EXPECT_EQ(kw::DeviceRoot::path(), firstRoot);

  first.writeFile("/System/Library/Fonts/Cache/Georgia.ttf", "font bytes");
  EXPECT_EQ(first.hostPath("/System/Library/Fonts/Cache/Georgia.ttf"),
            firstRoot / "System/Library/Fonts/Cache/Georgia.ttf");
  std::ifstream in(firstRoot / "System/Library/Fonts/Cache/Georgia.ttf");
  std::string contents((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(contents, "font bytes");
  // A folder the test locked must not survive the clean-up.
  chmod((firstRoot / "System/Library").c_str(), 0);

  FixtureProbe second;
  second.SetUp();
  EXPECT_NE(second.root(), firstRoot);
  EXPECT_EQ(kw::DeviceRoot::path(), second.root());
  second.TearDown();

  first.TearDown();
  // The roots go with the harness's step at the end of the test.
  EXPECT_TRUE(std::filesystem::exists(firstRoot));
  kw::testing::removeFoldersOfTheEndedTest();
  EXPECT_FALSE(std::filesystem::exists(firstRoot));
  EXPECT_FALSE(std::filesystem::exists(second.root()));
}

// The root of a test whose work on the main queue outlives it: that work runs after the
// fixture is gone, and must not make the removed root again.
std::filesystem::path gRootOfTheEndedTest;

class HarnessLateWorkTest : public kw::testing::DeviceRootTest {};

// The two cases run in this order, in one process, when their suite runs; each alone passes.
TEST_F(HarnessLateWorkTest, ATestMayEndWithWorkForItsRootStillOnTheMainQueue) {
  gRootOfTheEndedTest = root();
  // As a store saving late does: its folder first, then the file.
  kw::RunLoop::main().perform([] {
    (void)kw::FileManager::createDirectory("/var/mobile/Library");
    (void)kw::FileManager::writeAtomically("/var/mobile/Library/late.plist", "late");
  });
}

TEST(HarnessLateWorkAfterTest, TheRootWentAfterThatWorkRan) {
  if (gRootOfTheEndedTest.empty()) GTEST_SKIP() << "runs after the case before it";
  EXPECT_FALSE(std::filesystem::exists(gRootOfTheEndedTest))
      << "the late work made the removed root again";
}

// ---- memory folders ----

TEST(HarnessMemoryFolderTest, EachCallMakesANewEmptyFolderInMemoryWhenThereIsMemory) {
  const std::filesystem::path first = kw::testing::makeMemoryFolder("kw-harness");
  const std::filesystem::path second = kw::testing::makeMemoryFolder("kw-harness");
  ASSERT_TRUE(std::filesystem::is_directory(first));
  ASSERT_TRUE(std::filesystem::is_directory(second));
  EXPECT_NE(first, second);
  EXPECT_TRUE(std::filesystem::is_empty(first));
  EXPECT_EQ(first.filename().string().rfind("kw-harness-", 0), 0u);
  if (access("/dev/shm", W_OK | X_OK) == 0) {
    EXPECT_EQ(first.parent_path(), "/dev/shm");
  }
  std::filesystem::remove_all(first);
  std::filesystem::remove_all(second);
}

// ---- the program's temporary folder ----

// Leaves behind what tests often leave: a folder of its own, one with its rights taken away,
// and what a forked child that ends without cleaning up made.
TEST(HarnessTemporaryFolderChild, DISABLED_LeavesFoldersBehind) {
  if (std::getenv("KW_LEAVING_CHILD") == nullptr) GTEST_SKIP() << "run by a harness test only";
  const std::filesystem::path left = kw::makeTemporaryFolder("kw-left");
  ASSERT_FALSE(left.empty());
  std::filesystem::create_directories(left / "locked/inner");
  std::ofstream(left / "locked/inner/file") << "bytes";
  chmod((left / "locked").c_str(), 0);

  // Made before the fork: the child only calls what is safe in a copy of a threaded process.
  std::string childPattern = (std::filesystem::temp_directory_path() / "kw-child-XXXXXX").string();
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) _exit(mkdtemp(childPattern.data()) == nullptr ? 1 : 0);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// Whatever a test program and its children leave in the temporary folder goes with the program,
// so that runs of the suite do not fill the machine's temporary folder.
TEST(HarnessTemporaryFolderTest, WhatAProgramLeavesThereGoesWhenItEnds) {
  const std::filesystem::path folder = kw::testing::makeMemoryFolder("kw-program-temporary");
  ASSERT_FALSE(folder.empty());
  const int status =
      kw::testing::runHiddenCase("HarnessTemporaryFolderChild.DISABLED_LeavesFoldersBehind",
                                 {{"KW_LEAVING_CHILD", "1"}, {"TMPDIR", folder.string()}});
  ASSERT_TRUE(WIFEXITED(status)) << "wait status " << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    left.push_back(entry.path().string());
  }
  EXPECT_EQ(left, std::vector<std::string>{});
  std::filesystem::remove_all(folder);
}

// ---- the main run loop ----

TEST(HarnessSpinTest, SpinsTheMainLoopUntilWorkFromAnotherThreadArrives) {
  std::atomic<bool> done{false};
  std::thread worker([&] { kw::RunLoop::main().perform([&] { done = true; }); });
  EXPECT_TRUE(kw::testing::spinMainUntil([&] { return done.load(); }));
  worker.join();

  int count = 0;
  kw::RunLoop::main().perform([&] { ++count; });
  kw::RunLoop::main().perform([&] { ++count; });
  kw::testing::drainMain();
  EXPECT_EQ(count, 2);
}

TEST(HarnessSpinTest, GivesUpAtTheDeadlineWhenTheConditionNeverHolds) {
  EXPECT_FALSE(kw::testing::spinMainUntil([] { return false; }, std::chrono::milliseconds(20)));

  // With a manual clock the deadline is the test's to reach: a timer due before it fires.
  kw::ScopedManualClock clock;
  bool fired = false;
  kw::RunLoop::main().addTimerSeconds(5, false, [&] { fired = true; });
  kw::Clock::TimePoint deadline = kw::Clock::current().now() + std::chrono::seconds(6);
  clock.advanceSeconds(5);
  EXPECT_TRUE(kw::testing::spinMainUntil([&] { return fired; }, deadline));
}

// A condition that takes what it looks at holds on one look only: each helper answers what
// its loop's last look saw, and never looks again after it.
TEST(HarnessSpinTest, EachHelperAnswersWhatItsLastLookSaw) {
  using Done = std::function<bool()>;
  struct Case {
    const char* helper;
    std::function<bool(const Done&)> spin;
  };
  const Case cases[] = {
      {"spinMainUntil, a timeout",
       [](const Done& done) { return kw::testing::spinMainUntil(done, std::chrono::seconds(10)); }},
      {"spinMainUntil, a deadline",
       [](const Done& done) {
         return kw::testing::spinMainUntil(
             done, kw::Clock::later(kw::Clock::current().now(), std::chrono::seconds(10)));
       }},
      {"spinMainUntilOnHostTime",
       [](const Done& done) { return kw::testing::spinMainUntilOnHostTime(done); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.helper);
    bool delivered = false;
    int taken = 0;
    int looksAfterTaking = 0;
    const Done takeDelivery = [&] {
      if (taken > 0) ++looksAfterTaking;
      if (!delivered) return false;
      delivered = false;
      ++taken;
      return true;
    };
    kw::RunLoop::main().perform([&] { delivered = true; });
    EXPECT_TRUE(c.spin(takeDelivery));
    EXPECT_EQ(taken, 1);
    EXPECT_EQ(looksAfterTaking, 0);
  }
}

// ---- what a test leaves on the main queue ----

// Which test's process state the left-over block ran against: the object it marks is retired
// with the rest of the process state after every test.
struct LeftOverWitness {
  std::string markedBy;
};
constinit kw::Singleton<LeftOverWitness> gLeftOverWitness({
    .make = [] { return std::make_shared<LeftOverWitness>(); },
});

enum class LeftBlock { NotLeft, Queued, Ran };
LeftBlock gLeftBlock = LeftBlock::NotLeft;

// The two cases run in this order, in one process, when their suite runs; each alone passes.
TEST(HarnessMainQueueTest, ATestMayEndWithABlockStillOnTheMainQueue) {
  gLeftOverWitness.instance();
  kw::RunLoop::main().perform([] {
    gLeftBlock = LeftBlock::Ran;
    gLeftOverWitness.instance()->markedBy = "the left-over block";
  });
  gLeftBlock = LeftBlock::Queued;
}

TEST(HarnessMainQueueTest, ThatBlockRanWithItsOwnTestsStateBeforeTheNextTestStarted) {
  EXPECT_NE(gLeftBlock, LeftBlock::Queued) << "the earlier test's block is still queued";
  EXPECT_EQ(gLeftOverWitness.instance()->markedBy, "")
      << "the block ran after the earlier test's process state was let go";
}

// ---- what a test leaves on the other queues ----

std::atomic<LeftBlock> gHeldBlock = LeftBlock::NotLeft;

// An object of the test whose last reference a block on another queue holds; letting it go
// needs the main queue, as letting go of a view does.
struct HeldByABlock {
  ~HeldByABlock() {
    kw::RunLoop::main().performAndWait([] {
      gHeldBlock = LeftBlock::Ran;
      gLeftOverWitness.instance()->markedBy = "the block on another queue";
    });
  }
};

// The two cases run in this order, in one process, when their suite runs; each alone passes.
TEST(HarnessOtherQueueTest, ATestMayEndWithABlockStillRunningOnAnotherQueue) {
  gLeftOverWitness.instance();
  auto held = std::make_shared<HeldByABlock>();
  kw::DispatchQueue::global()->async(
      [held] { std::this_thread::sleep_for(std::chrono::milliseconds(300)); });
  gHeldBlock = LeftBlock::Queued;
}

TEST(HarnessOtherQueueTest, ThatBlockEndedWithItsOwnTestsStateBeforeTheNextTestStarted) {
  EXPECT_NE(gHeldBlock, LeftBlock::Queued) << "the earlier test's block still holds its object";
  EXPECT_EQ(gLeftOverWitness.instance()->markedBy, "")
      << "the block let go of its object after the earlier test's process state was let go";
}

void queueAgain() {
  kw::RunLoop::main().perform(&queueAgain);
}

TEST(HarnessMainQueueChild, DISABLED_KeepsTheMainQueueBusy) {
  if (std::getenv("KW_BUSY_QUEUE_CHILD") == nullptr) GTEST_SKIP() << "run by a harness test only";
  queueAgain();
}

TEST(HarnessMainQueueChild, DISABLED_KeepsAWorkerBusy) {
  if (std::getenv("KW_BUSY_QUEUE_CHILD") == nullptr) GTEST_SKIP() << "run by a harness test only";
  kw::DispatchQueue::global()->async([] { std::this_thread::sleep_for(std::chrono::minutes(1)); });
}

TEST(HarnessMainQueueChild, DISABLED_RunsNext) {
  if (std::getenv("KW_BUSY_QUEUE_CHILD") == nullptr) GTEST_SKIP() << "run by a harness test only";
}

// Work that never ends (a live page's frames, a block that runs on, a busy machine) holds the run
// up only for the drain's limit, and fails no test: the next test starts.
TEST(HarnessMainQueueTest, AQueueThatNeverEmptiesHoldsTheRunOnlyForTheLimit) {
  const std::filesystem::path folder = kw::testing::makeMemoryFolder("kw-busy-queue");
  const std::filesystem::path report = folder / "report.json";
  const int status = kw::testing::runHiddenCase(
      "HarnessMainQueueChild.DISABLED_KeepsTheMainQueueBusy:HarnessMainQueueChild.DISABLED_"
      "KeepsAWorkerBusy:HarnessMainQueueChild.DISABLED_RunsNext",
      {{"KW_BUSY_QUEUE_CHILD", "1"},
       {"KERNWELL_TEST_DRAIN_LIMIT_MS", "50"},
       {"GTEST_OUTPUT", "json:" + report.string()}});
  ASSERT_TRUE(WIFEXITED(status)) << "wait status " << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);

  std::ifstream in(report);
  auto parsed = kw::parseJson(std::string((std::istreambuf_iterator<char>(in)), {}));
  std::filesystem::remove_all(folder);
  ASSERT_TRUE(parsed.ok());
  const kw::Value& suite = parsed.value()["testsuites"][0];
  EXPECT_EQ(suite["tests"].integerValue(), 3);
  EXPECT_EQ(suite["failures"].integerValue(), 0);
}

// ---- the local HTTP server ----

TEST(HarnessHttpServerTest, AnswersRegisteredRoutesAndRecordsEveryRequest) {
  LocalHttpServer server;
  server.on("GET", "/r", [](const RecordedRequest& request) {
    Reply reply;
    reply.body = "container " + request.queryParameter("id");
    reply.contentType = "application/octet-stream";
    reply.headers.emplace("X-Deze-Ad-Type", "html");
    return reply;
  });
  server.on("POST", "/batch", Reply{204, "", "text/plain", {}});
  server.on("GET", "/spi/*", Reply{200, "prefix", "text/plain", {}});
  server.on("GET", "/spi/v2/exact", Reply{200, "exact", "text/plain", {}});

  httplib::Client client("127.0.0.1", server.port());
  struct Case {
    const char* method;
    const char* target;
    std::string body;
    int status;
    const char* answer;
  };
  const Case cases[] = {
      {"GET", "/r?id=DUZ-TEST1%2B1&v=5", "", 200, "container DUZ-TEST1+1"},
      {"POST", "/batch", "v=1&t=appview\nv=1&t=event", 204, ""},
      {"GET", "/spi/v2/platforms/ios/apps/x/settings", "", 200, "prefix"},
      {"GET", "/spi/v2/exact", "", 200, "exact"},
      {"GET", "/unknown", "", 404, nullptr},
      {"PUT", "/r", "x", 404, nullptr},  // routes are per method
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.target);
    httplib::Headers headers{{"X-DURODEZAZAR-API-KEY", "abc"}};
    httplib::Result result = std::string(c.method) == "GET" ? client.Get(c.target, headers)
                             : std::string(c.method) == "POST"
                                 ? client.Post(c.target, headers, c.body, "text/plain")
                                 : client.Put(c.target, headers, c.body, "text/plain");
    ASSERT_TRUE(result) << httplib::to_string(result.error());
    EXPECT_EQ(result->status, c.status);
    if (c.answer) {
      EXPECT_EQ(result->body, c.answer);
    }
  }

  auto requests = server.requests();
  ASSERT_EQ(requests.size(), std::size(cases));
  EXPECT_EQ(server.requestCount(), std::size(cases));
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].path, "/r");
  EXPECT_EQ(requests[0].query, "id=DUZ-TEST1%2B1&v=5");
  EXPECT_EQ(requests[0].queryParameter("v"), "5");
  EXPECT_EQ(requests[0].queryParameter("missing"), "");
  EXPECT_EQ(requests[0].header("x-durodezazar-api-key"), "abc");
  EXPECT_FALSE(requests[0].hasHeader("REMOTE_ADDR"));
  EXPECT_EQ(requests[1].method, "POST");
  EXPECT_EQ(requests[1].body, "v=1&t=appview\nv=1&t=event");
  EXPECT_EQ(requests[1].header("Content-Type"), "text/plain");
  EXPECT_EQ(requests[4].path, "/unknown");
  EXPECT_EQ(requests[5].method, "PUT");

  auto answered = client.Get("/r?id=1");
  ASSERT_TRUE(answered);
  EXPECT_EQ(answered->get_header_value("X-Deze-Ad-Type"), "html");
}

std::string gzip(const std::string& text) {
  z_stream stream{};
  deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&stream, text.size()), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  stream.avail_in = static_cast<uInt>(text.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  deflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

TEST(HarnessHttpServerTest, CompressedBodiesAreRecordedDecodedWithTheirEncodingHeader) {
  LocalHttpServer server;
  server.on("POST", "/batch", Reply{});
  httplib::Client client(server.baseUrl());
  std::string hits = "v=1&t=screenview&cd=Swap%20Mode%20-%20Chinese";
  auto result = client.Post("/batch", {{"Content-Encoding", "gzip"}}, gzip(hits),
                            "application/x-www-form-urlencoded");
  ASSERT_TRUE(result);
  EXPECT_EQ(result->status, 200);
  ASSERT_EQ(server.requestCount(), 1u);
  RecordedRequest request = server.requests()[0];
  EXPECT_EQ(request.body, hits);
  EXPECT_EQ(request.header("content-encoding"), "gzip");
  auto form = kw::testing::parseFormEncoded(request.body);
  EXPECT_EQ(form.find("cd")->second, "Swap Mode - Chinese");
}

TEST(HarnessHttpServerTest, WaitsForRequestsSentFromOtherThreads) {
  LocalHttpServer server;
  server.on("GET", "/collect", Reply{});
  EXPECT_FALSE(server.waitForRequests(1, std::chrono::milliseconds(1)));
  std::thread sender([url = server.baseUrl()] {
    httplib::Client client(url);
    for (int i = 0; i < 3; ++i) client.Get("/collect?n=" + std::to_string(i));
  });
  EXPECT_TRUE(server.waitForRequests(3));
  sender.join();
  EXPECT_EQ(server.url("/collect"), server.baseUrl() + "/collect");
  EXPECT_EQ(server.baseUrl(), "http://127.0.0.1:" + std::to_string(server.port()));
}

size_t appendTo(char* data, size_t size, size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

TEST(HarnessHttpServerTest, ServesTlsThatCurlVerifiesAgainstTheServersCertificate) {
  LocalHttpServer server(LocalHttpServer::Scheme::Https);
  server.on("GET", "/spi/v2/platforms/ios/settings", Reply{200, "{}", "application/json", {}});
  ASSERT_EQ(server.baseUrl().rfind("https://127.0.0.1:", 0), 0u);
  ASSERT_TRUE(std::filesystem::is_regular_file(server.certificatePath()));
  EXPECT_TRUE(LocalHttpServer().certificatePath().empty());

  struct Case {
    const char* what;
    bool trustServer;
    CURLcode expected;
  };
  const Case cases[] = {
      {"trusting the server's certificate", true, CURLE_OK},
      {"with only the system's authorities", false, CURLE_PEER_FAILED_VERIFICATION},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CURL* curl = curl_easy_init();
    std::string body;
    std::string url = server.url("/spi/v2/platforms/ios/settings");
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &appendTo);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
    std::string ca = server.certificatePath();
    if (c.trustServer) curl_easy_setopt(curl, CURLOPT_CAINFO, ca.c_str());
    EXPECT_EQ(curl_easy_perform(curl), c.expected);
    if (c.expected == CURLE_OK) {
      EXPECT_EQ(body, "{}");
    }
    curl_easy_cleanup(curl);
  }
  ASSERT_EQ(server.requestCount(), 1u);  // the refused handshake never became a request
  EXPECT_EQ(server.requests()[0].path, "/spi/v2/platforms/ios/settings");
}

TEST(HarnessHttpServerTest, RemovesItsCertificateWhenDestroyed) {
  std::string path;
  {
    LocalHttpServer server(LocalHttpServer::Scheme::Https);
    path = server.certificatePath();
    ASSERT_TRUE(std::filesystem::exists(path));
  }
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(path).parent_path()));
}

bool canConnect(int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
  bool connected = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return connected;
}

TEST(HarnessHttpServerTest, StopsListeningWhenDestroyed) {
  auto server = std::make_unique<LocalHttpServer>();
  int port = server->port();
  auto other = std::make_unique<LocalHttpServer>();
  EXPECT_NE(other->port(), port);
  EXPECT_TRUE(canConnect(port));
  server.reset();
  EXPECT_FALSE(canConnect(port));
  EXPECT_TRUE(canConnect(other->port()));
}

}  // namespace

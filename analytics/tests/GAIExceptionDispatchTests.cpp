// The uncaught-exception hook sends before the process goes: a child program
// stores hits, raises an exception that escapes a thread, and its previous
// handler reports how many exception hits are still stored when it runs. A hit
// leaves the store only once the server has answered it, so none left means the
// server had the exception hit before the previous handler ran.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "analytics/GAI.h"
#include "analytics/GAIBatchingDispatcher.h"
#include "analytics/GAIDataStore.h"
#include "analytics/tests/AnalyticsTestSupport.h"
#include "platform/device/DeviceRoot.h"
#include "platform/foundation/Exception.h"
#include "platform/testing/DeviceRootTest.h"
#include "platform/testing/Gate.h"
#include "platform/testing/LocalHttpServer.h"
#include "platform/testing/NetworkNamespace.h"
#include "platform/testing/Spin.h"

namespace {

constexpr const char* kEndpointVariable = "KW_ANALYTICS_EXCEPTION_CHILD_ENDPOINT";
constexpr const char* kCaseVariable = "KW_ANALYTICS_EXCEPTION_CHILD_CASE";
constexpr const char* kRootVariable = "KW_ANALYTICS_EXCEPTION_CHILD_ROOT";

kw::Dictionary event(int number) {
  return kw::dict({{"&t", "event"},
                   {"&ec", "stored"},
                   {"&ea", "hit " + std::to_string(number)},
                   {"&tid", "UA-48213906-3"},
                   {"&cid", "35009a79-1a05-49d7-b876-2b884d0f825b"},
                   {"&v", "1"}});
}

size_t storedExceptionHits() {
  size_t count = 0;
  for (const auto& hit : GAI::sharedInstance().dispatcher()->pendingHits()) {
    if (hit.count("&t") && hit.at("&t") == kw::Value("exception")) ++count;
  }
  return count;
}

void previousHandler(const kw::Exception& exception) {
  std::printf("previous handler: %s; exception hits stored: %zu\n", exception.name().c_str(),
              storedExceptionHits());
  std::fflush(stdout);
}

// Asks the test's server to let the held request go (a plain request on a
// socket of its own).
void releaseHeldRequest(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  const std::string request =
      "GET /release HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
  ASSERT_EQ(write(fd, request.data(), request.size()), static_cast<ssize_t>(request.size()));
  char buffer[256];
  while (read(fd, buffer, sizeof buffer) > 0) {
  }
  close(fd);
}

// The child: "stored" keeps 30 hits in the store; "held" has a request in
// flight that the server holds until the exception hit is stored.
TEST(GAIExceptionDispatchChild, DISABLED_RaiseWithHitsWaiting) {
  const char* endpoint = std::getenv(kEndpointVariable);
  const char* scenario = std::getenv(kCaseVariable);
  const char* root = std::getenv(kRootVariable);
  if (!endpoint || !scenario || !root) GTEST_SKIP() << "run by the exception dispatch test only";
  kw::DeviceRoot::setPath(root);
  GAIBatchingDispatcher::setCollectionEndpointsForTesting(
      GAICollectionEndpoints{endpoint, endpoint});
  kw::setUncaughtExceptionHandler(&previousHandler);
  GAI& gai = GAI::sharedInstance();
  gai.setTrackUncaughtExceptions(true);
  gai.trackerWithTrackingId("UA-48213906-3");
  auto dispatcher = gai.dispatcher();
  ASSERT_TRUE(dispatcher);
  dispatcher->setDispatchInterval(0);  // nothing leaves on a timer
  const bool held = std::string(scenario) == "held";
  const int stored = held ? 3 : 30;
  for (int i = 0; i < stored; ++i) dispatcher->queueDispatch(event(i));
  analytics_test::drainAnalyticsThread();
  ASSERT_EQ(dispatcher->pendingHits().size(), static_cast<size_t>(stored));
  if (held) {
    dispatcher->dispatch();
    ASSERT_TRUE(kw::testing::spinMainUntil([&] { return dispatcher->hasConnection(); }));
  }

  std::thread raising([] { kw::raise("NSRangeException", "index 31 beyond bounds"); });
  if (held) {
    // The server lets the request go once the exception hit is stored: by then
    // the hook has found a request in flight.
    ASSERT_TRUE(kw::testing::spinMainUntil([&] { return storedExceptionHits() == 1; }));
    analytics_test::drainAnalyticsThread();
    const std::string text(endpoint);
    releaseHeldRequest(std::stoi(text.substr(text.rfind(':') + 1)));
  }
  raising.join();  // the process aborts after the previous handler
}

struct Collected {
  size_t events = 0;
  size_t exceptions = 0;
};

Collected collected(const kw::testing::LocalHttpServer& server) {
  Collected hits;
  for (const auto& request : server.requests()) {
    if (request.path == "/release") continue;
    // A batch carries one hit per line; a single hit may come as a query.
    std::string lines = request.body.empty() ? request.query : request.body;
    size_t start = 0;
    while (start <= lines.size()) {
      const size_t end = std::min(lines.find('\n', start), lines.size());
      const auto fields = kw::testing::parseFormEncoded(lines.substr(start, end - start));
      const auto type = fields.find("t");
      if (type != fields.end() && type->second == "event") ++hits.events;
      if (type != fields.end() && type->second == "exception") ++hits.exceptions;
      start = end + 1;
    }
  }
  return hits;
}

class GAIExceptionDispatchTest : public kw::testing::DeviceRootTest {};

TEST_F(GAIExceptionDispatchTest, TheExceptionHitReachesTheServerBeforeThePreviousHandler) {
  struct Case {
    const char* name;
    size_t events;
  };
  const Case cases[] = {{"stored", 30}, {"held", 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    kw::testing::LocalHttpServer server;
    auto gate = std::make_shared<kw::testing::Gate>();
    const bool held = std::string(c.name) == "held";
    auto firstHeld = std::make_shared<std::atomic<bool>>(held);
    const kw::testing::RequestHandler answer = [gate,
                                                firstHeld](const kw::testing::RecordedRequest&) {
      if (firstHeld->exchange(false)) gate->wait();
      return kw::testing::Reply{};
    };
    for (const char* method : {"GET", "POST"}) {
      server.on(method, "/collect", answer);
      server.on(method, "/batch", answer);
    }
    server.on("GET", "/release", [gate](const kw::testing::RecordedRequest&) {
      gate->release();
      return kw::testing::Reply{};
    });
    const std::filesystem::path childRoot = root() / c.name;
    std::filesystem::create_directories(childRoot);
    const kw::testing::ChildRun child = kw::testing::runHiddenTest(
        "GAIExceptionDispatchChild.*", {{kEndpointVariable, server.baseUrl()},
                                        {kCaseVariable, c.name},
                                        {kRootVariable, childRoot.string()}});
    gate->release();
    EXPECT_NE(child.output.find("previous handler: NSRangeException; exception hits stored: 0"),
              std::string::npos)
        << child.output;
    const Collected hits = collected(server);
    EXPECT_EQ(hits.exceptions, 1u) << child.output;
    EXPECT_EQ(hits.events, c.events) << child.output;
  }
}

}  // namespace

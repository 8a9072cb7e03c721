// An application started offline sends its stored hits once the network comes:
// a child in a network namespace of its own stores hits while its loopback is
// down, then brings the loopback up; the real change (no injected flags) makes
// the dispatcher send them to a local server within the dispatch period.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "analytics/GAI.h"
#include "analytics/GAIBatchingDispatcher.h"
#include "analytics/GAIReachabilityChecker.h"
#include "analytics/tests/AnalyticsTestSupport.h"
#include "platform/testing/LocalHttpServer.h"
#include "platform/testing/NetworkNamespace.h"
#include "platform/testing/Spin.h"

namespace {

constexpr const char* kChildVariable = "KW_ANALYTICS_NETWORK_CHANGE_CHILD";
// A fresh namespace has every port free, so the server's port can be named
// before its loopback exists.
constexpr int kServerPort = 8080;
constexpr double kDispatchPeriod = 2.0;

kw::Dictionary screenView(int number) {
  return kw::dict({{"&t", "screenview"},
                   {"&cd", "screen " + std::to_string(number)},
                   {"&tid", "UA-48213906-3"},
                   {"&cid", "35009a79-1a05-49d7-b876-2b884d0f825b"},
                   {"&v", "1"}});
}

TEST(GAINetworkChangeChild, DISABLED_StoredHitsLeaveWhenTheLoopbackComesUp) {
  if (!std::getenv(kChildVariable)) GTEST_SKIP() << "run by the network change test only";
  const std::string why = kw::testing::enterPrivateNetworkNamespace();
  if (!why.empty()) {
    std::printf("%s%s\n", kw::testing::kChildSkipMarker, why.c_str());
    return;
  }
  const std::string endpoint = "http://127.0.0.1:" + std::to_string(kServerPort);
  GAIBatchingDispatcher::setCollectionEndpointsForTesting(
      GAICollectionEndpoints{endpoint, endpoint});
  auto dispatcher = GAI::sharedInstance().dispatcher();
  ASSERT_TRUE(dispatcher);
  dispatcher->setDispatchInterval(kDispatchPeriod);
  for (int i = 0; i < 3; ++i) dispatcher->queueDispatch(screenView(i));
  analytics_test::drainAnalyticsThread();

  // Offline: the collection host has no route, so nothing is scheduled.
  ASSERT_TRUE(kw::testing::spinMainUntil([&] {
    return dispatcher->reachability()->reachabilityStatus() == kGAIReachabilityNotReachable;
  }));
  EXPECT_FALSE(dispatcher->hostReachable());
  EXPECT_EQ(dispatcher->pendingHits().size(), 3u);

  ASSERT_EQ(kw::testing::setLoopbackUp(true), "");
  kw::testing::LocalHttpServer server(kw::testing::LocalHttpServer::Scheme::Http, kServerPort);
  for (const char* method : {"GET", "POST"}) {
    server.on(method, "/collect", kw::testing::Reply{});
    server.on(method, "/batch", kw::testing::Reply{});
  }
  // The change restarts the period; the first tick after it sends.
  ASSERT_TRUE(kw::testing::spinMainUntil([&] { return server.requestCount() >= 1; },
                                         std::chrono::seconds(30)));
  EXPECT_TRUE(dispatcher->hostReachable());
  ASSERT_TRUE(kw::testing::spinMainUntil([&] {
    analytics_test::drainAnalyticsThread();
    return dispatcher->pendingHits().empty();
  }));
  size_t screens = 0;
  for (const auto& request : server.requests()) {
    // A batch carries one hit per line; a single hit may come as a query.
    const std::string lines = request.body.empty() ? request.query : request.body;
    size_t start = 0;
    while (start <= lines.size()) {
      const size_t end = std::min(lines.find('\n', start), lines.size());
      const auto fields = kw::testing::parseFormEncoded(lines.substr(start, end - start));
      const auto type = fields.find("t");
      if (type != fields.end() && type->second == "screenview") ++screens;
      start = end + 1;
    }
  }
  EXPECT_EQ(screens, 3u);
  analytics_test::quietDispatchTimers();
}

TEST(GAINetworkChangeTest, StoredHitsLeaveOnceARealNetworkComesUp) {
  const kw::testing::ChildRun child =
      kw::testing::runHiddenTest("GAINetworkChangeChild.*", {{kChildVariable, "1"}});
  if (!child.skipped.empty()) {
    GTEST_SKIP() << "no network namespace of its own for the child: " << child.skipped;
  }
  EXPECT_TRUE(child.passed()) << child.output;
}

}  // namespace

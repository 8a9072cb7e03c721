// Real network changes reach started references: a child in a network namespace
// of its own watches the loopback address while its loopback interface comes up
// and goes down again.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <vector>

#include <gtest/gtest.h>

#include "platform/net/NetworkReachability.h"
#include "platform/runloop/RunLoop.h"
#include "platform/testing/NetworkNamespace.h"
#include "platform/testing/Spin.h"

namespace {

using namespace kw;

constexpr const char* kChildVariable = "KW_REACHABILITY_CHANGE_CHILD";

class Recorder final : public NetworkReachabilityDelegate {
 public:
  void reachabilityDidChangeFlags(ReachabilityFlags flags) override {
    std::lock_guard lock(mutex_);
    reports_.push_back(flags);
  }
  std::vector<ReachabilityFlags> reports() const {
    std::lock_guard lock(mutex_);
    return reports_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<ReachabilityFlags> reports_;
};

// The child: no flags are injected; only the kernel's own change messages can
// make the reference report again.
TEST(NetworkReachabilityChangeChild, DISABLED_LoopbackAndRouteChangesAreReported) {
  if (!std::getenv(kChildVariable)) GTEST_SKIP() << "run by the network change test only";
  const std::string why = kw::testing::enterPrivateNetworkNamespace();
  if (!why.empty()) {
    std::printf("%s%s\n", kw::testing::kChildSkipMarker, why.c_str());
    return;
  }
  auto recorder = std::make_shared<Recorder>();
  auto loopback =
      NetworkReachability::make("127.0.0.1", recorder, Delivery::onRunLoop(RunLoop::main()));
  ASSERT_TRUE(loopback->start());
  ASSERT_TRUE(kw::testing::spinMainUntil([&] { return recorder->reports().size() == 1; }));
  EXPECT_EQ(recorder->reports().back(), 0u) << "a namespace's loopback starts down";

  ASSERT_EQ(kw::testing::setLoopbackUp(true), "");
  ASSERT_TRUE(kw::testing::spinMainUntil([&] { return recorder->reports().size() == 2; },
                                         std::chrono::seconds(30)));
  EXPECT_EQ(recorder->reports().back(), kReachabilityFlagsReachable);

  // A route coming and going: the address it leads to becomes reachable, then not again.
  // (The loopback's own addresses stay routed even while it is down.)
  auto routed = std::make_shared<Recorder>();
  auto documentation =
      NetworkReachability::make("198.51.100.7", routed, Delivery::onRunLoop(RunLoop::main()));
  ASSERT_TRUE(documentation->start());
  ASSERT_TRUE(kw::testing::spinMainUntil([&] { return routed->reports().size() == 1; }));
  EXPECT_EQ(routed->reports().back(), 0u);
  ASSERT_EQ(kw::testing::setLoopbackRoute("198.51.100.0", "255.255.255.0", true), "");
  ASSERT_TRUE(kw::testing::spinMainUntil([&] { return routed->reports().size() == 2; },
                                         std::chrono::seconds(30)));
  EXPECT_EQ(routed->reports().back(), kReachabilityFlagsReachable);
  ASSERT_EQ(kw::testing::setLoopbackRoute("198.51.100.0", "255.255.255.0", false), "");
  ASSERT_TRUE(kw::testing::spinMainUntil([&] { return routed->reports().size() == 3; },
                                         std::chrono::seconds(30)));
  EXPECT_EQ(routed->reports().back(), 0u);
  EXPECT_EQ(recorder->reports().size(), 2u) << "the loopback's answer never changed meanwhile";
}

TEST(NetworkReachabilityChangeTest, ARealChangeIsReportedWithoutInjectedFlags) {
  const kw::testing::ChildRun child =
      kw::testing::runHiddenTest("NetworkReachabilityChangeChild.*", {{kChildVariable, "1"}});
  if (!child.skipped.empty()) {
    GTEST_SKIP() << "no network namespace of its own for the child: " << child.skipped;
  }
  EXPECT_TRUE(child.passed()) << child.output;
}

}  // namespace

// The kit registry: kits recorded by class name and started with the crash-reporting kit last.
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "crashreporter/Durodezazar.h"
#include "crashreporter/Veruvi.h"
#include "platform/testing/LogCapture.h"

namespace {

std::vector<std::string> startOrder;

class OtherKit : public VeruviKit {
 public:
  explicit OtherKit(std::string name) : name_(std::move(name)) {}
  std::string className() const override { return name_; }
  std::string version() const override { return "1.0"; }
  void start() override { startOrder.push_back(name_); }

 private:
  std::string name_;
};

TEST(VeruviTest, RecordsKitsByClassNameAndStartsCrashReportingLast) {
  auto crash = Durodezazar::sharedInstance();
  EXPECT_EQ(Durodezazar::sharedInstance(), crash);
  auto first = std::make_shared<OtherKit>("FirstKit");
  auto second = std::make_shared<OtherKit>("SecondKit");
  kw::testing::LogCapture log;
  Veruvi::sharedInstance().setDebug(true);

  Veruvi& veruvi = Veruvi::with({first, crash, second});

  EXPECT_EQ(&veruvi, &Veruvi::sharedInstance());
  EXPECT_EQ(startOrder, (std::vector<std::string>{"FirstKit", "SecondKit"}));
  EXPECT_TRUE(crash->isStarted());
  EXPECT_EQ(veruvi.kitForClassName("Durodezazar"), crash);
  EXPECT_EQ(veruvi.kitForClassName("SecondKit"), second);
  EXPECT_EQ(veruvi.kitForClassName("Missing"), nullptr);
  EXPECT_TRUE(
      log.contains("[Veruvi] Initialized with kit versions: {Durodezazar: 2.2.9, FirstKit: 1.0, "
                   "SecondKit: 1.0}"));
}

TEST(VeruviTest, LogsNothingWithoutTheDebugFlag) {
  kw::testing::LogCapture log;
  Veruvi::with({Durodezazar::sharedInstance()});
  EXPECT_TRUE(Durodezazar::sharedInstance()->isStarted());
  EXPECT_FALSE(log.contains("Initialized with kit versions"));
}

TEST(DurodezazarTest, OneKitHoweverManyThreadsAsk) {
  std::vector<std::shared_ptr<Durodezazar>> seen(8);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < seen.size(); ++i) {
    threads.emplace_back([&seen, i] { seen[i] = Durodezazar::sharedInstance(); });
  }
  for (auto& thread : threads) thread.join();
  for (const auto& kit : seen) EXPECT_EQ(kit, seen.front());
  EXPECT_TRUE(seen.front());
}

}  // namespace

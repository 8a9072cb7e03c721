#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/testing/Gate.h"
#include "platform/testing/LogCapture.h"
#include "tagmanager/support/TAGDefaultLogger.h"
#include "tagmanager/support/TAGLog.h"

namespace {

using kw::testing::LogCapture;

class TAGLogTest : public ::testing::Test {
 protected:
  void SetUp() override { TAGLog::resetForTesting(); }
  void TearDown() override { TAGLog::resetForTesting(); }
};

// Sends one message of every kind through TAGLog.
void logAllKinds() {
  TAGLog::error("e");
  TAGLog::warning("w");
  TAGLog::info("i");
  TAGLog::debug("d");
  TAGLog::verbose("v");
}

TEST_F(TAGLogTest, DefaultLoggerPrintsWarningsInItsFormatAndDropsInfo) {
  LogCapture capture;
  EXPECT_EQ(TAGLog::logLevel(), TAGLoggerLogLevel::Warning);
  TAGLog::info("not shown");
  TAGLog::warning("disk is slow");
  EXPECT_EQ(capture.messages(), std::vector<std::string>{"DidaziVovEdureva warning: disk is slow"});
}

// Levels as numbers, those outside 0 to 4 included, against what a logger at that level lets
// through of error, warning, info, debug and verbose messages.
TEST_F(TAGLogTest, LevelDecidesWhichMessagesPrint) {
  struct Case {
    int32_t level;
    std::vector<std::string> printed;
  };
  const std::vector<std::string> all = {"DidaziVovEdureva error: e", "DidaziVovEdureva warning: w",
                                        "DidaziVovEdureva info: i", "DidaziVovEdureva debug: d",
                                        "DidaziVovEdureva verbose: v"};
  const Case cases[] = {
      {0, all},
      {1, {all[0], all[1], all[2], all[3]}},
      {2, {all[0], all[1], all[2]}},
      {3, {all[0], all[1]}},
      {4, {all[0]}},
      {5, {}},
      {7, {}},
      {-1, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.level);
    auto logger = std::make_shared<TAGDefaultLogger>();
    logger->setLogLevel(static_cast<TAGLoggerLogLevel>(c.level));
    TAGLog::setLogger(logger);
    EXPECT_EQ(static_cast<int32_t>(TAGLog::logLevel()), c.level);
    LogCapture capture;
    logAllKinds();
    EXPECT_EQ(capture.messages(), c.printed);
  }
}

TEST_F(TAGLogTest, WithoutLoggerEveryCallIsANoOpAndLevelReadsZero) {
  TAGLog::setLogger(nullptr);
  LogCapture capture;
  logAllKinds();
  EXPECT_TRUE(capture.lines().empty());
  EXPECT_EQ(TAGLog::logger(), nullptr);
  EXPECT_EQ(TAGLog::logLevel(), TAGLoggerLogLevel::Verbose);
}

// Records what it is asked to log; its error() can hold the caller at a gate.
class RecordingLogger : public TAGLogger {
 public:
  explicit RecordingLogger(std::shared_ptr<kw::testing::Gate> gate = nullptr)
      : gate_(std::move(gate)) {}
  ~RecordingLogger() override { *destroyed_ = true; }

  void error(const std::string& message) override {
    entered_ = true;
    if (gate_) gate_->wait();
    messages_.push_back(message);
  }
  void warning(const std::string& message) override { messages_.push_back(message); }
  void info(const std::string& message) override { messages_.push_back(message); }
  void debug(const std::string& message) override { messages_.push_back(message); }
  void verbose(const std::string& message) override { messages_.push_back(message); }
  void setLogLevel(TAGLoggerLogLevel level) override { level_ = level; }
  TAGLoggerLogLevel logLevel() const override { return level_; }

  std::atomic<bool> entered_{false};
  std::vector<std::string> messages_;
  std::shared_ptr<std::atomic<bool>> destroyed_ = std::make_shared<std::atomic<bool>>(false);

 private:
  std::shared_ptr<kw::testing::Gate> gate_;
  TAGLoggerLogLevel level_ = TAGLoggerLogLevel::Info;
};

TEST_F(TAGLogTest, ForwardsMessagesUnchangedToTheCurrentLogger) {
  auto logger = std::make_shared<RecordingLogger>();
  TAGLog::setLogger(logger);
  EXPECT_EQ(TAGLog::logger(), logger);
  EXPECT_EQ(TAGLog::logLevel(), TAGLoggerLogLevel::Info);
  logAllKinds();
  TAGLog::info("100% %@ %d");
  EXPECT_EQ(logger->messages_, (std::vector<std::string>{"e", "w", "i", "d", "v", "100% %@ %d"}));
}

// No message reaches a logger longer than kMaxMessageBytes: a longer one is cut at a character
// and says how long it was.
TEST_F(TAGLogTest, LongMessagesAreCutAndSaySo) {
  auto logger = std::make_shared<RecordingLogger>();
  TAGLog::setLogger(logger);
  const std::string fits(TAGLog::kMaxMessageBytes, 'x');
  // "é" (two bytes) across the place of the cut.
  const std::string over = std::string(4072, 'y') + "\xC3\xA9" + std::string(10000, 'z');
  TAGLog::error(fits);
  TAGLog::verbose(over);
  ASSERT_EQ(logger->messages_.size(), 2u);
  EXPECT_EQ(logger->messages_[0], fits);
  const std::string note = " [cut from 14074 bytes]";
  EXPECT_EQ(logger->messages_[1], std::string(4072, 'y') + note);
  EXPECT_LE(logger->messages_[1].size(), TAGLog::kMaxMessageBytes);
}

// A call running when the logger is replaced finishes on the old one, which lives until then.
TEST_F(TAGLogTest, CallRunningDuringReplacementFinishesOnTheOldLogger) {
  auto gate = std::make_shared<kw::testing::Gate>();
  auto old = std::make_shared<RecordingLogger>(gate);
  auto oldDestroyed = old->destroyed_;
  RecordingLogger* oldLogger = old.get();
  TAGLog::setLogger(std::move(old));

  std::thread caller([] { TAGLog::error("in flight"); });
  while (!oldLogger->entered_) std::this_thread::yield();
  auto replacement = std::make_shared<RecordingLogger>();
  TAGLog::setLogger(replacement);
  EXPECT_FALSE(*oldDestroyed);  // the running call still holds it
  gate->release();
  caller.join();

  EXPECT_TRUE(*oldDestroyed);
  EXPECT_TRUE(replacement->messages_.empty());
  TAGLog::error("after");
  EXPECT_EQ(replacement->messages_, std::vector<std::string>{"after"});
}

// Threads log while the logger is swapped again and again; under AddressSanitizer a logger
// freed under a running call would show here.
TEST_F(TAGLogTest, LoggerCanBeSwappedWhileOtherThreadsLog) {
  LogCapture capture;
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&] {
      while (!stop) TAGLog::error("busy");
    });
  }
  for (int i = 0; i < 2000; ++i) {
    auto logger = std::make_shared<TAGDefaultLogger>();
    logger->setLogLevel(i % 2 == 0 ? TAGLoggerLogLevel::None : TAGLoggerLogLevel::Error);
    TAGLog::setLogger(i % 3 == 0 ? nullptr : std::move(logger));
  }
  stop = true;
  for (std::thread& thread : threads) thread.join();
  for (const std::string& message : capture.messages()) {
    EXPECT_EQ(message, "DidaziVovEdureva error: busy");
  }
}

}  // namespace

// Session identifiers and thread records.
#include <unistd.h>

#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "crashreporter/CLSThread.h"
#include "crashreporter/CLSUUID.h"
#include "platform/runloop/Clock.h"

namespace {

kw::Data bytes(const std::string& text) {
  // Copies the text's bytes as they are, with no terminator.
  return kw::Data(text.begin(), text.end());
}

TEST(CLSUUIDTest, LayoutAndTextForm) {
  kw::ScopedManualClock clock(kw::Date{1767225600.25});
  // The manual clock fixes the time a quarter second past a whole second, and resetting the
  // sequence makes the first identifier's counter 1.
  CLSUUID::resetSequenceForTesting();
  auto first = CLSUUID::generateWithSegmentData(bytes("abcdefgh"));
  auto second = CLSUUID::generateWithSegmentData(bytes("abcdefgh"));
  ASSERT_TRUE(first && second);
  const auto& d = first->data();
  // Bytes 0 to 3 are the whole seconds, big-endian; bytes 4 and 5 are the milliseconds (0.25 s
  // gives 250); bytes 6 and 7 are the sequence; bytes 8 and 9 are the low 16 bits of the process
  // id.
  EXPECT_EQ((d[0] << 24 | d[1] << 16 | d[2] << 8 | d[3]), 1767225600);
  EXPECT_EQ((d[4] << 8 | d[5]), 250);
  EXPECT_EQ((d[6] << 8 | d[7]), 1);
  EXPECT_EQ((d[8] << 8 | d[9]), getpid() & 0xffff);
  // Same millisecond, different sequence.
  EXPECT_EQ((second->data()[6] << 8 | second->data()[7]), 2);

  const std::string text = first->stringValue();
  EXPECT_TRUE(
      std::regex_match(text, std::regex("[0-9A-F]{12}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}")))
      << text;
  // The first twelve hex digits cover bytes 0 to 5 and end in 00FA for 250 ms; the last twelve are
  // the first six segment bytes, "abcdef", in hex.
  EXPECT_EQ(text.substr(0, 12), "6955B90000FA");
  EXPECT_EQ(text.substr(text.size() - 12), "616263646566");
  EXPECT_EQ(first->description(), text);
}

TEST(CLSUUIDTest, ShortSegmentsGiveNone) {
  // Fewer than six bytes of segment data give no identifier, and six are enough.
  EXPECT_EQ(CLSUUID::initWithSegmentData(bytes("abcde")), nullptr);
  EXPECT_EQ(CLSUUID::initWithSegmentData({}), nullptr);
  EXPECT_NE(CLSUUID::initWithSegmentData(bytes("abcdef")), nullptr);
}

TEST(CLSUUIDTest, ConcurrentIdentifiersAreDistinct) {
  std::vector<std::string> made(400);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 100; ++i) {
        made[t * 100 + i] = CLSUUID::generateWithSegmentData(bytes("segment"))->stringValue();
      }
    });
  }
  for (auto& thread : threads) thread.join();
  // Four threads making 100 each must share the sequence without repeats, giving 400 distinct
  // texts.
  EXPECT_EQ(std::set<std::string>(made.begin(), made.end()).size(), made.size());
}

TEST(CLSThreadTest, CrashedIsBitFourOfImportance) {
  CLSThread thread;
  // setCrashed sets or clears the value 4 within the importance, so 3 becomes 7 and then goes back
  // to 3.
  thread.setImportance(3);
  EXPECT_FALSE(thread.crashed());
  thread.setCrashed(true);
  EXPECT_EQ(thread.importance(), 7u);
  EXPECT_TRUE(thread.crashed());
  thread.setCrashed(false);
  EXPECT_EQ(thread.importance(), 3u);
}

}  // namespace

// The threads of a crash record, read in this process: every thread is stopped through the
// capture signal and comes back with its registers, name and queue label; the frame walk
// follows frame pointers and ends where a frame record says it must (a zero link or return
// address, an unreadable record, the depth limit).
#include "crashreporter/capture/CLSThreadList.h"
#include "crashreporter/setup/CLSThreadListSetup.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "crashreporter/capture/CLSCrashState.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/runloop/Thread.h"

namespace fs = std::filesystem;
using nlohmann::json;

// A chain of real calls: the walk from the innermost frame passes through each of them.
// External linkage: the dynamic symbol table names these functions for dladdr.
std::vector<uint64_t> gWalked;

[[gnu::noinline]] void frameChainInner() {
  CLSMachineContext context;
  CLSMachineContextCurrent(&context);
  CLSUnwindCursor cursor;
  CLSUnwindCursorInit(&cursor, &context);
  uint64_t address = 0;
  while (CLSUnwindCursorStep(&cursor, &address)) gWalked.push_back(address);
  asm volatile("" ::: "memory");
}
[[gnu::noinline]] void frameChainMiddle() {
  frameChainInner();
  asm volatile("" ::: "memory");
}
[[gnu::noinline]] void frameChainOuter() {
  frameChainMiddle();
  asm volatile("" ::: "memory");
}

namespace {

// Writes some lines with `write` into a temporary file and parses them back.
std::vector<json> writeLines(const std::function<void(CLSFile*)>& write) {
  const fs::path path = fs::temp_directory_path() / ("kw-threads-" + std::to_string(getpid()));
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
  CLSFile file;
  CLSFileInitWithDescriptor(&file, fd);
  write(&file);
  close(fd);
  std::ifstream in(path);
  std::vector<json> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(json::parse(line));
  fs::remove(path);
  return lines;
}

TEST(CLSThreadList, EveryThreadStopsWithItsRegistersNameAndQueue) {
  CLSThreadListPrepare();
  ASSERT_NE(CLSThreadCaptureSignal(), 0);
  kw::Thread::registerCurrent();

  std::atomic<bool> stop{false};
  std::atomic<int> started{0};
  std::vector<std::shared_ptr<kw::Thread>> threads;
  for (int i = 0; i < 5; ++i) {
    threads.push_back(kw::Thread::start("capture-" + std::to_string(i), [&] {
      started.fetch_add(1);
      while (!stop.load()) {
      }
    }));
  }
  auto queue = kw::DispatchQueue::serial("com.kernwell.test-queue");
  queue->async([&] {
    started.fetch_add(1);
    while (!stop.load()) {
    }
  });
  while (started.load() < 6) {
  }

  CLSProcessContext context;
  CLSProcessContextInitialize(&context, 0, nullptr, nullptr, 0);
  CLSProcessSuspendThreads(&context);
  const std::vector<json> lines = writeLines([&](CLSFile* file) {
    CLSThreadsRecordWrite(&context, file);
    CLSThreadNamesRecordWrite(&context, file);
    CLSDispatchQueueNamesRecordWrite(&context, file);
    CLSThreadStateRecordWrite(&context, file);
  });
  CLSProcessResumeThreads(&context);
  stop = true;
  for (auto& thread : threads) thread->join();
  // The queue's block reads `stop` from this frame: it must be over before the frame is.
  queue->sync([] {});

  ASSERT_EQ(lines.size(), 4u);
  const json& frames = lines[0]["threads"];
  const json& names = lines[1]["thread_names"];
  const json& labels = lines[2]["dispatch_queue_names"];
  const uint64_t count = lines[0]["thread_count"];
  ASSERT_EQ(frames.size(), count);
  ASSERT_EQ(names.size(), count);
  ASSERT_EQ(labels.size(), count);
  int capturing = 0;
  bool queueSeen = false;
  for (uint64_t i = 0; i < count; ++i) {
    if (names[i].get<std::string>().rfind("capture-", 0) == 0) {
      ++capturing;
      EXPECT_FALSE(frames[i].empty()) << names[i];
    }
    if (labels[i] == "com.kernwell.test-queue") {
      queueSeen = true;
      EXPECT_FALSE(frames[i].empty());
    }
  }
  EXPECT_EQ(capturing, 5);
  EXPECT_TRUE(queueSeen);

  // Without a crash road's state the crashed thread is the writer, read where it stands.
  const uint64_t crashed = lines[0]["crashed_thread"];
  ASSERT_LT(crashed, count);
  EXPECT_EQ(context.threads[crashed].tid, CLSCurrentThreadId());
  EXPECT_EQ(lines[3]["thread_state"].size(), 34u);
  EXPECT_EQ(lines[3]["thread_state"]["pc"], frames[crashed][0]["address"]);
}

TEST(CLSThreadList, ACrashedThreadNotListedGivesCountPlusOne) {
  CLSThreadListPrepare();
  CLSProcessContext context;
  CLSProcessContextInitialize(&context, /*crashedThread=*/0x7ffffff0, nullptr, nullptr, 0);
  ASSERT_GT(context.count, 0u);
  EXPECT_EQ(CLSProcessCrashedThreadIndex(&context), context.count + 1);
  const std::vector<json> lines = writeLines([&](CLSFile* file) {
    CLSThreadStateRecordWrite(&context, file);
    CLSRuntimeRecordWrite(&context, file);
  });
  EXPECT_EQ(lines[0], json::parse(R"({"thread_state":{}})"));
  EXPECT_EQ(lines[1], json::parse(R"({"runtime":{"objc_selector":""}})"));
}

TEST(CLSUnwindCursor, WalkFollowsTheFramePointers) {
  gWalked.clear();
  frameChainOuter();
  std::vector<std::string> symbols;
  for (uint64_t address : gWalked) {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(address), &info) != 0 && info.dli_sname != nullptr) {
      symbols.push_back(info.dli_sname);
    }
  }
  auto position = [&](const std::string& name) {
    for (size_t i = 0; i < symbols.size(); ++i) {
      if (symbols[i].find(name) != std::string::npos) return static_cast<int>(i);
    }
    return -1;
  };
  ASSERT_GE(position("frameChainInner"), 0) << ::testing::PrintToString(symbols);
  EXPECT_GT(position("frameChainMiddle"), position("frameChainInner"));
  EXPECT_GT(position("frameChainOuter"), position("frameChainMiddle"));
}

TEST(CLSUnwindCursor, WalkEndsWhereItsRecordsEnd) {
  // Frame records laid out by hand: {next fp, return address}.
  uint64_t last[2] = {0, 0x4444};  // next fp 0: ends
  uint64_t middle[2] = {reinterpret_cast<uint64_t>(last), 0x3333};
  uint64_t loop[2] = {0, 0x5555};
  loop[0] = reinterpret_cast<uint64_t>(loop);  // a record that names itself
  const struct {
    const char* name;
    uint64_t fp;
    uint64_t lr;
    std::vector<uint64_t> frames;  // the first few
    size_t count;
  } cases[] = {
      {"unreadable record: pc and lr only", 16, 0x2222, {0x1111, 0x2222}, 2},
      {"no lr and an unreadable record: pc only", 16, 0, {0x1111}, 1},
      {"records until a zero fp",
       reinterpret_cast<uint64_t>(middle),
       0x2222,
       {0x1111, 0x2222, 0x3333},
       3},
      {"a looping chain stops at 511 frames",
       reinterpret_cast<uint64_t>(loop),
       0,
       {0x1111, 0x5555, 0x5555},
       511},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CLSMachineContext context{};
    context.pc = 0x1111;
    context.fp = c.fp;
    context.lr = c.lr;
    CLSUnwindCursor cursor;
    CLSUnwindCursorInit(&cursor, &context);
    std::vector<uint64_t> frames;
    uint64_t address = 0;
    while (CLSUnwindCursorStep(&cursor, &address)) frames.push_back(address);
    ASSERT_EQ(frames.size(), c.count);
    EXPECT_TRUE(std::equal(c.frames.begin(), c.frames.end(), frames.begin()));
  }
}

}  // namespace

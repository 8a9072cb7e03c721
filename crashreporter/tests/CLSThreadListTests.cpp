// The threads of a crash record, read in this process: every thread is stopped through the
// capture signal and comes back with its registers, name and queue label; the frame walk
// follows frame pointers and ends where a frame record says it must (a zero link or return
// address, an unreadable record, a link that does not lead up the thread's stack).
#include "crashreporter/capture/CLSThreadList.h"
#include "crashreporter/setup/CLSThreadListSetup.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "crashreporter/capture/CLSCrashState.h"
#include "crashreporter/capture/CLSUnwindInfo.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/runloop/Thread.h"
#include "platform/testing/SleepingThread.h"

namespace fs = std::filesystem;
using nlohmann::json;

// A chain of real calls: the walk from the innermost frame passes through each of them.
// External linkage: the dynamic symbol table names these functions for dladdr.
std::vector<uint64_t> gWalked;
// The same walk twice more, sharing one cache of unwind rules: found, then kept.
std::vector<uint64_t> gWalkedFindingRules;
std::vector<uint64_t> gWalkedWithKeptRules;

[[gnu::noinline]] void frameChainInner() {
  CLSMachineContext context;
  CLSMachineContextCurrent(&context);
  CLSUnwindCursor first;
  CLSUnwindCursorInit(&first, &context);
  CLSUnwindRuleCache rules;
  CLSUnwindRuleCacheInit(&rules);
  // Every walk steps from the same call, so the stack below the captured frame, written over
  // by the calls made since, reads the same for each.
  const std::pair<std::vector<uint64_t>*, CLSUnwindRuleCache*> walks[] = {
      {&gWalked, nullptr}, {&gWalkedFindingRules, &rules}, {&gWalkedWithKeptRules, &rules}};
  for (const auto& [walked, cache] : walks) {
    CLSUnwindCursor cursor;
    CLSUnwindCursorInitWithStack(&cursor, &context, first.stackStart, first.stackEnd, nullptr,
                                 cache);
    uint64_t address = 0;
    while (CLSUnwindCursorStep(&cursor, &address)) walked->push_back(address);
  }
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

// Sleeps in read(2) on `fd` until a byte comes: through the C library's system call entry, not
// a sanitizer's wrapper of read, so the walk from the kernel's registers has one frame to leave.
[[gnu::noinline]] void blockedInRead(int fd) {
  char byte = 0;
  syscall(SYS_read, fd, &byte, 1);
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
  CLSFileFlush(&file);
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

TEST(CLSThreadList, ManyMoreThreadsThanProcessorsAllStopAndAllGoOnStopAfterStop) {
  // The answered threads signal the rest and the first resumed wakes the others: every thread
  // must still answer each stop, also one that starts while the threads of the last are still
  // leaving the handler, and every one must run again after the resumes. The threads wait in
  // their run loops, as an application's do.
  CLSThreadListPrepare();
  ASSERT_NE(CLSThreadCaptureSignal(), 0);
  const size_t threadCount = 4 * std::thread::hardware_concurrency() + 8;
  std::vector<std::shared_ptr<kw::Thread>> threads;
  std::vector<pid_t> tids(threadCount, 0);
  for (size_t i = 0; i < threadCount; ++i) {
    threads.push_back(kw::Thread::start("stopped-" + std::to_string(i)));
    threads[i]->runLoop().performAndWait([&tids, i] { tids[i] = CLSCurrentThreadId(); });
  }
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE("stop " + std::to_string(round));
    CLSProcessContext context;
    CLSProcessContextInitialize(&context, 0, nullptr, nullptr, 0);
    CLSProcessSuspendThreads(&context);
    size_t stopped = 0;
    for (size_t i = 0; i < context.count; ++i) {
      const bool ours = std::find(tids.begin(), tids.end(), context.threads[i].tid) != tids.end();
      if (ours && CLSThreadRecordHasState(context.threads[i])) ++stopped;
    }
    CLSProcessResumeThreads(&context);
    EXPECT_EQ(stopped, threadCount);
  }
  size_t ran = 0;
  for (auto& thread : threads) thread->runLoop().performAndWait([&ran] { ++ran; });
  EXPECT_EQ(ran, threadCount);
}

// The signals pending for one thread of this process (its "SigPnd:" mask).
uint64_t pendingSignals(pid_t tid) {
  std::ifstream status("/proc/self/task/" + std::to_string(tid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("SigPnd:", 0) == 0) return std::stoull(line.substr(7), nullptr, 16);
  }
  return 0;
}

TEST(CLSThreadList, ThreadsThatBlockTheSignalAreNotSignalledAndThoseAsleepAreStillWalked) {
  CLSThreadListPrepare();
  const int signal = CLSThreadCaptureSignal();
  ASSERT_NE(signal, 0);
  std::atomic<bool> stop{false};
  std::atomic<pid_t> spinning{0};
  std::atomic<pid_t> sleeping{0};
  std::atomic<pid_t> answering{0};
  int wake[2];
  ASSERT_EQ(pipe(wake), 0);
  auto blockCaptureSignal = [signal] {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signal);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
  };
  // On a processor when the list stops: the kernel shows no registers of a running thread.
  std::thread spinner([&] {
    blockCaptureSignal();
    spinning = CLSCurrentThreadId();
    while (!stop.load()) {
    }
  });
  // Asleep in a system call: the kernel shows where.
  std::thread sleeper([&] {
    blockCaptureSignal();
    sleeping = CLSCurrentThreadId();
    blockedInRead(wake[0]);
  });
  std::thread worker([&] {
    answering = CLSCurrentThreadId();
    while (!stop.load()) {
    }
  });
  while (spinning.load() == 0 || sleeping.load() == 0 || answering.load() == 0 ||
         !kw::testing::sleepsInTheKernel(sleeping.load())) {
  }

  CLSProcessContext context;
  CLSProcessContextInitialize(&context, 0, nullptr, nullptr, 0);
  CLSProcessSuspendThreads(&context);
  const std::vector<json> lines =
      writeLines([&](CLSFile* file) { CLSThreadsRecordWrite(&context, file); });
  CLSProcessResumeThreads(&context);
  // Sent, the signal would wait in a blocking thread until it unblocks it.
  const uint64_t pending = pendingSignals(spinning.load()) | pendingSignals(sleeping.load());
  stop = true;
  (void)!write(wake[1], "x", 1);
  spinner.join();
  sleeper.join();
  worker.join();
  close(wake[0]);
  close(wake[1]);

  EXPECT_EQ(pending & (uint64_t{1} << (signal - 1)), 0u) << "a blocking thread was signalled";
  ASSERT_EQ(lines.size(), 1u);
  std::optional<size_t> spinningIndex, sleepingIndex, answeringIndex;
  for (size_t i = 0; i < context.count; ++i) {
    if (context.threads[i].tid == spinning.load()) spinningIndex = i;
    if (context.threads[i].tid == sleeping.load()) sleepingIndex = i;
    if (context.threads[i].tid == answering.load()) answeringIndex = i;
  }
  ASSERT_TRUE(spinningIndex && sleepingIndex && answeringIndex);
  EXPECT_TRUE(lines[0]["threads"][*spinningIndex].empty());
  EXPECT_FALSE(lines[0]["threads"][*answeringIndex].empty());
  // From the system call's wrapper in the C library out into the function that called it.
  const json& frames = lines[0]["threads"][*sleepingIndex];
  ASSERT_GE(frames.size(), 2u);
  bool callerFound = false;
  for (const json& frame : frames) {
    Dl_info info{};
    const auto address = reinterpret_cast<void*>(frame["address"].get<uint64_t>());
    callerFound =
        callerFound || (dladdr(address, &info) != 0 && info.dli_sname != nullptr &&
                        std::string(info.dli_sname).find("blockedInRead") != std::string::npos);
  }
  EXPECT_TRUE(callerFound) << frames;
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

// More threads than the list holds: the threads listed last by the kernel (the newest) are the
// ones left out, yet the crashed thread, and the writer, must still be listed, or the record
// loses the very stack it is written for.
TEST(CLSThreadList, BeyondTheListsCapacityTheCrashedAndWritingThreadsAreStillListed) {
  CLSThreadListPrepare();
  std::mutex mutex;
  std::condition_variable changed;
  bool stop = false;
  size_t started = 0;
  std::vector<std::thread> idle;
  const size_t idleCount = CLSThreadListCapacity + 8;
  for (size_t i = 0; i < idleCount; ++i) {
    idle.emplace_back([&] {
      std::unique_lock<std::mutex> lock(mutex);
      ++started;
      changed.notify_all();
      changed.wait(lock, [&] { return stop; });
    });
  }
  {
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [&] { return started == idleCount; });
  }

  // The newest thread writes; it crashed, or another one (the oldest, this one) did.
  struct Listing {
    size_t count = 0;
    uint64_t crashedIndex = 0;
    bool writerListed = false;
  };
  auto listFromNewestThread = [](bool writerCrashed, pid_t other) {
    Listing listing;
    std::thread newest([&] {
      CLSProcessContext context;
      CLSProcessContextInitialize(&context, writerCrashed ? 0 : other, nullptr, nullptr, 0);
      listing.count = context.count;
      listing.crashedIndex = CLSProcessCrashedThreadIndex(&context);
      for (size_t i = 0; i < context.count; ++i) {
        if (context.threads[i].tid == CLSCurrentThreadId()) listing.writerListed = true;
      }
    });
    newest.join();
    return listing;
  };
  const Listing writerCrashed = listFromNewestThread(true, 0);
  const Listing otherCrashed = listFromNewestThread(false, CLSCurrentThreadId());
  {
    std::lock_guard<std::mutex> lock(mutex);
    stop = true;
  }
  changed.notify_all();
  for (auto& thread : idle) thread.join();

  EXPECT_EQ(writerCrashed.count, CLSThreadListCapacity);
  EXPECT_LT(writerCrashed.crashedIndex, writerCrashed.count);
  EXPECT_TRUE(writerCrashed.writerListed);
  EXPECT_LT(otherCrashed.crashedIndex, otherCrashed.count);
  EXPECT_TRUE(otherCrashed.writerListed);
}

TEST(CLSUnwindCursor, WalkFollowsTheFramePointers) {
  gWalked.clear();
  gWalkedFindingRules.clear();
  gWalkedWithKeptRules.clear();
  frameChainOuter();
  EXPECT_EQ(gWalkedFindingRules, gWalked);
  EXPECT_EQ(gWalkedWithKeptRules, gWalked);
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
  // A stack of its own: sixteen pages between two inaccessible ones, so its bounds are exactly
  // these pages. Frame records {next fp, return address} are laid out in it by hand; code
  // addresses like 0x1111 lie in no image, so the walk follows the records alone.
  constexpr size_t kPage = 4096;
  constexpr size_t kPages = 16;
  auto* region = static_cast<uint8_t*>(
      mmap(nullptr, (kPages + 2) * kPage, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE(region, MAP_FAILED);
  ASSERT_EQ(mprotect(region + kPage, kPages * kPage, PROT_READ | PROT_WRITE), 0);
  auto* stack = reinterpret_cast<uint64_t*>(region + kPage);
  const uint64_t stackEnd = reinterpret_cast<uint64_t>(region + (kPages + 1) * kPage);
  auto at = [&](size_t word) { return reinterpret_cast<uint64_t>(&stack[word]); };
  auto record = [&](size_t word, uint64_t nextFp, uint64_t returnAddress) {
    stack[word] = nextFp;
    stack[word + 1] = returnAddress;
  };
  record(8, at(16), 0x3333);                  // middle, up to last
  record(16, 0, 0x4444);                      // last: next fp 0 ends the walk
  record(24, at(24), 0x5555);                 // names itself
  record(32, at(10), 0x6666);                 // links down the stack
  record(40, stackEnd + 64 * kPage, 0x7777);  // links out of the stack
  record(48, at(56), 0x8888);                 // up to a record whose return address is 0
  record(56, at(64), 0);
  record(kPages * kPage / 8 - 2, stackEnd, 0x9999);  // the last word pair; next fp past the end

  const struct {
    const char* name;
    uint64_t fp;
    uint64_t lr;
    std::vector<uint64_t> frames;
  } cases[] = {
      {"unreadable record: pc and lr only", 16, 0x2222, {0x1111, 0x2222}},
      {"no lr and an unreadable record: pc only", 16, 0, {0x1111}},
      {"records until a zero fp", at(8), 0x2222, {0x1111, 0x2222, 0x3333}},
      {"a record that names itself ends the walk", at(24), 0, {0x1111}},
      {"a record linking down the stack ends the walk", at(32), 0, {0x1111}},
      {"a record linking out of the stack ends the walk", at(40), 0, {0x1111}},
      {"a zero return address ends the walk", at(48), 0, {0x1111, 0x8888}},
      {"a frame pointer below the stack pointer ends the walk", at(8) - 64 * kPage, 0, {0x1111}},
      {"the stack's last record links past its end", at(kPages * kPage / 8 - 2), 0, {0x1111}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CLSMachineContext context{};
    context.pc = 0x1111;
    context.sp = at(0);
    context.fp = c.fp;
    context.lr = c.lr;
    CLSUnwindCursor cursor;
    CLSUnwindCursorInit(&cursor, &context);
    // The same walk again with the stack read through a cache of whole blocks.
    CLSMemoryCache memory;
    CLSMemoryCacheInit(&memory);
    CLSUnwindCursor cachedCursor;
    CLSUnwindCursorInitWithStack(&cachedCursor, &context, cursor.stackStart, cursor.stackEnd,
                                 &memory);
    for (CLSUnwindCursor* walk : {&cursor, &cachedCursor}) {
      std::vector<uint64_t> frames;
      uint64_t address = 0;
      while (CLSUnwindCursorStep(walk, &address) && frames.size() < 600) {
        frames.push_back(address);
      }
      EXPECT_EQ(frames, c.frames) << (walk == &cursor ? "direct reads" : "cached reads");
    }
  }
  munmap(region, (kPages + 2) * kPage);
}

// A call through a null or stray function pointer stops the thread at a pc that is no code at
// all, before the callee ran: its return address is the word at sp. Without it the crashed
// thread's only frame would be the bad address, and the report would not show who called it.
TEST(CLSUnwindCursor, ACallIntoNowhereIsWalkedFromTheReturnAddressAtTheStackPointer) {
  constexpr size_t kWords = 1024;
  std::vector<uint64_t> stack(kWords, 0);
  const auto at = [&](size_t word) { return reinterpret_cast<uint64_t>(&stack[word]); };
  // A return address inside a function of this program.
  const uint64_t returnAddress = reinterpret_cast<uint64_t>(&frameChainOuter) + 4;
  stack[0] = returnAddress;
  const struct {
    const char* name;
    uint64_t pc;
  } cases[] = {{"a null function pointer", 0}, {"a stray function pointer", 0x10}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CLSMachineContext context{};
    context.pc = c.pc;
    context.sp = at(0);
    context.fp = at(kWords - 2);
    CLSUnwindCursor cursor;
    CLSUnwindCursorInit(&cursor, &context);
    std::vector<uint64_t> frames;
    uint64_t address = 0;
    while (CLSUnwindCursorStep(&cursor, &address) && frames.size() < 8) frames.push_back(address);
    ASSERT_GE(frames.size(), 2u);
    EXPECT_EQ(frames[0], c.pc);
    EXPECT_EQ(frames[1], returnAddress);
  }
}

}  // namespace

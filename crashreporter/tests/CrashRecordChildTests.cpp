// Whole crash records from real crashes in a child process with fifty named threads and user
// data attached: every one of the 21 lines in its order, the crashed thread's index, name and
// queue, registers and frames of every thread, the images with their identifiers, and the
// application's texts coming back byte for byte after decoding.
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

const std::string kAwkward = std::string("say \"hi\" \\ back\nslash \xff\xfe end");
const char* const kLineKeys[] = {"schema",
                                 "mach_exception",
                                 "signal",
                                 "identity",
                                 "build",
                                 "process_info",
                                 "external_process_info",
                                 "host",
                                 "executable",
                                 "binary_images",
                                 "exception",
                                 "threads",
                                 "thread_state",
                                 "process_stats",
                                 "thread_names",
                                 "dispatch_queue_names",
                                 "runtime",
                                 "storage",
                                 "user",
                                 "log",
                                 "custom_attributes"};

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Undoes the record's percent-encoding of application texts.
std::string percentDecode(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      out.push_back(static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16)));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

struct Crash {
  int status = 0;
  std::string output;
  std::vector<json> lines;
  std::string raw;
};

class CrashRecordChildTest : public ::testing::Test {
 protected:
  void SetUp() override {
    directory_ = fs::temp_directory_path() /
                 ("kw-record-" + std::to_string(getpid()) + "-" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(directory_);
    fs::create_directories(directory_);
  }
  void TearDown() override { fs::remove_all(directory_); }

  Crash crash(const std::string& mode) {
    return run(RECORD_HELPER_PATH, mode, "5e0a1b2c.clsrecord");
  }

  Crash run(const std::string& helper, const std::string& mode, const std::string& recordName) {
    const fs::path out = directory_ / "stdout.txt";
    pid_t pid = fork();
    if (pid == 0) {
      struct rlimit noCore {
        0, 0
      };
      setrlimit(RLIMIT_CORE, &noCore);
      if (!freopen(out.c_str(), "w", stdout) || !freopen("/dev/null", "w", stderr)) _exit(126);
      std::string path = helper;
      std::vector<char*> argv = {path.data(), const_cast<char*>(mode.c_str()),
                                 const_cast<char*>(directory_.c_str()), nullptr};
      execv(argv[0], argv.data());
      _exit(127);
    }
    Crash result;
    EXPECT_EQ(waitpid(pid, &result.status, 0), pid);
    result.output = readFile(out);
    result.raw = readFile(directory_ / recordName);
    std::istringstream text(result.raw);
    std::string line;
    while (std::getline(text, line)) {
      json parsed = json::parse(line, nullptr, false);
      EXPECT_FALSE(parsed.is_discarded()) << line;
      result.lines.push_back(parsed);
    }
    return result;
  }

  fs::path directory_;
};

// The member `key` of its line; the "threads" line is the whole line object, whose other
// members ("crashed_thread", "thread_count") stand beside the array.
const json& line(const Crash& crash, const char* key) {
  for (const json& l : crash.lines) {
    if (l.contains(key)) return std::string(key) == "threads" ? l : l[key];
  }
  static const json missing;
  ADD_FAILURE() << "no line " << key;
  return missing;
}

void expectAllLinesInOrder(const Crash& crash) {
  ASSERT_EQ(crash.lines.size(), 21u) << crash.raw;
  for (size_t i = 0; i < 21; ++i) {
    EXPECT_TRUE(crash.lines[i].contains(kLineKeys[i])) << "line " << i << ": " << crash.lines[i];
  }
  EXPECT_EQ(crash.raw.back(), '\n');
}

// The image whose range holds `address`, or null.
const json* imageHolding(const json& images, uint64_t address) {
  for (const json& image : images) {
    const uint64_t start = image["address"];
    if (address >= start && address <= start + image["size"].get<uint64_t>()) return &image;
  }
  return nullptr;
}

TEST_F(CrashRecordChildTest, CrashOnAQueueWritesTheWholeRecord) {
  Crash result = crash("queue-crash");
  ASSERT_TRUE(WIFSIGNALED(result.status)) << "status " << result.status << result.output;
  EXPECT_EQ(WTERMSIG(result.status), SIGSEGV);
  expectAllLinesInOrder(result);

  const json& threads = line(result, "threads");
  const uint64_t count = threads["thread_count"];
  const uint64_t crashed = threads["crashed_thread"];
  ASSERT_GE(count, 50u);
  ASSERT_LT(crashed, count);
  ASSERT_EQ(threads["threads"].size(), count);
  const json& names = line(result, "thread_names");
  const json& queues = line(result, "dispatch_queue_names");
  ASSERT_EQ(names.size(), count);
  ASSERT_EQ(queues.size(), count);
  EXPECT_EQ(queues[crashed], "com.kernwell.crash-queue");

  // Every platform thread was stopped with its registers: each has at least its pc frame.
  std::set<std::string> workers;
  for (uint64_t i = 0; i < count; ++i) {
    const std::string name = names[i];
    if (name.rfind("worker-", 0) != 0 && name != "record_helper") continue;
    workers.insert(name);
    EXPECT_FALSE(threads["threads"][i].empty()) << name;
  }
  EXPECT_EQ(workers.size(), 49u);  // 48 workers and the main thread

  // The crashed thread's registers are those of its first frame, and its frames lie in images
  // the record lists with their identifiers.
  const json& state = line(result, "thread_state");
  const json& frames = threads["threads"][crashed];
  ASSERT_GE(frames.size(), 2u);
  EXPECT_EQ(state["pc"], frames[0]["address"]);
  EXPECT_EQ(state.size(), 34u);
  const json& images = line(result, "binary_images");
  ASSERT_GE(images.size(), 3u);
  const std::regex identifier("[0-9a-f]{32}");
  for (const json& frame : frames) {
    const json* image = imageHolding(images, frame["address"]);
    ASSERT_NE(image, nullptr) << frame;
    EXPECT_TRUE(std::regex_match((*image)["uuid"].get<std::string>(), identifier)) << *image;
  }
  const json& executable = line(result, "executable");
  EXPECT_TRUE(std::regex_match(executable["uuid"].get<std::string>(), identifier));
  EXPECT_EQ(executable["uuids"], executable["uuid"]);
  EXPECT_NE(imageHolding(images, frames[0]["address"]), nullptr);
  EXPECT_EQ((*imageHolding(images, frames[0]["address"]))["uuid"], executable["uuid"]);

  const json& stats = line(result, "process_stats");
  EXPECT_GT(stats["resident"].get<uint64_t>(), 0u);
  EXPECT_GT(stats["user_time"].get<uint64_t>(), 0u);
  EXPECT_EQ(line(result, "process_info")["name"], "record_helper");
  EXPECT_EQ(line(result, "runtime")["objc_selector"], "");
}

// Threads that block every signal (the web engine's and the graphics library's do) cannot be
// stopped by the capture signal; those sleeping in a system call are walked from the registers
// the kernel shows for them, so every thread of the record has frames. The walk leads out of
// the system call's wrapper into the code that called it.
TEST_F(CrashRecordChildTest, EveryThreadHasFramesAlsoThoseThatBlockEverySignal) {
  Crash result = crash("blocked-crash");
  ASSERT_TRUE(WIFSIGNALED(result.status)) << "status " << result.status << result.output;
  EXPECT_EQ(WTERMSIG(result.status), SIGSEGV);
  expectAllLinesInOrder(result);

  const json& threads = line(result, "threads");
  const json& names = line(result, "thread_names");
  const json& images = line(result, "binary_images");
  const json& executable = line(result, "executable");
  const uint64_t count = threads["thread_count"];
  ASSERT_GE(count, 54u);
  ASSERT_EQ(threads["threads"].size(), count);
  ASSERT_EQ(names.size(), count);
  std::set<std::string> blocked;
  for (uint64_t i = 0; i < count; ++i) {
    const std::string name = names[i];
    const json& frames = threads["threads"][i];
    EXPECT_FALSE(frames.empty()) << name;
    if (name.rfind("blocked-", 0) != 0) continue;
    blocked.insert(name);
    ASSERT_GE(frames.size(), 2u) << name;
    bool inHelper = false;
    for (const json& frame : frames) {
      const json* image = imageHolding(images, frame["address"]);
      EXPECT_NE(image, nullptr) << name << " " << frame;
      inHelper = inHelper || (image != nullptr && (*image)["uuid"] == executable["uuid"]);
    }
    EXPECT_TRUE(inHelper) << name << ": the walk never left the libraries";
  }
  EXPECT_EQ(blocked, (std::set<std::string>{"blocked-poll", "blocked-read", "blocked-sleep",
                                            "blocked-wait"}));
}

TEST_F(CrashRecordChildTest, UserTextsComeBackUnchangedAfterDecoding) {
  Crash result = crash("queue-crash");
  ASSERT_TRUE(WIFSIGNALED(result.status));
  expectAllLinesInOrder(result);

  std::map<std::string, std::string> custom;
  for (const auto& [key, value] : line(result, "custom_attributes").items()) {
    custom[percentDecode(key)] = percentDecode(value.get<std::string>());
  }
  const std::map<std::string, std::string> expected = {
      {"plain", "plain value"},
      {"awkward value", kAwkward},
      {kAwkward, "value of an awkward key"},
      {"int", "-3"},
      {"say \"hi\" caf\u00e9 100% {x:1}", "value of a text key"}};
  EXPECT_EQ(custom, expected);

  const json& user = line(result, "user");
  EXPECT_EQ(percentDecode(user["name"]), kAwkward);
  EXPECT_EQ(user["id"], "user-17");
  EXPECT_EQ(user["email"], "(null)");
  EXPECT_EQ(percentDecode(line(result, "executable")["dev_platform"]), "Unity \"2021\"");

  // The user log moved to the session's name; read as a ring from the offset it is the lines.
  EXPECT_FALSE(fs::exists(directory_ / "session.clslog"));
  const std::string log = readFile(directory_ / "5e0a1b2c.clslog");
  const uint64_t offset = line(result, "log")["last_offset"];
  ASSERT_LE(offset, log.size());
  EXPECT_EQ(log.substr(offset) + log.substr(0, offset), "first line\n" + kAwkward + "\n");
}

TEST_F(CrashRecordChildTest, UncaughtExceptionNamesItselfInTheRecord) {
  Crash result = crash("uncaught");
  ASSERT_TRUE(WIFSIGNALED(result.status)) << "status " << result.status;
  EXPECT_EQ(WTERMSIG(result.status), SIGABRT);
  expectAllLinesInOrder(result);
  const json& exception = line(result, "exception");
  EXPECT_EQ(exception["name"], "NSInvalidArgumentException");
  EXPECT_EQ(percentDecode(exception["reason"]), "bad \"argument\"\nwith \\ and \xff");
  EXPECT_FALSE(exception["backtrace"].empty());
  const json& threads = line(result, "threads");
  const uint64_t crashed = threads["crashed_thread"];
  ASSERT_LT(crashed, threads["thread_count"].get<uint64_t>());
  EXPECT_EQ(line(result, "thread_names")[crashed], "thrower");
  EXPECT_EQ(line(result, "signal")["name"], "SIGABRT");
}

// Every way the capture matrix crashes now leaves the whole record, with the crashed thread
// found in the list and its registers matching its first frame.
TEST_F(CrashRecordChildTest, EveryCrashOfTheMatrixLeavesAWholeRecord) {
  const struct {
    const char* mode;
    int signal;
  } crashes[] = {{"null-write", SIGSEGV},
                 {"bus-error", SIGBUS},
                 {"divide-by-zero", SIGFPE},
                 {"illegal-instruction", SIGILL},
                 {"breakpoint", SIGTRAP},
                 {"abort", SIGABRT},
                 {"sigsys", SIGSYS},
                 {"stack-overflow", SIGSEGV},
                 {"busy-thread", SIGSEGV},
                 {"two-threads", SIGSEGV},
                 {"mach-then-fault", SIGSEGV},
                 {"thread-stack-overflow", SIGSEGV},
                 {"queue-stack-overflow", SIGSEGV},
                 {"call-null", SIGSEGV}};
  for (const auto& c : crashes) {
    SCOPED_TRACE(c.mode);
    fs::remove_all(directory_);
    fs::create_directories(directory_);
    Crash result = run(CRASH_HELPER_PATH, c.mode, "session.clsrecord");
    ASSERT_TRUE(WIFSIGNALED(result.status)) << "status " << result.status;
    EXPECT_EQ(WTERMSIG(result.status), c.signal);
    expectAllLinesInOrder(result);
    if (result.lines.size() != 21) continue;
    const json& threads = line(result, "threads");
    const uint64_t count = threads["thread_count"];
    const uint64_t crashed = threads["crashed_thread"];
    ASSERT_LT(crashed, count);
    EXPECT_EQ(line(result, "thread_names").size(), count);
    const json& frames = threads["threads"][crashed];
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(line(result, "thread_state")["pc"], frames[0]["address"]);
  }
}

// A call through a null function pointer stops the thread at address 0, before the callee
// ran: the frame after it must be the caller's, not its caller's.
TEST_F(CrashRecordChildTest, ACallThroughANullPointerKeepsItsCaller) {
  Crash result = run(CRASH_HELPER_PATH, "call-null", "session.clsrecord");
  ASSERT_TRUE(WIFSIGNALED(result.status)) << "status " << result.status;
  expectAllLinesInOrder(result);
  uint64_t caller = 0;
  ASSERT_EQ(sscanf(result.output.c_str(), "caller %" SCNu64, &caller), 1) << result.output;
  const json& threads = line(result, "threads");
  const uint64_t crashed = threads["crashed_thread"];
  ASSERT_LT(crashed, threads["thread_count"].get<uint64_t>());
  const json& frames = threads["threads"][crashed];
  ASSERT_GE(frames.size(), 2u);
  EXPECT_EQ(frames[0]["address"], 0u);
  const uint64_t returnAddress = frames[1]["address"];
  EXPECT_GT(returnAddress, caller);
  EXPECT_LT(returnAddress, caller + 256);  // a few instructions into the caller
}

}  // namespace

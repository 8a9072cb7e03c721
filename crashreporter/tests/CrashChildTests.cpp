// Real crashes in child processes: each run of the helper crashes once, in one of the ways a
// process dies, and must leave exactly one crash record whose lines parse, end with the
// original signal, hand the saved errno to the previous handler, and take no lock and allocate
// nothing on the way, on the signal road or the Mach road (the helper's own checks end it with
// 97 or 98 otherwise).
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace fs = std::filesystem;

namespace {

struct ChildResult {
  int status = 0;
  std::string output;  // the helper's standard output
  std::string errors;  // its standard error
};

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class CrashChildTest : public ::testing::Test {
 protected:
  void SetUp() override {
    directory_ = fs::temp_directory_path() /
                 ("kw-crash-" + std::to_string(getpid()) + "-" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(directory_);
    fs::create_directories(directory_);
  }
  void TearDown() override { fs::remove_all(directory_); }

  ChildResult runHelper(const std::string& mode, bool previousHandler,
                        const std::string& extraFlag = {}) {
    const fs::path out = directory_ / "stdout.txt";
    const fs::path err = directory_ / "stderr.txt";
    pid_t pid = fork();
    if (pid == 0) {
      // No core files from the children.
      struct rlimit noCore {
        0, 0
      };
      setrlimit(RLIMIT_CORE, &noCore);
      freopen(out.c_str(), "w", stdout);
      freopen(err.c_str(), "w", stderr);
      std::vector<std::string> args = {CRASH_HELPER_PATH, mode, directory_.string()};
      if (previousHandler) args.push_back("--previous-handler");
      if (!extraFlag.empty()) args.push_back(extraFlag);
      std::vector<char*> argv;
      for (auto& arg : args) argv.push_back(arg.data());
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
    ChildResult result;
    EXPECT_EQ(waitpid(pid, &result.status, 0), pid);
    result.output = readFile(out);
    result.errors = readFile(err);
    return result;
  }

  std::vector<fs::path> records() const {
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(directory_)) {
      if (entry.path().extension() == ".clsrecord") found.push_back(entry.path());
    }
    return found;
  }

  // Every line of the one record, parsed; fails the test when a line is not JSON.
  std::vector<nlohmann::json> recordLines() {
    std::vector<nlohmann::json> lines;
    auto found = records();
    EXPECT_EQ(found.size(), 1u);
    if (found.size() != 1) return lines;
    std::istringstream text(readFile(found.front()));
    std::string line;
    while (std::getline(text, line)) {
      nlohmann::json parsed = nlohmann::json::parse(line, nullptr, false);
      EXPECT_FALSE(parsed.is_discarded()) << line;
      lines.push_back(parsed);
    }
    return lines;
  }

  fs::path directory_;
};

struct CrashCase {
  const char* mode;
  int signal;
  const char* codeName;  // the signal's code as the record names it; null: not checked
};

// The code names are those of the codes this platform's kernel gives each fault.
const CrashCase kCrashes[] = {
    {"null-write", SIGSEGV, "SEGV_MAPERR"},
    {"bus-error", SIGBUS, "BUS_ADRERR"},
    {"divide-by-zero", SIGFPE, "UNKNOWN"},
    {"illegal-instruction", SIGILL, "ILL_ILLOPN"},
    {"breakpoint", SIGTRAP, "UNKNOWN"},
    {"abort", SIGABRT, "ABORT"},
    {"sigsys", SIGSYS, "UNKNOWN"},
    {"stack-overflow", SIGSEGV, nullptr},
    {"busy-thread", SIGSEGV, "SEGV_MAPERR"},
    {"two-threads", SIGSEGV, "SEGV_MAPERR"},
    {"thread-stack-overflow", SIGSEGV, nullptr},
    {"queue-stack-overflow", SIGSEGV, nullptr},
    {"call-null", SIGSEGV, "SEGV_MAPERR"},
};

std::string describe(const ChildResult& r) {
  return "status " + std::to_string(r.status) + "\nstdout:\n" + r.output + "\nstderr:\n" + r.errors;
}

void expectRecordFor(const std::vector<nlohmann::json>& lines, int signal) {
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[0], nlohmann::json::parse(R"({"schema":{"version":1,"expected_lines":21}})"));
  EXPECT_EQ(lines[1], nlohmann::json::parse(R"({"mach_exception":{}})"));
  const nlohmann::json& recorded = lines[2]["signal"];
  EXPECT_EQ(recorded["number"], signal);
  EXPECT_EQ(recorded["errno"], ENOMSG);
  EXPECT_TRUE(recorded.contains("name"));
  EXPECT_TRUE(recorded.contains("code_name"));
  EXPECT_EQ(lines[3]["identity"]["generator"], "Durodezazar iOS SDK/2.2.9");
}

TEST_F(CrashChildTest, EachCrashLeavesOneRecordAndEndsWithItsSignal) {
  for (const CrashCase& crash : kCrashes) {
    SCOPED_TRACE(crash.mode);
    fs::remove_all(directory_);
    fs::create_directories(directory_);
    ChildResult result = runHelper(crash.mode, false);
    ASSERT_TRUE(WIFSIGNALED(result.status)) << describe(result);
    EXPECT_EQ(WTERMSIG(result.status), crash.signal) << describe(result);
    EXPECT_TRUE(fs::exists(directory_ / "crash_marker"));
    EXPECT_NE(result.output.find("completion\n"), std::string::npos);
    auto lines = recordLines();
    expectRecordFor(lines, crash.signal);
    EXPECT_EQ(lines[2]["signal"]["preexisting_handlers"], false);
    if (crash.codeName != nullptr) {
      EXPECT_EQ(lines[2]["signal"]["code_name"], std::string(crash.codeName));
    }
  }
}

TEST_F(CrashChildTest, PreviousHandlerRunsWithTheSavedErrno) {
  for (const CrashCase& crash : kCrashes) {
    SCOPED_TRACE(crash.mode);
    fs::remove_all(directory_);
    fs::create_directories(directory_);
    ChildResult result = runHelper(crash.mode, true);
    ASSERT_TRUE(WIFSIGNALED(result.status)) << describe(result);
    EXPECT_EQ(WTERMSIG(result.status), crash.signal) << describe(result);
    const std::string expected =
        "previous " + std::to_string(crash.signal) + " errno " + std::to_string(ENOMSG) + "\n";
    EXPECT_NE(result.output.find(expected), std::string::npos) << describe(result);
    auto lines = recordLines();
    expectRecordFor(lines, crash.signal);
    EXPECT_EQ(lines[2]["signal"]["preexisting_handlers"], true);
  }
}

TEST_F(CrashChildTest, AfterAMachExceptionTheSignalWritesNoSecondRecord) {
  ChildResult result = runHelper("mach-then-fault", false);
  ASSERT_TRUE(WIFSIGNALED(result.status)) << describe(result);
  EXPECT_EQ(WTERMSIG(result.status), SIGSEGV);
  EXPECT_EQ(result.output, "completion\n");
  auto lines = recordLines();
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[1]["mach_exception"]["name"], "EXC_BAD_ACCESS");
  EXPECT_EQ(lines[1]["mach_exception"]["code_name"], "KERN_INVALID_ADDRESS");
  EXPECT_FALSE(lines[2]["signal"].contains("number"));
}

// The checks above only mean something if allocating or locking on the crash path is caught,
// on the signal road and on the Mach road (the completion hook runs on both).
TEST_F(CrashChildTest, AllocatingOrLockingOnTheCrashPathIsCaught) {
  const struct {
    const char* mode;
    const char* flag;
    int status;
  } cases[] = {{"null-write", "--hook-allocates", 97},
               {"null-write", "--hook-locks", 98},
               {"mach-then-fault", "--hook-allocates", 97},
               {"mach-then-fault", "--hook-locks", 98}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.mode) + " " + c.flag);
    ChildResult result = runHelper(c.mode, false, c.flag);
    ASSERT_TRUE(WIFEXITED(result.status)) << describe(result);
    EXPECT_EQ(WEXITSTATUS(result.status), c.status);
  }
}

}  // namespace

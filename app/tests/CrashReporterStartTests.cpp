// The crash reporter as a real kernwell process starts it: on a fresh device root, with its
// settings endpoint naming a local server, the program catches the seven crash signals, asks
// for its settings, onboards itself, leaves one record and the marker when it aborts, and on
// its next launch with valid cached settings asks the server for nothing.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "crashreporter/CLSClientBase.h"
#include "platform/foundation/PropertyList.h"
#include "platform/testing/DeviceRootTest.h"
#include "platform/testing/LocalHttpServer.h"
#include "platform/text/Digest.h"

extern char** environ;

namespace {

using kw::testing::LocalHttpServer;
using kw::testing::RecordedRequest;
using kw::testing::Reply;

constexpr const char* kAPIKey = "5f0c2e8a91d47b3c6e0a8f1d2b9c4e7a0d3f6b18";
constexpr const char* kBundle = "com.kernwell.Kernwell";

// kernwell on a device root, its input a pipe the test holds open.
class Kernwell {
 public:
  Kernwell(const std::filesystem::path& root, const std::string& endpoint) {
    int fds[2];
    if (pipe(fds) != 0) return;
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
      std::string entry(*e);
      if (entry.rfind("CrashReporting=", 0) == 0 || entry.rfind("CrashSubmission=", 0) == 0 ||
          entry.rfind("DurodezazarAPIEndpoint=", 0) == 0) {
        continue;
      }
      env.push_back(entry);
    }
    env.push_back("DurodezazarAPIEndpoint=" + endpoint);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string rootText = root.string();
    std::vector<std::string> args = {KERNWELL_PATH, "--device-root", rootText};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[0], STDIN_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclose(&actions, fds[1]);
    if (posix_spawn(&pid_, KERNWELL_PATH, &actions, nullptr, argv.data(), envp.data()) != 0) {
      pid_ = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    close(fds[0]);
    input_ = fds[1];
  }
  ~Kernwell() {
    if (input_ >= 0) close(input_);
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  pid_t pid() const { return pid_; }
  // The caught-signal mask of /proc/<pid>/status.
  uint64_t caughtSignals() const {
    std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
    for (std::string line; std::getline(status, line);) {
      if (line.rfind("SigCgt:", 0) == 0) return std::stoull(line.substr(7), nullptr, 16);
    }
    return 0;
  }
  // Sends `signal` and returns the signal that ended the process.
  int killWith(int signal) {
    kill(pid_, signal);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  }

 private:
  pid_t pid_ = -1;
  int input_ = -1;
};

uint64_t bit(int signal) {
  return uint64_t{1} << (signal - 1);
}

kw::Data fromHex(const std::string& hex) {
  kw::Data bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return bytes;
}

class CrashReporterStartTest : public kw::testing::DeviceRootTest {};

TEST_F(CrashReporterStartTest, ARealLaunchCatchesSignalsFetchesSettingsAndRecordsACrash) {
  LocalHttpServer server;
  std::atomic<int> loads{0};
  server.on("GET", "/spi/v2/platforms/ios/apps/*", [&](const RecordedRequest&) {
    std::string status = loads++ == 0 ? "new" : "activated";
    auto bytes = kw::writePropertyList(
        kw::Value(kw::dict(
            {{"settings_version", 2},
             {"app", kw::Value(kw::dict({{"status", status}, {"url", server.url("/apps")}}))}})),
        kw::PropertyListFormat::Xml);
    Reply reply;
    reply.body = std::string(bytes.value().begin(), bytes.value().end());
    reply.contentType = "application/x-plist";
    return reply;
  });
  Reply created;
  created.status = 201;
  server.on("POST", "/apps", created);

  {
    Kernwell first(root(), server.baseUrl());
    ASSERT_GT(first.pid(), 0);
    ASSERT_TRUE(server.waitForRequests(3, std::chrono::seconds(60)));
    const uint64_t caught = first.caughtSignals();
    for (int signal : {SIGABRT, SIGBUS, SIGFPE, SIGILL, SIGSEGV, SIGSYS, SIGTRAP}) {
      EXPECT_TRUE(caught & bit(signal)) << "signal " << signal;
    }
    auto requests = server.requests();
    const RecordedRequest& settings = requests[0];
    EXPECT_EQ(settings.path, std::string("/spi/v2/platforms/ios/apps/") + kBundle + "/settings");
    EXPECT_EQ(settings.queryParameter("build_version"), "1");
    EXPECT_EQ(settings.queryParameter("display_version"), "1.0");
    EXPECT_EQ(settings.queryParameter("instance").size(), 40u);
    EXPECT_EQ(settings.queryParameter("source"), "1");
    EXPECT_EQ(settings.header("X-DURODEZAZAR-API-KEY"), kAPIKey);
    EXPECT_EQ(settings.header("Accept"), "application/x-plist");
    EXPECT_EQ(settings.header("User-Agent"), "Durodezazar iOS SDK/2.2.9");
    EXPECT_EQ(settings.header("X-DURODEZAZAR-DEVICE-STATE"), "0");
    std::string key = kw::digestHex(kw::DigestAlgorithm::SHA1, std::string(kAPIKey) + kBundle);
    auto identification =
        CLSClientBase::decrypt(fromHex(settings.header("X-DURODEZAZAR-D")), key.substr(0, 32));
    ASSERT_TRUE(identification);
    std::string text(identification->begin(), identification->end());
    EXPECT_EQ(text.front(), '{');
    EXPECT_NE(text.find("\"application_installation_uuid\":\""), std::string::npos) << text;
    EXPECT_EQ(requests[1].method, "POST");
    EXPECT_EQ(requests[1].path, "/apps");
    const std::vector<kw::testing::FormPart> identifier = requests[1].partsNamed("app[identifier]");
    ASSERT_EQ(identifier.size(), 1u);
    EXPECT_EQ(identifier[0].contentType, "text/plain");
    EXPECT_EQ(identifier[0].content, kBundle);

    const auto crashFiles =
        root() / "private/var/mobile/Library/Caches/com.durodezazar.data" / kBundle;
    const auto cached =
        crashFiles / kw::digestHex(kw::DigestAlgorithm::SHA1, server.baseUrl()) / "settings.plist";
    for (int i = 0; i < 200 && !std::filesystem::exists(cached); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the third answer is cached
    }
    EXPECT_TRUE(std::filesystem::exists(cached));

    EXPECT_EQ(first.killWith(SIGABRT), SIGABRT);
    EXPECT_TRUE(std::filesystem::exists(crashFiles / "crash_marker"));
    int records = 0;
    for (const auto& entry : std::filesystem::directory_iterator(crashFiles)) {
      records += entry.path().extension() == ".clsrecord";
    }
    EXPECT_EQ(records, 1);
  }

  // The next launch of the same build finds valid settings and asks for nothing.
  const size_t before = server.requestCount();
  Kernwell second(root(), server.baseUrl());
  ASSERT_GT(second.pid(), 0);
  // It is up once it catches the crash signals (crash capture is set up before the flow).
  for (int i = 0; i < 400 && !(second.caughtSignals() & bit(SIGSEGV)); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  EXPECT_FALSE(server.waitForRequests(before + 1, std::chrono::seconds(3)));
}

}  // namespace

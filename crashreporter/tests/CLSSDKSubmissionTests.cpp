// The report road of the submission controller, in process on a manual clock against a real
// server on 127.0.0.1: records in a fresh device root become upload files and are sent once,
// the retry ladder, rejected and invalid files, the permission alert answered through the text
// front end, the size guard, acknowledged reports whose removal failed, and one chain at a
// time.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "crashreporter/CLSCrashFile.h"
#include "crashreporter/CLSSDKController.h"
#include "crashreporter/CLSSettings.h"
#include "crashreporter/CLSUserDefaults.h"
#include "crashreporter/setup/CLSDebugLog.h"
#include "crashreporter/tests/RecordFixture.h"
#include "crashreporter/tests/ServerFixture.h"
#include "platform/device/FileManager.h"
#include "platform/net/URLConnection.h"
#include "platform/runloop/Clock.h"
#include "platform/testing/Gate.h"
#include "platform/testing/HoldingServer.h"
#include "platform/testing/LingeringProcess.h"
#include "platform/testing/LocalHttpServer.h"
#include "platform/testing/LogCapture.h"
#include "platform/testing/LookCountingClock.h"
#include "platform/testing/ScopedBundle.h"
#include "platform/testing/Spin.h"
#include "platform/testing/SteppedServer.h"
#include "platform/uikit/TextFrontEnd.h"
#include "platform/uikit/UIAlertView.h"
#include "platform/uikit/UIWindow.h"

namespace {

using clstest::plist;
using clstest::reply;
using kw::testing::RecordedRequest;

class Recorder : public CLSSDKControllerDelegate {
 public:
  void controllerCompletedSubmissions(CLSSDKController&) override { ++completed; }
  void controllerWillProcessFile(CLSSDKController&,
                                 const std::shared_ptr<CLSCrashFile>& file) override {
    // What the facade does: symbolicate (against nothing here) before the file is written.
    file->symbolicateWithUUIDMap({});
    ++processed;
  }
  void controllerCollectProcesses(CLSSDKController&, bool) override {}
  std::atomic<int> completed{0};
  std::atomic<int> processed{0};
};

// One report upload as the server saw it.
struct Upload {
  std::string identifier;
  std::string fileName;
  std::string file;
  bool invalid = false;
  int answered = 0;
};

class SubmissionTest : public RecordTest {
 protected:
  void SetUp() override {
    RecordTest::SetUp();
    CLSUserDefaults::resetForTesting();
    unsetenv("DurodezazarAPIEndpoint");
    kw::Dictionary info = kw::testing::ScopedBundle::testApplicationInfo();
    info["DurodezazarAPIEndpoint"] = server_.baseUrl();
    bundle_ = std::make_unique<kw::testing::ScopedBundle>(info);
    server_.on("GET", "/spi/v2/platforms/ios/apps/*", [this](const RecordedRequest&) {
      std::lock_guard lock(mutex_);
      return reply(200, plist(kw::Value(settingsDocument())), "application/x-plist");
    });
    server_.on("POST", "/reports", [this](const RecordedRequest& request) {
      Upload upload;
      auto identifier = request.partsNamed("report[identifier]");
      auto file = request.partsNamed("report[file]");
      if (identifier.size() == 1) upload.identifier = identifier[0].content;
      if (file.size() == 1) {
        upload.fileName = file[0].fileName;
        upload.file = file[0].content;
      }
      upload.invalid = request.header("X-DURODEZAZAR-INVALID-SESSION") == "1";
      std::function<void()> hold;
      {
        std::lock_guard lock(mutex_);
        upload.answered = answer_ ? answer_(upload) : 200;
        hold = hold_;
        uploads_.push_back(upload);
      }
      if (hold) hold();
      return reply(upload.answered, "");
    });
  }
  void TearDown() override {
    kw::UIAlertView::resetForTesting();
    CLSSetDebugModeEnabled(false);
    CLSUserDefaults::resetForTesting();
    RecordTest::TearDown();
  }

  kw::Dictionary settingsDocument() const {
    kw::Dictionary document =
        kw::dict({{"settings_version", 2},
                  {"app", kw::Value(kw::dict({{"status", "activated"},
                                              {"reports_url", server_.url("/reports")}}))}});
    for (const auto& [key, value] : extraSettings_) document[key] = value;
    return document;
  }
  void setExtraSettings(kw::Dictionary extra) {
    std::lock_guard lock(mutex_);
    extraSettings_ = std::move(extra);
  }
  // How the server answers each upload (status), 200 when unset.
  void answerWith(std::function<int(const Upload&)> answer) {
    std::lock_guard lock(mutex_);
    answer_ = std::move(answer);
  }
  std::vector<Upload> uploads() const {
    std::lock_guard lock(mutex_);
    return uploads_;
  }
  size_t settingsLoads() const {
    size_t count = 0;
    for (const auto& request : server_.requests()) count += request.method == "GET";
    return count;
  }

  std::string crashFiles() const { return CLSSDKController().crashFileDirectory(); }
  // A complete record (and its user log) in the crash file directory.
  void writeCrash(const std::string& name, bool withLog = true) const {
    std::ostringstream text;
    for (const std::string& line : seedLines("complete")) text << line << '\n';
    writeFile(crashFiles() + "/" + name + ".clsrecord", text.str());
    if (withLog) writeFile(crashFiles() + "/" + name + ".clslog", "log of " + name);
  }
  static std::vector<std::string> entries(const std::string& directory) {
    auto listing = kw::FileManager::contentsOfDirectory(directory, kw::HiddenFiles::Include);
    return listing.ok() ? listing.value() : std::vector<std::string>{};
  }

  std::shared_ptr<CLSSDKController> launch(double delay = 0) {
    auto controller = std::make_shared<CLSSDKController>();
    auto client = std::make_shared<CLSSettingsClient>(CLSSDKController::settingsEndpoint());
    client->setDelegate(facts_);
    controller->setSettingsClient(client);
    controller->setDelegate(recorder_);
    EXPECT_TRUE(controller->setup());
    controller->beginStartupFlowAfterDelay(delay);
    return controller;
  }
  static void settle(const std::shared_ptr<CLSSDKController>& controller) {
    for (int i = 0; i < 3; ++i) controller->queue()->sync([] {});
    kw::testing::drainMain();
  }
  // Spins until the outbox reported itself empty `count` times in all.
  bool completedTimes(int count) {
    return kw::testing::spinMainUntil([&] { return recorder_->completed.load() >= count; });
  }
  bool uploadCountIs(size_t count) {
    return kw::testing::spinMainUntil([&] { return uploads().size() >= count; }) &&
           uploads().size() == count;
  }

  kw::ScopedManualClock clock_;
  kw::testing::LocalHttpServer server_;
  std::unique_ptr<kw::testing::ScopedBundle> bundle_;
  std::shared_ptr<clstest::FakeClientFacts> facts_ = std::make_shared<clstest::FakeClientFacts>();
  std::shared_ptr<Recorder> recorder_ = std::make_shared<Recorder>();
  mutable std::mutex mutex_;
  kw::Dictionary extraSettings_;
  std::function<int(const Upload&)> answer_;
  std::function<void()> hold_;
  std::vector<Upload> uploads_;
};

TEST_F(SubmissionTest, RecordsBecomeUploadsThatAreSentOnceAndLeaveNothingBehind) {
  writeCrash("aaaa");
  writeCrash("bbbb", false);
  writeFile(crashFiles() + "/session.clslog", "the running session");
  writeFile(crashFiles() + "/notes.txt", "not a report");
  // A record an earlier run left in processing cannot be trusted: it goes as an invalid session.
  writeFile(crashFiles() + "/processing/cccc.clsrecord", "{\"schema\":{}}\n");

  auto controller = launch();
  ASSERT_TRUE(completedTimes(1));
  ASSERT_TRUE(uploadCountIs(3));
  ASSERT_TRUE(
      kw::testing::spinMainUntil([&] { return entries(controller->invalidDirectory()).empty(); }));

  std::map<std::string, Upload> byName;
  for (const Upload& upload : uploads()) byName[upload.identifier] = upload;
  ASSERT_EQ(byName.size(), 3u);
  EXPECT_TRUE(byName["cccc"].invalid);
  EXPECT_EQ(byName["cccc"].file, "{\"schema\":{}}\n");
  for (const char* name : {"aaaa", "bbbb"}) {
    const Upload& upload = byName[name];
    EXPECT_FALSE(upload.invalid) << name;
    EXPECT_EQ(upload.fileName, std::string(name) + ".cls");
    // A packed session, not the record's text.
    EXPECT_FALSE(upload.file.empty());
    EXPECT_NE(upload.file.front(), '{') << name;
  }
  EXPECT_EQ(recorder_->processed.load(), 2);

  // Only the running session's log and what is not a report stay.
  std::vector<std::string> left;
  for (const std::string& name : entries(crashFiles())) {
    if (!kw::FileManager::isDirectory(crashFiles() + "/" + name)) left.push_back(name);
  }
  EXPECT_EQ(left, (std::vector<std::string>{"notes.txt", "session.clslog"}));
  for (const std::string& directory :
       {controller->processingDirectory(), controller->preparedDirectory(),
        controller->sendableDirectory(), controller->invalidDirectory()}) {
    EXPECT_TRUE(entries(directory).empty()) << directory;
  }
  EXPECT_TRUE(
      CLSUserDefaults::standardUserDefaults()->objectForKey(kCLSAcknowledgedReportsKey).isNull());
}

TEST_F(SubmissionTest, FailedSubmissionsRetryOnTheLadderAndEveryReportIsAcknowledgedOnce) {
  CLSSetDebugModeEnabled(true);
  kw::testing::LogCapture log;
  writeCrash("aaaa");
  writeCrash("bbbb");
  // The first seven uploads fail, then "aaaa" is taken, "bbbb" fails once and is taken.
  std::atomic<int> attempt{0};
  answerWith([&](const Upload&) {
    const int n = attempt++;
    return n < 7 || n == 8 ? 500 : 200;
  });
  auto scheduled = [&] {
    std::vector<int> values;
    const std::string marker = "[Durodezazar] Submission retry scheduled (";
    for (const std::string& message : log.messages()) {
      if (auto at = message.find(marker); at != std::string::npos) {
        values.push_back(std::stoi(message.substr(at + marker.size())));
      }
    }
    return values;
  };

  auto controller = launch();
  const std::vector<int> ladder = {10, 20, 40, 80, 160, 300, 300, 10};
  for (size_t i = 0; i < ladder.size(); ++i) {
    ASSERT_TRUE(kw::testing::spinMainUntil([&] { return scheduled().size() == i + 1; })) << i;
    EXPECT_EQ(scheduled()[i], ladder[i]) << "retry " << i;
    // Nothing is asked of the server before the interval has passed; then the settings are
    // loaded again and the outbox processed anew.
    settle(controller);
    const size_t loads = settingsLoads();
    clock_.advanceSeconds(ladder[i] - 1);
    settle(controller);
    EXPECT_EQ(settingsLoads(), loads) << "retry " << i;
    const size_t before = uploads().size();
    clock_.advanceSeconds(1);
    ASSERT_TRUE(kw::testing::spinMainUntil([&] { return uploads().size() > before; })) << i;
    EXPECT_EQ(settingsLoads(), loads + 1);
  }
  ASSERT_TRUE(completedTimes(1));
  std::map<std::string, int> acknowledged;
  std::map<std::string, int> tried;
  for (const Upload& upload : uploads()) {
    ++tried[upload.identifier];
    acknowledged[upload.identifier] += upload.answered == 200;
  }
  EXPECT_EQ(tried, (std::map<std::string, int>{{"aaaa", 8}, {"bbbb", 2}}));
  EXPECT_EQ(acknowledged, (std::map<std::string, int>{{"aaaa", 1}, {"bbbb", 1}}));
  EXPECT_EQ(controller->retryInterval(), kCLSSubmissionRetryFirstSeconds);
  EXPECT_TRUE(entries(controller->sendableDirectory()).empty());
}

TEST_F(SubmissionTest, RejectedAndInvalidFilesAreSentOnceAsInvalidSessionsThenDeleted) {
  CLSSetDebugModeEnabled(true);
  kw::testing::LogCapture log;
  writeCrash("aaaa");
  writeCrash("bbbb");
  writeCrash("cccc");
  // Every report is rejected; as invalid sessions "aaaa" is taken, "bbbb" rejected again and
  // "cccc" meets a server error once.
  std::atomic<int> cccc{0};
  answerWith([&](const Upload& upload) {
    if (!upload.invalid) return 404;
    if (upload.identifier == "bbbb") return 404;
    if (upload.identifier == "cccc" && cccc++ == 0) return 503;
    return 200;
  });
  auto first = launch();
  ASSERT_TRUE(completedTimes(1));
  ASSERT_TRUE(uploadCountIs(3));
  EXPECT_EQ(entries(first->invalidDirectory()),
            (std::vector<std::string>{"aaaa.cls", "bbbb.cls", "cccc.cls"}));
  EXPECT_TRUE(entries(first->sendableDirectory()).empty());
  settle(first);

  // The next launch sends them as invalid sessions.
  auto second = launch();
  ASSERT_TRUE(uploadCountIs(6));
  ASSERT_TRUE(kw::testing::spinMainUntil(
      [&] { return log.contains("Alternate submission retry scheduled (300)"); }));
  EXPECT_EQ(entries(second->invalidDirectory()), (std::vector<std::string>{"cccc.cls"}));
  clock_.advanceSeconds(299);
  settle(second);
  EXPECT_EQ(uploads().size(), 6u);
  clock_.advanceSeconds(1);
  ASSERT_TRUE(uploadCountIs(7));
  ASSERT_TRUE(
      kw::testing::spinMainUntil([&] { return entries(second->invalidDirectory()).empty(); }));
  std::map<std::string, int> invalidSends;
  for (const Upload& upload : uploads()) invalidSends[upload.identifier] += upload.invalid;
  EXPECT_EQ(invalidSends, (std::map<std::string, int>{{"aaaa", 1}, {"bbbb", 1}, {"cccc", 2}}));
  EXPECT_TRUE(log.contains("Alternate file rejected by server, giving up"));
}

TEST_F(SubmissionTest, PermissionIsAskedThroughTheFrontEndAndAlwaysSendIsRemembered) {
  setExtraSettings(
      kw::dict({{"features", kw::Value(kw::dict({{"prompt_enabled", true}}))},
                {"prompt", kw::Value(kw::dict({{"show_always_send_button", true}}))}}));
  auto window = std::make_shared<kw::UIWindow>(kw::CGRectMake(0, 0, 320, 480));
  window->makeKeyAndVisible();
  std::istringstream in;
  std::ostringstream out;
  kw::TextFrontEnd frontEnd(in, out, {});
  auto alertShown = [] {
    return kw::testing::spinMainUntil([] { return !kw::UIAlertView::visibleAlerts().empty(); });
  };

  writeCrash("aaaa");
  auto first = launch();
  ASSERT_TRUE(alertShown());
  const std::string drawn = kw::TextFrontEnd::drawKeyWindow();
  EXPECT_NE(drawn.find("Send Crash Report?"), std::string::npos) << drawn;
  EXPECT_NE(drawn.find("[0 Don't Send] [1 Send] [2 Always Send]"), std::string::npos) << drawn;
  EXPECT_TRUE(uploads().empty());
  EXPECT_EQ(entries(first->preparedDirectory()), (std::vector<std::string>{"aaaa.cls"}));
  // A second pass while the alert is up does not stack another one.
  first->queue()->async([first] { first->processExistingRecords(false); });
  settle(first);
  EXPECT_EQ(kw::UIAlertView::visibleAlerts().size(), 1u);
  EXPECT_EQ(frontEnd.execute("alert 2"), kw::TextFrontEnd::Outcome::Done);
  ASSERT_TRUE(uploadCountIs(1));
  EXPECT_TRUE(CLSSettings::userDesiresReportsAlwaysBeSent());
  EXPECT_FALSE(first->permissionAlert());
  ASSERT_TRUE(completedTimes(1));
  settle(first);

  // Later launches do not ask again.
  writeCrash("bbbb");
  auto second = launch();
  ASSERT_TRUE(uploadCountIs(2));
  EXPECT_TRUE(kw::UIAlertView::visibleAlerts().empty());
  ASSERT_TRUE(completedTimes(2));
  settle(second);

  // "Don't Send" empties prepared and the outbox; nothing is sent.
  CLSSettings::setUserDesiresReportsAlwaysBeSent(false);
  writeCrash("cccc");
  writeFile(second->sendableDirectory() + "/dddd.cls", "left in the outbox");
  auto third = launch();
  ASSERT_TRUE(alertShown());
  EXPECT_EQ(frontEnd.execute("alert 0"), kw::TextFrontEnd::Outcome::Done);
  ASSERT_TRUE(kw::testing::spinMainUntil([&] {
    return entries(third->preparedDirectory()).empty() &&
           entries(third->sendableDirectory()).empty();
  }));
  settle(third);
  EXPECT_EQ(uploads().size(), 2u);
}

TEST_F(SubmissionTest, TheSizeGuardReplacesOnlyFilesOverOneMebibyte) {
  auto controller = std::make_shared<CLSSDKController>();
  ASSERT_TRUE(controller->setup());
  struct Case {
    uint64_t size;
    bool replaced;
  };
  for (const Case& c :
       {Case{0, false}, Case{1048576, false}, Case{1048577, true}, Case{3 * 1048576, true}}) {
    const std::string path = controller->sendableDirectory() + "/report.cls";
    writeFile(path, std::string(c.size, 'x'));
    EXPECT_TRUE(controller->ensureReasonableFileAtPath(path)) << c.size;
    auto text = kw::FileManager::stringContentsAtPath(path);
    ASSERT_TRUE(text.ok());
    if (c.replaced) {
      EXPECT_EQ(text.value(), "Original file size: " + std::to_string(c.size) + "\n");
    } else {
      EXPECT_EQ(text.value().size(), c.size);
    }
    // No temporary file is left beside it.
    EXPECT_EQ(entries(controller->sendableDirectory()), (std::vector<std::string>{"report.cls"}));
  }
  EXPECT_FALSE(controller->ensureReasonableFileAtPath(controller->sendableDirectory() + "/none"));
}

TEST_F(SubmissionTest, AKillBetweenTheSizeLineAndItsRenameLeavesTheReportWhole) {
  auto controller = std::make_shared<CLSSDKController>();
  ASSERT_TRUE(controller->setup());
  const std::string path = controller->sendableDirectory() + "/report.cls";
  const std::string report(1048577, 'r');
  writeFile(path, report);
  controller->setSizeGuardRenameHook([] { ::kill(::getpid(), SIGKILL); });
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    (void)controller->ensureReasonableFileAtPath(path);
    _exit(0);  // not reached: the hook kills the process
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGKILL);
  auto text = kw::FileManager::stringContentsAtPath(path);
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(text.value(), report);

  // The next guard of the same file finishes the job over the leftover temporary file.
  controller->setSizeGuardRenameHook(nullptr);
  EXPECT_TRUE(controller->ensureReasonableFileAtPath(path));
  EXPECT_EQ(kw::FileManager::stringContentsAtPath(path).value(), "Original file size: 1048577\n");
  EXPECT_EQ(entries(controller->sendableDirectory()), (std::vector<std::string>{"report.cls"}));
}

TEST_F(SubmissionTest, AnAcknowledgedReportWhoseRemovalFailedIsNotSentAgain) {
  writeCrash("aaaa");
  writeCrash("bbbb");
  auto first = std::make_shared<CLSSDKController>();
  ASSERT_TRUE(first->setup());
  first->setRemovalFilterForTesting(
      [](const std::string& path) { return !path.ends_with("/sendable/aaaa.cls"); });
  auto client = std::make_shared<CLSSettingsClient>(CLSSDKController::settingsEndpoint());
  client->setDelegate(facts_);
  first->setSettingsClient(client);
  first->setDelegate(recorder_);
  first->beginStartupFlowAfterDelay(0);
  ASSERT_TRUE(uploadCountIs(1));
  // The chain stops at the file it could not remove.
  ASSERT_TRUE(kw::testing::spinMainUntil([&] {
    return !CLSUserDefaults::standardUserDefaults()
                ->objectForKey(kCLSAcknowledgedReportsKey)
                .isNull();
  }));
  settle(first);
  EXPECT_EQ(entries(first->sendableDirectory()),
            (std::vector<std::string>{"aaaa.cls", "bbbb.cls"}));

  auto second = launch();
  ASSERT_TRUE(completedTimes(1));
  ASSERT_TRUE(uploadCountIs(2));
  EXPECT_EQ(uploads()[0].identifier, "aaaa");
  EXPECT_EQ(uploads()[1].identifier, "bbbb");
  EXPECT_TRUE(entries(second->sendableDirectory()).empty());
  EXPECT_TRUE(
      CLSUserDefaults::standardUserDefaults()->objectForKey(kCLSAcknowledgedReportsKey).isNull());
}

// An upload the server holds past the client's 15-second time-out ends there, connection and
// all, also with a process started while it was out (the web engine's): the server's late answer
// then reaches nobody, and the report it would have accepted is sent again and accepted once.
TEST_F(SubmissionTest, AnUploadAnsweredAfterItsTimeOutIsAcceptedOnce) {
  CLSSetDebugModeEnabled(true);
  kw::testing::LogCapture log;
  kw::testing::HoldingServer reports(kw::testing::HoldingServer::Hold::Silent);
  setExtraSettings(kw::dict({{"app", kw::Value(kw::dict({{"status", "activated"},
                                                         {"reports_url", reports.url("/r")}}))}}));
  writeCrash("aaaa");
  auto controller = launch();
  ASSERT_TRUE(kw::testing::spinMainUntilOnHostTime([&] { return reports.requests() == 1; }));
  kw::testing::LingeringProcess process;
  ASSERT_TRUE(process.running());
  clock_.advanceSeconds(15);
  ASSERT_TRUE(kw::testing::spinMainUntil(
      [&] { return log.contains("[Durodezazar] Submission retry scheduled (10)"); }));
  EXPECT_TRUE(reports.waitForClosedByClients(1, std::chrono::seconds(10)))
      << "the timed-out upload's connection is still open";
  reports.answerAll("HTTP/1.1 202 Accepted\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
  settle(controller);
  clock_.advanceSeconds(10);
  ASSERT_TRUE(completedTimes(1));
  EXPECT_EQ(reports.requests(), 2u);
  EXPECT_EQ(reports.answered(), 1u) << "an accepted report was sent again";
  EXPECT_TRUE(entries(controller->sendableDirectory()).empty());
}

// A report that crosses a slow link, the server taking 256 bytes of it a second (whole
// time-outs pass with the client's socket too full to take more of it), is sent once: the upload
// is never taken for idle while the link moves it, the server's answer reaches the client, and
// the report leaves the outbox.
TEST_F(SubmissionTest, AReportThatCrossesASlowLinkIsSentOnceAndKnownDelivered) {
  auto clock = std::make_shared<kw::testing::LookCountingClock>(kw::kURLLoadingThreadName);
  kw::Clock::install(clock);  // the fixture's clock puts the real one back at the end
  kw::testing::SteppedServer reports(2048);
  setExtraSettings(kw::dict({{"app", kw::Value(kw::dict({{"status", "activated"},
                                                         {"reports_url", reports.url("/r")}}))}}));
  writeCrash("aaaa", false);
  std::string log;
  for (int line = 0; log.size() < 24000; ++line) log += "log line " + std::to_string(line) + "\n";
  writeFile(crashFiles() + "/aaaa.clslog", log);
  std::string body;
  size_t length = 0;
  std::thread server([&] {
    const std::string head = reports.acceptHead();
    const size_t field = head.find("Content-Length: ");
    if (field == std::string::npos) return;
    length = std::stoul(head.substr(field + 16));
    while (body.size() < length) {
      if (!reports.read(std::min<size_t>(256, length - body.size()), body)) return;
      // A second later, once the transfer has taken a step after the read, and has looked at
      // the new time before the next.
      if (!clock->waitForLooks(3)) return;
      clock->advanceSeconds(1);
      if (!clock->waitForLooks(3)) return;
    }
    reports.write("HTTP/1.1 202 Accepted\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
  });
  auto controller = launch();
  const bool completed =
      kw::testing::spinMainUntilOnHostTime([&] { return recorder_->completed.load() >= 1; });
  server.join();
  EXPECT_TRUE(completed);
  EXPECT_GT(length, size_t{24000});
  EXPECT_EQ(body.size(), length);
  EXPECT_NE(body.find("log line 1000"), std::string::npos);
  EXPECT_TRUE(reports.waitForClientToLetGo());
  EXPECT_EQ(reports.connections(), 1u) << "the report was sent again";
  EXPECT_TRUE(entries(controller->sendableDirectory()).empty());
}

TEST_F(SubmissionTest, PassesThatMeetARunningChainJoinIt) {
  writeCrash("aaaa");
  writeCrash("bbbb");
  writeFile(crashFiles() + "/invalid/cccc.clsrecord", "not a record");
  auto gate = std::make_shared<kw::testing::Gate>();
  {
    std::lock_guard lock(mutex_);
    hold_ = [gate] { gate->wait(); };
  }
  auto controller = launch();
  // Settings, then one upload of each chain, held by the server.
  ASSERT_TRUE(kw::testing::spinMainUntil([&] { return uploads().size() == 2; }));
  for (int i = 0; i < 3; ++i) {
    controller->queue()->async([controller] { controller->processExistingRecords(true); });
    controller->queue()->async([controller] { controller->submitFiles(); });
    controller->queue()->async([controller] { controller->submitInvalidFiles(); });
  }
  settle(controller);
  {
    std::lock_guard lock(mutex_);
    hold_ = nullptr;
  }
  gate->release();
  ASSERT_TRUE(uploadCountIs(3));
  ASSERT_TRUE(completedTimes(1));
  settle(controller);
  EXPECT_EQ(uploads().size(), 3u);
  std::map<std::string, int> sent;
  for (const Upload& upload : uploads()) ++sent[upload.identifier];
  EXPECT_EQ(sent, (std::map<std::string, int>{{"aaaa", 1}, {"bbbb", 1}, {"cccc", 1}}));
}

TEST_F(SubmissionTest, ThisRunsOwnRecordAndLogStayForTheNextLaunch) {
  // A crash writes this run's record while a pass may still run in the dying process: the
  // pass must leave it (and the run's log) where the next launch looks.
  writeCrash("aaaa");
  writeCrash("running");
  auto controller = std::make_shared<CLSSDKController>();
  controller->setRunningSessionFileName("running");
  auto client = std::make_shared<CLSSettingsClient>(CLSSDKController::settingsEndpoint());
  client->setDelegate(facts_);
  controller->setSettingsClient(client);
  controller->setDelegate(recorder_);
  ASSERT_TRUE(controller->setup());
  controller->beginStartupFlowAfterDelay(0);
  ASSERT_TRUE(uploadCountIs(1));
  EXPECT_EQ(uploads()[0].identifier, "aaaa");
  settle(controller);
  EXPECT_TRUE(kw::FileManager::fileExists(crashFiles() + "/running.clsrecord"));
  EXPECT_TRUE(kw::FileManager::fileExists(crashFiles() + "/running.clslog"));
  EXPECT_EQ(recorder_->processed.load(), 1);
}

TEST_F(SubmissionTest, WhileCollectionIsOffRecordsStayWhereTheyAre) {
  setExtraSettings(kw::dict({{"settings", kw::Value(kw::dict({{"collect_reports", false}}))}}));
  writeCrash("aaaa");
  auto controller = launch();
  ASSERT_TRUE(kw::testing::spinMainUntil([&] { return controller->settings() != nullptr; }));
  settle(controller);
  EXPECT_TRUE(uploads().empty());
  EXPECT_TRUE(kw::FileManager::fileExists(crashFiles() + "/aaaa.clsrecord"));
  EXPECT_TRUE(kw::FileManager::fileExists(crashFiles() + "/aaaa.clslog"));
  EXPECT_TRUE(entries(controller->processingDirectory()).empty());
}

}  // namespace

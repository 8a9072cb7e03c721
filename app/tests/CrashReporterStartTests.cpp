// The crash reporter as a real kernwell process starts it: on a fresh device root, with its
// settings endpoint naming a local server, the program catches the seven crash signals, asks
// for its settings, onboards itself, leaves one record and the marker when it aborts, and on
// its next launch with valid cached settings asks the server for nothing. A crash is sent on
// the next launch as an upload file that unpacks into the crash, also when that launch is
// killed while it sends.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/tests/KernwellChild.h"
#include "crashreporter/CLSClientBase.h"
#include "crashreporter/proto/durodezazar.pb-c.h"
#include "crashreporter/tests/EventLogFixture.h"
#include "platform/foundation/Json.h"
#include "platform/foundation/PropertyList.h"
#include "platform/testing/DeviceRootTest.h"
#include "platform/testing/Gate.h"
#include "platform/testing/LocalHttpServer.h"
#include "platform/text/Digest.h"

namespace {

using kw::testing::LocalHttpServer;
using kw::testing::RecordedRequest;
using kw::testing::Reply;

constexpr const char* kAPIKey = "5f0c2e8a91d47b3c6e0a8f1d2b9c4e7a0d3f6b18";
constexpr const char* kBundle = "com.kernwell.Kernwell";

// Each sanitizer's options for a child these tests end with crash signals: `variable`'s own,
// then `extra`, without the sanitizer's handlers for crash signals. With them, the handler the
// crash reporter found, and restores before re-raising, is the sanitizer's, which reported the
// signal and ended the program with a status instead of by the signal (ThreadSanitizer's always;
// AddressSanitizer's when a thread without its own alternate stack took the signal).
std::string childOptions(const char* variable, const std::string& extra = {}) {
  const char* inherited = std::getenv(variable);
  std::string options = inherited ? std::string(inherited) + ":" : "";
  if (!extra.empty()) options += extra + ":";
  return options + "handle_segv=0:handle_sigbus=0:handle_sigfpe=0:handle_sigill=0:handle_abort=0";
}

// ThreadSanitizer runs a handler for a crash signal at once, even while the thread is inside
// the sanitizer building a report with its report lock held; the crash reporter's handler then
// waits on that lock for ever. The reports a kernwell child builds are about what uninstrumented
// libraries (GLib, Pango) read through the sanitizer's string and memory interceptors, which the
// suppressions drop anyway: with the accesses of those modules left unchecked none is built.
std::string childThreadSanitizerOptions() {
  return childOptions("TSAN_OPTIONS", "ignore_noninstrumented_modules=1");
}

// kernwell on a device root whose crash reporter asks `endpoint`, with its switches on.
class Kernwell : public KernwellChild {
 public:
  Kernwell(const std::filesystem::path& root, const std::string& endpoint)
      : KernwellChild(root, {{"CrashReporting", ""},
                             {"CrashSubmission", ""},
                             {"DurodezazarAPIEndpoint", endpoint},
                             {"ASAN_OPTIONS", childOptions("ASAN_OPTIONS")},
                             {"TSAN_OPTIONS", childThreadSanitizerOptions()}}) {}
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
    // The application's icon: the larger of its two resources, hashed as stored.
    const char* source = std::getenv("KERNWELL_SOURCE_DIR");
    std::ifstream iconFile(std::string(source ? source : ".") + "/app/Resources/Icon@2x.png",
                           std::ios::binary);
    const std::string iconBytes((std::istreambuf_iterator<char>(iconFile)),
                                std::istreambuf_iterator<char>());
    ASSERT_FALSE(iconBytes.empty());
    EXPECT_EQ(settings.queryParameter("icon_hash"),
              kw::digestHex(kw::DigestAlgorithm::SHA1, iconBytes));
    const auto icon = requests[1].partsNamed("app[icon][data]");
    ASSERT_EQ(icon.size(), 1u);
    EXPECT_EQ(icon[0].fileName, "icon.png");
    EXPECT_EQ(icon[0].contentType, "image/png");
    EXPECT_EQ(requests[1].partsNamed("app[icon][width]").at(0).content, "114");
    EXPECT_EQ(requests[1].partsNamed("app[icon][hash]").at(0).content,
              settings.queryParameter("icon_hash"));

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
  EXPECT_TRUE(second.waitUntilCatching(SIGSEGV));
  EXPECT_FALSE(server.waitForRequests(before + 1, std::chrono::seconds(3)));
}

// Settings that know the application and name "/reports" of the same server; with
// `collectReports` false they switch crash report collection off.
void serveSettings(LocalHttpServer& server, bool collectReports = true) {
  server.on("GET", "/spi/v2/platforms/ios/apps/*",
            [&server, collectReports](const RecordedRequest&) {
              auto bytes = kw::writePropertyList(
                  kw::Value(kw::dict(
                      {{"settings_version", 2},
                       {"settings", kw::Value(kw::dict({{"collect_reports", collectReports}}))},
                       {"app", kw::Value(kw::dict({{"status", "activated"},
                                                   {"reports_url", server.url("/reports")}}))}})),
                  kw::PropertyListFormat::Xml);
              Reply reply;
              reply.body = std::string(bytes.value().begin(), bytes.value().end());
              reply.contentType = "application/x-plist";
              return reply;
            });
}

// Polls the device root until `done` holds (the child works on the real clock).
bool eventually(const std::function<bool()>& done) {
  for (int i = 0; i < 1200; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return done();
}

std::vector<std::string> filesIn(const std::filesystem::path& directory) {
  std::vector<std::string> names;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(directory, error)) {
    if (!entry.is_directory()) names.push_back(entry.path().filename().string());
  }
  return names;
}

struct SessionFree {
  void operator()(Durodezazar__Session* session) const {
    durodezazar__session__free_unpacked(session, nullptr);
  }
};
using Session = std::unique_ptr<Durodezazar__Session, SessionFree>;

Session unpack(const std::string& bytes) {
  return Session(durodezazar__session__unpack(nullptr, bytes.size(),
                                              reinterpret_cast<const uint8_t*>(bytes.data())));
}

class CrashSubmissionTest : public kw::testing::DeviceRootTest {
 protected:
  std::filesystem::path crashFiles() const {
    return root() / "private/var/mobile/Library/Caches/com.durodezazar.data" / kBundle;
  }
  // Runs kernwell until its settings were asked for, then ends it with `signal` from outside;
  // answers the base name of the record it left.
  std::string crashOnce(LocalHttpServer& server, int signal) {
    const size_t before = server.requestCount();
    Kernwell child(root(), server.baseUrl());
    EXPECT_GT(child.pid(), 0);
    EXPECT_TRUE(server.waitForRequests(before + 1, std::chrono::seconds(60)));
    EXPECT_EQ(child.killWith(signal), signal);
    for (const std::string& name : filesIn(crashFiles())) {
      if (name.ends_with(".clsrecord")) return name.substr(0, name.size() - 10);
    }
    ADD_FAILURE() << "no record";
    return {};
  }
  bool nothingLeftOf(const std::string& session) const {
    for (const char* folder : {"", "processing", "prepared", "sendable", "invalid"}) {
      for (const std::string& name : filesIn(crashFiles() / folder)) {
        if (name.starts_with(session)) return false;
      }
    }
    return true;
  }
};

TEST_F(CrashSubmissionTest, TheNextLaunchSendsTheCrashAndKeepsNothing) {
  LocalHttpServer server;
  serveSettings(server);
  std::mutex mutex;
  std::vector<RecordedRequest> reports;
  server.on("POST", "/reports", [&](const RecordedRequest& request) {
    std::lock_guard lock(mutex);
    reports.push_back(request);
    return Reply{};
  });
  const std::string session = crashOnce(server, SIGSEGV);
  ASSERT_FALSE(session.empty());

  // The next launch, with its input open as a person's would be.
  Kernwell next(root(), server.baseUrl());
  ASSERT_GT(next.pid(), 0);
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lock(mutex);
    return !reports.empty();
  }));
  RecordedRequest report;
  {
    std::lock_guard lock(mutex);
    report = reports.front();
  }
  EXPECT_EQ(report.header("X-DURODEZAZAR-API-KEY"), kAPIKey);
  EXPECT_FALSE(report.hasHeader("X-DURODEZAZAR-INVALID-SESSION"));
  const auto identifier = report.partsNamed("report[identifier]");
  ASSERT_EQ(identifier.size(), 1u);
  EXPECT_EQ(identifier[0].content, session);
  const auto file = report.partsNamed("report[file]");
  ASSERT_EQ(file.size(), 1u);
  EXPECT_EQ(file[0].fileName, session + ".cls");
  EXPECT_EQ(file[0].contentType, "application/octet-stream");
  Session unpacked = unpack(file[0].content);
  ASSERT_TRUE(unpacked);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(unpacked->identifier.data),
                        unpacked->identifier.len),
            session);
  ASSERT_EQ(unpacked->n_events, 1u);
  const auto* run = unpacked->events[0]->app->execution;
  ASSERT_TRUE(run && run->signal);
  EXPECT_STREQ(run->signal->name, "SIGSEGV");
  EXPECT_EQ(run->signal->address, 0u) << "sent with kill: no faulting address";
  int crashed = 0;
  for (size_t t = 0; t < run->n_threads; ++t) {
    if (run->threads[t]->importance == 4) {
      ++crashed;
      EXPECT_GT(run->threads[t]->n_frames, 0u);
    }
  }
  EXPECT_EQ(crashed, 1);
  // Record, user log and upload file are gone once the server took the report.
  EXPECT_TRUE(eventually([&] { return nothingLeftOf(session); }));
  std::lock_guard lock(mutex);
  EXPECT_EQ(reports.size(), 1u);
}

TEST_F(CrashSubmissionTest, WithCollectionOffALaunchOnCachedSettingsSendsNothing) {
  LocalHttpServer server;
  serveSettings(server, /*collectReports=*/false);
  std::atomic<int> reports{0};
  server.on("POST", "/reports", [&](const RecordedRequest&) {
    ++reports;
    return Reply{};
  });
  std::string session;
  {
    // A launch that fetches and caches the settings, then crashes.
    Kernwell first(root(), server.baseUrl());
    ASSERT_GT(first.pid(), 0);
    const auto cached = crashFiles() / kw::digestHex(kw::DigestAlgorithm::SHA1, server.baseUrl()) /
                        "settings.plist";
    ASSERT_TRUE(eventually([&] { return std::filesystem::exists(cached); }));
    EXPECT_EQ(first.killWith(SIGSEGV), SIGSEGV);
    for (const std::string& name : filesIn(crashFiles())) {
      if (name.ends_with(".clsrecord")) session = name.substr(0, name.size() - 10);
    }
  }
  ASSERT_FALSE(session.empty());
  const size_t settingsLoads = server.requestCount();

  // The next launch takes the cached settings without asking, and keeps the switch: the
  // record waits where the crash left it, for a launch whose settings collect.
  Kernwell next(root(), server.baseUrl());
  ASSERT_GT(next.pid(), 0);
  EXPECT_TRUE(next.waitUntilCatching(SIGSEGV));
  // Past its report processing delay (one second) with room to spare.
  EXPECT_FALSE(server.waitForRequests(settingsLoads + 1, std::chrono::seconds(4)));
  EXPECT_EQ(reports.load(), 0);
  const auto names = filesIn(crashFiles());
  EXPECT_NE(std::find(names.begin(), names.end(), session + ".clsrecord"), names.end());
  for (const char* folder : {"processing", "prepared", "sendable", "invalid"}) {
    EXPECT_TRUE(filesIn(crashFiles() / folder).empty()) << folder;
  }
}

// A crash signal ends the program by that signal on whichever thread it lands: one of the
// program's own, which run on an alternate signal stack, or one a library started, which does
// not. One launch per thread name seen asleep in poll.
TEST_F(CrashSubmissionTest, ACrashSignalEndsTheProgramByItWhicheverThreadTakesIt) {
  LocalHttpServer server;
  serveSettings(server);
  std::set<std::string> names;
  {
    Kernwell first(root(), server.baseUrl());
    ASSERT_GT(first.pid(), 0);
    const auto cached = crashFiles() / kw::digestHex(kw::DigestAlgorithm::SHA1, server.baseUrl()) /
                        "settings.plist";
    ASSERT_TRUE(eventually([&] { return std::filesystem::exists(cached); }));
    ASSERT_TRUE(first.waitUntilCatching(SIGSEGV));
    for (const auto& thread : first.threadsAsleepInPoll(SIGSEGV)) names.insert(thread.name);
  }
  ASSERT_GE(names.size(), 2u);
  int ended = 0;
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    Kernwell child(root(), server.baseUrl());
    ASSERT_GT(child.pid(), 0);
    ASSERT_TRUE(child.waitUntilCatching(SIGSEGV));
    // A thread that slept in poll in the first launch only (one waiting on the settings) is
    // not there to take it: no verdict on that name.
    const int signal = child.killThreadWith(name, SIGSEGV);
    if (signal == -1) continue;
    EXPECT_EQ(signal, SIGSEGV);
    ++ended;
  }
  EXPECT_GE(ended, 2);
}

TEST_F(CrashSubmissionTest, ALaunchKilledWhileSendingLeavesTheReportForTheNextOne) {
  LocalHttpServer server;
  serveSettings(server);
  auto gate = std::make_shared<kw::testing::Gate>();
  std::mutex mutex;
  std::vector<std::string> bodies;
  std::map<std::string, int> acknowledged;
  std::atomic<bool> holding{true};
  server.on("POST", "/reports", [&, gate](const RecordedRequest& request) {
    const auto identifier = request.partsNamed("report[identifier]");
    const auto file = request.partsNamed("report[file]");
    {
      std::lock_guard lock(mutex);
      bodies.push_back(file.empty() ? std::string() : file[0].content);
    }
    Reply reply;
    if (holding.exchange(false)) {
      gate->wait();  // the sender is killed meanwhile: this answer reaches nobody
      reply.status = 503;
      return reply;
    }
    std::lock_guard lock(mutex);
    if (!identifier.empty()) ++acknowledged[identifier[0].content];
    return reply;
  });
  const std::string session = crashOnce(server, SIGABRT);
  ASSERT_FALSE(session.empty());
  {
    Kernwell sending(root(), server.baseUrl());
    ASSERT_TRUE(eventually([&] {
      std::lock_guard lock(mutex);
      return bodies.size() == 1;
    }));
    EXPECT_EQ(sending.killWith(SIGKILL), SIGKILL);
  }
  gate->release();
  Kernwell again(root(), server.baseUrl());
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lock(mutex);
    return bodies.size() == 2;
  }));
  EXPECT_TRUE(eventually([&] { return nothingLeftOf(session); }));
  std::lock_guard lock(mutex);
  // Sent again whole, and taken once.
  EXPECT_EQ(bodies[1], bodies[0]);
  EXPECT_TRUE(unpack(bodies[1]));
  EXPECT_EQ(acknowledged, (std::map<std::string, int>{{session, 1}}));
}

}  // namespace

namespace {

// One event as the server received it, with the session its file's metadata names.
struct ReceivedEvent {
  std::string session;
  std::string key;
  std::string eventId;
  std::string where;  // the upload and the part it came in
};

class UsageEventsTest : public kw::testing::DeviceRootTest {
 protected:
  void SetUp() override {
    DeviceRootTest::SetUp();
    server_.on("GET", "/spi/v2/platforms/ios/apps/*", [this](const RecordedRequest&) {
      auto bytes = kw::writePropertyList(
          kw::Value(kw::dict(
              {{"settings_version", 2},
               {"app", kw::Value(kw::dict({{"status", "activated"}}))},
               {"features", kw::Value(kw::dict({{"collect_analytics", true}}))},
               {"analytics", kw::Value(kw::dict({{"url", server_.url("/events")},
                                                 {"track_view_controllers", true},
                                                 {"flush_on_background", flushOnBackground_},
                                                 {"flush_interval_secs", 3600},
                                                 {"max_pending_send_file_count", 100}}))}})),
          kw::PropertyListFormat::Xml);
      Reply reply;
      reply.body = std::string(bytes.value().begin(), bytes.value().end());
      reply.contentType = "application/x-plist";
      return reply;
    });
    server_.on("POST", "/events", [this](const RecordedRequest& request) {
      // Taken; the answer may be held back, as a distant server takes its time.
      if (auto hold = record(request)) hold->wait();
      return Reply{};
    });
  }

  // Records the events of one upload; the gate its answer waits for, if it is held.
  std::shared_ptr<kw::testing::Gate> record(const RecordedRequest& request) {
    std::lock_guard lock(mutex_);
    ++uploads_;
    for (const auto& part : request.formParts) {
      EXPECT_EQ(part.contentType, "application/vnd.durodezazar.ios.events");
      EXPECT_TRUE(part.name.ends_with(".log.zip")) << part.name;
      auto inflated = clstest::gunzip(part.content);
      EXPECT_TRUE(inflated) << part.name;
      auto lines = inflated ? clstest::parseLog(*inflated) : std::nullopt;
      EXPECT_TRUE(lines) << part.name;
      if (!lines || lines->empty()) continue;
      EXPECT_EQ((*lines)[0].key, "metadata") << "each file opens with its metadata line";
      auto metadata = kw::parseJson((*lines)[0].payload.value_or(""));
      EXPECT_TRUE(metadata.ok());
      const std::string session = metadata.ok() ? metadata.value()["session_id"].stringValue() : "";
      for (size_t i = 1; i < lines->size(); ++i) {
        auto payload = kw::parseJson((*lines)[i].payload.value_or(""));
        EXPECT_TRUE(payload.ok()) << (*lines)[i].key;
        if (!payload.ok()) continue;
        received_.push_back({session, (*lines)[i].key, payload.value()["eventId"].stringValue(),
                             "upload " + std::to_string(uploads_) + " " + part.name});
      }
    }
    std::shared_ptr<kw::testing::Gate> hold = std::move(holdNextAnswer_);
    holdNextAnswer_.reset();
    if (hold) ++held_;
    return hold;
  }

  std::vector<ReceivedEvent> received() {
    std::lock_guard lock(mutex_);
    return received_;
  }
  int countKey(const std::string& key, const std::string& session) {
    int count = 0;
    for (const auto& e : received()) count += e.key == key && e.session == session;
    return count;
  }
  bool receivedKey(const std::string& key, const std::string& session = "") {
    for (const auto& e : received()) {
      if (e.key == key && (session.empty() || e.session == session)) return true;
    }
    return false;
  }
  // The session the last launch recorded in the crash reporter's store.
  std::string lastSession() const {
    const std::string bytes = clstest::readFile(
        root() /
        "private/var/mobile/Library/Application Support/com.durodezazar/CLSUserDefaults.plist");
    auto store = kw::readPropertyList(bytes);
    return store.ok()
               ? store.value()["com.durodezazar.insights.lastsessionidentifier"].stringValue()
               : "";
  }

  // No pass is between its upload and the server's answer: nothing waits under "PACKAGED" and
  // the running launch has only its open fragment. Ending a launch before that could leave a
  // fragment the server has but the launch never heard about.
  bool settled() const {
    const auto tree =
        clstest::treeOf(root() / "private/var/mobile/Library/Caches/com.durodezazar.data" /
                        kBundle / "analytics/v1");
    int fragments = 0;
    for (const auto& path : tree) {
      if (path.starts_with("PACKAGED")) return false;
      if (path.starts_with("ACTIVE/") && std::count(path.begin(), path.end(), '/') == 2 &&
          path.find(lastSession()) != std::string::npos) {
        ++fragments;
      }
    }
    return fragments == 1;
  }

  // Checks that each event id arrived once, naming where the copies came from.
  void expectEveryEventOnce() {
    const auto events = received();
    std::map<std::string, int> seen;
    for (const auto& e : events) ++seen[e.eventId];
    for (const auto& [id, count] : seen) {
      EXPECT_EQ(id.size(), 36u) << id;
      EXPECT_EQ(count, 1) << "event " << id << " arrived " << count << " times" << [&, id = id] {
        std::string where;
        for (const auto& e : events) {
          if (e.eventId == id) where += " " + e.key + "@" + e.session + " in " + e.where;
        }
        return where;
      }();
    }
  }

  // The server holds back its answer to the next upload until `gate` is released.
  void holdNextAnswer(std::shared_ptr<kw::testing::Gate> gate) {
    std::lock_guard lock(mutex_);
    holdNextAnswer_ = std::move(gate);
  }
  int held() {
    std::lock_guard lock(mutex_);
    return held_;
  }
  // Whether `session` has written its "app_terminated" event to its log files.
  bool terminatedOnDisk(const std::string& session) const {
    const auto analytics =
        root() / "private/var/mobile/Library/Caches/com.durodezazar.data" / kBundle / "analytics";
    std::error_code error;
    for (auto it = std::filesystem::recursive_directory_iterator(analytics, error);
         it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
      if (error) break;
      const std::string path = it->path().string();
      if (it->path().extension() == ".log" && path.find(session) != std::string::npos &&
          clstest::readFile(it->path()).find("\tapp_terminated") != std::string::npos) {
        return true;
      }
    }
    return false;
  }

  LocalHttpServer server_;
  std::mutex mutex_;
  std::vector<ReceivedEvent> received_;
  int uploads_ = 0;
  std::shared_ptr<kw::testing::Gate> holdNextAnswer_;
  int held_ = 0;
  // Set before the first launch.
  bool flushOnBackground_ = false;
};

TEST_F(UsageEventsTest, SixLaunchesThatQuitAtOnceSendEveryEventOnce) {
  // Leaving the foreground sends the events at once. Each launch quits while the server still
  // holds back its answer to that upload, and answers only once the quit is under way.
  flushOnBackground_ = true;
  std::vector<std::string> sessions;
  for (int launch = 0; launch < 6; ++launch) {
    SCOPED_TRACE("launch " + std::to_string(launch + 1));
    const std::string previous = sessions.empty() ? "" : sessions.back();
    Kernwell child(root(), server_.baseUrl());
    ASSERT_GT(child.pid(), 0);
    ASSERT_TRUE(eventually(
        [&] { return lastSession() != previous && receivedKey("app_launched", lastSession()); }));
    sessions.push_back(lastSession());
    auto answer = std::make_shared<kw::testing::Gate>();
    // Whatever happens, the server's answer goes out before the launch is over.
    std::unique_ptr<kw::testing::Gate, void (*)(kw::testing::Gate*)> released(
        answer.get(), [](kw::testing::Gate* gate) { gate->release(); });
    const int heldBefore = held();
    holdNextAnswer(answer);
    child.send("tab 2");
    child.send("background");
    ASSERT_TRUE(eventually([&] { return held() == heldBefore + 1; }));
    child.send("quit");
    ASSERT_TRUE(eventually([&] { return terminatedOnDisk(sessions.back()); }));
    answer->release();
    EXPECT_EQ(child.waitForExit(), 0);
  }
  // The last quit's final fragment goes with the next launch's first pass.
  {
    Kernwell next(root(), server_.baseUrl());
    ASSERT_TRUE(eventually([&] { return receivedKey("app_terminated", sessions.back()); }));
  }
  expectEveryEventOnce();
  for (const std::string& session : sessions) {
    for (const char* key : {"app_launched", "app_became_active", "app_became_inactive",
                            "app_entered_background", "app_terminated"}) {
      EXPECT_TRUE(receivedKey(key, session)) << key << " of " << session;
    }
  }
}

TEST_F(UsageEventsTest, EventsOfThreeLaunchesReachTheServerOnceEach) {
  // First launch: the install, the life cycle of a person using it, then quit.
  {
    Kernwell first(root(), server_.baseUrl());
    ASSERT_GT(first.pid(), 0);
    ASSERT_TRUE(eventually([&] { return receivedKey("app_installed"); }));
    for (const char* command :
         {"tab 2", "background", "foreground", "memory", "tab 3", "background", "foreground"}) {
      first.send(command);
    }
    // The launch and two returns to the front: three passes, the last one's answer heard.
    ASSERT_TRUE(eventually([&] {
      return countKey("app_became_active", lastSession()) == 3 &&
             receivedKey("app_memory_warning") && settled();
    }));
    first.send("quit");
    EXPECT_EQ(first.waitForExit(), 0);
  }
  const std::string firstSession = lastSession();
  ASSERT_FALSE(firstSession.empty());

  // Second launch: view controllers are tracked from now on; it ends in a crash.
  std::string secondSession;
  {
    Kernwell second(root(), server_.baseUrl());
    ASSERT_GT(second.pid(), 0);
    ASSERT_TRUE(eventually([&] { return receivedKey("app_terminated", firstSession); }))
        << "the first launch's last fragment goes with the next pass";
    for (const char* command : {"tab 4", "tab 1", "background", "foreground"}) second.send(command);
    ASSERT_TRUE(eventually([&] {
      return lastSession() != firstSession && countKey("app_became_active", lastSession()) == 2 &&
             receivedKey("view_controller_appeared") && settled();
    }));
    secondSession = lastSession();
    EXPECT_EQ(second.killWith(SIGSEGV), SIGSEGV);
  }

  // Third launch: the crash of the second is reported in the second's tree.
  {
    Kernwell third(root(), server_.baseUrl());
    ASSERT_GT(third.pid(), 0);
    ASSERT_TRUE(eventually([&] {
      if (receivedKey("app_crashed")) return true;
      third.send("background");  // each return to the front starts another pass
      third.send("foreground");
      return false;
    }));
  }

  SCOPED_TRACE("first " + firstSession + ", second " + secondSession);
  expectEveryEventOnce();
  const auto events = received();
  int installed = 0, crashed = 0;
  for (const auto& e : events) {
    if (e.key == "app_installed") {
      ++installed;
      EXPECT_EQ(e.session, firstSession);
    }
    if (e.key == "app_crashed") {
      ++crashed;
      EXPECT_EQ(e.session, secondSession) << "in the crashed session's tree";
    }
    if (e.key.starts_with("view_controller_")) {
      EXPECT_NE(e.session, firstSession) << "tracking starts with the launch after the settings";
    }
  }
  EXPECT_EQ(installed, 1);
  EXPECT_EQ(crashed, 1);
  for (const char* key :
       {"app_launched", "app_became_active", "app_became_inactive", "app_entered_background",
        "app_entered_foreground", "app_memory_warning", "app_terminated"}) {
    EXPECT_TRUE(receivedKey(key, firstSession)) << key;
  }
  EXPECT_TRUE(receivedKey("view_controller_appeared", secondSession));
  EXPECT_TRUE(receivedKey("view_controller_disappeared", secondSession));
}

}  // namespace

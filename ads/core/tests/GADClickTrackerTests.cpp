// Cached files and click trackers against a local server in a temporary device root: the
// "If-Modified-Since" round trip and 304, failures, the cache buster, file places for any
// host, pings with and without caching, redirects to store pages, the bound on running pings,
// and trackers whose background time runs out.
#include <sys/stat.h>

#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ads/core/device/GADDevice.h"
#include "ads/core/fetching/GADCachedFile.h"
#include "ads/core/fetching/GADClickTracker.h"
#include "ads/core/fetching/GADMNSURLConnectionFactory.h"
#include "ads/core/fetching/GADURLConnection.h"
#include "platform/device/ApplicationDirectories.h"
#include "platform/device/FileManager.h"
#include "platform/foundation/Format.h"
#include "platform/runloop/Clock.h"
#include "platform/testing/DeviceRootTest.h"
#include "platform/testing/LocalHttpServer.h"
#include "platform/testing/Spin.h"
#include "platform/uikit/UIApplication.h"

namespace {

using kw::testing::LocalHttpServer;
using kw::testing::RecordedRequest;
using kw::testing::Reply;

// 1994-11-06 08:49:37 UTC.
constexpr double kLastModified = 784111777.0;

// Headers form a multimap, so one header name may appear more than once in a reply.
Reply reply(int status, std::string body, std::multimap<std::string, std::string> headers = {}) {
  Reply r;
  r.status = status;
  r.body = std::move(body);
  r.headers = std::move(headers);
  return r;
}

// Records each cached-file callback as text. A redirect question is answered with a default
// Status. `error` keeps the latest failure's status; it stays default when the failure carries no
// error object, which FailuresLeaveNoFile reads as ok.
class FileRecorder : public GADCachedFileDelegate {
 public:
  std::vector<std::string> events;
  kw::Status error;

  kw::Status cachedFileShouldRedirectToURL(GADCachedFile&, const std::string& url) override {
    events.push_back("redirect? " + url);
    return kw::Status();
  }
  void cachedFileDownloadDidEnd(GADCachedFile&) override { events.push_back("ended"); }
  void cachedFileDownloadDidFail(GADCachedFile&, const kw::Status& e) override {
    events.push_back("failed");
    error = e;
  }
};

class GADCachedFileTest : public kw::testing::DeviceRootTest {
 protected:
  void SetUp() override {
    DeviceRootTest::SetUp();
    // A fixed user agent lets tests check the header sent with each request.
    GADDevice::currentDevice().setUserAgentString("KernwellTest/1.0");
  }

  // Validates `file` for `recorder` and runs the main loop until it reports.
  void validate(const std::shared_ptr<GADCachedFile>& file,
                const std::shared_ptr<FileRecorder>& recorder, bool buster = false) {
    // Events are cleared first, so the spin waits for this validation's report rather than an
    // earlier one. A timeout fails the test but returns only from this helper, so the caller's
    // checks then run on an empty list.
    recorder->events.clear();
    file->setDelegate(recorder);
    buster ? file->validateWithCacheBuster() : file->validate();
    ASSERT_TRUE(kw::testing::spinMainUntil([&] { return !recorder->events.empty(); }));
  }

  LocalHttpServer server_;
};

// The first validate has no local copy, sends no If-Modified-Since and stores the 200 body. The
// file's modification time is set from Last-Modified. The second validate sends that date back,
// gets a 304 with an empty body and keeps the stored content. invalidate removes the file.
TEST_F(GADCachedFileTest, ModificationTimeRoundTripsAndA304KeepsTheFile) {
  int answers = 0;
  server_.on("GET", "/script.js", [&](const RecordedRequest& request) {
    ++answers;
    // The server answers 304 whenever the header is present, without comparing dates.
    if (request.hasHeader("If-Modified-Since")) return reply(304, "");
    return reply(200, "var toolbar = 1;", {{"Last-Modified", "Sun, 06 Nov 1994 08:49:37 GMT"}});
  });
  auto file = GADCachedFile::make(server_.url("/script.js"));
  auto recorder = std::make_shared<FileRecorder>();
  EXPECT_FALSE(file->fileExists());
  validate(file, recorder);
  EXPECT_EQ(recorder->events, (std::vector<std::string>{"ended"}));
  EXPECT_EQ(file->contentAsString(), "var toolbar = 1;");
  EXPECT_EQ(file->HTTPStatusCode(), 200);
  struct stat info {};
  ASSERT_EQ(stat(hostPath(file->filePath()).c_str(), &info), 0);
  EXPECT_EQ(info.st_mtime, static_cast<time_t>(kLastModified));
  // The stored date is formatted without the zone suffix, and that same text is what goes back in
  // the header checked below.
  EXPECT_EQ(file->fileModificationDate(), "Sun, 06 Nov 1994 08:49:37");
  // The file sits in a folder named after the URL's host, here the local server's address.
  EXPECT_TRUE(file->filePath().starts_with(kw::cachesDirectory() + "/127.0.0.1/"));

  validate(file, recorder);
  EXPECT_EQ(recorder->events, (std::vector<std::string>{"ended"}));
  const auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_FALSE(requests[0].hasHeader("If-Modified-Since"));
  EXPECT_EQ(requests[1].header("If-Modified-Since"), "Sun, 06 Nov 1994 08:49:37");
  EXPECT_EQ(requests[1].header("User-Agent"), "KernwellTest/1.0");
  EXPECT_EQ(file->contentAsString(), "var toolbar = 1;");

  file->invalidate();
  EXPECT_FALSE(file->fileExists());
}

// Something else in the file's place (a damaged caches folder) is no copy to revalidate: the
// download asks afresh and takes the place.
TEST_F(GADCachedFileTest, AFolderOrALinkInTheFilesPlaceGivesWayToTheDownload) {
  // Each case puts something other than a regular file at the cache path. Validation must then ask
  // afresh without If-Modified-Since and leave a regular file there. The linked-to file keeping
  // "kept" shows the link was replaced, not written through.
  server_.on("GET", "/helper.js", [](const RecordedRequest& request) {
    if (request.hasHeader("If-Modified-Since")) return reply(304, "");
    return reply(200, "var helper = 2;");
  });
  const std::string url = server_.url("/helper.js");
  const std::string path = GADCachedFile::filePathForURL(url);
  // The host folder holding the file; it is created again for each case before the obstacle is
  // placed.
  const std::string folder = path.substr(0, path.find_last_of('/'));
  const std::string elsewhere = kw::documentsDirectory() + "/kept.txt";
  struct Case {
    const char* name;
    std::function<void()> place;
  };
  const Case cases[] = {
      {"folder", [&] { ASSERT_TRUE(kw::FileManager::createDirectory(path + "/inner").ok()); }},
      {"dangling link",
       [&] { ASSERT_TRUE(kw::FileManager::createSymbolicLink(path, "/nowhere/x").ok()); }},
      {"link to another file",
       [&] {
         writeFile(elsewhere, "kept");
         ASSERT_TRUE(kw::FileManager::createSymbolicLink(path, elsewhere).ok());
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The result is ignored, because the place may already be empty.
    kw::FileManager::removeItem(path).ignore();
    ASSERT_TRUE(kw::FileManager::createDirectory(folder).ok());
    c.place();
    // Counting before the case lets it check for exactly one new request.
    const size_t before = server_.requestCount();
    auto file = GADCachedFile::make(url);
    auto recorder = std::make_shared<FileRecorder>();
    validate(file, recorder);
    EXPECT_EQ(recorder->events, (std::vector<std::string>{"ended"}));
    ASSERT_EQ(server_.requestCount(), before + 1);
    EXPECT_FALSE(server_.requests().back().hasHeader("If-Modified-Since"));
    EXPECT_EQ(file->contentAsString(), "var helper = 2;");
    auto attributes = kw::FileManager::attributesOfItem(path);
    ASSERT_TRUE(attributes.ok());
    EXPECT_EQ(attributes.value().type, kw::FileType::Regular);
  }
  EXPECT_EQ(kw::FileManager::stringContentsAtPath(elsewhere).valueOr(""), "kept");
}

// Three failures: a 404 status, a body one byte over kGADMaximumBodyBytes, and a refused
// connection on port 1. Each reports exactly one "failed", leaves no file and stops fetching. Only
// the 404 has no error object.
TEST_F(GADCachedFileTest, FailuresLeaveNoFile) {
  server_.on("GET", "/missing", reply(404, "nope"));
  server_.on("GET", "/huge", reply(200, std::string(kGADMaximumBodyBytes + 1, 'x')));
  struct Case {
    std::string url;
    bool withError;
  };
  const Case cases[] = {
      {server_.url("/missing"), false},  // a status other than 200 or 304: no error object
      {server_.url("/huge"), true},
      {"http://127.0.0.1:1/x", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    auto file = GADCachedFile::make(c.url);
    auto recorder = std::make_shared<FileRecorder>();
    validate(file, recorder);
    // Runs any remaining main-loop work, so a second report would show up as an extra event.
    kw::testing::drainMain();
    EXPECT_EQ(recorder->events, (std::vector<std::string>{"failed"}));
    EXPECT_EQ(!recorder->error.ok(), c.withError);
    EXPECT_FALSE(file->fileExists());
    EXPECT_FALSE(file->isFetching());
  }
}

// With the clock fixed, the buster's "unique" parameter is the clock's seconds as text. It is
// added next to the existing query, and the file stops using locally cached data.
TEST_F(GADCachedFileTest, TheCacheBusterAddsAUniqueValueAndStopsLocalCaching) {
  kw::ScopedManualClock clock;  // 2026-01-01, 788918400 s after 2001-01-01
  server_.on("GET", "/file", reply(200, "x"));
  auto file = GADCachedFile::make(server_.url("/file?a=1"));
  auto recorder = std::make_shared<FileRecorder>();
  validate(file, recorder, true);
  EXPECT_EQ(server_.requests().at(0).queryParameter("unique"), "788918400");
  EXPECT_EQ(server_.requests().at(0).queryParameter("a"), "1");
  EXPECT_EQ(file->cachePolicy(), kw::kURLRequestReloadIgnoringLocalCacheData);
  // The description gives the object's address and the status code, then the URL and the file path
  // on tab-indented lines.
  EXPECT_EQ(
      file->description(),
      kw::format("<GADCachedFile: %p> HTTP code: 200\n\turl: %@\n\tfile: %@",
                 static_cast<const void*>(file.get()), server_.url("/file?a=1"), file->filePath()));
}

// Whatever the URL, the path is the caches folder, one folder, then one file. That holds for dot
// segments, encoded dots, a bracketed IPv6 host with a port, file and other schemes, and text that
// is no URL. The folder is never empty, "." or "..".
TEST_F(GADCachedFileTest, EveryURLsFileStaysInsideTheCachesFolder) {
  const std::string caches = kw::cachesDirectory() + "/";
  const std::vector<std::string> urls = {
      "http://../x",
      "http://./x",
      "http://a..b/x",
      "http://%2e%2e/x",
      "http://..%2f..%2f/x",
      "http://ads.localhost/",
      "http://[::1]:8080/x",
      "file:///etc/passwd",
      "gmsg://../../x",
      "not a url",
      "http://a/b/../../../../etc",
  };
  for (const std::string& url : urls) {
    SCOPED_TRACE(url);
    const std::string path = GADCachedFile::filePathForURL(url);
    ASSERT_TRUE(path.starts_with(caches));
    const std::string rest = path.substr(caches.size());
    const size_t slash = rest.find('/');
    ASSERT_NE(slash, std::string::npos);
    const std::string folder = rest.substr(0, slash);
    EXPECT_NE(folder, "..");
    EXPECT_NE(folder, ".");
    EXPECT_FALSE(folder.empty());
    // A second slash after the folder would mean a nested path.
    EXPECT_EQ(rest.find('/', slash + 1), std::string::npos) << "one folder, one file";
  }
  // 14 is the length of "ads.localhost/" and 7 that of "@local/". A plain host becomes the folder,
  // and a host-less file URL goes to "@local".
  EXPECT_EQ(GADCachedFile::filePathForURL("http://ads.localhost/a").substr(caches.size(), 14),
            "ads.localhost/");
  EXPECT_EQ(GADCachedFile::filePathForURL("file:///x").substr(caches.size(), 7), "@local/");
  // Paths are stable for one URL and distinct for different paths on the same host.
  EXPECT_EQ(GADCachedFile::filePathForURL("http://x/a"),
            GADCachedFile::filePathForURL("http://x/a"));
  EXPECT_NE(GADCachedFile::filePathForURL("http://x/a"),
            GADCachedFile::filePathForURL("http://x/b"));
}

// Records what trackers report.
class TrackerRecorder : public GADClickTrackerDelegate {
 public:
  std::vector<std::string> events;
  // The URL the tracker reports as the place its ping ended.
  void trackerDidRedirect(GADClickTracker&, const std::string& url) override {
    events.push_back("redirect " + url);
  }
  void trackerDidFailWithError(GADClickTracker&, const kw::Status&) override {
    events.push_back("failed");
  }
};

// Click trackers get the same local server and user-agent setup as cached files.
class GADClickTrackerTest : public GADCachedFileTest {};

// A 200 answer ends with a redirect naming the ping's own URL. A 302 to a store scheme ends at the
// Location without following it, and a 404 gives "failed". cacheEnabled chooses the cache policy.
// The tracker holds one background task only while it runs, and it never adds the cache buster.
TEST_F(GADClickTrackerTest, APingEndsAtItsAnswerOrAtAStorePage) {
  server_.on("GET", "/ping", reply(200, ""));
  server_.on("GET", "/missing", reply(404, ""));
  server_.on("GET", "/store", reply(302, "", {{"Location", "itms-apps://store/app?id=1"}}));
  struct Case {
    std::string path;
    bool cacheEnabled;
    std::string event;
  };
  const std::vector<Case> cases = {
      {"/ping", true, "redirect " + server_.url("/ping")},
      {"/ping", false, "redirect " + server_.url("/ping")},
      {"/missing", true, "failed"},
      {"/store", true, "redirect itms-apps://store/app?id=1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    auto tracker = GADClickTracker::make();
    auto recorder = std::make_shared<TrackerRecorder>();
    tracker->setDelegate(recorder);
    tracker->setCacheEnabled(c.cacheEnabled);
    tracker->trackURL(server_.url(c.path));
    EXPECT_EQ(tracker->cachedFile()->cachePolicy(),
              c.cacheEnabled ? kw::kURLRequestUseProtocolCachePolicy
                             : kw::kURLRequestReloadIgnoringLocalCacheData);
    // Checked right after trackURL returns, so the background task must begin synchronously.
    EXPECT_EQ(kw::UIApplication::sharedApplication()->runningBackgroundTaskCount(), 1u);
    ASSERT_TRUE(kw::testing::spinMainUntil([&] { return tracker->hasTracked(); }));
    // Runs any later main-loop work, so a stray extra callback would appear in the events.
    kw::testing::drainMain();
    EXPECT_EQ(recorder->events, (std::vector<std::string>{c.event}));
    EXPECT_EQ(kw::UIApplication::sharedApplication()->runningBackgroundTaskCount(), 0u);
    EXPECT_EQ(server_.requests().back().queryParameter("unique"), "");
    // Letting go of the tracker deletes its file.
    const std::string file = tracker->cachedFile()->filePath();
    tracker->reset();
    EXPECT_FALSE(kw::FileManager::fileExists(file));
  }
}

TEST_F(GADClickTrackerTest, TheCollectionRunsAFewPingsAtOnceAndAllArrive) {
  std::promise<void> gate;
  std::shared_future<void> opened = gate.get_future().share();
  // The shared pointer owns nothing, but its deleter opens the gate when the last reference goes.
  // That happens on reset, or on an early return from a failed ASSERT, so the server's blocked
  // handlers never wait forever.
  std::shared_ptr<void> opener(nullptr, [&gate](void*) { gate.set_value(); });
  // Every ping blocks until the gate opens, which holds the running trackers at their bound while
  // the rest queue.
  server_.on("GET", "/ping", [opened](const RecordedRequest&) {
    opened.wait();
    return reply(200, "");
  });
  auto collection = GADClickTrackerCollection::sharedInstance();
  kw::Array urls;
  // The distinct n values make each ping identifiable on the server.
  for (int i = 0; i < 20; ++i) urls.emplace_back(server_.url("/ping?n=" + std::to_string(i)));
  // Elements that are not URLs are skipped without stopping the others.
  urls.insert(urls.begin() + 3, kw::Value("not a url"));
  urls.insert(urls.begin() + 5, kw::Value(int64_t{42}));
  collection->trackURLs(urls, true);
  // Waits until the server holds the full first wave, then lets main-loop work settle before the
  // counts are read.
  ASSERT_TRUE(server_.waitForRequests(GADClickTrackerCollection::kGADMaximumRunningTrackers));
  kw::testing::drainMain();
  EXPECT_EQ(collection->trackers().size(), GADClickTrackerCollection::kGADMaximumRunningTrackers);
  // The two skipped elements are not queued, so the queue holds 20 minus the running bound.
  EXPECT_EQ(collection->queuedCount(), 20u - GADClickTrackerCollection::kGADMaximumRunningTrackers);
  opener.reset();
  ASSERT_TRUE(kw::testing::spinMainUntil(
      [&] { return collection->trackers().empty() && collection->queuedCount() == 0; }));
  ASSERT_EQ(server_.requestCount(), 20u);
  // The first pings run together; the queued ones start only as earlier ones end.
  std::set<std::string> firstWave;
  const auto requests = server_.requests();
  for (size_t i = 0; i < GADClickTrackerCollection::kGADMaximumRunningTrackers; ++i) {
    firstWave.insert(requests[i].queryParameter("n"));
  }
  // The literal set assumes a bound of eight. It shows the first wave was the first eight URLs,
  // with no place taken by the skipped elements.
  EXPECT_EQ(firstWave, (std::set<std::string>{"0", "1", "2", "3", "4", "5", "6", "7"}));
  EXPECT_EQ(kw::UIApplication::sharedApplication()->runningBackgroundTaskCount(), 0u);
}

// Connections that never time out on their own, so only the background budget ends a ping.
class PatientConnections : public GADMConnectionFactory {
 public:
  using GADMConnectionFactory::connectionWithRequest;
  // Copies the request with a one-day timeout and hands it to the plain factory. The using
  // declaration keeps the base's other overloads visible beside this override.
  std::shared_ptr<kw::URLConnection> connectionWithRequest(
      const kw::URLRequest& request, std::weak_ptr<kw::URLConnectionDelegate> delegate,
      bool startImmediately) override {
    kw::URLRequest patient = request;
    patient.timeoutInterval = 24 * 3600;
    return plain_.connectionWithRequest(patient, std::move(delegate), startImmediately);
  }

 private:
  GADMNSURLConnectionFactory plain_;
};

// The ping blocks on the server and its connection cannot time out. Only the background budget,
// spent on the manual clock, can end it. The collection must then drop the tracker and end its
// background task.
TEST_F(GADClickTrackerTest, ATrackerWhoseBackgroundTimeRunsOutIsLetGo) {
  kw::ScopedManualClock clock;
  GADMNSURLConnectionFactory::setSharedFactory(std::make_shared<PatientConnections>());
  std::promise<void> gate;
  std::shared_future<void> opened = gate.get_future().share();
  std::shared_ptr<void> opener(nullptr, [&gate](void*) { gate.set_value(); });
  server_.on("GET", "/slow", [opened](const RecordedRequest&) {
    opened.wait();
    return reply(200, "");
  });
  auto app = kw::UIApplication::sharedApplication();
  auto collection = GADClickTrackerCollection::sharedInstance();
  collection->trackURL(server_.url("/slow"));
  ASSERT_TRUE(server_.waitForRequests(1));
  ASSERT_EQ(collection->trackers().size(), 1u);
  app->enterBackground();
  // Advancing by exactly the budget is enough for it to run out.
  clock.advanceSeconds(kw::kUIBackgroundTaskBudgetSeconds);
  ASSERT_TRUE(kw::testing::spinMainUntil([&] { return collection->trackers().empty(); }));
  EXPECT_EQ(app->runningBackgroundTaskCount(), 0u);
  opener.reset();
  kw::testing::drainMain();
  // Cleared so the patient factory does not stay installed for later tests.
  GADMNSURLConnectionFactory::setSharedFactory(nullptr);
}

}  // namespace

#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/dispatch/Dispatch.h"
#include "platform/net/URLConnection.h"
#include "platform/runloop/Clock.h"
#include "platform/runloop/RunLoop.h"
#include "platform/runloop/Thread.h"
#include "platform/testing/Gate.h"
#include "platform/testing/HiddenCase.h"
#include "platform/testing/HoldingServer.h"
#include "platform/testing/LingeringProcess.h"
#include "platform/testing/LocalHttpServer.h"
#include "platform/testing/LookCountingClock.h"
#include "platform/testing/RawAnswerServer.h"
#include "platform/testing/RefusingPort.h"
#include "platform/testing/Spin.h"
#include "platform/testing/SteppedServer.h"

namespace {

using kw::testing::HoldingServer;
using kw::testing::LingeringProcess;
using kw::testing::LocalHttpServer;
using kw::testing::LookCountingClock;
using kw::testing::RecordedRequest;
using kw::testing::Reply;
using kw::testing::SteppedServer;

using kw::testing::Gate;

// Records every delegate call as a line, and the thread it arrived on.
class Recorder : public kw::URLConnectionDelegate {
 public:
  void connectionDidReceiveResponse(const kw::HTTPURLResponse& r) override {
    add("response " + std::to_string(r.statusCode));
    response = r;
  }
  void connectionDidReceiveData(const kw::Data& chunk) override {
    body.append(chunk.begin(), chunk.end());
    onMain = onMain && kw::RunLoop::isMainThread();
  }
  void connectionDidFinishLoading() override { add("finished"); }
  void connectionDidFailWithError(const kw::Error& e) override {
    add("failed " + std::to_string(e.code));
    error = e;
  }
  bool ended() const {
    std::lock_guard lock(mutex_);
    return !events_.empty() &&
           (events_.back() == "finished" || events_.back().starts_with("failed"));
  }
  std::vector<std::string> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }

  kw::HTTPURLResponse response;
  std::string body;
  kw::Error error;
  bool onMain = true;

 protected:
  void add(std::string event) {
    std::lock_guard lock(mutex_);
    onMain = onMain && kw::RunLoop::isMainThread();
    events_.push_back(std::move(event));
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> events_;
};

// A GET of `url`, with or without the process's cookies.
kw::URLRequest getRequest(std::string url, bool cookies = true) {
  kw::URLRequest request;
  request.url = std::move(url);
  request.httpShouldHandleCookies = cookies;
  return request;
}

template <typename R = Recorder>
std::shared_ptr<R> run(kw::URLRequest request,
                       std::shared_ptr<R> recorder = std::make_shared<R>()) {
  auto connection = kw::URLConnection::make(std::move(request), recorder,
                                            kw::Delivery::onRunLoop(kw::RunLoop::main()));
  connection->start();
  EXPECT_TRUE(kw::testing::spinMainUntil([&] { return recorder->ended(); }));
  return recorder;
}

Reply reply(int status, std::string body) {
  Reply r;
  r.status = status;
  r.body = std::move(body);
  r.headers.emplace("X-Answer", "yes");
  return r;
}

TEST(URLConnectionTest, AnswersArriveOnTheNamedLoopWithStatusHeadersAndBody) {
  LocalHttpServer server;
  const std::string big(300000, 'b');
  server.on("GET", "/small", reply(200, "hello"));
  server.on("GET", "/big", reply(200, big));
  server.on("POST", "/missing", reply(404, "nope"));
  server.on("GET", "/moved", [&](const RecordedRequest&) {
    Reply r = reply(302, "");
    r.headers.emplace("Location", server.url("/small"));
    return r;
  });
  struct Case {
    const char* path;
    const char* method;
    int64_t status;
    std::string body;
  };
  const Case cases[] = {
      {"/small", "GET", 200, "hello"},
      {"/big", "GET", 200, big},
      {"/missing", "POST", 404, "nope"},
      {"/moved", "GET", 200, "hello"},  // the redirect is followed; its own answer is not shown
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    kw::URLRequest request;
    request.url = server.url(c.path);
    request.method = c.method;
    request.setValueForHTTPHeaderField("kernwell-test", "X-Kind");
    if (std::string(c.method) == "POST") request.body = kw::Data{'a', '=', '1'};
    auto recorder = run(request);
    EXPECT_EQ(recorder->events(),
              (std::vector<std::string>{"response " + std::to_string(c.status), "finished"}));
    EXPECT_EQ(recorder->body, c.body);
    EXPECT_EQ(recorder->response.valueForHTTPHeaderField("x-answer"), "yes");
    EXPECT_EQ(recorder->response.url,
              server.url(c.status == 200 ? (c.body == big ? "/big" : "/small") : c.path));
    EXPECT_TRUE(recorder->onMain);
  }
  const auto requests = server.requests();
  EXPECT_EQ(requests[2].body, "a=1");
  EXPECT_EQ(requests[2].header("X-Kind"), "kernwell-test");
  EXPECT_FALSE(requests[2].hasHeader("Expect"));
}

TEST(URLConnectionTest, FailuresNameTheirCause) {
  struct Case {
    std::string url;
    int64_t code;
  };
  const Case cases[] = {
      {"", kw::kURLErrorBadURL},
      {"ftp://127.0.0.1/file", kw::kURLErrorUnsupportedURL},
      {"http://127.0.0.1:1/collect", kw::kURLErrorCannotConnectToHost},
      // A name with an empty label fails inside the resolver library: no query leaves the
      // machine, so the answer never waits on a name server.
      {"http://collect..invalid/collect", kw::kURLErrorCannotFindHost},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    kw::URLRequest request;
    request.url = c.url;
    auto recorder = run(request);
    EXPECT_EQ(recorder->events(), (std::vector<std::string>{"failed " + std::to_string(c.code)}));
    EXPECT_EQ(recorder->error.domain, kw::kURLErrorDomain);
    EXPECT_EQ(recorder->error.userInfo["NSErrorFailingURLStringKey"], kw::Value(c.url));
  }
}

TEST(URLConnectionTest, AnUnansweredRequestTimesOutOnTheInstalledClock) {
  kw::ScopedManualClock clock;
  LocalHttpServer server;
  auto gate = std::make_shared<Gate>();
  // Opened however the test ends, so the held handler never outlives what it reads.
  std::shared_ptr<void> opener(nullptr, [gate](void*) { gate->release(); });
  server.on("GET", "/slow", [gate](const RecordedRequest&) {
    gate->wait();
    return reply(200, "late");
  });
  auto recorder = std::make_shared<Recorder>();
  kw::URLRequest request;
  request.url = server.url("/slow");
  request.timeoutInterval = 30;
  auto connection =
      kw::URLConnection::make(request, recorder, kw::Delivery::onQueue(kw::DispatchQueue::main()));
  connection->start();
  ASSERT_TRUE(server.waitForRequests(1));
  clock.advanceSeconds(29);
  kw::testing::drainMain();
  EXPECT_TRUE(recorder->events().empty());
  clock.advanceSeconds(2);
  ASSERT_TRUE(kw::testing::spinMainUntil([&] { return recorder->ended(); }));
  EXPECT_EQ(recorder->events(),
            (std::vector<std::string>{"failed " + std::to_string(kw::kURLErrorTimedOut)}));
}

TEST(URLConnectionTest, ACancelledRequestReportsNothing) {
  LocalHttpServer server;
  auto gate = std::make_shared<Gate>();
  // Opened however the test ends, so the held handler never outlives what it reads.
  std::shared_ptr<void> opener(nullptr, [gate](void*) { gate->release(); });
  server.on("GET", "/slow", [gate](const RecordedRequest&) {
    gate->wait();
    return reply(200, "late");
  });
  auto recorder = std::make_shared<Recorder>();
  kw::URLRequest request;
  request.url = server.url("/slow");
  auto connection =
      kw::URLConnection::make(request, recorder, kw::Delivery::onRunLoop(kw::RunLoop::main()));
  connection->start();
  ASSERT_TRUE(server.waitForRequests(1));
  connection->cancel();
  // A later request on the same loop completes; nothing of the cancelled one came before it.
  kw::URLRequest next;
  next.url = server.url("/none");
  auto after = run(next);
  EXPECT_EQ(after->events(), (std::vector<std::string>{"response 404", "finished"}));
  kw::testing::drainMain();
  EXPECT_TRUE(recorder->events().empty());
}

TEST(URLConnectionTest, AResetMidBodyDeliversTheResponseThenTheFailure) {
  kw::testing::RawAnswerServer server("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nabc",
                                      kw::testing::RawAnswerServer::Close::Reset);
  kw::URLRequest request;
  request.url = server.url("/collect");
  auto recorder = run(request);
  EXPECT_EQ(recorder->events(),
            (std::vector<std::string>{
                "response 200", "failed " + std::to_string(kw::kURLErrorNetworkConnectionLost)}));
  EXPECT_EQ(recorder->body, "abc");
}

// Heads split into lines as the transfer hands them over; each case is one head.
TEST(HTTPResponseHeadParserTest, ReadsTheHeadTheTransferReads) {
  struct Case {
    const char* name;
    std::vector<std::string> lines;
    int64_t status;
    std::multimap<std::string, std::string> fields;
  };
  const Case cases[] = {
      {"plain", {"HTTP/1.1 200 OK\r\n", "A: b\r\n", "\r\n"}, 200, {{"A", "b"}}},
      // A field whose name begins like a status line is still a field of this head.
      {"field named like a status line",
       {"HTTP/1.1 200 OK\r\n", "HTTP/x: y\r\n", "A: b\r\n", "\r\n"},
       200,
       {{"A", "b"}, {"HTTP/x", "y"}}},
      // Only an empty line ends a head; a line of blanks continues the field before it.
      {"line of blanks",
       {"HTTP/1.1 200 OK\r\n", "A: b\r\n", " \r\n", "C: d\r\n", "\r\n"},
       200,
       {{"A", "b"}, {"C", "d"}}},
      {"folded field",
       {"HTTP/1.1 200 OK\r\n", "A: one\r\n", "  two\r\n", "\tthree\n", "\n"},
       200,
       {{"A", "one two three"}}},
      {"fold before any field", {"HTTP/1.1 200 OK\r\n", " lost\r\n", "\r\n"}, 200, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    kw::HTTPResponseHeadParser parser;
    std::vector<bool> ended;
    for (const std::string& line : c.lines) ended.push_back(parser.feed(line));
    std::vector<bool> expected(c.lines.size(), false);
    expected.back() = true;
    EXPECT_EQ(ended, expected);
    EXPECT_EQ(parser.response().statusCode, c.status);
    EXPECT_EQ(parser.response().headerFields, c.fields);
  }
}

// A 101 switches to a protocol nobody asked for: what follows is no body of this request.
TEST(URLConnectionTest, AnUnaskedProtocolSwitchIsABadAnswer) {
  kw::testing::RawAnswerServer server(
      "HTTP/1.1 101 Switching Protocols\r\nUpgrade: other\r\n\r\nframes");
  auto recorder = run(getRequest(server.url("/collect")));
  EXPECT_EQ(recorder->events(),
            (std::vector<std::string>{"failed " + std::to_string(kw::kURLErrorBadServerResponse)}));
  EXPECT_EQ(recorder->body, "");
}

// Answers that are no HTTP answers are bad answers from the server, whatever else the URL is.
TEST(URLConnectionTest, AnswersThatAreNoHTTPAreBadServerResponses) {
  const char* answers[] = {
      "no status line at all\r\n\r\n",
      "HTTP/1.1 2000 OK\r\nContent-Length: 2\r\n\r\nok",
      "HTTP/1.1 000 Zero\r\nContent-Length: 2\r\n\r\nok",
  };
  for (const char* answer : answers) {
    SCOPED_TRACE(answer);
    kw::testing::RawAnswerServer server(answer);
    auto recorder = run(getRequest(server.url("/collect")));
    EXPECT_EQ(
        recorder->events(),
        (std::vector<std::string>{"failed " + std::to_string(kw::kURLErrorBadServerResponse)}));
  }
}

TEST(URLConnectionTest, HttpsWithATrustedCertificate) {
  LocalHttpServer server(LocalHttpServer::Scheme::Https);
  server.on("GET", "/secure", reply(200, "sealed"));
  kw::URLRequest request;
  request.url = server.url("/secure");
  EXPECT_EQ(
      run(request)->events(),
      (std::vector<std::string>{"failed " + std::to_string(kw::kURLErrorSecureConnectionFailed)}));
  kw::URLConnection::setTrustedCertificateFile(server.certificatePath());
  auto trusted = run(request);
  kw::URLConnection::setTrustedCertificateFile("");
  EXPECT_EQ(trusted->events(), (std::vector<std::string>{"response 200", "finished"}));
  EXPECT_EQ(trusted->body, "sealed");
}

// Records each redirect it is asked about as "redirect <status> <target>" and answers with
// its policy (follow unchanged by default).
class RedirectRecorder : public Recorder {
 public:
  std::function<std::optional<kw::URLRequest>(const kw::URLRequest&)> policy;

  std::optional<kw::URLRequest> connectionWillSendRequest(
      const kw::URLRequest& request, const kw::HTTPURLResponse& redirectResponse) override {
    add("redirect " + std::to_string(redirectResponse.statusCode) + " " + request.url);
    return policy ? policy(request) : std::optional<kw::URLRequest>(request);
  }
};

Reply redirectTo(int status, std::string location) {
  Reply r = reply(status, "moved body");
  r.headers.emplace("Location", std::move(location));
  return r;
}

TEST(URLConnectionTest, TheDelegateRulesOnEveryRedirect) {
  LocalHttpServer server;
  server.on("GET", "/end", reply(200, "end"));
  server.on("GET", "/hop", redirectTo(302, "/end"));  // relative to the answering URL
  server.on("GET", "/store", redirectTo(301, "itms-apps://store/app?id=1"));
  server.on("POST", "/form", redirectTo(303, "/end"));
  server.on("GET", "/loop", redirectTo(302, "/loop"));
  using Policy = std::function<std::optional<kw::URLRequest>(const kw::URLRequest&)>;
  const Policy stop = [](const kw::URLRequest&) { return std::nullopt; };
  const Policy mark = [](const kw::URLRequest& r) {
    kw::URLRequest changed = r;
    changed.setValueForHTTPHeaderField("yes", "X-Marked");
    return std::optional<kw::URLRequest>(changed);
  };
  struct Case {
    std::string path;
    std::string method;
    Policy policy;
    std::vector<std::string> events;
    std::string body;
    bool marked = false;
  };
  const std::string end = server.url("/end");
  const std::vector<Case> cases = {
      {"/hop", "GET", nullptr, {"redirect 302 " + end, "response 200", "finished"}, "end"},
      {"/hop", "GET", stop, {"redirect 302 " + end, "response 302", "finished"}, "moved body"},
      {"/hop", "GET", mark, {"redirect 302 " + end, "response 200", "finished"}, "end", true},
      // Another scheme is asked about, never followed: the redirect is the answer.
      {"/store",
       "GET",
       nullptr,
       {"redirect 301 itms-apps://store/app?id=1", "response 301", "finished"},
       "moved body"},
      // A 303 to a POST is followed with a GET without the body.
      {"/form", "POST", nullptr, {"redirect 303 " + end, "response 200", "finished"}, "end"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const size_t before = server.requestCount();
    auto recorder = std::make_shared<RedirectRecorder>();
    recorder->policy = c.policy;
    kw::URLRequest request;
    request.url = server.url(c.path);
    request.method = c.method;
    if (c.method == "POST") {
      request.body = kw::Data{'a', '=', '1'};
      request.setValueForHTTPHeaderField("application/x-www-form-urlencoded", "Content-Type");
    }
    run(request, recorder);
    EXPECT_EQ(recorder->events(), c.events);
    EXPECT_EQ(recorder->body, c.body);
    EXPECT_TRUE(recorder->onMain);
    const auto requests = server.requests();
    const RecordedRequest& last = requests.back();
    if (c.body == "end") {
      ASSERT_EQ(requests.size(), before + 2);
      EXPECT_EQ(last.method, "GET");
      EXPECT_EQ(last.body, "");
      EXPECT_FALSE(last.hasHeader("Content-Type"));
      EXPECT_EQ(last.hasHeader("X-Marked"), c.marked);
    } else {
      EXPECT_EQ(requests.size(), before + 1);
    }
  }

  const size_t before = server.requestCount();
  auto looping = run(getRequest(server.url("/loop")));
  EXPECT_EQ(
      looping->events(),
      (std::vector<std::string>{"failed " + std::to_string(kw::kURLErrorHTTPTooManyRedirects)}));
  EXPECT_EQ(server.requestCount(), before + 1 + kw::kURLMaximumRedirects);
}

// Servers write Location with blanks and UTF-8 as they stand; such a redirect is followed with
// those bytes escaped, and escapes already there are kept.
TEST(URLConnectionTest, ARedirectToALocationWithBlanksOrUTF8IsFollowedEscaped) {
  LocalHttpServer server;
  server.on("GET", "/*", [](const RecordedRequest& r) { return reply(200, r.path); });
  struct Case {
    std::string location;
    std::string path;
  };
  const Case cases[] = {
      {"/two words", "/two%20words"},
      {"/caf\xc3\xa9?q=\xc3\xa9", "/caf%C3%A9"},
      {"/a%20b c", "/a%20b%20c"},
      {"/100%", "/100%25"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.location);
    server.on("GET", "/hop", redirectTo(302, c.location));
    auto recorder = std::make_shared<RedirectRecorder>();
    run(getRequest(server.url("/hop")), recorder);
    ASSERT_EQ(recorder->events().size(), 3u);
    EXPECT_EQ(recorder->events()[1], "response 200");
    EXPECT_EQ(recorder->response.url.substr(0, server.url(c.path).size()), server.url(c.path));
  }
}

TEST(URLConnectionTest, CookiesAreKeptForTheProcessAndSentBack) {
  LocalHttpServer server;
  server.on("GET", "/set", [&](const RecordedRequest&) {
    Reply r = redirectTo(302, "/echo");
    r.headers.emplace("Set-Cookie", "session=abc; Path=/");
    return r;
  });
  server.on("GET", "/echo",
            [](const RecordedRequest& r) { return reply(200, r.header("Cookie")); });
  // The cookie set by the redirect answer goes with the request that follows it.
  EXPECT_EQ(run(getRequest(server.url("/set")))->body, "session=abc");
  EXPECT_EQ(run(getRequest(server.url("/echo")))->body, "session=abc");
  EXPECT_EQ(run(getRequest(server.url("/echo"), false))->body, "");
  kw::URLConnection::clearCookies();
  EXPECT_EQ(run(getRequest(server.url("/echo")))->body, "");
}

// The installed clock, with the reads of the transfers' threads counted.
std::shared_ptr<LookCountingClock> installLookCountingClock() {
  auto clock = std::make_shared<LookCountingClock>(kw::kURLLoadingThreadName);
  kw::Clock::install(clock);
  return clock;
}

struct RealClockAtEnd {
  ~RealClockAtEnd() { kw::Clock::install(nullptr); }
};

// Moves the clock on by `total` seconds in steps of 7, each followed by two whole steps of the
// transfer begun after it and a piece of a dripped answer that the delegate sees: the drip that
// came between the two steps' looks at the link was noted at the time of the first, after the
// clock step. So the transfer's last progress is never more than a clock step (7 s) old, short
// of a 15-second time-out. False when no piece came, or the transfer ended.
bool stepThroughDrips(LookCountingClock& clock, const Recorder& recorder, double total) {
  constexpr double kStep = 7;
  for (double done = 0; done < total; done += kStep) {
    clock.advanceSeconds(std::min(kStep, total - done));
    if (!clock.waitForLooks(5)) return false;
    kw::testing::drainMain();
    const size_t seen = recorder.body.size();
    if (!kw::testing::spinMainUntilOnHostTime([&] { return recorder.body.size() > seen; })) {
      return false;
    }
  }
  return true;
}

// A request held by a server that never answers ends at its 15-second time-out; one whose answer
// drips, a byte now and then, is never idle that long and ends at the load's ceiling; either ends
// at a cancel. Each lets its connection go: the server sees it closed while a process started
// meanwhile still runs (the web engine starts its processes while the first requests of a run
// are out).
void expectHeldRequestLetsGo(HoldingServer::Hold hold, bool cancel) {
  RealClockAtEnd realClockAtEnd;
  LookCountingClock& clock = *installLookCountingClock();
  // Drips come often, so that the clock steps to the ceiling in little host time.
  HoldingServer server(hold, std::chrono::milliseconds(2));
  auto recorder = std::make_shared<Recorder>();
  kw::URLRequest request;
  request.url = server.url("/held");
  request.timeoutInterval = 15;
  auto connection =
      kw::URLConnection::make(request, recorder, kw::Delivery::onRunLoop(kw::RunLoop::main()));
  connection->start();
  ASSERT_TRUE(server.waitForRequests(1));
  LingeringProcess process;
  ASSERT_TRUE(process.running());
  if (cancel) {
    connection->cancel();
  } else {
    // A silent server still holds the request just short of the time-out, a dripping one just
    // short of the load's ceiling; a little later neither does.
    if (hold == HoldingServer::Hold::Silent) {
      clock.advanceSeconds(14.9);
      // Three reads of the time make one step begun and ended after the advance: the transfer
      // has looked at 14.9 s and gone on, so the load is still held by its own judgement, not
      // only because its failure has not reached the loop yet.
      ASSERT_TRUE(clock.waitForLooks(3)) << "the transfer ended before its time-out";
    } else {
      ASSERT_TRUE(stepThroughDrips(clock, *recorder, kw::kURLRequestLoadCeiling - 1))
          << "the drip stopped";
    }
    kw::testing::drainMain();
    EXPECT_FALSE(recorder->ended());
    EXPECT_EQ(server.closedByClients(), 0u);
    clock.advanceSeconds(1.1);
    ASSERT_TRUE(kw::testing::spinMainUntilOnHostTime([&] { return recorder->ended(); }));
    EXPECT_EQ(recorder->events().back(), "failed " + std::to_string(kw::kURLErrorTimedOut));
  }
  EXPECT_TRUE(server.waitForClosedByClients(1, std::chrono::seconds(10)))
      << "the connection is still open";
  EXPECT_TRUE(process.running());
}

TEST(URLConnectionTest, ARequestThatTimesOutOrIsCancelledLetsItsConnectionGo) {
  struct Case {
    const char* name;
    HoldingServer::Hold hold;
    bool cancel;
  };
  const Case cases[] = {{"never answered", HoldingServer::Hold::Silent, false},
                        {"dripped", HoldingServer::Hold::Drip, false},
                        {"dripped, cancelled", HoldingServer::Hold::Drip, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    expectHeldRequestLetsGo(c.hold, c.cancel);
    // The same as the first request of a fresh process.
    const int status = kw::testing::runHiddenCase(
        "URLConnectionChild.DISABLED_FirstRequestLetsGo",
        {{"KW_URL_CHILD_HOLD", c.hold == HoldingServer::Hold::Drip ? "drip" : "silent"},
         {"KW_URL_CHILD_CANCEL", c.cancel ? "1" : "0"}});
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }
}

TEST(URLConnectionChild, DISABLED_FirstRequestLetsGo) {
  const char* hold = std::getenv("KW_URL_CHILD_HOLD");
  const char* cancel = std::getenv("KW_URL_CHILD_CANCEL");
  if (hold == nullptr || cancel == nullptr) GTEST_SKIP() << "run by a test of held requests";
  expectHeldRequestLetsGo(
      std::string(hold) == "drip" ? HoldingServer::Hold::Drip : HoldingServer::Hold::Silent,
      std::string(cancel) == "1");
}

// Starts `request` with its calls delivered on the main loop.
std::shared_ptr<kw::URLConnection> start(const kw::URLRequest& request,
                                         const std::shared_ptr<Recorder>& recorder) {
  auto connection =
      kw::URLConnection::make(request, recorder, kw::Delivery::onRunLoop(kw::RunLoop::main()));
  connection->start();
  return connection;
}

// A peer that acts one step at a time, with the installed clock one second further at each
// step, and a transfer that has seen what the peer did before the clock moves on.
class SlowPeer {
 public:
  SlowPeer(SteppedServer& server, LookCountingClock& clock) : server_(server), clock_(clock) {}

  // Waits until the transfer has taken a whole step after what the peer did: three reads of
  // the time make one step begun and ended after the wait began. False when the transfer
  // ended instead (a transfer that gave up looks no more).
  bool transferSaw() { return clock_.waitForLooks(3); }
  // One second later, once the transfer has seen the step before; what the peer does next the
  // transfer sees at the new time, since it looked at it before (it stamps what its link moved
  // with the time of its look before, no later than it moved).
  void nextSecond() {
    EXPECT_TRUE(transferSaw()) << "the transfer ended";
    clock_.advanceSeconds(1);
    EXPECT_TRUE(transferSaw()) << "the transfer ended";
  }
  // Reads `size` bytes of upload in pieces of `piece`, one piece a second; the clock stays
  // at the last.
  bool readSlowly(size_t size, size_t piece, std::string& into) {
    for (size_t done = 0; done < size; done += piece) {
      if (done > 0) nextSecond();
      if (!server_.read(std::min(piece, size - done), into)) return false;
    }
    return true;
  }
  // Writes `bytes` one byte a second; the clock stays at the last.
  bool dripSlowly(std::string_view bytes) {
    for (size_t i = 0; i < bytes.size(); ++i) {
      if (i > 0) nextSecond();
      if (!server_.write(bytes.substr(i, 1))) return false;
    }
    return true;
  }
  // Waits until nothing more moves between the client and the server (an upload held back by
  // a full receive buffer has stalled) and the transfer has seen the last of it.
  void stall() {
    for (int look = 0; look < 200; ++look) {
      const uint64_t before = server_.takenIn();
      if (!transferSaw()) return;
      if (server_.takenIn() == before) return;
    }
    ADD_FAILURE() << "the upload never stalled";
  }

  SteppedServer& server() { return server_; }

 private:
  SteppedServer& server_;
  LookCountingClock& clock_;
};

// The time-out of the loads a slow peer serves, in seconds.
constexpr double kSlowTimeout = 3;
// A whole answer, and a head that promises more body than comes, as a slow peer writes them.
constexpr std::string_view kShortAnswer =
    "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";
constexpr std::string_view kLongHead = "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n";

// A request served by a slow peer: what the peer does, and what the delegate then gets.
struct SlowExchange {
  enum class Then { Answer, Nothing, Stall };
  const char* name;
  int receiveBuffer;  // the server's, bytes; 0 for the host's default
  size_t upload;      // bytes of body; 0 for a GET
  // What the peer does after taking the request's head; false when the client let go.
  std::function<bool(SlowPeer&, std::string& received)> act;
  // Then the peer answers a second later, does nothing more, or lets the upload stall and
  // steps the clock to just short of the time-out after it, then just past it.
  Then then;
  std::vector<std::string> events;
  std::string body;  // what the delegate gets
};

// Serves `c`'s request, with a time-out of kSlowTimeout, by a slow peer on a thread of its own,
// and checks what the delegate got, that the connection was let go, and that an answered upload
// arrived whole.
void expectSlowExchange(const SlowExchange& c) {
  using Then = SlowExchange::Then;
  SCOPED_TRACE(c.name);
  RealClockAtEnd realClockAtEnd;
  auto clock = installLookCountingClock();
  SteppedServer server(c.receiveBuffer);
  SlowPeer peer(server, *clock);
  std::string sent(c.upload, '\0');
  for (size_t i = 0; i < sent.size(); ++i) sent[i] = static_cast<char>('a' + i % 26);
  std::string received;
  std::thread peerThread([&] {
    SCOPED_TRACE(c.name);
    if (server.acceptHead().empty()) return;
    if (!c.act(peer, received)) return;
    switch (c.then) {
      case Then::Answer:
        // A second after the last piece read, two after the last bytes of the upload were
        // acknowledged as they reached the server's buffer.
        peer.nextSecond();
        server.write(kShortAnswer);
        break;
      case Then::Nothing:
        break;
      case Then::Stall:
        peer.stall();
        clock->advanceSeconds(kSlowTimeout - 0.1);
        EXPECT_TRUE(peer.transferSaw()) << "the transfer ended before its time-out";
        clock->advanceSeconds(0.2);
        break;
    }
  });
  kw::URLRequest request;
  request.url = server.url("/slow");
  if (c.upload > 0) {
    request.method = "POST";
    request.body = kw::Data(sent.begin(), sent.end());
    request.setValueForHTTPHeaderField("application/octet-stream", "Content-Type");
  }
  request.timeoutInterval = kSlowTimeout;
  auto recorder = std::make_shared<Recorder>();
  auto connection = start(request, recorder);
  EXPECT_TRUE(kw::testing::spinMainUntilOnHostTime([&] { return recorder->ended(); }));
  peerThread.join();
  // Only now: reading what the client still sends would be progress for a client that has
  // not yet seen its time-out.
  EXPECT_TRUE(server.waitForClientToLetGo()) << "the connection is still open";
  EXPECT_EQ(recorder->events(), c.events);
  EXPECT_EQ(recorder->body, c.body);
  if (c.then == Then::Answer) {
    EXPECT_TRUE(received == sent) << received.size() << " of " << sent.size() << " bytes";
  }
  EXPECT_EQ(server.connections(), 1u);
}

// A load stands idle only while its link moves nothing: an upload that drains from the socket
// more slowly than the socket's unsent limit per time-out (so that whole time-outs pass with
// nothing handed over), a request handed over whole and taken in slowly, and an answer head that
// comes a byte at a time are delivered once and answered; a silent server, one that stops
// reading an upload, and answers that stop after the head or mid-body are let go one time-out
// after the last byte that moved, and so is their connection.
TEST(URLConnectionTest, ALoadIsLetGoOnlyOneTimeOutAfterItsLinkLastMoved) {
  using Then = SlowExchange::Then;
  const std::string timedOut = "failed " + std::to_string(kw::kURLErrorTimedOut);
  const SlowExchange cases[] = {
      {"an upload drained at 2 KiB a second",
       2048,
       48 << 10,
       [](SlowPeer& peer, std::string& received) {
         return peer.readSlowly(48 << 10, 2 << 10, received);
       },
       Then::Answer,
       {"response 200", "finished"},
       "ok"},
      {"a request handed over whole and taken in at 2 KiB a second",
       2048,
       12 << 10,
       [](SlowPeer& peer, std::string& received) {
         return peer.readSlowly(12 << 10, 2 << 10, received);
       },
       Then::Answer,
       {"response 200", "finished"},
       "ok"},
      {"an upload of 1 MiB read at 32 KiB a second",
       16 << 10,
       1 << 20,
       [](SlowPeer& peer, std::string& received) {
         return peer.readSlowly(1 << 20, 32 << 10, received);
       },
       Then::Answer,
       {"response 200", "finished"},
       "ok"},
      {"an answer whose head comes a byte a second",
       0,
       0,
       [](SlowPeer& peer, std::string&) {
         const size_t firstLine = kShortAnswer.find('\n') + 1;
         return peer.dripSlowly(kShortAnswer.substr(0, firstLine)) &&
                peer.server().write(kShortAnswer.substr(firstLine));
       },
       Then::Nothing,
       {"response 200", "finished"},
       "ok"},
      {"a silent server",
       0,
       0,
       [](SlowPeer&, std::string&) { return true; },
       Then::Stall,
       {timedOut},
       ""},
      {"a server that stops reading an upload",
       2048,
       64 << 10,
       [](SlowPeer& peer, std::string& received) {
         return peer.readSlowly(4 << 10, 2 << 10, received);
       },
       Then::Stall,
       {timedOut},
       ""},
      {"an answer that stops after its head",
       0,
       0,
       [](SlowPeer& peer, std::string&) {
         peer.nextSecond();
         return peer.server().write(kLongHead);
       },
       Then::Stall,
       {"response 200", timedOut},
       ""},
      {"an answer that stops mid-body",
       0,
       0,
       [](SlowPeer& peer, std::string&) {
         peer.nextSecond();
         if (!peer.server().write(kLongHead)) return false;
         peer.nextSecond();
         if (!peer.server().write("first piece, ")) return false;
         peer.nextSecond();
         return peer.server().write("second piece");
       },
       Then::Stall,
       {"response 200", timedOut},
       "first piece, second piece"},
  };
  for (const SlowExchange& c : cases) expectSlowExchange(c);
}

// Where the link keeps no counters, a load moves by what the transfer hands to the socket and
// reads from it: an upload that outlasts its time-out, read faster than the socket's unsent
// limit a second, and an answer whose body comes a piece a second are answered; a silent server
// is let go one time-out after the request was handed over, and so is its connection.
TEST(URLConnectionTest, WithoutTheLinksCountersHandOversAndReadsAreProgress) {
  using Then = SlowExchange::Then;
  kw::URLConnection::ignoreLinkCountersForTesting(true);
  const std::vector<std::string> pieces = {"one, ", "two, ", "three, ", "four, ", "five, ", "six"};
  std::string body;
  for (const std::string& piece : pieces) body += piece;
  const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
                           "\r\nConnection: close\r\n\r\n";
  const SlowExchange cases[] = {
      {"an upload of 2 MiB read at 256 KiB a second",
       16 << 10,
       2 << 20,
       [](SlowPeer& peer, std::string& received) {
         return peer.readSlowly(2 << 20, 256 << 10, received);
       },
       Then::Answer,
       {"response 200", "finished"},
       "ok"},
      {"an answer whose body comes a piece a second",
       0,
       0,
       [&](SlowPeer& peer, std::string&) {
         peer.nextSecond();
         if (!peer.server().write(head)) return false;
         for (const std::string& piece : pieces) {
           peer.nextSecond();
           if (!peer.server().write(piece)) return false;
         }
         return true;
       },
       Then::Nothing,
       {"response 200", "finished"},
       body},
      {"a silent server",
       0,
       0,
       [](SlowPeer&, std::string&) { return true; },
       Then::Stall,
       {"failed " + std::to_string(kw::kURLErrorTimedOut)},
       ""},
  };
  for (const SlowExchange& c : cases) expectSlowExchange(c);
}

// Waits until no transfer thread is left: a transfer let go by a cancel has then closed its
// connection. False when one still runs after `limit` of host time, which only ends a hung test.
bool waitForTransfersToEnd(std::chrono::seconds limit = std::chrono::seconds(30)) {
  const auto guard = std::chrono::steady_clock::now() + limit;
  std::vector<kw::Thread::RegistryEntry> entries(kw::Thread::kRegistryCapacity);
  for (;;) {
    const size_t count = kw::Thread::registrySnapshot(entries.data(), entries.size());
    const bool transferLeft =
        std::any_of(entries.begin(), entries.begin() + static_cast<std::ptrdiff_t>(count),
                    [](const kw::Thread::RegistryEntry& e) {
                      return std::string_view(e.name) == kw::kURLLoadingThreadName;
                    });
    if (!transferLeft) return true;
    if (std::chrono::steady_clock::now() >= guard) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// A load let go, on its time-out or by a cancel, sends nothing more: an upload whose server
// stopped reading, with bytes still queued on the client's side, never reaches the server whole
// once it reads again. The client, which never learns that it did, would send it again.
TEST(URLConnectionTest, AnUploadLetGoSendsNothingMore) {
  constexpr double kTimeout = 3;
  constexpr size_t kUpload = 12 << 10;  // handed over whole, more than the server takes in
  for (const bool cancel : {false, true}) {
    SCOPED_TRACE(cancel ? "cancelled" : "timed out");
    RealClockAtEnd realClockAtEnd;
    auto clock = installLookCountingClock();
    SteppedServer server(2048);
    SlowPeer peer(server, *clock);
    kw::URLRequest request;
    request.url = server.url("/upload");
    request.method = "POST";
    request.body = kw::Data(kUpload, 'u');
    request.setValueForHTTPHeaderField("application/octet-stream", "Content-Type");
    request.timeoutInterval = kTimeout;
    auto recorder = std::make_shared<Recorder>();
    auto connection = start(request, recorder);
    const std::string head = server.acceptHead();
    ASSERT_FALSE(head.empty());
    peer.stall();
    ASSERT_LT(server.takenIn(), head.size() + kUpload) << "the server took in the whole upload";
    if (cancel) {
      connection->cancel();
      ASSERT_TRUE(waitForTransfersToEnd()) << "the transfer still runs";
      kw::testing::drainMain();
      EXPECT_TRUE(recorder->events().empty());
    } else {
      clock->advanceSeconds(kTimeout + 0.1);
      ASSERT_TRUE(kw::testing::spinMainUntilOnHostTime([&] { return recorder->ended(); }));
      EXPECT_EQ(recorder->events(),
                (std::vector<std::string>{"failed " + std::to_string(kw::kURLErrorTimedOut)}));
    }
    std::string received;
    EXPECT_TRUE(server.readUntilClientLetsGo(received)) << "the connection is still open";
    EXPECT_LT(received.size(), kUpload)
        << "the upload reached the server whole after it was let go";
  }
}

// A process may end right after starting a request, before its transfer has done anything:
// nothing of the network library's set-up is left half done for the clean-up at exit.
TEST(URLConnectionTest, AProcessMayEndRightAfterStartingARequest) {
  for (int i = 0; i < 40; ++i) {
    SCOPED_TRACE(i);
    const int status = kw::testing::runHiddenCase("URLConnectionChild.DISABLED_EndsAfterStarting",
                                                  {{"KW_URL_CHILD_RUN", "1"}});
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }
}

TEST(URLConnectionChild, DISABLED_EndsAfterStarting) {
  if (std::getenv("KW_URL_CHILD_RUN") == nullptr) GTEST_SKIP() << "run by a test of its end";
  kw::testing::RefusingPort nowhere;
  kw::URLRequest request;
  request.url = nowhere.url() + "/collect";
  kw::URLConnection::make(request, std::make_shared<Recorder>(),
                          kw::Delivery::onRunLoop(kw::RunLoop::main()))
      ->start();
}

}  // namespace

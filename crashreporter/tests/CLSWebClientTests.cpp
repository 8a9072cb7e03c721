// The crash reporter's web client over a real HTTP(S) server on 127.0.0.1: decoding by content
// type, the success rule, paths and URLs, default headers, multipart bodies, and exactly one
// completion per request through failures, time-outs and oversized bodies.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "crashreporter/CLSWebClient.h"
#include "crashreporter/tests/ServerFixture.h"
#include "platform/foundation/PropertyList.h"
#include "platform/net/URLConnection.h"
#include "platform/runloop/Clock.h"
#include "platform/testing/Gate.h"
#include "platform/testing/LocalHttpServer.h"
#include "platform/testing/Spin.h"

namespace {

using kw::testing::LocalHttpServer;
using kw::testing::RecordedRequest;
using kw::testing::Reply;

using clstest::reply;

// Collects the completions of one request.
struct Outcome {
  // Completions may run on another thread, so responses are guarded by the mutex and count is
  // atomic; tests poll count to learn that a completion happened.
  std::mutex mutex;
  std::vector<std::shared_ptr<CLSWebResponse>> responses;
  std::atomic<int> count{0};
  // The closure captures this, so the Outcome must outlive the request; run keeps it on its stack
  // until the completion has run and the transaction has left the client.
  CLSWebClient::Completion completion() {
    return [this](std::shared_ptr<CLSWebResponse> response) {
      {
        std::lock_guard lock(mutex);
        responses.push_back(response);
      }
      // Last: once the count shows, the waiting test may end and this outcome go.
      ++count;
    };
  }
  // Gives null for zero completions and for more than one, so a caller's ASSERT_TRUE catches both.
  std::shared_ptr<CLSWebResponse> only() {
    std::lock_guard lock(mutex);
    return responses.size() == 1 ? responses.front() : nullptr;
  }
};

// Uses the expecting variant only when a status is given. It spins the main run loop until a
// completion arrives and the client's running set is empty, then checks that exactly one
// completion came; a second one delivered during the wait would fail that check.
std::shared_ptr<CLSWebResponse> run(const std::shared_ptr<CLSWebClient>& client,
                                    std::shared_ptr<CLSWebRequest> request,
                                    std::optional<uint64_t> expected = std::nullopt) {
  Outcome outcome;
  if (expected) {
    client->startRequestExpectingResponse(std::move(request), *expected, outcome.completion());
  } else {
    client->startRequest(std::move(request), outcome.completion());
  }
  EXPECT_TRUE(kw::testing::spinMainUntil([&] { return outcome.count.load() > 0; }));
  // The transaction leaves the running set after its completion.
  EXPECT_TRUE(kw::testing::spinMainUntil([&] { return client->runningTransactionCount() == 0; }));
  EXPECT_EQ(outcome.count.load(), 1);
  return outcome.only();
}

std::string plistText(const kw::Value& value) {
  // Assumes the write succeeds; the text is used as a reply body with a property-list content
  // type.
  auto bytes = kw::writePropertyList(value, kw::PropertyListFormat::Xml);
  return std::string(bytes.value().begin(), bytes.value().end());
}

// Runs once over plain HTTP and once over HTTPS. The server's certificate is trusted during the
// test and cleared in TearDown with an empty path. The base URL ends in "/base/" so that relative
// paths resolve under it.
class CLSWebClientSchemeTest : public ::testing::TestWithParam<LocalHttpServer::Scheme> {
 protected:
  void SetUp() override {
    server_ = std::make_unique<LocalHttpServer>(GetParam());
    kw::URLConnection::setTrustedCertificateFile(server_->certificatePath());
    client_ = CLSWebClient::initWithURL(server_->baseUrl() + "/base/");
  }
  void TearDown() override { kw::URLConnection::setTrustedCertificateFile(""); }
  std::unique_ptr<LocalHttpServer> server_;
  std::shared_ptr<CLSWebClient> client_;
};

TEST_P(CLSWebClientSchemeTest, DecodesByContentTypeAndJudgesStatus) {
  const std::string plist = plistText(kw::dict({{"a", 1}}));
  struct Case {
    std::string name;
    Reply reply;
    // A status for startRequestExpectingResponse, or none to use startRequest.
    std::optional<uint64_t> expected;
    kw::Value body;
    bool successful;
    // Expected error domain and code; none means the response must carry no error.
    std::optional<std::pair<std::string, int64_t>> error;
  };
  // JSON is decoded even when the type has a charset; text/plain keeps the raw bytes as Data; 2xx
  // counts as success and 404 or 500 do not. Bad JSON gives a null body with no error, but a bad
  // plist gives a corrupt-data error and fails. A 404 when 200 is expected adds the client's error
  // -1.
  const std::vector<Case> cases = {
      {"json with charset",
       reply(200, "{\"a\":1}", "application/json; charset=utf-8"),
       {},
       kw::dict({{"a", 1}}),
       true,
       {}},
      {"json as text",
       reply(200, "{\"a\":1}", "text/plain"),
       {},
       kw::Value(kw::Data{'{', '"', 'a', '"', ':', '1', '}'}),
       true,
       {}},
      {"both types",
       reply(200, plist, "application/x-plist, application/json"),
       {},
       kw::dict({{"a", 1}}),
       true,
       {}},
      {"plist", reply(201, plist, "application/x-plist"), {}, kw::dict({{"a", 1}}), true, {}},
      {"no content", reply(204, "", "application/json"), {}, kw::Value(), true, {}},
      {"not found", reply(404, "", "text/plain"), {}, kw::Value(), false, {}},
      {"not found expecting 200", reply(404, "", "text/plain"), 200, kw::Value(), false,
       std::pair<std::string, int64_t>{"CLSWebClientErrorDomain", -1}},
      {"ok expecting 200", reply(200, "", "text/plain"), 200, kw::Value(), true, {}},
      {"bad json", reply(200, "{", "application/json"), {}, kw::Value(), true, {}},
      {"bad plist",
       reply(200, "<plist><dict><key>", "application/x-plist"),
       {},
       kw::Value(),
       false,
       std::pair<std::string, int64_t>{"NSCocoaErrorDomain", kw::kPropertyListReadCorruptError}},
      {"server error",
       reply(500, "oops", "text/html"),
       {},
       kw::Value(kw::Data{'o', 'o', 'p', 's'}),
       false,
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case registers its reply on the same path before sending its request.
    server_->on("GET", "/base/case", c.reply);
    auto response = run(client_, CLSWebRequest::requestWithMethod("GET", "case"), c.expected);
    ASSERT_TRUE(response);
    EXPECT_EQ(response->statusCode(), static_cast<uint64_t>(c.reply.status));
    EXPECT_EQ(response->body(), c.body);
    EXPECT_EQ(response->wasSuccessful(), c.successful);
    // The recorded URL is the resolved one: the relative "case" joined to the base.
    EXPECT_EQ(response->requestURL(), server_->url("/base/case"));
    if (c.error) {
      ASSERT_FALSE(response->error().ok());
      EXPECT_EQ(response->error().error().domain, c.error->first);
      EXPECT_EQ(response->error().error().code, c.error->second);
    } else {
      EXPECT_TRUE(response->error().ok()) << response->error().error().description();
    }
  }
}

TEST_P(CLSWebClientSchemeTest, ResolvesPathsAndKeepsGivenURLs) {
  server_->on("GET", "/*", reply(200, "ok"));
  struct Case {
    std::string path;
    std::optional<std::string> url;
    std::string expectedPath;
  };
  // A relative path joins the base, a path starting with "/" replaces the base's path, and a URL
  // set on the request overrides the path entirely.
  const std::vector<Case> cases = {
      {"relative", std::nullopt, "/base/relative"},
      {"/absolute/path", std::nullopt, "/absolute/path"},
      {"ignored", server_->url("/given"), "/given"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto request = CLSWebRequest::requestWithMethod("GET", c.path);
    request->setURL(c.url);
    ASSERT_TRUE(run(client_, request));
    EXPECT_EQ(server_->requests().back().path, c.expectedPath);
  }
}

INSTANTIATE_TEST_SUITE_P(Schemes, CLSWebClientSchemeTest,
                         ::testing::Values(LocalHttpServer::Scheme::Http,
                                           LocalHttpServer::Scheme::Https),
                         [](const ::testing::TestParamInfo<LocalHttpServer::Scheme>& info) {
                           // These strings become the test-name suffixes for the two schemes.
                           return info.param == LocalHttpServer::Scheme::Http ? "Http" : "Https";
                         });

// Client headers go on each request, and names match without regard to case, so "x-test" replaces
// "X-Test". The client sends its own Accept of JSON then plist unless the request sets Accept
// itself.
TEST(CLSWebClientTest, DefaultHeadersGoOnEveryRequestButTheRequestsOwnWin) {
  LocalHttpServer server;
  server.on("GET", "/h", reply(200, ""));
  auto client = CLSWebClient::initWithURL(server.baseUrl());
  client->addValueForHeader("first", "X-Test");
  client->addValueForHeader("second", "x-test");  // replaces, whatever the case
  ASSERT_TRUE(run(client, CLSWebRequest::requestWithMethod("GET", "/h")));
  auto own = CLSWebRequest::requestWithMethod("GET", "/h");
  own->addValueForHTTPHeaderField("text/html", "Accept");
  ASSERT_TRUE(run(client, own));
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].header("Accept"), "application/json, application/x-plist");
  EXPECT_EQ(requests[0].header("X-Test"), "second");
  EXPECT_EQ(requests[1].header("Accept"), "text/html");
}

// A 401 carrying a WWW-Authenticate challenge ends with client error -2, while a 401 without one
// is an ordinary response with no error.
TEST(CLSWebClientTest, AChallengeWithoutTrustFailsWithMinusTwo) {
  LocalHttpServer server;
  server.on("GET", "/auth",
            reply(401, "denied", "text/plain", {{"WWW-Authenticate", "Basic realm=\"x\""}}));
  server.on("GET", "/plain401", reply(401, "denied"));
  auto client = CLSWebClient::initWithURL(server.baseUrl());
  auto challenged = run(client, CLSWebRequest::requestWithMethod("GET", "/auth"));
  ASSERT_TRUE(challenged && !challenged->error().ok());
  EXPECT_EQ(challenged->error().error().domain, "CLSWebClientErrorDomain");
  EXPECT_EQ(challenged->error().error().code, -2);
  auto plain = run(client, CLSWebRequest::requestWithMethod("GET", "/plain401"));
  ASSERT_TRUE(plain);
  EXPECT_TRUE(plain->error().ok());
  EXPECT_EQ(plain->statusCode(), 401u);
}

TEST(CLSWebClientTest, OversizedBodiesAndTransportFailuresCompleteOnce) {
  LocalHttpServer server;
  // One byte over kMaximumBodyBytes is enough to trigger the length error.
  server.on("GET", "/huge",
            reply(200, std::string(CLSWebClientTransaction::kMaximumBodyBytes + 1, 'x')));
  auto client = CLSWebClient::initWithURL(server.baseUrl());
  auto huge = run(client, CLSWebRequest::requestWithMethod("GET", "/huge"));
  ASSERT_TRUE(huge && !huge->error().ok());
  EXPECT_EQ(huge->error().error().domain, kw::kURLErrorDomain);
  EXPECT_EQ(huge->error().error().code, kw::kURLErrorDataLengthExceedsMaximum);

  // Nothing listens on a port the server just gave up.
  std::string deadBase;
  {
    LocalHttpServer gone;
    // Only the base URL string outlives the block.
    deadBase = gone.baseUrl();
  }
  auto refused =
      run(CLSWebClient::initWithURL(deadBase), CLSWebRequest::requestWithMethod("GET", "/x"));
  ASSERT_TRUE(refused && !refused->error().ok());
  EXPECT_EQ(refused->error().error().domain, kw::kURLErrorDomain);
  EXPECT_FALSE(refused->wasSuccessful());

  // Without a base URL a relative path has nowhere to go.
  auto nowhere = run(CLSWebClient::initWithURL(""), CLSWebRequest::requestWithMethod("GET", "x"));
  ASSERT_TRUE(nowhere && !nowhere->error().ok());
  EXPECT_EQ(nowhere->error().error().code, kw::kURLErrorBadURL);
}

TEST(CLSWebClientTest, AnUnansweredRequestTimesOutAfterFifteenSeconds) {
  // With the manual clock, time moves only when the test advances it, so the 15-second limit is
  // crossed exactly on demand.
  kw::ScopedManualClock clock;
  LocalHttpServer server;
  auto gate = std::make_shared<kw::testing::Gate>();
  // opener is declared after server, so it is destroyed first; its deleter releases the gate, so
  // an early ASSERT exit unblocks the handler before the server shuts down.
  std::shared_ptr<void> opener(nullptr, [gate](void*) { gate->release(); });
  server.on("GET", "/slow", [gate](const RecordedRequest&) {
    gate->wait();
    return reply(200, "late");
  });
  auto client = CLSWebClient::initWithURL(server.baseUrl());
  Outcome outcome;
  client->startRequest(CLSWebRequest::requestWithMethod("GET", "/slow"), outcome.completion());
  // The clock is advanced only once the server holds the request.
  ASSERT_TRUE(server.waitForRequests(1));
  // 14 s is still under the limit; drainMain runs the pending main-loop work so that a premature
  // time-out would show up as a completion.
  clock.advanceSeconds(14);
  kw::testing::drainMain();
  EXPECT_EQ(outcome.count.load(), 0);
  // 14 + 2 = 16 s passes the 15-second limit.
  clock.advanceSeconds(2);
  ASSERT_TRUE(kw::testing::spinMainUntil([&] { return outcome.count.load() > 0; }));
  // The handler is released only after the time-out. Its late reply must not produce a second
  // completion, which the final count check catches.
  gate->release();
  auto response = outcome.only();
  ASSERT_TRUE(response && !response->error().ok());
  EXPECT_EQ(response->error().error().code, kw::kURLErrorTimedOut);
  EXPECT_TRUE(kw::testing::spinMainUntil([&] { return client->runningTransactionCount() == 0; }));
  EXPECT_EQ(outcome.count.load(), 1);
}

TEST(CLSWebClientTest, TheSynchronousFormReturnsAfterItsCompletion) {
  LocalHttpServer server;
  server.on("POST", "/form", reply(200, "{\"ok\":true}", "application/json"));
  auto client = CLSWebClient::initWithURL(server.baseUrl());
  auto request = CLSWebRequest::requestWithMethod("POST", "/form");
  request->setFormData({{"a", "1"}});
  std::shared_ptr<CLSWebResponse> seen;
  // The completion runs before this call returns, so no spinning is needed. The expected 201 does
  // not match the server's 200, so the JSON body is still decoded but error -1 is set.
  client->syncStartRequestExpectingResponse(request, 201, [&](auto response) { seen = response; });
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->body(), kw::Value(kw::dict({{"ok", true}})));
  ASSERT_FALSE(seen->error().ok());
  EXPECT_EQ(seen->error().error().code, -1);
  EXPECT_EQ(client->runningTransactionCount(), 0u);
}

TEST(CLSWebClientTest, EscapesEverythingButUnreservedCharacters) {
  // Only letters, digits and - . _ ~ pass through; every other byte, including % itself, becomes %
  // and two upper-case hex digits, so é's two UTF-8 bytes become %C3%A9.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Az09-._~", "Az09-._~"},
      {"a b", "a%20b"},
      {"!*'\"();:@&=+$,/?#[]", "%21%2A%27%22%28%29%3B%3A%40%26%3D%2B%24%2C%2F%3F%23%5B%5D"},
      {"50%", "50%25"},
      {"\xC3\xA9", "%C3%A9"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(CLSWebClient::escapeURLString(in), out) << in;
}

// A transport error, when set, wins. Otherwise a dictionary body with a status from 200 to 299
// gives the dictionary, and a failed status, a non-dictionary body or no body gives the caller's
// fallback error.
TEST(CLSWebResponseTest, ADictionaryBodyOnlyComesFromASuccessfulResponse) {
  const kw::Dictionary settings{{"cache", kw::Value(int64_t{3600})}};
  const kw::Error transport{"NSURLErrorDomain", -1004, {}};
  const kw::Error otherwise{"CLSTestDomain", -7, {}};
  struct Case {
    const char* name;
    std::optional<kw::Error> error;
    uint64_t status;
    kw::Value body;
    std::optional<kw::Error> expected;  // nullopt: the dictionary
  };
  const std::vector<Case> cases = {
      {"a dictionary with 200", std::nullopt, 200, kw::Value(settings), std::nullopt},
      {"a dictionary with 299", std::nullopt, 299, kw::Value(settings), std::nullopt},
      {"the transport failed", transport, 200, kw::Value(settings), transport},
      {"a failed status", std::nullopt, 404, kw::Value(settings), otherwise},
      {"an array body", std::nullopt, 200, kw::Value(kw::Array{kw::Value("x")}), otherwise},
      {"no body", std::nullopt, 200, kw::Value(), otherwise},
  };
  for (const Case& c : cases) {
    CLSWebResponse response;
    if (c.error) response.setError(*c.error);
    response.setStatusCode(c.status);
    response.setBody(c.body);
    const kw::Result<kw::Dictionary> result = response.dictionaryBody(otherwise);
    if (!c.expected) {
      ASSERT_TRUE(result.ok()) << c.name;
      EXPECT_EQ(result.value(), settings) << c.name;
    } else {
      ASSERT_FALSE(result.ok()) << c.name;
      EXPECT_EQ(result.error().domain, c.expected->domain) << c.name;
      EXPECT_EQ(result.error().code, c.expected->code) << c.name;
    }
  }
}

TEST(CLSWebRequestTest, QueryAndMultipartBody) {
  auto request = CLSWebRequest::requestWithMethod("GET", "");
  request->setURL("http://h.localhost/p");
  EXPECT_EQ(request->fullURL(), "http://h.localhost/p");
  request->setParameters({{"a b", "1"}, {"c", "x&y"}});
  // Parameters are escaped and appended as a query, so the & inside a value becomes %26.
  EXPECT_EQ(request->fullURL(), "http://h.localhost/p?a%20b=1&c=x%26y");

  auto form = CLSWebRequest::requestWithMethod("POST", "/");
  form->setURL("http://h.localhost/");
  // A nullopt value is refused and adds no field, so the request has no body yet.
  EXPECT_FALSE(form->addValueForFormField(std::nullopt, "missing"));
  EXPECT_FALSE(form->URLRequest()->body);
  form->addValueForFormField("v", "f");
  const kw::Data data = form->formData().value();
  const std::string body(data.begin(), data.end());
  // Each part opens with "--" and the boundary, gives its disposition and text type, then a blank
  // line and the value; the body ends with the boundary followed by "--".
  EXPECT_EQ(body,
            "MIME-Version: 1.0\r\n"
            "--NqF92e\r\nContent-Disposition: form-data; name=\"f\"\r\n"
            "Content-Type: text/plain\r\n\r\n"
            "v\r\n"
            "--NqF92e--\r\n");
  auto urlRequest = form->URLRequest();
  EXPECT_EQ(urlRequest->valueForHTTPHeaderField("Content-Type"),
            "multipart/form-data; boundary=NqF92e");
  // The request's time-out is 15 seconds.
  EXPECT_EQ(urlRequest->timeoutInterval, 15.0);

  // Names that could end their quoted text or their header line are refused.
  EXPECT_FALSE(form->addValueForFormField("v", "a\"b"));
  EXPECT_FALSE(form->addValueForFormField("v", "a\r\nb"));
  EXPECT_FALSE(form->addDataForFormField(kw::Data{1}, "x/y", "f\".bin", "file"));
  EXPECT_FALSE(form->addValueForHTTPHeaderField("a\r\nInjected: 1", "X-Test"));
  // Only field "f" was kept; refused additions leave the fields as they were.
  EXPECT_EQ(form->formFields().size(), 1u);
}

TEST(CLSWebRequestTest, APartHoldingTheBoundaryRoundTripsThroughAServer) {
  LocalHttpServer server;
  server.on("POST", "/upload", reply(200, ""));
  // This file content holds the fixed boundary and a forged part, so it would split the body if
  // the client kept that boundary.
  const std::string hostile =
      "log line\r\n--NqF92e\r\nContent-Disposition: form-data; "
      "name=\"forged\"\r\n\r\nx\r\n--NqF92e--\r\n";
  kw::Data file(hostile.begin(), hostile.end());
  // The bytes 0 and 0xff check that binary content survives the round trip.
  file.push_back(0);
  file.push_back(0xff);
  auto request = CLSWebRequest::requestWithMethod("POST", "/upload");
  request->addValueForFormField("report-1", "report[identifier]");
  request->addDataForFormField(file, "application/octet-stream", "a.cls", "report[file]");
  request->addDataForFormField(kw::Data{1, 2}, std::nullopt, "dropped.bin", "raw");
  auto client = CLSWebClient::initWithURL(server.baseUrl());
  ASSERT_TRUE(run(client, request));
  auto recorded = server.requests().front();
  const std::string type = recorded.header("Content-Type");
  // rfind from position 0 tests a prefix: the header must start with the multipart type and some
  // boundary, while the next check requires that boundary to differ from the fixed one.
  ASSERT_EQ(type.rfind("multipart/form-data; boundary=", 0), 0u);
  EXPECT_NE(type, "multipart/form-data; boundary=NqF92e");
  // The server's own multipart parser finds the three parts whole.
  ASSERT_EQ(recorded.formParts.size(), 3u);
  auto identifier = recorded.partsNamed("report[identifier]");
  ASSERT_EQ(identifier.size(), 1u);
  EXPECT_EQ(identifier[0].content, "report-1");
  auto report = recorded.partsNamed("report[file]");
  ASSERT_EQ(report.size(), 1u);
  EXPECT_EQ(report[0].fileName, "a.cls");
  EXPECT_EQ(report[0].contentType, "application/octet-stream");
  EXPECT_EQ(report[0].content, std::string(file.begin(), file.end()));
  // A data part without a MIME type carries no file name.
  auto raw = recorded.partsNamed("raw");
  ASSERT_EQ(raw.size(), 1u);
  EXPECT_EQ(raw[0].fileName, "");
  EXPECT_EQ(raw[0].content, std::string("\x01\x02", 2));
}

}  // namespace

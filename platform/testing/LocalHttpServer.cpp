#include "platform/testing/LocalHttpServer.h"

#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/testing/TemporaryFolder.h"
#include "platform/text/Ascii.h"
#include "platform/text/PercentEncoding.h"
#include "platform/text/URLQuery.h"

namespace kw::testing {
namespace {

// Form bodies and queries as the test wrote them: "+" is a blank, a broken escape stays.
std::string percentDecode(std::string_view text) {
  return *kw::percentDecode(
      text, {.plusAsBlank = true, .refuseMalformedEscapes = false, .refuseInvalidUTF8 = false});
}

// Splits the target at its first '?', so "/a?b=1" gives path "/a" and query "b=1"; with no '?',
// substr(0, npos) keeps the whole target as the path and query stays empty.
RecordedRequest record(const httplib::Request& request) {
  RecordedRequest r;
  r.method = request.method;
  std::string_view target = request.target;
  size_t question = target.find('?');
  r.path = std::string(target.substr(0, question));
  if (question != std::string_view::npos) r.query = std::string(target.substr(question + 1));
  for (const auto& [name, value] : request.headers) {
    // httplib adds these for its own bookkeeping; they were not sent by the client.
    if (name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" ||
        name == "LOCAL_PORT") {
      continue;
    }
    r.headers.emplace(name, value);
  }
  r.body = request.body;
  for (const auto& [name, part] : request.files) {
    r.formParts.push_back({part.name, part.filename, part.content_type, part.content});
  }
  return r;
}

bool matches(const std::string& pattern, const std::string& path) {
  if (!pattern.empty() && pattern.back() == '*') {
    return path.compare(0, pattern.size() - 1, pattern, 0, pattern.size() - 1) == 0;
  }
  return pattern == path;
}

[[noreturn]] void fail(const char* what) {
  fprintf(stderr, "LocalHttpServer: %s\n", what);
  abort();
}

// Builds an extension from OpenSSL's config-string syntax, with the certificate as both issuer and
// subject of the context, and attaches it; X509_add_ext stores a copy, so the built extension is
// freed either way.
bool addExtension(X509* cert, int nid, const char* value) {
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  X509V3_set_ctx(&context, cert, cert, nullptr, nullptr, 0);
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
  if (!extension) return false;
  bool added = X509_add_ext(cert, extension, -1) == 1;
  X509_EXTENSION_free(extension);
  return added;
}

// A self-signed certificate for 127.0.0.1 and localhost, its own trust anchor.
struct SelfSignedCertificate {
  EVP_PKEY* key = nullptr;
  X509* cert = nullptr;
  std::filesystem::path folder;
  std::filesystem::path pemPath;

  // Version value 2 means X.509 v3; the certificate is valid from an hour before now to seven days
  // after. Issuer equals subject, subjectAltName covers both the IP and the name so hostname
  // checks pass on either, and CA:TRUE lets a client use the certificate itself as its CA file.
  SelfSignedCertificate() {
    key = EVP_EC_gen("P-256");
    cert = X509_new();
    if (!key || !cert) fail("cannot make a key and certificate");
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 7 * 24 * 3600);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
    X509_set_issuer_name(cert, name);
    if (!addExtension(cert, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost") ||
        !addExtension(cert, NID_basic_constraints, "critical,CA:TRUE") ||
        X509_sign(cert, key, EVP_sha256()) == 0) {
      fail("cannot sign the certificate");
    }
    writePem();
  }

  ~SelfSignedCertificate() {
    std::error_code ignored;
    if (!folder.empty()) std::filesystem::remove_all(folder, ignored);
    X509_free(cert);
    EVP_PKEY_free(key);
  }

  // Writes the certificate as PEM through a memory BIO into a fresh temporary folder; the
  // destructor removes that folder, and with it the file certificatePath() hands out.
  void writePem() {
    folder = makeTemporaryFolder("kernwell-tls");
    if (folder.empty()) fail("cannot make a folder for the certificate");
    pemPath = folder / "server.pem";
    BIO* memory = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(memory, cert);
    char* data = nullptr;
    long length = BIO_get_mem_data(memory, &data);
    std::ofstream(pemPath, std::ios::binary).write(data, length);
    BIO_free(memory);
  }
};

}  // namespace

// Percent-decodes each item's name and value with "+" as a blank. An item with neither name nor
// value is dropped, and one without a value maps to "". Repeated names are all kept, in the order
// given.
std::multimap<std::string, std::string> parseFormEncoded(std::string_view text) {
  std::multimap<std::string, std::string> pairs;
  for (const kw::RawQueryItem& item : kw::splitQuery(text)) {
    if (item.name.empty() && !item.value) continue;
    pairs.emplace(percentDecode(item.name), percentDecode(item.value.value_or("")));
  }
  return pairs;
}

// A linear scan, because the multimap orders names case-sensitively and cannot look them up in any
// case; the first match in map order wins.
std::string RecordedRequest::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (kw::ascii::equalsIgnoringCase(key, name)) return value;
  }
  return {};
}

bool RecordedRequest::hasHeader(std::string_view name) const {
  for (const auto& entry : headers) {
    if (kw::ascii::equalsIgnoringCase(entry.first, name)) return true;
  }
  return false;
}

std::string RecordedRequest::queryParameter(std::string_view name) const {
  auto pairs = parseFormEncoded(query);
  auto it = pairs.find(std::string(name));
  return it == pairs.end() ? std::string() : it->second;
}

std::vector<FormPart> RecordedRequest::partsNamed(std::string_view name) const {
  std::vector<FormPart> parts;
  for (const FormPart& part : formParts) {
    if (part.name == name) parts.push_back(part);
  }
  return parts;
}

// Members initialize in declaration order, and the constructor relies on it: the certificate
// exists before the server is built from it, and server binds to the object owned already holds.
struct LocalHttpServer::Impl {
  std::unique_ptr<SelfSignedCertificate> certificate;
  std::unique_ptr<httplib::Server> owned;
  httplib::Server& server;
  std::thread thread;
  mutable std::mutex mutex;
  mutable std::condition_variable arrived;
  std::vector<RecordedRequest> requests;
  // (method, path pattern) -> handler
  std::map<std::pair<std::string, std::string>, RequestHandler> handlers;

  RequestHandler find(const std::string& method, const std::string& path) {
    std::lock_guard lock(mutex);
    auto exact = handlers.find({method, path});
    if (exact != handlers.end()) return exact->second;
    const RequestHandler* best = nullptr;
    size_t bestLength = 0;
    for (const auto& [key, handler] : handlers) {
      if (key.first == method && matches(key.second, path) && key.second.size() >= bestLength) {
        best = &handler;
        bestLength = key.second.size();
      }
    }
    return best ? *best : RequestHandler();
  }

  explicit Impl(LocalHttpServer::Scheme scheme)
      : certificate(scheme == LocalHttpServer::Scheme::Https
                        ? std::make_unique<SelfSignedCertificate>()
                        : nullptr),
        owned(certificate
                  ? std::make_unique<httplib::SSLServer>(certificate->cert, certificate->key)
                  : std::make_unique<httplib::Server>()),
        server(*owned) {
    if (!server.is_valid()) fail("cannot set up the server");
  }

  // The request is recorded and waiters are woken before the handler runs, so waitForRequests()
  // can return while the reply is still being built.
  void serve(const httplib::Request& request, httplib::Response& response) {
    RecordedRequest recorded = record(request);
    // HEAD is answered by httplib through the GET route; it is recorded as HEAD.
    std::string method = recorded.method == "HEAD" ? "GET" : recorded.method;
    RequestHandler handler = find(method, recorded.path);
    {
      std::lock_guard lock(mutex);
      requests.push_back(recorded);
    }
    arrived.notify_all();
    if (!handler) {
      response.status = 404;
      response.set_content("no handler for " + recorded.method + " " + recorded.path, "text/plain");
      return;
    }
    Reply reply = handler(recorded);
    response.status = reply.status;
    for (const auto& [name, value] : reply.headers) response.set_header(name, value);
    response.set_content(reply.body, reply.contentType);
  }
};

LocalHttpServer::LocalHttpServer(Scheme scheme, int port)
    : impl_(std::make_unique<Impl>(scheme)), scheme_(scheme) {
  // Captures the raw Impl pointer; this holds because the destructor joins the server thread
  // before impl_ is destroyed.
  auto serve = [impl = impl_.get()](const httplib::Request& q, httplib::Response& r) {
    impl->serve(q, r);
  };
  const std::string any = ".*";
  impl_->server.Get(any, serve);
  impl_->server.Post(any, serve);
  impl_->server.Put(any, serve);
  impl_->server.Patch(any, serve);
  impl_->server.Delete(any, serve);
  impl_->server.Options(any, serve);
  // One request per connection: a client that keeps connections open (the web engine does)
  // would otherwise hold the server's shutdown for the whole keep-alive time.
  impl_->server.set_keep_alive_max_count(1);
  // bind_to_any_port returns the port the kernel chose or -1; a fixed port becomes -1 when
  // bind_to_port fails, and either failure aborts below.
  if (port == 0) {
    port_ = impl_->server.bind_to_any_port("127.0.0.1");
  } else {
    port_ = impl_->server.bind_to_port("127.0.0.1", port) ? port : -1;
  }
  if (port_ <= 0) fail("cannot bind a port on 127.0.0.1");
  impl_->thread = std::thread([impl = impl_.get()] { impl->server.listen_after_bind(); });
  // The socket already accepts connections; stop() only works once the accept loop runs.
  while (!impl_->server.is_running()) std::this_thread::yield();
}

LocalHttpServer::~LocalHttpServer() {
  impl_->server.stop();
  if (impl_->thread.joinable()) impl_->thread.join();
}

std::string LocalHttpServer::baseUrl() const {
  return (scheme_ == Scheme::Https ? "https://127.0.0.1:" : "http://127.0.0.1:") +
         std::to_string(port_);
}

std::string LocalHttpServer::certificatePath() const {
  return impl_->certificate ? impl_->certificate->pemPath.string() : std::string();
}

std::string LocalHttpServer::url(std::string_view path) const {
  return baseUrl() + std::string(path);
}

// operator[] replaces an earlier handler for the same method and path; the lock keeps find() on
// the server thread from seeing the map mid-change.
void LocalHttpServer::on(std::string method, std::string path, RequestHandler handler) {
  std::lock_guard lock(impl_->mutex);
  impl_->handlers[{std::move(method), std::move(path)}] = std::move(handler);
}

void LocalHttpServer::on(std::string method, std::string path, Reply reply) {
  on(std::move(method), std::move(path), [reply](const RecordedRequest&) { return reply; });
}

std::vector<RecordedRequest> LocalHttpServer::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->requests;
}

size_t LocalHttpServer::requestCount() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->requests.size();
}

// The predicate is checked before waiting and after every wake-up, so requests that already
// arrived count and spurious wake-ups do not end the wait; false only when the count is still
// short at timeout.
bool LocalHttpServer::waitForRequests(size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(impl_->mutex);
  return impl_->arrived.wait_for(lock, timeout, [&] { return impl_->requests.size() >= count; });
}

}  // namespace kw::testing

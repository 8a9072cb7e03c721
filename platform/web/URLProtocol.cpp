/*
 * Routes a URL request to the newest registered protocol class that accepts it, or else answers
 * about:, http(s), file: and other URLs itself. Registered classes sit in a process-wide vector
 * behind a mutex, and lookups work on a copy of it. For a protocol fetch, a CollectingClient
 * gathers the response and body from whatever thread the protocol answers on, then posts one
 * completion to the main run loop. The ProtocolFetch handle returned for it can also drop a
 * delivery that is already queued. Answers known straight away are posted through answerAtOnce
 * behind an ImmediateFetch handle.
 */
#include "platform/web/URLProtocol.h"

#include <gio/gio.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

#include "platform/device/FileErrors.h"
#include "platform/device/FileManager.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/Singleton.h"
#include "platform/runloop/RunLoop.h"
#include "platform/text/Ascii.h"
#include "platform/text/URL.h"

namespace kw::web {

namespace {

// Allocated once and never deleted, so the mutex is not destroyed during static teardown while
// other code may still register or look up classes.
std::mutex& registryMutex() {
  static auto* mutex = new std::mutex();
  return *mutex;
}

// Most recent registration last.
std::vector<URLProtocol::Class>& registry() {
  // Uses the same never-deleted pattern as the mutex. It is only read or changed with
  // registryMutex() held; classForRequest copies it out under that lock.
  static auto* classes = new std::vector<URLProtocol::Class>();
  return *classes;
}

// The reset callback empties the registry under its lock, so registrations do not carry over past
// a reset.
[[maybe_unused]] const bool gClassesReset = registerTestReset([] {
  std::lock_guard lock(registryMutex());
  registry().clear();
});

std::string schemeOf(std::string_view url) {
  return ascii::lowercased(URLSchemeOf(url));
}

// Collects a protocol's answer and hands it to the completion once, on the main run loop.
class CollectingClient : public URLProtocolClient, public FetchHandle {
 public:
  CollectingClient(URLRequest request, FetchCompletion completion)
      : request_(std::move(request)), completion_(std::move(completion)) {}

  // A cancel that arrives before this call finds protocol_ empty and so has nothing to stop.
  void setProtocol(std::shared_ptr<URLProtocol> protocol) {
    std::lock_guard lock(mutex_);
    protocol_ = std::move(protocol);
  }

  // A later response replaces an earlier one.
  void didReceiveResponse(const URLResponse& response) override {
    std::lock_guard lock(mutex_);
    result_.response = response;
  }
  // Chunks are appended in arrival order to form one body.
  void didLoadData(std::string_view data) override {
    std::lock_guard lock(mutex_);
    result_.body.append(data);
  }
  // Finishing and failing both go through deliver(), which lets only the first of finish, failure
  // or cancel through.
  void didFinishLoading() override { deliver(result_); }
  void didFailWithError(const Error& error) override { deliver(error); }

  // Marks the fetch done under the lock, so any later deliver() returns early. stopLoading is
  // called after the lock is released: a protocol that answers its client from inside stopLoading
  // would otherwise relock the non-recursive mutex_.
  void cancel() override {
    std::shared_ptr<URLProtocol> protocol;
    {
      std::lock_guard lock(mutex_);
      if (done_) return;
      done_ = true;
      protocol = std::move(protocol_);
    }
    if (protocol) protocol->stopLoading();
  }

 private:
  template <typename Outcome>
  void deliver(const Outcome& outcome) {
    // Runs under mutex_, and done_ makes it one-shot.
    std::lock_guard lock(mutex_);
    if (done_) return;
    done_ = true;
    protocol_.reset();
    // A protocol that reports no response URL still yields one: the request's URL is used.
    if (result_.response.url.empty()) result_.response.url = request_.url;
    auto shared = std::make_shared<Result<FetchResult>>(FetchResult(result_));
    // For a failure, the Error replaces the collected FetchResult in the shared Result.
    if constexpr (std::is_same_v<Outcome, Error>) *shared = outcome;
    // The completion is moved into the task, so the client no longer holds it. The task keeps the
    // client alive so it can read cancelledAfterDelivery_ when it runs. If weakSelf_ was never
    // set, self is null and the completion is skipped.
    RunLoop::main().perform([completion = std::move(completion_), shared, self = weakSelf_.lock()] {
      if (self && !self->cancelledAfterDelivery_) completion(std::move(*shared));
    });
  }

 public:
  // Set by fetch() right after construction; deliver() locks it to keep the client alive in the
  // queued task.
  std::weak_ptr<CollectingClient> weakSelf_;
  // Written by ProtocolFetch::cancel and read by the queued task on the main run loop, possibly
  // from different threads, hence atomic.
  std::atomic<bool> cancelledAfterDelivery_{false};

 private:
  std::mutex mutex_;
  URLRequest request_;
  FetchCompletion completion_;
  FetchResult result_;
  std::shared_ptr<URLProtocol> protocol_;
  // Becomes true on the first delivery or cancel; every later answer is dropped.
  bool done_ = false;
};

// The handle given out for a protocol fetch: cancelling it also stops a delivery already
// queued on the main run loop.
class ProtocolFetch : public FetchHandle {
 public:
  explicit ProtocolFetch(std::shared_ptr<CollectingClient> client) : client_(std::move(client)) {}
  void cancel() override {
    // Set before CollectingClient::cancel, which only blocks deliveries not yet made. With this
    // flag, a completion already posted to the main run loop is skipped as well.
    client_->cancelledAfterDelivery_ = true;
    client_->cancel();
  }

 private:
  std::shared_ptr<CollectingClient> client_;
};

class ImmediateFetch : public FetchHandle {
 public:
  // The flag is shared with the queued task, so cancelling before the main run loop runs that task
  // skips the completion.
  void cancel() override { *cancelled_ = true; }
  std::shared_ptr<std::atomic<bool>> cancelled_ = std::make_shared<std::atomic<bool>>(false);
};

std::shared_ptr<FetchHandle> answerAtOnce(Result<FetchResult> result, FetchCompletion completion) {
  auto handle = std::make_shared<ImmediateFetch>();
  auto shared = std::make_shared<Result<FetchResult>>(std::move(result));
  // The result is held in a shared_ptr so the task can move it out when it runs.
  RunLoop::main().perform(
      [cancelled = handle->cancelled_, shared, completion = std::move(completion)] {
        if (!*cancelled) completion(std::move(*shared));
      });
  return handle;
}

// The MIME type of a file, from its name and first bytes as the desktop tells them.
std::string guessedMimeType(const std::string& path, const Data& bytes) {
  gboolean uncertain = FALSE;
  gchar* type = g_content_type_guess(path.c_str(), bytes.data(),
                                     std::min<size_t>(bytes.size(), 4096), &uncertain);
  gchar* mime = type ? g_content_type_get_mime_type(type) : nullptr;
  // Falls back to application/octet-stream when GIO gives no content type, or no MIME type for it.
  std::string result = mime ? mime : "application/octet-stream";
  // Both strings are owned by the caller; g_free accepts null.
  g_free(mime);
  g_free(type);
  return result;
}

// A file: URL answered from the device root, never from the host's own files.
Result<FetchResult> readDeviceFile(const std::string& url) {
  std::optional<std::string> path = devicePathOfFileURL(url);
  // A URL that devicePathOfFileURL does not map onto the device root becomes an unsupported-URL
  // error.
  if (!path) return urlError(kURLErrorUnsupportedURL, "not a file of this device", url);
  Result<Data> bytes = FileManager::contentsAtPath(*path);
  if (!bytes.ok()) {
    const Error& error = bytes.error();
    // Only a permission error gets its own code; every other read failure is reported as a missing
    // file.
    return urlError(error.code == kFileReadNoPermissionError ? kURLErrorNoPermissionsToReadFile
                                                             : kURLErrorFileDoesNotExist,
                    error.localizedDescription(), url);
  }
  FetchResult file;
  file.response.url = url;
  file.response.mimeType = guessedMimeType(*path, bytes.value());
  file.body.assign(bytes.value().begin(), bytes.value().end());
  return file;
}

}  // namespace

void URLProtocol::registerClass(Class protocolClass) {
  std::lock_guard lock(registryMutex());
  auto& classes = registry();
  // Erasing first keeps names unique. Pushing to the back makes the new class the first one asked,
  // because classForRequest walks from the back: re-registering "A" over [A, B] gives [B, A].
  std::erase_if(classes, [&](const Class& c) { return c.name == protocolClass.name; });
  classes.push_back(std::move(protocolClass));
}

void URLProtocol::unregisterClass(std::string_view name) {
  std::lock_guard lock(registryMutex());
  // An unknown name leaves the registry unchanged.
  std::erase_if(registry(), [&](const Class& c) { return c.name == name; });
}

std::optional<URLProtocol::Class> URLProtocol::classForRequest(const URLRequest& request) {
  std::vector<Class> classes;
  {
    std::lock_guard lock(registryMutex());
    // Copied so the lock is not held while each class is asked.
    classes = registry();
  }
  // Asked outside the lock: a class may itself consult the registry.
  for (auto it = classes.rbegin(); it != classes.rend(); ++it) {
    // A class with no canInitWithRequest is passed over rather than called.
    if (it->canInitWithRequest && it->canInitWithRequest(request)) return *it;
  }
  return std::nullopt;
}

std::shared_ptr<FetchHandle> fetch(URLRequest request, FetchCompletion completion) {
  if (auto protocolClass = URLProtocol::classForRequest(request)) {
    // The completion moves into the client, and the ProtocolFetch handle shares ownership of that
    // client.
    auto client = std::make_shared<CollectingClient>(request, std::move(completion));
    // Must be set before the protocol can answer, since deliver() locks it.
    client->weakSelf_ = client;
    auto handle = std::make_shared<ProtocolFetch>(client);
    // The protocol is made and started from a task on the global dispatch queue rather than inline
    // in the caller.
    DispatchQueue::global()->async([client, request, make = protocolClass->make] {
      auto protocol = make(request, client);
      // A class that accepts the request but makes no protocol fails it as unsupported.
      if (!protocol) {
        client->didFailWithError(urlError(kURLErrorUnsupportedURL, "unsupported URL", request.url));
        return;
      }
      // Stored before startLoading, so a cancel made during loading reaches stopLoading.
      client->setProtocol(protocol);
      protocol->startLoading();
    });
    return handle;
  }
  std::string scheme = schemeOf(request.url);
  // Every about: URL gets an empty text/html page with no body.
  if (scheme == "about") {
    FetchResult blank;
    blank.response.url = request.url;
    blank.response.mimeType = "text/html";
    return answerAtOnce(std::move(blank), std::move(completion));
  }
  if (scheme == "http" || scheme == "https") {
    return fetchFromNetwork(std::move(request), std::move(completion));
  }
  if (scheme == "file") return answerAtOnce(readDeviceFile(request.url), std::move(completion));
  return answerAtOnce(urlError(kURLErrorUnsupportedURL, "unsupported URL", request.url),
                      std::move(completion));
}

}  // namespace kw::web

/*
 * Backs the web view's requests and network fetches with libcurl. fetchFromNetwork sends each
 * request to a global dispatch queue, where performTransfer runs one blocking easy-handle
 * transfer, then posts the result to the main run loop. The shared Transfer object is both the
 * caller's FetchHandle and the flag read by the progress callback and by the main-loop block, so
 * cancel() both aborts a running transfer and stops the completion. Curl failures become
 * URL-domain errors through errorCodeForCurl, descriptionForCode and urlError. The URL helpers
 * read schemes and fragments by scanning the text and resolve relative addresses with curl's URL
 * API.
 */
#include "platform/uikit/web/WebRequest.h"

#include <curl/curl.h>
#include <strings.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <mutex>

#include "platform/dispatch/Dispatch.h"
#include "platform/runloop/RunLoop.h"

namespace kw::web {

namespace {

// Lengths are compared first, so strncasecmp reads exactly a.size() bytes of each; "Content-Type"
// equals "content-type" but not "content-types".
bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// Each byte goes through unsigned char, so bytes of 0x80 and above never reach std::tolower as
// negative values.
std::string lowerCased(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// Strips isspace characters from both ends; an all-blank input gives "".
std::string trimmed(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) {
    text.remove_prefix(1);
  }
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) {
    text.remove_suffix(1);
  }
  return std::string(text);
}

// Several read and write failures collapse into "connection lost"; any code not listed, including
// an abort by the progress callback, becomes kURLErrorUnknown.
int64_t errorCodeForCurl(CURLcode code) {
  switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
      return kURLErrorCannotFindHost;
    case CURLE_COULDNT_CONNECT:
      return kURLErrorCannotConnectToHost;
    case CURLE_OPERATION_TIMEDOUT:
      return kURLErrorTimedOut;
    case CURLE_URL_MALFORMAT:
      return kURLErrorBadURL;
    case CURLE_UNSUPPORTED_PROTOCOL:
      return kURLErrorUnsupportedURL;
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_PARTIAL_FILE:
    case CURLE_GOT_NOTHING:
      return kURLErrorNetworkConnectionLost;
    case CURLE_WEIRD_SERVER_REPLY:
      return kURLErrorBadServerResponse;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
      return kURLErrorSecureConnectionFailed;
    default:
      return kURLErrorUnknown;
  }
}

// The platform's descriptions of the errors a page load reports.
std::string descriptionForCode(int64_t code) {
  // A code without a case falls to the generic text, so a new URLErrorCode needs its own case here
  // to get its own description.
  switch (code) {
    case kURLErrorCancelled:
      return "cancelled";
    case kURLErrorBadURL:
      return "unsupported URL";
    case kURLErrorTimedOut:
      return "The request timed out.";
    case kURLErrorUnsupportedURL:
      return "unsupported URL";
    case kURLErrorCannotFindHost:
      return "A server with the specified hostname could not be found.";
    case kURLErrorCannotConnectToHost:
      return "Could not connect to the server.";
    case kURLErrorNetworkConnectionLost:
      return "The network connection was lost.";
    case kURLErrorBadServerResponse:
      return "The server returned a bad response.";
    case kURLErrorSecureConnectionFailed:
      return "An SSL error has occurred and a secure connection to the server cannot be made.";
    default:
      return "An unknown error occurred.";
  }
}

// cancelled is atomic because cancel() may run on any thread while the worker's progress callback
// and the main-loop block read it.
struct Transfer : FetchHandle {
  std::atomic<bool> cancelled{false};
  void cancel() override { cancelled = true; }
};

// Curl write callback. Returning the full size * count tells curl every byte was taken; any other
// value makes curl fail the transfer.
size_t appendBody(char* data, size_t size, size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

// Curl calls this only because CURLOPT_NOPROGRESS is 0; a nonzero return makes curl abort the
// transfer.
int abortWhenCancelled(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<Transfer*>(user)->cancelled ? 1 : 0;
}

// For `Text/HTML; Charset="UTF-8"`, mimeType becomes "text/html" and textEncodingName "utf-8" once
// quotes are erased and the text lower-cased. A bare "charset=" (size 8) is skipped, and a later
// charset parameter overrides an earlier one.
void parseContentType(std::string_view value, URLResponse& response) {
  size_t semicolon = value.find(';');
  response.mimeType = lowerCased(trimmed(value.substr(0, semicolon)));
  // Each pass drops the text up to and including the semicolon just found, so value shrinks until
  // none is left.
  while (semicolon != std::string_view::npos) {
    value.remove_prefix(semicolon + 1);
    semicolon = value.find(';');
    std::string parameter = trimmed(value.substr(0, semicolon));
    if (parameter.size() > 8 && equalsIgnoringCase(parameter.substr(0, 8), "charset=")) {
      std::string charset = parameter.substr(8);
      std::erase(charset, '"');
      response.textEncodingName = lowerCased(charset);
    }
  }
}

// Runs blocking on the worker thread and gives either the response with its body or a URL error
// naming request.url.
Result<FetchResult> performTransfer(const URLRequest& request, Transfer& transfer) {
  static std::once_flag once;
  // curl_global_init must precede the first easy handle; call_once makes concurrent first fetches
  // wait for it.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  CURL* curl = curl_easy_init();
  if (!curl) return urlError(kURLErrorUnknown, descriptionForCode(kURLErrorUnknown), request.url);
  FetchResult result;
  curl_slist* headers = nullptr;
  for (const auto& [name, value] : request.headers) {
    // Each header becomes a "Name: value" line; the list must outlive curl_easy_perform and is
    // freed only after it.
    headers = curl_slist_append(headers, (name + ": " + value).c_str());
  }
  curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
  // Both the first URL and every redirect target are limited to http and https.
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  // A chain of more than 20 redirects fails the transfer.
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 20L);
  // Keeps libcurl from using signals for timeouts, which is required when transfers run on worker
  // threads.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, appendBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &result.body);
  // Enables the xferinfo callback, the only path by which cancel() reaches a transfer already
  // running.
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, abortWhenCancelled);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &transfer);
  // Seconds become milliseconds: the default 60.0 gives 60000. Zero or a negative value sets no
  // limit.
  if (request.timeoutInterval > 0) {
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeoutInterval * 1000));
  }
  // Any method other than GET sends request.body. Curl reads body.data() during perform without
  // copying it; request stays alive because the caller's closure owns it.
  if (request.method != "GET") {
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body.data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(request.body.size()));
  }
  CURLcode code = curl_easy_perform(curl);
  long status = 0;
  char* effectiveURL = nullptr;
  char* contentType = nullptr;
  // Read before curl_easy_cleanup, because effectiveURL and contentType point into memory owned by
  // the handle.
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_getinfo(curl, CURLINFO_EFFECTIVE_URL, &effectiveURL);
  curl_easy_getinfo(curl, CURLINFO_CONTENT_TYPE, &contentType);
  result.response.statusCode = status;
  result.response.url = effectiveURL ? effectiveURL : request.url;
  if (contentType) parseContentType(contentType, result.response);
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  // On failure, the partial body and response are dropped, and the error names the requested URL
  // rather than any redirect target.
  if (code != CURLE_OK) {
    int64_t error = errorCodeForCurl(code);
    return urlError(error, descriptionForCode(error), request.url);
  }
  return result;
}

}  // namespace

// Every entry matching the field name without regard to case is removed first, so at most one
// remains. Setting "accept" after "Accept" stores the new spelling at the end of the list; an
// empty value only removes.
void URLRequest::setValueForHTTPHeaderField(std::string_view value, std::string_view field) {
  std::erase_if(headers,
                [&](const auto& header) { return equalsIgnoringCase(header.first, field); });
  if (!value.empty()) headers.emplace_back(std::string(field), std::string(value));
}

// Returns the first entry whose name matches without regard to case.
std::optional<std::string> URLRequest::valueForHTTPHeaderField(std::string_view field) const {
  for (const auto& [name, value] : headers) {
    if (equalsIgnoringCase(name, field)) return value;
  }
  return std::nullopt;
}

// Both user-info keys hold the same URL string.
Error urlError(int64_t code, std::string description, const std::string& url) {
  Error error = Error::make(kURLErrorDomain, code, std::move(description));
  error.userInfo[kURLErrorFailingURLKey] = url;
  error.userInfo[kURLErrorFailingURLStringKey] = url;
  return error;
}

std::string urlScheme(std::string_view url) {
  size_t colon = url.find(':');
  if (colon == 0 || colon == std::string_view::npos) return {};
  for (size_t i = 0; i < colon; ++i) {
    auto c = static_cast<unsigned char>(url[i]);
    bool allowed =
        std::isalpha(c) || (i > 0 && (std::isdigit(c) || c == '+' || c == '-' || c == '.'));
    if (!allowed) return {};
  }
  return lowerCased(url.substr(0, colon));
}

// With no '#', find returns npos and substr keeps the whole text.
std::string_view urlWithoutFragment(std::string_view url) {
  return url.substr(0, url.find('#'));
}

std::string resolveURL(std::string_view base, std::string_view relative) {
  std::string trimmedRelative = trimmed(relative);
  if (!urlScheme(trimmedRelative).empty()) return trimmedRelative;
  CURLU* handle = curl_url();
  if (!handle) return trimmedRelative;
  std::string resolved = trimmedRelative;
  std::string baseText(base);
  // CURLU_URLENCODE has curl percent-encode characters such as spaces in the relative part; the
  // base is parsed without it.
  const unsigned flags = CURLU_NON_SUPPORT_SCHEME | CURLU_URLENCODE;
  if (curl_url_set(handle, CURLUPART_URL, baseText.c_str(), CURLU_NON_SUPPORT_SCHEME) ==
          CURLUE_OK &&
      curl_url_set(handle, CURLUPART_URL, trimmedRelative.c_str(), flags) == CURLUE_OK) {
    char* text = nullptr;
    if (curl_url_get(handle, CURLUPART_URL, &text, 0) == CURLUE_OK && text) resolved = text;
    curl_free(text);
  }
  curl_url_cleanup(handle);
  return resolved;
}

// The Transfer is captured by both closures, so it lives on when the caller drops the handle.
// cancelled is checked on the main loop just before the completion runs, so a cancel made before
// then means the completion never runs. No cancellation error is delivered in that case.
std::shared_ptr<FetchHandle> fetchFromNetwork(URLRequest request, FetchCompletion completion) {
  auto transfer = std::make_shared<Transfer>();
  DispatchQueue::global()->async(
      [transfer, request = std::move(request), completion = std::move(completion)]() mutable {
        auto result = std::make_shared<Result<FetchResult>>(performTransfer(request, *transfer));
        RunLoop::main().perform([transfer, result, completion = std::move(completion)] {
          if (!transfer->cancelled) completion(std::move(*result));
        });
      });
  return transfer;
}

}  // namespace kw::web

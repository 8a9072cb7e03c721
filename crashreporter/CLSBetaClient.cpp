/*
 * Builds the update-check URL by splicing version, instance and source parameters into the
 * endpoint. It then sends a GET carrying the identification and API key headers. An endpoint that
 * cannot be turned into an absolute URL is never requested; its error is delivered on a global
 * queue, so the completion never runs inside the call.
 */
#include "crashreporter/CLSBetaClient.h"

#include "crashreporter/CLSLogging.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/text/Hex.h"
#include "platform/text/URL.h"

namespace {

// Code -1 with no user info is the one error for every failure that the transport does not report
// itself.
kw::Error betaError() {
  return kw::Error{kCLSBetaErrorDomain, -1, {}};
}

}  // namespace

std::optional<std::string> CLSBetaClient::appendUpdateQueryParamsToURL(
    const std::optional<std::string>& url) const {
  if (!url || url->empty()) return std::nullopt;
  auto parts = kw::parseURL(*url);
  if (!parts || !parts->isAbsolute()) return std::nullopt;
  // A fragment would swallow the query: the parameters go before it.
  std::string fragment;
  std::string text = *url;
  if (parts->fragment) {
    fragment = "#" + *parts->fragment;
    text.resize(text.size() - fragment.size());
  }
  std::string query = "build_version=" + CLSWebClient::escapeURLString(bundleVersion());
  if (auto shortVersion = shortBundleVersion(); shortVersion && !shortVersion->empty()) {
    query += "&display_version=" + CLSWebClient::escapeURLString(*shortVersion);
  }
  if (std::string instance = instanceIdentifier(); !instance.empty()) {
    query += "&instance=" + CLSWebClient::escapeURLString(instance);
  }
  // The source string is appended without escaping, unlike the other values.
  query += "&source=" + sourceString();
  const bool hasQuery = parts->query.has_value();
  const char* joiner = !hasQuery ? "?" : (parts->query->empty() || text.ends_with("&") ? "" : "&");
  return text + joiner + query + fragment;
}

void CLSBetaClient::getUpdateWithURL(const std::optional<std::string>& url,
                                     UpdateCompletion completion) {
  const std::optional<std::string> full = appendUpdateQueryParamsToURL(url);
  CLSDebugLogFormat("[Durodezazar] Beta Update-Check url string: '%@'", full.value_or(""));
  if (!full) {
    kw::DispatchQueue::global()->async([completion] {
      if (completion) completion(betaError());
    });
    return;
  }
  auto request = CLSWebRequest::requestWithMethod("GET", "");
  request->setURL(*full);
  if (auto identification = identificationData()) {
    // Sent only when identification data exists, hex-encoded.
    request->addValueForHTTPHeaderField(kw::hexEncode(*identification), "X-DURODEZAZAR-D");
  }
  request->addValueForHTTPHeaderField(APIKey(), "X-DURODEZAZAR-API-KEY");
  webClient()->startRequest(request, [completion](std::shared_ptr<CLSWebResponse> response) {
    CLSDebugLogFormat("[Durodezazar] Beta update-check response: {status: %ld, error: %@}",
                      response->statusCode(), response->error().errorOrNull());
    if (!completion) return;
    // betaError is passed to dictionaryBody, so a body that isn't a dictionary reaches the
    // completion as that error.
    kw::Result<kw::Dictionary> update = response->dictionaryBody(betaError());
    if (update.ok()) CLSDebugLogFormat("[Durodezazar] Beta update body: %@", response->body());
    completion(update);
  });
}

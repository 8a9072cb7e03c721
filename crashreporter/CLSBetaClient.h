// CLSBetaClient: asks the beta update endpoint named in the settings whether a newer test
// build exists. Made with an empty base URL: every request carries its absolute URL, the
// endpoint with the update query joined to it. Completions run on a global queue, once.
// Thread-safe as far as its delegate is.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "crashreporter/CLSClientBase.h"
#include "platform/foundation/Error.h"

inline constexpr const char* kCLSBetaErrorDomain = "CLSBetaErrorDomain";

class CLSBetaClient : public CLSClientBase {
 public:
  using UpdateCompletion = std::function<void(const kw::Result<kw::Dictionary>&)>;

  explicit CLSBetaClient(std::string baseURL = "") : CLSClientBase(std::move(baseURL)) {}

  // GET of the endpoint with the update query. The completion gets the body dictionary of a
  // successful answer, the transport's error, or "CLSBetaErrorDomain" -1 for anything else
  // (also for an endpoint that is not an absolute URL, which is never asked).
  void getUpdateWithURL(const std::optional<std::string>& url, UpdateCompletion completion);
  // `url` followed by "build_version", "display_version" (when there is one), "instance"
  // (when there is one) and "source", after "?" or, for a URL that holds a query already,
  // after "&". nullopt for a URL without absolute text.
  std::optional<std::string> appendUpdateQueryParamsToURL(
      const std::optional<std::string>& url) const;
};

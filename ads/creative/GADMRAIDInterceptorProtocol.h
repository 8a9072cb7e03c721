// The MRAID interceptor: a URL protocol class, registered as "GADMRAIDInterceptor", that
// answers a page's request for "mraid.js" with the MRAID implementation script for its ad's
// kind, when the page belongs to a known ad view (its referer is in the ad URL stash) and some
// slot is requesting. Banner slots get the banner script (and are told willLoadMRAIDAd), an
// interstitial slot the interstitial script, any other view's page the expanded-banner script.
//
// The script is fetched from the script host with a bounded wait (the installed clock's): a
// fetch that fails, answers an error status or does not answer in time fails the request with
// a URL error, so a page never runs an empty or wrong script as MRAID.
//
// Thread-safe. canInitWithRequest and startLoading run on loading threads, which read only the
// class-wide state and the stash; the view's delegate is read, and its slot told, on the main
// queue, before the answer goes out. The main thread is never waited for.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/web/URLProtocol.h"

class GADWebView;

class GADMRAIDInterceptorProtocol : public kw::web::URLProtocol {
 public:
  static constexpr const char* kClassName = "GADMRAIDInterceptor";
  // How long the script fetch may take (seconds of the installed clock).
  static constexpr double kScriptFetchTimeout = 10.0;

  GADMRAIDInterceptorProtocol(const kw::web::URLRequest& request,
                              std::shared_ptr<kw::web::URLProtocolClient> client)
      : URLProtocol(request, client), client_(std::move(client)) {}

  // Registers the class with the web view's URL loading (again after the tests' reset of the
  // registry); allows interception the first time.
  static void initialize();

  static bool canInitWithRequestIsEnabled();
  // The request's "Referer" header; nullopt when missing or empty.
  static std::optional<std::string> refererURLFromRequest(const kw::web::URLRequest& request);
  // Not an implementation URL, and the last path component is "mraid.js".
  static bool shouldRedirectForMRAID(const kw::web::URLRequest& request);
  static bool canInitWithRequest(const kw::web::URLRequest& request);

  void startLoading() override;

  // The implementation script for the page of `view` (nullopt without a view); tells a
  // banner's slot that an MRAID ad loads. Main thread.
  static std::optional<std::string> scriptForView(const std::shared_ptr<GADWebView>& view);

 private:
  // Fetches `script` with a bounded wait and answers `client`; a failure of any kind fails it.
  static void answer(const std::optional<std::string>& script, kw::web::URLProtocolClient& client,
                     const kw::web::URLRequest& request);
  std::shared_ptr<kw::web::URLProtocolClient> client_;
};

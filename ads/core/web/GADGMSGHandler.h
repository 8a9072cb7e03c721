// GADGMSGHandler: the base of every handler of gmsg messages. A handler keeps a table from
// message name to operation; handleRequest() performs the operation a message names and
// answers whether it did. Each operation takes one argument: the web view the message came
// from and the parsed message ("webView", "note").
//
// Main thread only.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "ads/core/web/GADNotification.h"
#include "platform/net/URLConnection.h"

class GADWebView;

// The argument of every handler operation.
struct GADGMSGArguments {
  std::shared_ptr<GADWebView> webView;  // nullptr when the message came without one
  std::optional<GADNotification> note;
};

class GADGMSGHandler {
 public:
  using Action = std::function<void(const GADGMSGArguments&)>;

  explicit GADGMSGHandler(std::map<std::string, Action> actionSelectors)
      : actionSelectors_(std::move(actionSelectors)) {}
  virtual ~GADGMSGHandler() = default;

  // Performs the operation the message of `request` names. False for a URL that is no gmsg
  // message or names a message this handler does not know.
  bool handleRequest(const kw::URLRequest& request, const std::shared_ptr<GADWebView>& webView);

  const std::map<std::string, Action>& actionSelectors() const { return actionSelectors_; }

 private:
  std::map<std::string, Action> actionSelectors_;
};

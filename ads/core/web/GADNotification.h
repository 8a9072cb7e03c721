// GADNotification: one gmsg message of a creative or of the SDK core page, and
// GADNotificationCenter, which turns messages into notifications and events into the script
// that tells a page of them.
//
// A message is a navigation to a URL of scheme "gmsg" (any case). Its path without the leading
// "/" names it; its query, split at "&" and ";", gives the parameters: each piece with exactly
// one "=", key and value percent-decoded (a piece that does not decode is skipped), keys keep
// their case, a later key wins.
//
// GADNotification is a value; thread-safe. GADNotificationCenter is a centre of its own, apart
// from the process-wide one: a creative picks the names of its messages, so a message nobody
// handles must not pass for a notification of the application (a memory warning, a full-screen
// announcement). The load notifications of ad web views ("webViewDidFinishLoad",
// "webViewDidFailLoad") are posted on it too, and a creative's message of either name is
// dropped. Event scripts are evaluated on the main queue.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Value.h"

// A page that scripts run in (the ad web view): what event scripts are evaluated by.
class GADJavaScriptEvaluating {
 public:
  virtual ~GADJavaScriptEvaluating() = default;
  // Runs `script` in the page and answers its result as text; may wait on the page.
  virtual std::string stringByEvaluatingJavaScriptFromString(std::string_view script) = 0;
  // Runs `script` in the page for what it does, without waiting on the page: its result is
  // dropped.
  virtual void evaluateJavaScript(std::string_view script) = 0;
};

class GADNotification {
 public:
  // True when the URL's scheme is "gmsg", in any case.
  static bool isNotificationURL(std::string_view url);
  // The message of a gmsg URL; nullopt for another URL or one that names no message.
  static std::optional<GADNotification> initWithNotificationURL(std::string_view url);
  // nullopt for an empty name.
  static std::optional<GADNotification> initWithName(std::string name,
                                                     std::map<std::string, std::string> parameters);

  const std::string& name() const { return name_; }
  const std::map<std::string, std::string>& parameters() const { return parameters_; }
  // The value of `key`, or nullopt.
  std::optional<std::string> parameter(std::string_view key) const;
  // The parameters as a dictionary of strings.
  kw::Dictionary parametersDictionary() const;
  std::string description() const;

 private:
  std::string name_;
  std::map<std::string, std::string> parameters_;
};

class GADNotificationCenter {
 public:
  // The script telling a page of `name`: "DEZE_ReceiveMessage('name', {json});", or with the
  // name alone when there is no user info. User info that does not serialise stands as "".
  static std::string JSCommandForNotificationName(std::string_view name,
                                                  const std::optional<kw::Dictionary>& userInfo);
  // Builds the script now and evaluates it in `webView` later on the main queue, unless the
  // page is gone by then.
  static void postJSNotification(std::string_view name,
                                 const std::optional<kw::Dictionary>& userInfo,
                                 const std::shared_ptr<GADJavaScriptEvaluating>& webView);
  // The centre of messages and ad web-view load notifications; made once, lives for the
  // process.
  static kw::NotificationCenter& defaultCenter();
  // Tests: the next defaultCenter() is a new centre without observers.
  static void resetForTesting();
  // Posts the message of `url` on defaultCenter(), named after the message, with its
  // parameters as user info; nothing for a URL that is no message or whose name is one of
  // the centre's own notifications.
  static void postNotificationFromURL(std::string_view url, const void* object);
  // The same after `delay` seconds (negative as 0), on the main queue.
  static void postNotificationFromURLWithDelay(std::string url, const void* object, double delay);
};

// GADSDKCoreController: builds ad URLs through the hidden SDK core page. Slots ask
// buildAdURL(); the controller (re)loads the shared page when it is not loaded, failed, or was
// loaded more than an hour ago, asks the page for the server's constants after each load, and
// sends each waiting client's parameters as `DEZE_buildAdURL({json});` under a fresh request
// ID. The page answers by gmsg, and the answer goes to the client stored under that ID.
//
// Every question is answered exactly once: by the page's answer, by failedJavaScriptFile()
// when the page cannot be loaded, or by failedToBuildAdURLWithError(): code 5 when no answer
// came within kAnswerTimeoutSeconds on the installed clock (the next question then reloads the
// page), code 5 at once when the command was dropped unrun, code 13 for an unreadable ad, and
// code 0 for parameters that cannot be written as JSON (nothing is sent). Answers that come
// later, or for IDs nobody waits for, find nobody.
//
// One instance per process (sharedInstance()). Thread-safe; every client call is made later
// on the main queue, never from inside buildAdURL(). Clients are held weakly.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "ads/core/fetching/GADAd.h"
#include "ads/core/public/GADRequestError.h"
#include "ads/core/web/GADSDKCoreGMSGHandler.h"
#include "ads/core/web/GADSDKCoreWebView.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/Mutex.h"
#include "platform/foundation/Value.h"

// The client of one question (a slot).
class GADSDKCoreControllerDelegate {
 public:
  virtual ~GADSDKCoreControllerDelegate() = default;
  // The parameters to send; nullopt sends nothing. Called off the main thread.
  virtual std::optional<kw::Dictionary> requestParameters() = 0;
  // Called off the main thread, before requestParameters().
  virtual void setRequestID(const std::string& requestID) = 0;
  virtual void loadAdURLWithParameters(const kw::Dictionary& parameters) = 0;
  virtual void loadAd(const std::shared_ptr<GADAd>& ad, const kw::Value& headers) = 0;
  virtual void invalidJavaScriptRequest() = 0;
  virtual void failedJavaScriptFile() = 0;
  virtual void failedToBuildAdURLWithError(const GADRequestError& error) = 0;
};

class GADSDKCoreController : public GADSDKCoreWebViewNotification,
                             public GADSDKCoreGMSGHandlerDelegate,
                             public std::enable_shared_from_this<GADSDKCoreController> {
 public:
  static constexpr uint64_t kRefreshIntervalMilliseconds = 3600000;
  static constexpr double kAnswerTimeoutSeconds = 30;

  static std::shared_ptr<GADSDKCoreController> sharedInstance();
  // A fresh controller for the next sharedInstance() (tests).
  static void resetForTesting();
  ~GADSDKCoreController() override;

  void buildAdURL(const std::shared_ptr<GADSDKCoreControllerDelegate>& client);
  // The compact JSON of `parameters` with its extras made JSON-safe; "" when it cannot be
  // written; nullopt for nullopt.
  static std::optional<std::string> adRequestParameterJSONFromParameters(
      const std::optional<kw::Dictionary>& parameters);

  // A new, separately loading page for a Vodira Dira monitor (finished cached pages are let go
  // first).
  std::shared_ptr<GADSDKCoreWebView> nextSDKCoreWebView();
  // A page whose web view has not had its unload ping keeps running in the cache; any other
  // is let go.
  void finishedUsingSDKCoreWebView(const std::shared_ptr<GADSDKCoreWebView>& page);
  void cacheRunningActiveViewWebView(const std::shared_ptr<GADSDKCoreWebView>& page);
  // Keeps at most kMaximumRunningActiveViewWebViews unpinged pages (walking from the last, so
  // the kept ones come out reversed); the others are marked pinged and let go.
  void removeFinishedActiveViewWebViews();
  size_t runningActiveViewWebViewCount() const;
  static constexpr size_t kMaximumRunningActiveViewWebViews = 4;

  void refreshActiveWebViewSDKCore();
  void observeSDKCoreWebViewForSDKCoreLoadRequestCompleted();

  std::shared_ptr<GADSDKCoreWebView> activeSDKCoreWebView() const { return activeSDKCoreWebView_; }
  bool SDKConstantsNeedReload() const;
  std::optional<kw::Array> activeViewMonitorRefreshIntervals() const;
  // Questions sent and not yet answered.
  size_t pendingBuildAdURLCount() const;

  void didFinishLoadingSDKCoreInSDKCoreWebView(
      const std::shared_ptr<GADSDKCoreWebView>& webView) override;
  void SDKCoreGMSGHandlerLoadAdParameters(const kw::Dictionary& parameters,
                                          const std::string& requestID) override;
  void SDKCoreGMSGHandlerLoadAd(const std::shared_ptr<GADAd>& ad, const kw::Value& headers,
                                const std::string& requestID) override;
  void SDKCoreGMSGHandlerLoadSDKConstants(const kw::Dictionary& constants) override;
  void SDKCoreGMSGHandlerDidReceiveInvalidAdParameters(const kw::Dictionary& parameters,
                                                       const std::string& requestID) override;
  void SDKCoreGMSGHandlerDidReceiveUnreadableAd(const std::string& requestID) override;

 private:
  struct Question {
    uint64_t serial = 0;
    std::weak_ptr<GADSDKCoreControllerDelegate> client;
  };

  GADSDKCoreController();
  void start();
  void asynchronouslyRequestURLForDelegate(Question question);
  // Takes the question sent under `requestID`, or nullopt when nobody waits for it.
  std::optional<Question> takePending(const std::string& requestID);
  void answerTimedOut(uint64_t serial);
  static void answer(const std::weak_ptr<GADSDKCoreControllerDelegate>& client,
                     std::function<void(GADSDKCoreControllerDelegate&)> call);

  const std::shared_ptr<kw::DispatchQueue> requestURLQueue_;
  std::shared_ptr<GADSDKCoreWebView> activeSDKCoreWebView_;

  mutable kw::Mutex mutex_;
  std::vector<Question> pendingActiveWebViewLoadDelegates_ KW_GUARDED_BY(mutex_);
  std::map<std::string, Question> pendingBuildAdURLDelegates_ KW_GUARDED_BY(mutex_);
  uint64_t lastWebViewRefreshTimestamp_ KW_GUARDED_BY(mutex_) = 0;
  uint64_t requestID_ KW_GUARDED_BY(mutex_) = 1;
  uint64_t nextQuestion_ KW_GUARDED_BY(mutex_) = 1;
  bool SDKConstantsNeedReload_ KW_GUARDED_BY(mutex_) = true;
  bool reloadBeforeNextQuestion_ KW_GUARDED_BY(mutex_) = false;
  std::optional<kw::Array> activeViewMonitorRefreshIntervals_ KW_GUARDED_BY(mutex_);
  std::vector<std::shared_ptr<GADSDKCoreWebView>> activeViewSDKCoreWebViews_ KW_GUARDED_BY(mutex_);
};

/*
 * Runs the ad-URL question cycle against the shared hidden SDK core page. buildAdURL refreshes the
 * page when it is due, queues a Question under a serial, arms a per-serial timeout and subscribes
 * once to the page's next load notification. The load handler then either sends each waiting
 * question from the serial URL queue under a new request ID, or fails it. The gmsg handler
 * callbacks take the sent question back by that ID. All bookkeeping sits under mutex_, and every
 * client call goes through answer(), which posts it to the main queue against a weak client. A
 * separate list keeps running monitor pages up to a fixed cap.
 */
#include "ads/core/web/GADSDKCoreController.h"

#include <charconv>
#include <cmath>

#include "ads/core/device/GADApplication.h"
#include "ads/core/public/GADRequest.h"
#include "ads/core/seams/GADCreativeClasses.h"
#include "ads/core/stats/GADTiming.h"
#include "ads/core/util/GADCategories.h"
#include "ads/core/util/GADMacros.h"
#include "platform/device/UserDefaults.h"
#include "platform/foundation/Json.h"
#include "platform/foundation/Mutex.h"

namespace {

// Function-local statics are built on first use; sharedMutex() guards the slot returned by
// sharedSlot().
kw::Mutex& sharedMutex() {
  static kw::Mutex mutex;
  return mutex;
}

std::shared_ptr<GADSDKCoreController>& sharedSlot() {
  static std::shared_ptr<GADSDKCoreController> shared;
  return shared;
}

std::optional<std::string> stringConstant(const kw::Dictionary& constants, std::string_view key) {
  auto found = constants.find(key);
  // A missing key and a non-string value both give nullopt.
  if (found == constants.end() || !found->second.isString()) return std::nullopt;
  return *found->second.asString();
}

// The integer a number formatter reads from `text` (digits with an optional sign and
// fraction); nullopt for anything else.
std::optional<int64_t> integerFromText(const std::string& text) {
  // from_chars must consume the whole text, so "12abc" fails. It also reads exponents ("1e3" gives
  // 1000). The 9e18 bound keeps the cast inside int64_t, and the cast truncates toward zero:
  // "12.9" gives 12 and "-3.5" gives -3.
  double value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value) ||
      std::fabs(value) > 9.0e18)
    return std::nullopt;
  return static_cast<int64_t>(value);
}

// A value that a JSON object can hold as it is.
bool isJSONSafe(const kw::Value& value) {
  // The value is checked inside a one-key object, the way it will sit inside the extras
  // dictionary.
  return kw::isValidJsonObject(kw::Value(kw::Dictionary{{"key", value}}));
}

}  // namespace

std::shared_ptr<GADSDKCoreController> GADSDKCoreController::sharedInstance() {
  kw::MutexLock lock(sharedMutex());
  auto& shared = sharedSlot();
  // The lock is held across construction and start(), so racing callers get one controller.
  // reset() on a raw pointer gives it an owning shared_ptr, which weak_from_this() in start()
  // needs.
  if (!shared) {
    shared.reset(new GADSDKCoreController());
    shared->start();
  }
  return shared;
}

void GADSDKCoreController::resetForTesting() {
  std::shared_ptr<GADSDKCoreController> old;
  {
    kw::MutexLock lock(sharedMutex());
    // The old controller is swapped out under the lock but destroyed only when `old` leaves scope,
    // after the lock is released, so its destructor never runs while holding sharedMutex.
    old.swap(sharedSlot());
  }
}

GADSDKCoreController::GADSDKCoreController()
    : requestURLQueue_(kw::DispatchQueue::serial("com.dadoza.rodud.sdk-core-controller-url")) {}

void GADSDKCoreController::start() {
  activeSDKCoreWebView_ = GADSDKCoreWebView::make();
  // The handler gets a weak reference, so it does not keep the controller alive.
  activeSDKCoreWebView_->SDKCoreGMSGHandler()->setDelegate(weak_from_this());
}

GADSDKCoreController::~GADSDKCoreController() {
  if (activeSDKCoreWebView_) activeSDKCoreWebView_->removeObserver(this);
}

void GADSDKCoreController::buildAdURL(const std::shared_ptr<GADSDKCoreControllerDelegate>& client) {
  // The refresh comes first, so a stale or failed page is already reloading when the question
  // joins the queue.
  refreshActiveWebViewSDKCore();
  uint64_t serial = 0;
  {
    kw::MutexLock lock(mutex_);
    serial = nextQuestion_++;
    pendingActiveWebViewLoadDelegates_.push_back(Question{serial, client});
  }
  // An unanswered question would keep its slot busy for good.
  std::weak_ptr<GADSDKCoreController> weak = weak_from_this();
  // The timeout looks the question up by serial, so it finds it whether it is still waiting for
  // the load or already sent. A question answered earlier is no longer found.
  kw::DispatchQueue::main()->afterSeconds(kAnswerTimeoutSeconds, [weak, serial] {
    if (auto controller = weak.lock()) controller->answerTimedOut(serial);
  });
  // Each call adds one one-time subscription.
  observeSDKCoreWebViewForSDKCoreLoadRequestCompleted();
}

std::shared_ptr<GADSDKCoreWebView> GADSDKCoreController::nextSDKCoreWebView() {
  removeFinishedActiveViewWebViews();
  // Each call makes its own page, separate from the active one, after pruning finished cached
  // pages.
  auto page = GADSDKCoreWebView::make();
  page->refreshSDKCore();
  return page;
}

void GADSDKCoreController::finishedUsingSDKCoreWebView(
    const std::shared_ptr<GADSDKCoreWebView>& page) {
  // Only a page with a web view that has not had its unload ping is cached; any other is let go
  // when the caller drops its reference.
  if (page && page->webView() && !page->webView()->activeViewUnloadPingReceived())
    cacheRunningActiveViewWebView(page);
}

void GADSDKCoreController::cacheRunningActiveViewWebView(
    const std::shared_ptr<GADSDKCoreWebView>& page) {
  {
    kw::MutexLock lock(mutex_);
    activeViewSDKCoreWebViews_.push_back(page);
  }
  // Pruning right after the append enforces the cap at once.
  removeFinishedActiveViewWebViews();
}

void GADSDKCoreController::removeFinishedActiveViewWebViews() {
  std::vector<std::shared_ptr<GADSDKCoreWebView>> finished;
  {
    kw::MutexLock lock(mutex_);
    std::vector<std::shared_ptr<GADSDKCoreWebView>> kept;
    // Walking from the newest means that with six running pages the four newest are kept, in
    // reverse order, and the two oldest go to `finished` together with any page lacking a web view
    // or already pinged.
    for (auto it = activeViewSDKCoreWebViews_.rbegin(); it != activeViewSDKCoreWebViews_.rend();
         ++it) {
      const bool running = (*it)->webView() && !(*it)->webView()->activeViewUnloadPingReceived();
      if (running && kept.size() < kMaximumRunningActiveViewWebViews)
        kept.push_back(*it);
      else
        finished.push_back(*it);
    }
    activeViewSDKCoreWebViews_ = std::move(kept);
  }
  // Pages are marked pinged after mutex_ is released. The marking must come before the calls
  // below, or finishedUsingSDKCoreWebView would put running pages straight back into the cache.
  GADRunSynchronouslyOnMainThread([&finished] {
    for (const auto& page : finished) {
      if (page->webView()) page->webView()->setActiveViewUnloadPingReceived(true);
    }
  });
  for (const auto& page : finished) finishedUsingSDKCoreWebView(page);
}

size_t GADSDKCoreController::runningActiveViewWebViewCount() const {
  kw::MutexLock lock(mutex_);
  return activeViewSDKCoreWebViews_.size();
}

void GADSDKCoreController::refreshActiveWebViewSDKCore() {
  const uint64_t now = GADAbsoluteTime::absoluteTimeInMilliseconds();
  const GADSDKCoreState state = activeSDKCoreWebView_->state();
  bool reload = false;
  {
    kw::MutexLock lock(mutex_);
    // Example: last refresh at 1000 ms and now 3601001 ms gives a difference of 3600001, which is
    // over the hour, so the page reloads. A timestamp of 0 makes any time past the first hour
    // count as due.
    reload = state == GADSDKCoreState::NotLoaded || state == GADSDKCoreState::Failed ||
             reloadBeforeNextQuestion_ ||
             now - lastWebViewRefreshTimestamp_ > kRefreshIntervalMilliseconds;
    if (!reload) return;
    // Each reload asks for constants again after the next load.
    SDKConstantsNeedReload_ = true;
    reloadBeforeNextQuestion_ = false;
    lastWebViewRefreshTimestamp_ = now;
  }
  // The reload starts outside mutex_.
  activeSDKCoreWebView_->refreshSDKCore();
}

void GADSDKCoreController::observeSDKCoreWebViewForSDKCoreLoadRequestCompleted() {
  // The subscription fires once, so the load handler must subscribe again while questions remain.
  activeSDKCoreWebView_->addObserverForOneTimeNotification(shared_from_this());
}

void GADSDKCoreController::didFinishLoadingSDKCoreInSDKCoreWebView(
    const std::shared_ptr<GADSDKCoreWebView>&) {
  // The handler works on the active page and ignores the page it is given.
  auto page = activeSDKCoreWebView_;
  bool askConstants = false;
  {
    kw::MutexLock lock(mutex_);
    // The flag is cleared only when the constants arrive, so a page that never sends them is asked
    // again after its next load.
    askConstants = SDKConstantsNeedReload_ && page->state() == GADSDKCoreState::Loaded;
  }
  if (askConstants) {
    kw::Dictionary version{{"js", GADRequest::sdkVersion()}};
    page->executeJavaScriptCommand("DEZE_getSdkConstants(" +
                                   GADMacros::dictionaryToJSONString(version) + ");");
  }
  bool clientsRemain = false;
  std::vector<Question> toAsk;
  std::vector<Question> toFail;
  {
    kw::MutexLock lock(mutex_);
    while (!pendingActiveWebViewLoadDelegates_.empty()) {
      const GADSDKCoreState state = page->state();
      // While the page is still loading, the draining stops and the rest of the queue waits for
      // the next notification.
      if (state == GADSDKCoreState::Loading) break;
      Question question = pendingActiveWebViewLoadDelegates_.front();
      pendingActiveWebViewLoadDelegates_.erase(pendingActiveWebViewLoadDelegates_.begin());
      (state == GADSDKCoreState::Loaded ? toAsk : toFail).push_back(std::move(question));
    }
    // A page that never loaded gets its timestamp reset, so the next refresh is due by the
    // interval test as well.
    if (!page->hasSDKCoreLoadedAtLeastOnce()) lastWebViewRefreshTimestamp_ = 0;
    clientsRemain = !pendingActiveWebViewLoadDelegates_.empty();
  }
  // Clients are reached outside mutex_, through the URL queue or the main queue.
  for (Question& question : toAsk) asynchronouslyRequestURLForDelegate(std::move(question));
  for (Question& question : toFail)
    answer(question.client, [](GADSDKCoreControllerDelegate& c) { c.failedJavaScriptFile(); });
  if (clientsRemain) observeSDKCoreWebViewForSDKCoreLoadRequestCompleted();
}

void GADSDKCoreController::asynchronouslyRequestURLForDelegate(Question question) {
  std::weak_ptr<GADSDKCoreController> weak = weak_from_this();
  requestURLQueue_->async([weak, question] {
    auto controller = weak.lock();
    // If the controller or the client is gone, nothing is sent.
    auto client = question.client.lock();
    if (!controller || !client) return;
    std::string requestID;
    {
      kw::MutexLock lock(controller->mutex_);
      // Request IDs come from their own counter starting at 1 and are independent of question
      // serials.
      requestID = std::to_string(controller->requestID_++);
    }
    // The client learns its ID before it is asked for parameters, as the delegate's contract
    // states.
    client->setRequestID(requestID);
    auto parameters = client->requestParameters();
    auto json = adRequestParameterJSONFromParameters(parameters);
    // Both nullopt from the client and "" from a failed JSON write end the question here.
    if (!json || json->empty()) {
      // Nothing the page could read: the question ends here, before anything is sent.
      answer(question.client, [](GADSDKCoreControllerDelegate& c) {
        c.failedToBuildAdURLWithError(GADRequestError::errorWithCode(
            kGADErrorInvalidRequest, std::string("The ad request parameters cannot be sent.")));
      });
      return;
    }
    {
      kw::MutexLock lock(controller->mutex_);
      // The question is stored before the command runs, so even a quick answer finds it.
      controller->pendingBuildAdURLDelegates_[requestID] = question;
    }
    GADSDKCoreWebView::Command command;
    command.script = "DEZE_buildAdURL(" + *json + ");";
    // Each of the answer callbacks, the timeout and this drop callback removes the question
    // through takePending or the same map, so only the first of them reaches the client.
    command.dropped = [weak, requestID] {
      auto owner = weak.lock();
      if (!owner) return;
      if (auto dropped = owner->takePending(requestID)) {
        answer(dropped->client, [](GADSDKCoreControllerDelegate& c) {
          c.failedToBuildAdURLWithError(GADRequestError::errorWithCode(
              kGADErrorTimeout, std::string("The SDK core dropped the ad request.")));
        });
      }
    };
    controller->activeSDKCoreWebView_->executeJavaScriptCommand(std::move(command));
  });
}

std::optional<std::string> GADSDKCoreController::adRequestParameterJSONFromParameters(
    const std::optional<kw::Dictionary>& parameters) {
  if (!parameters) return std::nullopt;
  // Only a dictionary under "extras" is sanitised: each non-JSON value is replaced by its
  // description text. A non-JSON value under any other key makes the write fail and gives "".
  kw::Dictionary cleaned = *parameters;
  auto extras = cleaned.find("extras");
  if (extras != cleaned.end() && extras->second.isDictionary()) {
    bool replaced = false;
    kw::Dictionary safe = *extras->second.asDictionary();
    for (auto& [key, value] : safe) {
      if (isJSONSafe(value)) continue;
      value = kw::Value(value.description());
      replaced = true;
    }
    // The extras are written back only when something was replaced.
    if (replaced) extras->second = kw::Value(std::move(safe));
  }
  auto json = kw::writeJson(kw::Value(std::move(cleaned)));
  return json.ok() ? json.value() : std::string();
}

std::optional<GADSDKCoreController::Question> GADSDKCoreController::takePending(
    const std::string& requestID) {
  kw::MutexLock lock(mutex_);
  auto found = pendingBuildAdURLDelegates_.find(requestID);
  if (found == pendingBuildAdURLDelegates_.end()) return std::nullopt;
  Question question = found->second;
  // Erasing on take makes each request ID answerable once.
  pendingBuildAdURLDelegates_.erase(found);
  return question;
}

void GADSDKCoreController::answerTimedOut(uint64_t serial) {
  std::optional<Question> question;
  {
    kw::MutexLock lock(mutex_);
    auto waiting = std::find_if(pendingActiveWebViewLoadDelegates_.begin(),
                                pendingActiveWebViewLoadDelegates_.end(),
                                [serial](const Question& q) { return q.serial == serial; });
    // The queue waiting for the load is searched first. The sent map is keyed by request ID, so
    // there the serial has to be found by a linear scan.
    if (waiting != pendingActiveWebViewLoadDelegates_.end()) {
      question = *waiting;
      pendingActiveWebViewLoadDelegates_.erase(waiting);
    }
    for (auto it = pendingBuildAdURLDelegates_.begin();
         !question && it != pendingBuildAdURLDelegates_.end(); ++it) {
      if (it->second.serial != serial) continue;
      question = it->second;
      pendingBuildAdURLDelegates_.erase(it);
      break;
    }
    // If the question was already answered, the timeout does nothing and does not force a reload.
    if (!question) return;
    // A silent page is reloaded before the next question.
    reloadBeforeNextQuestion_ = true;
  }
  answer(question->client, [](GADSDKCoreControllerDelegate& c) {
    c.failedToBuildAdURLWithError(GADRequestError::errorWithCode(
        kGADErrorTimeout, std::string("The SDK core did not answer the ad request.")));
  });
}

void GADSDKCoreController::answer(const std::weak_ptr<GADSDKCoreControllerDelegate>& client,
                                  std::function<void(GADSDKCoreControllerDelegate&)> call) {
  kw::DispatchQueue::main()->async([client, call = std::move(call)] {
    // The client is looked up only when the block runs on the main queue; a gone client is
    // skipped.
    if (auto held = client.lock()) call(*held);
  });
}

void GADSDKCoreController::SDKCoreGMSGHandlerLoadAdParameters(const kw::Dictionary& parameters,
                                                              const std::string& requestID) {
  // Unknown IDs, and IDs already answered or timed out, are ignored.
  auto question = takePending(requestID);
  if (!question) return;
  answer(question->client,
         [parameters](GADSDKCoreControllerDelegate& c) { c.loadAdURLWithParameters(parameters); });
}

void GADSDKCoreController::SDKCoreGMSGHandlerLoadAd(const std::shared_ptr<GADAd>& ad,
                                                    const kw::Value& headers,
                                                    const std::string& requestID) {
  auto question = takePending(requestID);
  if (!question) return;
  answer(question->client,
         [ad, headers](GADSDKCoreControllerDelegate& c) { c.loadAd(ad, headers); });
}

void GADSDKCoreController::SDKCoreGMSGHandlerDidReceiveInvalidAdParameters(
    const kw::Dictionary& parameters, const std::string& requestID) {
  auto question = takePending(requestID);
  if (!question) return;
  // The rejected parameters are logged before the client is told.
  GADMacros::pubLog("Invalid Request: " + kw::Value(parameters).description());
  answer(question->client, [](GADSDKCoreControllerDelegate& c) { c.invalidJavaScriptRequest(); });
}

void GADSDKCoreController::SDKCoreGMSGHandlerDidReceiveUnreadableAd(const std::string& requestID) {
  auto question = takePending(requestID);
  if (!question) return;
  answer(question->client, [](GADSDKCoreControllerDelegate& c) {
    // This error carries no message text, unlike the other failures here.
    c.failedToBuildAdURLWithError(GADRequestError::errorWithCode(kGADErrorReceivedInvalidResponse));
  });
}

void GADSDKCoreController::SDKCoreGMSGHandlerLoadSDKConstants(const kw::Dictionary& constants) {
  auto interceptor = GADMRAIDInterceptor();
  // A missing or non-string path is passed on as nullopt.
  interceptor->setBannerImplementationPath(stringConstant(constants, "mraid_banner_path"));
  interceptor->setInterstitialImplementationPath(
      stringConstant(constants, "mraid_interstitial_path"));
  interceptor->setExpandedBannerImplementationPath(
      stringConstant(constants, "mraid_expanded_banner_path"));
  // Only the exact text "1" disallows; anything else, including no value, allows.
  if (stringConstant(constants, "mraid_disable_redirect") == "1")
    interceptor->disallow();
  else
    interceptor->allow();

  // With the key present, anything other than a JSON array made only of numbers stores nullopt.
  // With the key absent, the previous intervals stay.
  if (auto intervals = stringConstant(constants, "active_view_sampling_intervals")) {
    std::optional<kw::Array> numbers;
    auto decoded = gad_decodedJSONObjectError(*intervals);
    if (decoded.ok() && decoded.value().isArray()) {
      numbers = *decoded.value().asArray();
      for (const kw::Value& element : *numbers) {
        if (!(element.isInteger() || element.isReal())) numbers.reset();
        if (!numbers) break;
      }
    }
    kw::MutexLock lock(mutex_);
    activeViewMonitorRefreshIntervals_ = numbers;
  }
  if (auto size = stringConstant(constants, "discardable_storekitcontroller_cache_size")) {
    // Text that does not read as an integer leaves the cache size unchanged.
    if (auto value = integerFromText(*size))
      GADApplication::sharedApplication().setDiscardableStoreProductViewControllerAppCacheMaxSize(
          *value);
  }
  for (const char* key : {"bad_ad_report_path", "as_domains", "native_ad_support_url",
                          "gad_web_view_cache_max_capacity"}) {
    auto text = stringConstant(constants, key);
    // Missing or empty values leave whatever is already stored under that key.
    if (text && !text->empty()) kw::UserDefaults::standard().setObject(*text, key);
  }
  kw::MutexLock lock(mutex_);
  // The flag is cleared last, after every constant has been applied.
  SDKConstantsNeedReload_ = false;
}

bool GADSDKCoreController::SDKConstantsNeedReload() const {
  kw::MutexLock lock(mutex_);
  return SDKConstantsNeedReload_;
}

std::optional<kw::Array> GADSDKCoreController::activeViewMonitorRefreshIntervals() const {
  kw::MutexLock lock(mutex_);
  return activeViewMonitorRefreshIntervals_;
}

size_t GADSDKCoreController::pendingBuildAdURLCount() const {
  kw::MutexLock lock(mutex_);
  return pendingBuildAdURLDelegates_.size();
}

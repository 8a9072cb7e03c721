/*
 * Runs beta update checks on a serial queue and offers a found update on the main thread. Both
 * entry points go through checkThenOffer, then maybeGetUpdate, then the client request. On success
 * the queue stores the update (only when the answer has "url") and arms a suspension. On failure
 * it marks a retry and asks again after kCLSBetaRetrySeconds. The completion then passes the held
 * update to didGetUpdate, which shows a single alert; the delegate method either drops the update
 * on the queue or opens its URL. The mutex guards the shared fields, and checksSuspended_ is
 * atomic and read without it.
 */
#include "crashreporter/CLSBetaController.h"

#include "crashreporter/CLSLogging.h"
#include "crashreporter/setup/CLSApplicationFacts.h"
#include "platform/device/MainBundle.h"
#include "platform/uikit/UIApplication.h"

CLSBetaController::CLSBetaController()
    : queue_(kw::DispatchQueue::serial("com.durodezazar.beta")) {}

void CLSBetaController::setBetaClient(std::shared_ptr<CLSBetaClient> client) {
  std::lock_guard lock(mutex_);
  client_ = std::move(client);
}

std::shared_ptr<CLSBetaClient> CLSBetaController::betaClient() const {
  std::lock_guard lock(mutex_);
  return client_;
}

void CLSBetaController::setSettings(std::shared_ptr<CLSSettings> settings) {
  std::lock_guard lock(mutex_);
  settings_ = std::move(settings);
}

std::shared_ptr<CLSSettings> CLSBetaController::settings() const {
  std::lock_guard lock(mutex_);
  return settings_;
}

std::shared_ptr<CLSBetaUpdate> CLSBetaController::update() const {
  std::lock_guard lock(mutex_);
  return update_;
}

std::shared_ptr<kw::UIAlertView> CLSBetaController::updateAvailableAlert() const {
  std::lock_guard lock(mutex_);
  return updateAvailableAlert_;
}

kw::Dictionary CLSBetaController::appInfoDictionary() const {
  return kw::MainBundle::infoDictionary();
}

void CLSBetaController::checkForUpdate() {
  checkThenOffer();
}

void CLSBetaController::applicationWillEnterForeground() {
  checkThenOffer();
}

void CLSBetaController::checkThenOffer() {
  // Held weakly so a pending check does not keep the controller alive. update() is read when the
  // completion runs, so an update held from an earlier check can be offered again.
  std::weak_ptr<CLSBetaController> weak = weak_from_this();
  maybeGetUpdate([weak] {
    if (auto self = weak.lock()) self->didGetUpdate(self->update());
  });
}

bool CLSBetaController::shouldGetUpdates() const {
  return CLSBetaUpdatesApply() && !checksSuspended_.load() && settings() != nullptr;
}

void CLSBetaController::maybeGetUpdate(std::function<void()> completion) {
  // Checked on the calling thread before anything is queued; shared_from_this needs the controller
  // to be owned by a shared_ptr.
  if (!shouldGetUpdates()) return;
  auto self = shared_from_this();
  queue_->async([self, completion = std::move(completion)] {
    // A request made while a retry waits is dropped together with its completion.
    if (self->retrying_) return;  // the retry that waits will ask
    auto client = self->betaClient();
    auto current = self->settings();
    if (!client || !current) return;
    CLSDebugLogFormat("[Durodezazar] Loading beta update");
    client->getUpdateWithURL(current->betaUpdateEndpoint(),
                             [self, completion](const kw::Result<kw::Dictionary>& result) {
                               if (result.ok()) {
                                 // Hops back to the queue because retrying_ and the update are
                                 // only handled there; the answer dictionary is captured by copy.
                                 self->queue_->async([self, answer = result.value(), completion] {
                                   self->temporarilySuspendChecks();
                                   self->retrying_ = false;
                                   CLSDebugLogFormat("[Durodezazar] Beta update loaded");
                                   // An answer without "url" leaves any previously held update in
                                   // place.
                                   if (answer.count("url")) {
                                     auto update = CLSBetaUpdate::initWithDictionary(answer);
                                     std::lock_guard lock(self->mutex_);
                                     self->update_ = std::move(update);
                                   }
                                   if (completion) completion();
                                 });
                                 return;
                               }
                               CLSDebugLogFormat("[Durodezazar] Failed to load beta update");
                               CLSDebugLogFormat("[Durodezazar] Beta update load scheduled (%lld)",
                                                 static_cast<long long>(kCLSBetaRetrySeconds));
                               // The flag is set on the queue because only the queue may touch it.
                               self->queue_->sync([&] { self->retrying_ = true; });
                               self->queue_->afterSeconds(kCLSBetaRetrySeconds, [self, completion] {
                                 self->retrying_ = false;
                                 // Re-entering maybeGetUpdate re-checks shouldGetUpdates, so a
                                 // suspension or lost settings stops the retry, and the original
                                 // completion is carried forward.
                                 self->maybeGetUpdate(completion);
                               });
                             });
  });
}

void CLSBetaController::temporarilySuspendChecks() {
  std::weak_ptr<CLSBetaController> weak = weak_from_this();
  kw::DispatchQueue::main()->async([weak] {
    auto self = weak.lock();
    if (!self) return;
    auto current = self->settings();
    if (!current) return;
    self->checksSuspended_.store(true);
    // The duration comes from the settings at the time this block runs on the main thread; the
    // timer holds the controller only weakly.
    auto timer = kw::DispatchTimer::make(
        kw::DispatchQueue::main(),
        kw::Clock::seconds(static_cast<double>(current->betaUpdateSuspendDurationSecs())), false,
        [weak] {
          if (auto owner = weak.lock()) owner->allowChecks();
        });
    std::shared_ptr<kw::DispatchTimer> previous;
    {
      std::lock_guard lock(self->mutex_);
      previous = std::exchange(self->checkSuspensionTimer_, timer);
    }
    // The previous timer is swapped out under the lock and cancelled outside it, so only the
    // newest suspension clears the flag.
    if (previous) previous->cancel();
    timer->start();
  });
}

void CLSBetaController::allowChecks() {
  checksSuspended_.store(false);
  std::shared_ptr<kw::DispatchTimer> timer;
  {
    std::lock_guard lock(mutex_);
    timer = std::exchange(checkSuspensionTimer_, nullptr);
  }
  if (timer) timer->cancel();
}

void CLSBetaController::didGetUpdate(std::shared_ptr<CLSBetaUpdate> update) {
  // Without a URL there is nothing to install, so no alert is shown.
  if (!update || !update->url()) return;
  auto self = shared_from_this();
  kw::DispatchQueue::main()->async([self, update] {
    {
      std::lock_guard lock(self->mutex_);
      // One update alert at a time.
      if (self->alertPending_) return;
      self->alertPending_ = true;
    }
    // Without a version the message stands alone rather than naming a missing one.
    const std::string message = update->version()
                                    ? update->promptMessage() + "\n" + *update->version()
                                    : update->promptMessage();
    // The controller is the alert's delegate, and the install label is its only other button.
    auto alert = std::make_shared<kw::UIAlertView>(
        update->promptTitle(), message, std::static_pointer_cast<kw::UIAlertViewDelegate>(self),
        update->cancelLabel(), std::vector<std::string>{update->installLabel()});
    {
      std::lock_guard lock(self->mutex_);
      self->updateAvailableAlert_ = alert;
    }
    alert->show();
  });
}

void CLSBetaController::alertViewClickedButtonAtIndex(const std::shared_ptr<kw::UIAlertView>& alert,
                                                      int64_t index) {
  std::shared_ptr<CLSBetaUpdate> update;
  {
    std::lock_guard lock(mutex_);
    // Taps from any alert other than the current one are ignored; clearing alertPending_ lets the
    // next offer show.
    if (!alert || alert != updateAvailableAlert_) return;
    updateAvailableAlert_.reset();
    alertPending_ = false;
    update = update_;
  }
  if (index == alert->cancelButtonIndex()) {
    auto self = shared_from_this();
    // Cleared on the queue so the drop is ordered after checks already queued there.
    queue_->async([self] {
      std::lock_guard lock(self->mutex_);
      self->update_.reset();
    });
    return;
  }
  // The update stays held: a later check without a URL offers it again.
  if (update && update->url()) {
    // Opens the URL only when a shared application is available.
    if (auto application = CLSApplicationSharedApplication()) application->openURL(*update->url());
  }
}

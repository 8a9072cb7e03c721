// CLSBetaController: for builds given to testers, asks the server whether a newer test build
// exists and offers it in an alert whose install button opens the build's URL. A successful
// check suspends further checks for the settings' suspension period (default 3600 seconds);
// a failed one is tried again every 900 seconds, and a check asked for meanwhile is dropped.
// At most one update alert is shown at a time.
//
// Checks, the retry flag and the held update live on the serial queue
// "com.durodezazar.beta"; the suspension timer, the alert and the user's choice on the main
// thread. Thread-safe.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

#include "crashreporter/CLSBetaClient.h"
#include "crashreporter/CLSBetaUpdate.h"
#include "crashreporter/CLSSettings.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/uikit/UIAlertView.h"

inline constexpr double kCLSBetaRetrySeconds = 900;

class CLSBetaController : public std::enable_shared_from_this<CLSBetaController>,
                          public kw::UIAlertViewDelegate {
 public:
  CLSBetaController();

  void setBetaClient(std::shared_ptr<CLSBetaClient> client);
  std::shared_ptr<CLSBetaClient> betaClient() const;
  void setSettings(std::shared_ptr<CLSSettings> settings);
  std::shared_ptr<CLSSettings> settings() const;

  // Both check (when checks are due) and then offer the held update.
  void checkForUpdate();
  void applicationWillEnterForeground();
  // Asks the server when shouldGetUpdates; `completion` runs on the queue after a
  // successful answer (never after a dropped or failed one).
  void maybeGetUpdate(std::function<void()> completion);
  // Beta updates apply, checks are not suspended, and there are settings.
  bool shouldGetUpdates() const;
  void temporarilySuspendChecks();
  void allowChecks();
  // Shows the update alert (main queue) when the update has a URL.
  void didGetUpdate(std::shared_ptr<CLSBetaUpdate> update);

  // UIAlertViewDelegate: any button but cancel opens the update's URL; cancel drops it.
  void alertViewClickedButtonAtIndex(const std::shared_ptr<kw::UIAlertView>& alert,
                                     int64_t index) override;

  kw::Dictionary appInfoDictionary() const;
  bool checksSuspended() const { return checksSuspended_.load(); }
  std::shared_ptr<CLSBetaUpdate> update() const;
  std::shared_ptr<kw::UIAlertView> updateAvailableAlert() const;
  const std::shared_ptr<kw::DispatchQueue>& queue() const { return queue_; }

 private:
  void checkThenOffer();

  std::shared_ptr<kw::DispatchQueue> queue_;
  std::atomic<bool> checksSuspended_{false};
  // Touched on the queue only.
  bool retrying_ = false;
  mutable std::mutex mutex_;  // guards the fields below
  std::shared_ptr<CLSBetaClient> client_;
  std::shared_ptr<CLSBetaUpdate> update_;
  std::shared_ptr<CLSSettings> settings_;
  std::shared_ptr<kw::DispatchTimer> checkSuspensionTimer_;
  std::shared_ptr<kw::UIAlertView> updateAvailableAlert_;
  bool alertPending_ = false;
};

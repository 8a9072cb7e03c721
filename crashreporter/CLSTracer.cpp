/*
 * Builds a tracer with its own serial queue, a repeating timer and an open trace file, then
 * subscribes it to the application notifications listed below. Timer ticks and notifications reach
 * it from other threads and are moved onto that queue, where each one increments a counter and
 * writes a debug-log line. Every callback holds only a weak pointer, so once the last owner lets
 * go, a pending tick or notification does nothing. The destructor undoes construction in reverse:
 * it stops observing, cancels the timer and closes the file.
 */
#include "crashreporter/CLSTracer.h"

#include <fcntl.h>
#include <unistd.h>

#include <vector>

#include "crashreporter/setup/CLSDebugLog.h"
#include "platform/device/DeviceRoot.h"

// Built once, on the first call; a function-local static makes that initialization thread-safe.
const std::vector<std::string>& CLSTracer::observedNotificationNames() {
  static const std::vector<std::string> kNames = {
      "UIDeviceOrientationDidChangeNotification",
      "UIDeviceBatteryStateDidChangeNotification",
      "UIDeviceBatteryLevelDidChangeNotification",
      "UIDeviceProximityStateDidChangeNotification",
      "UIApplicationDidEnterBackgroundNotification",
      "UIApplicationWillEnterForegroundNotification",
      "UIApplicationProtectedDataWillBecomeUnavailable",
      "UIApplicationProtectedDataDidBecomeAvailable",
      "UIApplicationDidFinishLaunchingNotification",
      "UIApplicationDidBecomeActiveNotification",
      "UIApplicationWillResignActiveNotification",
      "UIApplicationDidReceiveMemoryWarningNotification",
      "UIApplicationWillTerminateNotification",
      "UIApplicationSignificantTimeChangeNotification",
      "UIApplicationWillChangeStatusBarOrientationNotification",
      "UIApplicationDidChangeStatusBarOrientationNotification",
      "UIApplicationWillChangeStatusBarFrameNotification",
      "UIApplicationDidChangeStatusBarFrameNotification",
      "UIKeyboardWillChangeFrameNotification",
      "UIKeyboardDidChangeFrameNotification",
      "UIWindowDidBecomeVisibleNotification",
      "UIWindowDidBecomeHiddenNotification",
      "UIWindowDidBecomeKeyNotification",
      "UIWindowDidResignKeyNotification",
      "UIKeyboardWillShowNotification",
      "UIKeyboardDidShowNotification",
      "UIKeyboardWillHideNotification",
      "UIKeyboardDidHideNotification",
      "UITableViewSelectionDidChangeNotification",
  };
  return kNames;
}

std::shared_ptr<CLSTracer> CLSTracer::initWithPath(const std::string& path) {
  std::shared_ptr<CLSTracer> tracer(new CLSTracer());
  tracer->queue_ = kw::DispatchQueue::serial("com.durodezazar.tracing");
  std::weak_ptr<CLSTracer> weak = tracer;
  // The timer is made before the file is opened but started only at the end, so a failed open
  // returns before any sample is scheduled.
  tracer->samplingTimer_ =
      kw::DispatchTimer::make(tracer->queue_, kw::Clock::seconds(kSamplingInterval), true, [weak] {
        if (auto self = weak.lock()) self->sample();
      });

  kw::Result<std::filesystem::path> host = kw::DeviceRoot::hostPath(path);
  tracer->fileDescriptor_ =
      host ? open(host.value().c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644) : -1;
  // Returning here drops the only strong reference; the destructor then cancels the unstarted
  // timer, and no observer has been added yet.
  if (tracer->fileDescriptor_ < 0) return nullptr;

  kw::NotificationCenter& center = kw::NotificationCenter::defaultCenter();
  for (const std::string& name : observedNotificationNames()) {
    // The tracer's address is the observer token, the same one the destructor passes to
    // removeObserver.
    center.addObserver(tracer.get(), name, nullptr, [weak](const kw::Notification& n) {
      if (auto self = weak.lock()) self->handleInitialNotification(n);
    });
  }

  // The timer's first fire is one interval away; the first sample is taken now.
  tracer->queue_->async([weak] {
    if (auto self = weak.lock()) self->sample();
  });
  tracer->samplingTimer_->start();
  return tracer;
}

CLSTracer::~CLSTracer() {
  kw::NotificationCenter::defaultCenter().removeObserver(this);
  if (samplingTimer_) samplingTimer_->cancel();
  if (fileDescriptor_ >= 0) close(fileDescriptor_);
}

void CLSTracer::handleInitialNotification(const kw::Notification& notification) {
  // This works because the private constructor means every tracer is owned by the shared_ptr from
  // initWithPath; the notification is copied into the block because the block runs after this call
  // returns.
  std::weak_ptr<CLSTracer> weak = weak_from_this();
  queue_->async([weak, notification] {
    if (auto self = weak.lock()) self->handleNotification(notification);
  });
}

void CLSTracer::handleNotification(const kw::Notification& notification) {
  // Atomic so that sampleCount and notificationCount can be read from any thread.
  notifications_.fetch_add(1);
  CLSDebugLog(("[Durodezazar] Tracer: " + notification.name).c_str());
}

void CLSTracer::sample() {
  samples_.fetch_add(1);
  CLSDebugLog("[Durodezazar] Tracer: sampling");
}

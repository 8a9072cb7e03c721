// CLSTracer: a sampling tracer of the application's life (orientation, battery, proximity,
// background and foreground, keyboard, windows, status bar) into a trace file. The crash
// reporter defines it but never makes one; it only notes what it sees in the debug log.
// Thread-safe: notifications and samples are handled on its serial queue
// "com.durodezazar.tracing".
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/NotificationCenter.h"

class CLSTracer : public std::enable_shared_from_this<CLSTracer> {
 public:
  // Seconds between samples; the first sample is taken at once.
  static constexpr double kSamplingInterval = 60;

  // Opens (creating or truncating, mode 0644) the trace file at the device path, starts
  // sampling and observes the application's notifications. nullptr when the file cannot be
  // opened.
  static std::shared_ptr<CLSTracer> initWithPath(const std::string& path);
  ~CLSTracer();
  CLSTracer(const CLSTracer&) = delete;
  CLSTracer& operator=(const CLSTracer&) = delete;

  // Hops to the tracer's queue and handles the notification there.
  void handleInitialNotification(const kw::Notification& notification);
  void handleNotification(const kw::Notification& notification);
  void sample();

  // Counts, for tests and diagnostics.
  uint64_t sampleCount() const { return samples_.load(); }
  uint64_t notificationCount() const { return notifications_.load(); }
  const std::shared_ptr<kw::DispatchQueue>& queue() const { return queue_; }

  // The names of the notifications the tracer observes.
  static const std::vector<std::string>& observedNotificationNames();

 private:
  CLSTracer() = default;

  std::shared_ptr<kw::DispatchQueue> queue_;
  std::shared_ptr<kw::DispatchTimer> samplingTimer_;
  int fileDescriptor_ = -1;
  std::atomic<uint64_t> samples_{0};
  std::atomic<uint64_t> notifications_{0};
};

// The crash reporter's version.
struct DurodezazarPlaceholderStatic {
  static const char* version() { return "2.2.9"; }
};

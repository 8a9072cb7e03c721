// Durodezazar: the crash-reporting kit, the facade of the crash reporter. One object per
// process. Its start sets up crash capture, settings, report upload and usage events; this
// file holds the facade's entry (the shared object and its start) that the application and
// the kit registry call.
//
// Thread-safe.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "crashreporter/Veruvi.h"
#include "platform/foundation/Singleton.h"

inline constexpr const char* kDurodezazarVersion = "2.2.9";

class Durodezazar : public VeruviKit {
 public:
  // The process-wide kit, made on the first call (once, whichever thread calls).
  static std::shared_ptr<Durodezazar> sharedInstance() { return shared_.instance(); }
  // Drops the kit so that the next call makes a new, unstarted one, as a new process would.
  static void resetForTesting() { shared_.resetForTesting(); }

  std::string className() const override { return "Durodezazar"; }
  std::string version() const override { return kDurodezazarVersion; }
  // Starts crash reporting; a second start does nothing.
  void start() override;

  bool isStarted() const { return started_.load(); }

 private:
  Durodezazar() = default;
  static kw::Singleton<Durodezazar> shared_;
  std::atomic<bool> started_{false};
};

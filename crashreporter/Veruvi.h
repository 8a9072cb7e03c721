// Veruvi: the registry of the crash reporter's kits. The application hands it its kits once
// at start-up; it keeps each under its class name, starts them (the crash-reporting kit,
// Durodezazar, last, after every kit is recorded) and holds the reporter's debug flag.
//
// Thread-safe: the shared object serialises its own state.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/foundation/Singleton.h"

// What the registry asks of a kit.
class VeruviKit {
 public:
  virtual ~VeruviKit() = default;
  virtual std::string className() const = 0;
  virtual std::string version() const = 0;
  // Starts the kit's work; called once by the registry.
  virtual void start() = 0;
};

class Veruvi {
 public:
  // The process-wide registry, made on first use.
  static Veruvi& sharedInstance() { return *shared_.instance(); }
  // Starts afresh with no kits, as a new process would; references handed out before stay
  // valid (to the old registry).
  static void resetForTesting() { shared_.resetForTesting(); }

  // Records every kit under its class name, starts each kit that is not the crash-reporting
  // kit at once, starts the crash-reporting kit after all are recorded, then starts usage
  // events without crash reporting where crash reporting was not started. Returns the shared
  // object.
  static Veruvi& with(const std::vector<std::shared_ptr<VeruviKit>>& kits);

  // The kit recorded under `className`, or nullptr.
  std::shared_ptr<VeruviKit> kitForClassName(const std::string& className);
  // "<class name>: <version>" of every recorded kit, ordered by class name.
  std::string kitVersionsDescription();

  bool debug() const;
  void setDebug(bool debug);

 private:
  Veruvi() = default;
  static kw::Singleton<Veruvi> shared_;
  void startInstance(const std::shared_ptr<VeruviKit>& kit);
  void startDurodezazarWithoutCrashReportingIfNeeded();

  mutable std::mutex mutex_;
  std::map<std::string, std::shared_ptr<VeruviKit>> kits_;
  bool debug_ = false;
};

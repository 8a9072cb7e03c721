#include "crashreporter/Veruvi.h"

#include "crashreporter/Durodezazar.h"
#include "platform/foundation/Log.h"

// Kept for the process (never destroyed): kits may still log through it while statics are
// torn down, and callers hold plain references.
constinit kw::Singleton<Veruvi> Veruvi::shared_({
    .make = [] { return std::shared_ptr<Veruvi>(new Veruvi()); },
    .keepRetired = true,
});

Veruvi& Veruvi::with(const std::vector<std::shared_ptr<VeruviKit>>& kits) {
  Veruvi& veruvi = sharedInstance();
  std::shared_ptr<VeruviKit> crashKit;
  for (const auto& kit : kits) {
    if (!kit) continue;
    {
      std::lock_guard lock(veruvi.mutex_);
      veruvi.kits_[kit->className()] = kit;
    }
    if (std::dynamic_pointer_cast<Durodezazar>(kit)) {
      crashKit = kit;
    } else {
      veruvi.startInstance(kit);
    }
  }
  if (crashKit) veruvi.startInstance(crashKit);
  veruvi.startDurodezazarWithoutCrashReportingIfNeeded();
  if (veruvi.debug()) {
    kw::logf("[%s] Initialized with kit versions: %s", "Veruvi",
             veruvi.kitVersionsDescription().c_str());
  }
  return veruvi;
}

void Veruvi::startInstance(const std::shared_ptr<VeruviKit>& kit) {
  kit->start();
}

void Veruvi::startDurodezazarWithoutCrashReportingIfNeeded() {
  // Usage events without crash capture come with the event-session half of the reporter;
  // with the crash-reporting kit started there is nothing left to start here.
}

std::shared_ptr<VeruviKit> Veruvi::kitForClassName(const std::string& className) {
  std::lock_guard lock(mutex_);
  auto it = kits_.find(className);
  return it == kits_.end() ? nullptr : it->second;
}

std::string Veruvi::kitVersionsDescription() {
  std::lock_guard lock(mutex_);
  std::string text = "{";
  for (const auto& [name, kit] : kits_) {
    if (text.size() > 1) text += ", ";
    text += name + ": " + kit->version();
  }
  return text + "}";
}

bool Veruvi::debug() const {
  std::lock_guard lock(mutex_);
  return debug_;
}

void Veruvi::setDebug(bool debug) {
  std::lock_guard lock(mutex_);
  debug_ = debug;
}

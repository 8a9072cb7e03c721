// Veruvi: the registry of the crash reporter's kits. The application hands it its kits once at
// start-up; it reads its configuration (the "Veruvi" dictionary of the main bundle's
// Info.plist), gives the crash-reporting kit the API key and the kit versions, starts every
// kit (the crash-reporting kit, Durodezazar, last) and keeps each under its class name.
//
// Thread-safe: the shared object serialises its own state.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Singleton.h"
#include "platform/foundation/Value.h"

// What the registry asks of a kit.
class VeruviKit {
 public:
  virtual ~VeruviKit() = default;
  virtual std::string className() const = 0;
  // The kit's bundle identifier, when it has one (the versions are keyed by it).
  virtual std::optional<std::string> bundleIdentifier() const { return std::nullopt; }
  virtual std::optional<std::string> version() const { return std::nullopt; }
  // Starts the kit's work; called once by the registry.
  virtual void start() = 0;
};

inline constexpr const char* kVeruviVersion = "1.1.1";

class Veruvi {
 public:
  static Veruvi& sharedSDK() { return *shared_.instance(); }

  // Records every kit under its class name, starts each kit that is not the crash-reporting
  // kit at once, starts the crash-reporting kit after all are recorded, then starts the
  // reporter without crash capture when no crash-reporting kit was given.
  static Veruvi& with(const std::vector<std::shared_ptr<VeruviKit>>& kits);
  // Gives the crash-reporting kit versions, presence and kit info, then starts any kit.
  static void startInstance(const std::shared_ptr<VeruviKit>& kit);
  static void startDurodezazarWithoutCrashReportingIfNeeded();

  // The kit recorded under `className`, or nullptr.
  std::shared_ptr<VeruviKit> kitForClassName(const std::string& className);
  // Bundle identifier (else class name) -> version (else "???") of every kit, and
  // "io.veruvi.sdk.ios" -> "1.1.1".
  std::map<std::string, std::string> SDKKitVersions();
  // "APIKey" of the configuration; raises as validSDKConfigFromInfoPlist does.
  std::string SDKAPIKey();
  // The "Veruvi" dictionary of the main bundle's Info.plist, checked (raises "RAZException").
  kw::Dictionary SDKConfig();
  static kw::Dictionary validSDKConfigFromInfoPlist(const std::optional<kw::Dictionary>& info);
  // The settings of a kit: its decoded "ObfuscatedKitInfo" with its "KitInfo" set over it;
  // nullopt when "Kits" names no such kit.
  std::optional<kw::Dictionary> configurationDictionaryForKit(const VeruviKit& kit);

  bool debug() const;
  void setDebug(bool debug);

  // Forgets the kits and the configuration (tests).
  static void resetForTesting() { shared_.resetForTesting(); }

 private:
  Veruvi() = default;
  static kw::Singleton<Veruvi> shared_;

  mutable std::mutex mutex_;
  std::map<std::string, std::shared_ptr<VeruviKit>> kitMap_;
  std::optional<kw::Dictionary> sdkConfig_;
  bool debug_ = false;
};

/*
 * Keeps the shared registry of kits and the crash reporter's configuration. with() records kits by
 * class name in kitMap_: each non-Durodezazar kit starts as it is met, and any Durodezazar kit
 * starts after the map is stored. With none recorded, the shared Durodezazar starts with crash
 * reporting disabled. startInstance gives a Durodezazar the kit versions, its presence flag and
 * the API key before start(). The configuration, the Info.plist "Veruvi" dictionary, is checked
 * once and cached in sdkConfig_. mutex_ guards that cache, kitMap_ and debug_, and is not held
 * while kits start or the plist is read.
 */
#include "crashreporter/Veruvi.h"

#include <filesystem>

#include "crashreporter/Durodezazar.h"
#include "crashreporter/RAZObfuscator.h"
#include "platform/device/MainBundle.h"
#include "platform/foundation/Exception.h"
#include "platform/foundation/Format.h"
#include "platform/foundation/Log.h"

namespace {

constexpr const char* kClassName = "Veruvi";

std::optional<kw::Dictionary> mainInfoPlist() {
  const auto bundle = kw::MainBundle::bundlePath();
  std::error_code error;
  // The error_code overload makes a file-system error count as no Info.plist instead of throwing.
  if (bundle.empty() || !std::filesystem::is_regular_file(bundle / "Info.plist", error)) {
    return std::nullopt;
  }
  return kw::MainBundle::infoDictionary();
}

}  // namespace

// Handed out by reference: a retired registry is kept, so no reference dangles.
constinit kw::Singleton<Veruvi> Veruvi::shared_({
    .make = [] { return std::shared_ptr<Veruvi>(new Veruvi()); },
    .keepRetired = true,
});

Veruvi& Veruvi::with(const std::vector<std::shared_ptr<VeruviKit>>& kits) {
  Veruvi& veruvi = sharedSDK();
  std::map<std::string, std::shared_ptr<VeruviKit>> map;
  {
    std::lock_guard lock(veruvi.mutex_);
    map = veruvi.kitMap_;
  }
  std::shared_ptr<VeruviKit> crashKit;
  for (const auto& kit : kits) {
    if (!kit) continue;
    if (std::dynamic_pointer_cast<Durodezazar>(kit)) {
      crashKit = kit;  // a later one replaces an earlier one
    } else {
      startInstance(kit);
    }
    // A later kit with the same class name replaces the earlier entry, though the earlier one, if
    // it is not the crash kit, has already started.
    map[kit->className()] = kit;
  }
  {
    std::lock_guard lock(veruvi.mutex_);
    veruvi.kitMap_ = map;
  }
  // The crash kit starts only after kitMap_ holds every kit, so the versions it receives list them
  // all.
  if (crashKit) startInstance(crashKit);
  startDurodezazarWithoutCrashReportingIfNeeded();
  if (veruvi.debug()) {
    kw::log(kw::format("[%@] Initialized with kit versions: %@", kClassName, [&] {
      kw::Dictionary versions;
      for (const auto& [name, version] : veruvi.SDKKitVersions()) versions[name] = version;
      return kw::Value(versions);
    }()));
  }
  return veruvi;
}

void Veruvi::startInstance(const std::shared_ptr<VeruviKit>& kit) {
  if (auto crash = std::dynamic_pointer_cast<Durodezazar>(kit)) {
    Veruvi& veruvi = sharedSDK();
    crash->setSDKKitVersions(veruvi.SDKKitVersions());
    crash->setVeruviPresent(true);
    kw::Dictionary info = crash->kitInfo();
    // SDKAPIKey raises on a missing or invalid configuration; the other kitInfo entries are kept.
    info["APIKey"] = kw::Value(veruvi.SDKAPIKey());
    crash->setKitInfo(std::move(info));
  }
  kit->start();
}

void Veruvi::startDurodezazarWithoutCrashReportingIfNeeded() {
  if (sharedSDK().kitForClassName("Durodezazar")) return;
  auto crash = Durodezazar::sharedInstance();
  crash->setDisableCrashReporting(true);
  startInstance(crash);
}

std::shared_ptr<VeruviKit> Veruvi::kitForClassName(const std::string& className) {
  std::lock_guard lock(mutex_);
  auto it = kitMap_.find(className);
  return it == kitMap_.end() ? nullptr : it->second;
}

std::map<std::string, std::string> Veruvi::SDKKitVersions() {
  std::map<std::string, std::shared_ptr<VeruviKit>> kits;
  {
    std::lock_guard lock(mutex_);
    kits = kitMap_;
  }
  std::map<std::string, std::string> versions;
  for (const auto& [name, kit] : kits) {
    versions[kit->bundleIdentifier().value_or(kit->className())] = kit->version().value_or("???");
  }
  versions["io.veruvi.sdk.ios"] = kVeruviVersion;
  return versions;
}

kw::Dictionary Veruvi::validSDKConfigFromInfoPlist(const std::optional<kw::Dictionary>& info) {
  if (!info) kw::raise("RAZException", kw::format("[%@] Cannot find Info.plist.", kClassName));
  auto found = info->find(kClassName);
  const kw::Dictionary* config = found == info->end() ? nullptr : found->second.asDictionary();
  if (!config) {
    kw::raise("RAZException",
              kw::format("[%@] Value of Info.plist key \"%@\" must be a NSDictionary.", kClassName,
                         kClassName));
  }
  auto kits = config->find("Kits");
  // A missing or non-array "Kits" is only logged; configurationDictionaryForKit then returns
  // nullopt for every kit.
  if (kits == config->end() || !kits->second.isArray()) {
    kw::log(kw::format("[%@] Value of Info.plist[%@][%@] should be a NSArray.", kClassName,
                       kClassName, "Kits"));
  }
  auto key = config->find("APIKey");
  if (key == config->end() || !key->second.isString()) {
    kw::raise("RAZException",
              kw::format("[%@] Value of Info.plist[%@][%@] must contain your %@ API Key.",
                         kClassName, kClassName, "APIKey", kClassName));
  }
  return *config;
}

kw::Dictionary Veruvi::SDKConfig() {
  {
    std::lock_guard lock(mutex_);
    if (sdkConfig_) return *sdkConfig_;
  }
  // The plist is read outside the lock, so two first callers may both read and store. A raise
  // caches nothing, and the next call reads again.
  kw::Dictionary config = validSDKConfigFromInfoPlist(mainInfoPlist());
  std::lock_guard lock(mutex_);
  sdkConfig_ = config;
  return config;
}

std::string Veruvi::SDKAPIKey() {
  kw::Dictionary config = SDKConfig();
  return config["APIKey"].stringValue();
}

std::optional<kw::Dictionary> Veruvi::configurationDictionaryForKit(const VeruviKit& kit) {
  kw::Dictionary config = SDKConfig();
  const kw::Array* kits = config["Kits"].asArray();
  if (!kits) return std::nullopt;
  for (const kw::Value& entry : *kits) {
    const std::string* name = entry["KitName"].asString();
    if (!name || *name != kit.className()) continue;
    kw::Dictionary settings;
    if (const kw::Data* obfuscated = entry["ObfuscatedKitInfo"].asData()) {
      settings = RAZObfuscator::dictionaryWithObfuscatedData(*obfuscated);
    }
    if (const kw::Dictionary* plain = entry["KitInfo"].asDictionary()) {
      // KitInfo wins on shared keys: decoded {a:1, b:2} with KitInfo {b:3} gives {a:1, b:3}. An
      // entry with neither yields an empty dictionary, not nullopt.
      for (const auto& [key, value] : *plain) settings.insert_or_assign(key, value);
    }
    return settings;
  }
  return std::nullopt;
}

bool Veruvi::debug() const {
  std::lock_guard lock(mutex_);
  return debug_;
}

void Veruvi::setDebug(bool debug) {
  std::lock_guard lock(mutex_);
  debug_ = debug;
}

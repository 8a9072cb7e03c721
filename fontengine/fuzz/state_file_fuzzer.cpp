// The state file and the Tweak Mode file are read back from disk, where anything may have
// been written. Any bytes must load without a crash, and a save afterwards must write files
// that load back whole.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "fontengine/FontModel.h"
#include "fontengine/PersistentDataManager.h"
#include "platform/device/DeviceRoot.h"
#include "platform/device/TemporaryDeviceRoot.h"

namespace {

// A device root for the whole run in the program's temporary folder (in memory under the fuzz
// scripts), removed when the program exits.
std::filesystem::path makeRoot() {
  const std::filesystem::path root = kw::programTemporaryFolder();
  std::filesystem::create_directories(root / "private/var/mobile/Library/Kernwell2");
  std::filesystem::create_directories(root / "Library/MobileSubstrate/DynamicLibraries");
  std::ofstream(root / "Library/MobileSubstrate/DynamicLibraries/KernwellTweakMode.dylib") << "x";
  kw::DeviceRoot::setPath(root);
  return root;
}

void writeHostFile(const std::filesystem::path& path, const uint8_t* data, size_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::filesystem::path root = makeRoot();
  writeHostFile(root / "private/var/mobile/Library/Kernwell2/Info.plist", data, size);
  writeHostFile(root / "Library/MobileSubstrate/DynamicLibraries/KernwellTweakMode.plist", data,
                size);

  PersistentDataManager::resetForTesting();
  auto manager = PersistentDataManager::persistentDataManager();
  if (!fontengine::isSoundConfiguration(manager->appliedConfig())) std::abort();
  if (!manager->saveAppliedConfig(manager->appliedConfig())) std::abort();
  // The Tweak Mode configuration is stored as given; one that XML cannot carry (a binary
  // list with control characters) is refused with NO, which is all that matters here.
  manager->saveTweakModeAppliedConfig(manager->tweakModeAppliedConfig());
  const std::vector<std::string> saved = manager->appliedConfig();
  PersistentDataManager::resetForTesting();
  if (PersistentDataManager::persistentDataManager()->appliedConfig() != saved) std::abort();
  // What the input made goes with it: a manager left for the next input looks like a leak to
  // the fuzzer, which then checks the whole heap after every input.
  PersistentDataManager::resetForTesting();
  return 0;
}

// A user font file is whatever the user dropped into a font folder. Any bytes must go through
// the installer's checks (family and keyboard faces) and a real replacement without a crash,
// and the system file must end up either untouched or an exact copy of the source.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "fontengine/FontModel.h"
#include "fontengine/FontsInstallerManager.h"
#include "fontengine/Utilities.h"
#include "platform/device/DeviceProfile.h"
#include "platform/device/DeviceRoot.h"
#include "platform/device/TemporaryDeviceRoot.h"

namespace {

constexpr const char* kSystem = "System/Library/Fonts/Cache/";
constexpr const char* kUser = "private/var/mobile/Library/VoZorez2/";
const std::string kOld = "the stock font";

// A device root for the whole run in the program's temporary folder (in memory under the fuzz
// scripts), removed when the program exits.
std::filesystem::path makeRoot() {
  const std::filesystem::path root = kw::programTemporaryFolder();
  std::filesystem::create_directories(root / kSystem);
  std::filesystem::create_directories(root / kUser / "Fuzz.font");
  std::filesystem::create_directories(root / kUser / "Thai/Fuzz.font");
  kw::DeviceRoot::setPath(root);
  kw::DeviceProfile profile;
  profile.systemVersion = "8.1";
  profile.machine = "iPhone7,2";  // the keyboard file must hold its faces
  kw::DeviceProfile::setCurrent(profile);
  Utilities::utilities();
  return root;
}

void writeHostFile(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string readHostFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::filesystem::path root = makeRoot();
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  auto installer = FontsInstallerManager::fontsInstallerManager();
  struct Target {
    const char* file;
    const char* userFolder;
    const char* family;
    int32_t type;
  };
  const Target targets[] = {{"Thonburi.ttc", "Thai/", "Thonburi", 6},
                            {"Keycaps.ttc", "", "Keycaps", 0}};
  for (const Target& t : targets) {
    writeHostFile(root / kSystem / t.file, kOld);
    writeHostFile(root / kUser / t.userFolder / "Fuzz.font" / t.file, bytes);
    for (bool checkOnly : {true, false}) {
      std::string result =
          installer->replaceFontWithName(t.file, "Fuzz", "", t.family, checkOnly, t.type, false);
      const std::string now = readHostFile(root / kSystem / t.file);
      if (!result.empty() && now != kOld) std::abort();                // a refusal changes nothing
      if (result.empty() && !checkOnly && now != bytes) std::abort();  // a success is exact
      if (checkOnly && now != kOld) std::abort();
    }
  }
  return 0;
}

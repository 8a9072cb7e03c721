// kernwell-seed-device-root: gives a device root what a phone would already hold, so that
// Kernwell has something to replace: stand-ins of the system font files of every slot (for
// the root's device profile) and one sample user font per script, "Kernwell Sample", in the
// user font folders. Files that exist are left alone, so seeding again never undoes an apply.
//
// The fonts are real: DejaVu faces renamed by tools/make-font.py to the families the
// installer checks for.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "fontengine/Font.h"
#include "fontengine/FontModel.h"
#include "platform/device/DeviceProfile.h"
#include "platform/device/DeviceRoot.h"

namespace {

constexpr const char* kUsage =
    "usage: kernwell-seed-device-root [--device-root DIR]\n"
    "\n"
    "Puts stand-ins of the system font files and a sample user font per script\n"
    "(\"Kernwell Sample\") into the device root (DIR, else $KERNWELL_DEVICE_ROOT, else\n"
    "$XDG_DATA_HOME/kernwell/device). Existing files are kept.\n";
constexpr const char* kSampleName = "Kernwell Sample";

std::string withoutSpaces(std::string text) {
  std::erase(text, ' ');
  return text;
}

// The device path of the sample font's file in the folder the installer reads for `type`.
std::string sampleFontPath(uint64_t type, const std::string& file) {
  std::string folder = type == fontengine::kFontTypeBasic
                           ? std::string(fontengine::kUserFontsFolder)
                           : Font::getPathFromType(type) + "/";
  return folder + kSampleName + ".font/" + file;
}

struct Manifest {
  nlohmann::json entries = nlohmann::json::array();
  std::set<std::string> paths;

  // Adds one font at a device path unless the file exists or is already listed.
  void add(const std::string& devicePath, const std::string& source, const std::string& family,
           const std::string& postScript) {
    auto host = kw::DeviceRoot::hostPath(devicePath);
    if (!host.ok()) return;
    std::error_code ignored;
    if (std::filesystem::exists(host.value(), ignored) || !paths.insert(host.value()).second) {
      return;
    }
    entries.push_back({{"path", host.value().string()}, {"faces", {{source, family, postScript}}}});
  }
};

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "--help" || std::string(argv[i]) == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    }
  }
  auto root = kw::DeviceRoot::configureFromArguments(argc, argv);
  if (!root.ok()) {
    std::fprintf(stderr, "kernwell-seed-device-root: %s\n",
                 root.error().localizedDescription().c_str());
    return 2;
  }
  if (argc > 1) {
    std::fprintf(stderr, "kernwell-seed-device-root: unknown argument '%s'\n%s", argv[1], kUsage);
    return 2;
  }

  const kw::DeviceProfile profile = kw::DeviceProfile::current();
  const fontengine::SlotContext context{profile.model, profile.systemVersion};
  Manifest manifest;
  for (size_t index = 0; index < fontengine::kSlotCount; ++index) {
    const fontengine::Slot slot = fontengine::slotAt(index, context);
    for (const fontengine::SlotFile& file : slot.files) {
      manifest.add(std::string(fontengine::kSystemFontCacheFolder) + file.fileName,
                   "DejaVuSerif.ttf", file.expectedFamily,
                   withoutSpaces("Stock" + file.expectedFamily));
      manifest.add(sampleFontPath(slot.fontType, file.fileName), "DejaVuSans.ttf",
                   file.expectedFamily + " Sample", withoutSpaces(file.expectedFamily + "Sample"));
    }
  }
  if (manifest.entries.empty()) {
    std::printf("kernwell-seed-device-root: %s already holds every font\n", root.value().c_str());
    return 0;
  }

  std::filesystem::path list = std::filesystem::temp_directory_path() /
                               ("kernwell-seed-" + std::to_string(getpid()) + ".json");
  std::ofstream(list) << manifest.entries.dump();
  std::string command = std::string("/usr/bin/python3 '") + KERNWELL_SOURCE_DIR +
                        "/tools/make-font.py' --manifest '" + list.string() + "'";
  int status = std::system(command.c_str());
  std::filesystem::remove(list);
  if (status != 0) {
    std::fprintf(stderr, "kernwell-seed-device-root: making the fonts failed\n");
    return 1;
  }
  std::printf("kernwell-seed-device-root: %zu font files made in %s\n", manifest.entries.size(),
              root.value().c_str());
  return 0;
}

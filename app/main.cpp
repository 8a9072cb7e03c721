// Until the application's screens land, kernwell opens its device root, prepares the
// application's folders there and reports what the font engine finds.
#include <cstdio>
#include <cstring>

#include "fontengine/DataProvider.h"
#include "fontengine/Font.h"
#include "platform/device/ApplicationDirectories.h"
#include "platform/device/DeviceProfile.h"
#include "platform/device/DeviceRoot.h"

namespace {

constexpr const char* kUsage =
    "usage: kernwell [--device-root DIR]\n"
    "\n"
    "Opens the device root (DIR, else $KERNWELL_DEVICE_ROOT, else\n"
    "$XDG_DATA_HOME/kernwell/device), creates the application's folders in it and lists\n"
    "the user fonts, lock-screen widgets and installed applications it finds.\n";

const char* const kScriptNames[] = {"Basic Latin", "Arabic", "Chinese", "Hebrew",   "Japanese",
                                    "Khmer",       "Thai",   "Emoji",   "Unported", "Korean"};

void printCatalogue() {
  auto provider = DataProvider::dataProvider();
  for (uint64_t type = 0; type < std::size(kScriptNames); ++type) {
    FontList fonts = provider->getFontsOfType(type, false, true);
    std::printf("  %-12s %zu font(s)", kScriptNames[type], fonts.size());
    const char* separator = ": ";
    for (const auto& font : fonts) {
      std::printf("%s%s", separator, font->name().c_str());
      separator = ", ";
    }
    std::printf("\n");
  }
  std::printf("  lock-screen widgets: %zu\n", provider->availableCydgets().size());
  std::printf("  installed applications: %zu\n", provider->installedApps().size());
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      std::fputs(kUsage, stdout);
      return 0;
    }
  }
  auto root = kw::DeviceRoot::configureFromArguments(argc, argv);
  if (!root.ok()) {
    std::fprintf(stderr, "kernwell: %s\n", root.error().localizedDescription().c_str());
    return 2;
  }
  if (argc > 1) {
    std::fprintf(stderr, "kernwell: unknown argument '%s'\n%s", argv[1], kUsage);
    return 2;
  }
  if (auto error = kw::createApplicationDirectories()) {
    std::fprintf(stderr, "kernwell: cannot prepare %s: %s\n", root.value().c_str(),
                 error->localizedDescription().c_str());
    return 1;
  }
  const kw::DeviceProfile profile = kw::DeviceProfile::current();
  std::printf("kernwell: device root %s\n", root.value().c_str());
  std::printf("  device: %s (%s), %s %s\n", profile.model.c_str(), profile.machine.c_str(),
              profile.systemName.c_str(), profile.systemVersion.c_str());
  printCatalogue();
  return 0;
}

// Until the application lands, kernwell opens its device root and reports what it finds.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

int main(int argc, char** argv) {
  std::string root;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if ((arg == "--device-root" || arg == "-r") && i + 1 < argc) root = argv[++i];
  }
  if (root.empty()) {
    const char* env = std::getenv("KERNWELL_DEVICE_ROOT");
    root = env ? env : "device-root";
  }
  std::error_code ec;
  std::filesystem::create_directories(root, ec);
  std::printf("kernwell: device root %s\n", root.c_str());
  for (const auto& entry : std::filesystem::directory_iterator(root, ec)) {
    std::printf("  %s\n", entry.path().filename().c_str());
  }
  return 0;
}

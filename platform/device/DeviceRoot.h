// The device root: one host folder that stands for the phone's whole file system.
//
// Code names device paths ("/System/Library/Fonts/Cache/x.ttf",
// "/private/var/mobile/Library/Preferences"); this layer maps them into the root, so nothing
// ever reaches the host's own /System, /Library or /private. A path whose ".." would climb
// above the root is refused, and symbolic links are resolved inside the root: an absolute
// link target "/System/..." means the root's /System, a relative target that climbs above
// the root or a chain of links that loops makes the path unreadable.
//
// The root is chosen once per run (`--device-root DIR`, then KERNWELL_DEVICE_ROOT, then
// ${XDG_DATA_HOME:-$HOME/.local/share}/kernwell/device) and once per test (`setPath`).
// Thread-safe: the root may be read from any thread; tests set it before starting work.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/Error.h"

namespace kw {

class DeviceRoot {
 public:
  // The host folder of the current root (absolute). Before any choice: the default root.
  static std::filesystem::path path();
  // Makes `root` the current root (made absolute; created on first write, not here).
  static void setPath(const std::filesystem::path& root);

  // The root a run uses when no option is given: KERNWELL_DEVICE_ROOT when set and not
  // empty, else ${XDG_DATA_HOME:-$HOME/.local/share}/kernwell/device.
  static std::filesystem::path defaultPath();

  // Takes `--device-root DIR` or `--device-root=DIR` out of argv (argc shrinks), makes the
  // chosen root current (the option wins over the environment) and creates its folder.
  // Fails when the option has no value or the folder cannot be created.
  static Result<std::filesystem::path> configureFromArguments(int& argc, char** argv);

  // Lexical mapping of a device path to its host path, no links followed. The device path
  // must be absolute; "." and ".." are applied, and a ".." above "/" is refused.
  static Result<std::filesystem::path> map(std::string_view devicePath);

  // Resolves every symbolic link of the path inside the root and gives the device path it
  // leads to (absolute, normalised). Components that do not exist are kept as they are,
  // so the result can name a file about to be created. With `followLast` false the last
  // component is left as it is (a link names itself, as for removal or lstat).
  // Errors: ".." above the root, a link that climbs above the root, a loop of links.
  static Result<std::string> resolve(std::string_view devicePath, bool followLast = true);

  // resolve() then map(): the host path to hand to a library (SQLite, FreeType, curl) or a
  // system call. The result never lies outside the root.
  static Result<std::filesystem::path> hostPath(std::string_view devicePath,
                                                bool followLast = true);

  // The device path of a host path inside the root, or nullopt when it lies outside.
  static std::optional<std::string> devicePath(const std::filesystem::path& hostPath);
};

}  // namespace kw

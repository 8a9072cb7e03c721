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

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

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

  // Takes `--device-root DIR` or `--device-root=DIR` out of argv (argc shrinks) and gives the
  // folder it names (nothing when the option is not there); creates nothing. Fails when the
  // option has no value.
  static Result<std::optional<std::filesystem::path>> takeFromArguments(int& argc, char** argv);
  // Makes `chosen` (or, when nothing was chosen, defaultPath(): the option wins over the
  // environment) the current root and creates its folder. Fails when it cannot be created.
  static Result<std::filesystem::path> configure(
      const std::optional<std::filesystem::path>& chosen);
  // takeFromArguments(), then configure().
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

  // Opens the item at a device path (open(2) flags; O_CLOEXEC is always added) and gives its
  // descriptor, which the caller closes. Where the kernel offers it, the whole path is
  // resolved by one openat2 call with RESOLVE_IN_ROOT against a descriptor of the root held
  // open: ".." and links never leave the root, even when a folder on the way is swapped for
  // a link meanwhile; a link that climbs above the root stops at the root, as in a chroot,
  // and magic links (/proc/self/fd/N) are refused. Elsewhere (ENOSYS) resolve() then open(2).
  // A path whose own ".." climbs above "/" is refused either way. With `followLast` false a
  // link in the last place is not followed (open fails with ELOOP unless O_PATH is given).
  // Errors are file errors for the device path (`access` chooses read or write codes).
  enum class Access { Read, Write };
  static Result<int> open(std::string_view devicePath, int flags, Access access, mode_t mode = 0,
                          bool followLast = true);

  // The folder that holds the item at a device path, open for reading (for fsync and the
  // *at calls), and the item's name in it; the item itself may not exist. For "/", and for a
  // path ending in "." or "..", the folder is the item itself and the name ".". The folder's
  // own path is resolved as open() does.
  struct Parent {
    Parent() = default;
    Parent(int descriptor, std::string entryName) : fd(descriptor), name(std::move(entryName)) {}
    Parent(Parent&& other) noexcept : fd(other.fd), name(std::move(other.name)) { other.fd = -1; }
    Parent& operator=(Parent&&) = delete;
    ~Parent();
    int fd = -1;
    std::string name;
  };
  static Result<Parent> openParent(std::string_view devicePath, Access access);

  // True while device paths are resolved by the kernel (openat2 answered); false after an
  // ENOSYS, or when a test turned it off to run the portable resolver.
  static bool resolvesInKernel();
  static void setKernelResolutionForTesting(bool enabled);
};

}  // namespace kw

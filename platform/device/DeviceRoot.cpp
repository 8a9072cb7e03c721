#include "platform/device/DeviceRoot.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/device/FileErrors.h"
#include "platform/foundation/Singleton.h"

namespace kw {
namespace fs = std::filesystem;

namespace {

// The same bound the kernel puts on chains of links.
constexpr int kMaxSymbolicLinks = 40;

// A descriptor of the root folder, closed once its last user lets go: a thread may still be
// resolving against it while another replaces it.
struct RootDescriptor {
  explicit RootDescriptor(int descriptor) : fd(descriptor) {}
  RootDescriptor(const RootDescriptor&) = delete;
  RootDescriptor& operator=(const RootDescriptor&) = delete;
  ~RootDescriptor() { ::close(fd); }
  // A folder removed since it was opened has no links left: a root made anew under the same
  // name (as every test does) is opened again when a call fails.
  bool removed() const {
    struct stat st {};
    return ::fstat(fd, &st) != 0 || st.st_nlink == 0;
  }
  const int fd;
};

struct RootState {
  std::shared_mutex mutex;
  std::optional<fs::path> root;
  std::shared_ptr<const RootDescriptor> descriptor;
};

// Cleared for good by the first ENOSYS; tests clear it to run the portable resolver.
std::atomic<bool> gKernelResolution{true};
std::atomic<bool> gKernelResolutionDisabledForTesting{false};

[[maybe_unused]] const bool gKernelResolutionReset =
    registerTestReset([] { gKernelResolutionDisabledForTesting = false; });

// Never destroyed: user defaults flush at exit and still need the root then.
RootState& state() {
  static RootState* s = new RootState;
  return *s;
}

fs::path normalisedAbsolute(const fs::path& p) {
  std::error_code ec;
  fs::path absolute = fs::absolute(p, ec);
  if (ec) absolute = p;
  fs::path normal = absolute.lexically_normal();
  // "/a/b/" normalises to "/a/b/": drop the empty last element so joins stay clean.
  if (normal.has_relative_path() && normal.filename().empty()) normal = normal.parent_path();
  return normal;
}

Error pathError(int64_t code, std::string_view devicePath, std::string description) {
  Error error = Error::make(kCocoaErrorDomain, code, std::move(description));
  error.userInfo[kFilePathErrorKey] = Value(devicePath);
  return error;
}

void appendComponents(std::string_view text, std::deque<std::string>& out, bool atFront) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= text.size()) {
    size_t slash = text.find('/', start);
    if (slash == std::string_view::npos) slash = text.size();
    if (slash > start) parts.emplace_back(text.substr(start, slash - start));
    start = slash + 1;
  }
  if (atFront) {
    out.insert(out.begin(), parts.begin(), parts.end());
  } else {
    out.insert(out.end(), parts.begin(), parts.end());
  }
}

std::string joinDevicePath(const std::vector<std::string>& components) {
  if (components.empty()) return "/";
  std::string joined;
  for (const auto& c : components) joined += "/" + c;
  return joined;
}

fs::path hostPathOf(const fs::path& root, const std::vector<std::string>& components) {
  fs::path p = root;
  for (const auto& c : components) p /= c;
  return p;
}

// The components resolved so far, with their host path kept alongside so that each step
// only appends to it.
class ResolvedPath {
 public:
  explicit ResolvedPath(const fs::path& root) : host_(root.string()) {}
  bool empty() const { return components_.empty(); }
  void push(std::string component) {
    lengths_.push_back(host_.size());
    host_ += '/';
    host_ += component;
    components_.push_back(std::move(component));
  }
  void pop() {
    host_.resize(lengths_.back());
    lengths_.pop_back();
    components_.pop_back();
  }
  void clear() {
    while (!empty()) pop();
  }
  const std::string& host() const { return host_; }
  std::string devicePath() const { return joinDevicePath(components_); }

 private:
  std::string host_;
  std::vector<size_t> lengths_;
  std::vector<std::string> components_;
};

// True when nothing but "." and empty names remain: the component just taken is the last.
bool onlyDotsLeft(const std::deque<std::string>& todo) {
  for (const auto& c : todo) {
    if (c != ".") return false;
  }
  return true;
}

}  // namespace

fs::path DeviceRoot::defaultPath() {
  if (const char* env = std::getenv("KERNWELL_DEVICE_ROOT"); env && *env) {
    return normalisedAbsolute(env);
  }
  fs::path data;
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg) {
    data = xdg;
  } else if (const char* home = std::getenv("HOME"); home && *home) {
    data = fs::path(home) / ".local" / "share";
  } else {
    data = fs::temp_directory_path();
  }
  return normalisedAbsolute(data / "kernwell" / "device");
}

fs::path DeviceRoot::path() {
  RootState& s = state();
  {
    std::shared_lock lock(s.mutex);
    if (s.root) return *s.root;
  }
  std::unique_lock lock(s.mutex);
  if (!s.root) s.root = defaultPath();
  return *s.root;
}

void DeviceRoot::setPath(const fs::path& root) {
  RootState& s = state();
  std::unique_lock lock(s.mutex);
  s.root = normalisedAbsolute(root);
  s.descriptor.reset();
}

Result<std::optional<fs::path>> DeviceRoot::takeFromArguments(int& argc, char** argv) {
  std::optional<fs::path> chosen;
  int out = 1;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    constexpr std::string_view kOption = "--device-root";
    if (arg == kOption) {
      if (i + 1 >= argc || argv[i + 1][0] == '\0') {
        return Error::make(kCocoaErrorDomain, kFileReadInvalidFileNameError,
                           "--device-root needs a folder");
      }
      chosen = argv[++i];
      continue;
    }
    if (arg.starts_with("--device-root=")) {
      std::string_view value = arg.substr(kOption.size() + 1);
      if (value.empty()) {
        return Error::make(kCocoaErrorDomain, kFileReadInvalidFileNameError,
                           "--device-root needs a folder");
      }
      chosen = fs::path(value);
      continue;
    }
    argv[out++] = argv[i];
  }
  if (out < argc) argv[out] = nullptr;
  argc = out;
  return chosen;
}

Result<fs::path> DeviceRoot::configure(const std::optional<fs::path>& chosen) {
  fs::path root = chosen ? normalisedAbsolute(*chosen) : defaultPath();
  std::error_code ec;
  fs::create_directories(root, ec);
  if (ec || !fs::is_directory(root, ec)) {
    Error error = Error::make(kCocoaErrorDomain, kFileWriteUnknownError,
                              "cannot create the device root " + root.string());
    error.userInfo[kPOSIXErrorCodeKey] = Value(int64_t{ec ? ec.value() : ENOTDIR});
    return error;
  }
  setPath(root);
  return root;
}

Result<fs::path> DeviceRoot::configureFromArguments(int& argc, char** argv) {
  Result<std::optional<fs::path>> chosen = takeFromArguments(argc, argv);
  KW_RETURN_IF_ERROR(chosen);
  return configure(chosen.value());
}

Result<fs::path> DeviceRoot::map(std::string_view devicePath) {
  if (devicePath.empty() || devicePath.front() != '/') {
    return pathError(kFileReadInvalidFileNameError, devicePath,
                     "not an absolute device path: " + std::string(devicePath));
  }
  std::deque<std::string> todo;
  appendComponents(devicePath, todo, false);
  std::vector<std::string> done;
  for (const auto& c : todo) {
    if (c == ".") continue;
    if (c == "..") {
      if (done.empty()) {
        return pathError(kFileReadInvalidFileNameError, devicePath,
                         "path climbs above the device root: " + std::string(devicePath));
      }
      done.pop_back();
      continue;
    }
    done.push_back(c);
  }
  return hostPathOf(path(), done);
}

Result<std::string> DeviceRoot::resolve(std::string_view devicePath, bool followLast) {
  if (devicePath.empty() || devicePath.front() != '/') {
    return pathError(kFileReadInvalidFileNameError, devicePath,
                     "not an absolute device path: " + std::string(devicePath));
  }
  std::deque<std::string> todo;
  appendComponents(devicePath, todo, false);
  ResolvedPath done(path());
  int linksFollowed = 0;

  while (!todo.empty()) {
    std::string component = std::move(todo.front());
    todo.pop_front();
    if (component == ".") continue;
    if (component == "..") {
      if (done.empty()) {
        return pathError(kFileReadInvalidFileNameError, devicePath,
                         "path climbs above the device root: " + std::string(devicePath));
      }
      done.pop();
      continue;
    }
    done.push(std::move(component));
    if (!followLast && onlyDotsLeft(todo)) continue;

    // Every component is examined, even below a missing one: a later ".." can climb back
    // to folders that exist, and a link met there must be resolved here, not by the host.
    struct stat st {};
    if (::lstat(done.host().c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) continue;

    if (++linksFollowed > kMaxSymbolicLinks) {
      Error error = pathError(kFileReadUnknownError, devicePath,
                              "too many levels of symbolic links: " + std::string(devicePath));
      error.userInfo[kPOSIXErrorCodeKey] = Value(int64_t{ELOOP});
      return error;
    }
    std::string targetText(static_cast<size_t>(st.st_size > 0 ? st.st_size : PATH_MAX), '\0');
    ssize_t length = ::readlink(done.host().c_str(), targetText.data(), targetText.size());
    if (length < 0) {
      int err = errno;
      // A link left unresolved would be followed by the host, wherever it leads.
      Error error = pathError(kFileReadUnknownError, devicePath,
                              "cannot read symbolic link: " + std::string(devicePath));
      error.userInfo[kPOSIXErrorCodeKey] = Value(int64_t{err});
      return error;
    }
    targetText.resize(static_cast<size_t>(length));
    done.pop();
    // An absolute target names a device path: it starts again at the root.
    if (!targetText.empty() && targetText.front() == '/') done.clear();
    appendComponents(targetText, todo, true);
  }
  return done.devicePath();
}

Result<fs::path> DeviceRoot::hostPath(std::string_view devicePath, bool followLast) {
  KW_ASSIGN_OR_RETURN(const std::string resolved, resolve(devicePath, followLast));
  return map(resolved);
}

namespace {

// The held descriptor of the current root, opened when there is none (or `stale`, the one a
// call found removed, is still held); null while the root folder does not exist.
std::shared_ptr<const RootDescriptor> rootDescriptor(const RootDescriptor* stale = nullptr) {
  RootState& s = state();
  {
    std::shared_lock lock(s.mutex);
    if (s.descriptor && s.descriptor.get() != stale) return s.descriptor;
  }
  const fs::path root = DeviceRoot::path();
  std::unique_lock lock(s.mutex);
  if (s.descriptor && s.descriptor.get() != stale) return s.descriptor;
  s.descriptor.reset();
  if (s.root != root) return nullptr;  // chosen anew meanwhile: the caller's path is stale
  int fd = ::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  s.descriptor = std::make_shared<const RootDescriptor>(fd);
  return s.descriptor;
}

// True when the path's own ".." components climb above "/" (links aside).
bool climbsAboveRoot(std::string_view devicePath) {
  int depth = 0;
  size_t start = 0;
  while (start < devicePath.size()) {
    size_t slash = devicePath.find('/', start);
    if (slash == std::string_view::npos) slash = devicePath.size();
    std::string_view component = devicePath.substr(start, slash - start);
    if (component == "..") {
      if (--depth < 0) return true;
    } else if (!component.empty() && component != ".") {
      ++depth;
    }
    start = slash + 1;
  }
  return false;
}

FileAccess fileAccess(DeviceRoot::Access access) {
  return access == DeviceRoot::Access::Read ? FileAccess::Read : FileAccess::Write;
}

Error invalidPath(std::string_view devicePath) {
  return pathError(kFileReadInvalidFileNameError, devicePath,
                   devicePath.empty() || devicePath.front() != '/'
                       ? "not an absolute device path: " + std::string(devicePath)
                       : "path climbs above the device root: " + std::string(devicePath));
}

// openat2 below the root descriptor: -errno on failure. A rename elsewhere in the tree
// while ".." is resolved makes the kernel answer EAGAIN; it is asked again then.
int openInRoot(int rootFd, std::string_view devicePath, int flags, mode_t mode) {
  size_t first = devicePath.find_first_not_of('/');
  std::string relative =
      first == std::string_view::npos ? std::string(".") : std::string(devicePath.substr(first));
  struct open_how how {};
  how.flags = static_cast<uint64_t>(flags | O_CLOEXEC);
  how.mode = (flags & (O_CREAT | O_TMPFILE)) ? mode : 0;
  how.resolve = RESOLVE_IN_ROOT | RESOLVE_NO_MAGICLINKS;
  for (int attempt = 0;; ++attempt) {
    long fd = ::syscall(SYS_openat2, rootFd, relative.c_str(), &how, sizeof how);
    if (fd >= 0) return static_cast<int>(fd);
    if ((errno == EAGAIN || errno == EINTR) && attempt < 16) continue;
    return -errno;
  }
}

// The portable road: the links resolved by resolve(), then an open(2) that follows none.
Result<int> openResolved(std::string_view devicePath, int flags, DeviceRoot::Access access,
                         mode_t mode, bool followLast) {
  KW_ASSIGN_OR_RETURN(const fs::path host, DeviceRoot::hostPath(devicePath, followLast));
  int fd = ::open(host.c_str(), flags | O_CLOEXEC | (followLast ? 0 : O_NOFOLLOW), mode);
  if (fd < 0) return posixFileError(errno, devicePath, fileAccess(access), "cannot open");
  return fd;
}

// Splits "/a/b/name" into "/a/b" and "name"; nullopt when the last component names no entry
// of its own folder ("/", ".", "..").
std::optional<std::pair<std::string_view, std::string_view>> splitLast(std::string_view path) {
  size_t end = path.find_last_not_of('/');
  if (end == std::string_view::npos) return std::nullopt;
  std::string_view trimmed = path.substr(0, end + 1);
  size_t slash = trimmed.rfind('/');
  std::string_view name = trimmed.substr(slash + 1);
  if (name == "." || name == "..") return std::nullopt;
  std::string_view folder = trimmed.substr(0, slash);
  return std::make_pair(folder.empty() ? std::string_view("/") : folder, name);
}

}  // namespace

Result<int> DeviceRoot::open(std::string_view devicePath, int flags, Access access, mode_t mode,
                             bool followLast) {
  if (devicePath.empty() || devicePath.front() != '/' || climbsAboveRoot(devicePath)) {
    return invalidPath(devicePath);
  }
  if (!resolvesInKernel()) return openResolved(devicePath, flags, access, mode, followLast);
  if (!followLast) {
    if (splitLast(devicePath)) {
      KW_ASSIGN_OR_RETURN(const Parent parent, openParent(devicePath, access));
      int fd = ::openat(parent.fd, parent.name.c_str(), flags | O_CLOEXEC | O_NOFOLLOW, mode);
      if (fd < 0) return posixFileError(errno, devicePath, fileAccess(access), "cannot open");
      return fd;
    }
  }
  std::shared_ptr<const RootDescriptor> root = rootDescriptor();
  // No root folder yet: nothing in it can be opened, but a creation needs the error made
  // by the portable road.
  if (!root) return openResolved(devicePath, flags, access, mode, followLast);
  int fd = openInRoot(root->fd, devicePath, flags, mode);
  // Only a failure asks whether the root folder was removed since (and perhaps made anew):
  // every call that succeeds costs one system call.
  if (fd < 0 && fd != -ENOSYS && root->removed()) {
    root = rootDescriptor(root.get());
    if (!root) return openResolved(devicePath, flags, access, mode, followLast);
    fd = openInRoot(root->fd, devicePath, flags, mode);
  }
  if (fd == -ENOSYS) {
    gKernelResolution = false;
    return openResolved(devicePath, flags, access, mode, followLast);
  }
  if (fd < 0) return posixFileError(-fd, devicePath, fileAccess(access), "cannot open");
  return fd;
}

DeviceRoot::Parent::~Parent() {
  if (fd >= 0) ::close(fd);
}

Result<DeviceRoot::Parent> DeviceRoot::openParent(std::string_view devicePath, Access access) {
  if (devicePath.empty() || devicePath.front() != '/' || climbsAboveRoot(devicePath)) {
    return invalidPath(devicePath);
  }
  auto parts = splitLast(devicePath);
  std::string_view folder = parts ? parts->first : devicePath;
  std::string name = parts ? std::string(parts->second) : std::string(".");
  Result<int> fd = open(folder, O_RDONLY | O_DIRECTORY, access);
  if (!fd) {
    // The error names the item asked for, as if its own path had failed.
    Error error = std::move(fd).error();
    error.userInfo[kFilePathErrorKey] = Value(devicePath);
    return error;
  }
  return Parent(fd.value(), std::move(name));
}

bool DeviceRoot::resolvesInKernel() {
  return gKernelResolution && !gKernelResolutionDisabledForTesting;
}

void DeviceRoot::setKernelResolutionForTesting(bool enabled) {
  gKernelResolutionDisabledForTesting = !enabled;
}

std::optional<std::string> DeviceRoot::devicePath(const fs::path& hostPath) {
  const fs::path root = path();
  const fs::path relative = normalisedAbsolute(hostPath).lexically_relative(root);
  if (relative.empty()) return std::nullopt;
  if (relative == ".") return std::string("/");
  if (*relative.begin() == "..") return std::nullopt;
  return "/" + relative.string();
}

}  // namespace kw

// An event log tree built from the input (folders, files and symbolic links with names of the
// tree's own kinds, at any depth) under a fresh root, then the maintenance steps that walk it:
// clean-up, packaging and pruning. Whatever the tree holds, nothing may crash, nothing outside
// the root may change, and "v1" and the open fragment must survive.
#include <signal.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <sstream>
#include <string>
#include <thread>

#include "crashreporter/CLSEventLog/CLSAnalyticsController.h"
#include "crashreporter/setup/CLSContextSetup.h"
#include "platform/device/DeviceRoot.h"
#include "platform/device/TemporaryDeviceRoot.h"
#include "platform/dispatch/Dispatch.h"

namespace fs = std::filesystem;

namespace {

const char* const kNames[] = {"v1",    "ACTIVE",    "PACKAGED", "1_S",       "2_F",   "3_G",
                              "0.log", "1.log",     "2.log",    "0.log.zip", "x",     "2_F.prep",
                              ".h",    "1.log.zip", "9.log",    "..",        "4_OPEN"};

// Every path below `folder` with its contents ("" for folders, "-> target" for links).
std::map<std::string, std::string> snapshot(const fs::path& folder) {
  std::map<std::string, std::string> items;
  std::error_code code;
  for (auto it = fs::recursive_directory_iterator(folder, code);
       !code && it != fs::recursive_directory_iterator(); it.increment(code)) {
    const fs::file_status status = fs::symlink_status(it->path());
    std::string value;
    if (fs::is_symlink(status)) {
      value = "-> " + fs::read_symlink(it->path()).string();
    } else if (fs::is_regular_file(status)) {
      std::ifstream in(it->path(), std::ios::binary);
      std::stringstream s;
      s << in.rdbuf();
      value = s.str();
    }
    items[fs::relative(it->path(), folder).string()] = value;
  }
  return items;
}

void wait(const std::function<void(CLSAnalyticsController::ErrorCompletion)>& step) {
  std::promise<void> done;
  step([&](const kw::Status&) { done.set_value(); });
  done.get_future().wait();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const fs::path base = [] {
    const fs::path folder = kw::programTemporaryFolder();
    // Without crash capture the sessions count as switched off and purge their tree.
    static const std::string record = (folder / "r.clsrecord").string();
    static const std::string marker = (folder / "crash_marker").string();
    CLSContextParameters parameters;
    parameters.recordPath = record.c_str();
    parameters.markerPath = marker.c_str();
    // The fuzzer's own handlers report faults: they are put back over the crash reporter's.
    const int signals[] = {SIGABRT, SIGBUS, SIGFPE, SIGILL, SIGSEGV, SIGSYS, SIGTRAP};
    struct sigaction saved[std::size(signals)];
    for (size_t i = 0; i < std::size(signals); ++i) sigaction(signals[i], nullptr, &saved[i]);
    CLSContextInitialize(parameters);
    for (size_t i = 0; i < std::size(signals); ++i) sigaction(signals[i], &saved[i], nullptr);
    return folder;
  }();
  const fs::path device = base / "device";
  const fs::path analytics = device / "analytics";
  const fs::path outside = device / "outside";
  // What lies outside the tree must never change, so it is made once and checked after every
  // input; everything else under the root is made afresh.
  static const std::map<std::string, std::string> outsideBefore = [&] {
    fs::create_directories(outside / "folder");
    std::ofstream(outside / "file.log") << "outside";
    std::ofstream(outside / "folder" / "0.log") << "outside";
    kw::DeviceRoot::setPath(device);
    return snapshot(outside);
  }();
  // One controller for the run: the maintenance steps keep nothing of a tree in memory, and
  // the settings the pruning needs are set once. Building a controller for each input was most
  // of an input's time.
  static const std::shared_ptr<CLSAnalyticsController> controller = [&] {
    auto made = CLSAnalyticsController::initWithSettingsClient(nullptr, "FUZZ", analytics, nullptr,
                                                               nullptr);
    if (!made) std::abort();
    kw::Dictionary document;
    document["features"] = kw::Value(kw::dict({{"collect_analytics", true}}));
    document["analytics"] = kw::Value(kw::dict({{"max_pending_send_file_count", 2}}));
    made->setSettings(std::make_shared<CLSSettings>((device / "s.plist").string(), document));
    return made;
  }();
  static const fs::path open = controller->currentSessionFragmentDirectoryURL();
  std::error_code code;
  for (const fs::directory_entry& entry : fs::directory_iterator(device)) {
    if (entry.path() != outside) fs::remove_all(entry.path(), code);
  }
  // The open fragment's folders stand before the input's tree, as a new controller makes them.
  fs::create_directories(open, code);

  // The tree: each operation is a kind, a depth and that many names.
  size_t at = 0;
  auto next = [&]() -> uint8_t { return at < size ? data[at++] : 0; };
  while (at < size) {
    const uint8_t kind = next() % 4;
    const int depth = 1 + next() % 6;
    fs::path path = analytics;
    for (int i = 0; i < depth; ++i) path /= kNames[next() % std::size(kNames)];
    // ".." may climb; the tree is built inside the root only.
    const fs::path normal = path.lexically_normal();
    if (normal.string().rfind(analytics.string(), 0) != 0) continue;
    // Nor through a link the input made earlier: only the code under test may meet links.
    bool throughLink = fs::is_symlink(fs::symlink_status(normal));
    for (fs::path walk = normal.parent_path(); walk != analytics && walk.has_relative_path();
         walk = walk.parent_path()) {
      throughLink = throughLink || fs::is_symlink(fs::symlink_status(walk));
    }
    if (throughLink) continue;
    fs::create_directories(normal.parent_path(), code);
    switch (kind) {
      case 0:
        fs::create_directories(normal, code);
        break;
      case 1:
        std::ofstream(normal, std::ios::binary) << "1000\tk\n";
        break;
      case 2:
        fs::create_directory_symlink(outside / "folder", normal, code);
        break;
      default:
        fs::create_symlink(outside / "file.log", normal, code);
        break;
    }
  }
  // The open fragment must be there for the checks (the input may have replaced it).
  fs::create_directories(open, code);
  if (!fs::is_directory(fs::symlink_status(open))) return 0;

  wait([&](auto done) { controller->cleanUpRepository(done); });
  wait([&](auto done) { controller->packageClosedSessionFragments(done); });
  wait([&](auto done) { controller->pruneSessionFragmentLogFiles(done); });
  wait([&](auto done) { controller->cleanUpRepository(done); });

  if (snapshot(outside) != outsideBefore) std::abort();
  if (!fs::is_directory(fs::symlink_status(analytics / "v1"))) std::abort();
  if (!fs::is_directory(fs::symlink_status(open))) std::abort();
  // The controller's queues let go of what they hold before the input ends: what outlives an
  // input looks like a leak to the fuzzer, which then checks the whole heap after every input.
  while (kw::dispatchBlocksUnderWay() > 0) std::this_thread::yield();
  return 0;
}

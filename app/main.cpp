// kernwell: starts the application on a device root. The screen is drawn as text and taken
// commands from the terminal, standard input or a script (see --help).
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "app/ApplicationResources.h"
#include "app/DeviceRootSeeding.h"
#include "app/KernwellAppDelegate.h"
#include "platform/device/ApplicationDirectories.h"
#include "platform/device/DeviceRoot.h"
#include "platform/device/DeviceRootLock.h"
#include "platform/net/URLConnection.h"
#include "platform/process/Process.h"
#include "platform/uikit/TextFrontEnd.h"

namespace {

constexpr const char* kUsage =
    "usage: kernwell [--device-root DIR] [--script FILE]\n"
    "\n"
    "Starts Kernwell on the device root DIR (else $KERNWELL_DEVICE_ROOT, else\n"
    "$XDG_DATA_HOME/kernwell/device, seeded with sample fonts on first use), created\n"
    "on first use. Commands come from the terminal, from standard input, or from FILE.\n"
    "\n";

bool wantsHelp(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) return true;
  }
  return false;
}

// A script the front end would take as empty (a folder) or not open at all is refused here.
// Only its kind and rights are looked at: opening it would take from a named pipe the reader
// that the front end is to be.
bool scriptIsReadable(const char* path) {
  struct stat info {};
  int error = ::stat(path, &info) == 0 ? 0 : errno;
  if (error == 0 && S_ISDIR(info.st_mode)) error = EISDIR;
  if (error == 0 && ::access(path, R_OK) != 0) error = errno;
  if (error == 0) return true;
  std::fprintf(stderr, "kernwell: cannot read script %s: %s\n", path, std::strerror(error));
  return false;
}

// The arguments left after the device root's are those of the front end: "--script FILE".
bool argumentsAreKnown(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg(argv[i]);
    if (arg == "--script") {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "kernwell: --script needs a file\n%s", kUsage);
        return false;
      }
      if (!scriptIsReadable(argv[++i])) return false;
      continue;
    }
    std::fprintf(stderr, "kernwell: unknown argument '%s'\n%s", argv[i], kUsage);
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (wantsHelp(argc, argv)) {
    std::fputs(kUsage, stdout);
    std::fputs(kw::TextFrontEnd::helpText(), stdout);
    return 0;
  }
  // Every argument is checked before the device root is created, so a mistyped command line
  // leaves it (even the default one) as it was.
  auto chosen = kw::DeviceRoot::takeFromArguments(argc, argv);
  if (!chosen.ok()) {
    std::fprintf(stderr, "kernwell: %s\n", chosen.error().localizedDescription().c_str());
    return 2;
  }
  if (!argumentsAreKnown(argc, argv)) return 2;
  // A newcomer's first start on the default root finds something to apply.
  if (kw::Status seeded = seedNewDefaultDeviceRoot(chosen.value()); !seeded.ok()) {
    std::fprintf(stderr, "kernwell: %s\n", seeded.error().localizedDescription().c_str());
    return 1;
  }
  auto root = kw::DeviceRoot::configure(chosen.value());
  if (!root.ok()) {
    std::fprintf(stderr, "kernwell: %s\n", root.error().localizedDescription().c_str());
    return 2;
  }
  // One copy per device root, as on a phone: a second would write its stale state over the
  // first's. The kernel lets the lock go when this process ends, however it ends.
  if (auto lock = kw::DeviceRootLock::acquire(); lock.ok()) {
    std::move(lock).value().holdUntilExit();
  } else {
    std::fprintf(stderr, "kernwell: %s\n", lock.error().localizedDescription().c_str());
    return 1;
  }
  // The platform gives every application its Library, Caches and Documents folders.
  if (kw::Status prepared = kw::createApplicationDirectories(); !prepared.ok()) {
    std::fprintf(stderr, "kernwell: cannot prepare %s: %s\n", root.value().c_str(),
                 prepared.error().localizedDescription().c_str());
    return 1;
  }
  // A local ad server's own certificate authority (ads-fixture-server prints it).
  if (const char* authority = std::getenv("KERNWELL_TRUSTED_CA"); authority && *authority)
    kw::URLConnection::setTrustedCertificateFile(authority);
  useApplicationResources();
  registerApplicationClasses();
  // No autorelease pool is needed around the main loop: objects here are reference counted.
  const int status = kw::UIApplicationMain(argc, argv, std::nullopt, "KernwellAppDelegate");
  // The libraries' threads (a hit dispatch, a transfer) may still run when the application has
  // terminated; the destructors of static objects would tear down shared objects under them.
  // Everything the application keeps is on disk by now, so the process ends without them, and
  // the web engine's processes end with it.
  kw::exitProcess(status);
}

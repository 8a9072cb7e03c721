/*
 * Shared helpers: one lazily started dispatcher thread whose run loop background() posts work
 * onto, runs work on directly, or waits on; database paths under the library directory; and a
 * user-agent string built from the current device profile, its first preferred language and the
 * region subtag of its locale.
 */
#include "tagmanager/TAGDispatchUtil.h"

#include <algorithm>
#include <memory>

#include "platform/device/ApplicationDirectories.h"
#include "platform/device/DeviceProfile.h"
#include "platform/runloop/RunLoop.h"
#include "platform/runloop/Thread.h"
#include "platform/text/Ascii.h"

namespace {

constexpr const char* kProduct = "DidaziVovEdureva";
constexpr const char* kVersion = "3.10";

}  // namespace

// The function-local static is initialised once, on the first call from any thread, so every
// caller shares the one thread.
kw::Thread& TAGDispatchUtil::thread() {
  // A body-less platform thread runs its run loop forever, kept alive by a port; it is never
  // stopped, so blocks queued on it always run.
  static const std::shared_ptr<kw::Thread> thread = kw::Thread::start("TAGThread");
  return *thread;
}

bool TAGDispatchUtil::isDispatcherThread() {
  return thread().runLoop().isCurrent();
}

void TAGDispatchUtil::background(std::function<void()> block, bool wait) {
  if (!block) return;
  kw::RunLoop& loop = thread().runLoop();
  // On the dispatcher itself the block runs at once, before this returns, whatever wait says; only
  // other threads go through the run loop.
  if (loop.isCurrent()) {
    block();
  } else if (wait) {
    loop.performAndWait(block);
  } else {
    loop.perform(std::move(block));
  }
}

// The name is appended after a single "/" as it stands, so an empty name leaves the path ending in
// "/" and a name that starts with "/" gives a double slash.
std::string TAGDispatchUtil::databaseFullPath(std::string_view fileName) {
  return kw::libraryDirectory() + "/" + std::string(fileName);
}

std::string TAGDispatchUtil::databaseFullURL(std::string_view fileName) {
  return "file://" + databaseFullPath(fileName);
}

std::string TAGDispatchUtil::userAgentString() {
  const kw::DeviceProfile device = kw::DeviceProfile::current();
  return userAgentStringWithProduct(kProduct, kVersion, device.model, device.systemName,
                                    device.systemVersion,
                                    systemLanguageFromLanguages(device.preferredLanguages),
                                    systemCountryFromLocale(device.localeIdentifier));
}

// With product "P", version "3.10", model "M", system "S" "1.0", language "en" and country "us"
// the result is "P/3.10 (M; U; CPU S 1.0 like Mac OS X; en-us)"; an empty country still leaves the
// dash.
std::string TAGDispatchUtil::userAgentStringWithProduct(
    std::string_view product, std::string_view version, std::string_view deviceModel,
    std::string_view systemName, std::string_view systemVersion, std::string_view systemLanguage,
    std::string_view systemCountry) {
  std::string text;
  text.append(product).append("/").append(version).append(" (").append(deviceModel);
  text.append("; U; CPU ").append(systemName).append(" ").append(systemVersion);
  text.append(" like Mac OS X; ").append(systemLanguage).append("-").append(systemCountry);
  text.append(")");
  return text;
}

std::string TAGDispatchUtil::systemLanguageFromLanguages(
    const std::vector<std::string>& languages) {
  // The whole first entry is kept and only lowercased, so "en-GB" gives "en-gb".
  if (languages.empty()) return "en";
  return kw::ascii::lowercased(languages.front());
}

std::string TAGDispatchUtil::systemCountryFromLocale(std::string_view localeIdentifier) {
  // Keywords ("@currency=EUR") are not part of the region.
  const size_t at = localeIdentifier.find('@');
  std::string_view rest = localeIdentifier.substr(0, at);
  // The first subtag is the language; the region is the first later subtag of two letters or
  // three digits (a four-letter subtag is a script).
  bool first = true;
  while (!rest.empty()) {
    const size_t end = rest.find_first_of("_-");
    const std::string_view subtag = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (first) {
      first = false;
      continue;
    }
    const bool letters =
        subtag.size() == 2 && std::all_of(subtag.begin(), subtag.end(), kw::ascii::isAlpha);
    const bool digits =
        subtag.size() == 3 && std::all_of(subtag.begin(), subtag.end(), kw::ascii::isDigit);
    // "zh_Hant_TW@calendar=x" is cut to "zh_Hant_TW"; "zh" is skipped as the language, "Hant"
    // fails both tests and "TW" gives "tw"; "es_419" gives "419", and a bare "en" gives "".
    if (letters || digits) return kw::ascii::lowercased(subtag);
  }
  return "";
}

/*
 * Owns the single "TAGThread" and sends blocks to its run loop, running them in place when the
 * caller is already there. A block on that thread can therefore call background() again, even with
 * wait set, without waiting on itself. The file also builds the store's path under the Library
 * folder and builds the User-Agent from the current device profile through platform helpers.
 */
#include "tagmanager/hits/TAGDispatchUtil.h"

#include <memory>

#include "platform/device/ApplicationDirectories.h"
#include "platform/device/DeviceProfile.h"
#include "platform/runloop/RunLoop.h"
#include "platform/runloop/Thread.h"

namespace {

// The product and version given to every User-Agent this builds.
constexpr const char* kProduct = "DidaziVovEdureva";
constexpr const char* kVersion = "3.10";

}  // namespace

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
  // Running in place is what lets a block already on "TAGThread" call onExit() or isOpen() without
  // waiting on itself.
  if (loop.isCurrent()) {
    block();
  } else if (wait) {
    loop.performAndWait(block);
  } else {
    loop.perform(std::move(block));
  }
}

std::string TAGDispatchUtil::databaseFullPath(std::string_view fileName) {
  return kw::libraryDirectory() + "/" + std::string(fileName);
}

std::string TAGDispatchUtil::databaseFullURL(std::string_view fileName) {
  return "file://" + databaseFullPath(fileName);
}

std::string TAGDispatchUtil::userAgentString() {
  // Read fresh on each call, so a changed language or locale shows in the next request.
  const kw::DeviceProfile device = kw::DeviceProfile::current();
  return userAgentStringWithProduct(kProduct, kVersion, device.model, device.systemName,
                                    device.systemVersion,
                                    systemLanguageFromLanguages(device.preferredLanguages),
                                    systemCountryFromLocale(device.localeIdentifier));
}

std::string TAGDispatchUtil::userAgentStringWithProduct(
    std::string_view product, std::string_view version, std::string_view deviceModel,
    std::string_view systemName, std::string_view systemVersion, std::string_view systemLanguage,
    std::string_view systemCountry) {
  return kw::libraryUserAgent(product, version, deviceModel, systemName, systemVersion,
                              systemLanguage, systemCountry);
}

std::string TAGDispatchUtil::systemLanguageFromLanguages(
    const std::vector<std::string>& languages) {
  return kw::primaryLanguageCode(languages);
}

std::string TAGDispatchUtil::systemCountryFromLocale(std::string_view localeIdentifier) {
  return kw::regionCodeOfLocale(localeIdentifier);
}

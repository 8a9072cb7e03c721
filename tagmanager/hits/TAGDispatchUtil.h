// TAGDispatchUtil: the three pieces the tag manager's hit machinery shares. The dispatcher
// thread "TAGThread", made once and running its run loop for the rest of the process, on which
// the hit store, the hit requests and the hit dispatcher do all their work, one block at a
// time; the path of the hit store's file; and the User-Agent text of every hit request.
//
// Thread-safe: every operation may be called from any thread. Blocks handed to background()
// run one at a time on "TAGThread", in the order they reach its run loop.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace kw {
class Thread;
}

class TAGDispatchUtil {
 public:
  TAGDispatchUtil() = delete;

  // The dispatcher thread, made and started on first call; it lives for the process.
  static kw::Thread& thread();
  // True when the caller runs on "TAGThread".
  static bool isDispatcherThread();
  // Runs `block` on "TAGThread". Called there, the block runs at once (also when `wait` is
  // false); otherwise it is queued on the thread's run loop and, when `wait` is true, the call
  // returns once it has run. An empty block does nothing.
  static void background(std::function<void()> block, bool wait);

  // The device path of `fileName` in the user's Library folder. The hit store uses "DUZ.sql".
  static std::string databaseFullPath(std::string_view fileName);
  // The same as a file URL.
  static std::string databaseFullURL(std::string_view fileName);

  // The User-Agent of hit requests, built anew from the device profile on every call.
  static std::string userAgentString();
  static std::string userAgentStringWithProduct(std::string_view product, std::string_view version,
                                                std::string_view deviceModel,
                                                std::string_view systemName,
                                                std::string_view systemVersion,
                                                std::string_view systemLanguage,
                                                std::string_view systemCountry);
  // The first preferred language, lower-cased; "en" for an empty list.
  static std::string systemLanguageFromLanguages(const std::vector<std::string>& languages);
  // The region of a locale identifier ("en_US", "zh_Hans_CN", "de-AT@currency=EUR"),
  // lower-cased; "" when it names none.
  static std::string systemCountryFromLocale(std::string_view localeIdentifier);
};

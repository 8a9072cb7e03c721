// GADMacros: the small operations the whole ads library shares: the publisher log, "run on
// the main thread and wait", dictionary and JSON conversions, the SDK core's rectangle
// dictionaries and the conversion of URL lists.
//
// Thread-safe. runSynchronouslyOnMainThreadWithBlock must not be called from a thread the
// main thread is waiting on (it would wait for good).
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"
#include "platform/uikit/UIGeometry.h"

// Sees every publisher log message before it is written (tests and tools check the texts).
class GADLogChecker {
 public:
  virtual ~GADLogChecker() = default;
  virtual void message(const std::string& text) = 0;
};

class GADMacros {
 public:
  // Hands `text` to the log checker, if any, then writes "<Dadoza> <text>" to the system log.
  static void pubLog(std::string_view text);
  // Replaces the log checker; nullptr removes it.
  static void setLogChecker(std::shared_ptr<GADLogChecker> checker);

  // Runs `block` on the main thread and returns when it has run: at once on the main thread,
  // otherwise through the main run loop. An exception from the block reaches the caller.
  static void runSynchronouslyOnMainThreadWithBlock(const std::function<void()>& block);

  // The compact JSON text of `dictionary`; "" when it cannot be written as JSON.
  static std::string dictionaryToJSONString(const kw::Dictionary& dictionary);
  // The dictionary a JSON text holds; nullopt when the text is not JSON or not an object.
  static std::optional<kw::Dictionary> readJsonIntoDictionary(std::string_view json);
};

// The plain-function twin of GADMacros::runSynchronouslyOnMainThreadWithBlock.
void GADRunSynchronouslyOnMainThread(const std::function<void()>& block);

// The rectangle of an SDK core dictionary {"x", "y", "width", "height"} (numbers). When any
// of the four is missing or not a number: the error "cg_rect_conversion" 1 naming the
// dictionary (callers that need a rectangle anyway take the zero rectangle).
kw::Result<kw::CGRect> GADSDKCoreRectFromDictionary(const kw::Dictionary& dictionary);
// {"x", "y", "width", "height"} of `rect`, each a real number.
kw::Dictionary GADSDKCoreDictionaryFromRect(const kw::CGRect& rect);

// True: the library's helper functions are linked in (kept for the application's start-up
// check).
bool GADStaticLibraryCategoriesAreLoaded();

// The elements of `strings` that are strings forming a URL, in order; nullopt when none does.
std::optional<std::vector<std::string>> GADURLArrayFromStrings(const kw::Array& strings);

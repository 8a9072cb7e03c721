/*
 * Implements the shared helpers. The publisher log hands each message to an optional checker
 * before writing it with a "<Dadoza> " prefix. The checker lives in one process-wide slot that a
 * mutex guards and that is cleared between tests. The other functions wrap the platform's
 * run-loop, JSON, rectangle and URL-validation helpers.
 */
#include "ads/core/util/GADMacros.h"

#include <mutex>

#include "ads/core/util/GADCategories.h"
#include "platform/foundation/Format.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Mutex.h"
#include "platform/foundation/Singleton.h"
#include "platform/runloop/RunLoop.h"
#include "platform/text/URL.h"

namespace {

// Function-local statics are built on first use, so the mutex and the checker slot exist before a
// static initialiser, such as the test-reset registration, reaches them.
kw::Mutex& checkerMutex() {
  static kw::Mutex mutex;
  return mutex;
}

std::shared_ptr<GADLogChecker>& logChecker() {
  static std::shared_ptr<GADLogChecker> checker;
  return checker;
}

// A checker set by one test does not see the next test's messages.
[[maybe_unused]] const bool gLogCheckerReset =
    kw::registerTestReset([] { GADMacros::setLogChecker(nullptr); });

}  // namespace

void GADMacros::pubLog(std::string_view text) {
  std::shared_ptr<GADLogChecker> checker;
  {
    // The checker is copied under the lock and called outside it. A checker that logs or replaces
    // itself then takes no second lock, and the copied shared_ptr keeps it alive if another thread
    // clears the slot mid-call.
    kw::MutexLock lock(checkerMutex());
    checker = logChecker();
  }
  const std::string message(text);
  if (checker) checker->message(message);
  kw::log("<Dadoza> " + message);
}

void GADMacros::setLogChecker(std::shared_ptr<GADLogChecker> checker) {
  kw::MutexLock lock(checkerMutex());
  logChecker() = std::move(checker);
}

void GADMacros::runSynchronouslyOnMainThreadWithBlock(const std::function<void()>& block) {
  kw::RunLoop::main().performAndWait(block);
}

void GADRunSynchronouslyOnMainThread(const std::function<void()>& block) {
  GADMacros::runSynchronouslyOnMainThreadWithBlock(block);
}

std::string GADMacros::dictionaryToJSONString(const kw::Dictionary& dictionary) {
  // A failed write yields "" through valueOr.
  return gad_JSONStringPretty(dictionary, false).valueOr(std::string());
}

std::optional<kw::Dictionary> GADMacros::readJsonIntoDictionary(std::string_view json) {
  kw::Result<kw::Value> value = gad_decodedJSONObjectError(json);
  // Valid JSON whose top level is an array or a scalar also gives nullopt, not an empty
  // dictionary.
  if (!value.ok() || !value.value().isDictionary()) return std::nullopt;
  return *value.value().asDictionary();
}

kw::Result<kw::CGRect> GADSDKCoreRectFromDictionary(const kw::Dictionary& dictionary) {
  const kw::Value* x = gad_objectForKey(dictionary, "x", GADValueKind::Number);
  const kw::Value* y = gad_objectForKey(dictionary, "y", GADValueKind::Number);
  const kw::Value* width = gad_objectForKey(dictionary, "width", GADValueKind::Number);
  const kw::Value* height = gad_objectForKey(dictionary, "height", GADValueKind::Number);
  // All four keys must be numbers. A dictionary such as {"x":1,"y":2,"width":3} fails, and its
  // contents go into the error text.
  if (x && y && width && height) {
    return kw::CGRectMake(x->doubleValue(), y->doubleValue(), width->doubleValue(),
                          height->doubleValue());
  }
  return kw::Error::make("cg_rect_conversion", 1,
                         kw::format("Invalid SDK Core rectangle %@.", kw::Value(dictionary)));
}

kw::Dictionary GADSDKCoreDictionaryFromRect(const kw::CGRect& rect) {
  return kw::dict({{"x", rect.origin.x},
                   {"y", rect.origin.y},
                   {"width", rect.size.width},
                   {"height", rect.size.height}});
}

bool GADStaticLibraryCategoriesAreLoaded() {
  return gad_staticLibraryCategoriesAreLoaded();
}

std::optional<std::vector<std::string>> GADURLArrayFromStrings(const kw::Array& strings) {
  std::optional<std::vector<std::string>> urls;
  for (const kw::Value& element : strings) {
    const std::string* text = element.asString();
    if (!text || !kw::isValidURL(*text)) continue;
    // The optional is created only at the first valid URL, so an empty array, or one without valid
    // URL strings, returns nullopt rather than an empty vector.
    if (!urls) urls.emplace();
    urls->push_back(*text);
  }
  return urls;
}

/*
 * Turns public operation names into one-character codes through a fixed table and appends them to
 * one process-wide string under a mutex. getUsageSequence takes the whole string and leaves it
 * empty, prefixing "." when anything was recorded. Names that are not in the table are ignored.
 */
#include "analytics/GAIUsageTracker.h"

#include <functional>
#include <map>
#include <mutex>

#include "platform/foundation/Singleton.h"

namespace {

// The tables and the sequence are never destroyed: any thread may record a code while the
// process exits.
const std::map<std::string, char, std::less<>>& codeTable() {
  // std::less<> lets find() take a string_view without building a std::string.
  static const auto* table = new std::map<std::string, char, std::less<>>{
      {"set:forKey:", 'A'},
      {"setAll:", 'B'},
      {"dictionaryGet:", 'C'},
      {"setCampaignParametersFromUrl:", 'D'},
      {"get:", 'J'},
      {"set:value:", 'K'},
      {"send:", 'L'},
      {"setTrackUncaughtExceptions:", 'e'},
      {"trackUncaughtExceptions", 'f'},
      {"createTransactionWithId:affiliation:revenue:tax:shipping:currencyCode:", 'g'},
      {"createExceptionWithDescription:withFatal:", 'h'},
      {"createTimingWithCategory:interval:name:label:", 'j'},
      {"createSocialWithNetwork:action:target:", 'k'},
      {"createScreenView", '9'},
      {"trackerWithName:trackingId:", 'n'},
      {"defaultTracker", 'o'},
      {"setDefaultTracker:", 'p'},
      {"setOptOut:", 'q'},
      {"optOut", 'r'},
      {"dispatch", 's'},
      {"setDispatchInterval:", 't'},
      {"createEventWithCategory:action:label:value:", 'y'},
      {"createItemWithTransactionId:name:sku:category:price:quantity:currencyCode:", 'z'},
      {"setDryRun:", '2'},
      {"dryRun", '3'},
      {"setLogger:", '4'},
      {"removeTrackerByName:", '7'},
      {"createAppView", '-'},
  };
  return *table;
}

std::mutex& sequenceMutex() {
  static auto* mutex = new std::mutex();
  return *mutex;
}

std::string& sequence() {
  static auto* codes = new std::string();
  return *codes;
}

// Tests get an empty sequence; clearing takes the same lock as appending.
[[maybe_unused]] const bool gSequenceReset = kw::registerTestReset([] {
  std::lock_guard lock(sequenceMutex());
  sequence().clear();
});

}  // namespace

void GAIUsageTracker::trackAction(std::string_view operation) {
  const auto& table = codeTable();
  // Example: "send:" appends 'L'; an unknown name returns before the lock is taken.
  const auto row = table.find(operation);
  if (row == table.end()) return;
  std::lock_guard lock(sequenceMutex());
  sequence() += row->second;
}

// The target is ignored, so an instance call records the same code as a class call.
void GAIUsageTracker::trackTargetAction(const void* /*target*/, std::string_view operation) {
  trackAction(operation);
}

std::string GAIUsageTracker::getUsageSequence() {
  std::string taken;
  {
    std::lock_guard lock(sequenceMutex());
    // The swap takes the codes and leaves the string empty under the lock, so a concurrent append
    // lands in either this take or the next one, never in both and never in neither.
    taken.swap(sequence());
  }
  // Example: after "send:" and then "dispatch" this returns ".Ls"; with nothing recorded it
  // returns "".
  return taken.empty() ? std::string() : "." + taken;
}

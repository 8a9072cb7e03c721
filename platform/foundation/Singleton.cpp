#include "platform/foundation/Singleton.h"

#include <algorithm>

namespace kw {
namespace {

struct Registry {
  std::mutex mutex;
  std::vector<singleton_detail::Entry*> made;  // oldest first
  std::vector<void (*)()> resets;              // in registration order
};

Registry& registry() {
  static Registry* shared = new Registry();  // lives for the process, like the singletons
  return *shared;
}

}  // namespace

bool registerTestReset(void (*reset)()) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  r.resets.push_back(reset);
  return true;
}

void resetProcessStateForTesting() {
  Registry& r = registry();
  std::vector<singleton_detail::Entry*> made;
  std::vector<void (*)()> resets;
  {
    std::lock_guard lock(r.mutex);
    made = r.made;
    resets = r.resets;
  }
  // Outside the lock: a retire step may make or retire other singletons.
  for (auto it = made.rbegin(); it != made.rend(); ++it) (*it)->retireForTesting();
  for (void (*reset)() : resets) reset();
}

namespace singleton_detail {

void markMade(Entry* entry) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  std::erase(r.made, entry);
  r.made.push_back(entry);
}

}  // namespace singleton_detail
}  // namespace kw

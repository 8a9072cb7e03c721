#include "platform/foundation/ClassRegistry.h"

#include <deque>
#include <map>
#include <mutex>
#include <shared_mutex>

#include "platform/foundation/Singleton.h"

namespace kw {
namespace {

struct LoadHook {
  std::string owner;
  std::function<void()> hook;
};

struct Registry {
  std::shared_mutex mutex;
  std::map<std::string, std::unique_ptr<Class>, std::less<>> classes;
  std::deque<LoadHook> pendingHooks;
  // runLoadHooks() may be called from several places at start-up; one runs at a time so
  // that each hook runs exactly once and in order.
  std::recursive_mutex runMutex;
  // Per registry, so that a fresh one (tests start afresh) holds the platform's classes again.
  std::once_flag platformClasses;
};

// Kept for the process, also when the tests start afresh, so that every `Class` handed out
// stays valid.
constinit Singleton<Registry> gRegistry({
    .make = [] { return std::make_shared<Registry>(); },
    .keepRetired = true,
});

Registry& registry() {
  return *gRegistry.instance();
}

// A superclass chain that loops (A -> B -> A) is a registration mistake; walks stop after
// this many steps instead of spinning forever.
constexpr int kMaxClassDepth = 64;

// The platform's own classes that code finds by name are there from the start, as on the
// platform (the JSON serializer is looked up before JSON is offered to a server).
void registerPlatformClasses() {
  std::call_once(registry().platformClasses, [] {
    ClassRegistry::registerClass(
        ClassDescription("NSJSONSerialization")
            .superclass("NSObject")
            .classMethods({"JSONObjectWithData:options:error:", "dataWithJSONObject:options:error:",
                           "isValidJSONObject:"}));
  });
}

}  // namespace

const Class* Class::superclass() const {
  if (d_.superclass_.empty() || d_.superclass_ == d_.name_) return nullptr;
  return ClassRegistry::classNamed(d_.superclass_);
}

bool Class::declaresProtocol(std::string_view protocol) const {
  return d_.protocols_.find(protocol) != d_.protocols_.end();
}

bool Class::conformsToProtocol(std::string_view protocol) const {
  int depth = 0;
  for (const Class* c = this; c && depth < kMaxClassDepth; c = c->superclass(), ++depth) {
    if (c->declaresProtocol(protocol)) return true;
  }
  return false;
}

bool Class::instancesRespondToSelector(std::string_view selector) const {
  int depth = 0;
  for (const Class* c = this; c && depth < kMaxClassDepth; c = c->superclass(), ++depth) {
    if (c->d_.instanceMethods_.find(selector) != c->d_.instanceMethods_.end()) return true;
  }
  return false;
}

bool Class::respondsToSelector(std::string_view selector) const {
  int depth = 0;
  for (const Class* c = this; c && depth < kMaxClassDepth; c = c->superclass(), ++depth) {
    if (c->d_.classMethods_.find(selector) != c->d_.classMethods_.end()) return true;
  }
  return false;
}

bool Class::isSubclassOf(const Class* other) const {
  int depth = 0;
  for (const Class* c = this; c && depth < kMaxClassDepth; c = c->superclass(), ++depth) {
    if (c == other) return true;
  }
  return false;
}

const std::any* Class::findFacet(std::type_index key) const {
  for (const auto& [type, facet] : d_.facets_) {
    if (type == key) return &facet;
  }
  return nullptr;
}

const std::any* Class::findFacetInChain(std::type_index key) const {
  int depth = 0;
  for (const Class* c = this; c && depth < kMaxClassDepth; c = c->superclass(), ++depth) {
    if (const std::any* facet = c->findFacet(key)) return facet;
  }
  return nullptr;
}

bool ClassRegistry::registerClass(ClassDescription description) {
  Registry& r = registry();
  std::unique_lock lock(r.mutex);
  if (description.name_.empty() || r.classes.count(description.name_)) return false;
  if (description.load_) {
    r.pendingHooks.push_back({description.name_, std::move(description.load_)});
  }
  std::string name = description.name_;
  r.classes.emplace(std::move(name), std::unique_ptr<Class>(new Class(std::move(description))));
  return true;
}

void ClassRegistry::addLoadHook(std::string owner, std::function<void()> hook) {
  if (!hook) return;
  Registry& r = registry();
  std::unique_lock lock(r.mutex);
  r.pendingHooks.push_back({std::move(owner), std::move(hook)});
}

void ClassRegistry::runLoadHooks() {
  Registry& r = registry();
  std::lock_guard running(r.runMutex);
  // One hook at a time, so that a hook that throws leaves the later ones pending.
  for (;;) {
    LoadHook next;
    {
      std::unique_lock lock(r.mutex);
      if (r.pendingHooks.empty()) return;
      next = std::move(r.pendingHooks.front());
      r.pendingHooks.pop_front();
    }
    next.hook();
  }
}

const Class* ClassRegistry::classNamed(std::string_view name) {
  registerPlatformClasses();
  Registry& r = registry();
  std::shared_lock lock(r.mutex);
  auto it = r.classes.find(name);
  return it == r.classes.end() ? nullptr : it->second.get();
}

std::vector<const Class*> ClassRegistry::classList() {
  registerPlatformClasses();
  Registry& r = registry();
  std::shared_lock lock(r.mutex);
  std::vector<const Class*> list;
  list.reserve(r.classes.size());
  for (const auto& [name, cls] : r.classes) list.push_back(cls.get());
  return list;
}

}  // namespace kw

/*
 * Exercises a process-wide registry of classes described by name. Each ClassDescription is built
 * with chained setters (superclass, protocols, methods, factories, class objects, load operations)
 * and handed to registerClass. Lookups go through classNamed and classList, and conformance,
 * selectors, subclassing and class objects walk the chain of superclasses by name. Every test
 * registers into the same global state, so names are kept distinct or filtered.
 */
#include <algorithm>
#include <atomic>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/foundation/ClassRegistry.h"

namespace {

using kw::ClassDescription;
using kw::ClassRegistry;

// A protocol and two classes adopting it, as a subsystem would declare them.
struct AdNetworkAdapter {
  virtual ~AdNetworkAdapter() = default;
  virtual std::string networkName() const = 0;
};
struct FirstAdapter : AdNetworkAdapter {
  std::string networkName() const override { return "first"; }
};
// Deriving from FirstAdapter lets the factory tests show that create<T> matches only the exact
// interface type that was registered, not a base class of the object.
struct SecondAdapter : FirstAdapter {
  std::string networkName() const override { return "second"; }
};
// The class side of a class whose class operations are looked up by name.
struct AdIdAccess {
  virtual ~AdIdAccess() = default;
  virtual std::string retrieveId() const = 0;
};
// One shared instance of this class serves as the class side of a registered class.
struct ActualAdIdAccess : AdIdAccess {
  std::string retrieveId() const override { return "ID-1"; }
};

// NSObject <- Adapter(declares GADMAdNetworkAdapter) <- Subadapter(declares Extra);
// Loner declares nothing; Orphan names a superclass that was never registered.
void registerFamily() {
  // The root's class method alloc is what subclasses answer through respondsToSelector further
  // down the chain.
  ClassRegistry::registerClass(ClassDescription("NSObject").classMethods({"alloc"}));
  ClassRegistry::registerClass(
      ClassDescription("Adapter")
          .superclass("NSObject")
          .protocols({"GADMAdNetworkAdapter"})
          .instanceMethods({"getBannerWithSize:"})
          .factory<AdNetworkAdapter>([] { return std::make_shared<FirstAdapter>(); }));
  ClassRegistry::registerClass(
      ClassDescription("Subadapter")
          .superclass("Adapter")
          .protocols({"Extra"})
          .factory<AdNetworkAdapter>([] { return std::make_shared<SecondAdapter>(); }));
  ClassRegistry::registerClass(ClassDescription("Loner").superclass("NSObject"));
  // Its superclass name stays recorded, but superclass() finds no registered class for it.
  ClassRegistry::registerClass(
      ClassDescription("Orphan").superclass("Missing").protocols({"GADMAdNetworkAdapter"}));
}

// Names in classList() order, keeping only `wanted`. Under ctest each test has the registry
// to itself; the filter keeps the tests right when one process runs them all.
std::vector<std::string> listed(const std::set<std::string>& wanted) {
  std::vector<std::string> names;
  // Keeps classList order, so name order is also checked by the tests that use this helper.
  for (const kw::Class* c : ClassRegistry::classList()) {
    if (wanted.count(c->name())) names.push_back(c->name());
  }
  return names;
}

const std::set<std::string> kFamily = {"NSObject", "Adapter", "Subadapter", "Loner", "Orphan"};

TEST(ClassRegistryTest, ClassesAreFoundByNameAndListedInNameOrder) {
  registerFamily();
  ASSERT_NE(ClassRegistry::classNamed("Adapter"), nullptr);
  EXPECT_EQ(ClassRegistry::classNamed("Adapter")->name(), "Adapter");
  // Unknown names and the empty name give null rather than an error.
  EXPECT_EQ(ClassRegistry::classNamed("ASIdentifierManager"), nullptr);
  EXPECT_EQ(ClassRegistry::classNamed(""), nullptr);

  // Unfiltered, so this test expects a registry holding only the family and the built-in
  // serializer.
  std::vector<std::string> names;
  for (const kw::Class* c : ClassRegistry::classList()) names.push_back(c->name());
  // The platform's own JSON serializer is there from the start.
  EXPECT_EQ(names, (std::vector<std::string>{"Adapter", "Loner", "NSJSONSerialization", "NSObject",
                                             "Orphan", "Subadapter"}));
  EXPECT_TRUE(ClassRegistry::classNamed("NSJSONSerialization")
                  ->respondsToSelector("JSONObjectWithData:options:error:"));
}

TEST(ClassRegistryTest, ConformanceAndSelectorsFollowTheSuperclassChain) {
  registerFamily();
  struct Case {
    const char* cls;
    const char* protocol;
    bool conforms;
    bool declares;
  };
  // `declares` checks only the class's own list, while `conforms` also walks up through its
  // superclasses.
  const Case cases[] = {
      {"Adapter", "GADMAdNetworkAdapter", true, true},
      {"Subadapter", "GADMAdNetworkAdapter", true, false},  // inherited
      {"Subadapter", "Extra", true, true},
      {"Adapter", "Extra", false, false},  // never downwards
      {"Loner", "GADMAdNetworkAdapter", false, false},
      {"Orphan", "GADMAdNetworkAdapter", true, true},  // an unregistered superclass ends the walk
      {"NSObject", "", false, false},
  };
  for (const Case& c : cases) {
    const kw::Class* cls = ClassRegistry::classNamed(c.cls);
    ASSERT_NE(cls, nullptr) << c.cls;
    EXPECT_EQ(cls->conformsToProtocol(c.protocol), c.conforms) << c.cls << " " << c.protocol;
    EXPECT_EQ(cls->declaresProtocol(c.protocol), c.declares) << c.cls << " " << c.protocol;
  }

  const kw::Class* sub = ClassRegistry::classNamed("Subadapter");
  EXPECT_EQ(sub->superclass(), ClassRegistry::classNamed("Adapter"));
  EXPECT_EQ(ClassRegistry::classNamed("Orphan")->superclass(), nullptr);
  EXPECT_EQ(ClassRegistry::classNamed("Orphan")->superclassName(), "Missing");
  EXPECT_TRUE(sub->instancesRespondToSelector("getBannerWithSize:"));
  EXPECT_FALSE(
      ClassRegistry::classNamed("Loner")->instancesRespondToSelector("getBannerWithSize:"));
  EXPECT_TRUE(sub->respondsToSelector("alloc"));
  // Class-side lookup uses class methods along the chain, so an instance method does not count
  // here.
  EXPECT_FALSE(sub->respondsToSelector("getBannerWithSize:"));  // instance, not class side
  EXPECT_TRUE(sub->isSubclassOf(ClassRegistry::classNamed("NSObject")));
  // Subclassing holds only upwards: Adapter is not a subclass of its own subclass.
  EXPECT_FALSE(ClassRegistry::classNamed("Adapter")->isSubclassOf(sub));
}

TEST(ClassRegistryTest, AScanFindsEveryClassConformingThroughItsChain) {
  registerFamily();
  std::vector<std::string> adapters;
  for (const kw::Class* c : ClassRegistry::classList()) {
    if (kFamily.count(c->name()) && c->conformsToProtocol("GADMAdNetworkAdapter")) {
      adapters.push_back(c->name());
    }
  }
  // Orphan counts because it declares the protocol itself, and the results come in name order.
  EXPECT_EQ(adapters, (std::vector<std::string>{"Adapter", "Orphan", "Subadapter"}));
}

TEST(ClassRegistryTest, FactoriesAndClassObjectsAnswerThroughTheirInterface) {
  registerFamily();
  ClassRegistry::registerClass(ClassDescription("TAGActualAdIdAccess")
                                   .classMethods({"retrieveId", "retrieveTrackingFlag"})
                                   .classObject<AdIdAccess>(std::make_shared<ActualAdIdAccess>()));

  auto first = ClassRegistry::classNamed("Adapter")->create<AdNetworkAdapter>();
  auto second = ClassRegistry::classNamed("Subadapter")->create<AdNetworkAdapter>();
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->networkName(), "first");
  EXPECT_EQ(second->networkName(), "second");
  // Each create calls the factory again, so two calls give two distinct objects.
  EXPECT_NE(first, ClassRegistry::classNamed("Adapter")->create<AdNetworkAdapter>());  // fresh
  // No factory for that interface, and none inherited from a superclass.
  EXPECT_EQ(ClassRegistry::classNamed("Adapter")->create<FirstAdapter>(), nullptr);
  EXPECT_EQ(ClassRegistry::classNamed("Loner")->create<AdNetworkAdapter>(), nullptr);

  const kw::Class* access = ClassRegistry::classNamed("TAGActualAdIdAccess");
  ASSERT_NE(access, nullptr);
  ASSERT_NE(access->classObject<AdIdAccess>(), nullptr);
  EXPECT_EQ(access->classObject<AdIdAccess>()->retrieveId(), "ID-1");
  // Class objects are keyed by interface type as well, so asking for another interface gives null.
  EXPECT_EQ(access->classObject<AdNetworkAdapter>(), nullptr);

  // The class side is inherited, from the nearest class of the chain that gave one.
  ClassRegistry::registerClass(
      ClassDescription("TAGLaterAdIdAccess").superclass("TAGActualAdIdAccess"));
  const kw::Class* later = ClassRegistry::classNamed("TAGLaterAdIdAccess");
  // classObject looks only at this class; nearestClassObject walks up to the first class that gave
  // one.
  EXPECT_EQ(later->classObject<AdIdAccess>(), nullptr);
  EXPECT_EQ(later->nearestClassObject<AdIdAccess>(), access->classObject<AdIdAccess>());
  EXPECT_EQ(access->nearestClassObject<AdIdAccess>(), access->classObject<AdIdAccess>());
  EXPECT_EQ(later->nearestClassObject<AdNetworkAdapter>(), nullptr);
}

TEST(ClassRegistryTest, ASecondRegistrationOfANameKeepsTheFirst) {
  EXPECT_TRUE(ClassRegistry::registerClass(ClassDescription("Twice").protocols({"First"})));
  // The refused second registration returns false, and an empty name is refused too.
  EXPECT_FALSE(ClassRegistry::registerClass(ClassDescription("Twice").protocols({"Second"})));
  EXPECT_FALSE(ClassRegistry::registerClass(ClassDescription("")));
  EXPECT_TRUE(ClassRegistry::classNamed("Twice")->declaresProtocol("First"));
  EXPECT_FALSE(ClassRegistry::classNamed("Twice")->declaresProtocol("Second"));
  EXPECT_EQ(listed({"Twice"}).size(), 1u);
}

TEST(ClassRegistryTest, ASuperclassLoopEndsTheWalkInsteadOfHanging) {
  // A and B name each other and Self names itself; every walk below must stop and report false or
  // null.
  ClassRegistry::registerClass(ClassDescription("A").superclass("B"));
  ClassRegistry::registerClass(ClassDescription("B").superclass("A"));
  ClassRegistry::registerClass(ClassDescription("Self").superclass("Self"));
  EXPECT_FALSE(ClassRegistry::classNamed("A")->conformsToProtocol("P"));
  EXPECT_FALSE(ClassRegistry::classNamed("A")->instancesRespondToSelector("x"));
  EXPECT_FALSE(ClassRegistry::classNamed("A")->isSubclassOf(nullptr));
  EXPECT_EQ(ClassRegistry::classNamed("A")->nearestClassObject<AdIdAccess>(), nullptr);
  // A class naming itself as superclass is given no superclass at all.
  EXPECT_EQ(ClassRegistry::classNamed("Self")->superclass(), nullptr);
}

TEST(ClassRegistryTest, LoadHooksRunOnceInRegistrationOrder) {
  std::vector<std::string> ran;
  ClassRegistry::registerClass(ClassDescription("HookedActualAccess").load([&] {
    // A load operation looks other classes up, as the tag manager's do.
    ran.push_back(ClassRegistry::classNamed("ASIdentifierManager") ? "manager" : "no manager");
  }));
  ClassRegistry::addLoadHook("HookedCategory", [&] {
    ran.push_back("category");
    // Registered while hooks run: runs in the same pass.
    ClassRegistry::addLoadHook("late", [&] { ran.push_back("late"); });
  });
  ClassRegistry::registerClass(ClassDescription("HookedAccess").load([&] {
    ran.push_back(ClassRegistry::classNamed("HookedActualAccess") ? "access" : "no access");
  }));
  // A null hook is dropped; the expected sequence below shows it neither runs nor fails the pass.
  ClassRegistry::addLoadHook("empty", nullptr);  // ignored

  // Trace: the hooks run in the order they were registered. The first runs before any manager
  // exists, so it records "no manager"; the category hook appends "late" to the end of the same
  // pass; HookedAccess then finds HookedActualAccess already registered, so "late" comes after
  // "access".
  ClassRegistry::runLoadHooks();
  EXPECT_EQ(ran, (std::vector<std::string>{"no manager", "category", "access", "late"}));
  // A second pass runs nothing again; only hooks added afterwards run in the next pass.
  ClassRegistry::runLoadHooks();
  EXPECT_EQ(ran.size(), 4u);
  ClassRegistry::registerClass(ClassDescription("Later").load([&] { ran.push_back("later"); }));
  ClassRegistry::runLoadHooks();
  EXPECT_EQ(ran.back(), "later");
  EXPECT_EQ(ran.size(), 5u);
}

TEST(ClassRegistryTest, AThrowingLoadHookLeavesTheLaterOnesPending) {
  std::vector<std::string> ran;
  ClassRegistry::addLoadHook("throws", [] { throw std::runtime_error("load failed"); });
  ClassRegistry::addLoadHook("after", [&] { ran.push_back("after"); });
  // The exception leaves runLoadHooks and "after" has not run yet.
  EXPECT_THROW(ClassRegistry::runLoadHooks(), std::runtime_error);
  EXPECT_TRUE(ran.empty());
  // The next pass runs only "after" and does not throw, so the failed hook is not run again.
  ClassRegistry::runLoadHooks();
  EXPECT_EQ(ran, std::vector<std::string>{"after"});
}

TEST(ClassRegistryTest, RegistrationAndLookupMayRunOnManyThreads) {
  constexpr int kThreads = 8;
  constexpr int kClasses = 100;
  std::atomic<int> found{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // Eight threads each register 100 distinct names, look each one up right away and list the
    // classes while the other threads keep registering.
    threads.emplace_back([t, &found] {
      for (int i = 0; i < kClasses; ++i) {
        std::string name = "Concurrent" + std::to_string(t) + "_" + std::to_string(i);
        ClassRegistry::registerClass(ClassDescription(name).protocols({"P"}));
        if (ClassRegistry::classNamed(name)->conformsToProtocol("P")) ++found;
        ClassRegistry::classList();
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(found.load(), kThreads * kClasses);
  size_t registered = 0;
  for (const kw::Class* c : ClassRegistry::classList()) {
    // rfind with position 0 is true only for names that start with "Concurrent", so the count must
    // be exactly 800.
    registered += c->name().rfind("Concurrent", 0) == 0;
  }
  EXPECT_EQ(registered, static_cast<size_t>(kThreads * kClasses));
}

}  // namespace

// The object runtime's stand-in: classes looked up by name, their superclass, the protocols
// they declare, the selectors they answer, an instance factory and class-load hooks.
//
// Registration is explicit. A static library drops every object file that nothing
// references, so a global registrar object in a subsystem's library would silently never
// run. Each subsystem therefore exposes one function (`registerTagManagerClasses()` ...)
// that registers its classes and load hooks, and start-up calls every such function before
// `ClassRegistry::runLoadHooks()`. (A `ClassRegistrar` global works only in a file built as
// part of a CMake OBJECT library or of the executable itself.)
//
// Thread-safe: classes may be registered and looked up from any thread. Registered classes
// live for the process; the `Class` pointers handed out stay valid.
#pragma once

#include <any>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <typeindex>
#include <utility>
#include <vector>

namespace kw {

// What a class declares when it is registered. Built fluently:
//   ClassDescription("GADMAdapterFoo").superclass("NSObject")
//       .protocols({"GADMAdNetworkAdapter"}).instanceMethods({"getBannerWithSize:"})
//       .factory<GADMAdNetworkAdapter>([] { return std::make_shared<GADMAdapterFoo>(); })
class ClassDescription {
 public:
  explicit ClassDescription(std::string name) : name_(std::move(name)) {}

  ClassDescription& superclass(std::string name) {
    superclass_ = std::move(name);
    return *this;
  }
  ClassDescription& protocols(std::set<std::string, std::less<>> names) {
    protocols_.insert(names.begin(), names.end());
    return *this;
  }
  // Selectors its instances answer (instancesRespondToSelector).
  ClassDescription& instanceMethods(std::set<std::string, std::less<>> selectors) {
    instanceMethods_.insert(selectors.begin(), selectors.end());
    return *this;
  }
  // Selectors the class itself answers (class operations, respondsToSelector on the class).
  ClassDescription& classMethods(std::set<std::string, std::less<>> selectors) {
    classMethods_.insert(selectors.begin(), selectors.end());
    return *this;
  }
  // How to make an instance seen through interface `T` (the class or a base of it). A class
  // may give one factory per interface its callers use.
  template <typename T>
  ClassDescription& factory(std::function<std::shared_ptr<T>()> make) {
    facets_.emplace_back(std::type_index(typeid(Factory<T>)), Factory<T>{std::move(make)});
    return *this;
  }
  template <typename T, typename F>
  ClassDescription& factory(F make) {
    return factory<T>(std::function<std::shared_ptr<T>()>(std::move(make)));
  }
  // The class side seen through interface `T`: the object that answers the class's own
  // operations (`retrieveId` of a class found by name).
  template <typename T>
  ClassDescription& classObject(std::shared_ptr<T> object) {
    facets_.emplace_back(std::type_index(typeid(std::shared_ptr<T>)), std::move(object));
    return *this;
  }
  // The class's `load` operation; runs once, from ClassRegistry::runLoadHooks().
  ClassDescription& load(std::function<void()> hook) {
    load_ = std::move(hook);
    return *this;
  }

 private:
  friend class Class;
  friend class ClassRegistry;
  template <typename T>
  struct Factory {
    std::function<std::shared_ptr<T>()> make;
  };

  std::string name_;
  std::string superclass_;
  std::set<std::string, std::less<>> protocols_;
  std::set<std::string, std::less<>> instanceMethods_;
  std::set<std::string, std::less<>> classMethods_;
  std::vector<std::pair<std::type_index, std::any>> facets_;
  std::function<void()> load_;
};

// A registered class. Immutable once registered.
class Class {
 public:
  const std::string& name() const { return d_.name_; }
  // The registered superclass, or nullptr for a root class or one whose superclass was
  // never registered.
  const Class* superclass() const;
  const std::string& superclassName() const { return d_.superclass_; }

  // True when this class or one of its superclasses declares `protocol`.
  bool conformsToProtocol(std::string_view protocol) const;
  // True when this class itself declares `protocol` (no superclass walk).
  bool declaresProtocol(std::string_view protocol) const;
  // Selector lookups, walking the superclasses.
  bool instancesRespondToSelector(std::string_view selector) const;
  bool respondsToSelector(std::string_view selector) const;
  // True when `other` is this class or one of its superclasses.
  bool isSubclassOf(const Class* other) const;

  // A new instance through interface T, or nullptr when the class gave no factory for T.
  // Factories are not inherited: a subclass made by its superclass's factory would be an
  // instance of the wrong class.
  template <typename T>
  std::shared_ptr<T> create() const {
    const std::any* facet = findFacet(std::type_index(typeid(ClassDescription::Factory<T>)));
    if (!facet) return nullptr;
    const auto& f = std::any_cast<const ClassDescription::Factory<T>&>(*facet);
    return f.make ? f.make() : nullptr;
  }
  // The class side through interface T, or nullptr when this class gave none.
  template <typename T>
  std::shared_ptr<T> classObject() const {
    const std::any* facet = findFacet(std::type_index(typeid(std::shared_ptr<T>)));
    return facet ? std::any_cast<std::shared_ptr<T>>(*facet) : nullptr;
  }
  // The class side through T of this class or, when it gave none, of its nearest superclass
  // that did (class operations are inherited); nullptr when none did.
  template <typename T>
  std::shared_ptr<T> nearestClassObject() const {
    const std::any* facet = findFacetInChain(std::type_index(typeid(std::shared_ptr<T>)));
    return facet ? std::any_cast<std::shared_ptr<T>>(*facet) : nullptr;
  }

 private:
  friend class ClassRegistry;
  explicit Class(ClassDescription d) : d_(std::move(d)) {}
  const std::any* findFacet(std::type_index key) const;
  const std::any* findFacetInChain(std::type_index key) const;

  ClassDescription d_;
};

class ClassRegistry {
 public:
  // Registers a class. Returns false and keeps the first one when the name is taken
  // (registering the same subsystem twice is harmless).
  static bool registerClass(ClassDescription description);
  // A load hook not tied to a class (a category's `load`). `owner` names it in logs.
  static void addLoadHook(std::string owner, std::function<void()> hook);
  // Runs, in registration order, every load hook that has not run yet (class `load`
  // operations and the hooks above). Hooks run outside the registry's lock, so they may
  // look classes up or register more; those run in the same call. A hook that throws
  // stops the call; the hooks after it stay pending.
  static void runLoadHooks();

  // The class registered under `name`, or nullptr (NSClassFromString).
  static const Class* classNamed(std::string_view name);
  // Every registered class, ordered by name (objc_copyClassList).
  static std::vector<const Class*> classList();
};

// Registers a class from a global's constructor. See the file comment for when it works.
struct ClassRegistrar {
  explicit ClassRegistrar(ClassDescription description) {
    ClassRegistry::registerClass(std::move(description));
  }
};

}  // namespace kw

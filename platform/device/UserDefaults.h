// User defaults: small persistent key-value domains kept as property-list files
// "<Preferences>/<domain>.plist" in the device root.
//
// `standard()` is the domain of the application's bundle identifier; `UserDefaults(domain)`
// opens any other domain by name. Every handle of one domain in one device root shares the
// same values. Changes stay in memory until `synchronize()` (and are flushed when the
// process exits normally). A damaged or unreadable file reads as an empty domain and is left
// as it is until a change is saved over it. A domain name that could leave the preferences
// folder ("", "..", anything with "/") is kept in memory only and never saved.
// Thread-safe: any handle may be used from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/Singleton.h"
#include "platform/foundation/Value.h"

namespace kw {

class UserDefaults {
 public:
  // The application's own domain (the main bundle's identifier).
  static UserDefaults& standard() { return *shared_.instance(); }
  // Tests: forgets the standard handle; the next one names the main bundle's identifier of
  // then. (The reset between tests also forgets every loaded and registered value.)
  static void resetForTesting() { shared_.resetForTesting(); }
  explicit UserDefaults(std::string domain);

  const std::string& domain() const { return domain_; }
  // The device path of the domain's file.
  std::string filePath() const;

  // The stored value, else the registered default, else the global domain's value
  // ("AppleLanguages": the profile's preferred languages, "AppleLocale": its locale), else
  // null.
  Value objectForKey(std::string_view key) const;
  // Typed reads: nullopt (or 0 / false) when missing or of another type. Numbers and
  // strings convert as the platform's integer/bool/double reads do.
  std::optional<std::string> stringForKey(std::string_view key) const;
  std::optional<Array> arrayForKey(std::string_view key) const;
  std::optional<Dictionary> dictionaryForKey(std::string_view key) const;
  int64_t integerForKey(std::string_view key) const;
  bool boolForKey(std::string_view key) const;
  double doubleForKey(std::string_view key) const;

  // Stores a value; a null value removes the key. A value no property-list file can carry
  // (a null inside a container, a string with control characters, a date out of range) is
  // logged and not stored, so it cannot keep the rest of the domain from being saved.
  void setObject(Value value, std::string_view key);
  void setInteger(int64_t value, std::string_view key) { setObject(Value(value), key); }
  void setBool(bool value, std::string_view key) { setObject(Value(value), key); }
  void setDouble(double value, std::string_view key) { setObject(Value(value), key); }
  void removeObjectForKey(std::string_view key);

  // Defaults consulted when a key is not stored; kept in memory only.
  void registerDefaults(const Dictionary& defaults);
  // The stored values (without registered defaults).
  Dictionary dictionaryRepresentation() const;

  // Writes unsaved changes atomically. True when nothing needed saving or the write worked.
  bool synchronize();

  // A whole other domain, read or replaced at once (its file and shared values). Values
  // that cannot be saved leave the domain as it was.
  static std::optional<Dictionary> persistentDomainForName(std::string_view domain);
  static void setPersistentDomain(const Dictionary& values, std::string_view domain);
  static void removePersistentDomainForName(std::string_view domain);

 private:
  static Singleton<UserDefaults> shared_;
  std::string domain_;
};

}  // namespace kw

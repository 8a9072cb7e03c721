// ALApplicationList: the installed applications, as the jailbreak application-list library
// reports them, answered from the application folders really present in the device root.
//
// System applications are the "*.app" folders directly under "/Applications/"; user
// applications are the "*.app" folders inside each container folder of
// "/private/var/mobile/Containers/Bundle/Application/". Each is known by the
// "CFBundleIdentifier" of its Info.plist and shown by its "CFBundleDisplayName", else its
// "CFBundleName", else the folder name without ".app". An application without a readable
// Info.plist or without an identifier is not listed; when an identifier appears twice the
// first one found wins (system applications first).
//
// The folders are read afresh on every call. Thread-safe.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/Singleton.h"

namespace kw {

class ALApplicationList {
 public:
  static constexpr const char* kSystemApplicationsFolder = "/Applications/";
  static constexpr const char* kUserApplicationsFolder =
      "/private/var/mobile/Containers/Bundle/Application/";

  static std::shared_ptr<ALApplicationList> sharedApplicationList() { return shared_.instance(); }
  static void resetForTesting() { shared_.resetForTesting(); }

  // Bundle identifiers of the applications that match the predicate, sorted. Understood:
  // "isSystemApplication = TRUE" and "isSystemApplication = FALSE" (also with "==", YES/NO,
  // 1/0 and any spacing); any other predicate matches nothing.
  std::vector<std::string> applicationsFilteredUsingPredicate(std::string_view predicate) const;

  // Display name of every application, by bundle identifier.
  std::map<std::string, std::string> applications() const;

 private:
  static Singleton<ALApplicationList> shared_;
};

}  // namespace kw

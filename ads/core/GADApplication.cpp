/*
 * Provides the library's process-wide application object through a lazily made singleton. It also
 * runs a one-time adapter scan and reads the store metadata file once per instance. The scan's
 * once-flag is function-static, so it stays done across resetForTesting. The metadata's once-flag
 * belongs to the instance, so a fresh object reads the file again.
 */
#include "ads/core/GADApplication.h"

#include <memory>
#include <mutex>

#include "ads/core/GADMAdNetworkAdapter.h"
#include "platform/device/ApplicationDirectories.h"
#include "platform/device/PropertyListFile.h"

constinit kw::Singleton<GADApplication> GADApplication::shared_({
    .make = [] { return std::shared_ptr<GADApplication>(new GADApplication()); },
    .keepRetired = true,
});

GADApplication& GADApplication::sharedApplication() {
  return *shared_.instance();
}

void GADApplication::runEarlyActivities() {
  static std::once_flag once;
  // The result is discarded; the call exists only to trigger the adapter scan.
  std::call_once(once, [] { (void)GADMAdNetworkAdapter::availableAdapterNames(); });
}

std::optional<std::string> GADApplication::iTunesMetadataPath() const {
  const std::string documents = kw::documentsDirectory();
  if (documents.empty()) return std::nullopt;
  // Documents/../iTunesMetadata.plist, standardized.
  const size_t slash = documents.find_last_of('/');
  // Example: "/x/App/Documents" gives "/x/App/iTunesMetadata.plist".
  if (slash == std::string::npos) return std::nullopt;
  return documents.substr(0, slash) + "/iTunesMetadata.plist";
}

kw::Dictionary GADApplication::iTunesMetadata() const {
  // A missing path, a failed read or a value that is not a dictionary leaves metadata_ empty, and
  // it is never read again for this instance.
  std::call_once(metadataOnce_, [this] {
    const std::optional<std::string> path = iTunesMetadataPath();
    if (!path) return;
    kw::Result<kw::Value> read = kw::readPropertyListFile(*path);
    if (!read.ok()) return;
    if (const kw::Dictionary* dictionary = read.value().asDictionary()) metadata_ = *dictionary;
  });
  // Returns a copy, so callers cannot change the cached dictionary.
  return metadata_;
}

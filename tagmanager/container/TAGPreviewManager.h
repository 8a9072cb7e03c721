// TAGPreviewManager: recognises preview URLs and remembers which container is previewed with
// which request path. A start URL ("tagmanager.c.<app>://preview/p?id=<id>&duz_auth=<auth>&
// duz_preview=<n>") turns preview on for its container, with "/r?" followed by the URL's
// query as the request path; an exit URL (the same with an empty "duz_preview") for the
// previewed container turns it off.
//
// One shared instance; thread-safe (its state is read and changed under its own lock).
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/Mutex.h"

class TAGPreviewManager {
 public:
  static constexpr const char* kPreviewStartPattern =
      R"(^tagmanager.c.\S+:\/\/preview\/p\?id=\S+&duz_auth=\S+&duz_preview=\d+$)";
  static constexpr const char* kPreviewExitPattern =
      R"(^tagmanager.c.\S+:\/\/preview\/p\?id=\S+&duz_preview=$)";

  static std::shared_ptr<TAGPreviewManager> instance();
  // Tests: forgets the shared instance.
  static void resetForTesting();

  // True when `url` is a start URL, or an exit URL of the previewed container; the preview
  // state then follows it. nullopt stands for a nil URL.
  bool generatePreviewDataForUrl(const std::optional<std::string>& url);
  bool isPreviewingContainer(std::string_view containerId) const;
  void clear();

  int64_t previewMode() const;
  std::optional<std::string> ctfeUrlPath() const;
  std::optional<std::string> containerId() const;

  // The value of the query's first parameter (the text after the first "=" of the first
  // "&"-separated component).
  static std::string containerIdForQuery(std::string_view query);

  TAGPreviewManager() = default;

 private:
  mutable kw::Mutex lock_;
  int64_t previewMode_ KW_GUARDED_BY(lock_) = 0;
  std::optional<std::string> ctfeUrlPath_ KW_GUARDED_BY(lock_);
  std::optional<std::string> containerId_ KW_GUARDED_BY(lock_);
};

// TAGRegexCache: the regular expressions of "_re" and "_reg". Patterns and subjects come from
// containers and the data layer, and a runtime evaluates under its lock, so every search runs
// under the platform's matching limits: a search that reaches them counts as no match and
// logs one error line naming the function. Compiled patterns are kept in one process-wide
// cache of kCapacity entries keyed by pattern and case flag, shared by all runtimes.
//
// Thread-safe.
#pragma once

#include <cstddef>
#include <memory>
#include <string_view>

#include "platform/text/Regex.h"

class TAGRegexCache {
 public:
  TAGRegexCache() = delete;

  static constexpr size_t kCapacity = 256;

  // The compiled pattern, or null when it does not compile.
  static std::shared_ptr<const kw::Regex> compiled(std::string_view pattern, bool ignoreCase);
  // The first match of `regex` in `subject`, with the text of `group` (-1 for none). A search
  // stopped by the limits is reported as no match after the error line
  // "Regular expression of <functionId> stopped at its matching limit".
  static kw::RegexSearch search(std::string_view functionId, const kw::Regex& regex,
                                std::string_view subject, int32_t group);

  // The limits of every search (tests lower them); kw::RegexLimits{} by default.
  static kw::RegexLimits limits();
  static void setLimits(kw::RegexLimits limits);
};

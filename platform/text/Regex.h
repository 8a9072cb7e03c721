// Regular expressions in the platform's dialect (ICU's: look-behind, possessive quantifiers,
// Unicode properties), over UTF-8 text, with bounded matching.
//
// A match of a pattern that comes from outside input can take exponential time ((a+)+$ on a
// long subject) or a deep backtrack stack; every search therefore runs under a step limit
// (ICU's time limit, counted in matching steps, about a millisecond each on this machine's
// hardware, so the outcome does not depend on the load of the moment) and a stack limit. A
// search that reaches either says so (RegexOutcome::LimitReached) instead of answering.
//
// Regex is immutable once compiled and may be searched from any thread at once (each search
// makes its own matcher). RegexCache is thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace kw {

struct RegexLimits {
  // ICU time-limit units (matching steps of about a millisecond); 0 means none.
  int32_t timeLimit = 100;
  // Bytes of backtrack stack; 0 means none.
  int32_t stackLimit = 1 << 20;
};

enum class RegexOutcome { Match, NoMatch, LimitReached };

struct RegexSearch {
  RegexOutcome outcome = RegexOutcome::NoMatch;
  // The text of the asked group when there is a match and the group took part in it.
  std::optional<std::string> groupText;
};

class Regex {
 public:
  // The compiled pattern, or null when `pattern` does not compile. Text that is not UTF-8 is
  // read with replacement characters.
  static std::shared_ptr<const Regex> compile(std::string_view pattern, bool caseInsensitive);
  ~Regex();
  Regex(const Regex&) = delete;
  Regex& operator=(const Regex&) = delete;

  // The number of capture groups (the whole match, group 0, not counted).
  int32_t groupCount() const;

  // The first match anywhere in `subject`. `group` (0 for the whole match) names the text
  // to hand back; a group beyond groupCount() or negative gives none.
  RegexSearch search(std::string_view subject, int32_t group = -1,
                     const RegexLimits& limits = {}) const;
  // search() without a group: whether the pattern matches somewhere in `subject`.
  RegexOutcome find(std::string_view subject, const RegexLimits& limits = {}) const {
    return search(subject, -1, limits).outcome;
  }

 private:
  struct Compiled;  // the ICU pattern
  explicit Regex(std::unique_ptr<Compiled> compiled);
  std::unique_ptr<Compiled> compiled_;
};

// Compiled patterns by pattern text and case flag, the least recently used dropped beyond
// `capacity` entries. Patterns that do not compile are remembered too (as null), so a bad
// pattern is not compiled again at every evaluation.
class RegexCache {
 public:
  explicit RegexCache(size_t capacity) : capacity_(capacity) {}
  RegexCache(const RegexCache&) = delete;
  RegexCache& operator=(const RegexCache&) = delete;

  // The compiled pattern (Regex::compile), from the cache when it is there.
  std::shared_ptr<const Regex> get(std::string_view pattern, bool caseInsensitive);
  size_t size() const;

 private:
  struct Entry {
    std::string key;
    std::shared_ptr<const Regex> regex;
  };
  const size_t capacity_;
  mutable std::mutex mutex_;
  std::list<Entry> entries_;  // most recently used first
  std::unordered_map<std::string_view, std::list<Entry>::iterator> index_;
};

}  // namespace kw

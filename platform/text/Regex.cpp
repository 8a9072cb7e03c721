#include "platform/text/Regex.h"

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <utility>

namespace kw {

struct Regex::Compiled {
  std::unique_ptr<icu::RegexPattern> pattern;
};

std::shared_ptr<const Regex> Regex::compile(std::string_view pattern, bool caseInsensitive) {
  UErrorCode status = U_ZERO_ERROR;
  UParseError parseError{};
  const icu::UnicodeString text =
      icu::UnicodeString::fromUTF8(icu::StringPiece(pattern.data(), pattern.size()));
  std::unique_ptr<icu::RegexPattern> compiled(icu::RegexPattern::compile(
      text, caseInsensitive ? UREGEX_CASE_INSENSITIVE : 0, parseError, status));
  if (U_FAILURE(status) || !compiled) return nullptr;
  return std::shared_ptr<const Regex>(
      new Regex(std::make_unique<Compiled>(Compiled{std::move(compiled)})));
}

Regex::Regex(std::unique_ptr<Compiled> compiled) : compiled_(std::move(compiled)) {}
Regex::~Regex() = default;

int32_t Regex::groupCount() const {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::RegexMatcher> matcher(compiled_->pattern->matcher(status));
  return U_SUCCESS(status) && matcher ? matcher->groupCount() : 0;
}

RegexSearch Regex::search(std::string_view subject, int32_t group,
                          const RegexLimits& limits) const {
  RegexSearch result;
  const icu::UnicodeString text =
      icu::UnicodeString::fromUTF8(icu::StringPiece(subject.data(), subject.size()));
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::RegexMatcher> matcher(compiled_->pattern->matcher(text, status));
  if (U_FAILURE(status) || !matcher) {
    result.outcome = RegexOutcome::LimitReached;  // no memory for a matcher
    return result;
  }
  matcher->setTimeLimit(limits.timeLimit, status);
  matcher->setStackLimit(limits.stackLimit, status);
  const bool found = matcher->find(status);
  if (U_FAILURE(status)) {
    result.outcome = RegexOutcome::LimitReached;
    return result;
  }
  if (!found) return result;
  result.outcome = RegexOutcome::Match;
  if (group < 0 || group > matcher->groupCount()) return result;
  if (matcher->start(group, status) < 0 || U_FAILURE(status)) return result;
  std::string out;
  matcher->group(group, status).toUTF8String(out);
  if (U_SUCCESS(status)) result.groupText = std::move(out);
  return result;
}

std::shared_ptr<const Regex> RegexCache::get(std::string_view pattern, bool caseInsensitive) {
  std::string key;
  key.reserve(pattern.size() + 1);
  key.push_back(caseInsensitive ? 'i' : '-');
  key.append(pattern);
  {
    std::lock_guard lock(mutex_);
    if (auto found = index_.find(key); found != index_.end()) {
      entries_.splice(entries_.begin(), entries_, found->second);
      return found->second->regex;
    }
  }
  // Compiled outside the lock: a long pattern does not hold up other searches.
  std::shared_ptr<const Regex> regex = Regex::compile(pattern, caseInsensitive);
  if (capacity_ == 0) return regex;
  std::lock_guard lock(mutex_);
  if (auto found = index_.find(key); found != index_.end()) return found->second->regex;
  entries_.push_front(Entry{std::move(key), regex});
  index_.emplace(entries_.front().key, entries_.begin());
  while (entries_.size() > capacity_) {
    index_.erase(entries_.back().key);
    entries_.pop_back();
  }
  return regex;
}

size_t RegexCache::size() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

}  // namespace kw

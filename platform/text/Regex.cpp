#include "platform/text/Regex.h"

#include <unicode/regex.h>
#include <unicode/unistr.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <mutex>
#include <utility>
#include <vector>

namespace kw {

struct Regex::Compiled {
  std::unique_ptr<icu::RegexPattern> pattern;
  // Matchers between searches: making one per search costs as much as a short search.
  std::mutex idleMutex;
  std::vector<std::unique_ptr<icu::RegexMatcher>> idle;
};

namespace {

constexpr size_t kMaxIdleMatchers = 4;

// Copies ASCII text into UTF-16, 16 bytes at a time where the processor allows; false, with
// `dst` partly written, as soon as a byte is not ASCII.
bool widenAscii(const char* src, char16_t* dst, size_t n) {
  size_t i = 0;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  for (; i + 16 <= n; i += 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
    if (_mm_movemask_epi8(bytes) != 0) return false;
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), _mm_unpacklo_epi8(bytes, zero));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i + 8), _mm_unpackhi_epi8(bytes, zero));
  }
#endif
  for (; i < n; ++i) {
    const auto byte = static_cast<unsigned char>(src[i]);
    if (byte >= 0x80) return false;
    dst[i] = byte;
  }
  return true;
}

// The UTF-16 form of UTF-8 text. A search converts its whole subject, so ASCII text, the
// common case, is widened directly, several times faster than the general conversion.
icu::UnicodeString toUnicode(std::string_view text) {
  const auto length = static_cast<int32_t>(text.size());
  if (static_cast<size_t>(length) != text.size()) return {};
  icu::UnicodeString out;
  char16_t* buffer = out.getBuffer(length);
  if (buffer && widenAscii(text.data(), buffer, text.size())) {
    out.releaseBuffer(length);
    return out;
  }
  if (buffer) out.releaseBuffer(0);
  return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), length));
}

}  // namespace

std::shared_ptr<const Regex> Regex::compile(std::string_view pattern, bool caseInsensitive) {
  UErrorCode status = U_ZERO_ERROR;
  UParseError parseError{};
  const icu::UnicodeString text =
      icu::UnicodeString::fromUTF8(icu::StringPiece(pattern.data(), pattern.size()));
  std::unique_ptr<icu::RegexPattern> compiled(icu::RegexPattern::compile(
      text, caseInsensitive ? UREGEX_CASE_INSENSITIVE : 0, parseError, status));
  if (U_FAILURE(status) || !compiled) return nullptr;
  auto holder = std::make_unique<Compiled>();
  holder->pattern = std::move(compiled);
  return std::shared_ptr<const Regex>(new Regex(std::move(holder)));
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
  const icu::UnicodeString text = toUnicode(subject);
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::RegexMatcher> matcher;
  {
    std::lock_guard lock(compiled_->idleMutex);
    if (!compiled_->idle.empty()) {
      matcher = std::move(compiled_->idle.back());
      compiled_->idle.pop_back();
    }
  }
  if (!matcher) matcher.reset(compiled_->pattern->matcher(status));
  if (U_FAILURE(status) || !matcher) {
    result.outcome = RegexOutcome::LimitReached;  // no memory for a matcher
    return result;
  }
  matcher->reset(text);
  // A kept matcher keeps its limits; setting the stack limit again would reallocate its stack.
  if (matcher->getTimeLimit() != limits.timeLimit) matcher->setTimeLimit(limits.timeLimit, status);
  if (matcher->getStackLimit() != limits.stackLimit) {
    matcher->setStackLimit(limits.stackLimit, status);
  }
  const bool found = matcher->find(status);
  if (U_FAILURE(status)) {
    result.outcome = RegexOutcome::LimitReached;
  } else if (found) {
    result.outcome = RegexOutcome::Match;
    if (group >= 0 && group <= matcher->groupCount() && matcher->start(group, status) >= 0 &&
        U_SUCCESS(status)) {
      std::string out;
      matcher->group(group, status).toUTF8String(out);
      if (U_SUCCESS(status)) result.groupText = std::move(out);
    }
  }
  // The matcher must not keep pointing at `text`, which goes now.
  static const auto* const kNoText = new icu::UnicodeString();
  matcher->reset(*kNoText);
  std::lock_guard lock(compiled_->idleMutex);
  if (compiled_->idle.size() < kMaxIdleMatchers) compiled_->idle.push_back(std::move(matcher));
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

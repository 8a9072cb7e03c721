// Keyword templates: texts (usually URLs from ad responses) in which "@name@" stands for a
// value the library fills in at ping time.
//
// One scanner reads a template into pieces: literal text, "@@" (one literal "@"), and
// keywords "@name@" (a name is one or more characters other than "@"). An opening "@" counts
// only when it is not part of an "@@" pair: in a run of "@"s before a name, pairs are literal
// and an odd last one opens. A closing run gives its pairs to the text after the keyword; its
// odd last one (or, for an even run, its first one) closes it, and a single "@" left over may
// open the next keyword. An "@" that opens nothing stays a literal "@".
//
// GADFillKeywordTemplate fills in one pass: names match literally, values go in literally and
// are never scanned again, unfilled keywords vanish and "@@" becomes "@". The stepwise
// operations (fill one keyword with an escaped value, remove the rest, unescape) give the
// same text, one step at a time.
//
// Pure functions; thread-safe.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

using GADKeywordValues = std::map<std::string, std::string, std::less<>>;

// The filled text of `templateText`.
std::string GADFillKeywordTemplate(std::string_view templateText, const GADKeywordValues& values);

// Whether a name read between two "@" is a keyword.
using GADKeywordNameTest = std::function<bool(std::string_view name)>;
// A keyword where it stands in a template: its opening "@" is at `offset`, then the name, then
// its closing "@".
struct GADKeywordOccurrence {
  size_t offset;
  std::string_view name;  // a view into the template

  size_t end() const { return offset + name.size() + 2; }
};
// The keywords of `templateText` in order, read by the rule above, where only names that
// `isKeyword` accepts are keywords: any other "@name@" is text, so its opening "@" is literal
// and its closing "@" may open the next keyword. For callers that fill a template in their own
// way and keep the rest as written.
std::vector<GADKeywordOccurrence> GADFindKeywords(std::string_view templateText,
                                                  const GADKeywordNameTest& isKeyword);

// Every "@" doubled, so a value can stand inside a template without opening or closing a
// keyword.
std::string gad_escapeAts(std::string_view text);
// Replaces every keyword named `keyword` in `text` by `value` (an escaped value, inserted as
// it is). Nothing happens when either is missing. The rest of the text keeps its meaning; it
// may be rewritten in its canonical form ("@" as "@@").
void gad_replaceAtQuotedKeywordPattern(std::string& text, const std::optional<std::string>& keyword,
                                       const std::optional<std::string>& value);
// Removes every keyword left in `text`, in place.
void gad_removeAtQuotedKeywords(std::string& text);
// Turns every "@@" into "@", left to right without overlap, in place.
void gad_unescapeAts(std::string& text);
// The text without one final "/" when it ends in one.
std::string gad_stripTrailingSlash(std::string_view text);

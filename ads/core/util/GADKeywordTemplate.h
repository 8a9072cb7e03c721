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

using GADKeywordValues = std::map<std::string, std::string, std::less<>>;

// The filled text of `templateText`.
std::string GADFillKeywordTemplate(std::string_view templateText, const GADKeywordValues& values);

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

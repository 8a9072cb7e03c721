#include "ads/core/util/GADKeywordTemplate.h"

#include <algorithm>
#include <vector>

namespace {

struct Piece {
  enum class Kind { Text, Keyword } kind;
  std::string_view text;  // literal text (an "@" stands for itself) or the keyword's name
};

// Reads `text` into literal runs and keywords (see the header for the rule). A name that
// `isKeyword` refuses is text: its opening "@" is literal and its closing "@" may open the next
// keyword.
std::vector<Piece> scan(std::string_view text, const GADKeywordNameTest& isKeyword) {
  std::vector<Piece> pieces;
  auto literal = [&](std::string_view piece) {
    if (!piece.empty()) pieces.push_back({Piece::Kind::Text, piece});
  };
  static constexpr std::string_view kAt = "@";
  size_t i = 0;
  // A single "@" left over by a closing run that may open the next keyword.
  bool leftover = false;
  while (i < text.size()) {
    if (text[i] != '@' && !leftover) {
      const size_t next = text.find('@', i);
      const size_t end = next == std::string_view::npos ? text.size() : next;
      literal(text.substr(i, end - i));
      i = end;
      continue;
    }
    size_t run = 0;
    while (i + run < text.size() && text[i + run] == '@') ++run;
    i += run;
    if (leftover) {
      ++run;  // the leftover "@" leads this run
      leftover = false;
    }
    for (size_t pair = 0; pair < run / 2; ++pair) literal(kAt);
    if (run % 2 == 0) continue;
    // An odd run: its last "@" opens a keyword when a name and a closing "@" follow.
    const size_t nameEnd = std::min(text.find('@', i), text.size());
    if (nameEnd == i || nameEnd == text.size() || !isKeyword(text.substr(i, nameEnd - i))) {
      literal(kAt);
      continue;
    }
    size_t closing = 0;
    while (nameEnd + closing < text.size() && text[nameEnd + closing] == '@') ++closing;
    pieces.push_back({Piece::Kind::Keyword, text.substr(i, nameEnd - i)});
    // Odd closing run: its pairs follow the keyword. Even: one "@" is left to open the next.
    const size_t pairs = (closing - 1) / 2;
    for (size_t pair = 0; pair < pairs; ++pair) literal(kAt);
    i = nameEnd + closing;
    leftover = closing % 2 == 0;
  }
  if (leftover) literal(kAt);
  return pieces;
}

std::vector<Piece> scan(std::string_view text) {
  return scan(text, [](std::string_view) { return true; });
}

// Appends a literal piece in canonical template form ("@" written "@@").
void appendEscaped(std::string& out, std::string_view literal) {
  for (char c : literal) {
    out.push_back(c);
    if (c == '@') out.push_back('@');
  }
}

void appendKeyword(std::string& out, std::string_view name) {
  out.push_back('@');
  out.append(name);
  out.push_back('@');
}

}  // namespace

std::string GADFillKeywordTemplate(std::string_view templateText, const GADKeywordValues& values) {
  std::string out;
  out.reserve(templateText.size());
  for (const Piece& piece : scan(templateText)) {
    if (piece.kind == Piece::Kind::Text) {
      out.append(piece.text);
    } else if (auto found = values.find(piece.text); found != values.end()) {
      out.append(found->second);
    }
  }
  return out;
}

std::vector<GADKeywordOccurrence> GADFindKeywords(std::string_view templateText,
                                                  const GADKeywordNameTest& isKeyword) {
  std::vector<GADKeywordOccurrence> keywords;
  for (const Piece& piece : scan(templateText, isKeyword)) {
    if (piece.kind != Piece::Kind::Keyword) continue;
    // A keyword's name is a view into the template, right after its opening "@".
    const auto nameOffset = static_cast<size_t>(piece.text.data() - templateText.data());
    keywords.push_back({nameOffset - 1, piece.text});
  }
  return keywords;
}

std::string gad_escapeAts(std::string_view text) {
  std::string out;
  appendEscaped(out, text);
  return out;
}

void gad_replaceAtQuotedKeywordPattern(std::string& text, const std::optional<std::string>& keyword,
                                       const std::optional<std::string>& value) {
  if (!keyword || !value) return;
  const std::vector<Piece> pieces = scan(text);
  bool found = false;
  for (const Piece& piece : pieces)
    found |= piece.kind == Piece::Kind::Keyword && piece.text == *keyword;
  if (!found) return;
  std::string out;
  out.reserve(text.size() + value->size());
  for (const Piece& piece : pieces) {
    if (piece.kind == Piece::Kind::Text) {
      appendEscaped(out, piece.text);
    } else if (piece.text == *keyword) {
      out.append(*value);
    } else {
      appendKeyword(out, piece.text);
    }
  }
  text = std::move(out);
}

void gad_removeAtQuotedKeywords(std::string& text) {
  const std::vector<Piece> pieces = scan(text);
  std::string out;
  out.reserve(text.size());
  for (const Piece& piece : pieces) {
    if (piece.kind == Piece::Kind::Text) appendEscaped(out, piece.text);
  }
  text = std::move(out);
}

void gad_unescapeAts(std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    out.push_back(text[i]);
    if (text[i] == '@' && i + 1 < text.size() && text[i + 1] == '@') ++i;
  }
  text = std::move(out);
}

std::string gad_stripTrailingSlash(std::string_view text) {
  if (text.ends_with('/')) text.remove_suffix(1);
  return std::string(text);
}

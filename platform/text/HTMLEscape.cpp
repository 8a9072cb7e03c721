/*
 * Escapes text for HTML in one pass, replacing each character that a lookup names with that entity
 * and copying every other character unchanged. The three public forms differ only in the set of
 * characters their lookup names.
 */
#include "platform/text/HTMLEscape.h"

namespace kw {
namespace {

// Appends `text` with each character that `entity` names replaced by that entity.
template <typename EntityOf>
std::string escaped(std::string_view text, EntityOf entity) {
  std::string out;
  // The result is at least as long as the input, and longer by a few bytes for each escaped
  // character.
  out.reserve(text.size());
  for (char c : text) {
    // Each byte is compared on its own, and every byte of a UTF-8 multi-byte sequence is above
    // ASCII, so such sequences pass through unchanged.
    if (const char* replacement = entity(c)) {
      out += replacement;
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

std::string escapeHTMLText(std::string_view text) {
  return escaped(text, [](char c) -> const char* {
    switch (c) {
      case '&':
        return "&amp;";
      case '<':
        return "&lt;";
      case '>':
        return "&gt;";
      default:
        return nullptr;
    }
  });
}

std::string escapeHTMLAttribute(std::string_view text) {
  return escaped(text, [](char c) -> const char* {
    switch (c) {
      case '&':
        return "&amp;";
      case '"':
        return "&quot;";
      default:
        return nullptr;
    }
  });
}

std::string escapeHTML(std::string_view text) {
  return escaped(text, [](char c) -> const char* {
    switch (c) {
      case '&':
        return "&amp;";
      case '<':
        return "&lt;";
      case '>':
        return "&gt;";
      case '"':
        return "&quot;";
      case '\'':
        return "&#39;";
      default:
        return nullptr;
    }
  });
}

}  // namespace kw

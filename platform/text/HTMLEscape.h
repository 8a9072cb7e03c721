// Escaping of text put into HTML, so that it reads as the text it is and never as markup.
//
// Pure functions; thread-safe.
#pragma once

#include <string>
#include <string_view>

namespace kw {

// For element content: "&", "<" and ">" become "&amp;", "&lt;" and "&gt;" (as a document
// serialises its text).
std::string escapeHTMLText(std::string_view text);

// For a double-quoted attribute value: "&" and '"' become "&amp;" and "&quot;" (as a document
// serialises its attributes).
std::string escapeHTMLAttribute(std::string_view text);

// For text that may land anywhere a value goes, element content or an attribute quoted
// either way: "&", "<", ">", '"' and "'" become "&amp;", "&lt;", "&gt;", "&quot;" and "&#39;".
std::string escapeHTML(std::string_view text);

}  // namespace kw

// Web pages come from ad servers and creatives: any bytes, read as a page with a base URL (the
// first line), must parse into a document with html, head and body whose markup is valid
// UTF-8, with text written by scripts inserted where they stood, and links resolving against
// the base without failing.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/web/HTMLDocument.h"
#include "platform/web/HTMLParser.h"
#include "platform/web/WebRequest.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  size_t newline = input.find('\n');
  std::string_view base =
      newline == std::string_view::npos ? std::string_view() : input.substr(0, newline);
  std::string_view source = newline == std::string_view::npos ? input : input.substr(newline + 1);

  for (std::string_view rest = source; !rest.empty();) {
    kw::HTMLSourcePiece piece = kw::nextHTMLSourcePiece(rest);
    if (piece.consumed == 0 || piece.consumed > rest.size()) __builtin_trap();
    rest.remove_prefix(piece.consumed);
  }

  kw::HTMLDocument document{std::string(base)};
  kw::HTMLDocumentParser parser(document, std::string(source));
  int scripts = 0;
  while (kw::DOMNode* script = parser.parseToNextScript()) {
    // What a script would write: its own text back, once per script for the first few.
    if (++scripts < 4) parser.insert(script->textContent());
  }
  if (!document.documentElement() || !document.head() || !document.body()) __builtin_trap();
  std::string markup = document.node().innerHTML();
  if (kw::sanitizeUTF8(markup) != markup) __builtin_trap();
  for (kw::DOMNode* link : document.node().elementsByTagName("a")) {
    if (auto href = link->attribute("href")) kw::web::resolveURL(base, *href);
  }
  for (const auto& node : kw::parseHTMLFragment(document.body()->innerHTML())) {
    (void)node->outerHTML();
  }
  (void)document.title();
  return 0;
}

// Main thread only (as every web view piece).
//
// HTML into the document model, over libxml2's HTML push parser. libxml2 drops "</x" inside
// script text, so the source is cut at every script element first: the parser sees each
// script as an empty element and the script's text is attached untouched. The document
// parser stops after each script element, so that the page can run it (and insert what it
// writes with document.write) before the rest of the source is parsed, as browsers do.
// Source bytes are read as UTF-8 (malformed sequences become U+FFFD); encoding declarations
// in the markup are ignored.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/web/HTMLDocument.h"

namespace kw {

// One piece of source: markup up to and including the start tag of the next script element
// (or to the end), and that script's text when there is one.
struct HTMLSourcePiece {
  std::string_view markup;
  std::optional<std::string_view> scriptText;
  size_t consumed = 0;  // bytes of the source this piece covers
};
HTMLSourcePiece nextHTMLSourcePiece(std::string_view source);

// Builds nodes from markup into a target node. In Document mode the target is a document
// node and html, head and body elements are made; in Fragment mode they are dropped and
// everything lands in the target.
class HTMLTreeBuilder {
 public:
  enum class Mode { Document, Fragment };
  HTMLTreeBuilder(DOMNode& target, Mode mode);
  ~HTMLTreeBuilder();
  HTMLTreeBuilder(const HTMLTreeBuilder&) = delete;
  HTMLTreeBuilder& operator=(const HTMLTreeBuilder&) = delete;

  // Parses one piece; returns the script element it closed, if any.
  DOMNode* feedPiece(const HTMLSourcePiece& piece);
  // Parses a whole text (all its pieces).
  void feed(std::string_view html);
  // Ends the source: open elements are closed.
  void finish();

  // Called for every element the parser inserts, once its start tag has been read.
  std::function<void(DOMNode&)> onElementInserted;

  struct State;

 private:
  std::unique_ptr<State> state_;
};

// The parser of one document's source, stopping after each script element.
class HTMLDocumentParser {
 public:
  HTMLDocumentParser(HTMLDocument& document, std::string source);

  // Parses until a script element has been read (returned, its text as its only child) or
  // the source has ended (nullptr; the document then has its html, head and body).
  DOMNode* parseToNextScript();
  // Inserts `text` at the current position: it is parsed before the rest of the source.
  void insert(std::string_view text);
  bool isFinished() const { return finished_; }
  void setElementInsertedHandler(std::function<void(DOMNode&)> handler) {
    builder_.onElementInserted = std::move(handler);
  }

 private:
  HTMLDocument& document_;
  HTMLTreeBuilder builder_;
  std::string source_;
  size_t position_ = 0;
  bool finished_ = false;
};

}  // namespace kw

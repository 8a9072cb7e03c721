/*
 * Drives libxml2's push HTML parser to build DOMNode trees, cutting the source at each script
 * element so the script can be handed back before later markup is parsed. nextHTMLSourcePiece
 * splits off the markup through a script start tag, the script's raw body and the length consumed.
 * HTMLTreeBuilder feeds each piece to libxml2, whose SAX callbacks reach State through the
 * context's private slot and append nodes at the top of State's open-element stack.
 * HTMLDocumentParser keeps its own copy of the source and a position, so text inserted at that
 * position is parsed before the rest.
 */
#include "platform/web/HTMLParser.h"

#include <libxml/HTMLparser.h>

#include <cctype>
#include <cstring>

#include "platform/text/Ascii.h"

namespace kw {

namespace {

// Deeper elements are still kept, as siblings at this depth, so that walks stay shallow
// enough for every consumer of the tree.
constexpr size_t kMaxOpenElements = 512;

// `name` must be lower-case. A delimiter must follow it, so "scripts" does not match "script"; the
// end of the text counts as a match.
bool startsWithTagName(std::string_view text, size_t at, std::string_view name) {
  if (at + name.size() > text.size()) return false;
  for (size_t i = 0; i < name.size(); ++i) {
    if (ascii::toLower(text[at + i]) != name[i]) return false;
  }
  size_t after = at + name.size();
  if (after == text.size()) return true;
  char c = text[after];
  return c == '>' || c == '/' || std::isspace(static_cast<unsigned char>(c));
}

// The index just past the '>' ending the tag that starts at `from`, honouring quoted
// attribute values; npos when the tag never ends.
size_t endOfTag(std::string_view text, size_t from) {
  // quote holds the open quote character, so a '>' inside `data-x="a>b"` does not end the tag.
  char quote = 0;
  for (size_t i = from; i < text.size(); ++i) {
    char c = text[i];
    if (quote) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '>') {
      return i + 1;
    }
  }
  return std::string_view::npos;
}

// Returns the index of the '<' of the first "</script" followed by a delimiter. Nothing between is
// parsed, so that text inside a string or comment of the script still ends it.
size_t findScriptEnd(std::string_view text, size_t from) {
  for (size_t i = text.find("</", from); i != std::string_view::npos; i = text.find("</", i + 1)) {
    if (startsWithTagName(text, i + 2, "script")) return i;
  }
  return std::string_view::npos;
}

}  // namespace

// For "a<script>x</script>b" this gives the markup "a<script>", the body "x" and 19 consumed,
// leaving "b". Comments are skipped whole, so a script tag inside one is no cut point. An
// unterminated comment or script start tag ends the search, and the rest counts as plain markup.
HTMLSourcePiece nextHTMLSourcePiece(std::string_view source) {
  size_t at = 0;
  while ((at = source.find('<', at)) != std::string_view::npos) {
    if (source.compare(at, 4, "<!--") == 0) {
      size_t close = source.find("-->", at + 4);
      if (close == std::string_view::npos) break;
      at = close + 3;
      continue;
    }
    if (!startsWithTagName(source, at + 1, "script")) {
      ++at;
      continue;
    }
    // at + 7 is just past "<script".
    size_t bodyStart = endOfTag(source, at + 7);
    if (bodyStart == std::string_view::npos) break;
    size_t bodyEnd = findScriptEnd(source, bodyStart);
    size_t consumed = source.size();
    // Without a closing tag, the body runs to the end and the whole source is consumed.
    if (bodyEnd == std::string_view::npos) {
      bodyEnd = source.size();
    } else {
      // bodyEnd + 8 is just past "</script".
      size_t closeEnd = endOfTag(source, bodyEnd + 8);
      consumed = closeEnd == std::string_view::npos ? source.size() : closeEnd;
    }
    return {source.substr(0, bodyStart), source.substr(bodyStart, bodyEnd - bodyStart), consumed};
  }
  return {source, std::nullopt, source.size()};
}

struct HTMLTreeBuilder::State {
  // The builder's own open-element stack, kept apart from libxml's; names let end tags find their
  // entry.
  struct Open {
    DOMNode* node;  // where children go
    std::string name;
  };

  DOMNode& target;
  Mode mode;
  HTMLTreeBuilder& owner;
  htmlParserCtxtPtr context = nullptr;
  htmlSAXHandler handler{};
  std::vector<Open> open;
  std::optional<std::string_view> scriptText;
  DOMNode* closedScript = nullptr;

  State(DOMNode& t, Mode m, HTMLTreeBuilder& o) : target(t), mode(m), owner(o) {}

  DOMNode* insertionPoint() const { return open.empty() ? &target : open.back().node; }

  bool isStructural(std::string_view name) const {
    return mode == Mode::Fragment && (name == "html" || name == "head" || name == "body");
  }

  void startElement(const char* name, const char** attributes) {
    // Structural tags in fragment mode and tags past the depth limit push an entry pointing at the
    // current insertion point. Their children land there, and their end tag still pops one entry.
    if (isStructural(name) || open.size() >= kMaxOpenElements) {
      open.push_back({insertionPoint(), name});
      return;
    }
    auto element = DOMNode::makeElement(name);
    for (size_t i = 0; attributes && attributes[i]; i += 2) {
      const char* value = attributes[i + 1];
      // With duplicate attributes the first one wins.
      if (!element->attribute(attributes[i])) {
        element->setAttribute(attributes[i], sanitizeUTF8(value ? value : ""));
      }
    }
    insertionPoint()->appendChild(element);
    open.push_back({element.get(), name});
    // The hook runs once the element is in the tree and on the stack.
    if (owner.onElementInserted) owner.onElementInserted(*element);
  }

  void endElement(const char* name) {
    // Pops the nearest open entry with this name and everything above it; an end tag with no match
    // is ignored. closeScript runs only when that entry is a real script element, not a
    // pass-through entry.
    for (size_t i = open.size(); i-- > 0;) {
      if (open[i].name != name) continue;
      DOMNode* node = open[i].node;
      open.resize(i);
      if (std::strcmp(name, "script") == 0 && node->isElement("script")) closeScript(*node);
      return;
    }
  }

  void closeScript(DOMNode& script) {
    // The markup fed to libxml holds the script start tag followed directly by "</script>", so the
    // script's text comes from the piece's raw body, not from characters().
    if (scriptText && !scriptText->empty()) {
      script.appendChild(DOMNode::makeText(sanitizeUTF8(*scriptText)));
    }
    scriptText.reset();
    closedScript = &script;
  }

  void characters(const char* text, int length) {
    if (length <= 0) return;
    DOMNode* parent = insertionPoint();
    // Text at document level, outside any element, is dropped.
    if (parent->type() == DOMNode::Type::Document) return;  // text outside html is dropped
    std::string_view chunk(text, static_cast<size_t>(length));
    // libxml can deliver one run of text in several calls; appending to a trailing text node keeps
    // it as one node.
    if (!parent->children().empty() && parent->children().back()->type() == DOMNode::Type::Text) {
      DOMNode& last = *parent->children().back();
      last.setData(last.data() + std::string(chunk));
    } else {
      parent->appendChild(DOMNode::makeText(std::string(chunk)));
    }
  }

  void comment(const char* text) { insertionPoint()->appendChild(DOMNode::makeComment(text)); }
};

namespace {

// _private is set to the State in the builder's constructor.
HTMLTreeBuilder::State& stateOf(void* context) {
  auto* parser = static_cast<htmlParserCtxtPtr>(context);
  return *static_cast<HTMLTreeBuilder::State*>(parser->_private);
}

void onStartElement(void* context, const xmlChar* name, const xmlChar** attributes) {
  stateOf(context).startElement(reinterpret_cast<const char*>(name),
                                reinterpret_cast<const char**>(attributes));
}

void onEndElement(void* context, const xmlChar* name) {
  stateOf(context).endElement(reinterpret_cast<const char*>(name));
}

void onCharacters(void* context, const xmlChar* text, int length) {
  stateOf(context).characters(reinterpret_cast<const char*>(text), length);
}

void onComment(void* context, const xmlChar* text) {
  stateOf(context).comment(reinterpret_cast<const char*>(text));
}

}  // namespace

// ignorableWhitespace and cdataBlock go to characters, so whitespace and CDATA text are kept.
HTMLTreeBuilder::HTMLTreeBuilder(DOMNode& target, Mode mode)
    : state_(std::make_unique<State>(target, mode, *this)) {
  htmlSAXHandler& handler = state_->handler;
  handler.startElement = onStartElement;
  handler.endElement = onEndElement;
  handler.characters = onCharacters;
  handler.ignorableWhitespace = onCharacters;
  handler.cdataBlock = onCharacters;
  handler.comment = onComment;
  // The handler's callbacks receive the parser context (no user data), which carries the
  // builder in its private slot.
  state_->context =
      htmlCreatePushParserCtxt(&handler, nullptr, nullptr, 0, nullptr, XML_CHAR_ENCODING_UTF8);
  if (state_->context) {
    state_->context->_private = state_.get();
    // userData is the context itself, so every callback receives the context, through which
    // stateOf reaches State.
    state_->context->userData = state_->context;
    // Errors and warnings are silenced, network access is off, and encoding declarations are
    // ignored, since every chunk is UTF-8 from sanitizeUTF8.
    htmlCtxtUseOptions(state_->context, HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING |
                                            HTML_PARSE_NONET | HTML_PARSE_IGNORE_ENC);
  }
}

HTMLTreeBuilder::~HTMLTreeBuilder() {
  if (state_->context) htmlFreeParserCtxt(state_->context);
}

// Returns the script element closed while parsing this piece, or nullptr. With no parser context,
// nothing is parsed.
DOMNode* HTMLTreeBuilder::feedPiece(const HTMLSourcePiece& piece) {
  State& state = *state_;
  state.closedScript = nullptr;
  if (!state.context) return nullptr;
  std::string markup = sanitizeUTF8(piece.markup);
  if (piece.scriptText) {
    markup += "</script>";
    state.scriptText = piece.scriptText;
  }
  // terminate 0 keeps the parser open for later chunks.
  htmlParseChunk(state.context, markup.data(), static_cast<int>(markup.size()), 0);
  state.scriptText.reset();
  return state.closedScript;
}

// The scripts feedPiece returns are ignored here, so none is run.
void HTMLTreeBuilder::feed(std::string_view html) {
  while (!html.empty()) {
    HTMLSourcePiece piece = nextHTMLSourcePiece(html);
    feedPiece(piece);
    html.remove_prefix(piece.consumed);
  }
}

// terminate 1 flushes what libxml still holds; the stack is cleared once parsing ends.
void HTMLTreeBuilder::finish() {
  if (state_->context) htmlParseChunk(state_->context, nullptr, 0, 1);
  state_->open.clear();
}

// The comma expression empties the document node before the builder takes it as target, so parsing
// starts from an empty tree.
HTMLDocumentParser::HTMLDocumentParser(HTMLDocument& document, std::string source)
    : document_(document),
      builder_((document.node().removeAllChildren(), document.node()),
               HTMLTreeBuilder::Mode::Document),
      source_(std::move(source)) {}

// Returns each script element as soon as it closes, so the caller can run it before parsing goes
// on. At the end of the source it finishes, restores html, head and body, and returns nullptr on
// this and every later call.
DOMNode* HTMLDocumentParser::parseToNextScript() {
  while (!finished_) {
    if (position_ >= source_.size()) {
      builder_.finish();
      document_.ensureStructure();
      finished_ = true;
      return nullptr;
    }
    HTMLSourcePiece piece = nextHTMLSourcePiece(std::string_view(source_).substr(position_));
    // The piece views the source; inserts made while its script runs come after it.
    DOMNode* script = builder_.feedPiece(piece);
    position_ += piece.consumed;
    if (script) return script;
  }
  return nullptr;
}

// The text goes in at position_, just past the last consumed piece, so it is parsed next, ahead of
// the remaining source. Nothing happens after the end or for empty text.
void HTMLDocumentParser::insert(std::string_view text) {
  if (finished_ || text.empty()) return;
  source_.insert(position_, text);
}

}  // namespace kw

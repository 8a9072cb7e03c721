/*
 * Implements the document tree. Each DOMNode is owned by a shared_ptr in its parent's children_
 * list and keeps a raw parent_ pointer back to that parent. Lookups, textContent and serialization
 * walk with explicit stacks, and the destructor takes subtrees apart with a work list, so depth
 * costs heap rather than call stack. HTMLDocument wraps a document node and rebuilds html, head
 * and body when asked. parseHTMLFragment runs the tree builder into a detached div and hands back
 * its children. sanitizeUTF8 passes through only well-formed UTF-8.
 */
#include "platform/web/HTMLDocument.h"

#include <algorithm>
#include <array>
#include <cctype>

#include "platform/text/Ascii.h"
#include "platform/text/HTMLEscape.h"
#include "platform/web/HTMLParser.h"

namespace kw {

namespace {

// Text under these elements is written without escaping, since their content is not read back as
// markup.
bool isRawTextElement(std::string_view tagName) {
  return tagName == "script" || tagName == "style";
}

// Calls `visit` for every node below `top` in document order (not `top` itself). Stops when
// `visit` returns true.
template <typename Visit>
void walkDescendants(const DOMNode& top, Visit visit) {
  // Each entry pairs a node with the index of its next child. For a top with children A (holding
  // B) and C, the visit order is A, B, C.
  std::vector<std::pair<const DOMNode*, size_t>> stack{{&top, 0}};
  while (!stack.empty()) {
    // The binding refers into stack.back(), so next is advanced before emplace_back can reallocate
    // the vector.
    auto& [node, next] = stack.back();
    if (next == node->children().size()) {
      stack.pop_back();
      continue;
    }
    const DOMNode* child = node->children()[next++].get();
    // A true return ends the whole walk, not just this branch.
    if (visit(*child)) return;
    if (!child->children().empty()) stack.emplace_back(child, 0);
  }
}

// Names are written as stored, and every value is escaped and double-quoted, even when empty, as
// in `<a href="">`.
void appendStartTag(const DOMNode& element, std::string& out) {
  out += '<';
  out += element.tagName();
  for (const auto& [name, value] : element.attributes()) {
    out += ' ';
    out += name;
    out += "=\"";
    out += escapeHTMLAttribute(value);
    out += '"';
  }
  out += '>';
}

// Element and document nodes write nothing here; comment data is written without escaping.
void appendLeaf(const DOMNode& node, bool rawText, std::string& out) {
  if (node.type() == DOMNode::Type::Text) {
    out += rawText ? node.data() : escapeHTMLText(node.data());
  } else if (node.type() == DOMNode::Type::Comment) {
    out += "<!--";
    out += node.data();
    out += "-->";
  }
}

// Markup of the children of `top`, without recursion.
void serializeChildren(const DOMNode& top, std::string& out) {
  // Same stack scheme as walkDescendants, with an end tag written when a frame runs out.
  struct Frame {
    const DOMNode* node;
    size_t next;
  };
  std::vector<Frame> stack{{&top, 0}};
  while (!stack.empty()) {
    Frame& frame = stack.back();
    const DOMNode& node = *frame.node;
    if (frame.next == node.children().size()) {
      // The bottom frame is `top` itself, whose own tags innerHTML leaves out: a div holding a p
      // holding "x" gives "<p>x</p>".
      if (stack.size() > 1 && node.isElement()) {
        out += "</";
        out += node.tagName();
        out += '>';
      }
      stack.pop_back();
      continue;
    }
    const DOMNode& child = *node.children()[frame.next++];
    if (!child.isElement()) {
      // Only the immediate parent decides raw text, so text under a script is unescaped but text
      // under an element nested in a script is escaped.
      appendLeaf(child, node.isElement() && isRawTextElement(node.tagName()), out);
      continue;
    }
    appendStartTag(child, out);
    // A void element gets only its start tag; any children it holds are not written.
    if (isVoidElement(child.tagName())) continue;
    stack.push_back({&child, 0});
  }
}

// Splits the class attribute on the five HTML blank characters. Consecutive separators make empty
// tokens, which never match because an empty className returns false first; "a  b" still matches
// "b".
bool hasClass(const DOMNode& element, std::string_view className) {
  auto classes = element.attribute("class");
  if (!classes || className.empty()) return false;
  std::string_view list = *classes;
  size_t start = 0;
  while (start < list.size()) {
    size_t end = list.find_first_of(" \t\n\r\f", start);
    if (end == std::string_view::npos) end = list.size();
    if (list.substr(start, end - start) == className) return true;
    start = end + 1;
  }
  return false;
}

}  // namespace

// Constructors are private, so every node comes from these factories and is owned by a shared_ptr
// from the start.
std::shared_ptr<DOMNode> DOMNode::makeElement(std::string_view tagName) {
  auto node = std::shared_ptr<DOMNode>(new DOMNode(Type::Element));
  node->tagName_ = ascii::lowercased(tagName);
  return node;
}

std::shared_ptr<DOMNode> DOMNode::makeText(std::string text) {
  auto node = std::shared_ptr<DOMNode>(new DOMNode(Type::Text));
  node->data_ = std::move(text);
  return node;
}

std::shared_ptr<DOMNode> DOMNode::makeComment(std::string text) {
  auto node = std::shared_ptr<DOMNode>(new DOMNode(Type::Comment));
  node->data_ = std::move(text);
  return node;
}

std::shared_ptr<DOMNode> DOMNode::makeDocument() {
  return std::shared_ptr<DOMNode>(new DOMNode(Type::Document));
}

// Each node taken off the list is detached. Its children are moved onto the list only when the
// list holds its last reference, so it then dies childless and no destructor recurses. A node
// still held elsewhere keeps its subtree and becomes a detached root.
DOMNode::~DOMNode() {
  // Children whose only owner is this node would be destroyed recursively; a deep tree is
  // taken apart level by level instead.
  std::vector<std::shared_ptr<DOMNode>> pending = std::move(children_);
  while (!pending.empty()) {
    std::shared_ptr<DOMNode> node = std::move(pending.back());
    pending.pop_back();
    node->parent_ = nullptr;
    if (node.use_count() == 1) {
      for (auto& child : node->children_) pending.push_back(std::move(child));
      node->children_.clear();
    }
  }
}

// The lookup name is lower-cased and compared with the stored names in order; the first match
// wins.
std::optional<std::string> DOMNode::attribute(std::string_view name) const {
  std::string key = ascii::lowercased(name);
  for (const auto& [n, v] : attributes_) {
    if (n == key) return v;
  }
  return std::nullopt;
}

// Replacing a value keeps the attribute's position; a new name goes to the end.
void DOMNode::setAttribute(std::string_view name, std::string value) {
  std::string key = ascii::lowercased(name);
  for (auto& [n, v] : attributes_) {
    if (n == key) {
      v = std::move(value);
      return;
    }
  }
  attributes_.emplace_back(std::move(key), std::move(value));
}

void DOMNode::removeAttribute(std::string_view name) {
  std::string key = ascii::lowercased(name);
  std::erase_if(attributes_, [&](const auto& attribute) { return attribute.first == key; });
}

// Walks the parent chain from this node; a null `node` never matches.
bool DOMNode::isInclusiveDescendantOf(const DOMNode* node) const {
  for (const DOMNode* at = this; at; at = at->parent_) {
    if (at == node) return true;
  }
  return false;
}

// A detached subtree whose topmost node is not a document gives nullptr.
const DOMNode* DOMNode::root() const {
  const DOMNode* at = this;
  while (at->parent_) at = at->parent_;
  return at->type_ == Type::Document ? at : nullptr;
}

// Every check runs before any change, so a false return leaves both trees as they were. reference
// == child means child already sits there, so nothing moves.
bool DOMNode::insertBefore(const std::shared_ptr<DOMNode>& child, const DOMNode* reference) {
  if (!child || !canHaveChildren() || isInclusiveDescendantOf(child.get())) return false;
  if (child->type_ == Type::Document) return false;
  if (reference && reference->parent_ != this) return false;
  if (reference == child.get()) return true;
  std::shared_ptr<DOMNode> keep = child;  // the old parent may hold the only reference
  // The old parent is detached before the reference is searched, so when the old parent is this
  // node the search sees the positions after removal.
  if (child->parent_) child->parent_->removeChild(child.get());
  auto at = children_.end();
  if (reference) {
    at = std::find_if(children_.begin(), children_.end(),
                      [&](const auto& c) { return c.get() == reference; });
  }
  children_.insert(at, keep);
  keep->parent_ = this;
  return true;
}

bool DOMNode::removeChild(const DOMNode* child) {
  auto at = std::find_if(children_.begin(), children_.end(),
                         [&](const auto& c) { return c.get() == child; });
  if (at == children_.end()) return false;
  (*at)->parent_ = nullptr;
  children_.erase(at);
  return true;
}

// Children whose only owner was this list are destroyed by clear().
void DOMNode::removeAllChildren() {
  for (auto& child : children_) child->parent_ = nullptr;
  children_.clear();
}

// Text and comment nodes return their own data; elements and documents join their descendant text
// nodes and skip comments.
std::string DOMNode::textContent() const {
  if (!canHaveChildren()) return data_;
  std::string out;
  walkDescendants(*this, [&](const DOMNode& node) {
    if (node.type_ == Type::Text) out += node.data_;
    return false;
  });
  return out;
}

// On text and comment nodes this sets their data instead.
void DOMNode::setTextContent(std::string text) {
  if (!canHaveChildren()) {
    data_ = std::move(text);
    return;
  }
  removeAllChildren();
  if (!text.empty()) appendChild(makeText(std::move(text)));
}

std::string DOMNode::innerHTML() const {
  std::string out;
  serializeChildren(*this, out);
  return out;
}

// A text node gives escaped text, a comment its markup, and a document node "".
std::string DOMNode::outerHTML() const {
  if (!isElement()) {
    std::string out;
    appendLeaf(*this, false, out);
    return out;
  }
  std::string out;
  appendStartTag(*this, out);
  if (isVoidElement(tagName_)) return out;
  serializeChildren(*this, out);
  out += "</" + tagName_ + ">";
  return out;
}

// The walk stops at the first match; a node without an id gives an empty optional, which never
// equals `id`.
DOMNode* DOMNode::elementById(std::string_view id) const {
  const DOMNode* found = nullptr;
  if (id.empty()) return nullptr;
  walkDescendants(*this, [&](const DOMNode& node) {
    if (node.isElement() && node.attribute("id") == id) found = &node;
    return found != nullptr;
  });
  return const_cast<DOMNode*>(found);
}

// The wanted name is lower-cased to match the stored tag names; "*" keeps every element.
std::vector<DOMNode*> DOMNode::elementsByTagName(std::string_view tagName) const {
  std::string wanted = ascii::lowercased(tagName);
  std::vector<DOMNode*> out;
  walkDescendants(*this, [&](const DOMNode& node) {
    if (node.isElement() && (wanted == "*" || node.tagName_ == wanted)) {
      out.push_back(const_cast<DOMNode*>(&node));
    }
    return false;
  });
  return out;
}

std::vector<DOMNode*> DOMNode::elementsByClassName(std::string_view className) const {
  std::vector<DOMNode*> out;
  walkDescendants(*this, [&](const DOMNode& node) {
    if (node.isElement() && hasClass(node, className)) out.push_back(const_cast<DOMNode*>(&node));
    return false;
  });
  return out;
}

// Exact comparison, so the name must already be lower-case, as tagName_ always is.
bool isVoidElement(std::string_view tagName) {
  static constexpr std::array<std::string_view, 14> kVoid = {
      "area",  "base", "br",   "col",   "embed",  "hr",    "img",
      "input", "link", "meta", "param", "source", "track", "wbr"};
  return std::find(kVoid.begin(), kVoid.end(), tagName) != kVoid.end();
}

// The lead byte gives the length: below 0x80 one byte, then 110xxxxx two, 1110xxxx three, 11110xxx
// four, and anything else (a stray continuation byte or higher) 0. NUL and the two-byte leads 0xC0
// and 0xC1 are rejected, since those leads can only encode overlong forms.
std::string sanitizeUTF8(std::string_view bytes) {
  static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(bytes.size());
  size_t i = 0;
  while (i < bytes.size()) {
    auto c = static_cast<unsigned char>(bytes[i]);
    size_t length = c < 0x80           ? 1
                    : (c >> 5) == 0x6  ? 2
                    : (c >> 4) == 0xE  ? 3
                    : (c >> 3) == 0x1E ? 4
                                       : 0;
    bool valid = length > 0 && i + length <= bytes.size() && c != 0 && c != 0xC0 && c != 0xC1;
    // Keeps the payload bits of the lead byte; each continuation byte then adds six bits.
    uint32_t code = length == 1 ? c : length == 2 ? c & 0x1F : length == 3 ? c & 0x0F : c & 0x07;
    for (size_t k = 1; valid && k < length; ++k) {
      auto next = static_cast<unsigned char>(bytes[i + k]);
      valid = (next & 0xC0) == 0x80;
      code = (code << 6) | (next & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are malformed too.
    if (valid && ((length == 3 && code < 0x800) || (length == 4 && code < 0x10000) ||
                  (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF)) {
      valid = false;
    }
    // Only the lead byte is replaced, and scanning resumes at the next byte. A truncated lead
    // followed by an ASCII letter gives one replacement and then the letter.
    if (!valid) {
      out += kReplacement;
      ++i;
      continue;
    }
    out.append(bytes.substr(i, length));
    i += length;
  }
  return out;
}

// A new document always starts with html, head and body.
HTMLDocument::HTMLDocument() : root_(DOMNode::makeDocument()) {
  ensureStructure();
}

DOMNode* HTMLDocument::documentElement() const {
  for (const auto& child : root_->children()) {
    // Only direct children of the document node count; an html element elsewhere is ignored.
    if (child->isElement("html")) return child.get();
  }
  return nullptr;
}

DOMNode* HTMLDocument::head() const {
  DOMNode* html = documentElement();
  if (!html) return nullptr;
  for (const auto& child : html->children()) {
    if (child->isElement("head")) return child.get();
  }
  return nullptr;
}

DOMNode* HTMLDocument::body() const {
  DOMNode* html = documentElement();
  if (!html) return nullptr;
  for (const auto& child : html->children()) {
    // A frameset counts as the body.
    if (child->isElement("body") || child->isElement("frameset")) return child.get();
  }
  return nullptr;
}

// A missing head becomes the first child of html, and a missing body is appended at the end.
// Existing ones stay where they are, even out of order.
void HTMLDocument::ensureStructure() {
  DOMNode* html = documentElement();
  if (!html) {
    auto made = DOMNode::makeElement("html");
    root_->appendChild(made);
    html = made.get();
  }
  if (!head()) {
    auto made = DOMNode::makeElement("head");
    html->insertBefore(made, html->children().empty() ? nullptr : html->children().front().get());
  }
  if (!body()) html->appendChild(DOMNode::makeElement("body"));
}

// Leading and trailing blanks are dropped, and each inner run becomes one space: "  A \n B  "
// gives "A B". A blank before the first kept character never sets `blank`, and trailing blanks are
// never written.
std::string HTMLDocument::title() const {
  auto titles = root_->elementsByTagName("title");
  if (titles.empty()) return {};
  std::string collapsed;
  bool blank = false;
  for (char c : titles.front()->textContent()) {
    if (std::isspace(static_cast<unsigned char>(c))) {
      blank = !collapsed.empty();
      continue;
    }
    if (blank) collapsed += ' ';
    blank = false;
    collapsed += c;
  }
  return collapsed;
}

// Uses the first title anywhere in document order, not only one in head. ensureStructure runs
// first because head() may be null after scripts edited the tree.
void HTMLDocument::setTitle(std::string title) {
  auto titles = root_->elementsByTagName("title");
  DOMNode* element = titles.empty() ? nullptr : titles.front();
  if (!element) {
    ensureStructure();
    auto made = DOMNode::makeElement("title");
    head()->appendChild(made);
    element = made.get();
  }
  element->setTextContent(std::move(title));
}

// The container is a detached div. Children are copied out and then removed, which clears their
// parent_ before the container is destroyed, so the returned nodes come back detached.
std::vector<std::shared_ptr<DOMNode>> parseHTMLFragment(std::string_view html) {
  auto container = DOMNode::makeElement("div");
  HTMLTreeBuilder builder(*container, HTMLTreeBuilder::Mode::Fragment);
  builder.feed(html);
  builder.finish();
  std::vector<std::shared_ptr<DOMNode>> nodes = container->children();
  container->removeAllChildren();
  return nodes;
}

}  // namespace kw

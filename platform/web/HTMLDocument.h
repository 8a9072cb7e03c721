// Main thread only (as every web view piece).
//
// The small document model of the headless web view: elements, text and comments under one
// document node, with attributes, tree edits, markup in and out (innerHTML) and the lookups
// pages use (by id, by tag name). Tag and attribute names are kept lower-case, as the HTML
// parser reports them. Every walk over the tree is iterative, so a page (or a script) that
// nests elements a hundred thousand deep costs memory, never the stack.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kw {

class DOMNode : public std::enable_shared_from_this<DOMNode> {
 public:
  enum class Type { Element = 1, Text = 3, Comment = 8, Document = 9 };

  static std::shared_ptr<DOMNode> makeElement(std::string_view tagName);
  static std::shared_ptr<DOMNode> makeText(std::string text);
  static std::shared_ptr<DOMNode> makeComment(std::string text);
  static std::shared_ptr<DOMNode> makeDocument();
  ~DOMNode();
  DOMNode(const DOMNode&) = delete;
  DOMNode& operator=(const DOMNode&) = delete;

  Type type() const { return type_; }
  bool isElement() const { return type_ == Type::Element; }
  bool isElement(std::string_view tagName) const { return isElement() && tagName_ == tagName; }
  // Lower-case tag name of an element; "" for other nodes.
  const std::string& tagName() const { return tagName_; }
  // The character data of a text or comment node.
  const std::string& data() const { return data_; }
  void setData(std::string data) { data_ = std::move(data); }

  // Attributes in the order first set; names compare lower-cased.
  std::optional<std::string> attribute(std::string_view name) const;
  void setAttribute(std::string_view name, std::string value);
  void removeAttribute(std::string_view name);
  const std::vector<std::pair<std::string, std::string>>& attributes() const { return attributes_; }

  DOMNode* parent() const { return parent_; }
  const std::vector<std::shared_ptr<DOMNode>>& children() const { return children_; }
  // Inserts `child` before `reference` (nullptr: at the end), taking it from its old place.
  // False, changing nothing, when `child` is this node or one of its ancestors, when
  // `reference` is not a child of this node, or when this node cannot have children.
  bool insertBefore(const std::shared_ptr<DOMNode>& child, const DOMNode* reference);
  bool appendChild(const std::shared_ptr<DOMNode>& child) { return insertBefore(child, nullptr); }
  // False when `child` is not a child of this node.
  bool removeChild(const DOMNode* child);
  void removeAllChildren();
  // True when this node is `node` or lies below it.
  bool isInclusiveDescendantOf(const DOMNode* node) const;
  // The document node this one hangs under, or nullptr when detached.
  const DOMNode* root() const;

  // The text of every text node below, in document order.
  std::string textContent() const;
  // Replaces the children by one text node (none for an empty text).
  void setTextContent(std::string text);
  // Markup of the children / of the node itself.
  std::string innerHTML() const;
  std::string outerHTML() const;

  // The first element below (document order) whose id is `id`, or nullptr.
  DOMNode* elementById(std::string_view id) const;
  // Every element below with the tag name (any case; "*" for all), in document order.
  std::vector<DOMNode*> elementsByTagName(std::string_view tagName) const;
  // Every element below whose class list holds `className`.
  std::vector<DOMNode*> elementsByClassName(std::string_view className) const;

 private:
  explicit DOMNode(Type type) : type_(type) {}
  bool canHaveChildren() const { return type_ == Type::Element || type_ == Type::Document; }

  Type type_;
  std::string tagName_;
  std::string data_;
  std::vector<std::pair<std::string, std::string>> attributes_;
  DOMNode* parent_ = nullptr;
  std::vector<std::shared_ptr<DOMNode>> children_;
};

// Void elements have no content and no end tag ("br", "img", "meta" ...).
bool isVoidElement(std::string_view tagName);
// `bytes` as valid UTF-8: every malformed sequence and every NUL becomes U+FFFD.
std::string sanitizeUTF8(std::string_view bytes);

// A document: the document node with html, head and body elements always present.
class HTMLDocument {
 public:
  HTMLDocument();
  explicit HTMLDocument(std::string url) : HTMLDocument() { url_ = std::move(url); }

  DOMNode& node() const { return *root_; }
  std::shared_ptr<DOMNode> sharedNode() const { return root_; }
  // The first html element, and its first head and body (made when a script removed them).
  DOMNode* documentElement() const;
  DOMNode* head() const;
  DOMNode* body() const;
  // Makes html, head and body where they are missing.
  void ensureStructure();

  // The text of the first title element, blanks collapsed; "" without one.
  std::string title() const;
  void setTitle(std::string title);

  // The address the document was loaded from (the base of relative URLs); "about:blank"
  // for a blank page.
  const std::string& url() const { return url_; }
  void setURL(std::string url) { url_ = std::move(url); }

 private:
  std::shared_ptr<DOMNode> root_;
  std::string url_ = "about:blank";
};

// Parses `html` as the content of an element: the nodes it makes, in order (html, head and
// body tags in it are dropped; their contents stay). Scripts in it are not run.
std::vector<std::shared_ptr<DOMNode>> parseHTMLFragment(std::string_view html);

}  // namespace kw

/*
 * Runs a page's HTML through an incremental parser and a JavaScriptCore context, exposing the DOM
 * to a JavaScript prelude through a table of native functions that address nodes by integer ids.
 * Each page's Script holds its global context, the native-function class and the hooks object the
 * prelude returns; callNative finds the page again through pagesByContext. Parsing pauses at each
 * script: inline scripts run at once, and for fetched ones parsing resumes in the fetch
 * completion. Scripts and iframes inserted later start through noteInserted. Callbacks check
 * alive_ before touching the page.
 */
#include "platform/web/WebPage.h"

#include <JavaScriptCore/JavaScript.h>

#include <cctype>
#include <cmath>
#include <functional>

#include "platform/device/DeviceProfile.h"
#include "platform/foundation/Log.h"
#include "platform/text/Ascii.h"
#include "platform/text/PercentEncoding.h"
#include "platform/web/URLProtocol.h"
#include "platform/web/WebPagePrelude.h"

// The script engine's machine lives for the process (see sharedContextGroup below): tearing it
// down runs the engine's own shared_ptr code against our instrumented copies, which the
// undefined-behaviour checker misreads. The few blocks the living machine keeps are referenced
// only from the engine's heap, which the leak checker does not scan, so it would report them
// at exit; those reports name the engine's library and only those are set aside.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libjavascriptcoregtk-4.1.so\n";
}

namespace kw::web {

namespace {

// UTF-8 (already sanitised or not) to a JavaScript string; NULs survive.
JSStringRef makeJSString(std::string_view text) {
  // The decoding below assumes sanitizeUTF8 has left only well-formed sequences, and reads the
  // continuation bytes without checks.
  std::string valid = sanitizeUTF8(text);
  std::u16string units;
  units.reserve(valid.size());
  for (size_t i = 0; i < valid.size();) {
    auto c = static_cast<unsigned char>(valid[i]);
    uint32_t code;
    size_t length;
    // The lead byte fixes the length and its payload bits. For "é" (C3 A9): C3 gives 0x03 and
    // length 2, then (0x03 << 6) | 0x29 = 0xE9.
    if (c < 0x80) {
      code = c, length = 1;
    } else if ((c >> 5) == 0x6) {
      code = c & 0x1F, length = 2;
    } else if ((c >> 4) == 0xE) {
      code = c & 0x0F, length = 3;
    } else {
      code = c & 0x07, length = 4;
    }
    for (size_t k = 1; k < length; ++k) code = (code << 6) | (valid[i + k] & 0x3F);
    i += length;
    // Code points above U+FFFF become a surrogate pair. For U+1F600: 0x1F600 - 0x10000 = 0xF600,
    // high unit 0xD800 + 0x3D = 0xD83D, low unit 0xDC00 + 0x200 = 0xDE00.
    if (code >= 0x10000) {
      code -= 0x10000;
      units.push_back(static_cast<char16_t>(0xD800 + (code >> 10)));
      units.push_back(static_cast<char16_t>(0xDC00 + (code & 0x3FF)));
    } else {
      units.push_back(static_cast<char16_t>(code));
    }
  }
  // The string is built from UTF-16 units with an explicit length, so a NUL byte becomes a
  // character instead of ending the text.
  return JSStringCreateWithCharacters(reinterpret_cast<const JSChar*>(units.data()), units.size());
}

std::string fromJSString(JSStringRef string) {
  size_t capacity = JSStringGetMaximumUTF8CStringSize(string);
  std::string out(capacity, '\0');
  size_t written = JSStringGetUTF8CString(string, out.data(), capacity);
  // The written count includes the terminating NUL, so one byte is dropped; a count of zero gives
  // an empty string.
  out.resize(written > 0 ? written - 1 : 0);
  return out;
}

// The text of a value (String(value)); "" when the conversion throws.
std::string toText(JSContextRef context, JSValueRef value) {
  JSValueRef exception = nullptr;
  // Any exception thrown by the conversion is caught here and discarded. A null string comes back
  // and yields empty text.
  JSStringRef string = JSValueToStringCopy(context, value, &exception);
  if (!string) return {};
  std::string out = fromJSString(string);
  JSStringRelease(string);
  return out;
}

JSValueRef makeString(JSContextRef context, std::string_view text) {
  JSStringRef string = makeJSString(text);
  JSValueRef value = JSValueMakeString(context, string);
  JSStringRelease(string);
  return value;
}

JSValueRef makeIdArray(JSContextRef context, const std::vector<int64_t>& ids) {
  std::vector<JSValueRef> values;
  values.reserve(ids.size());
  for (int64_t id : ids) values.push_back(JSValueMakeNumber(context, static_cast<double>(id)));
  return JSObjectMakeArray(context, values.size(), values.data(), nullptr);
}

void setProperty(JSContextRef context, JSObjectRef object, const char* name, JSValueRef value) {
  JSStringRef key = JSStringCreateWithUTF8CString(name);
  // No exception out-parameter is passed, so a failing set goes unreported.
  JSObjectSetProperty(context, object, key, value, kJSPropertyAttributeNone, nullptr);
  JSStringRelease(key);
}

JSValueRef getProperty(JSContextRef context, JSObjectRef object, const char* name) {
  JSStringRef key = JSStringCreateWithUTF8CString(name);
  JSValueRef value = JSObjectGetProperty(context, object, key, nullptr);
  JSStringRelease(key);
  return value;
}

std::string describeException(JSContextRef context, JSValueRef exception) {
  std::string text = toText(context, exception);
  if (JSValueIsObject(context, exception)) {
    JSValueRef line = getProperty(context, JSValueToObject(context, exception, nullptr), "line");
    if (JSValueIsNumber(context, line)) {
      text += " (line " +
              std::to_string(static_cast<int64_t>(JSValueToNumber(context, line, nullptr))) + ")";
    }
  }
  return text;
}

// A "javascript:" URL's script: escapes resolved, a broken one left as it stands.
std::string percentDecoded(std::string_view text) {
  // Both refusal options are off, so malformed escapes and invalid UTF-8 do not fail the decode.
  // The value is read without a check.
  return *kw::percentDecode(text, {.refuseMalformedEscapes = false, .refuseInvalidUTF8 = false});
}

// Scripts without a type, or with a JavaScript one, run; data blocks and templates do not.
bool isJavaScript(const DOMNode& script) {
  auto type = script.attribute("type");
  if (!type || type->empty()) return true;
  std::string lower = kw::ascii::lowercased(*type);
  // The whole type is lowercased and everything from ';' on is cut, so "Text/JavaScript;
  // charset=utf-8" still runs.
  lower = lower.substr(0, lower.find(';'));
  return lower == "text/javascript" || lower == "application/javascript" ||
         lower == "application/x-javascript" || lower == "text/ecmascript" ||
         lower == "application/ecmascript" || lower == "text/jscript";
}

// A fetched script runs only when the server answered with success.
bool fetchedScript(const Result<FetchResult>& result) {
  // Status 0 is accepted along with 2xx, covering responses that carry no HTTP status, such as
  // those built by readDeviceFile.
  return result.ok() &&
         (result.value().response.statusCode == 0 ||
          (result.value().response.statusCode >= 200 && result.value().response.statusCode < 300));
}

}  // namespace

// The page's JavaScript side: the global context, the prelude's hooks and the native
// functions the prelude is written over.
struct WebPage::Script {
  // A view of one native call's arguments. An index past count reads as undefined, so natives read
  // any index without checking count first.
  struct Args {
    JSContextRef context;
    size_t count;
    const JSValueRef* values;
    JSValueRef value(size_t i) const {
      return i < count ? values[i] : JSValueMakeUndefined(context);
    }
    std::string text(size_t i) const { return toText(context, value(i)); }
    double number(size_t i) const {
      // NaN becomes 0, so a missing or non-numeric argument reads as 0.
      double n = JSValueToNumber(context, value(i), nullptr);
      return std::isnan(n) ? 0 : n;
    }
    int64_t id(size_t i) const {
      // Values from -1 up to just below 9e15 are truncated to an integer; that range stays below
      // 2^53, where doubles hold integers exactly. Anything else, including Infinity, becomes -1,
      // which nodeOf treats as no node. So 3.7 gives 3, 1e16 gives -1, and a missing argument
      // gives id 0.
      double n = number(i);
      return n >= -1 && n < 9.0e15 ? static_cast<int64_t>(n) : -1;
    }
    // Uses JavaScript truthiness, so a missing argument is false.
    bool flag(size_t i) const { return JSValueToBoolean(context, value(i)); }
  };
  using Native = JSValueRef (*)(WebPage& page, const Args& args);

  WebPage& page;
  // Created in the constructor and released in the destructor, inside the process-wide context
  // group.
  JSGlobalContextRef context = nullptr;
  JSClassRef nativeClass = nullptr;
  // The object the prelude returns. It is protected from garbage collection while held, and stays
  // null when the prelude failed, in which case callHook does nothing.
  JSObjectRef hooks = nullptr;

  explicit Script(WebPage& owner);
  ~Script();

  static const std::vector<std::pair<const char*, Native>>& natives();
  static JSValueRef callNative(JSContextRef context, JSObjectRef function, JSObjectRef,
                               size_t count, const JSValueRef values[], JSValueRef* exception);

  // Evaluates a script; the result, or nullptr after logging an exception.
  JSValueRef evaluate(std::string_view source, std::string_view name) {
    JSStringRef code = makeJSString(source);
    JSStringRef url = makeJSString(name);
    JSValueRef exception = nullptr;
    // The name becomes the script's source URL in exceptions, and line numbering starts at 1.
    JSValueRef result = JSEvaluateScript(context, code, nullptr, url, 1, &exception);
    JSStringRelease(code);
    JSStringRelease(url);
    if (exception) {
      kw::log("JavaScript error: " + describeException(context, exception));
      return nullptr;
    }
    return result;
  }

  // Calls hooks.<name>(args...).
  void callHook(const char* name, std::initializer_list<JSValueRef> args) {
    // A missing hooks object, or a hook that is not an object, is skipped without a log.
    if (!hooks) return;
    JSValueRef function = getProperty(context, hooks, name);
    if (!JSValueIsObject(context, function)) return;
    // Copied into a vector to get a contiguous array for the call.
    std::vector<JSValueRef> values(args);
    JSValueRef exception = nullptr;
    JSObjectCallAsFunction(context, JSValueToObject(context, function, nullptr), hooks,
                           values.size(), values.data(), &exception);
    if (exception) kw::log("JavaScript error: " + describeException(context, exception));
  }
};

namespace {

using Args = WebPage::Script::Args;

// Every page's context lives in one group that lasts for the process: the engine's virtual
// machine is made once and never torn down while pages come and go.
JSContextGroupRef sharedContextGroup() {
  static JSContextGroupRef group = JSContextGroupCreate();
  return group;
}

// Maps each live global context back to its page, because callNative receives only the context.
// Entries are added in the Script constructor and erased in its destructor.
std::unordered_map<JSGlobalContextRef, WebPage*>& pagesByContext() {
  static auto* pages = new std::unordered_map<JSGlobalContextRef, WebPage*>();
  return *pages;
}

}  // namespace

// Native functions are friends of the page through Script; they are kept as lambdas in one
// table so that the prelude and this list read side by side.
const std::vector<std::pair<const char*, WebPage::Script::Native>>& WebPage::Script::natives() {
  // A native's index in this table is stored as the private data of its function object and read
  // back by callNative, so the order here must not change while pages exist.
  static const std::vector<std::pair<const char*, Native>> table = {
      {"documentId",
       [](WebPage& p, const Args& a) {
         return JSValueMakeNumber(a.context, static_cast<double>(p.idOf(&p.document_.node())));
       }},
      {"nodeType",
       [](WebPage& p, const Args& a) {
         DOMNode* node = p.nodeOf(a.id(0));
         // An unknown id reports type 0.
         return JSValueMakeNumber(a.context, node ? static_cast<double>(node->type()) : 0);
       }},
      {"nodeName",
       [](WebPage& p, const Args& a) {
         DOMNode* node = p.nodeOf(a.id(0));
         if (!node) return makeString(a.context, "");
         switch (node->type()) {
           case DOMNode::Type::Element:
             return makeString(a.context, node->tagName());
           case DOMNode::Type::Text:
             return makeString(a.context, "#text");
           case DOMNode::Type::Comment:
             return makeString(a.context, "#comment");
           case DOMNode::Type::Document:
             return makeString(a.context, "#document");
         }
         return makeString(a.context, "");
       }},
      {"parent",
       [](WebPage& p, const Args& a) {
         DOMNode* node = p.nodeOf(a.id(0));
         // Gives -1 for a missing node or a node without a parent.
         return JSValueMakeNumber(
             a.context, node && node->parent() ? static_cast<double>(p.idOf(node->parent())) : -1);
       }},
      {"childIds",
       [](WebPage& p, const Args& a) {
         std::vector<int64_t> ids;
         if (DOMNode* node = p.nodeOf(a.id(0))) {
           for (const auto& child : node->children()) ids.push_back(p.idOf(child.get()));
         }
         return makeIdArray(a.context, ids);
       }},
      {"connected",
       [](WebPage& p, const Args& a) {
         DOMNode* node = p.nodeOf(a.id(0));
         // True only when the node's root is this page's document node. Detached subtrees and
         // nodes from createElement are false until inserted.
         return JSValueMakeBoolean(a.context, node && node->root() == &p.document_.node());
       }},
      {"textContent",
       [](WebPage& p, const Args& a) {
         DOMNode* node = p.nodeOf(a.id(0));
         return makeString(a.context, node ? node->textContent() : "");
       }},
      {"setTextContent",
       [](WebPage& p, const Args& a) {
         if (DOMNode* node = p.nodeOf(a.id(0))) node->setTextContent(a.text(1));
         return JSValueMakeUndefined(a.context);
       }},
      {"insertBefore",
       [](WebPage& p, const Args& a) {
         DOMNode* parent = p.nodeOf(a.id(0));
         DOMNode* child = p.nodeOf(a.id(1));
         // A negative reference id means append (null reference). A non-negative id that names no
         // node makes the insert fail instead of appending.
         DOMNode* reference = a.id(2) >= 0 ? p.nodeOf(a.id(2)) : nullptr;
         bool done = parent && child && (a.id(2) < 0 || reference) &&
                     parent->insertBefore(child->shared_from_this(), reference);
         // noteInserted starts any scripts and iframes in the moved subtree once it is part of the
         // document.
         if (done) p.noteInserted(*child);
         return JSValueMakeBoolean(a.context, done);
       }},
      {"removeChild",
       [](WebPage& p, const Args& a) {
         DOMNode* parent = p.nodeOf(a.id(0));
         DOMNode* child = p.nodeOf(a.id(1));
         return JSValueMakeBoolean(a.context, parent && child && parent->removeChild(child));
       }},
      {"contains",
       [](WebPage& p, const Args& a) {
         DOMNode* node = p.nodeOf(a.id(0));
         DOMNode* other = p.nodeOf(a.id(1));
         return JSValueMakeBoolean(a.context,
                                   node && other && other->isInclusiveDescendantOf(node));
       }},
      {"clone",
       [](WebPage& p, const Args& a) {
         DOMNode* node = p.nodeOf(a.id(0));
         // The document node cannot be cloned; -1 is returned for it as well as for unknown ids.
         if (!node || node->type() == DOMNode::Type::Document)
           return JSValueMakeNumber(a.context, -1);
         std::shared_ptr<DOMNode> copy;
         if (node->isElement()) {
           copy = DOMNode::makeElement(node->tagName());
           for (const auto& [name, value] : node->attributes()) copy->setAttribute(name, value);
           if (a.flag(1)) {
             // A deep clone reparses the node's innerHTML, so the copy's descendants are fresh
             // nodes built from markup, not copies of the originals.
             for (auto& child : parseHTMLFragment(node->innerHTML())) copy->appendChild(child);
           }
         } else if (node->type() == DOMNode::Type::Text) {
           copy = DOMNode::makeText(node->data());
         } else {
           copy = DOMNode::makeComment(node->data());
         }
         // The copy is kept alive only by idOf, which stores it in nodes_.
         return JSValueMakeNumber(a.context, static_cast<double>(p.idOf(copy.get())));
       }},
      {"getAttr",
       [](WebPage& p, const Args& a) {
         DOMNode* node = p.nodeOf(a.id(0));
         auto value = node ? node->attribute(a.text(1)) : std::nullopt;
         // A missing attribute or an unknown node gives JavaScript null.
         return value ? makeString(a.context, *value) : JSValueMakeNull(a.context);
       }},
      {"setAttr",
       [](WebPage& p, const Args& a) {
         DOMNode* node = p.nodeOf(a.id(0));
         if (node && node->isElement()) {
           std::string name = a.text(1);
           node->setAttribute(name, a.text(2));
           // Setting src requests navigation for an iframe and lets noteInserted start a script.
           // Only the names "src" and "SRC" are matched here.
           if (node->isElement("iframe") && (name == "src" || name == "SRC"))
             p.requestFrameNavigation(*node);
           if (node->isElement("script") && (name == "src" || name == "SRC")) p.noteInserted(*node);
         }
         return JSValueMakeUndefined(a.context);
       }},
      {"removeAttr",
       [](WebPage& p, const Args& a) {
         if (DOMNode* node = p.nodeOf(a.id(0))) node->removeAttribute(a.text(1));
         return JSValueMakeUndefined(a.context);
       }},
      {"attrNames",
       [](WebPage& p, const Args& a) {
         std::vector<JSValueRef> names;
         if (DOMNode* node = p.nodeOf(a.id(0))) {
           for (const auto& attribute : node->attributes())
             names.push_back(makeString(a.context, attribute.first));
         }
         return static_cast<JSValueRef>(
             JSObjectMakeArray(a.context, names.size(), names.data(), nullptr));
       }},
      {"resolve",
       [](WebPage& p, const Args& a) {
         return makeString(a.context, resolveURL(p.document_.url(), a.text(0)));
       }},
      {"innerHTML",
       [](WebPage& p, const Args& a) {
         DOMNode* node = p.nodeOf(a.id(0));
         return makeString(a.context, node ? node->innerHTML() : "");
       }},
      {"setInnerHTML",
       [](WebPage& p, const Args& a) {
         DOMNode* node = p.nodeOf(a.id(0));
         if (!node || !node->isElement()) return JSValueMakeUndefined(a.context);
         node->removeAllChildren();
         // Each parsed child is marked as started, along with its script descendants, before it is
         // inserted. noteInserted then navigates its iframes but never runs its scripts.
         for (auto& child : parseHTMLFragment(a.text(1))) {
           // Scripts set through markup never run.
           if (child->isElement("script")) p.startedScripts_.insert(child.get());
           for (DOMNode* script : child->elementsByTagName("script"))
             p.startedScripts_.insert(script);
           node->appendChild(child);
           p.noteInserted(*child);
         }
         return JSValueMakeUndefined(a.context);
       }},
      {"outerHTML",
       [](WebPage& p, const Args& a) {
         DOMNode* node = p.nodeOf(a.id(0));
         return makeString(a.context, node ? node->outerHTML() : "");
       }},
      {"defaultAction",
       [](WebPage& p, const Args& a) {
         // Walks up from the target to the nearest a or area element with an href, and navigates
         // there as a link click in the main frame. A target with no such ancestor does nothing.
         for (DOMNode* node = p.nodeOf(a.id(0)); node; node = node->parent()) {
           auto href = node->isElement("a") || node->isElement("area") ? node->attribute("href")
                                                                       : std::nullopt;
           if (!href) continue;
           p.navigate(resolveURL(p.document_.url(), *href), NavigationType::LinkClicked, true);
           break;
         }
         return JSValueMakeUndefined(a.context);
       }},
      {"byTag",
       [](WebPage& p, const Args& a) {
         std::vector<int64_t> ids;
         if (DOMNode* node = p.nodeOf(a.id(0))) {
           for (DOMNode* found : node->elementsByTagName(a.text(1))) ids.push_back(p.idOf(found));
         }
         return makeIdArray(a.context, ids);
       }},
      {"byClass",
       [](WebPage& p, const Args& a) {
         std::vector<int64_t> ids;
         if (DOMNode* node = p.nodeOf(a.id(0))) {
           for (DOMNode* found : node->elementsByClassName(a.text(1))) ids.push_back(p.idOf(found));
         }
         return makeIdArray(a.context, ids);
       }},
      {"byId",
       [](WebPage& p, const Args& a) {
         DOMNode* found = p.document_.node().elementById(a.text(0));
         return JSValueMakeNumber(a.context, found ? static_cast<double>(p.idOf(found)) : -1);
       }},
      {"special",
       [](WebPage& p, const Args& a) {
         std::string which = a.text(0);
         // Any name other than "html" or "head" selects the body; null elements give -1.
         DOMNode* node = which == "html"   ? p.document_.documentElement()
                         : which == "head" ? p.document_.head()
                                           : p.document_.body();
         return JSValueMakeNumber(a.context, node ? static_cast<double>(p.idOf(node)) : -1);
       }},
      {"title",
       [](WebPage& p, const Args& a) { return makeString(a.context, p.document_.title()); }},
      {"setTitle",
       [](WebPage& p, const Args& a) {
         p.document_.setTitle(a.text(0));
         return JSValueMakeUndefined(a.context);
       }},
      {"documentURL",
       [](WebPage& p, const Args& a) { return makeString(a.context, p.document_.url()); }},
      {"createElement",
       [](WebPage& p, const Args& a) {
         // A created node lives only in nodes_ until script inserts it.
         auto element = DOMNode::makeElement(a.text(0));
         return JSValueMakeNumber(a.context, static_cast<double>(p.idOf(element.get())));
       }},
      {"createText",
       [](WebPage& p, const Args& a) {
         auto text = DOMNode::makeText(a.text(0));
         return JSValueMakeNumber(a.context, static_cast<double>(p.idOf(text.get())));
       }},
      {"createComment",
       [](WebPage& p, const Args& a) {
         auto comment = DOMNode::makeComment(a.text(0));
         return JSValueMakeNumber(a.context, static_cast<double>(p.idOf(comment.get())));
       }},
      {"write",
       [](WebPage& p, const Args& a) {
         p.write(a.text(0));
         return JSValueMakeUndefined(a.context);
       }},
      {"navigate",
       [](WebPage& p, const Args& a) {
         // The second argument is read as the NavigationType's numeric value, the third as whether
         // the main frame navigates.
         p.navigate(a.text(0), static_cast<NavigationType>(a.id(1)), a.flag(2));
         return JSValueMakeUndefined(a.context);
       }},
      {"log",
       [](WebPage&, const Args& a) {
         std::string level = a.text(0);
         // Level "log" logs the text bare; any other level is prefixed, so "warn" with "x" logs
         // "warn: x".
         kw::log((level == "log" ? std::string() : level + ": ") + a.text(1));
         return JSValueMakeUndefined(a.context);
       }},
      {"userAgent",
       [](WebPage& p, const Args& a) { return makeString(a.context, p.host_.pageUserAgent()); }},
      {"screen",
       [](WebPage&, const Args& a) {
         DeviceProfile profile = DeviceProfile::current();
         // Returned as [width, height, scale, family]. The family comes from the model's prefix;
         // anything not starting with "iPad" or "iPod" is reported as "iPhone".
         JSValueRef facts[] = {
             JSValueMakeNumber(a.context, profile.screenWidth),
             JSValueMakeNumber(a.context, profile.screenHeight),
             JSValueMakeNumber(a.context, profile.screenScale),
             makeString(a.context, profile.model.rfind("iPad", 0) == 0   ? "iPad"
                                   : profile.model.rfind("iPod", 0) == 0 ? "iPod"
                                                                         : "iPhone")};
         return static_cast<JSValueRef>(JSObjectMakeArray(a.context, 4, facts, nullptr));
       }},
      {"setTimer",
       [](WebPage& p, const Args& a) {
         return JSValueMakeNumber(a.context,
                                  static_cast<double>(p.addTimer(a.number(0), a.flag(1))));
       }},
      {"clearTimer",
       [](WebPage& p, const Args& a) {
         // Unknown or already finished ids are ignored.
         p.clearTimer(a.id(0));
         return JSValueMakeUndefined(a.context);
       }},
  };
  return table;
}

JSValueRef WebPage::Script::callNative(JSContextRef context, JSObjectRef function, JSObjectRef,
                                       size_t count, const JSValueRef values[], JSValueRef*) {
  // Finds the page from the call's global context and the native from the index stored in the
  // function's private data. An unknown context or an out-of-range index returns undefined instead
  // of calling.
  auto found = pagesByContext().find(JSContextGetGlobalContext(context));
  auto index = reinterpret_cast<uintptr_t>(JSObjectGetPrivate(function));
  if (found == pagesByContext().end() || index >= natives().size())
    return JSValueMakeUndefined(context);
  return natives()[index].second(*found->second, Args{context, count, values});
}

WebPage::Script::Script(WebPage& owner) : page(owner) {
  context = JSGlobalContextCreateInGroup(sharedContextGroup(), nullptr);
  // Registered before the prelude runs, so natives it calls during setup can find this page.
  pagesByContext()[context] = &page;
  JSClassDefinition definition = kJSClassDefinitionEmpty;
  definition.className = "NativeFunction";
  definition.callAsFunction = callNative;
  nativeClass = JSClassCreate(&definition);
  // A plain object holding one function per table entry, each named by the table and carrying its
  // index.
  JSObjectRef native = JSObjectMake(context, nullptr, nullptr);
  for (size_t i = 0; i < natives().size(); ++i) {
    JSObjectRef function =
        JSObjectMake(context, nativeClass, reinterpret_cast<void*>(static_cast<uintptr_t>(i)));
    setProperty(context, native, natives()[i].first, function);
  }
  // The prelude must evaluate to a function. It is called with the natives object and the global
  // object, and must return the hooks object. Any failure is logged and leaves hooks null.
  JSValueRef prelude = evaluate(webPagePreludeScript(), "prelude");
  if (!prelude || !JSValueIsObject(context, prelude)) return;
  JSValueRef arguments[] = {native, JSContextGetGlobalObject(context)};
  JSValueRef exception = nullptr;
  JSValueRef result = JSObjectCallAsFunction(context, JSValueToObject(context, prelude, nullptr),
                                             nullptr, 2, arguments, &exception);
  if (exception || !result || !JSValueIsObject(context, result)) {
    kw::log("JavaScript error: " +
            (exception ? describeException(context, exception) : std::string("no hooks")));
    return;
  }
  hooks = JSValueToObject(context, result, nullptr);
  // Protected because only native code refers to it; the destructor unprotects it.
  JSValueProtect(context, hooks);
}

WebPage::Script::~Script() {
  // Hooks are unprotected while the context is still alive. The page's entry is removed before the
  // context is released, so callNative cannot reach a page through a dead context.
  if (hooks) JSValueUnprotect(context, hooks);
  pagesByContext().erase(context);
  JSGlobalContextRelease(context);
  JSClassRelease(nativeClass);
}

WebPage::WebPage(WebPageHost& host, std::string url)
    : host_(host), document_(url.empty() ? "about:blank" : std::move(url)) {
  // Made in the body, after host_ and document_ are initialised, because the prelude may call
  // natives that use them.
  script_ = std::make_unique<Script>(*this);
}

WebPage::~WebPage() {
  *alive_ = false;
  // Fetches are cancelled and timers invalidated before script_ is reset, so no completion or
  // timer posted for this page calls into a Script that is gone.
  stop();
  for (auto& [id, timer] : timers_) timer->invalidate();
  timers_.clear();
  script_.reset();
}

void WebPage::load(std::string html) {
  // A page loads once: a call while parsing, or after the load, is ignored.
  if (parser_ || loaded_) return;
  loading_ = true;
  parser_ = std::make_unique<HTMLDocumentParser>(document_, std::move(html));
  // Parser-inserted scripts are marked as started, so noteInserted never runs them;
  // continueParsing runs them itself. Iframes navigate as soon as they are parsed.
  parser_->setElementInsertedHandler([this](DOMNode& element) {
    if (element.isElement("script")) startedScripts_.insert(&element);
    if (element.isElement("iframe")) requestFrameNavigation(element);
  });
  continueParsing();
}

void WebPage::stop() {
  // Cancelling every pending fetch keeps a parser script that arrives later from resuming parsing.
  for (auto& fetch : fetches_) fetch->cancel();
  fetches_.clear();
  if (loading_) {
    loading_ = false;
    // What was parsed stays; the parser is done with.
  }
}

void WebPage::continueParsing() {
  // The page may be gone once a script returns, so alive is tested after each run before any
  // member is touched again.
  std::weak_ptr<bool> alive = alive_;
  while (loading_ && parser_ && !parser_->isFinished()) {
    // A null result means no script remains, which ends the loop.
    DOMNode* script = parser_->parseToNextScript();
    if (!script) break;
    // Data blocks and templates are stepped over without pausing.
    if (!isJavaScript(*script)) continue;
    if (auto source = script->attribute("src")) {
      fetchParserScript(*script, resolveURL(document_.url(), *source));
      return;  // parsing goes on when the script has arrived
    }
    runParserScript(*script);
    if (alive.expired()) return;
  }
  // Only a parse that reached its end while still loading finishes; a stop or a pending fetch
  // skips this.
  if (loading_ && parser_ && parser_->isFinished()) finishParsing();
}

void WebPage::runParserScript(DOMNode& script) {
  // While the counter is positive, write() buffers into written_ instead of appending to the body.
  // The buffered markup is then fed to the parser at its current position.
  ++runningParserScripts_;
  runScriptText(script.textContent(), document_.url());
  --runningParserScripts_;
  if (!written_.empty() && parser_) {
    parser_->insert(written_);
    written_.clear();
  }
}

void WebPage::fetchParserScript(DOMNode& script, const std::string& url) {
  // keep holds the script node alive until the fetch completes, even if script removes it
  // meanwhile.
  std::shared_ptr<DOMNode> keep = script.shared_from_this();
  // The completion captures this; fetchSubresource's wrapper drops it if the page has been
  // destroyed.
  fetches_.push_back(fetchSubresource(url, [this, keep](Result<FetchResult> result) {
    if (fetchedScript(result)) {
      ++runningParserScripts_;
      runScriptText(result.value().body, result.value().response.url);
      --runningParserScripts_;
      if (!written_.empty() && parser_) {
        parser_->insert(written_);
        written_.clear();
      }
    } else {
      kw::log("Failed to load resource: " +
              (result.ok() ? "the server answered status " +
                                 std::to_string(result.value().response.statusCode)
                           : result.error().localizedDescription()));
    }
    // Parsing resumes whether or not the script loaded, so a failed script does not stall the
    // page.
    continueParsing();
  }));
}

void WebPage::finishParsing() {
  std::weak_ptr<bool> alive = alive_;
  JSContextRef context = script_->context;
  // Each ready-state hook may run page script that stops or ends the page, so alive and loading_
  // are checked after each one. Only a load that survives both changes is reported to the host.
  script_->callHook("setReadyState", {makeString(context, "interactive")});
  if (alive.expired() || !loading_) return;
  script_->callHook("setReadyState", {makeString(context, "complete")});
  if (alive.expired() || !loading_) return;
  loading_ = false;
  loaded_ = true;
  host_.pageDidFinishLoading();
}

void WebPage::runScriptText(const std::string& source, const std::string& name) {
  script_->evaluate(source, name);
}

std::string WebPage::evaluate(std::string_view script) {
  // An empty name gives the script no source URL.
  JSValueRef result = script_->evaluate(script, "");
  if (!result) return {};
  JSContextRef context = script_->context;
  // Only strings, numbers and booleans are converted; objects, undefined, null and thrown
  // exceptions all give an empty string.
  if (JSValueIsString(context, result) || JSValueIsNumber(context, result) ||
      JSValueIsBoolean(context, result)) {
    return toText(context, result);
  }
  return {};
}

bool WebPage::tapElement(DOMNode& element) {
  // Only elements in the document can be tapped. The prelude's tap hook receives the element's id.
  if (element.root() != &document_.node()) return false;
  script_->callHook("tap",
                    {JSValueMakeNumber(script_->context, static_cast<double>(idOf(&element)))});
  return true;
}

void WebPage::write(std::string_view text) {
  // While a parser script runs and parsing is unfinished, markup is buffered and inserted into the
  // parser when the script returns.
  if (runningParserScripts_ > 0 && parser_ && !parser_->isFinished()) {
    written_.append(text);
    return;
  }
  // Outside parsing, written markup is added to the body (a script writing after the load).
  DOMNode* body = document_.body();
  // Without a body, the written text is dropped.
  if (!body) return;
  for (auto& node : parseHTMLFragment(text)) {
    body->appendChild(node);
    noteInserted(*node);
  }
}

void WebPage::noteInserted(DOMNode& subtree) {
  // Only subtrees now in the document are scanned; a detached subtree is handled when it is
  // inserted.
  if (subtree.root() != &document_.node()) return;
  std::vector<DOMNode*> found;
  if (subtree.isElement()) found.push_back(&subtree);
  // "*" collects every descendant element, and the subtree's own root comes first when it is an
  // element.
  for (DOMNode* element : subtree.elementsByTagName("*")) found.push_back(element);
  std::weak_ptr<bool> alive = alive_;
  for (DOMNode* element : found) {
    // An iframe navigation or script run may end the page, so alive is checked before each
    // element.
    if (alive.expired()) return;
    if (element->isElement("iframe")) requestFrameNavigation(*element);
    if (element->isElement("script")) startDynamicScript(*element);
  }
}

void WebPage::startDynamicScript(DOMNode& script) {
  // Each script element starts at most once. startedScripts_ also holds parser scripts and scripts
  // set through markup, so those are skipped.
  if (startedScripts_.count(&script) || !isJavaScript(script)) return;
  auto source = script.attribute("src");
  if (!source && script.textContent().empty()) return;  // may still get its text or source
  startedScripts_.insert(&script);
  if (!source) {
    runScriptText(script.textContent(), document_.url());
    return;
  }
  std::shared_ptr<DOMNode> keep = script.shared_from_this();
  // The id is taken now so the load or error event can still name the element if it is removed
  // before the fetch ends.
  int64_t id = idOf(&script);
  fetches_.push_back(fetchSubresource(
      resolveURL(document_.url(), *source), [this, keep, id](Result<FetchResult> result) {
        bool loaded = fetchedScript(result);
        if (loaded) runScriptText(result.value().body, result.value().response.url);
        // The element gets "load" after a successful run, otherwise "error".
        JSValueRef type = makeString(script_->context, loaded ? "load" : "error");
        script_->callHook("fireElementEvent",
                          {JSValueMakeNumber(script_->context, static_cast<double>(id)), type});
      }));
}

void WebPage::navigate(const std::string& url, NavigationType type, bool mainFrame) {
  // "javascript:" URLs run in the page; they are never a navigation.
  if (urlScheme(url) == "javascript") {
    // Everything after the first ':' is percent-decoded and run as page script, so
    // "javascript:f(%22a%22)" runs f("a").
    runScriptText(percentDecoded(std::string_view(url).substr(url.find(':') + 1)), document_.url());
    return;
  }
  host_.pageRequestsNavigation(url, type, mainFrame);
}

void WebPage::requestFrameNavigation(DOMNode& iframe) {
  if (iframe.root() != &document_.node()) return;
  auto source = iframe.attribute("src");
  // An iframe without a src, or with an empty one, is not navigated.
  if (!source || source->empty()) return;
  navigate(resolveURL(document_.url(), *source), NavigationType::Other, false);
}

std::shared_ptr<FetchHandle> WebPage::fetchSubresource(const std::string& url,
                                                       FetchCompletion done) {
  URLRequest request = requestWithURL(url);
  // The header value comes first and the field name second.
  request.setValueForHTTPHeaderField(host_.pageUserAgent(), "User-Agent");
  // A Referer, with the fragment removed, is sent only from http or https documents.
  if (urlScheme(document_.url()) == "http" || urlScheme(document_.url()) == "https") {
    request.setValueForHTTPHeaderField(std::string(urlWithoutFragment(document_.url())), "Referer");
  }
  std::weak_ptr<bool> alive = alive_;
  // The result is dropped if the page has been destroyed by the time it arrives.
  return fetch(std::move(request), [alive, done = std::move(done)](Result<FetchResult> result) {
    if (!alive.expired()) done(std::move(result));
  });
}

// Ids are indexes into nodes_, handed out in first-seen order and never reused. nodes_ holds each
// node's shared_ptr, so every node script has seen stays alive, and keeps its id, for the page's
// life.
int64_t WebPage::idOf(DOMNode* node) {
  auto found = ids_.find(node);
  if (found != ids_.end()) return found->second;
  auto id = static_cast<int64_t>(nodes_.size());
  nodes_.push_back(node->shared_from_this());
  ids_[node] = id;
  return id;
}

DOMNode* WebPage::nodeOf(int64_t id) const {
  // Negative or out-of-range ids give null.
  return id >= 0 && static_cast<size_t>(id) < nodes_.size() ? nodes_[static_cast<size_t>(id)].get()
                                                            : nullptr;
}

int64_t WebPage::addTimer(double milliseconds, bool repeats) {
  // Timer ids count up from nextTimer_ and are not reused.
  int64_t id = nextTimer_++;
  std::weak_ptr<bool> alive = alive_;
  // A repeating timer needs a positive interval; browsers clamp theirs likewise.
  double seconds = std::max(milliseconds, repeats ? 1.0 : 0.0) / 1000.0;
  timers_[id] = RunLoop::main().addTimerSeconds(seconds, repeats, [this, alive, id, repeats] {
    if (alive.expired()) return;
    // A one-shot timer removes itself before its hook runs, so a clearTimer for it from inside the
    // hook finds nothing.
    if (!repeats) timers_.erase(id);
    script_->callHook("fireTimer", {JSValueMakeNumber(script_->context, static_cast<double>(id))});
  });
  return id;
}

void WebPage::clearTimer(int64_t id) {
  auto found = timers_.find(id);
  // Unknown or already finished ids do nothing.
  if (found == timers_.end()) return;
  found->second->invalidate();
  timers_.erase(found);
}

}  // namespace kw::web

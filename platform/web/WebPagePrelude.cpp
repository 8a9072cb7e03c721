// The browser world of a page, written in JavaScript over the page's native functions (N):
// node wrappers (one object per node, so identity holds), events, location, timers' table,
// navigator, screen and console. Evaluated once per global context; returns the hooks the
// native side calls (timers firing, load events, taps).
#include "platform/web/WebPagePrelude.h"

namespace kw::web {

// Returns a pointer to a static string literal, so the text lives for the whole program, is the
// same on every call and must not be freed. Evaluating it yields a function of (N, g) without
// calling it: the caller still has to call that function with the native bridge object and the
// global object, and only that call installs the globals and returns the hooks object.
const char* webPagePreludeScript() {
  // Nodes are known only by native integer ids: wrap caches one object per id, with a prototype
  // chosen from N.nodeType and N.nodeName. A negative, null or undefined id gives null, so a
  // parent lookup that returns -1 ends a walk. Dispatch has only target and bubble phases.
  // eventPath climbs N.parent and adds g after a document node. A non-bubbling event stops after
  // its target. Listeners are copied before the loop, so one added during dispatch waits for the
  // next event. The on-handler property or attribute runs last, and returning false from it
  // prevents the default.
  return R"JS((function (N, g) {
var wrappers = new Map();
var timerCallbacks = new Map();
var readyState = 'loading';

function wrap(id) {
  if (id === undefined || id === null || id < 0) return null;
  var existing = wrappers.get(id);
  if (existing) return existing;
  var type = N.nodeType(id);
  var proto = type === 1 ? (N.nodeName(id) === '#fragment' ? DocumentFragment.prototype : HTMLElement.prototype)
            : type === 3 ? Text.prototype : type === 8 ? Comment.prototype : HTMLDocument.prototype;
  var w = Object.create(proto);
  Object.defineProperty(w, '__kwId', { value: id });
  wrappers.set(id, w);
  return w;
}
function idOf(node) {
  if (!node || typeof node.__kwId !== 'number') throw new TypeError('Argument is not a Node');
  return node.__kwId;
}
function list(ids) {
  var out = ids.map(wrap);
  out.item = function (i) { return this[i] || null; };
  return out;
}
function reportError(e) {
  try { N.log('error', 'JavaScript error: ' + (e && e.stack ? e + ' ' + e.stack : String(e))); } catch (ignored) {}
}

function Event(type, init) {
  this.type = String(type);
  this.bubbles = !!(init && init.bubbles);
  this.cancelable = !!(init && init.cancelable);
  this.detail = init && init.detail !== undefined ? init.detail : null;
  this.defaultPrevented = false;
  this.target = null;
  this.currentTarget = null;
  this.eventPhase = 0;
  this.timeStamp = Date.now();
  this.__kwStop = false;
  this.__kwStopNow = false;
}
Event.prototype.preventDefault = function () { this.defaultPrevented = true; this.returnValue = false; };
Event.prototype.stopPropagation = function () { this.__kwStop = true; };
Event.prototype.stopImmediatePropagation = function () { this.__kwStop = true; this.__kwStopNow = true; };
Event.prototype.initEvent = function (type, bubbles, cancelable) {
  this.type = String(type); this.bubbles = !!bubbles; this.cancelable = !!cancelable;
};
Event.prototype.initCustomEvent = function (type, bubbles, cancelable, detail) {
  this.initEvent(type, bubbles, cancelable); this.detail = detail;
};
function CustomEvent(type, init) { Event.call(this, type, init); }
CustomEvent.prototype = Object.create(Event.prototype);
function MouseEvent(type, init) { Event.call(this, type, init); this.button = 0; }
MouseEvent.prototype = Object.create(Event.prototype);

function EventTarget() {}
function listenersOf(target, create) {
  if (!Object.prototype.hasOwnProperty.call(target, '__kwListeners')) {
    if (!create) return null;
    Object.defineProperty(target, '__kwListeners', { value: {}, enumerable: false });
  }
  return target.__kwListeners;
}
EventTarget.prototype.addEventListener = function (type, fn, options) {
  if (!fn) return;
  var self = this === undefined ? g : this;
  var capture = typeof options === 'boolean' ? options : !!(options && options.capture);
  var map = listenersOf(self, true);
  var entries = map[type] || (map[type] = []);
  for (var i = 0; i < entries.length; i++) {
    if (entries[i].fn === fn && entries[i].capture === capture) return;
  }
  entries.push({ fn: fn, capture: capture, once: !!(options && options.once) });
};
EventTarget.prototype.removeEventListener = function (type, fn, options) {
  var self = this === undefined ? g : this;
  var capture = typeof options === 'boolean' ? options : !!(options && options.capture);
  var map = listenersOf(self, false);
  if (!map || !map[type]) return;
  map[type] = map[type].filter(function (e) { return !(e.fn === fn && e.capture === capture); });
};
function handlerProperty(target, type) {
  var handler = target['on' + type];
  if (typeof handler === 'function') return handler;
  if (target !== g && typeof target.getAttribute === 'function') {
    var code = target.getAttribute('on' + type);
    if (code) {
      try { return new Function('event', code); } catch (e) { reportError(e); }
    }
  }
  return null;
}
function invokeListeners(target, event) {
  event.currentTarget = target;
  var map = listenersOf(target, false);
  var entries = map && map[event.type] ? map[event.type].slice() : [];
  for (var i = 0; i < entries.length && !event.__kwStopNow; i++) {
    var entry = entries[i];
    if (entry.once) target.removeEventListener(event.type, entry.fn, entry.capture);
    try {
      if (typeof entry.fn === 'function') entry.fn.call(target, event);
      else if (entry.fn && typeof entry.fn.handleEvent === 'function') entry.fn.handleEvent(event);
    } catch (e) { reportError(e); }
  }
  var handler = handlerProperty(target, event.type);
  if (handler && !event.__kwStopNow) {
    try {
      if (handler.call(target, event) === false) event.preventDefault();
    } catch (e) { reportError(e); }
  }
}
function eventPath(target) {
  var path = [target];
  if (target === g) return path;
  var node = target;
  while (node && typeof node.__kwId === 'number') {
    var parent = N.parent(node.__kwId);
    if (parent < 0) break;
    node = wrap(parent);
    path.push(node);
  }
  if (node && node.nodeType === 9) path.push(g);
  return path;
}
EventTarget.prototype.dispatchEvent = function (event) {
  var self = this === undefined ? g : this;
  if (!event || typeof event.type !== 'string') throw new TypeError('Argument is not an Event');
  event.target = self;
  event.__kwStop = false; event.__kwStopNow = false;
  var path = eventPath(self);
  for (var i = 0; i < path.length; i++) {
    if (i > 0 && !event.bubbles) break;
    event.eventPhase = i === 0 ? 2 : 3;
    invokeListeners(path[i], event);
    if (event.__kwStop) break;
  }
  event.currentTarget = null;
  event.eventPhase = 0;
  return !event.defaultPrevented;
};

function def(proto, name, get, set) {
  Object.defineProperty(proto, name, { get: get, set: set, configurable: true, enumerable: true });
}

function Node() {}
Node.prototype = Object.create(EventTarget.prototype);
Node.ELEMENT_NODE = 1; Node.TEXT_NODE = 3; Node.COMMENT_NODE = 8; Node.DOCUMENT_NODE = 9;
def(Node.prototype, 'nodeType', function () { return N.nodeType(this.__kwId); });
def(Node.prototype, 'nodeName', function () {
  var name = N.nodeName(this.__kwId);
  return name.charAt(0) === '#' ? name : name.toUpperCase();
});
def(Node.prototype, 'parentNode', function () { return wrap(N.parent(this.__kwId)); });
def(Node.prototype, 'parentElement', function () {
  var p = wrap(N.parent(this.__kwId)); return p && p.nodeType === 1 ? p : null;
});
def(Node.prototype, 'childNodes', function () { return list(N.childIds(this.__kwId)); });
def(Node.prototype, 'firstChild', function () { var c = N.childIds(this.__kwId); return c.length ? wrap(c[0]) : null; });
def(Node.prototype, 'lastChild', function () { var c = N.childIds(this.__kwId); return c.length ? wrap(c[c.length - 1]) : null; });
function sibling(node, step) {
  var p = N.parent(node.__kwId);
  if (p < 0) return null;
  var c = N.childIds(p);
  var i = c.indexOf(node.__kwId) + step;
  return i >= 0 && i < c.length ? wrap(c[i]) : null;
}
def(Node.prototype, 'nextSibling', function () { return sibling(this, 1); });
def(Node.prototype, 'previousSibling', function () { return sibling(this, -1); });
def(Node.prototype, 'ownerDocument', function () { return this.nodeType === 9 ? null : g.document; });
def(Node.prototype, 'textContent', function () { return N.textContent(this.__kwId); },
    function (v) { N.setTextContent(this.__kwId, v === null || v === undefined ? '' : String(v)); });
def(Node.prototype, 'nodeValue', function () { var t = this.nodeType; return t === 3 || t === 8 ? N.textContent(this.__kwId) : null; },
    function (v) { var t = this.nodeType; if (t === 3 || t === 8) N.setTextContent(this.__kwId, String(v)); });
def(Node.prototype, 'isConnected', function () { return N.connected(this.__kwId); });
Node.prototype.hasChildNodes = function () { return N.childIds(this.__kwId).length > 0; };
Node.prototype.insertBefore = function (child, reference) {
  if (child && child.__kwFragment) {
    var kids = N.childIds(child.__kwId);
    for (var i = 0; i < kids.length; i++) this.insertBefore(wrap(kids[i]), reference);
    return child;
  }
  if (!N.insertBefore(this.__kwId, idOf(child), reference ? idOf(reference) : -1)) {
    throw new Error('HierarchyRequestError: the node cannot be inserted here');
  }
  return child;
};
Node.prototype.appendChild = function (child) { return this.insertBefore(child, null); };
Node.prototype.removeChild = function (child) {
  if (!N.removeChild(this.__kwId, idOf(child))) throw new Error('NotFoundError: not a child of this node');
  return child;
};
Node.prototype.replaceChild = function (child, old) {
  this.insertBefore(child, old);
  return this.removeChild(old);
};
Node.prototype.contains = function (other) { return !!other && N.contains(this.__kwId, idOf(other)); };
Node.prototype.cloneNode = function (deep) { return wrap(N.clone(this.__kwId, !!deep)); };

function CharacterData() {}
CharacterData.prototype = Object.create(Node.prototype);
def(CharacterData.prototype, 'data', function () { return N.textContent(this.__kwId); },
    function (v) { N.setTextContent(this.__kwId, String(v)); });
def(CharacterData.prototype, 'length', function () { return this.data.length; });
function Text() {}
Text.prototype = Object.create(CharacterData.prototype);
function Comment() {}
Comment.prototype = Object.create(CharacterData.prototype);

function Element() {}
Element.prototype = Object.create(Node.prototype);
function HTMLElement() {}
HTMLElement.prototype = Element.prototype;
def(Element.prototype, 'tagName', function () { return N.nodeName(this.__kwId).toUpperCase(); });
def(Element.prototype, 'localName', function () { return N.nodeName(this.__kwId); });
Element.prototype.getAttribute = function (name) { return N.getAttr(this.__kwId, String(name)); };
Element.prototype.setAttribute = function (name, value) { N.setAttr(this.__kwId, String(name), String(value)); };
Element.prototype.removeAttribute = function (name) { N.removeAttr(this.__kwId, String(name)); };
Element.prototype.hasAttribute = function (name) { return N.getAttr(this.__kwId, String(name)) !== null; };
def(Element.prototype, 'attributes', function () {
  var self = this;
  var out = N.attrNames(this.__kwId).map(function (name) {
    var value = N.getAttr(self.__kwId, name);
    return { name: name, value: value, nodeName: name, nodeValue: value, specified: true };
  });
  out.item = function (i) { return this[i] || null; };
  out.getNamedItem = function (name) {
    for (var i = 0; i < this.length; i++) if (this[i].name === String(name).toLowerCase()) return this[i];
    return null;
  };
  return out;
});
function reflect(property, attribute) {
  def(Element.prototype, property, function () { var v = N.getAttr(this.__kwId, attribute); return v === null ? '' : v; },
      function (v) { N.setAttr(this.__kwId, attribute, String(v)); });
}
[['id', 'id'], ['className', 'class'], ['name', 'name'], ['type', 'type'], ['rel', 'rel'], ['alt', 'alt'],
 ['title', 'title'], ['target', 'target'], ['lang', 'lang'], ['dir', 'dir'], ['content', 'content'],
 ['charset', 'charset'], ['width', 'width'], ['height', 'height'], ['frameBorder', 'frameborder'],
 ['scrolling', 'scrolling'], ['action', 'action'], ['method', 'method'], ['placeholder', 'placeholder']
].forEach(function (pair) { reflect(pair[0], pair[1]); });
function reflectURL(property) {
  def(Element.prototype, property, function () {
    var v = N.getAttr(this.__kwId, property); return v === null ? '' : N.resolve(v);
  }, function (v) { N.setAttr(this.__kwId, property, String(v)); });
}
reflectURL('src'); reflectURL('href');
def(Element.prototype, 'value', function () {
  if (this.localName === 'textarea') return this.textContent;
  var v = N.getAttr(this.__kwId, 'value'); return v === null ? '' : v;
}, function (v) {
  if (this.localName === 'textarea') this.textContent = String(v);
  else N.setAttr(this.__kwId, 'value', String(v));
});
def(Element.prototype, 'innerHTML', function () { return N.innerHTML(this.__kwId); },
    function (v) { N.setInnerHTML(this.__kwId, v === null || v === undefined ? '' : String(v)); });
def(Element.prototype, 'outerHTML', function () { return N.outerHTML(this.__kwId); });
def(Element.prototype, 'innerText', function () { return this.textContent; }, function (v) { this.textContent = v; });
def(Element.prototype, 'text', function () { return this.textContent; }, function (v) { this.textContent = v; });
def(Element.prototype, 'children', function () {
  return list(N.childIds(this.__kwId).filter(function (id) { return N.nodeType(id) === 1; }));
});
def(Element.prototype, 'childElementCount', function () { return this.children.length; });
def(Element.prototype, 'firstElementChild', function () { return this.children[0] || null; });
def(Element.prototype, 'lastElementChild', function () { var c = this.children; return c[c.length - 1] || null; });
def(Element.prototype, 'style', function () {
  if (!Object.prototype.hasOwnProperty.call(this, '__kwStyle')) {
    var style = {};
    Object.defineProperty(style, 'setProperty', { value: function (n, v) { this[n] = String(v); } });
    Object.defineProperty(style, 'getPropertyValue', { value: function (n) { return this[n] || ''; } });
    Object.defineProperty(style, 'removeProperty', { value: function (n) { var v = this[n]; delete this[n]; return v || ''; } });
    Object.defineProperty(this, '__kwStyle', { value: style });
  }
  return this.__kwStyle;
});
def(Element.prototype, 'classList', function () {
  var el = this;
  function names() { return (el.getAttribute('class') || '').split(/\s+/).filter(Boolean); }
  function store(list) { el.setAttribute('class', list.join(' ')); }
  return {
    contains: function (c) { return names().indexOf(c) >= 0; },
    add: function () { var l = names(); for (var i = 0; i < arguments.length; i++) if (l.indexOf(arguments[i]) < 0) l.push(arguments[i]); store(l); },
    remove: function () { var r = Array.prototype.slice.call(arguments); store(names().filter(function (c) { return r.indexOf(c) < 0; })); },
    toggle: function (c) { if (this.contains(c)) { this.remove(c); return false; } this.add(c); return true; },
    get length() { return names().length; }
  };
});
['offsetWidth', 'offsetHeight', 'offsetTop', 'offsetLeft', 'clientWidth', 'clientHeight', 'scrollTop', 'scrollLeft',
 'scrollWidth', 'scrollHeight'].forEach(function (name) { def(Element.prototype, name, function () { return 0; }, function () {}); });
Element.prototype.getBoundingClientRect = function () { return { top: 0, left: 0, right: 0, bottom: 0, width: 0, height: 0, x: 0, y: 0 }; };
Element.prototype.focus = function () {};
Element.prototype.blur = function () {};
Element.prototype.click = function () {
  var event = new MouseEvent('click', { bubbles: true, cancelable: true });
  if (this.dispatchEvent(event)) N.defaultAction(this.__kwId);
};
Element.prototype.getElementsByTagName = function (tag) { return list(N.byTag(this.__kwId, String(tag))); };
Element.prototype.getElementsByClassName = function (name) { return list(N.byClass(this.__kwId, String(name))); };

// Selectors: lists of compounds (tag, #id, .class, [attr], [attr=value]) joined by blanks
// (descendant) or ">" (child).
function parseCompound(text) {
  var compound = { tag: null, id: null, classes: [], attrs: [] };
  var re = /([#.]?)([-\w*]+)|\[\s*([-\w]+)\s*(?:([~|^$*]?=)\s*(?:"([^"]*)"|'([^']*)'|([^\]\s]*)))?\s*\]/g;
  var m, consumed = 0;
  while ((m = re.exec(text)) !== null) {
    if (m.index !== consumed) throw new Error('SyntaxError: unsupported selector ' + text);
    consumed = re.lastIndex;
    if (m[3]) compound.attrs.push({ name: m[3].toLowerCase(), value: m[5] !== undefined ? m[5] : m[6] !== undefined ? m[6] : m[7], op: m[4] });
    else if (m[1] === '#') compound.id = m[2];
    else if (m[1] === '.') compound.classes.push(m[2]);
    else compound.tag = m[2].toLowerCase();
  }
  if (consumed !== text.length || consumed === 0) throw new Error('SyntaxError: unsupported selector ' + text);
  return compound;
}
function matchesCompound(el, c) {
  if (c.tag && c.tag !== '*' && el.localName !== c.tag) return false;
  if (c.id !== null && el.getAttribute('id') !== c.id) return false;
  var classes = (el.getAttribute('class') || '').split(/\s+/);
  for (var i = 0; i < c.classes.length; i++) if (classes.indexOf(c.classes[i]) < 0) return false;
  for (var j = 0; j < c.attrs.length; j++) {
    var a = c.attrs[j], v = el.getAttribute(a.name);
    if (v === null) return false;
    if (a.op === '=' && v !== a.value) return false;
    if (a.op === '^=' && v.indexOf(a.value) !== 0) return false;
    if (a.op === '$=' && v.slice(-a.value.length) !== a.value) return false;
    if (a.op === '*=' && v.indexOf(a.value) < 0) return false;
  }
  return true;
}
function parseSelector(text) {
  return String(text).split(',').map(function (part) {
    var tokens = part.trim().replace(/\s*>\s*/g, ' > ').split(/\s+/);
    var steps = [], combinator = ' ';
    tokens.forEach(function (t) {
      if (t === '>') { combinator = '>'; return; }
      steps.push({ compound: parseCompound(t), combinator: combinator });
      combinator = ' ';
    });
    return steps;
  });
}
function matchesSteps(el, steps, index) {
  if (!matchesCompound(el, steps[index].compound)) return false;
  if (index === 0) return true;
  var parent = el.parentElement;
  if (steps[index].combinator === '>') return !!parent && matchesSteps(parent, steps, index - 1);
  for (; parent; parent = parent.parentElement) if (matchesSteps(parent, steps, index - 1)) return true;
  return false;
}
function querySelectorAllFrom(rootId, selector) {
  var alternatives = parseSelector(selector);
  return list(N.byTag(rootId, '*').filter(function (id) {
    var el = wrap(id);
    return alternatives.some(function (steps) { return matchesSteps(el, steps, steps.length - 1); });
  }));
}
Element.prototype.querySelectorAll = function (s) { return querySelectorAllFrom(this.__kwId, s); };
Element.prototype.querySelector = function (s) { return this.querySelectorAll(s)[0] || null; };
Element.prototype.matches = function (s) {
  var el = this;
  return parseSelector(s).some(function (steps) { return matchesSteps(el, steps, steps.length - 1); });
};

function DocumentFragment() {}
DocumentFragment.prototype = Object.create(Element.prototype);
Object.defineProperty(DocumentFragment.prototype, '__kwFragment', { value: true });

function HTMLDocument() {}
HTMLDocument.prototype = Object.create(Node.prototype);
var Document = HTMLDocument;
def(HTMLDocument.prototype, 'documentElement', function () { return wrap(N.special('html')); });
def(HTMLDocument.prototype, 'head', function () { return wrap(N.special('head')); });
def(HTMLDocument.prototype, 'body', function () { return wrap(N.special('body')); });
def(HTMLDocument.prototype, 'title', function () { return N.title(); }, function (v) { N.setTitle(String(v)); });
def(HTMLDocument.prototype, 'readyState', function () { return readyState; });
def(HTMLDocument.prototype, 'URL', function () { return N.documentURL(); });
def(HTMLDocument.prototype, 'documentURI', function () { return N.documentURL(); });
def(HTMLDocument.prototype, 'location', function () { return location; }, function (v) { location.href = v; });
def(HTMLDocument.prototype, 'defaultView', function () { return g; });
def(HTMLDocument.prototype, 'referrer', function () { return ''; });
def(HTMLDocument.prototype, 'domain', function () { return location.hostname; });
def(HTMLDocument.prototype, 'characterSet', function () { return 'UTF-8'; });
def(HTMLDocument.prototype, 'compatMode', function () { return 'CSS1Compat'; });
def(HTMLDocument.prototype, 'hidden', function () { return false; });
def(HTMLDocument.prototype, 'visibilityState', function () { return 'visible'; });
def(HTMLDocument.prototype, 'activeElement', function () { return this.body; });
def(HTMLDocument.prototype, 'scripts', function () { return this.getElementsByTagName('script'); });
def(HTMLDocument.prototype, 'images', function () { return this.getElementsByTagName('img'); });
def(HTMLDocument.prototype, 'links', function () { return this.querySelectorAll('a[href]'); });
var cookies = {};
def(HTMLDocument.prototype, 'cookie', function () {
  return Object.keys(cookies).map(function (k) { return k + '=' + cookies[k]; }).join('; ');
}, function (v) {
  var pair = String(v).split(';')[0], eq = pair.indexOf('=');
  if (eq > 0) cookies[pair.slice(0, eq).trim()] = pair.slice(eq + 1).trim();
});
HTMLDocument.prototype.getElementById = function (id) { return wrap(N.byId(String(id))); };
HTMLDocument.prototype.getElementsByTagName = function (tag) { return list(N.byTag(this.__kwId, String(tag))); };
HTMLDocument.prototype.getElementsByClassName = function (name) { return list(N.byClass(this.__kwId, String(name))); };
HTMLDocument.prototype.getElementsByName = function (name) { return this.querySelectorAll('[name="' + name + '"]'); };
HTMLDocument.prototype.querySelectorAll = function (s) { return querySelectorAllFrom(this.__kwId, s); };
HTMLDocument.prototype.querySelector = function (s) { return this.querySelectorAll(s)[0] || null; };
HTMLDocument.prototype.createElement = function (tag) { return wrap(N.createElement(String(tag))); };
HTMLDocument.prototype.createElementNS = function (ns, tag) { return this.createElement(tag); };
HTMLDocument.prototype.createTextNode = function (text) { return wrap(N.createText(String(text))); };
HTMLDocument.prototype.createComment = function (text) { return wrap(N.createComment(String(text))); };
HTMLDocument.prototype.createDocumentFragment = function () { return wrap(N.createElement('#fragment')); };
HTMLDocument.prototype.createEvent = function () { return new Event(''); };
HTMLDocument.prototype.write = function () { N.write(Array.prototype.join.call(arguments, '')); };
HTMLDocument.prototype.writeln = function () { N.write(Array.prototype.join.call(arguments, '') + '\n'); };
HTMLDocument.prototype.open = function () { return this; };
HTMLDocument.prototype.close = function () {};
HTMLDocument.prototype.hasFocus = function () { return true; };

function parseURL(url) {
  var m = /^([a-zA-Z][-+.\w]*:)(?:\/\/([^\/?#:]*)(?::(\d+))?)?([^?#]*)(\?[^#]*)?(#.*)?$/.exec(url) || [];
  return { protocol: m[1] || '', hostname: m[2] || '', port: m[3] || '', pathname: m[4] || '',
           search: m[5] || '', hash: m[6] || '' };
}
function Location() {}
def(Location.prototype, 'href', function () { return N.documentURL(); },
    function (v) { N.navigate(N.resolve(String(v)), 5, true); });
['protocol', 'hostname', 'port', 'pathname', 'search', 'hash'].forEach(function (part) {
  def(Location.prototype, part, function () { return parseURL(N.documentURL())[part]; }, function (v) {
    var p = parseURL(N.documentURL()); p[part] = String(v);
    if (part === 'hash' && p.hash && p.hash.charAt(0) !== '#') p.hash = '#' + p.hash;
    if (part === 'search' && p.search && p.search.charAt(0) !== '?') p.search = '?' + p.search;
    this.href = p.protocol + (p.hostname ? '//' + p.hostname + (p.port ? ':' + p.port : '') : '') + p.pathname + p.search + p.hash;
  });
});
def(Location.prototype, 'host', function () { var p = parseURL(N.documentURL()); return p.hostname + (p.port ? ':' + p.port : ''); });
def(Location.prototype, 'origin', function () { var p = parseURL(N.documentURL()); return p.protocol + '//' + this.host; });
Location.prototype.assign = function (url) { this.href = url; };
Location.prototype.replace = function (url) { this.href = url; };
Location.prototype.reload = function () { N.navigate(N.documentURL(), 3, true); };
Location.prototype.toString = function () { return this.href; };
var location = new Location();

Object.getOwnPropertyNames(EventTarget.prototype).forEach(function (name) {
  if (name !== 'constructor') g[name] = EventTarget.prototype[name];
});
g.window = g; g.self = g; g.top = g; g.parent = g; g.frames = g; g.frameElement = null; g.opener = null;
g.name = '';
g.document = wrap(N.documentId());
Object.defineProperty(g, 'location', { get: function () { return location; }, set: function (v) { location.href = v; }, configurable: false });
var ua = N.userAgent();
var screenFacts = N.screen();
g.navigator = { userAgent: ua, appName: 'Netscape', appCodeName: 'Mozilla', appVersion: ua.replace(/^Mozilla\//, ''),
  platform: screenFacts[3], vendor: 'Apple Computer, Inc.', product: 'Gecko', language: 'en-US', languages: ['en-US'],
  cookieEnabled: true, onLine: true, maxTouchPoints: 5, standalone: false, javaEnabled: function () { return false; } };
g.screen = { width: screenFacts[0], height: screenFacts[1], availWidth: screenFacts[0], availHeight: screenFacts[1],
  colorDepth: 32, pixelDepth: 32 };
g.devicePixelRatio = screenFacts[2];
g.innerWidth = screenFacts[0]; g.innerHeight = screenFacts[1];
g.outerWidth = screenFacts[0]; g.outerHeight = screenFacts[1];
g.pageXOffset = 0; g.pageYOffset = 0; g.scrollX = 0; g.scrollY = 0;
g.scrollTo = g.scrollBy = g.focus = g.blur = g.close = g.print = function () {};
function logger(level) {
  return function () { N.log(level, Array.prototype.map.call(arguments, function (a) {
    if (typeof a === 'string') return a;
    try { var json = JSON.stringify(a); return json === undefined ? String(a) : json; } catch (e) { return String(a); }
  }).join(' ')); };
}
g.console = { log: logger('log'), info: logger('info'), warn: logger('warn'), error: logger('error'), debug: logger('debug') };
g.alert = function (message) { N.log('alert', String(message)); };
g.confirm = function () { return false; };
g.prompt = function () { return null; };
function addTimer(fn, ms, args, repeats) {
  var delay = Number(ms);
  var id = N.setTimer(delay > 0 ? delay : 0, repeats);
  timerCallbacks.set(id, { fn: fn, args: args, repeats: repeats });
  return id;
}
g.setTimeout = function (fn, ms) { return addTimer(fn, ms, Array.prototype.slice.call(arguments, 2), false); };
g.setInterval = function (fn, ms) { return addTimer(fn, ms, Array.prototype.slice.call(arguments, 2), true); };
g.clearTimeout = g.clearInterval = function (id) {
  if (timerCallbacks.delete(id)) N.clearTimer(id);
};
g.requestAnimationFrame = function (fn) { return g.setTimeout(function () { fn(Date.now()); }, 16); };
g.cancelAnimationFrame = g.clearTimeout;
// A new window is asked for like a frame: the host hears of it, nothing replaces this page.
g.open = function (url) { if (url !== undefined) N.navigate(N.resolve(String(url)), 5, false); return null; };
g.getComputedStyle = function (el) { return el && el.style ? el.style : { getPropertyValue: function () { return ''; } }; };
g.matchMedia = function (query) { return { matches: false, media: String(query), addListener: function () {}, removeListener: function () {} }; };
function Storage() { Object.defineProperty(this, '__kwItems', { value: {} }); }
Storage.prototype.getItem = function (k) { return Object.prototype.hasOwnProperty.call(this.__kwItems, k) ? this.__kwItems[k] : null; };
Storage.prototype.setItem = function (k, v) { this.__kwItems[k] = String(v); };
Storage.prototype.removeItem = function (k) { delete this.__kwItems[k]; };
Storage.prototype.clear = function () { for (var k in this.__kwItems) delete this.__kwItems[k]; };
g.localStorage = new Storage();
g.sessionStorage = new Storage();
g.Image = function (width, height) {
  var img = g.document.createElement('img');
  if (width !== undefined) img.width = width;
  if (height !== undefined) img.height = height;
  return img;
};
g.Event = Event; g.CustomEvent = CustomEvent; g.MouseEvent = MouseEvent; g.EventTarget = EventTarget;
g.Node = Node; g.Element = Element; g.HTMLElement = HTMLElement; g.HTMLDocument = HTMLDocument; g.Document = Document;
g.Text = Text; g.Comment = Comment; g.CharacterData = CharacterData; g.DocumentFragment = DocumentFragment;
g.Location = Location; g.Storage = Storage;

return {
  fireTimer: function (id) {
    var entry = timerCallbacks.get(id);
    if (!entry) return;
    if (!entry.repeats) timerCallbacks.delete(id);
    try {
      if (typeof entry.fn === 'function') entry.fn.apply(g, entry.args);
      else if (entry.fn !== undefined) (0, eval)(String(entry.fn));
    } catch (e) { reportError(e); }
  },
  setReadyState: function (state) {
    readyState = state;
    if (state === 'interactive') g.document.dispatchEvent(new Event('DOMContentLoaded', { bubbles: true }));
    if (state === 'complete') {
      g.document.dispatchEvent(new Event('readystatechange'));
      var body = g.document.body;
      if (typeof g.onload !== 'function' && body && body.getAttribute('onload')) {
        try { g.onload = new Function('event', body.getAttribute('onload')); } catch (e) { reportError(e); }
      }
      var load = new Event('load');
      load.target = g.document;
      invokeListeners(g, load);
    }
  },
  fireElementEvent: function (id, type) { wrap(id).dispatchEvent(new Event(type)); },
  tap: function (id) { wrap(id).click(); },
  reportError: reportError
};
}))JS";
}

}  // namespace kw::web

// The JavaScript that builds a page's browser world (see WebPage).
#pragma once

namespace kw::web {

// An expression: a function of (native functions, global object) returning the page's hooks.
const char* webPagePreludeScript();

}  // namespace kw::web

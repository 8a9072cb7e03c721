// Main thread only.
//
// WebPage: one main-frame document of the web view and the JavaScript that runs in it. The
// page parses its source with the document parser, runs every script in document order in a
// JavaScriptCore global context of its own (external scripts are fetched first, the parser
// waiting meanwhile), then dispatches DOMContentLoaded and load. The script world is the small
// browser the system's pages and ad creatives use: window (= self, top), document with its
// elements, location (setting it asks for a navigation), navigator, screen, console, timers on
// the main run loop, events and listeners. Navigations the page asks for (location changes,
// tapped links, window.open, iframe sources) go to its host, which decides; the page itself
// never leaves its document. "javascript:" URLs run in the page instead. Scripts whose type is
// not JavaScript do not run, nor do fetched scripts the server answered with an error status. A
// page that is stopped or destroyed runs nothing more: its timers end with it and its fetches are
// cancelled.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/runloop/RunLoop.h"
#include "platform/web/HTMLDocument.h"
#include "platform/web/HTMLParser.h"
#include "platform/web/WebRequest.h"

namespace kw::web {

// The platform's navigation types, by value.
enum class NavigationType : int64_t {
  LinkClicked = 0,
  FormSubmitted = 1,
  BackForward = 2,
  Reload = 3,
  FormResubmitted = 4,
  Other = 5,
};

class WebPageHost {
 public:
  virtual ~WebPageHost() = default;
  // The page asks to go to `url` (absolute); `mainFrame` is false for an iframe's source.
  virtual void pageRequestsNavigation(const std::string& url, NavigationType type,
                                      bool mainFrame) = 0;
  // Parsing has ended and the load event has been dispatched.
  virtual void pageDidFinishLoading() = 0;
  virtual std::string pageUserAgent() = 0;
};

class WebPage {
 public:
  // A blank page for `url` ("about:blank" for none); nothing runs until load().
  WebPage(WebPageHost& host, std::string url);
  ~WebPage();
  WebPage(const WebPage&) = delete;
  WebPage& operator=(const WebPage&) = delete;

  // Parses `html` into the document, running its scripts; when the whole source has been
  // read the load events are dispatched and the host is told. Once per page.
  void load(std::string html);
  // Stops parsing and fetching; the document stays as far as it got. Timers keep running,
  // as on a page whose load was stopped.
  void stop();
  bool isLoading() const { return loading_; }

  // Evaluates `script` in the page's global context: a string, number or boolean result as
  // text; anything else, and an exception, as "".
  std::string evaluate(std::string_view script);

  HTMLDocument& document() { return document_; }
  const std::string& url() const { return document_.url(); }

  // A tap on `element`: a click event; unless a listener prevents it, a link (the element or
  // an ancestor with href) asks to navigate as a link click. False when the element is not in
  // this page's document.
  bool tapElement(DOMNode& element);

  struct Script;

 private:
  friend struct Script;
  void continueParsing();
  void runParserScript(DOMNode& script);
  void fetchParserScript(DOMNode& script, const std::string& url);
  void finishParsing();
  void runScriptText(const std::string& source, const std::string& name);
  void noteInserted(DOMNode& subtree);
  void startDynamicScript(DOMNode& script);
  void requestFrameNavigation(DOMNode& iframe);
  void navigate(const std::string& url, NavigationType type, bool mainFrame);
  void write(std::string_view text);
  int64_t idOf(DOMNode* node);
  DOMNode* nodeOf(int64_t id) const;
  int64_t addTimer(double milliseconds, bool repeats);
  void clearTimer(int64_t id);
  std::shared_ptr<FetchHandle> fetchSubresource(const std::string& url, FetchCompletion done);

  WebPageHost& host_;
  HTMLDocument document_;
  std::unique_ptr<HTMLDocumentParser> parser_;
  std::unique_ptr<Script> script_;
  bool loading_ = false;
  bool loaded_ = false;
  // document.write output of the parser script now running, parsed when it returns.
  std::string written_;
  int runningParserScripts_ = 0;
  std::vector<std::shared_ptr<DOMNode>> nodes_;  // by id; nodes stay while the page lives
  std::unordered_map<const DOMNode*, int64_t> ids_;
  std::unordered_set<const DOMNode*> startedScripts_;
  std::map<int64_t, std::shared_ptr<Timer>> timers_;
  int64_t nextTimer_ = 1;
  std::vector<std::shared_ptr<FetchHandle>> fetches_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace kw::web

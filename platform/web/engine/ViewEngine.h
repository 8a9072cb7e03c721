// Main thread only.
//
// ViewEngine: the web engine's side of one UIWebView, which the view hands all its page work to
// (loads, history, scripts, taps, pictures of the page, the watch on the page's web process).
// The view keeps its delegate and settings; the engine reads them from its owner and reports to
// the delegate, and is the one that sets the view's request as pages start and commit. Nothing
// here names the engine's own types, so the view and its callers build without them.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/uikit/UIGeometry.h"
#include "platform/web/WebRequest.h"

namespace kw {
// The view owns its engine and the engine answers to its view; each names the other only by
// declaration, so neither header includes the other.
class UIWebView;
struct PageWaitRecord;
struct RGBABitmap;
}  // namespace kw

namespace kw::web {

class ViewEngine {
 public:
  virtual ~ViewEngine() = default;

  // Loading, as the view's methods of the same names describe. A load first makes the page
  // (the engine's view) if there is none yet; without an engine it reports a failed load.
  virtual void loadRequest(URLRequest request) = 0;
  virtual void loadData(std::string data, std::string mimeType, std::string textEncodingName,
                        std::string baseURL) = 0;
  virtual bool isLoading() const = 0;
  virtual bool canGoBack() const = 0;
  virtual bool canGoForward() const = 0;
  virtual void goBack() = 0;
  virtual void goForward() = 0;
  virtual void clearHistory() = 0;
  virtual void reload() = 0;
  virtual void stopLoading() = 0;

  // Whether a page has been made (the first load, script or tap makes it).
  virtual bool hasPage() const = 0;
  // The address of the page shown ("" without one).
  virtual std::string currentURL() const = 0;
  // What the main thread waits on a page for: an answer the program goes by, or what the page
  // shows (its picture, title or text). A drawing needs nothing of a page whose web process has
  // neither shown a page nor answered anything since it started, as one still starting: such a
  // page is not waited on.
  enum class WaitFor { Answer, Drawing };
  // The page's answer to `script` as text ("" for anything else, or no answer in time).
  virtual std::string evaluateScript(std::string_view script, WaitFor purpose) = 0;
  // Sends `script` to the page and goes on: its answer is dropped.
  virtual void evaluateScriptWithoutWaiting(std::string_view script) = 0;
  // Sends `script` to the page and goes on; `answered` gets the page's answer when it comes
  // (as text, "" for anything else), or nullopt when none can come (the page's process ended
  // first). Not called once the view has closed or left the page for a fresh one.
  virtual void evaluateScriptWithCompletion(
      std::string_view script, std::function<void(std::optional<std::string>)> answered) = 0;
  virtual bool tapAtPoint(CGPoint point) = 0;
  // Draws the page as rendered over `bitmap` (already filled with the background); leaves it
  // as it is when no picture comes in time, or the page is not waited on for drawing.
  virtual void drawPage(RGBABitmap& bitmap) = 0;
  // The process id of the page's web process; 0 before it is known.
  virtual int webProcessIdentifier() const = 0;

  // The owner's geometry, visibility, background and settings changed.
  virtual void resize() = 0;
  virtual void setHidden(bool hidden) = 0;
  virtual void updateBackground() = 0;
  virtual void setMediaPlaybackRequiresUserAction(bool required) = 0;

 protected:
  // The owner's request, which the engine keeps up with the page shown.
  static std::optional<URLRequest>& pageRequest(UIWebView& view);
};

// The engine's side of a new view `owner`; no page is made before it is needed.
std::unique_ptr<ViewEngine> makeViewEngine(UIWebView& owner);

// How deeply the main thread's waits on pages have nested at most, and the waits themselves
// (see UIWebView).
int deepestPageWaitForTesting();
std::vector<PageWaitRecord> pageWaitsForTesting();

// Tests: while held, the web processes' reports of their process ids are kept back, as from a
// process a busy machine is slow to start; releasing hands the kept ones over.
void holdWebProcessReportsForTesting(bool held);

}  // namespace kw::web

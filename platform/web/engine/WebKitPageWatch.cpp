// The main thread's waits on the page (script answers, pictures of the page) and the watch on
// the page's web process: from the first load on, a tiny script is sent every so often; one left
// unanswered too long means the page never yields, and it is ended.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <vector>

#include "platform/foundation/Log.h"
#include "platform/foundation/Singleton.h"
#include "platform/process/ProcessStat.h"
#include "platform/runloop/RunLoop.h"
#include "platform/web/engine/WebEngine.h"
#include "platform/web/engine/WebKitViewEngine.h"

namespace kw::web {

namespace {

// A page that left the main thread waiting in vain is ended when its web process spent at
// least this share of the wait running (of a whole wait, for one cut short): it is busy and not
// answering, not merely starved of the processor or waiting for the network.
constexpr double kBusyShareOfWait = 0.1;
// A probe to a web process that has not told its process id is given this long on the clock
// (seconds) before the page is ended: a busy machine can be slow to start a process.
constexpr double kUnknownProcessWait = 60;
// How often a loading page is asked whether it still answers (milliseconds).
constexpr guint kProbeIntervalMs = 500;

// Processor time (user and system) process `pid` has used, in seconds; nullopt when it cannot
// be read (the process is gone).
std::optional<double> processorSeconds(int pid) {
  std::optional<ProcessStat> stat = processStat(pid);
  if (!stat) return std::nullopt;
  return stat->processorSeconds;
}

// The main thread's waits on pages. They may nest: a wait turns the main run loop, where what
// is due runs, and that may wait on a page in turn. A nested wait ends no later than the one it
// runs in, so that the main thread never waits on pages longer than one wait's limit at a
// stretch, however many pages it waits on.
struct PageWaits {
  int depth = 0;
  int deepest = 0;
  std::chrono::steady_clock::time_point deadline;
  std::vector<PageWaitRecord> ended;  // the latest waits, for tests
  uint64_t count = 0;                 // of every wait that ended

  // Keeps `record`, numbered, and only the latest kMostKept: the screen is drawn for as long as
  // the program runs.
  void keep(PageWaitRecord record) {
    static constexpr size_t kMostKept = 256;
    record.number = ++count;
    if (ended.size() == kMostKept) ended.erase(ended.begin());
    ended.push_back(record);
  }
};
PageWaits& pageWaits() {
  static auto* waits = new PageWaits();
  return *waits;
}
[[maybe_unused]] const bool gPageWaitsReset = registerTestReset([] {
  pageWaits().deepest = 0;
  pageWaits().ended.clear();
  pageWaits().count = 0;
});

// One wait on a page, from its start to its end, with the deadline it may wait until.
class PageWait {
 public:
  explicit PageWait(std::chrono::steady_clock::time_point limit)
      : outer_(pageWaits().deadline),
        limit_(limit),
        deadline_(pageWaits().depth > 0 ? std::min(limit, outer_) : limit) {
    PageWaits& waits = pageWaits();
    waits.deadline = deadline_;
    waits.deepest = std::max(waits.deepest, ++waits.depth);
  }
  ~PageWait() {
    PageWaits& waits = pageWaits();
    waits.keep({0, ending_, waits.depth, limit_, deadline_, judgedOver_});
    --waits.depth;
    waits.deadline = outer_;
  }
  PageWait(const PageWait&) = delete;
  PageWait& operator=(const PageWait&) = delete;
  std::chrono::steady_clock::time_point deadline() const { return deadline_; }
  void endedBy(PageWaitRecord::Ending ending) { ending_ = ending; }
  void ranOutJudgedOver(double seconds) {
    ending_ = PageWaitRecord::Ending::RanOut;
    judgedOver_ = seconds;
  }

 private:
  const std::chrono::steady_clock::time_point outer_;
  const std::chrono::steady_clock::time_point limit_;
  const std::chrono::steady_clock::time_point deadline_;
  PageWaitRecord::Ending ending_ = PageWaitRecord::Ending::Answered;
  double judgedOver_ = 0;
};

// Tests: whether reports of web process ids are kept back, and the ones kept.
struct HeldReports {
  bool held = false;
  std::vector<std::function<void()>> kept;
};
HeldReports& heldReports() {
  static auto* reports = new HeldReports();
  return *reports;
}
[[maybe_unused]] const bool gHeldReportsReset = registerTestReset([] { heldReports() = {}; });

// The text of a script's answer `value` (a string, number or boolean). The engine's conversion
// to UTF-8 stops at half of a character (a string cut inside an emoji holds one) and its C text
// at a NUL: the answer is made whole UTF-16 first, each half becoming U+FFFD, and taken with
// its length.
std::string answerText(JSCValue* value) {
  JSCValue* whole = nullptr;
  if (jsc_value_is_string(value)) {
    JSCValue* makeWhole = jsc_context_evaluate(
        jsc_value_get_context(value), "(function (text) { return text.toWellFormed(); })", -1);
    if (makeWhole && jsc_value_is_function(makeWhole))
      whole = jsc_value_function_call(makeWhole, JSC_TYPE_VALUE, value, G_TYPE_NONE);
    if (makeWhole) g_object_unref(makeWhole);
    if (whole && !jsc_value_is_string(whole)) g_clear_object(&whole);
  }
  GBytes* bytes = jsc_value_to_string_as_bytes(whole ? whole : value);
  if (whole) g_object_unref(whole);
  if (!bytes) return {};
  gsize size = 0;
  const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
  std::string text = data ? std::string(data, size) : std::string();
  g_bytes_unref(bytes);
  return text;
}

}  // namespace

int deepestPageWaitForTesting() {
  return pageWaits().deepest;
}

std::vector<PageWaitRecord> pageWaitsForTesting() {
  return pageWaits().ended;
}

void holdWebProcessReportsForTesting(bool held) {
  HeldReports& reports = heldReports();
  reports.held = held;
  if (held) return;
  auto kept = std::move(reports.kept);
  reports.kept.clear();
  for (const auto& deliver : kept) deliver();
}

// The engine keeps the script values it hands us in a JavaScript context of this process,
// which it tears down when idle. That teardown runs the engine's inline standard-library code
// bound to the sanitized build's copies, which the undefined-behaviour checker misreads as a
// fault; kept for the process's life, the context is made once and never torn down.
void keepScriptContext(JSCValue* value) {
  static JSCContext* kept = nullptr;
  if (!kept) kept = JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)));
}

// Ends an evaluation whose answer nobody reads.
static void dropScriptAnswer(GObject* view, GAsyncResult* result) {
  GError* error = nullptr;
  JSCValue* value =
      webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error);
  if (value) {
    keepScriptContext(value);
    g_object_unref(value);
  }
  if (error) g_error_free(error);
}

// Evaluates the empty script "0" in the script world `world` and calls `answered` with this
// engine once the page process has answered (with a value or an error), if the view still
// lives then.
void WebKitViewEngine::roundTrip(const char* world, const char* sourceURI,
                                 void (*answered)(WebKitViewEngine&)) {
  struct Awaited {
    Asker asker;
    void (*answered)(WebKitViewEngine&);
  };
  webkit_web_view_evaluate_javascript(
      view, "0", -1, world, sourceURI, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Awaited> awaited(static_cast<Awaited*>(data));
        dropScriptAnswer(source, result);
        pageAnswered(awaited->asker);
        auto alive = awaited->asker.life.lock();
        if (alive && alive->alive) awaited->answered(*alive->engine);
      },
      new Awaited{asker(), answered});
}

void WebKitViewEngine::pageAnswered(const Asker& asker) {
  auto alive = asker.life.lock();
  if (alive && alive->alive && alive->engine->terminations == asker.terminations) {
    alive->engine->silent = false;
    alive->engine->answered = true;
  }
}

void WebKitViewEngine::startProbing() {
  if (probeSource) return;
  // Below the engine's own dispatches: a probe's answer that has already come in is handled
  // before the watch judges the page, however far behind a busy main thread has fallen.
  probeSource = g_timeout_add_full(G_PRIORITY_LOW, kProbeIntervalMs, probeTick, this, nullptr);
}

void WebKitViewEngine::stopProbing() {
  if (probeSource) g_source_remove(probeSource);
  probeSource = 0;
}

gboolean WebKitViewEngine::messageReceived(WebKitWebView*, WebKitUserMessage* message,
                                           WebKitViewEngine* self) {
  if (g_strcmp0(webkit_user_message_get_name(message), "kernwell-web-process") != 0) return FALSE;
  GVariant* parameters = webkit_user_message_get_parameters(message);
  if (!parameters || !g_variant_is_of_type(parameters, G_VARIANT_TYPE_UINT32)) return TRUE;
  const int pid = static_cast<int>(g_variant_get_uint32(parameters));
  // The engine ends it with the program, whoever hears of it here.
  if (WebEngine* engine = WebEngine::shared()) engine->noteWebProcess(pid);
  if (HeldReports& reports = heldReports(); reports.held) {
    std::weak_ptr<Life> weak = self->life;
    reports.kept.emplace_back([weak, pid] {
      auto alive = weak.lock();
      if (alive && alive->alive) alive->engine->webProcessReported(pid);
    });
    return TRUE;
  }
  self->webProcessReported(pid);
  return TRUE;
}

void WebKitViewEngine::webProcessReported(int pid) {
  // A probe sent before the process was known is judged from now on by its processor time.
  if (probeOutstanding && (pid != webProcess || !probeSentAtProcessor))
    probeSentAtProcessor = processorSeconds(pid);
  webProcess = pid;
}

// The processor time the page's web process has used since the outstanding probe was sent, or
// since the process told who it is when that came later; nullopt while the process is unknown.
// A page that never yields uses all it gets, while a web process that a busy machine merely
// starves or that waits for the network uses little, and is not mistaken for one that never
// yields.
std::optional<double> WebKitViewEngine::processorSinceProbe() const {
  if (!probeSentAtProcessor) return std::nullopt;
  std::optional<double> now = processorSeconds(webProcess);
  if (!now) return std::nullopt;
  return *now - *probeSentAtProcessor;
}

// Whether the outstanding probe has gone unanswered long enough to end the page: for
// unresponsiveTimeout() of its process's processor time. A process that has not told who it is
// may merely be slow to start on a busy machine: only one that stays silent far longer on the
// clock is ended.
bool WebKitViewEngine::probeOverdue() const {
  if (std::optional<double> busy = processorSinceProbe()) {
    return *busy >= UIWebView::unresponsiveTimeout();
  }
  const double waited = static_cast<double>(g_get_monotonic_time() - probeSentAt) / 1e6;
  return waited >= std::max(kUnknownProcessWait, UIWebView::unresponsiveTimeout());
}

gboolean WebKitViewEngine::probeTick(gpointer data) {
  auto* self = static_cast<WebKitViewEngine*>(data);
  if (!self->view) return G_SOURCE_REMOVE;
  if (self->probeOutstanding) {
    if (self->probeOverdue()) {
      self->probeSource = 0;
      self->endUnresponsivePage();
      return G_SOURCE_REMOVE;
    }
    return G_SOURCE_CONTINUE;
  }
  self->probe();
  return G_SOURCE_CONTINUE;
}

void WebKitViewEngine::probe() {
  if (probeOutstanding || !view) return;
  probeOutstanding = true;
  probeSentAt = g_get_monotonic_time();
  probeSentAtProcessor = processorSeconds(webProcess);
  roundTrip("kernwell-probe", nullptr,
            [](WebKitViewEngine& engine) { engine.probeOutstanding = false; });
  startProbing();
}

void WebKitViewEngine::endUnresponsivePage() {
  if (!view || ending) return;
  ending = true;
  kw::log("web view: the page stopped responding and is ended: " + currentURL());
  webkit_web_view_terminate_web_process(view);
}

// A page that left a wait unanswered, as one whose web process is still starting does, would
// keep every later evaluation and picture waiting as long again: it is not waited on until it
// answers something, and the probe sent here asks it. Nor is a page drawn before its process
// has shown a page or answered anything: what it shows is not worth a wait on a process that may
// still be starting.
bool WebKitViewEngine::skipWaitOnPage(WaitFor purpose) {
  probe();  // its answer, if any, tells that the page answers (again)
  if (!silent && (answered || purpose != WaitFor::Drawing)) return false;
  const auto now = std::chrono::steady_clock::now();
  PageWaits& waits = pageWaits();
  waits.keep({0, PageWaitRecord::Ending::NotWaited, waits.depth + 1, now, now, 0});
  return true;
}

// Turns the main run loop until `answered()` holds, the page goes (ended, or the view
// closed) or UIWebView::scriptTimeout() seconds pass, or the wait this one runs inside ends;
// answers whether `answered()` held. The watch runs meanwhile. A page whose process kept running
// without answering for the whole wait is ended then; one that merely did not answer is waited
// on no more until it answers something.
bool WebKitViewEngine::waitForPage(const std::function<bool()>& answered) {
  const auto started = std::chrono::steady_clock::now();
  PageWait wait(started +
                std::chrono::milliseconds(static_cast<int64_t>(UIWebView::scriptTimeout() * 1000)));
  std::weak_ptr<Life> weak = life;
  const uint64_t before = terminations;
  auto pageGone = [&] {
    auto alive = weak.lock();
    return !alive || !alive->alive || alive->engine->terminations != before;
  };
  RunLoop::main().spinUntil(
      [&] {
        return answered() || pageGone() || std::chrono::steady_clock::now() >= wait.deadline();
      },
      Clock::TimePoint::max());
  if (answered()) return true;
  if (pageGone()) {
    wait.endedBy(PageWaitRecord::Ending::PageGone);
    return false;
  }
  // Before the page may be ended below, which makes it a fresh one.
  silent = true;
  // A wait cut short by the one it ran inside says less: the page must have been as busy as
  // over a whole one.
  const double waited =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  const double judged = std::max(waited, UIWebView::scriptTimeout());
  wait.ranOutJudgedOver(judged);
  if (std::optional<double> busy = processorSinceProbe();
      probeOutstanding && busy && *busy >= kBusyShareOfWait * judged) {
    endUnresponsivePage();
  }
  return false;
}

// The engine's own judgement goes by the clock alone, which a busy machine fools: it only
// starts the watch, which decides.
void WebKitViewEngine::responsivenessChanged(WebKitWebView* view, GParamSpec*,
                                             WebKitViewEngine* self) {
  if (!webkit_web_view_get_is_web_process_responsive(view)) self->probe();
}

// The application's load that had not shown when its page was ended is given to a fresh page,
// once, on the next turn of the loop (not inside the engine's signal); true when it will be.
bool WebKitViewEngine::retryApplicationLoadInFreshPage() {
  if (!applicationLoad || applicationLoad->retried) return false;
  applicationLoad->retried = true;
  loadInFreshPageSoon();
  return true;
}

// A page that had shown when another page's loop ended the web process they shared is shown
// again in a fresh page, once until the application's next load (a page that itself never
// yields then fails as its own); true when it will be.
bool WebKitViewEngine::reloadShownPageInFreshPage() {
  if (!shownLoad || reloadedAfterEnding) return false;
  reloadedAfterEnding = true;
  applicationLoad = *shownLoad;
  applicationLoad->retried = true;
  loadInFreshPageSoon();
  return true;
}

void WebKitViewEngine::processTerminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                         WebKitViewEngine* self) {
  WebEngine* engine = WebEngine::shared();
  if (engine && engine->endingWebProcesses()) return;  // the program is ending
  // No later view joins the ended process.
  if (engine) engine->forgetWebView(self->view);
  const bool unresponsive = self->ending;
  // The watch of another view whose page shared the process ended it: this page lost its
  // process through no fault of its own.
  const bool endedForAnother = !unresponsive && reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API;
  self->ending = false;
  // A fresh process gets its wait for an answer, and is drawn once it has answered something.
  self->silent = false;
  self->answered = false;
  self->probeOutstanding = false;
  self->webProcess = 0;  // the next process tells its own
  ++self->terminations;
  self->stopProbing();
  if ((unresponsive || endedForAnother) && self->retryApplicationLoadInFreshPage()) return;
  if (endedForAnother && self->reloadShownPageInFreshPage()) return;
  self->quiet = false;
  self->failed = false;
  std::string url = self->currentURL();
  Error error = unresponsive ? urlError(kURLErrorTimedOut, "The page stopped responding.", url)
                : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT
                    ? urlError(kURLErrorUnknown, "The page used too much memory.", url)
                    : urlError(kURLErrorUnknown, "The page's web process ended.", url);
  self->fail(error);
}

void WebKitViewEngine::sendScript(std::string_view script,
                                  std::function<void(std::optional<std::string>)> answered) {
  struct Sent {
    Asker asker;
    std::function<void(std::optional<std::string>)> answered;
  };
  const std::string source(script);
  webkit_web_view_evaluate_javascript(
      view, source.data(), static_cast<gssize>(source.size()), nullptr, nullptr, nullptr,
      [](GObject* object, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Sent> sent(static_cast<Sent*>(data));
        GError* error = nullptr;
        JSCValue* value =
            webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(object), result, &error);
        // A script that threw was answered; any other failure (the page's process ended, a
        // value the engine cannot hand over) brings no answer.
        std::optional<std::string> text;
        if (value) {
          keepScriptContext(value);
          text.emplace();
          if (jsc_value_is_string(value) || jsc_value_is_number(value) ||
              jsc_value_is_boolean(value)) {
            *text = answerText(value);
          }
          g_object_unref(value);
        } else if (g_error_matches(error, WEBKIT_JAVASCRIPT_ERROR,
                                   WEBKIT_JAVASCRIPT_ERROR_SCRIPT_FAILED)) {
          text.emplace();
        }
        if (error) g_error_free(error);
        pageAnswered(sent->asker);
        auto alive = sent->asker.life.lock();
        if (sent->answered && alive && alive->alive) sent->answered(std::move(text));
      },
      new Sent{asker(), std::move(answered)});
}

std::string WebKitViewEngine::evaluateScript(std::string_view script, WaitFor purpose) {
  if (!available()) return {};
  struct Answer {
    bool done = false;
    std::string text;
  };
  auto answer = std::make_shared<Answer>();
  // A late answer lands here unseen.
  sendScript(script, [answer](std::optional<std::string> text) {
    answer->done = true;
    answer->text = text.value_or("");
  });
  if (skipWaitOnPage(purpose) || !waitForPage([&] { return answer->done; })) return {};
  return answer->text;
}

void WebKitViewEngine::evaluateScriptWithoutWaiting(std::string_view script) {
  if (!available()) return;
  sendScript(script, nullptr);
  probe();  // a script that never yields leaves the page unanswering: the watch ends it
}

void WebKitViewEngine::evaluateScriptWithCompletion(
    std::string_view script, std::function<void(std::optional<std::string>)> answered) {
  if (!available()) return;
  sendScript(script, std::move(answered));
  probe();
}

void WebKitViewEngine::drawPage(RGBABitmap& bitmap) {
  if (!view || !available() || skipWaitOnPage(WaitFor::Drawing)) return;
  struct Shot {
    Asker asker;
    bool done = false;
    cairo_surface_t* surface = nullptr;
  };
  auto shot = std::make_shared<Shot>();
  shot->asker = asker();
  webkit_web_view_get_snapshot(
      view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
      [](GObject* object, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::shared_ptr<Shot>> held(static_cast<std::shared_ptr<Shot>*>(data));
        GError* error = nullptr;
        (*held)->surface =
            webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(object), result, &error);
        if (error) g_error_free(error);
        (*held)->done = true;
        pageAnswered((*held)->asker);
        // A late picture is dropped by whoever holds the last reference.
        if (held->use_count() == 1 && (*held)->surface) cairo_surface_destroy((*held)->surface);
      },
      new std::shared_ptr<Shot>(shot));
  if (!waitForPage([&] { return shot->done; }) || !shot->surface) return;
  cairo_surface_t* surface = shot->surface;
  shot->surface = nullptr;
  cairo_surface_flush(surface);
  if (cairo_image_surface_get_format(surface) == CAIRO_FORMAT_ARGB32) {
    const unsigned char* data = cairo_image_surface_get_data(surface);
    int stride = cairo_image_surface_get_stride(surface);
    size_t width = std::min<size_t>(bitmap.width, cairo_image_surface_get_width(surface));
    size_t height = std::min<size_t>(bitmap.height, cairo_image_surface_get_height(surface));
    for (size_t y = 0; y < height; ++y) {
      const auto* row = reinterpret_cast<const uint32_t*>(data + y * stride);
      for (size_t x = 0; x < width; ++x) {
        uint32_t argb = row[x];
        uint8_t a = argb >> 24;
        uint8_t* out = &bitmap.pixels[(y * bitmap.width + x) * 4];
        // Cairo keeps colours premultiplied by alpha; the bitmap does not.
        auto straight = [a](uint32_t c) {
          return static_cast<uint8_t>(a == 0 ? 0 : std::min<uint32_t>(255, (c * 255 + a / 2) / a));
        };
        out[0] = straight((argb >> 16) & 0xFF);
        out[1] = straight((argb >> 8) & 0xFF);
        out[2] = straight(argb & 0xFF);
        out[3] = a;
      }
    }
  }
  cairo_surface_destroy(surface);
}

}  // namespace kw::web

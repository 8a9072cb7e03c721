// Main thread only (install); the watcher thread it starts touches no GLib state.
//
// GLibRunLoopBridge: runs GLib's default main context inside our main RunLoop, so the web
// engine's callbacks (loads, navigations, script answers) arrive on the main thread while the
// application, or a test's spinMainUntil, turns our loop: one loop, not two. At every pass of
// the main loop an observer dispatches whatever GLib has ready (prepare, query, a poll that does
// not wait, check, dispatch) and hands the descriptors and time-out GLib is waiting for to a
// watcher thread. The watcher only polls those descriptors; when one is ready or the time-out
// passes it wakes the main loop, which dispatches on its next pass. The main thread holds the
// context for the process's life, so sources added from other threads signal GLib's own wake-up
// descriptor, which the watcher polls too.
#pragma once

namespace kw::web {

class GLibRunLoopBridge {
 public:
  // Installs the bridge on the main loop once; later calls do nothing.
  static void install();
  // Dispatches what GLib has ready now, without waiting; true when something ran.
  static bool dispatchReady();
};

}  // namespace kw::web

// The analytics tracker's uncaught-exception hook: the first exception that escapes on any
// thread becomes one fatal exception hit on the default tracker, which is dispatched at once
// with every other stored hit; the raising thread's run loop keeps running until the store is
// empty, nothing more can be sent, or five seconds have passed, and then the handler installed
// before this one is called. Installed and removed
// only through GAI::setTrackUncaughtExceptions, under the facade's lock.
#pragma once

#include <memory>

namespace kw {
class Exception;
}

class GAIBatchingDispatcher;
class GAITracker;

// What the hook needs of the facade, which names it when it makes its instance: the current
// instance's default tracker, and a dispatch of the stored hits that answers the dispatcher
// (none when there is none). Until the facade names them, the hook reports nothing.
struct GAIExceptionReporting {
  std::shared_ptr<GAITracker> (*defaultTracker)() = nullptr;
  std::shared_ptr<GAIBatchingDispatcher> (*dispatch)() = nullptr;
};
// `reporting` lives for the process.
void GAISetExceptionReporting(const GAIExceptionReporting* reporting);

// Installs the handler, keeping the installed one as the previous handler; nothing when the
// handler is already installed.
void GAIInstallUncaughtExceptionHandler();
// Puts the previous handler back when this one is installed; otherwise leaves a handler that
// someone installed later in place.
void GAIRestoreUncaughtExceptionHandler();
// The handler itself. Only the first call in the process reports; later calls only log.
void GAIUncaughtExceptionHandler(const kw::Exception& exception);

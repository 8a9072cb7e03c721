/*
 * Checks at runtime that the crash reporter's uncaught-exception handler and signal handlers are
 * still installed. For each one that is not, it builds a warning line naming the replacement's
 * symbol and image through CLSDescribeAddress. CLSCheckHandlers gathers the exception warning
 * first, then the signal warnings in CLSSignalTable order. Each check writes its own lines to the
 * debug log.
 */
#include "crashreporter/setup/CLSHandlerCheck.h"

#include <dlfcn.h>
#include <signal.h>

#include <cstring>

#include "crashreporter/capture/CLSSignal.h"
#include "crashreporter/setup/CLSDebugLog.h"
#include "crashreporter/setup/CLSException.h"
#include "platform/text/Ascii.h"

namespace {

bool isOurHandler(const struct sigaction& action) {
  // sa_sigaction is only meaningful with SA_SIGINFO set, so a handler installed through sa_handler
  // never counts as ours.
  return (action.sa_flags & SA_SIGINFO) && action.sa_sigaction == &CLSSignalHandleSignal;
}

}  // namespace

std::vector<std::string> CLSCheckHandlers() {
  std::vector<std::string> warnings;
  std::string exceptionWarning = CLSExceptionCheckHandler();
  if (!exceptionWarning.empty()) warnings.push_back(std::move(exceptionWarning));
  for (std::string& line : CLSSignalCheckHandlers()) warnings.push_back(std::move(line));
  return warnings;
}

std::string CLSExceptionCheckHandler() {
  kw::UncaughtExceptionHandler current = kw::uncaughtExceptionHandler();
  // The empty string means no warning.
  if (current == &CLSExceptionHandleUncaughtException) return "";
  std::string symbol = "unknown";
  std::string image = "unknown";
  // When dladdr finds nothing, both names stay "unknown".
  CLSDescribeAddress(reinterpret_cast<const void*>(current), [&](const char* s, const char* i) {
    if (s) symbol = s;
    if (i) image = i;
  });
  std::string line =
      "[Durodezazar] Warning: NSUncaughtExceptionHandler is '" + symbol + "' in '" + image + "'";
  CLSDebugLog(line.c_str());
  return line;
}

std::vector<std::string> CLSSignalCheckHandlers() {
  std::vector<std::string> warnings;
  for (int signal : CLSSignalTable) {
    const char* shortName = sigabbrev_np(signal);
    // sigabbrev_np gives the name without its SIG prefix, such as "SEGV", which is lowercased so
    // the line reads "sigsegv".
    const std::string name = kw::ascii::lowercased(shortName ? shortName : "unknown");
    struct sigaction current {};
    // A signal whose action cannot be read is reported as missing rather than described.
    if (sigaction(signal, nullptr, &current) != 0) {
      warnings.push_back("[Durodezazar] Warning: Missing sig" + name + " handler");
      continue;
    }
    if (isOurHandler(current)) continue;
    std::string symbol = "unknown";
    std::string image = "unknown";
    CLSDescribeAddress(reinterpret_cast<const void*>(current.sa_sigaction),
                       [&](const char* s, const char* i) {
                         if (s) symbol = s;
                         if (i) image = i;
                       });
    warnings.push_back("[Durodezazar] Warning: sig" + name + " handler is '" + symbol + "' in '" +
                       image + "'");
  }
  // The lines are logged only after every signal has been checked.
  for (const std::string& line : warnings) CLSDebugLog(line.c_str());
  return warnings;
}

void CLSDescribeAddress(const void* address,
                        const std::function<void(const char* symbol, const char* image)>& block) {
  Dl_info info{};
  if (dladdr(address, &info) == 0) {
    block(nullptr, nullptr);
    return;
  }
  // A name missing from a successful lookup becomes "unknown", while a failed lookup passes two
  // nulls.
  block(info.dli_sname ? info.dli_sname : "unknown", info.dli_fname ? info.dli_fname : "unknown");
}

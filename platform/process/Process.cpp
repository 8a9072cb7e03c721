/*
 * Records commands instead of running them and ends the application when one restarts the home
 * screen. system() appends each command to the log and copies the termination handler, both under
 * seamMutex. It then matches the command outside that lock and calls the handler, or exits at once
 * when none is set. recordedCommands() reads the log under the same mutex, so it never sees a line
 * half written. Exit preparations sit apart under exitMutex, and exitProcess() runs a copy of
 * them.
 */
#include "platform/process/Process.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <mutex>
#include <sstream>

#include "platform/device/DeviceRoot.h"
#include "platform/device/FileManager.h"
#include "platform/foundation/FileDescriptor.h"
#include "platform/foundation/Log.h"

namespace kw {
namespace {

constexpr std::string_view kHomeScreenProcess = "SpringBoard";

std::mutex& seamMutex() {
  // Allocated once and never deleted, so no destructor runs for it while other threads may still
  // record at exit.
  static std::mutex* mutex = new std::mutex;
  return *mutex;
}

TerminationHandler& terminationHandler() {
  static TerminationHandler* handler = new TerminationHandler;
  return *handler;
}

std::vector<std::function<void()>>& exitPreparations() {
  static auto* preparations = new std::vector<std::function<void()>>;
  return *preparations;
}

std::mutex& exitMutex() {
  static std::mutex* mutex = new std::mutex;
  return *mutex;
}

void exitAtOnce(const std::string& reason) {
  kw::log("\"" + reason + "\": the home screen restarts and ends this application");
  // The default handler: exitProcess() runs the registered preparations before the process ends.
  exitProcess(0);
}

// One line per command: a newline inside a command would split it, so it is written as a
// blank.
std::string logLine(std::string_view command) {
  std::string line(command);
  for (char& c : line) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  line += '\n';
  return line;
}

bool appendToLog(std::string_view command) {
  std::string_view logPath = kCommandLogPath;
  // The folder is everything before the last '/': "/.kernwell" for kCommandLogPath.
  std::string folder(logPath.substr(0, logPath.rfind('/')));
  if (!FileManager::createDirectory(folder).ok()) return false;
  Result<std::filesystem::path> host = DeviceRoot::hostPath(logPath);
  if (!host.ok()) return false;
  int fd =
      ::open(host.value().c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return false;
  // O_APPEND with one write per line keeps lines from several writers whole.
  const std::string line = logLine(command);
  bool written = writeAll(fd, line.data(), line.size());
  // A failed close also answers false, even after a full write.
  return ::close(fd) == 0 && written;
}

}  // namespace

bool restartsHomeScreen(std::string_view command) {
  // Words split on whitespace: for "killall -9 " followed by kHomeScreenProcess, "-9" is skipped
  // and the name matches. Any other first word answers false at once.
  std::istringstream words{std::string(command)};
  std::string word;
  if (!(words >> word) || word != "killall") return false;
  while (words >> word) {
    if (word.starts_with('-')) continue;
    if (word == kHomeScreenProcess) return true;
  }
  return false;
}

int system(const char* command) {
  if (command == nullptr) return 1;
  bool recorded = false;
  // Copied under the lock and called after it is released, so a handler that calls
  // setTerminationHandler() or system() does not deadlock on seamMutex.
  TerminationHandler handler;
  {
    std::lock_guard lock(seamMutex());
    recorded = appendToLog(command);
    handler = terminationHandler();
  }
  // Checked whether or not the command was recorded, so a log that cannot be written still ends
  // the application.
  if (restartsHomeScreen(command)) {
    if (handler) {
      handler(command);
    } else {
      exitAtOnce(command);
    }
  }
  return recorded ? 0 : -1;
}

TerminationHandler setTerminationHandler(TerminationHandler handler) {
  std::lock_guard lock(seamMutex());
  TerminationHandler previous = std::move(terminationHandler());
  terminationHandler() = std::move(handler);
  return previous;
}

void exitProcess(int status) {
  // Run from a copy outside exitMutex, so a preparation that registers another does not deadlock;
  // the late one is not run.
  std::vector<std::function<void()>> preparations;
  {
    std::lock_guard lock(exitMutex());
    preparations = exitPreparations();
  }
  for (const auto& prepare : preparations) prepare();
  // _exit skips the C library's flushing, so all open output streams are flushed here first.
  std::fflush(nullptr);
  ::_exit(status);
}

void runBeforeExit(std::function<void()> prepare) {
  std::lock_guard lock(exitMutex());
  exitPreparations().push_back(std::move(prepare));
}

std::vector<std::string> recordedCommands() {
  std::lock_guard lock(seamMutex());
  Result<std::string> text = FileManager::stringContentsAtPath(kCommandLogPath);
  if (!text.ok()) return {};
  std::vector<std::string> commands;
  std::istringstream lines(text.value());
  // getline drops each newline; a final newline yields no empty command.
  for (std::string line; std::getline(lines, line);) commands.push_back(line);
  return commands;
}

}  // namespace kw

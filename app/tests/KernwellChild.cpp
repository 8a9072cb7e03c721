#include "app/tests/KernwellChild.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/foundation/Sanitizers.h"

extern char** environ;

namespace {

int exitStatusOf(int status) {
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The threads of `pid` asleep in poll that do not block `signal`, in the order /proc lists them.
std::vector<KernwellChild::SleepingThread> threadsAsleepInPoll(pid_t pid, int signal) {
  std::vector<KernwellChild::SleepingThread> threads;
  const std::filesystem::path tasks = "/proc/" + std::to_string(pid) + "/task";
  std::error_code code;
  for (const auto& task : std::filesystem::directory_iterator(tasks, code)) {
    long number = -1;
    std::ifstream(task.path() / "syscall") >> number;
    if (number != SYS_poll && number != SYS_ppoll) continue;
    std::ifstream status(task.path() / "status");
    for (std::string line; std::getline(status, line);) {
      if (line.rfind("SigBlk:", 0) != 0) continue;
      if ((std::stoull(line.substr(7), nullptr, 16) & (uint64_t{1} << (signal - 1))) == 0) {
        std::string name;
        std::getline(std::ifstream(task.path() / "comm"), name);
        threads.push_back({std::stoi(task.path().filename().string()), name});
      }
    }
  }
  return threads;
}

// Sends `signal` to the process `pid`, as kill does; false when it cannot land.
bool sendSignal(pid_t pid, int signal) {
#if KW_THREAD_SANITIZER
  // ThreadSanitizer takes a crash signal for a fault of the thread it lands on and runs the
  // handler at once, even when it lands inside the sanitizer's own runtime with the thread's
  // lock held: the handler's first atomic access then waits on that lock for ever. A fault never
  // lands there; a signal from outside can, so under the sanitizer it goes to a thread asleep in
  // poll, which is outside the runtime (the web engine and GLib keep several there).
  if (signal != SIGKILL) {
    for (int attempt = 0; attempt < 400; ++attempt) {
      if (const auto threads = threadsAsleepInPoll(pid, signal); !threads.empty()) {
        return syscall(SYS_tgkill, pid, threads.front().tid, signal) == 0;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    // Every thread blocks it. Seen under the sanitizer only: the main thread left with the
    // mask the web engine's suspend handler waits with (every signal blocked but the engine's
    // own), and the threads started after inheriting it. Sent anyway, it would wait for ever.
    return false;
  }
#endif
  return kill(pid, signal) == 0;
}

}  // namespace

KernwellChild::KernwellChild(const std::filesystem::path& root,
                             const std::map<std::string, std::string>& environment,
                             const std::filesystem::path& output) {
  int fds[2];
  if (pipe(fds) != 0) return;
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string entry(*e);
    if (!environment.contains(entry.substr(0, entry.find('=')))) env.push_back(entry);
  }
  for (const auto& [name, value] : environment) {
    if (!value.empty()) env.push_back(name + "=" + value);
  }
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string rootText = root.string();
  std::vector<std::string> args = {KERNWELL_PATH, "--device-root", rootText};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const std::string outputPath = output.empty() ? "/dev/null" : output.string();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[0], STDIN_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outputPath.c_str(),
                                   O_WRONLY | O_CREAT | O_APPEND, 0644);
  if (!output.empty()) posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  posix_spawn_file_actions_addclose(&actions, fds[1]);
  if (posix_spawn(&pid_, KERNWELL_PATH, &actions, nullptr, argv.data(), envp.data()) != 0) {
    pid_ = -1;
  }
  posix_spawn_file_actions_destroy(&actions);
  close(fds[0]);
  input_ = fds[1];
}

KernwellChild::~KernwellChild() {
  if (input_ >= 0) close(input_);
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
}

void KernwellChild::send(const std::string& line) {
  const std::string text = line + "\n";
  if (input_ < 0 || write(input_, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
    ADD_FAILURE() << "cannot type " << line;
  }
}

int KernwellChild::waitForExit() {
  int status = 0;
  waitpid(pid_, &status, 0);
  pid_ = -1;
  return exitStatusOf(status);
}

std::optional<int> KernwellChild::waitForExitWithin(double seconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  for (;;) {
    int status = 0;
    pid_t ended = waitpid(pid_, &status, WNOHANG);
    if (ended == pid_) {
      pid_ = -1;
      return exitStatusOf(status);
    }
    if (ended < 0 || std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

uint64_t KernwellChild::caughtSignals() const {
  std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("SigCgt:", 0) == 0) return std::stoull(line.substr(7), nullptr, 16);
  }
  return 0;
}

bool KernwellChild::waitUntilCatching(int signal) const {
  for (int i = 0; i < 400; ++i) {
    if (caughtSignals() & (uint64_t{1} << (signal - 1))) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  return false;
}

int KernwellChild::killWith(int signal) {
  if (!sendSignal(pid_, signal)) {
    ADD_FAILURE() << "no thread of process " << pid_ << " takes signal " << signal
                  << ": under ThreadSanitizer, every thread blocks it";
    kill(pid_, SIGKILL);
  }
  return signalThatEnded();
}

std::vector<KernwellChild::SleepingThread> KernwellChild::threadsAsleepInPoll(int signal) const {
  return ::threadsAsleepInPoll(pid_, signal);
}

int KernwellChild::killThreadWith(const std::string& name, int signal) {
  for (int attempt = 0; attempt < 400; ++attempt) {
    for (const SleepingThread& thread : ::threadsAsleepInPoll(pid_, signal)) {
      if (thread.name == name && syscall(SYS_tgkill, pid_, thread.tid, signal) == 0) {
        return signalThatEnded();
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  return -1;
}

int KernwellChild::signalThatEnded() {
  int status = 0;
  waitpid(pid_, &status, 0);
  pid_ = -1;
  return WIFSIGNALED(status) ? WTERMSIG(status) : 0;
}

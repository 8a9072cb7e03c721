// Thread-safe: every member may be called from any thread; the signal-safe readers may also be
// called from a signal handler.
//
// Thread: a named platform thread with its own run loop. The name is set on the OS thread (the
// first 15 bytes, the kernel's limit), kept in a thread-local buffer for the crash path and
// entered in a process-wide registry of live platform threads (OS thread id -> name and the
// label of the queue the thread runs) held in preallocated storage, so a signal handler can
// list threads without allocating or locking. Threads made elsewhere (the main thread) join
// the registry through registerCurrent().
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "platform/runloop/RunLoop.h"

namespace kw {

class Thread {
 public:
  // Longest name kept, terminating zero included, in the thread-local buffer and the registry.
  static constexpr size_t kNameCapacity = 64;
  // Longest queue label kept per registry entry, terminating zero included.
  static constexpr size_t kQueueLabelCapacity = 128;
  // Live platform threads the registry can hold; threads beyond it still run, unlisted.
  static constexpr size_t kRegistryCapacity = 256;

  // Starts a thread named `name` that runs `body` and ends. Without a body the thread runs its
  // run loop forever (a port keeps it alive) until stopRunLoop(). runLoop() is valid as soon
  // as start returns.
  static std::shared_ptr<Thread> start(std::string name, std::function<void()> body = {});

  const std::string& name() const { return name_; }
  RunLoop& runLoop() const { return *runLoop_; }
  // The OS thread id (gettid).
  pid_t tid() const { return tid_; }
  // Removes the keep-alive port and stops the loop of a body-less thread so it ends.
  void stopRunLoop();
  // Waits for the thread to end. Joining from the thread itself is refused (it detaches).
  void join();
  // Stops the loop of a body-less thread and joins. Dropping the last reference on the thread
  // itself detaches it instead.
  ~Thread();

  // The calling thread's name ("" when never named).
  static std::string currentName();
  // Names the calling thread: OS name (unless empty), thread-local buffer and registry entry.
  // Threads of the platform's own pools call it to be listed in the registry.
  static void setCurrentName(std::string_view name);
  // Signal-safe: the calling thread's name from its thread-local buffer. Never null.
  static const char* currentNameSignalSafe();
  // Lists the calling thread in the registry without renaming it (the main thread at start-up,
  // threads made outside this class).
  static void registerCurrent();
  // Gives the calling thread an alternate signal stack of its own for the rest of its life,
  // unless it has one already, so that a handler installed with SA_ONSTACK (a crash
  // reporter's) still runs after the thread overflowed its stack. Every thread the platform
  // starts calls it first.
  static void provideSignalStack();
  // Records the label of the queue the calling thread now runs ("" for none) in its registry
  // entry, so the crash path can name every thread's queue. Called by the dispatch layer.
  static void noteCurrentQueueLabel(const char* label);

  struct RegistryEntry {
    pid_t tid;
    char name[kNameCapacity];
    char queueLabel[kQueueLabelCapacity];
  };
  // Signal-safe: copies up to `capacity` live registry entries into `out` and returns how many.
  static size_t registrySnapshot(RegistryEntry* out, size_t capacity);

 private:
  // What the running thread shares with its handle; it outlives whichever ends first.
  struct Control {
    std::atomic<bool> stopping{false};
  };
  explicit Thread(std::string name) : name_(std::move(name)) {}
  static void main(const std::shared_ptr<Control>& control, const std::function<void()>& body);

  std::string name_;
  std::shared_ptr<Control> control_ = std::make_shared<Control>();
  std::shared_ptr<RunLoop> runLoop_;
  pid_t tid_ = 0;
  std::thread thread_;
};

}  // namespace kw

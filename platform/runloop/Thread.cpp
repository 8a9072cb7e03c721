#include "platform/runloop/Thread.h"

#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <array>
#include <condition_variable>
#include <cstring>
#include <mutex>

#include "platform/foundation/Mutex.h"

namespace kw {
namespace {

// One registry slot. The name is written under an odd sequence number and published with an
// even one, so a reader (possibly a signal handler) can copy it without a lock and retry once
// when it raced a rename.
struct RegistrySlot {
  std::atomic<pid_t> tid{0};
  std::atomic<uint32_t> sequence{0};
  std::array<std::atomic<char>, Thread::kNameCapacity> name{};
  std::array<std::atomic<char>, Thread::kQueueLabelCapacity> queueLabel{};
};

std::array<RegistrySlot, Thread::kRegistryCapacity> registrySlots;

// The calling thread's name for the crash path: fixed, preallocated, zero-terminated.
thread_local char currentNameBuffer[Thread::kNameCapacity] = {};

void copyName(std::string_view name, char* out) {
  size_t n = std::min(name.size(), Thread::kNameCapacity - 1);
  std::memcpy(out, name.data(), n);
  out[n] = '\0';
}

template <size_t N>
void storeText(std::array<std::atomic<char>, N>& field, const char* text) {
  size_t i = 0;
  for (; i + 1 < N && text[i] != '\0'; ++i) field[i].store(text[i], std::memory_order_relaxed);
  field[i].store('\0', std::memory_order_relaxed);
}

template <size_t N>
void loadText(const std::array<std::atomic<char>, N>& field, char* out) {
  size_t i = 0;
  for (; i + 1 < N; ++i) {
    out[i] = field[i].load(std::memory_order_relaxed);
    if (out[i] == '\0') return;
  }
  out[i] = '\0';
}

// Writers are the slot's own thread only; the odd sequence number marks a write in progress.
template <size_t N>
void writeSlotText(RegistrySlot& slot, std::array<std::atomic<char>, N>& field, const char* text) {
  slot.sequence.fetch_add(1, std::memory_order_acq_rel);
  storeText(field, text);
  slot.sequence.fetch_add(1, std::memory_order_release);
}

// Holds the calling thread's registry slot and frees it when the thread ends.
struct RegistryMembership {
  RegistrySlot* slot = nullptr;
  ~RegistryMembership() {
    if (slot) slot->tid.store(0, std::memory_order_release);
  }
  RegistrySlot* acquire() {
    if (slot) return slot;
    pid_t tid = static_cast<pid_t>(::gettid());
    for (RegistrySlot& candidate : registrySlots) {
      pid_t expected = 0;
      if (candidate.tid.compare_exchange_strong(expected, -1, std::memory_order_acq_rel)) {
        slot = &candidate;
        writeSlotText(*slot, slot->name, currentNameBuffer);
        writeSlotText(*slot, slot->queueLabel, "");
        slot->tid.store(tid, std::memory_order_release);
        return slot;
      }
    }
    return nullptr;  // registry full: the thread runs unlisted
  }
};

thread_local RegistryMembership membership;

// An alternate signal stack above one inaccessible guard page, large enough for a crash
// handler to write its whole record on it.
constexpr size_t kSignalStackSize = 128 * 1024;

// The calling thread's alternate signal stack, when this class gave it one; taken back when
// the thread ends, unless someone else replaced it meanwhile.
struct SignalStack {
  void* mapping = nullptr;
  size_t mappingSize = 0;
  ~SignalStack() {
    if (mapping == nullptr) return;
    stack_t current{};
    if (sigaltstack(nullptr, &current) == 0 && current.ss_sp == stackStart()) {
      stack_t disabled{};
      disabled.ss_flags = SS_DISABLE;
      sigaltstack(&disabled, nullptr);
    }
    munmap(mapping, mappingSize);
  }
  void* stackStart() const { return static_cast<char*>(mapping) + pageSize(); }
  static size_t pageSize() { return static_cast<size_t>(sysconf(_SC_PAGESIZE)); }
  void provide() {
    stack_t current{};
    if (mapping != nullptr || sigaltstack(nullptr, &current) != 0 ||
        (current.ss_flags & SS_DISABLE) == 0) {
      return;
    }
    const size_t size = pageSize() + kSignalStackSize;
    void* memory = mmap(nullptr, size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) return;
    mapping = memory;
    mappingSize = size;
    stack_t stack{};
    stack.ss_sp = stackStart();
    stack.ss_size = kSignalStackSize;
    if (mprotect(stack.ss_sp, kSignalStackSize, PROT_READ | PROT_WRITE) != 0 ||
        sigaltstack(&stack, nullptr) != 0) {
      munmap(mapping, mappingSize);
      mapping = nullptr;
    }
  }
};

thread_local SignalStack signalStack;

}  // namespace

std::shared_ptr<Thread> Thread::start(std::string name, std::function<void()> body) {
  std::shared_ptr<Thread> thread(new Thread(std::move(name)));
  Mutex mutex;
  std::condition_variable started;
  bool ready = false;
  Thread* self = thread.get();
  // The thread touches `self` only until it reports ready; afterwards it keeps to `control`, so
  // the handle may go away while it runs.
  thread->thread_ = std::thread(
      [self, control = thread->control_, body = std::move(body), &mutex, &started, &ready] {
        Thread::provideSignalStack();
        Thread::setCurrentName(self->name_);
        {
          MutexLock lock(mutex);
          self->tid_ = static_cast<pid_t>(::gettid());
          self->runLoop_ = RunLoop::current().shared();
          ready = true;
          started.notify_all();
        }
        Thread::main(control, body);
      });
  UniqueLock lock(mutex);
  lock.wait(started, [&] { return ready; });
  return thread;
}

void Thread::main(const std::shared_ptr<Control>& control, const std::function<void()>& body) {
  if (body) {
    body();
    return;
  }
  RunLoop& loop = RunLoop::current();
  auto keepAlive = Port::make();
  loop.addPort(keepAlive);
  while (!control->stopping.load(std::memory_order_acquire)) {
    loop.runOnce(Clock::TimePoint::max());
  }
  loop.removePort(keepAlive);
}

void Thread::stopRunLoop() {
  control_->stopping.store(true, std::memory_order_release);
  runLoop_->wakeUp();
}

void Thread::join() {
  if (!thread_.joinable()) return;
  if (thread_.get_id() == std::this_thread::get_id()) {
    thread_.detach();
    return;
  }
  thread_.join();
}

Thread::~Thread() {
  stopRunLoop();
  join();
}

std::string Thread::currentName() {
  return currentNameBuffer;
}

void Thread::setCurrentName(std::string_view name) {
  copyName(name, currentNameBuffer);
  if (!name.empty()) {
    // The kernel keeps 15 bytes and a terminating zero.
    char osName[16];
    copyName(name.substr(0, 15), osName);
    pthread_setname_np(pthread_self(), osName);
  }
  if (RegistrySlot* slot = membership.acquire()) {
    writeSlotText(*slot, slot->name, currentNameBuffer);
  }
}

void Thread::registerCurrent() {
  membership.acquire();
}

void Thread::provideSignalStack() {
  signalStack.provide();
}

void Thread::noteCurrentQueueLabel(const char* label) {
  if (RegistrySlot* slot = membership.slot) writeSlotText(*slot, slot->queueLabel, label);
}

const char* Thread::currentNameSignalSafe() {
  return currentNameBuffer;
}

size_t Thread::registrySnapshot(RegistryEntry* out, size_t capacity) {
  size_t count = 0;
  for (RegistrySlot& slot : registrySlots) {
    if (count == capacity) break;
    pid_t tid = slot.tid.load(std::memory_order_acquire);
    if (tid <= 0) continue;
    RegistryEntry& entry = out[count];
    // A rename racing this copy shows as a changed sequence number: try again, a few times.
    for (int attempt = 0; attempt < 3; ++attempt) {
      uint32_t before = slot.sequence.load(std::memory_order_acquire);
      loadText(slot.name, entry.name);
      loadText(slot.queueLabel, entry.queueLabel);
      std::atomic_thread_fence(std::memory_order_acquire);
      if ((before & 1) == 0 && slot.sequence.load(std::memory_order_relaxed) == before) break;
    }
    entry.tid = tid;
    ++count;
  }
  return count;
}

}  // namespace kw

/*
 * Implements, inside one process, the Mach port messaging, exception-port registry and
 * thread-state store declared in Mach.h. Ports sit in a fixed slot table whose state moves Free,
 * Reserved, Live, Dying and back to Free; a port name carries its slot index plus one above a tag
 * byte. PortUse pins a live slot while sendMessage or receiveMessage use its descriptors, so
 * mach_port_destroy can wake them and wait before closing. Exception registrations are interned
 * once into an append-only table, and each exception type keeps an index into it in one atomic
 * word. machDeliverException reads that index and runs an exchange (reply port, send, receive, id
 * check), then stores any state the handler returns with thread_set_state.
 */
#include "platform/mach/Mach.h"
#include "platform/foundation/Singleton.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

namespace kw {

// Copied as-is into the NDR field of every exception request.
const NDR_record_t NDR_record = {0, 0, 0, 0, 1, 0, 0, 0};

namespace {

constexpr mach_port_t kTaskSelf = 0x103;
constexpr uint32_t kPortTag = 0x0b;
constexpr uint32_t kThreadTag = 0x07;

// A slot is reusable only from kFree; kReserved marks a slot claimed by mach_port_allocate whose
// sockets are not yet made, and kDying marks one that mach_port_destroy is waking and closing.
enum SlotState : uint32_t { kFree = 0, kReserved = 1, kLive = 2, kDying = 3 };

// A port's queue is a sequenced-packet socket pair: one send is one message, whole, and a
// shutdown wakes every thread blocked on it without closing a descriptor under it.
struct PortSlot {
  // Published with release once the descriptors are set, so an acquire load of kLive also makes
  // readFd and writeFd visible.
  std::atomic<uint32_t> state{kFree};
  // Threads sending to or receiving from the port right now. The descriptors are closed only
  // when none is inside, so no thread ever uses a number that a later open has reused.
  std::atomic<uint32_t> users{0};
  // -1 whenever the slot is not live; fds[0] of the pair is read here and fds[1] is written, so a
  // packet sent on one end arrives at the other.
  int readFd = -1;
  int writeFd = -1;
  // Set by mach_port_insert_right and cleared on each allocation; sending in this file does not
  // read it.
  std::atomic<bool> sendRight{false};
};
PortSlot gPorts[kPortCapacity];

// The task's exception-port registrations take no lock and allocate nothing, because a crash
// reporter gives exception types back on its crash path. Each distinct {port, behaviour,
// flavour} is interned once into a table and never changed afterwards; each exception type
// holds the index of its registration in one atomic word (0: the empty registration).
struct Registration {
  mach_port_t port = MACH_PORT_NULL;
  exception_behavior_t behavior = 0;
  thread_state_flavor_t flavor = 0;
};
struct RegistrationSlot {
  std::atomic<bool> published{false};
  Registration value;
};
// Entries from index 1 up to gRegistrationCount are written once by intern and read without a
// lock; slot 0 is never written.
RegistrationSlot gRegistrations[kRegistrationCapacity];
// Keeps growing past kRegistrationCapacity when a full table refuses new entries, so every reader
// clamps it to the capacity.
std::atomic<uint32_t> gRegistrationCount{1};  // slot 0 stands for the empty registration
// Static zero-initialisation leaves every type on index 0, the empty registration; index 0 of the
// array, which is no exception type, is never read or written.
std::atomic<uint32_t> gExceptionPorts[EXC_TYPES_COUNT];
// Never a real index, because real indices stay below kRegistrationCapacity.
constexpr uint32_t kNoRegistrationRoom = UINT32_MAX;

// Holds one thread's kept state; a slot is free while thread is MACH_PORT_NULL.
struct ThreadStateSlot {
  std::atomic<thread_t> thread{MACH_PORT_NULL};
  thread_state_flavor_t flavor = 0;
  mach_msg_type_number_t count = 0;
  natural_t words[THREAD_STATE_MAX] = {};
};
ThreadStateSlot gThreadStates[kThreadStateCapacity];

// Decodes a port name back to its slot. For example slot index 4 has the name ((4 + 1) << 8) |
// kPortTag, so the shift gives 5 and the index 4.
PortSlot* slotForName(mach_port_name_t name) {
  if ((name & 0xff) != kPortTag) return nullptr;
  // The name kPortTag alone gives 0 - 1, which wraps in unsigned arithmetic to a huge index and is
  // refused on the next line.
  const size_t index = (name >> 8) - 1;
  if (index >= kPortCapacity) return nullptr;
  PortSlot* slot = &gPorts[index];
  // Only kLive slots count; reserved, dying and free slots give nullptr, just as foreign or
  // out-of-range names do.
  return slot->state.load(std::memory_order_acquire) == kLive ? slot : nullptr;
}

// A live port with this thread counted inside it, or none. Entering counts first and checks
// the state after; destroying changes the state first and reads the count after. Both in
// sequentially consistent order, so either the entrant sees the port dying and leaves, or
// the destroyer sees the entrant and waits for it.
class PortUse {
 public:
  explicit PortUse(mach_port_name_t name) {
    PortSlot* slot = slotForName(name);
    if (slot == nullptr) return;
    // Counting before the state check is what lets a destroyer's read of users see this thread, as
    // the comment above explains.
    slot->users.fetch_add(1, std::memory_order_seq_cst);
    if (slot->state.load(std::memory_order_seq_cst) != kLive) {
      slot->users.fetch_sub(1, std::memory_order_release);
      return;
    }
    slot_ = slot;
  }
  // Leaving is a release decrement, so everything done with the descriptors comes before the
  // destroyer's seq_cst read of zero.
  ~PortUse() {
    if (slot_ != nullptr) slot_->users.fetch_sub(1, std::memory_order_release);
  }
  PortUse(const PortUse&) = delete;
  PortUse& operator=(const PortUse&) = delete;
  PortSlot* slot() const { return slot_; }

 private:
  PortSlot* slot_ = nullptr;
};

// Sends one framed copy of the message; the caller's own buffer is left unchanged.
mach_msg_return_t sendMessage(mach_msg_header_t* message, mach_msg_size_t size) {
  // Refuses a size below the header before anything is read from the message, and above
  // kMaximumMessageSize so the frame on the stack always fits.
  if (size < sizeof(mach_msg_header_t)) return MACH_SEND_MSG_TOO_SMALL;
  if (size > kMaximumMessageSize) return MACH_SEND_TOO_LARGE;
  PortUse use(message->msgh_remote_port);
  PortSlot* destination = use.slot();
  if (destination == nullptr) return MACH_SEND_INVALID_DEST;
  // One send is one packet, so concurrent senders never interleave.
  char frame[sizeof(uint32_t) + kMaximumMessageSize];
  // The frame is a 4-byte length followed by the message. A 24-byte header-only message goes out
  // as one 28-byte packet.
  const uint32_t length = size;
  memcpy(frame, &length, sizeof(length));
  memcpy(frame + sizeof(length), message, size);
  auto* header = reinterpret_cast<mach_msg_header_t*>(frame + sizeof(length));
  // msgh_size is taken from sendSize, not from whatever the caller had in the header.
  header->msgh_size = size;
  // What the receiver sees: the reply port as remote, its own port as local.
  header->msgh_remote_port = message->msgh_local_port;
  header->msgh_local_port = message->msgh_remote_port;
  ssize_t sent;
  do {
    // MSG_NOSIGNAL makes a send on a shut-down socket fail with EPIPE instead of raising SIGPIPE;
    // EINTR retries.
    sent = send(destination->writeFd, frame, sizeof(length) + size, MSG_NOSIGNAL);
  } while (sent < 0 && errno == EINTR);
  // A failed or short send, including one woken by mach_port_destroy, is reported as an invalid
  // destination.
  return sent == static_cast<ssize_t>(sizeof(length) + size) ? MACH_MSG_SUCCESS
                                                             : MACH_SEND_INVALID_DEST;
}

// Receives one frame from the named port into `message`, at most `limit` bytes. Without a timeout
// it blocks in recv until a packet arrives or the port is shut down.
mach_msg_return_t receiveMessage(mach_msg_header_t* message, mach_msg_size_t limit,
                                 mach_port_name_t name, bool useTimeout,
                                 mach_msg_timeout_t timeout) {
  PortUse use(name);
  PortSlot* slot = use.slot();
  if (slot == nullptr) return MACH_RCV_INVALID_NAME;
  // `timeout` is passed to poll in milliseconds, so 0 checks the queue once without waiting. A
  // shutdown also makes poll return ready, and the recv below then sees the end.
  if (useTimeout) {
    struct pollfd pfd {
      slot->readFd, POLLIN, 0
    };
    int ready;
    do {
      ready = poll(&pfd, 1, static_cast<int>(timeout));
    } while (ready < 0 && errno == EINTR);
    if (ready == 0) return MACH_RCV_TIMED_OUT;
  }
  char frame[sizeof(uint32_t) + kMaximumMessageSize];
  ssize_t received;
  do {
    // The buffer holds one maximal frame; a larger packet would be cut short and fail the length
    // check below.
    received = recv(slot->readFd, frame, sizeof(frame), 0);
  } while (received < 0 && errno == EINTR);
  // Nothing (the port was shut down) or a packet that is not one whole frame.
  uint32_t length = 0;
  // recv returns 0 after shutdown, and any count under 4 leaves no length to read.
  if (received < static_cast<ssize_t>(sizeof(length))) return MACH_RCV_PORT_DIED;
  memcpy(&length, frame, sizeof(length));
  // The packet must be exactly the 4-byte length plus that many bytes. A 28-byte packet that says
  // 24 passes; one that says 30 is refused.
  if (length > kMaximumMessageSize || static_cast<size_t>(received) != sizeof(length) + length) {
    return MACH_RCV_PORT_DIED;
  }
  // By this point the packet has already left the queue, so a message over the caller's limit is
  // lost.
  if (length > limit) return MACH_RCV_TOO_LARGE;
  memcpy(message, frame + sizeof(length), length);
  return MACH_MSG_SUCCESS;
}

// Finds the slot kept for `thread`; with `create` it claims the first free slot by
// compare-and-swap when the thread has none. Returns nullptr when no slot matches or, with
// `create`, when all kThreadStateCapacity slots are taken.
ThreadStateSlot* threadStateSlot(thread_t thread, bool create) {
  for (ThreadStateSlot& slot : gThreadStates) {
    if (slot.thread.load(std::memory_order_acquire) == thread) return &slot;
  }
  if (!create) return nullptr;
  // The first loop ran first, so a thread that already has a slot reuses it and never gets a
  // second one.
  for (ThreadStateSlot& slot : gThreadStates) {
    thread_t expected = MACH_PORT_NULL;
    if (slot.thread.compare_exchange_strong(expected, thread)) return &slot;
  }
  return nullptr;
}

// The calling thread's general registers in the host's thread-state layout.
void captureOwnState(natural_t* words) {
  ucontext_t context;
  // getcontext fills uc_mcontext.gregs with the caller's registers at this point.
  getcontext(&context);
  const greg_t* g = context.uc_mcontext.gregs;
  // Twenty-one 64-bit values, 168 bytes, which fill x86_THREAD_STATE64_COUNT (42) 32-bit words.
  // Only the low 16 bits of the packed segment word are kept, and the last two values stay zero.
  const greg_t ordered[21] = {g[REG_RAX],
                              g[REG_RBX],
                              g[REG_RCX],
                              g[REG_RDX],
                              g[REG_RDI],
                              g[REG_RSI],
                              g[REG_RBP],
                              g[REG_RSP],
                              g[REG_R8],
                              g[REG_R9],
                              g[REG_R10],
                              g[REG_R11],
                              g[REG_R12],
                              g[REG_R13],
                              g[REG_R14],
                              g[REG_R15],
                              g[REG_RIP],
                              g[REG_EFL],
                              g[REG_CSGSFS] & 0xffff,
                              0,
                              0};
  memcpy(words, ordered, sizeof(ordered));
}

bool sameRegistration(const Registration& a, const Registration& b) {
  return a.port == b.port && a.behavior == b.behavior && a.flavor == b.flavor;
}

// Index 0 and any index outside the table give the empty registration, whose port is
// MACH_PORT_NULL.
Registration registrationAt(uint32_t index) {
  if (index == 0 || index >= kRegistrationCapacity) return {};
  return gRegistrations[index].value;
}

// The index of `registration` in the table, added when it is new; kNoRegistrationRoom when the
// table is full. Two threads adding the same registration at once may both add it: the copies
// are equal, and everything compares registrations by value.
uint32_t intern(const Registration& registration) {
  // The empty registration, such as clearing with MACH_PORT_NULL and zero behaviour and flavour,
  // never takes a table slot.
  if (sameRegistration(registration, Registration{})) return 0;
  // The clamp keeps the scan inside the table once refused adds have pushed the count past the
  // capacity.
  const uint32_t used =
      std::min<uint32_t>(gRegistrationCount.load(std::memory_order_acquire), kRegistrationCapacity);
  for (uint32_t index = 1; index < used; ++index) {
    const RegistrationSlot& slot = gRegistrations[index];
    // A slot that is claimed but not yet published is skipped, so the scan never reads a
    // half-written value.
    if (slot.published.load(std::memory_order_acquire) &&
        sameRegistration(slot.value, registration)) {
      return index;
    }
  }
  // fetch_add hands each adder its own index. Once it reaches kRegistrationCapacity, new
  // registrations are refused while existing ones are still found by the scan.
  const uint32_t index = gRegistrationCount.fetch_add(1, std::memory_order_acq_rel);
  if (index >= kRegistrationCapacity) return kNoRegistrationRoom;
  gRegistrations[index].value = registration;
  // Release publishes the value written just above, for the acquire load in the scan.
  gRegistrations[index].published.store(true, std::memory_order_release);
  return index;
}

// The registrations of the types in `mask`, by type.
void loadRegistrations(exception_mask_t mask, Registration (&byType)[EXC_TYPES_COUNT]) {
  // Type 0 and any mask bits at or above EXC_TYPES_COUNT are ignored; entries for types outside
  // `mask` are left untouched.
  for (int type = 1; type < EXC_TYPES_COUNT; ++type) {
    if (mask & (1u << type)) {
      byType[type] = registrationAt(gExceptionPorts[type].load(std::memory_order_acquire));
    }
  }
}

// Registers `index` for every type in `mask`; the previous registrations land in `previous`.
void storeRegistrations(exception_mask_t mask, uint32_t index,
                        Registration (&previous)[EXC_TYPES_COUNT]) {
  for (int type = 1; type < EXC_TYPES_COUNT; ++type) {
    if (mask & (1u << type)) {
      // exchange stores the new index and reads the old one in one step, so each type's change is
      // atomic, though types in one mask change one by one.
      previous[type] =
          registrationAt(gExceptionPorts[type].exchange(index, std::memory_order_acq_rel));
    }
  }
}

// Groups the registrations of `mask` into entries of identical port, behaviour and flavour.
void groupRegistrations(exception_mask_t mask, const Registration (&byType)[EXC_TYPES_COUNT],
                        exception_mask_t* masks, mach_msg_type_number_t* count, mach_port_t* ports,
                        exception_behavior_t* behaviors, thread_state_flavor_t* flavors) {
  // On entry *count is the capacity of the four arrays; on return it is the number of entries
  // written.
  const mach_msg_type_number_t capacity = *count;
  mach_msg_type_number_t used = 0;
  for (int type = 1; type < EXC_TYPES_COUNT; ++type) {
    if ((mask & (1u << type)) == 0) continue;
    const Registration& r = byType[type];
    mach_msg_type_number_t i = 0;
    // Linear search among the entries made so far; at most EXC_TYPES_COUNT - 1 of them.
    for (; i < used; ++i) {
      if (ports[i] == r.port && behaviors[i] == r.behavior && flavors[i] == r.flavor) break;
    }
    if (i < used) {
      masks[i] |= 1u << type;
    } else if (used < capacity) {
      masks[used] = 1u << type;
      ports[used] = r.port;
      behaviors[used] = r.behavior;
      flavors[used] = r.flavor;
      ++used;
    }
  }
  *count = used;
}

// A request and reply round trip on a reply port of its own. The reply port is destroyed on every
// path after it was allocated, success or not.
kern_return_t exchange(mach_port_t port, void* request, mach_msg_size_t requestSize,
                       mach_msg_id_t id, void* reply, mach_msg_size_t replyLimit) {
  mach_port_name_t replyPort = MACH_PORT_NULL;
  // Fails with KERN_RESOURCE_SHORTAGE when all kPortCapacity slots are in use.
  if (mach_port_allocate(mach_task_self(), MACH_PORT_RIGHT_RECEIVE, &replyPort) != KERN_SUCCESS) {
    return KERN_RESOURCE_SHORTAGE;
  }
  auto* head = static_cast<mach_msg_header_t*>(request);
  // The header bits follow the platform's layout; sendMessage here does not read them.
  head->msgh_bits = MACH_MSGH_BITS(MACH_MSG_TYPE_COPY_SEND, MACH_MSG_TYPE_MAKE_SEND_ONCE);
  head->msgh_remote_port = port;
  head->msgh_local_port = replyPort;
  head->msgh_voucher_port = MACH_PORT_NULL;
  head->msgh_id = id;
  kern_return_t result = mach_msg(head, MACH_SEND_MSG, requestSize, 0, MACH_PORT_NULL,
                                  MACH_MSG_TIMEOUT_NONE, MACH_PORT_NULL);
  if (result == MACH_MSG_SUCCESS) {
    auto* replyHead = static_cast<mach_msg_header_t*>(reply);
    // Blocks without a timeout until the handler replies or the reply port is destroyed.
    result = mach_msg(replyHead, MACH_RCV_MSG, 0, replyLimit, replyPort, MACH_MSG_TIMEOUT_NONE,
                      MACH_PORT_NULL);
    // A reply must carry the request id plus 100: 2405 expects 2505.
    if (result == MACH_MSG_SUCCESS && replyHead->msgh_id != id + 100) result = MIG_REPLY_MISMATCH;
  }
  mach_port_destroy(mach_task_self(), replyPort);
  return result;
}

void fillPortDescriptor(mach_msg_port_descriptor_t* descriptor, mach_port_t name) {
  descriptor->name = name;
  descriptor->pad1 = 0;
  descriptor->pad2 = 0;
  // Rights travel as plain names, so the descriptor only records the name and a copy-send
  // disposition.
  descriptor->disposition = MACH_MSG_TYPE_COPY_SEND;
  descriptor->type = 0;
}

// Builds a state-form request, trimming unused state words, and copies the handler's new flavour
// and state back only when the exchange and the handler both succeed.
kern_return_t raiseState(mach_msg_id_t id, mach_port_t port, thread_t thread, task_t task,
                         exception_type_t exception, const mach_exception_data_type_t* codes,
                         mach_msg_type_number_t codeCount, thread_state_flavor_t* flavor,
                         const natural_t* oldState, mach_msg_type_number_t oldStateCount,
                         natural_t* newState, mach_msg_type_number_t* newStateCount) {
  // Checked first so the fixed code and old_state arrays of the request cannot be overrun.
  if (codeCount > 2 || oldStateCount > THREAD_STATE_MAX) return MIG_ARRAY_TOO_LARGE;
  MachExceptionRaiseStateRequest request{};
  // Both forms carry the descriptor fields, but only the identity form counts them; the state form
  // is sent with MACH_PORT_NULL in them.
  request.msgh_body.msgh_descriptor_count = id == kMachExceptionRaiseStateIdentityId ? 2 : 0;
  fillPortDescriptor(&request.thread, thread);
  fillPortDescriptor(&request.task, task);
  request.NDR = NDR_record;
  request.exception = exception;
  request.codeCnt = codeCount;
  if (codeCount > 0) memcpy(request.code, codes, codeCount * sizeof(codes[0]));
  request.flavor = *flavor;
  request.old_stateCnt = oldStateCount;
  if (oldStateCount > 0) memcpy(request.old_state, oldState, oldStateCount * sizeof(natural_t));
  // Only the words in use are sent. With 42 words the 576-byte old_state shrinks to 168 bytes.
  const mach_msg_size_t size =
      sizeof(request) - sizeof(request.old_state) + oldStateCount * sizeof(natural_t);
  MachExceptionStateReply reply{};
  kern_return_t result = exchange(port, &request, size, id, &reply, sizeof(reply));
  if (result != MACH_MSG_SUCCESS) return result;
  if (reply.RetCode != KERN_SUCCESS) return reply.RetCode;
  // The returned count must fit both the reply's array and the caller's buffer, whose capacity is
  // *newStateCount on entry.
  if (reply.new_stateCnt > THREAD_STATE_MAX || reply.new_stateCnt > *newStateCount) {
    return MIG_ARRAY_TOO_LARGE;
  }
  *flavor = reply.flavor;
  *newStateCount = reply.new_stateCnt;
  memcpy(newState, reply.new_state, reply.new_stateCnt * sizeof(natural_t));
  return KERN_SUCCESS;
}

}  // namespace

// The only task name every call here accepts.
task_t mach_task_self() {
  return kTaskSelf;
}

// The thread id goes above the low 8 bits: tid 1234 (0x4d2) gives 0x4d207, and
// machTidForThreadPort shifts it back to 1234.
thread_t machThreadPortForTid(pid_t tid) {
  return (static_cast<uint32_t>(tid) << 8) | kThreadTag;
}

pid_t machTidForThreadPort(thread_t thread) {
  return static_cast<pid_t>(thread >> 8);
}

thread_t mach_thread_self() {
  return machThreadPortForTid(static_cast<pid_t>(syscall(SYS_gettid)));
}

// Only receive rights of this task are made.
kern_return_t mach_port_allocate(task_t task, mach_port_right_t right, mach_port_name_t* name) {
  if (task != kTaskSelf || name == nullptr) return KERN_INVALID_ARGUMENT;
  if (right != MACH_PORT_RIGHT_RECEIVE) return KERN_INVALID_VALUE;
  for (size_t index = 0; index < kPortCapacity; ++index) {
    uint32_t expected = kFree;
    // The compare-and-swap from kFree to kReserved claims a slot against concurrent allocators;
    // slots in any other state are skipped.
    if (!gPorts[index].state.compare_exchange_strong(expected, kReserved)) continue;
    int fds[2];
    // SOCK_SEQPACKET keeps each send as one whole packet. On failure the slot goes back to kFree
    // and the name is not written.
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds) != 0) {
      gPorts[index].state.store(kFree);
      return KERN_RESOURCE_SHORTAGE;
    }
    gPorts[index].readFd = fds[0];
    gPorts[index].writeFd = fds[1];
    gPorts[index].users.store(0, std::memory_order_relaxed);
    gPorts[index].sendRight.store(false);
    // All fields are set before this release store, so any thread that finds the slot live also
    // sees its descriptors. Slot index 0 is named 0x10b.
    gPorts[index].state.store(kLive, std::memory_order_release);
    *name = static_cast<mach_port_name_t>(((index + 1) << 8) | kPortTag);
    return KERN_SUCCESS;
  }
  return KERN_RESOURCE_SHORTAGE;
}

kern_return_t mach_port_insert_right(task_t task, mach_port_name_t name, mach_port_t poly,
                                     mach_msg_type_name_t polyPoly) {
  if (task != kTaskSelf) return KERN_INVALID_ARGUMENT;
  PortSlot* slot = slotForName(name);
  // Only the port's own name may be given as the right.
  if (slot == nullptr || poly != name) return KERN_INVALID_NAME;
  if (polyPoly != MACH_MSG_TYPE_MAKE_SEND && polyPoly != MACH_MSG_TYPE_COPY_SEND) {
    return KERN_INVALID_RIGHT;
  }
  slot->sendRight.store(true);
  return KERN_SUCCESS;
}

// Turns a live port into a free slot: wakes the threads inside, waits for them to leave, then
// closes both descriptors.
kern_return_t mach_port_destroy(task_t task, mach_port_name_t name) {
  if (task != kTaskSelf) return KERN_INVALID_ARGUMENT;
  PortSlot* slot = slotForName(name);
  if (slot == nullptr) return KERN_INVALID_NAME;
  uint32_t expected = kLive;
  // Only one destroyer wins the move from kLive to kDying; a second concurrent call gets
  // KERN_INVALID_NAME.
  if (!slot->state.compare_exchange_strong(expected, kDying, std::memory_order_seq_cst)) {
    return KERN_INVALID_NAME;
  }
  // Wake the threads inside: receivers see the end of the queue, senders a broken pipe.
  shutdown(slot->readFd, SHUT_RDWR);
  shutdown(slot->writeFd, SHUT_RDWR);
  while (slot->users.load(std::memory_order_seq_cst) != 0) sched_yield();
  close(slot->writeFd);
  close(slot->readFd);
  slot->readFd = slot->writeFd = -1;
  // Back to kFree only after the close, so the slot and its name can be allocated again.
  slot->state.store(kFree, std::memory_order_release);
  return KERN_SUCCESS;
}

// There are no separate send-right counts, so deallocating destroys the port as well.
kern_return_t mach_port_deallocate(task_t task, mach_port_name_t name) {
  return mach_port_destroy(task, name);
}

// Performs the send before the receive; a failed send returns at once without receiving. The
// notify port is ignored, and a call with neither option does nothing.
mach_msg_return_t mach_msg(mach_msg_header_t* message, mach_msg_option_t option,
                           mach_msg_size_t sendSize, mach_msg_size_t receiveLimit,
                           mach_port_name_t receiveName, mach_msg_timeout_t timeout,
                           mach_port_name_t /*notify*/) {
  if (message == nullptr) return KERN_INVALID_ARGUMENT;
  if (option & MACH_SEND_MSG) {
    mach_msg_return_t sent = sendMessage(message, sendSize);
    if (sent != MACH_MSG_SUCCESS) return sent;
  }
  if (option & MACH_RCV_MSG) {
    return receiveMessage(message, receiveLimit, receiveName, (option & MACH_RCV_TIMEOUT) != 0,
                          timeout);
  }
  return MACH_MSG_SUCCESS;
}

// A MACH_PORT_NULL port interns to index 0, which clears the types in `mask`.
kern_return_t task_set_exception_ports(task_t task, exception_mask_t mask, mach_port_t port,
                                       exception_behavior_t behavior,
                                       thread_state_flavor_t flavor) {
  if (task != kTaskSelf) return KERN_INVALID_ARGUMENT;
  // A non-null port must name a live port at the time of the call.
  if (port != MACH_PORT_NULL && slotForName(port) == nullptr) return KERN_INVALID_RIGHT;
  const uint32_t index = intern({port, behavior, flavor});
  if (index == kNoRegistrationRoom) return KERN_RESOURCE_SHORTAGE;
  // The previous registrations are collected only because storeRegistrations needs somewhere to
  // put them; they are then discarded.
  Registration previous[EXC_TYPES_COUNT];
  storeRegistrations(mask, index, previous);
  return KERN_SUCCESS;
}

kern_return_t task_swap_exception_ports(task_t task, exception_mask_t mask, mach_port_t port,
                                        exception_behavior_t behavior, thread_state_flavor_t flavor,
                                        exception_mask_t* masks, mach_msg_type_number_t* count,
                                        mach_port_t* ports, exception_behavior_t* behaviors,
                                        thread_state_flavor_t* flavors) {
  if (task != kTaskSelf || count == nullptr) return KERN_INVALID_ARGUMENT;
  if (port != MACH_PORT_NULL && slotForName(port) == nullptr) return KERN_INVALID_RIGHT;
  const uint32_t index = intern({port, behavior, flavor});
  if (index == kNoRegistrationRoom) return KERN_RESOURCE_SHORTAGE;
  Registration previous[EXC_TYPES_COUNT];
  storeRegistrations(mask, index, previous);
  // Groups the registrations that were in place just before this call's exchanges.
  groupRegistrations(mask, previous, masks, count, ports, behaviors, flavors);
  return KERN_SUCCESS;
}

kern_return_t task_get_exception_ports(task_t task, exception_mask_t mask, exception_mask_t* masks,
                                       mach_msg_type_number_t* count, mach_port_t* ports,
                                       exception_behavior_t* behaviors,
                                       thread_state_flavor_t* flavors) {
  if (task != kTaskSelf || count == nullptr) return KERN_INVALID_ARGUMENT;
  Registration current[EXC_TYPES_COUNT];
  loadRegistrations(mask, current);
  groupRegistrations(mask, current, masks, count, ports, behaviors, flavors);
  return KERN_SUCCESS;
}

// A kept state of the same flavour comes first; otherwise only the calling thread's own
// x86_THREAD_STATE64 can be read.
kern_return_t thread_get_state(thread_t thread, thread_state_flavor_t flavor, thread_state_t state,
                               mach_msg_type_number_t* count) {
  if (state == nullptr || count == nullptr) return KERN_INVALID_ARGUMENT;
  // *count must hold the whole kept state; on success it becomes the number of words copied.
  if (ThreadStateSlot* slot = threadStateSlot(thread, false); slot && slot->flavor == flavor) {
    if (*count < slot->count) return KERN_INVALID_ARGUMENT;
    memcpy(state, slot->words, slot->count * sizeof(natural_t));
    *count = slot->count;
    return KERN_SUCCESS;
  }
  if (flavor != x86_THREAD_STATE64) return KERN_INVALID_ARGUMENT;
  // The whole name is compared, tag included, with the caller's own thread port.
  if (thread != mach_thread_self()) return KERN_FAILURE;
  if (*count < x86_THREAD_STATE64_COUNT) return KERN_INVALID_ARGUMENT;
  captureOwnState(state);
  *count = x86_THREAD_STATE64_COUNT;
  return KERN_SUCCESS;
}

kern_return_t thread_set_state(thread_t thread, thread_state_flavor_t flavor, thread_state_t state,
                               mach_msg_type_number_t count) {
  if (state == nullptr || count > THREAD_STATE_MAX) return KERN_INVALID_ARGUMENT;
  // Only names built by machThreadPortForTid pass, so a slot is never claimed under
  // MACH_PORT_NULL.
  if ((thread & 0xff) != kThreadTag) return KERN_INVALID_ARGUMENT;
  ThreadStateSlot* slot = threadStateSlot(thread, true);
  if (slot == nullptr) return KERN_RESOURCE_SHORTAGE;
  slot->flavor = flavor;
  slot->count = count;
  memcpy(slot->words, state, count * sizeof(natural_t));
  return KERN_SUCCESS;
}

// Sends a default-behaviour request and returns the handler's RetCode, or the transport error when
// the exchange fails.
kern_return_t mach_exception_raise(mach_port_t port, thread_t thread, task_t task,
                                   exception_type_t exception,
                                   const mach_exception_data_type_t* codes,
                                   mach_msg_type_number_t codeCount) {
  if (codeCount > 2) return MIG_ARRAY_TOO_LARGE;
  MachExceptionRaiseRequest request{};
  // This form always names the thread and the task, so both descriptors are counted.
  request.msgh_body.msgh_descriptor_count = 2;
  fillPortDescriptor(&request.thread, thread);
  fillPortDescriptor(&request.task, task);
  request.NDR = NDR_record;
  request.exception = exception;
  request.codeCnt = codeCount;
  if (codeCount > 0) memcpy(request.code, codes, codeCount * sizeof(codes[0]));
  MachExceptionReply reply{};
  kern_return_t result =
      exchange(port, &request, sizeof(request), kMachExceptionRaiseId, &reply, sizeof(reply));
  return result == MACH_MSG_SUCCESS ? reply.RetCode : result;
}

// The state form: sends no thread or task, only codes and state.
kern_return_t mach_exception_raise_state(mach_port_t port, exception_type_t exception,
                                         const mach_exception_data_type_t* codes,
                                         mach_msg_type_number_t codeCount,
                                         thread_state_flavor_t* flavor, const natural_t* oldState,
                                         mach_msg_type_number_t oldStateCount, natural_t* newState,
                                         mach_msg_type_number_t* newStateCount) {
  return raiseState(kMachExceptionRaiseStateId, port, MACH_PORT_NULL, MACH_PORT_NULL, exception,
                    codes, codeCount, flavor, oldState, oldStateCount, newState, newStateCount);
}

// The identity form: sends thread and task together with the state.
kern_return_t mach_exception_raise_state_identity(
    mach_port_t port, thread_t thread, task_t task, exception_type_t exception,
    const mach_exception_data_type_t* codes, mach_msg_type_number_t codeCount,
    thread_state_flavor_t* flavor, const natural_t* oldState, mach_msg_type_number_t oldStateCount,
    natural_t* newState, mach_msg_type_number_t* newStateCount) {
  return raiseState(kMachExceptionRaiseStateIdentityId, port, thread, task, exception, codes,
                    codeCount, flavor, oldState, oldStateCount, newState, newStateCount);
}

// Looks up the registration for the type and raises the exception in the way its behaviour asks.
kern_return_t machDeliverException(thread_t thread, exception_type_t exception,
                                   const mach_exception_data_type_t* codes,
                                   mach_msg_type_number_t codeCount) {
  // Types run from 1 to EXC_TYPES_COUNT - 1; 0 and anything beyond give KERN_INVALID_ARGUMENT
  // before any lookup.
  if (exception <= 0 || exception >= EXC_TYPES_COUNT) return KERN_INVALID_ARGUMENT;
  const Registration registration =
      registrationAt(gExceptionPorts[exception].load(std::memory_order_acquire));
  if (registration.port == MACH_PORT_NULL) return KERN_FAILURE;
  // The MACH_EXCEPTION_CODES bit is cleared before comparing, so EXCEPTION_DEFAULT with that bit
  // set still takes the default path.
  const exception_behavior_t behavior = registration.behavior & ~MACH_EXCEPTION_CODES;
  if (behavior == EXCEPTION_DEFAULT) {
    return mach_exception_raise(registration.port, thread, mach_task_self(), exception, codes,
                                codeCount);
  }
  if (behavior != EXCEPTION_STATE && behavior != EXCEPTION_STATE_IDENTITY) return KERN_FAILURE;
  // Reads the thread's state in the registered flavour first; a thread other than the caller with
  // no kept state fails here with KERN_FAILURE and no message is sent.
  natural_t state[THREAD_STATE_MAX];
  mach_msg_type_number_t stateCount = THREAD_STATE_MAX;
  kern_return_t result = thread_get_state(thread, registration.flavor, state, &stateCount);
  if (result != KERN_SUCCESS) return result;
  natural_t newState[THREAD_STATE_MAX];
  mach_msg_type_number_t newCount = THREAD_STATE_MAX;
  thread_state_flavor_t flavor = registration.flavor;
  result = behavior == EXCEPTION_STATE
               ? mach_exception_raise_state(registration.port, exception, codes, codeCount, &flavor,
                                            state, stateCount, newState, &newCount)
               : mach_exception_raise_state_identity(registration.port, thread, mach_task_self(),
                                                     exception, codes, codeCount, &flavor, state,
                                                     stateCount, newState, &newCount);
  if (result != KERN_SUCCESS) return result;
  // The handler may return a different flavour; the new state is kept under that flavour, where a
  // later thread_get_state for it will find it.
  return thread_set_state(thread, flavor, newState, newCount);
}

namespace {
// Registers the reset with the test harness during static initialisation; the stored value itself
// is never read.
[[maybe_unused]] const bool gMachReset = registerTestReset(&machResetForTesting);
}  // namespace

void machResetForTesting() {
  // The type words go back to 0 first, so that no type still names a slot when the slots are
  // unpublished below.
  for (std::atomic<uint32_t>& type : gExceptionPorts) type.store(0, std::memory_order_release);
  // No type names a registration any more, so the table may start again.
  for (RegistrationSlot& slot : gRegistrations) slot.published.store(false);
  gRegistrationCount.store(1);
  // Freeing the thread field is enough to free a slot; its old words stay until they are
  // overwritten.
  for (ThreadStateSlot& slot : gThreadStates) slot.thread.store(MACH_PORT_NULL);
}

}  // namespace kw

// Thread-safe: every call may be made from any thread. No call takes a user-space lock or
// allocates, so a crash path may use them all (mach_msg, the exception client routines, the
// task's exception ports, thread states). A registration changes atomically per exception
// type: calls over overlapping masks at the same moment may interleave type by type.
//
// Mach: a stand-in for the phone platform's Mach ports and exception ports, within one
// process (the task). Ports are message queues named by numbers; a receive right is a kernel
// sequenced-packet socket pair, so sending is one send(2) and receiving one blocking recv(2).
// Destroying a port wakes every thread blocked on it (a receiver gets MACH_RCV_PORT_DIED, a
// sender MACH_SEND_INVALID_DEST) and closes it once none is inside. The task keeps one
// exception-port registration per exception type (port, behaviour, thread-state flavour);
// task_swap_exception_ports hands back the previous registrations grouped by identical
// entries, as the platform does. Thread states are kept per thread port: the state a thread
// had when an exception was delivered for it, or the one a handler set.
//
// Real faults on Linux arrive as signals, never as Mach messages. machDeliverException plays
// the kernel's part for tests: it sends an exception message to the port registered for the
// exception type, with the registered behaviour, and waits for the reply.
//
// Limits: at most kPortCapacity live ports and kThreadStateCapacity threads with a kept
// state; at most kRegistrationCapacity distinct exception-port registrations (port, behaviour,
// flavour) over the process's life; messages up to kMaximumMessageSize bytes. Port rights
// carried in messages are plain names (one task, one name space).
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

namespace kw {

using natural_t = uint32_t;
using integer_t = int32_t;
using kern_return_t = int32_t;
using mach_port_t = uint32_t;
using mach_port_name_t = uint32_t;
using mach_port_right_t = uint32_t;
using mach_msg_type_name_t = uint32_t;
using mach_msg_type_number_t = uint32_t;
using mach_msg_return_t = int32_t;
using mach_msg_option_t = int32_t;
using mach_msg_size_t = uint32_t;
using mach_msg_id_t = int32_t;
using mach_msg_bits_t = uint32_t;
using mach_msg_timeout_t = uint32_t;
using task_t = mach_port_t;
using thread_t = mach_port_t;
using exception_type_t = int32_t;
using exception_mask_t = uint32_t;
using exception_behavior_t = int32_t;
using thread_state_flavor_t = int32_t;
using mach_exception_data_type_t = int64_t;
using thread_state_t = natural_t*;

// Return codes.
constexpr kern_return_t KERN_SUCCESS = 0;
constexpr kern_return_t KERN_INVALID_ADDRESS = 1;
constexpr kern_return_t KERN_PROTECTION_FAILURE = 2;
constexpr kern_return_t KERN_INVALID_ARGUMENT = 4;
constexpr kern_return_t KERN_FAILURE = 5;
constexpr kern_return_t KERN_RESOURCE_SHORTAGE = 6;
constexpr kern_return_t KERN_INVALID_NAME = 15;
constexpr kern_return_t KERN_INVALID_RIGHT = 17;
constexpr kern_return_t KERN_INVALID_VALUE = 18;
constexpr kern_return_t MIG_ARRAY_TOO_LARGE = -307;
constexpr kern_return_t MIG_REPLY_MISMATCH = -301;

constexpr mach_msg_return_t MACH_MSG_SUCCESS = 0;
constexpr mach_msg_return_t MACH_SEND_INVALID_DEST = 0x10000003;
constexpr mach_msg_return_t MACH_SEND_TOO_LARGE = 0x1000000a;
constexpr mach_msg_return_t MACH_SEND_MSG_TOO_SMALL = 0x10000008;
constexpr mach_msg_return_t MACH_RCV_INVALID_NAME = 0x10004002;
constexpr mach_msg_return_t MACH_RCV_TIMED_OUT = 0x10004003;
constexpr mach_msg_return_t MACH_RCV_TOO_LARGE = 0x10004004;
constexpr mach_msg_return_t MACH_RCV_PORT_DIED = 0x10004009;

// Names, rights and options.
constexpr mach_port_t MACH_PORT_NULL = 0;
constexpr mach_port_right_t MACH_PORT_RIGHT_RECEIVE = 1;
constexpr mach_msg_type_name_t MACH_MSG_TYPE_MOVE_SEND = 17;
constexpr mach_msg_type_name_t MACH_MSG_TYPE_MOVE_SEND_ONCE = 18;
constexpr mach_msg_type_name_t MACH_MSG_TYPE_COPY_SEND = 19;
constexpr mach_msg_type_name_t MACH_MSG_TYPE_MAKE_SEND = 20;
constexpr mach_msg_type_name_t MACH_MSG_TYPE_MAKE_SEND_ONCE = 21;
constexpr mach_msg_option_t MACH_SEND_MSG = 0x1;
constexpr mach_msg_option_t MACH_RCV_MSG = 0x2;
constexpr mach_msg_option_t MACH_RCV_LARGE = 0x4;
constexpr mach_msg_option_t MACH_RCV_TIMEOUT = 0x100;
constexpr mach_msg_timeout_t MACH_MSG_TIMEOUT_NONE = 0;
constexpr mach_msg_bits_t MACH_MSGH_BITS_COMPLEX = 0x80000000u;
constexpr mach_msg_bits_t MACH_MSGH_BITS(mach_msg_bits_t remote, mach_msg_bits_t local) {
  return remote | (local << 8);
}

// Exception types and masks.
constexpr exception_type_t EXC_BAD_ACCESS = 1;
constexpr exception_type_t EXC_BAD_INSTRUCTION = 2;
constexpr exception_type_t EXC_ARITHMETIC = 3;
constexpr exception_type_t EXC_EMULATION = 4;
constexpr exception_type_t EXC_SOFTWARE = 5;
constexpr exception_type_t EXC_BREAKPOINT = 6;
constexpr exception_type_t EXC_SYSCALL = 7;
constexpr exception_type_t EXC_MACH_SYSCALL = 8;
constexpr exception_type_t EXC_RPC_ALERT = 9;
constexpr exception_type_t EXC_CRASH = 10;
constexpr exception_type_t EXC_RESOURCE = 11;
constexpr exception_type_t EXC_GUARD = 12;
constexpr exception_type_t EXC_CORPSE_NOTIFY = 13;
constexpr int EXC_TYPES_COUNT = 14;
constexpr exception_mask_t EXC_MASK_BAD_ACCESS = 1u << EXC_BAD_ACCESS;
constexpr exception_mask_t EXC_MASK_BAD_INSTRUCTION = 1u << EXC_BAD_INSTRUCTION;
constexpr exception_mask_t EXC_MASK_ARITHMETIC = 1u << EXC_ARITHMETIC;
constexpr exception_mask_t EXC_MASK_EMULATION = 1u << EXC_EMULATION;
constexpr exception_mask_t EXC_MASK_SOFTWARE = 1u << EXC_SOFTWARE;
constexpr exception_mask_t EXC_MASK_BREAKPOINT = 1u << EXC_BREAKPOINT;
constexpr exception_mask_t EXC_MASK_SYSCALL = 1u << EXC_SYSCALL;
constexpr exception_mask_t EXC_MASK_MACH_SYSCALL = 1u << EXC_MACH_SYSCALL;
constexpr exception_mask_t EXC_MASK_RPC_ALERT = 1u << EXC_RPC_ALERT;
constexpr exception_mask_t EXC_MASK_CRASH = 1u << EXC_CRASH;
constexpr exception_mask_t EXC_MASK_RESOURCE = 1u << EXC_RESOURCE;
constexpr exception_mask_t EXC_MASK_GUARD = 1u << EXC_GUARD;
constexpr int64_t EXC_SOFT_SIGNAL = 0x10003;

constexpr exception_behavior_t EXCEPTION_DEFAULT = 1;
constexpr exception_behavior_t EXCEPTION_STATE = 2;
constexpr exception_behavior_t EXCEPTION_STATE_IDENTITY = 3;
constexpr exception_behavior_t MACH_EXCEPTION_CODES = static_cast<int32_t>(0x80000000u);

// Thread-state flavours: none, and this host's general registers (x86-64, 21 64-bit words).
constexpr thread_state_flavor_t THREAD_STATE_NONE = 5;
constexpr thread_state_flavor_t x86_THREAD_STATE64 = 4;
constexpr mach_msg_type_number_t x86_THREAD_STATE64_COUNT = 42;
constexpr mach_msg_type_number_t THREAD_STATE_MAX = 144;

// Message ids of the 64-bit-code exception interface and their replies (id + 100).
constexpr mach_msg_id_t kMachExceptionRaiseId = 2405;
constexpr mach_msg_id_t kMachExceptionRaiseStateId = 2406;
constexpr mach_msg_id_t kMachExceptionRaiseStateIdentityId = 2407;

constexpr size_t kPortCapacity = 256;
constexpr size_t kThreadStateCapacity = 128;
constexpr size_t kRegistrationCapacity = 1024;
constexpr size_t kMaximumMessageSize = 2048;

#pragma pack(push, 4)
struct mach_msg_header_t {
  mach_msg_bits_t msgh_bits;
  mach_msg_size_t msgh_size;
  mach_port_t msgh_remote_port;
  mach_port_t msgh_local_port;
  mach_port_name_t msgh_voucher_port;
  mach_msg_id_t msgh_id;
};
struct NDR_record_t {
  uint8_t mig_vers, if_vers, reserved1, mig_encoding, int_rep, char_rep, float_rep, reserved2;
};
struct mach_msg_body_t {
  mach_msg_size_t msgh_descriptor_count;
};
struct mach_msg_port_descriptor_t {
  mach_port_t name;
  mach_msg_size_t pad1;
  uint16_t pad2;
  uint8_t disposition;
  uint8_t type;
};

// The exception interface's messages, as the platform lays them out.
struct MachExceptionRaiseRequest {
  mach_msg_header_t Head;
  mach_msg_body_t msgh_body;
  mach_msg_port_descriptor_t thread;
  mach_msg_port_descriptor_t task;
  NDR_record_t NDR;
  exception_type_t exception;
  mach_msg_type_number_t codeCnt;
  int64_t code[2];
};
struct MachExceptionRaiseStateRequest {
  mach_msg_header_t Head;
  mach_msg_body_t msgh_body;  // descriptors only in the identity form
  mach_msg_port_descriptor_t thread;
  mach_msg_port_descriptor_t task;
  NDR_record_t NDR;
  exception_type_t exception;
  mach_msg_type_number_t codeCnt;
  int64_t code[2];
  thread_state_flavor_t flavor;
  mach_msg_type_number_t old_stateCnt;
  natural_t old_state[THREAD_STATE_MAX];
};
struct MachExceptionReply {  // 36 bytes
  mach_msg_header_t Head;
  NDR_record_t NDR;
  kern_return_t RetCode;
};
struct MachExceptionStateReply {
  mach_msg_header_t Head;
  NDR_record_t NDR;
  kern_return_t RetCode;
  thread_state_flavor_t flavor;
  mach_msg_type_number_t new_stateCnt;
  natural_t new_state[THREAD_STATE_MAX];
};
#pragma pack(pop)

extern const NDR_record_t NDR_record;

// The task and thread ports of the caller. A thread's port name carries its kernel thread id
// above the low 8 bits, so two names of one thread compare equal without those bits.
task_t mach_task_self();
thread_t mach_thread_self();
thread_t machThreadPortForTid(pid_t tid);
pid_t machTidForThreadPort(thread_t thread);

kern_return_t mach_port_allocate(task_t task, mach_port_right_t right, mach_port_name_t* name);
kern_return_t mach_port_insert_right(task_t task, mach_port_name_t name, mach_port_t poly,
                                     mach_msg_type_name_t polyPoly);
// Destroys the port: pending messages are dropped, receivers get MACH_RCV_PORT_DIED.
kern_return_t mach_port_destroy(task_t task, mach_port_name_t name);
kern_return_t mach_port_deallocate(task_t task, mach_port_name_t name);

// Sends and/or receives. Sending needs a send right on msgh_remote_port; the receiver sees
// msgh_remote_port = the sender's msgh_local_port (the reply port) and msgh_local_port = the
// receiving port. A received message larger than `receiveLimit` is dropped and reported as
// MACH_RCV_TOO_LARGE. `timeout` (milliseconds) applies with MACH_RCV_TIMEOUT.
mach_msg_return_t mach_msg(mach_msg_header_t* message, mach_msg_option_t option,
                           mach_msg_size_t sendSize, mach_msg_size_t receiveLimit,
                           mach_port_name_t receiveName, mach_msg_timeout_t timeout,
                           mach_port_name_t notify);

// Exception ports of the task, one registration per exception type. Setting and swapping give
// KERN_RESOURCE_SHORTAGE, and change nothing, when a new registration would not fit in the
// kRegistrationCapacity the process has.
kern_return_t task_set_exception_ports(task_t task, exception_mask_t mask, mach_port_t port,
                                       exception_behavior_t behavior, thread_state_flavor_t flavor);
// Registers `port` for `mask` and returns the previous registrations of those types, entries
// with the same port, behaviour and flavour merged into one mask. `*count` is the capacity of
// the arrays on entry and the number of entries on return.
kern_return_t task_swap_exception_ports(task_t task, exception_mask_t mask, mach_port_t port,
                                        exception_behavior_t behavior, thread_state_flavor_t flavor,
                                        exception_mask_t* masks, mach_msg_type_number_t* count,
                                        mach_port_t* ports, exception_behavior_t* behaviors,
                                        thread_state_flavor_t* flavors);
// The current registrations of `mask`, grouped as above.
kern_return_t task_get_exception_ports(task_t task, exception_mask_t mask, exception_mask_t* masks,
                                       mach_msg_type_number_t* count, mach_port_t* ports,
                                       exception_behavior_t* behaviors,
                                       thread_state_flavor_t* flavors);

// Thread states. For x86_THREAD_STATE64 a thread without a kept state reads its registers
// now when it is the calling thread; other threads without a kept state give KERN_FAILURE.
kern_return_t thread_get_state(thread_t thread, thread_state_flavor_t flavor, thread_state_t state,
                               mach_msg_type_number_t* count);
kern_return_t thread_set_state(thread_t thread, thread_state_flavor_t flavor, thread_state_t state,
                               mach_msg_type_number_t count);

// Client routines of the 64-bit-code exception interface: send the request to `port` and
// wait for the reply on a port of their own. At most two codes and THREAD_STATE_MAX words.
kern_return_t mach_exception_raise(mach_port_t port, thread_t thread, task_t task,
                                   exception_type_t exception,
                                   const mach_exception_data_type_t* codes,
                                   mach_msg_type_number_t codeCount);
kern_return_t mach_exception_raise_state(mach_port_t port, exception_type_t exception,
                                         const mach_exception_data_type_t* codes,
                                         mach_msg_type_number_t codeCount,
                                         thread_state_flavor_t* flavor, const natural_t* oldState,
                                         mach_msg_type_number_t oldStateCount, natural_t* newState,
                                         mach_msg_type_number_t* newStateCount);
kern_return_t mach_exception_raise_state_identity(
    mach_port_t port, thread_t thread, task_t task, exception_type_t exception,
    const mach_exception_data_type_t* codes, mach_msg_type_number_t codeCount,
    thread_state_flavor_t* flavor, const natural_t* oldState, mach_msg_type_number_t oldStateCount,
    natural_t* newState, mach_msg_type_number_t* newStateCount);

// The kernel's part: delivers an exception of `thread` to the port registered for its type,
// with the registered behaviour and flavour (the thread's state is sent, and the state the
// handler returns is set). Returns the handler's return code, or KERN_FAILURE when no port is
// registered for the type.
kern_return_t machDeliverException(thread_t thread, exception_type_t exception,
                                   const mach_exception_data_type_t* codes,
                                   mach_msg_type_number_t codeCount);

// Clears every exception registration and kept thread state (tests).
void machResetForTesting();

}  // namespace kw

// The Mach port and exception-port stand-in: messages over ports, registrations and their
// grouping, thread states, and the kernel's delivery of an exception to a registered port.
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/mach/Mach.h"
#include "platform/testing/SleepingThread.h"
#include "platform/testing/Spin.h"

using namespace kw;

namespace {

// Every test begins from the state `machResetForTesting` leaves, so no port or registration from
// an earlier test carries over. Ports made through `newPort` are destroyed in `TearDown`.
class MachTest : public ::testing::Test {
 protected:
  void SetUp() override { machResetForTesting(); }
  void TearDown() override {
    for (mach_port_t port : ports_) mach_port_destroy(mach_task_self(), port);
  }
  // Allocates a receive right, then inserts a send right under the same name, so one name both
  // receives and serves as a send destination. It uses `EXPECT` rather than `ASSERT` because
  // gtest's fatal assertions only work in functions returning void.
  mach_port_t newPort() {
    mach_port_t port = MACH_PORT_NULL;
    EXPECT_EQ(mach_port_allocate(mach_task_self(), MACH_PORT_RIGHT_RECEIVE, &port), KERN_SUCCESS);
    EXPECT_EQ(mach_port_insert_right(mach_task_self(), port, port, MACH_MSG_TYPE_MAKE_SEND),
              KERN_SUCCESS);
    ports_.push_back(port);
    return port;
  }
  // Holds only the names handed out by `newPort`; `TearDown` destroys each of them.
  std::vector<mach_port_t> ports_;
};

// A header followed by 16 bytes of payload. `sizeof(Message)` is both the size sent and the
// receive buffer, so a received header reports that same size.
struct Message {
  mach_msg_header_t header;
  int32_t payload[4];
};

TEST_F(MachTest, MessagesTravelWithTheReplyPortSwapped) {
  const mach_port_t server = newPort();
  const mach_port_t reply = newPort();
  Message out{};
  out.header.msgh_remote_port = server;
  out.header.msgh_local_port = reply;
  out.header.msgh_id = 77;
  out.payload[2] = 42;
  // A send needs only the send size. The receive name and receive size stay 0 because no receive
  // happens in this call.
  ASSERT_EQ(mach_msg(&out.header, MACH_SEND_MSG, sizeof(out), 0, MACH_PORT_NULL, 0, 0),
            MACH_MSG_SUCCESS);

  Message in{};
  // On receipt the header's ports are swapped: the sender's local port (`reply`) becomes the
  // remote port, so a server answers by sending to `msgh_remote_port`.
  ASSERT_EQ(mach_msg(&in.header, MACH_RCV_MSG, 0, sizeof(in), server, 0, 0), MACH_MSG_SUCCESS);
  EXPECT_EQ(in.header.msgh_id, 77);
  EXPECT_EQ(in.header.msgh_size, sizeof(in));
  EXPECT_EQ(in.header.msgh_remote_port, reply);
  EXPECT_EQ(in.header.msgh_local_port, server);
  EXPECT_EQ(in.payload[2], 42);
}

TEST_F(MachTest, MessageErrors) {
  const mach_port_t port = newPort();
  Message message{};
  message.header.msgh_remote_port = port;
  // Queues exactly one message so the following receive finds something to refuse.
  ASSERT_EQ(mach_msg(&message.header, MACH_SEND_MSG, sizeof(message), 0, 0, 0, 0),
            MACH_MSG_SUCCESS);
  // A buffer of only a header is smaller than the queued message. The timed receive after it
  // returns `MACH_RCV_TIMED_OUT` even with a buffer large enough. That shows the too-large receive
  // still took the one message off the queue.
  EXPECT_EQ(mach_msg(&message.header, MACH_RCV_MSG, 0, sizeof(mach_msg_header_t), port, 0, 0),
            MACH_RCV_TOO_LARGE);
  EXPECT_EQ(
      mach_msg(&message.header, MACH_RCV_MSG | MACH_RCV_TIMEOUT, 0, sizeof(message), port, 0, 0),
      MACH_RCV_TIMED_OUT);
  // Four bytes is less than a message header.
  EXPECT_EQ(mach_msg(&message.header, MACH_SEND_MSG, 4, 0, 0, 0, 0), MACH_SEND_MSG_TOO_SMALL);
  // A name no allocation in this test returned, so every call on it fails.
  message.header.msgh_remote_port = 0x12345;
  EXPECT_EQ(mach_msg(&message.header, MACH_SEND_MSG, sizeof(message), 0, 0, 0, 0),
            MACH_SEND_INVALID_DEST);
  EXPECT_EQ(mach_msg(&message.header, MACH_RCV_MSG, 0, sizeof(message), 0x12345, 0, 0),
            MACH_RCV_INVALID_NAME);
  EXPECT_EQ(mach_port_insert_right(mach_task_self(), 0x12345, 0x12345, MACH_MSG_TYPE_MAKE_SEND),
            KERN_INVALID_NAME);
  // 99 is no right type, so the allocation fails with `KERN_INVALID_VALUE`.
  EXPECT_EQ(mach_port_allocate(mach_task_self(), 99, &message.header.msgh_local_port),
            KERN_INVALID_VALUE);
}

TEST_F(MachTest, DestroyingAPortWakesItsBlockedReceiversWithAnError) {
  // Allocated directly rather than through `newPort`, so `TearDown` does not destroy the name
  // again after this test has destroyed it and checked that a second destroy fails.
  mach_port_t port = MACH_PORT_NULL;
  ASSERT_EQ(mach_port_allocate(mach_task_self(), MACH_PORT_RIGHT_RECEIVE, &port), KERN_SUCCESS);
  constexpr int kReceivers = 3;
  // A tid of 0 means the thread has not started yet; the wait below treats it as not ready.
  std::atomic<pid_t> tids[kReceivers] = {};
  // Preset to success, so a receiver that returned without the expected error fails the check
  // below.
  std::atomic<mach_msg_return_t> results[kReceivers];
  std::vector<std::thread> receivers;
  for (int i = 0; i < kReceivers; ++i) {
    results[i] = MACH_MSG_SUCCESS;
    receivers.emplace_back([&, i] {
      tids[i] = static_cast<pid_t>(syscall(SYS_gettid));
      Message message{};
      results[i] = mach_msg(&message.header, MACH_RCV_MSG, 0, sizeof(message), port, 0, 0);
    });
  }
  // Each receiver waits in the kernel, as one blocked on its port does.
  for (int i = 0; i < kReceivers; ++i) {
    // The destroy must land while all three threads sit blocked in the receive. If it landed
    // before a thread reached its receive, that thread would instead see an invalid name.
    EXPECT_TRUE(kw::testing::spinMainUntilOnHostTime(
        [&] { return tids[i] != 0 && kw::testing::sleepsInTheKernel(tids[i]); }));
  }

  EXPECT_EQ(mach_port_destroy(mach_task_self(), port), KERN_SUCCESS);
  for (std::thread& receiver : receivers) receiver.join();
  for (const auto& result : results) {
    // Each of the three blocked receivers wakes with the same error.
    EXPECT_EQ(result.load(), MACH_RCV_PORT_DIED);
  }
  // The name is gone for good.
  Message message{};
  message.header.msgh_remote_port = port;
  // After the destroy, the name is no longer a send destination, and destroying it a second time
  // fails.
  EXPECT_EQ(mach_msg(&message.header, MACH_SEND_MSG, sizeof(message), 0, 0, 0, 0),
            MACH_SEND_INVALID_DEST);
  EXPECT_EQ(mach_port_destroy(mach_task_self(), port), KERN_INVALID_NAME);
}

// Four senders each send 200 messages to one port. Every message must arrive whole, and each
// sender's messages must arrive in the order sent.
TEST_F(MachTest, MessagesSentFromManyThreadsArriveWhole) {
  const mach_port_t port = newPort();
  constexpr int kSenders = 4;
  constexpr int kEach = 200;
  std::vector<std::thread> senders;
  for (int t = 0; t < kSenders; ++t) {
    senders.emplace_back([port, t] {
      for (int n = 0; n < kEach; ++n) {
        Message out{};
        out.header.msgh_remote_port = port;
        out.header.msgh_id = t;
        // All four words carry t*1000+n. For example, sender 2's message 5 carries 2005 in each
        // word, so a message mixed from two sends would show differing words.
        for (int32_t& word : out.payload) word = t * 1000 + n;
        EXPECT_EQ(mach_msg(&out.header, MACH_SEND_MSG, sizeof(out), 0, 0, 0, 0), MACH_MSG_SUCCESS);
      }
    });
  }
  // `next[t]` is the index of the message next expected from sender t, which checks the order per
  // sender.
  int next[kSenders] = {};
  // Receives exactly 4 × 200 = 800 messages, the total all senders send.
  for (int received = 0; received < kSenders * kEach; ++received) {
    Message in{};
    ASSERT_EQ(mach_msg(&in.header, MACH_RCV_MSG, 0, sizeof(in), port, 0, 0), MACH_MSG_SUCCESS);
    const int t = in.header.msgh_id;
    ASSERT_TRUE(t >= 0 && t < kSenders);
    for (int32_t word : in.payload) EXPECT_EQ(word, t * 1000 + next[t]);
    ++next[t];
  }
  for (std::thread& sender : senders) sender.join();
}

TEST_F(MachTest, SwapReturnsPreviousRegistrationsGrouped) {
  const mach_port_t first = newPort();
  const mach_port_t second = newPort();
  // One call registers `first` for two masks with one behaviour and one flavour.
  ASSERT_EQ(task_set_exception_ports(mach_task_self(), EXC_MASK_BAD_ACCESS | EXC_MASK_ARITHMETIC,
                                     first, EXCEPTION_DEFAULT, THREAD_STATE_NONE),
            KERN_SUCCESS);
  // Capacity 13; `count` goes in as the capacity of the arrays and comes back as the number of
  // entries filled.
  exception_mask_t masks[13];
  mach_port_t ports[13];
  exception_behavior_t behaviors[13];
  thread_state_flavor_t flavors[13];
  mach_msg_type_number_t count = 13;
  // The swap returns the old state grouped by registration. `BAD_ACCESS` and `ARITHMETIC` shared
  // `first`'s registration, so they come back as one entry with both bits set. `GUARD` had none,
  // so it gets a second entry with a null port: 2 entries in all.
  ASSERT_EQ(task_swap_exception_ports(mach_task_self(),
                                      EXC_MASK_BAD_ACCESS | EXC_MASK_ARITHMETIC | EXC_MASK_GUARD,
                                      second, EXCEPTION_STATE, x86_THREAD_STATE64, masks, &count,
                                      ports, behaviors, flavors),
            KERN_SUCCESS);
  ASSERT_EQ(count, 2u);
  EXPECT_EQ(masks[0], EXC_MASK_BAD_ACCESS | EXC_MASK_ARITHMETIC);
  EXPECT_EQ(ports[0], first);
  EXPECT_EQ(behaviors[0], EXCEPTION_DEFAULT);
  EXPECT_EQ(masks[1], EXC_MASK_GUARD);
  EXPECT_EQ(ports[1], MACH_PORT_NULL);

  count = 13;
  // Both masks now hold the one registration the swap set, so the read gives a single entry
  // carrying `second` and `x86_THREAD_STATE64`.
  task_get_exception_ports(mach_task_self(), EXC_MASK_BAD_ACCESS | EXC_MASK_GUARD, masks, &count,
                           ports, behaviors, flavors);
  ASSERT_EQ(count, 1u);
  EXPECT_EQ(ports[0], second);
  EXPECT_EQ(flavors[0], x86_THREAD_STATE64);

  // A capacity of 0 returns nothing but still registers.
  count = 0;
  ASSERT_EQ(task_swap_exception_ports(mach_task_self(), EXC_MASK_CRASH, first, EXCEPTION_DEFAULT,
                                      THREAD_STATE_NONE, masks, &count, ports, behaviors, flavors),
            KERN_SUCCESS);
  EXPECT_EQ(count, 0u);
  // A name that is no port is refused as `KERN_INVALID_RIGHT` before the behaviour and flavour
  // matter.
  EXPECT_EQ(task_set_exception_ports(mach_task_self(), EXC_MASK_CRASH, 0x12345, 1, 5),
            KERN_INVALID_RIGHT);
}

// Registrations change without a lock; whoever reads them, at any moment, still sees each one
// whole (its port, behaviour and flavour as one caller set them), never a mix of two callers'.
TEST_F(MachTest, RegistrationsStayWholeWhileThreadsChangeThem) {
  constexpr int kWriters = 4;
  constexpr int kRounds = 2000;
  const exception_mask_t mask = EXC_MASK_BAD_ACCESS | EXC_MASK_ARITHMETIC | EXC_MASK_GUARD;
  std::vector<mach_port_t> writerPorts;
  for (int i = 0; i < kWriters; ++i) writerPorts.push_back(newPort());
  // Writer i always registers {its port, behaviour i % 3 + 1, flavour 100 + i}.
  auto whole = [&](mach_port_t port, exception_behavior_t behavior, thread_state_flavor_t flavor) {
    // A null port is whole only as the empty registration, with behaviour 0 and flavour 0. For
    // example, `writerPorts[2]` must come with behaviour 3 and flavour 102.
    if (port == MACH_PORT_NULL) return behavior == 0 && flavor == 0;
    for (int i = 0; i < kWriters; ++i) {
      if (port == writerPorts[i]) return behavior == i % 3 + 1 && flavor == 100 + i;
    }
    // A port no writer owns counts as torn.
    return false;
  };

  // Counts every entry, whether read by the reader or returned by a writer's swap, that fails
  // `whole`, and also every failed swap.
  std::atomic<int> torn{0};
  std::atomic<bool> done{false};
  // Keeps reading until every writer has finished.
  std::thread reader([&] {
    while (!done.load()) {
      exception_mask_t masks[13];
      mach_port_t ports[13];
      exception_behavior_t behaviors[13];
      thread_state_flavor_t flavors[13];
      mach_msg_type_number_t count = 13;
      task_get_exception_ports(mach_task_self(), mask, masks, &count, ports, behaviors, flavors);
      for (mach_msg_type_number_t i = 0; i < count; ++i) {
        if (!whole(ports[i], behaviors[i], flavors[i])) torn.fetch_add(1);
      }
    }
  });
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w) {
    writers.emplace_back([&, w] {
      for (int round = 0; round < kRounds; ++round) {
        exception_mask_t masks[13];
        mach_port_t ports[13];
        exception_behavior_t behaviors[13];
        thread_state_flavor_t flavors[13];
        mach_msg_type_number_t count = 13;
        // Each swap also hands back the registrations it replaced, and those must be whole as
        // well.
        if (task_swap_exception_ports(mach_task_self(), mask, writerPorts[w], w % 3 + 1, 100 + w,
                                      masks, &count, ports, behaviors, flavors) != KERN_SUCCESS) {
          torn.fetch_add(1);
        }
        for (mach_msg_type_number_t i = 0; i < count; ++i) {
          if (!whole(ports[i], behaviors[i], flavors[i])) torn.fetch_add(1);
        }
      }
    });
  }
  for (std::thread& writer : writers) writer.join();
  // Set only after every writer has joined, so the reader's reads span the whole run.
  done.store(true);
  reader.join();
  EXPECT_EQ(torn.load(), 0);
}

TEST_F(MachTest, AFullRegistrationTableRefusesNewRegistrationsAndKeepsTheOldOnes) {
  const mach_port_t port = newPort();
  // Slot 0 stands for the empty registration: kRegistrationCapacity - 1 distinct ones fit.
  for (thread_state_flavor_t flavor = 1; flavor < static_cast<int>(kRegistrationCapacity);
       ++flavor) {
    // Each flavour from 1 to capacity − 1 makes a new, distinct registration for `BAD_ACCESS`. The
    // refusals below show that the replaced registrations still hold their slots, so the table is
    // now full.
    ASSERT_EQ(task_set_exception_ports(mach_task_self(), EXC_MASK_BAD_ACCESS, port,
                                       EXCEPTION_DEFAULT, flavor),
              KERN_SUCCESS)
        << flavor;
  }
  // The flavour of the last registration made, kRegistrationCapacity − 1.
  const thread_state_flavor_t last = static_cast<int>(kRegistrationCapacity) - 1;
  exception_mask_t masks[13];
  mach_port_t ports[13];
  exception_behavior_t behaviors[13];
  thread_state_flavor_t flavors[13];
  mach_msg_type_number_t count = 13;
  // `EXCEPTION_STATE` with `last` matches no held registration, since all of them used
  // `EXCEPTION_DEFAULT`. A full table therefore refuses it, and a swap changes nothing.
  EXPECT_EQ(task_swap_exception_ports(mach_task_self(), EXC_MASK_BAD_ACCESS, port, EXCEPTION_STATE,
                                      last, masks, &count, ports, behaviors, flavors),
            KERN_RESOURCE_SHORTAGE);
  EXPECT_EQ(task_set_exception_ports(mach_task_self(), EXC_MASK_CRASH, port, EXCEPTION_STATE, 1),
            KERN_RESOURCE_SHORTAGE);
  count = 13;
  // `BAD_ACCESS` keeps `last` and `CRASH` is still empty, so the read returns 2 entries and the
  // second has a null port.
  task_get_exception_ports(mach_task_self(), EXC_MASK_BAD_ACCESS | EXC_MASK_CRASH, masks, &count,
                           ports, behaviors, flavors);
  ASSERT_EQ(count, 2u);
  EXPECT_EQ(flavors[0], last);
  EXPECT_EQ(ports[1], MACH_PORT_NULL);

  // Registrations the table already holds, and the empty one, are still taken.
  EXPECT_EQ(task_set_exception_ports(mach_task_self(), EXC_MASK_CRASH, port, EXCEPTION_DEFAULT, 7),
            KERN_SUCCESS);
  EXPECT_EQ(task_set_exception_ports(mach_task_self(), EXC_MASK_BAD_ACCESS, MACH_PORT_NULL, 0, 0),
            KERN_SUCCESS);
  // After the reset the table is empty, so the registration refused above is now taken.
  machResetForTesting();
  EXPECT_EQ(task_set_exception_ports(mach_task_self(), EXC_MASK_CRASH, port, EXCEPTION_STATE, 1),
            KERN_SUCCESS);
}

TEST_F(MachTest, ThreadStates) {
  // `count` goes in as the buffer size in words and comes back as the number of words written.
  natural_t state[THREAD_STATE_MAX];
  mach_msg_type_number_t count = THREAD_STATE_MAX;
  ASSERT_EQ(thread_get_state(mach_thread_self(), x86_THREAD_STATE64, state, &count), KERN_SUCCESS);
  EXPECT_EQ(count, x86_THREAD_STATE64_COUNT);
  // The instruction pointer is read as two 32-bit words, with the low word at index 32 and the
  // high word at index 33.
  const uint64_t rip = uint64_t{state[33]} << 32 | state[32];
  EXPECT_NE(rip, 0u);

  // A thread port made from a bare tid converts back to the same tid.
  const thread_t other = machThreadPortForTid(31337);
  EXPECT_EQ(machTidForThreadPort(other), 31337);
  count = THREAD_STATE_MAX;
  // No x86 state can be read for that port, but a state stored under another flavour can be read
  // back.
  EXPECT_EQ(thread_get_state(other, x86_THREAD_STATE64, state, &count), KERN_FAILURE);
  natural_t set[3] = {7, 8, 9};
  // Stores a 3-word state under flavour 99; the read below returns all 3 words.
  ASSERT_EQ(thread_set_state(other, 99, set, 3), KERN_SUCCESS);
  count = THREAD_STATE_MAX;
  ASSERT_EQ(thread_get_state(other, 99, state, &count), KERN_SUCCESS);
  EXPECT_EQ(count, 3u);
  EXPECT_EQ(state[2], 9u);
  // A capacity of 2 is smaller than the 3 words stored, so the read is refused rather than cut
  // short.
  count = 2;
  EXPECT_EQ(thread_get_state(other, 99, state, &count), KERN_INVALID_ARGUMENT);
}

// One exception server on a thread: answers each raise with `answer`.
TEST_F(MachTest, DeliveryReachesTheRegisteredPortAndReturnsItsAnswer) {
  const mach_exception_data_type_t codes[] = {1, 0x40};
  // With no port registered, delivery fails at once with `KERN_FAILURE`.
  EXPECT_EQ(machDeliverException(mach_thread_self(), EXC_BAD_ACCESS, codes, 2), KERN_FAILURE);

  const mach_port_t port = newPort();
  ASSERT_EQ(task_set_exception_ports(mach_task_self(), EXC_MASK_BAD_ACCESS, port,
                                     EXCEPTION_DEFAULT | MACH_EXCEPTION_CODES, THREAD_STATE_NONE),
            KERN_SUCCESS);
  MachExceptionRaiseRequest seen{};
  // The server receives one raise, copies it out, and replies with `RetCode`
  // `KERN_INVALID_ADDRESS`, which the delivering call must return.
  std::thread server([&] {
    // Sized to the largest message, and aligned to 8 so the cast to a header is aligned.
    alignas(8) char buffer[kMaximumMessageSize];
    auto* header = reinterpret_cast<mach_msg_header_t*>(buffer);
    ASSERT_EQ(mach_msg(header, MACH_RCV_MSG, 0, sizeof(buffer), port, 0, 0), MACH_MSG_SUCCESS);
    memcpy(&seen, buffer, sizeof(seen));
    MachExceptionReply reply{};
    // Sends the reply to the raise's `msgh_remote_port`, the reply port the delivery put there.
    reply.Head.msgh_remote_port = header->msgh_remote_port;
    // The reply id is the request id plus 100.
    reply.Head.msgh_id = header->msgh_id + 100;
    reply.RetCode = KERN_INVALID_ADDRESS;
    mach_msg(&reply.Head, MACH_SEND_MSG, sizeof(reply), 0, 0, 0, 0);
  });
  // Blocks until the server's reply arrives, then returns that reply's `RetCode`.
  EXPECT_EQ(machDeliverException(mach_thread_self(), EXC_BAD_ACCESS, codes, 2),
            KERN_INVALID_ADDRESS);
  server.join();
  EXPECT_EQ(seen.Head.msgh_id, kMachExceptionRaiseId);
  EXPECT_EQ(seen.thread.name, mach_thread_self());
  EXPECT_EQ(seen.task.name, mach_task_self());
  EXPECT_EQ(seen.exception, EXC_BAD_ACCESS);
  EXPECT_EQ(seen.codeCnt, 2u);
  int64_t subcode = 0;  // the layout packs codes at 4-byte alignment
  // The second code sits 8 bytes after the first, so it is read by byte offset rather than by
  // indexing.
  memcpy(&subcode, reinterpret_cast<const char*>(&seen.code) + sizeof(int64_t), sizeof(subcode));
  EXPECT_EQ(subcode, 0x40);
  // A code count of 3 is refused with `MIG_ARRAY_TOO_LARGE`, while 2 codes above were delivered.
  EXPECT_EQ(mach_exception_raise(port, 0, 0, EXC_BAD_ACCESS, codes, 3), MIG_ARRAY_TOO_LARGE);
}

}  // namespace

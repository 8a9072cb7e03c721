// The Mach exception road over the port stand-in: registration (masks, previous entries, the
// debugger rule), the server's exchange, forwarding to previous owners with each behaviour,
// and the record the first exception leaves.
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "crashreporter/capture/CLSCrashState.h"
#include "crashreporter/capture/CLSMachException.h"
#include "crashreporter/setup/CLSContextSetup.h"
#include "crashreporter/setup/CLSMachExceptionSetup.h"
#include "crashreporter/setup/CLSProcess.h"
#include "crashreporter/setup/CLSSignalSetup.h"
#include "crashreporter/tests/MachTestServer.h"
#include "platform/testing/HiddenCase.h"

namespace fs = std::filesystem;
using namespace kw;

namespace {

// Counts calls to the completion hook that initializeContext installs, so a test can show that
// only the first exception completes a record.
std::atomic<int> gCompletions{0};
void countCompletion() {
  gCompletions.fetch_add(1);
}

struct Registration {
  mach_port_t port = MACH_PORT_NULL;
  exception_behavior_t behavior = 0;
};

// A single type's bit (1 << type) is passed as the mask, so exactly one entry comes back when that
// type has a registration; otherwise the result is an empty Registration with MACH_PORT_NULL.
Registration registrationFor(exception_type_t type) {
  exception_mask_t masks[EXC_TYPES_COUNT];
  mach_port_t ports[EXC_TYPES_COUNT];
  exception_behavior_t behaviors[EXC_TYPES_COUNT];
  thread_state_flavor_t flavors[EXC_TYPES_COUNT];
  mach_msg_type_number_t count = EXC_TYPES_COUNT;
  task_get_exception_ports(mach_task_self(), 1u << type, masks, &count, ports, behaviors, flavors);
  return count == 1 ? Registration{ports[0], behaviors[0]} : Registration{};
}

// A record is JSON lines: each line is parsed as one object, in file order.
std::vector<nlohmann::json> readRecord(const fs::path& path) {
  std::ifstream in(path);
  std::vector<nlohmann::json> lines;
  std::string line;
  while (std::getline(in, line)) lines.push_back(nlohmann::json::parse(line));
  return lines;
}

class CLSMachExceptionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Mach state is reset before each test, and the directory is named by pid, so runs in other
    // processes do not share record or marker files.
    machResetForTesting();
    directory_ = fs::temp_directory_path() / ("kw-mach-" + std::to_string(getpid()));
    fs::create_directories(directory_);
    record_ = (directory_ / "session.clsrecord").string();
    marker_ = (directory_ / "crash_marker").string();
  }
  void TearDown() override { fs::remove_all(directory_); }

  void initializeContext(uint32_t excludedMask = 0) {
    CLSContextParameters parameters;
    parameters.apiKey = "key";
    parameters.sessionIdentifier = "session";
    parameters.recordPath = record_.c_str();
    parameters.markerPath = marker_.c_str();
    parameters.completionHook = &countCompletion;
    // The excluded mask names the exception types that must not be registered.
    parameters.machExceptionMask = excludedMask;
    CLSContextInitialize(parameters);
    ASSERT_TRUE(CLSContextIsInitialized());
  }

  fs::path directory_;
  std::string record_;
  std::string marker_;
};

// 0x0e is EXC_MASK_BAD_ACCESS, BAD_INSTRUCTION and ARITHMETIC (2 + 4 + 8). A version below 15
// drops GUARD, and a debugger drops BREAKPOINT. Excluding BAD_ACCESS removes the 2 and gives 0x0c.
// Excluding CRASH changes nothing, because CRASH is never in the set.
TEST(CLSMachExceptionMaskTest, MaskToRegister) {
  const struct {
    int version;
    bool debugger;
    exception_mask_t excluded;
    exception_mask_t expected;
  } cases[] = {
      {15, false, 0, 0x0e | EXC_MASK_GUARD | EXC_MASK_BREAKPOINT},
      {5, false, 0, 0x0e | EXC_MASK_BREAKPOINT},
      {15, true, 0, 0x0e | EXC_MASK_GUARD},
      {15, false, EXC_MASK_BAD_ACCESS, 0x0c | EXC_MASK_GUARD | EXC_MASK_BREAKPOINT},
      {15, false, EXC_MASK_CRASH, 0x0e | EXC_MASK_GUARD | EXC_MASK_BREAKPOINT},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CLSMachExceptionMaskToRegister(c.version, c.debugger, c.excluded), c.expected)
        << c.version << " " << c.debugger << " " << c.excluded;
  }
}

TEST_F(CLSMachExceptionTest, FirstExceptionIsRecordedForwardedAndEndsTheRegistration) {
  MachTestServer previous;
  // The previous owner is registered before initialization, so the context saves it as an entry to
  // forward to.
  ASSERT_EQ(task_set_exception_ports(mach_task_self(), EXC_MASK_BAD_ACCESS | EXC_MASK_ARITHMETIC,
                                     previous.port(), EXCEPTION_DEFAULT | MACH_EXCEPTION_CODES,
                                     THREAD_STATE_NONE),
            KERN_SUCCESS);
  initializeContext();
  const CLSMachExceptionContext& server = gCLSContext.readOnly->mach;
  ASSERT_NE(server.port, MACH_PORT_NULL);
  // BAD_ACCESS and BREAKPOINT both go to the server, because no debugger is attached; CRASH is
  // never taken.
  EXPECT_EQ(registrationFor(EXC_BAD_ACCESS).port, server.port);
  EXPECT_EQ(registrationFor(EXC_BREAKPOINT).port, server.port);
  EXPECT_EQ(registrationFor(EXC_CRASH).port, MACH_PORT_NULL);
  // Previous entries: the test server's (bad access, arithmetic) and the empty one of the rest.
  ASSERT_EQ(server.count, 2u);
  EXPECT_EQ(server.masks[0], EXC_MASK_BAD_ACCESS | EXC_MASK_ARITHMETIC);
  EXPECT_EQ(server.ports[0], previous.port());

  // KERN_INVALID_ADDRESS is 1, so the forwarded codes and the record read 1 and 0x10 (16).
  const mach_exception_data_type_t codes[] = {KERN_INVALID_ADDRESS, 0x10};
  EXPECT_EQ(machDeliverException(mach_thread_self(), EXC_BAD_ACCESS, codes, 2), KERN_SUCCESS);

  auto forwarded = previous.received();
  ASSERT_EQ(forwarded.size(), 1u);
  EXPECT_EQ(forwarded[0].exception, EXC_BAD_ACCESS);
  EXPECT_EQ(forwarded[0].codes, (std::vector<int64_t>{1, 0x10}));
  EXPECT_EQ(forwarded[0].thread, mach_thread_self());
  // One exception sets the handling state, calls the completion hook once and creates the marker
  // file.
  EXPECT_TRUE(CLSCrashStateIsHandling());
  EXPECT_EQ(gCompletions.load(), 1);
  EXPECT_TRUE(fs::exists(marker_));

  auto lines = readRecord(record_);
  ASSERT_GE(lines.size(), 3u);
  // The record's second line is the Mach exception with names for both type and code;
  // original_ports equals server.count.
  EXPECT_EQ(lines[1],
            nlohmann::json::parse(R"({"mach_exception":{"exception":1,"code":1,"subcode":16,)"
                                  R"("name":"EXC_BAD_ACCESS","code_name":"KERN_INVALID_ADDRESS",)"
                                  R"("original_ports":2}})"));
  // No signal information on this road; the sanitizers' own handlers count as preexisting.
  EXPECT_EQ(lines[2]["signal"].size(), 2u);
  EXPECT_EQ(lines[2]["signal"]["errno"], 0);

  // The types went back to their owners; a second exception goes straight to them.
  EXPECT_EQ(registrationFor(EXC_BAD_ACCESS).port, previous.port());
  EXPECT_EQ(registrationFor(EXC_BREAKPOINT).port, MACH_PORT_NULL);
  // The second exception reaches the previous server directly, so its count rises to 2 while the
  // completion count stays at 1.
  EXPECT_EQ(machDeliverException(mach_thread_self(), EXC_ARITHMETIC, codes, 1), KERN_SUCCESS);
  EXPECT_EQ(previous.received().size(), 2u);
  EXPECT_EQ(gCompletions.load(), 1);
}

TEST_F(CLSMachExceptionTest, SignalsAskedForByTheDelegateAreLeftToTheSignalRoad) {
  // The mask for SIGSEGV excludes only BAD_ACCESS; the other types stay with the server.
  initializeContext(CLSMachExceptionMaskForSignal(SIGSEGV));
  const mach_port_t server = gCLSContext.readOnly->mach.port;
  EXPECT_EQ(registrationFor(EXC_BAD_ACCESS).port, MACH_PORT_NULL);
  EXPECT_EQ(registrationFor(EXC_BAD_INSTRUCTION).port, server);
  EXPECT_EQ(registrationFor(EXC_ARITHMETIC).port, server);
}

TEST_F(CLSMachExceptionTest, SoftwareSignalsOtherThanSegvAreLeftToTheSignalRoad) {
  initializeContext();
  // EXC_SOFTWARE with EXC_SOFT_SIGNAL carries a signal number in the second code; for SIGABRT the
  // handler does nothing, so no handling state and no record file exist.
  const mach_exception_data_type_t abortCodes[] = {EXC_SOFT_SIGNAL, SIGABRT};
  CLSMachExceptionHandleException(MACH_PORT_NULL, mach_thread_self(), mach_task_self(),
                                  EXC_SOFTWARE, abortCodes, 2);
  EXPECT_FALSE(CLSCrashStateIsHandling());
  EXPECT_FALSE(fs::exists(record_));

  // The same path with SIGSEGV is handled and recorded under the name EXC_SOFTWARE.
  const mach_exception_data_type_t segvCodes[] = {EXC_SOFT_SIGNAL, SIGSEGV};
  CLSMachExceptionHandleException(MACH_PORT_NULL, mach_thread_self(), mach_task_self(),
                                  EXC_SOFTWARE, segvCodes, 2);
  EXPECT_TRUE(CLSCrashStateIsHandling());
  EXPECT_EQ(readRecord(record_)[1]["mach_exception"]["name"], "EXC_SOFTWARE");
}

// The entries are searched in order: the first has the wrong mask, the second a null port, and the
// third takes the exception, so only taker receives it.
TEST_F(CLSMachExceptionTest, ForwardingTakesTheFirstValidMatchingEntry) {
  MachTestServer taker;
  MachTestServer other;
  CLSMachExceptionContext context{};
  context.count = 3;
  const struct {
    exception_mask_t mask;
    mach_port_t port;
    exception_behavior_t behavior;
    thread_state_flavor_t flavor;
  } entries[] = {
      {EXC_MASK_ARITHMETIC, other.port(), EXCEPTION_DEFAULT, THREAD_STATE_NONE},    // no match
      {EXC_MASK_BAD_ACCESS, MACH_PORT_NULL, EXCEPTION_DEFAULT, THREAD_STATE_NONE},  // invalid
      {EXC_MASK_BAD_ACCESS, taker.port(), EXCEPTION_DEFAULT | MACH_EXCEPTION_CODES,
       THREAD_STATE_NONE},
  };
  for (int i = 0; i < 3; ++i) {
    context.masks[i] = entries[i].mask;
    context.ports[i] = entries[i].port;
    context.behaviors[i] = entries[i].behavior;
    context.flavors[i] = entries[i].flavor;
  }
  const mach_exception_data_type_t codes[] = {2};
  EXPECT_EQ(CLSMachExceptionForwardToRegisteredPorts(&context, mach_thread_self(), mach_task_self(),
                                                     EXC_BAD_ACCESS, codes, 1),
            KERN_SUCCESS);
  EXPECT_EQ(taker.received().size(), 1u);
  EXPECT_TRUE(other.received().empty());
  // EXC_GUARD matches no entry's mask, so forwarding fails.
  EXPECT_EQ(CLSMachExceptionForwardToRegisteredPorts(&context, mach_thread_self(), mach_task_self(),
                                                     EXC_GUARD, codes, 1),
            KERN_FAILURE);
  // With count 0 the search finds nothing even though the arrays still hold the entries, so count
  // bounds the search.
  context.count = 0;
  EXPECT_EQ(CLSMachExceptionForwardToRegisteredPorts(&context, mach_thread_self(), mach_task_self(),
                                                     EXC_BAD_ACCESS, codes, 1),
            KERN_FAILURE);
}

TEST_F(CLSMachExceptionTest, ForwardingWithStateSendsAndSetsTheThreadState) {
  // The thread state is set to {1, 2, 3} before each forward so the test can see what the server
  // receives and what comes back.
  const thread_t thread = machThreadPortForTid(4242);
  for (exception_behavior_t behavior : {EXCEPTION_STATE, EXCEPTION_STATE_IDENTITY}) {
    SCOPED_TRACE(behavior);
    MachTestServer previous;
    natural_t state[x86_THREAD_STATE64_COUNT] = {1, 2, 3};
    ASSERT_EQ(thread_set_state(thread, x86_THREAD_STATE64, state, x86_THREAD_STATE64_COUNT),
              KERN_SUCCESS);
    const mach_exception_data_type_t codes[] = {1, 0x20};
    EXPECT_EQ(CLSMachExceptionForwardPort(previous.port(), behavior | MACH_EXCEPTION_CODES,
                                          x86_THREAD_STATE64, thread, mach_task_self(),
                                          EXC_BAD_ACCESS, codes, 2),
              KERN_SUCCESS);
    auto got = previous.received();
    ASSERT_EQ(got.size(), 1u);
    // The message id follows the behaviour; only the identity form carries the thread port, so
    // plain STATE sends MACH_PORT_NULL.
    EXPECT_EQ(got[0].id, behavior == EXCEPTION_STATE ? kMachExceptionRaiseStateId
                                                     : kMachExceptionRaiseStateIdentityId);
    EXPECT_EQ(got[0].thread, behavior == EXCEPTION_STATE ? MACH_PORT_NULL : thread);
    ASSERT_EQ(got[0].state.size(), x86_THREAD_STATE64_COUNT);
    EXPECT_EQ(got[0].state[1], 2u);

    natural_t after[THREAD_STATE_MAX];
    mach_msg_type_number_t count = THREAD_STATE_MAX;
    ASSERT_EQ(thread_get_state(thread, x86_THREAD_STATE64, after, &count), KERN_SUCCESS);
    // The server changes the first state word to kMarker in its reply, and the forwarder sets the
    // reply's state on the thread; the second word keeps its value 2.
    EXPECT_EQ(after[0], MachTestServer::kMarker);
    EXPECT_EQ(after[1], 2u);
  }
}

// A refusing handler's KERN_FAILURE comes back as the result. Three codes exceed what a message
// holds, giving MIG_ARRAY_TOO_LARGE. Behaviour 7 is none of the known ones. Thread 999999 has no
// state to read, and a port with no send right gives MACH_SEND_INVALID_DEST.
TEST_F(CLSMachExceptionTest, ForwardingFailures) {
  MachTestServer refusing(KERN_FAILURE);
  const mach_exception_data_type_t codes[] = {1, 2, 3};
  const struct {
    const char* name;
    mach_port_t port;
    exception_behavior_t behavior;
    thread_state_flavor_t flavor;
    thread_t thread;
    mach_msg_type_number_t codeCount;
    kern_return_t expected;
  } cases[] = {
      {"handler refuses", refusing.port(), EXCEPTION_DEFAULT, THREAD_STATE_NONE, mach_thread_self(),
       1, KERN_FAILURE},
      {"too many codes", refusing.port(), EXCEPTION_DEFAULT, THREAD_STATE_NONE, mach_thread_self(),
       3, MIG_ARRAY_TOO_LARGE},
      {"unknown behaviour", refusing.port(), 7, THREAD_STATE_NONE, mach_thread_self(), 1,
       KERN_FAILURE},
      {"state of a thread without one", refusing.port(), EXCEPTION_STATE, x86_THREAD_STATE64,
       machThreadPortForTid(999999), 1, KERN_FAILURE},
      {"dead port", 0x7f0b, EXCEPTION_DEFAULT, THREAD_STATE_NONE, mach_thread_self(), 1,
       MACH_SEND_INVALID_DEST},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CLSMachExceptionForwardPort(c.port, c.behavior, c.flavor, c.thread, mach_task_self(),
                                          EXC_BAD_ACCESS, codes, c.codeCount),
              c.expected)
        << c.name;
  }
}

// A traced process gets no Mach server but still its signal handlers. The child is traced by
// this process (its parent) through PTRACE_SEIZE, which does not stop it, and told over a pipe
// whether that worked.
TEST_F(CLSMachExceptionTest, NotInstalledUnderADebugger) {
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t child =
      kw::testing::startHiddenCase("CLSMachExceptionTest.DISABLED_TracedChild",
                                   {{"KW_MACH_TRACED_CHILD_FD", std::to_string(ready[0])}});
  // The child inherits the read end and learns its number from the environment; the parent keeps
  // only the write end.
  close(ready[0]);
  ASSERT_GT(child, 0);
  // PTRACE_SEIZE attaches without stopping the child, and the child waits on the pipe until it
  // hears whether this worked.
  const bool traced = ptrace(PTRACE_SEIZE, child, nullptr, nullptr) == 0;
  ASSERT_EQ(write(ready[1], traced ? "y" : "n", 1), 1);
  close(ready[1]);
  int status = 0;
  for (;;) {
    ASSERT_EQ(waitpid(child, &status, 0), child);
    if (WIFEXITED(status) || WIFSIGNALED(status)) break;
    // A stop of the traced child: let it go on without delivering anything.
    ptrace(PTRACE_CONT, child, nullptr,
           reinterpret_cast<void*>(static_cast<intptr_t>(WSTOPSIG(status))));
  }
  // The skip comes after the child is reaped, so a refused trace leaves no process behind.
  if (!traced) GTEST_SKIP() << "ptrace is not permitted here";
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // The parent itself is not traced, so it must still report not being debugged.
  EXPECT_FALSE(CLSProcessIsBeingDebugged());
}

// Started by NotInstalledUnderADebugger, which traces it (or says it cannot) before the first
// byte on the pipe arrives.
TEST_F(CLSMachExceptionTest, DISABLED_TracedChild) {
  // The DISABLED_ prefix keeps this out of normal runs, and the environment variable is set only
  // by the parent test.
  const char* fd = std::getenv("KW_MACH_TRACED_CHILD_FD");
  if (fd == nullptr) GTEST_SKIP() << "run by NotInstalledUnderADebugger only";
  char byte = 0;
  ASSERT_EQ(read(std::atoi(fd), &byte, 1), 1);
  if (byte == 'n') return;  // this machine does not allow tracing: nothing to check
  // The read blocks until the parent has tried to trace, so a 'y' guarantees that the tracer is
  // already attached.
  ASSERT_TRUE(CLSProcessIsBeingDebugged());
  initializeContext();
  EXPECT_EQ(gCLSContext.readOnly->mach.port, MACH_PORT_NULL);
  EXPECT_EQ(registrationFor(EXC_BAD_ACCESS).port, MACH_PORT_NULL);
  // No Mach server or registration exists under a tracer, but the SIGSEGV action must still be the
  // crash handler.
  struct sigaction action {};
  sigaction(SIGSEGV, nullptr, &action);
  EXPECT_EQ(action.sa_sigaction, &CLSSignalHandleSignal);
}

}  // namespace

namespace {

TEST(CLSMachExceptionRequestTest, ParsesEachMessageKindWithinWhatArrived) {
  MachExceptionRaiseRequest raise{};
  raise.Head.msgh_id = kMachExceptionRaiseId;
  raise.Head.msgh_size = sizeof(raise);
  raise.thread.name = 0x1207;
  raise.task.name = 0x103;
  raise.exception = EXC_ARITHMETIC;
  // codeCnt claims 9, but the parse keeps only the 2 codes a message holds, so reads stay inside
  // the message.
  raise.codeCnt = 9;  // claims more codes than a message holds
  const int64_t codes[2] = {3, 4};
  memcpy(&raise.code, codes, sizeof(codes));
  CLSMachExceptionRequest parsed = CLSMachExceptionParseRequest(&raise.Head, sizeof(raise));
  EXPECT_EQ(parsed.thread, 0x1207u);
  EXPECT_EQ(parsed.exception, EXC_ARITHMETIC);
  EXPECT_EQ(parsed.codeCount, 2u);
  EXPECT_EQ(parsed.codes[1], 4);
  // Cut short: nothing is read.
  EXPECT_EQ(CLSMachExceptionParseRequest(&raise.Head, sizeof(raise) - 1).exception, 0);

  MachExceptionRaiseStateRequest state{};
  state.Head.msgh_id = kMachExceptionRaiseStateId;
  state.Head.msgh_size = sizeof(state);
  state.thread.name = 0x1207;
  state.exception = EXC_BAD_ACCESS;
  state.codeCnt = 1;
  parsed = CLSMachExceptionParseRequest(&state.Head, sizeof(state));
  // The state form carries no thread, so the parsed thread stays null; switching to the identity
  // id below makes the same bytes give 0x1207.
  EXPECT_EQ(parsed.thread, MACH_PORT_NULL);  // only the identity form carries the thread
  EXPECT_EQ(parsed.exception, EXC_BAD_ACCESS);
  state.Head.msgh_id = kMachExceptionRaiseStateIdentityId;
  EXPECT_EQ(CLSMachExceptionParseRequest(&state.Head, sizeof(state)).thread, 0x1207u);
  // An unknown message id gives an empty request.
  state.Head.msgh_id = 1234;
  EXPECT_EQ(CLSMachExceptionParseRequest(&state.Head, sizeof(state)).exception, 0);
}

// A nonzero number after "TracerPid:" means traced. The field may come first and use a space,
// while "NotTracerPid" does not count. A zero value, a missing field or empty text means not
// traced.
TEST(CLSProcessTest, TracerPidRule) {
  const struct {
    const char* status;
    bool traced;
  } cases[] = {{"Name:\tx\nTracerPid:\t0\n", false},
               {"Name:\tx\nTracerPid:\t4242\n", true},
               {"TracerPid: 7", true},
               {"Name:\tx\nNotTracerPid:\t5\n", false},
               {"Name:\tx\n", false},
               {"", false}};
  for (const auto& c : cases)
    EXPECT_EQ(CLSProcessStatusShowsTracer(c.status), c.traced) << c.status;
  // The test process itself runs with no tracer attached.
  EXPECT_FALSE(CLSProcessIsBeingDebugged());
}

}  // namespace

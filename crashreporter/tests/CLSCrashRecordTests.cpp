// The record lines the capture code writes itself, without a crash.
#include <signal.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "crashreporter/capture/CLSCrashRecord.h"
#include "crashreporter/capture/CLSSignal.h"

namespace {

// Runs one writer callback on a temporary file through CLSFile, flushes, reads back at most 4095
// bytes and parses them as one JSON value; each record line must end in a newline.
nlohmann::json line(const std::function<void(CLSFile*)>& write) {
  FILE* file = tmpfile();
  CLSFile writer;
  CLSFileInitWithDescriptor(&writer, fileno(file));
  write(&writer);
  // Flushes before rewinding; otherwise buffered bytes might not have reached the file yet.
  CLSFileFlush(&writer);
  rewind(file);
  // One byte is held back so the buffer stays zero-terminated; a longer line would be cut short
  // and fail to parse.
  char buffer[4096] = {};
  size_t n = fread(buffer, 1, sizeof(buffer) - 1, file);
  fclose(file);
  std::string text(buffer, n);
  EXPECT_EQ(text.back(), '\n');
  return nlohmann::json::parse(text);
}

// With no exception record, the line is an empty object. With the one-code record, code 2 is named
// KERN_PROTECTION_FAILURE, and the second value in codes does not appear in the line.
TEST(CLSCrashRecordTest, MachExceptionLine) {
  EXPECT_EQ(line([](CLSFile* f) { CLSCrashRecordWriteMachException(nullptr, nullptr, f); }),
            nlohmann::json::parse(R"({"mach_exception":{}})"));
  const kw::mach_exception_data_type_t codes[] = {2, 0x30};
  const CLSMachExceptionRecord oneCode{0, 0, kw::EXC_BAD_ACCESS, codes, 1};
  EXPECT_EQ(line([&](CLSFile* f) { CLSCrashRecordWriteMachException(nullptr, &oneCode, f); }),
            nlohmann::json::parse(R"({"mach_exception":{"exception":1,"code":2,
              "name":"EXC_BAD_ACCESS","code_name":"KERN_PROTECTION_FAILURE","original_ports":0}})"));
}

TEST(CLSCrashRecordTest, SignalLineWithAndWithoutInformation) {
  // Without a context the line reads the installed signal context; earlier tests of this process
  // may have installed one, and this line is about having none.
  const CLSSignalContext* installed = CLSSignalCurrentContext();
  CLSSignalSetCurrentContext(nullptr);
  EXPECT_EQ(line([](CLSFile* f) { CLSCrashRecordWriteSignal(nullptr, nullptr, 0, f); }),
            nlohmann::json::parse(R"({"signal":{"preexisting_handlers":false,"errno":0}})"));
  siginfo_t info{};
  info.si_signo = SIGBUS;
  info.si_code = BUS_ADRERR;
  info.si_addr = reinterpret_cast<void*>(0x5000);
  // si_addr 0x5000 appears as decimal 20480, and the errno argument 4 is written as errno.
  EXPECT_EQ(line([&](CLSFile* f) { CLSCrashRecordWriteSignal(nullptr, &info, 4, f); }),
            nlohmann::json::parse(R"({"signal":{"number":)" + std::to_string(SIGBUS) +
                                  R"(,"code":2,"address":20480,"name":"SIGBUS",)"
                                  R"("code_name":"BUS_ADRERR","preexisting_handlers":false,)"
                                  R"("errno":4}})"));
  // Restores the context so later tests see whatever was installed before.
  CLSSignalSetCurrentContext(installed);
}

TEST(CLSCrashRecordTest, ASignalSentByAProcessHasNoAddress) {
  // Where a fault keeps its address, a sent signal keeps the sender's process and user ids.
  const struct {
    const char* name;
    int signal;
    int code;
    uint64_t address;
  } cases[] = {
      {"kill", SIGSEGV, SI_USER, 0},
      {"tgkill (abort, raise)", SIGABRT, SI_TKILL, 0},
      {"sigqueue", SIGBUS, SI_QUEUE, 0},
      {"a fault", SIGSEGV, SEGV_MAPERR, 0x5000},
      {"an alignment fault", SIGBUS, BUS_ADRALN, 0x5000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    siginfo_t info{};
    info.si_signo = c.signal;
    info.si_code = c.code;
    // A positive si_code marks a fault, which fills si_addr; zero and negative codes mark a signal
    // sent by a process, which fills si_pid and si_uid instead, and the line must then report
    // address 0.
    if (c.code > 0) {
      info.si_addr = reinterpret_cast<void*>(0x5000);
    } else {
      info.si_pid = 4242;
      info.si_uid = 1000;
    }
    const nlohmann::json signal =
        line([&](CLSFile* f) { CLSCrashRecordWriteSignal(nullptr, &info, 0, f); })["signal"];
    EXPECT_EQ(signal["address"], c.address);
    // Negative codes are written as their 64-bit two's-complement value, so SI_USER stays 0 while
    // SI_TKILL and SI_QUEUE become large unsigned numbers.
    EXPECT_EQ(signal["code"], static_cast<uint64_t>(static_cast<int64_t>(c.code)));
  }
}

TEST(CLSCrashRecordTest, Names) {
  const struct {
    int signal;
    int code;
    const char* name;
    const char* codeName;
  } signals[] = {
      // Each code by this platform's value for it.
      {SIGILL, 0, "SIGILL", "ILL_NOOP"},
      {SIGILL, ILL_ILLOPC, "SIGILL", "ILL_ILLOPC"},
      {SIGILL, ILL_ILLOPN, "SIGILL", "ILL_ILLOPN"},
      {SIGILL, ILL_ILLADR, "SIGILL", "ILL_ILLADR"},
      {SIGILL, ILL_ILLTRP, "SIGILL", "ILL_ILLTRP"},
      {SIGILL, ILL_PRVOPC, "SIGILL", "ILL_PRVOPC"},
      {SIGILL, ILL_PRVREG, "SIGILL", "ILL_PRVREG"},
      {SIGILL, ILL_COPROC, "SIGILL", "ILL_COPROC"},
      {SIGILL, ILL_BADSTK, "SIGILL", "ILL_BADSTK"},
      {SIGILL, 99, "SIGILL", "UNKNOWN"},
      {SIGSEGV, SEGV_MAPERR, "SIGSEGV", "SEGV_MAPERR"},
      {SIGSEGV, SEGV_ACCERR, "SIGSEGV", "SEGV_ACCERR"},
      {SIGSEGV, SI_KERNEL, "SIGSEGV", "UNKNOWN"},
      {SIGBUS, 0, "SIGBUS", "BUS_NOOP"},
      {SIGBUS, BUS_ADRERR, "SIGBUS", "BUS_ADRERR"},
      {SIGBUS, BUS_MCEERR_AR, "SIGBUS", "UNKNOWN"},
      // abort() signals its own thread; another process's kill() comes as SI_USER.
      {SIGABRT, SI_TKILL, "SIGABRT", "ABORT"},
      {SIGABRT, SI_USER, "SIGABRT", "ABORT"},
      {SIGABRT, SI_QUEUE, "SIGABRT", "UNKNOWN"},
      {SIGSYS, 1, "SIGSYS", "UNKNOWN"},
      {SIGINT, 0, "UNKNOWN", "UNKNOWN"},
  };
  // Unnamed signals such as SIGINT give UNKNOWN, and so does a code with no name under its signal.
  for (const auto& s : signals) {
    EXPECT_STREQ(CLSSignalName(s.signal), s.name);
    EXPECT_STREQ(CLSSignalCodeName(s.signal, s.code), s.codeName) << s.signal << " " << s.code;
  }
  // 12 is named EXC_GUARD, while 13 and 0 fall outside the named range and give EXC_UNKNOWN.
  EXPECT_STREQ(CLSMachExceptionName(12), "EXC_GUARD");
  EXPECT_STREQ(CLSMachExceptionName(13), "EXC_UNKNOWN");
  EXPECT_STREQ(CLSMachExceptionName(0), "EXC_UNKNOWN");
  // Code names depend on the exception: code 1 has a name under EXC_BAD_ACCESS but not under
  // EXC_ARITHMETIC.
  EXPECT_STREQ(CLSMachExceptionCodeName(kw::EXC_BAD_ACCESS, 1), "KERN_INVALID_ADDRESS");
  EXPECT_STREQ(CLSMachExceptionCodeName(kw::EXC_ARITHMETIC, 1), "UNKNOWN");
}

}  // namespace

/*
 * Writes the crash record: it empties the marker and record files, then writes each section
 * through CLSFile in a fixed order, from the schema through the user sections. Small helpers turn
 * Mach exception numbers, signal numbers and signal codes into the names those sections print.
 * Thread suspension starts before the identity section and is only finished before the first
 * thread section, so the sections in between are written while the other threads stop. Values come
 * from gCLSContext where its parts exist, otherwise from the current signal and exception state,
 * and missing values fall back to null or zero.
 */
#include "crashreporter/capture/CLSCrashRecord.h"

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include "crashreporter/capture/CLSBinaryImages.h"
#include "crashreporter/capture/CLSContext.h"
#include "crashreporter/capture/CLSExceptionInfo.h"
#include "crashreporter/capture/CLSExecutableInfo.h"
#include "crashreporter/capture/CLSHostInfo.h"
#include "crashreporter/capture/CLSProcessInfo.h"
#include "crashreporter/capture/CLSProcessStats.h"
#include "crashreporter/capture/CLSSDKLog.h"
#include "crashreporter/capture/CLSSignalContext.h"
#include "crashreporter/capture/CLSThreadList.h"
#include "crashreporter/capture/CLSUserData.h"

namespace {

// Both go into the schema section, which CLSCrashRecordWrite writes first in every record.
constexpr uint64_t kSchemaVersion = 1;
constexpr uint64_t kExpectedLines = 21;
// Owner read-write, everyone else read-only; it applies only when open creates the file.
constexpr mode_t kRecordMode = 0644;

// Creates the file or empties an existing one, so no bytes of an earlier record remain after the
// new end; O_NOFOLLOW makes the open fail when the last path element is a symbolic link. A null
// path returns -1, the same as a failed open, so callers test a single value.
int openTruncated(const char* path) {
  if (path == nullptr) return -1;
  return open(path, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, kRecordMode);
}

}  // namespace

// The bounds check keeps the index inside the 13 names: 1 gives "EXC_BAD_ACCESS", while 0, 13 or
// -1 all give "EXC_UNKNOWN".
const char* CLSMachExceptionName(int exception) {
  static const char* const kNames[] = {"EXC_UNKNOWN",    "EXC_BAD_ACCESS", "EXC_BAD_INSTRUCTION",
                                       "EXC_ARITHMETIC", "EXC_EMULATION",  "EXC_SOFTWARE",
                                       "EXC_BREAKPOINT", "EXC_SYSCALL",    "EXC_MACH_SYSCALL",
                                       "EXC_RPC_ALERT",  "EXC_CRASH",      "EXC_RESOURCE",
                                       "EXC_GUARD"};
  return exception >= 1 && exception <= 12 ? kNames[exception] : "EXC_UNKNOWN";
}

// Only the two bad-access codes have names; any other exception, or a bad-access with any other
// code, gives "UNKNOWN".
const char* CLSMachExceptionCodeName(int exception, int64_t code) {
  if (exception == kw::EXC_BAD_ACCESS && code == kw::KERN_INVALID_ADDRESS) {
    return "KERN_INVALID_ADDRESS";
  }
  if (exception == kw::EXC_BAD_ACCESS && code == kw::KERN_PROTECTION_FAILURE) {
    return "KERN_PROTECTION_FAILURE";
  }
  return "UNKNOWN";
}

// Names only the crash signals listed here; any other number gives "UNKNOWN".
const char* CLSSignalName(int signal) {
  switch (signal) {
    case SIGILL:
      return "SIGILL";
    case SIGTRAP:
      return "SIGTRAP";
    case SIGABRT:
      return "SIGABRT";
    case SIGFPE:
      return "SIGFPE";
    case SIGBUS:
      return "SIGBUS";
    case SIGSEGV:
      return "SIGSEGV";
    case SIGSYS:
      return "SIGSYS";
    default:
      return "UNKNOWN";
  }
}

const char* CLSSignalCodeName(int signal, int code) {
  // The names go by this platform's own code values; 0 (sent by another process) keeps the
  // record's "no code" names.
  switch (signal) {
    // Each signal has its own table because code values overlap between signals, so a code only
    // means something together with its signal.
    case SIGILL:
      switch (code) {
        case 0:
          return "ILL_NOOP";
        case ILL_ILLOPC:
          return "ILL_ILLOPC";
        case ILL_ILLTRP:
          return "ILL_ILLTRP";
        case ILL_PRVOPC:
          return "ILL_PRVOPC";
        case ILL_ILLOPN:
          return "ILL_ILLOPN";
        case ILL_ILLADR:
          return "ILL_ILLADR";
        case ILL_PRVREG:
          return "ILL_PRVREG";
        case ILL_COPROC:
          return "ILL_COPROC";
        case ILL_BADSTK:
          return "ILL_BADSTK";
        default:
          return "UNKNOWN";
      }
    case SIGBUS:
      switch (code) {
        case 0:
          return "BUS_NOOP";
        case BUS_ADRALN:
          return "BUS_ADRALN";
        case BUS_ADRERR:
          return "BUS_ADRERR";
        case BUS_OBJERR:
          return "BUS_OBJERR";
        default:
          return "UNKNOWN";
      }
    case SIGSEGV:
      switch (code) {
        case 0:
          return "SEGV_NOOP";
        case SEGV_MAPERR:
          return "SEGV_MAPERR";
        case SEGV_ACCERR:
          return "SEGV_ACCERR";
        default:
          return "UNKNOWN";
      }
    case SIGABRT:
      // abort() and raise() send the signal to the own thread (SI_TKILL); kill() sends SI_USER.
      return code == SI_USER || code == SI_TKILL ? "ABORT" : "UNKNOWN";
    // Signals without a code table, such as SIGFPE or SIGTRAP, give "UNKNOWN" whatever their code.
    default:
      return "UNKNOWN";
  }
}

uint64_t CLSSignalFaultAddress(const siginfo_t* info) {
  // A signal sent by a process (kill, tgkill, sigqueue: codes up to 0) carries the sender's
  // process and user ids where a fault carries its address; it has no address of its own.
  if (info == nullptr || info->si_code <= 0) return 0;
  return reinterpret_cast<uintptr_t>(info->si_addr);
}

void CLSCrashRecordWriteSchema(CLSFile* file) {
  CLSFileWriteSectionStart(file, "schema");
  CLSFileWriteHashStart(file);
  CLSFileWriteHashEntryUint64(file, "version", kSchemaVersion);
  CLSFileWriteHashEntryUint64(file, "expected_lines", kExpectedLines);
  CLSFileWriteHashEnd(file);
  CLSFileWriteSectionEnd(file);
}

// With a null exception the section is still written, holding an empty hash.
void CLSCrashRecordWriteMachException(const CLSContext* context,
                                      const CLSMachExceptionRecord* exception, CLSFile* file) {
  CLSFileWriteSectionStart(file, "mach_exception");
  CLSFileWriteHashStart(file);
  if (exception != nullptr) {
    CLSFileWriteHashEntryUint64(file, "exception", static_cast<uint64_t>(exception->exception));
    // With no codes, 0 is passed to the name lookup. "code" and "subcode" are written only when
    // that many codes exist: a codeCount of 1 writes "code" but no "subcode".
    const int64_t code = exception->codeCount >= 1 ? exception->codes[0] : 0;
    if (exception->codeCount >= 1) {
      CLSFileWriteHashEntryUint64(file, "code", static_cast<uint64_t>(exception->codes[0]));
    }
    if (exception->codeCount >= 2) {
      CLSFileWriteHashEntryUint64(file, "subcode", static_cast<uint64_t>(exception->codes[1]));
    }
    CLSFileWriteHashEntryString(file, "name", CLSMachExceptionName(exception->exception));
    CLSFileWriteHashEntryString(file, "code_name",
                                CLSMachExceptionCodeName(exception->exception, code));
    // Taken from the Mach context in the read-only part; 0 when the context or that part is
    // missing.
    const uint64_t ports = context && context->readOnly ? context->readOnly->mach.count : 0;
    CLSFileWriteHashEntryUint64(file, "original_ports", ports);
  }
  CLSFileWriteHashEnd(file);
  CLSFileWriteSectionEnd(file);
}

void CLSCrashRecordWriteSignal(const CLSContext* context, const siginfo_t* info, int savedErrno,
                               CLSFile* file) {
  CLSFileWriteSectionStart(file, "signal");
  CLSFileWriteHashStart(file);
  if (info != nullptr) {
    CLSFileWriteHashEntryUint64(file, "number", static_cast<uint64_t>(info->si_signo));
    // The int is widened to int64_t first, so a negative code is sign-extended: -6 is written as
    // 18446744073709551610.
    CLSFileWriteHashEntryUint64(file, "code",
                                static_cast<uint64_t>(static_cast<int64_t>(info->si_code)));
    CLSFileWriteHashEntryUint64(file, "address", CLSSignalFaultAddress(info));
    CLSFileWriteHashEntryString(file, "name", CLSSignalName(info->si_signo));
    CLSFileWriteHashEntryString(file, "code_name",
                                CLSSignalCodeName(info->si_signo, info->si_code));
  }
  // Without a read-only part, the handler state comes from CLSSignalCurrentContext.
  // "preexisting_handlers" and "errno" are written even when info is null.
  const CLSSignalContext* signalContext =
      context && context->readOnly ? &context->readOnly->signal : CLSSignalCurrentContext();
  CLSFileWriteHashEntryBoolean(file, "preexisting_handlers",
                               CLSSignalHadPreexistingHandlers(signalContext));
  CLSFileWriteHashEntryUint64(file, "errno",
                              static_cast<uint64_t>(static_cast<int64_t>(savedErrno)));
  CLSFileWriteHashEnd(file);
  CLSFileWriteSectionEnd(file);
}

void CLSCrashRecordWriteIdentity(const CLSContext* context, CLSFile* file) {
  const CLSContextReadOnly* ro = context ? context->readOnly : nullptr;
  struct timespec now {};
  uint64_t endedAt = 0;
  // If the clock cannot be read, "ended_at" is still written, as 0, and the log line is the only
  // trace of the failure.
  if (clock_gettime(CLOCK_REALTIME, &now) == 0) {
    endedAt = static_cast<uint64_t>(now.tv_sec);
  } else {
    CLSSDKLog("[Context] Unable to determine current time");
  }

  CLSFileWriteSectionStart(file, "identity");
  CLSFileWriteHashStart(file);
  CLSFileWriteHashEntryString(file, "generator", ro ? ro->generator : nullptr);
  CLSFileWriteHashEntryString(file, "api_key", ro ? ro->apiKey : nullptr);
  CLSFileWriteHashEntryString(file, "identifier", ro ? ro->sessionIdentifier : nullptr);
  CLSFileWriteHashEntryUint64(file, "started_at", ro ? ro->startTime : 0);
  CLSFileWriteHashEntryUint64(file, "ended_at", endedAt);
  // Null optional identifiers are left out entirely, while generator, api_key and identifier are
  // always written, null values included.
  if (ro != nullptr) {
    const struct {
      const char* key;
      const char* value;
    } optional[] = {{"device_id", ro->deviceIdentifier},
                    {"vendor_id", ro->vendorIdentifier},
                    {"advertising_id", ro->advertisingIdentifier},
                    {"install_id", ro->installIdentifier},
                    {"font_token", ro->fontToken}};
    for (const auto& entry : optional) {
      if (entry.value != nullptr) CLSFileWriteHashEntryString(file, entry.key, entry.value);
    }
  }
  CLSFileWriteHashEnd(file);
  CLSFileWriteSectionEnd(file);

  // A second section from the same function: the build facts fixed at start-up, with the same null
  // and zero fallbacks when there is no read-only part.
  CLSFileWriteSectionStart(file, "build");
  CLSFileWriteHashStart(file);
  CLSFileWriteHashEntryString(file, "config", ro ? ro->build.configuration : nullptr);
  CLSFileWriteHashEntryString(file, "compiler", ro ? ro->build.compiler : nullptr);
  CLSFileWriteHashEntryBoolean(file, "debug", ro ? ro->build.debug : 0);
  CLSFileWriteHashEntryBoolean(file, "arc", ro ? ro->build.arc : 0);
  // The OS versions are signed; going through int64_t sign-extends a negative value, so -1 becomes
  // 2^64-1.
  CLSFileWriteHashEntryUint64(
      file, "os_max",
      static_cast<uint64_t>(static_cast<int64_t>(ro ? ro->build.maximumOSVersion : 0)));
  CLSFileWriteHashEntryUint64(
      file, "os_min",
      static_cast<uint64_t>(static_cast<int64_t>(ro ? ro->build.minimumOSVersion : 0)));
  CLSFileWriteHashEnd(file);
  CLSFileWriteSectionEnd(file);
}

// A zero context or type is omitted, and "line" is written only together with a file name.
void CLSFileWriteFrame(const CLSStackFrameRecord* frame, CLSFile* file) {
  CLSFileWriteHashStart(file);
  CLSFileWriteHashEntryUint64(file, "address", frame->address);
  if (frame->context != 0) CLSFileWriteHashEntryUint64(file, "context", frame->context);
  if (frame->type != 0) CLSFileWriteHashEntryUint64(file, "type", frame->type);
  if (frame->fileName != nullptr) {
    CLSFileWriteHashEntryString(file, "file", frame->fileName);
    CLSFileWriteHashEntryUint64(file, "line", frame->lineNumber);
  }
  if (frame->symbol != nullptr) CLSFileWriteHashEntryString(file, "symbol", frame->symbol);
  CLSFileWriteHashEnd(file);
}

// Prefers the exception kept in the writable part; without that part it falls back to
// CLSExceptionCurrentInfo, whose result is checked for null below.
void CLSCrashRecordWriteException(const CLSContext* context, CLSFile* file) {
  const CLSExceptionInfo* info =
      context && context->writable ? &context->writable->exception : CLSExceptionCurrentInfo();
  CLSFileWriteSectionStart(file, "exception");
  CLSFileWriteHashStart(file);
  // Members are written only when a name, a reason or a frame count is present, and otherwise the
  // section holds an empty hash. Once written, name and reason both appear even if one of them is
  // null.
  if (info != nullptr && (info->name != nullptr || info->reason != nullptr || info->frameCount)) {
    CLSFileWriteHashEntryString(file, "name", info->name);
    CLSFileWriteHashEntryString(file, "reason", info->reason);
    // A nonzero count with null frames writes name and reason but no backtrace.
    if (info->frameCount > 0 && info->frames != nullptr) {
      CLSFileWriteHashKey(file, "backtrace");
      CLSFileWriteArrayStart(file);
      for (uint64_t i = 0; i < info->frameCount; ++i) CLSFileWriteFrame(&info->frames[i], file);
      CLSFileWriteArrayEnd(file);
    }
  }
  CLSFileWriteHashEnd(file);
  CLSFileWriteSectionEnd(file);
}

void CLSCrashRecordWrite(const CLSMachExceptionRecord* exception, int savedErrno,
                         const siginfo_t* info, const void* userContext) {
  const CLSContext* context = &gCLSContext;
  const CLSContextReadOnly* ro = context->readOnly;

  // The marker is created or emptied and closed before the record is opened, so it exists even
  // when the record cannot be opened.
  int marker = openTruncated(ro ? ro->markerPath : nullptr);
  if (marker >= 0) close(marker);

  // When the record cannot be opened no section is written, but the completion hook at the end
  // still runs.
  int fd = openTruncated(ro ? ro->recordPath : nullptr);
  if (fd >= 0) {
    CLSFile file;
    CLSFileInitWithDescriptor(&file, fd);
    CLSCrashRecordWriteSchema(&file);
    CLSCrashRecordWriteMachException(context, exception, &file);
    CLSCrashRecordWriteSignal(context, info, savedErrno, &file);

    CLSProcessContext process;
    // Thread capture is prepared from the Mach exception and the interrupted user context before
    // any thread is asked to stop.
    CLSCrashRecordPrepareThreads(exception, userContext, &process);
    // The lines up to the exception read nothing of the other threads: they are written while
    // those threads take the capture signal, instead of after waiting for them.
    CLSProcessStartSuspendingThreads(&process);
    CLSCrashRecordWriteIdentity(context, &file);
    CLSProcessInfoRecordWrite(&file);
    CLSExternalProcessInfoRecordWrite(&file);
    CLSHostRecordWrite(&file);
    CLSExecutableRecordWrite(&file);
    CLSBinaryImagesRecordWrite(&file);
    CLSCrashRecordWriteException(context, &file);
    // Suspension must be complete before the first section that reads other threads' states.
    CLSProcessFinishSuspendingThreads(&process);
    CLSThreadsRecordWrite(&process, &file);
    CLSThreadStateRecordWrite(&process, &file);
    CLSProcessStatsRecordWrite(&file);
    CLSThreadNamesRecordWrite(&process, &file);
    CLSDispatchQueueNamesRecordWrite(&process, &file);
    CLSRuntimeRecordWrite(&process, &file);
    CLSStorageRecordWrite(&file);
    CLSCrashRecordWriteUserSections(&file);
    // Buffered output is flushed before the descriptor closes; the threads are resumed only after
    // the record file is closed.
    CLSFileFlush(&file);
    close(fd);
    CLSProcessResumeThreads(&process);
  }
  // Runs whether or not a record was written, and does nothing when the read-only part or its hook
  // is missing.
  CLSContextRunCompletionHook(context);
}

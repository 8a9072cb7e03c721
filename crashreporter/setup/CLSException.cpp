/*
 * Records uncaught and custom exceptions into one heap-backed store whose pointer is shared with
 * the crash path. Installation saves the previous handler, clears the store and registers the new
 * handler. Each later record frees what the store held, takes new copies of the name and escaped
 * reason, and takes ownership of the frame array. Reasons are percent-escaped and cut at a whole
 * character once their escaped length would pass the record's text limit.
 */
#include "crashreporter/setup/CLSException.h"

#include <dlfcn.h>

#include <cstdlib>
#include <cstring>

#include "crashreporter/capture/CLSFile.h"
#include "crashreporter/capture/CLSSDKLog.h"
#include "platform/text/PercentEncoding.h"

namespace {

// The store this handler fills; the crash path reads the same one (CLSExceptionCurrentInfo).
CLSExceptionInfo* gExceptionInfo = nullptr;

char* copyOrNull(const char* text) {
  return text ? strdup(text) : nullptr;
}

void clearStore(CLSExceptionInfo* info) {
  free(info->name);
  free(info->reason);
  for (uint64_t i = 0; i < info->frameCount; ++i) {
    free(info->frames[i].symbol);
    free(info->frames[i].fileName);
  }
  free(info->frames);
  info->name = nullptr;
  info->reason = nullptr;
  info->frames = nullptr;
  info->frameCount = 0;
}

void store(const char* name, const std::string& escapedReason, CLSStackFrameRecord* frames,
           uint64_t frameCount) {
  CLSExceptionInfo* info = gExceptionInfo;
  // Before installation there is no store, so the frames handed over are freed here.
  if (info == nullptr) {
    free(frames);
    return;
  }
  clearStore(info);
  info->name = copyOrNull(name);
  info->reason = copyOrNull(escapedReason.c_str());
  info->frames = frames;
  info->frameCount = frameCount;
}

}  // namespace

namespace {

// The escaped reason, cut to the whole characters whose escapes fit in the record's longest
// text, so a long reason still decodes.
std::string escapedReason(const std::string& reason) {
  size_t length = 0;
  size_t characterStart = 0;
  for (size_t i = 0; i < reason.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(reason[i]);
    // Any byte not of the form 10xxxxxx starts a UTF-8 character. Kept bytes cost 1 and escaped
    // ones 3. When the running cost passes the limit, the text is cut before the character being
    // counted, so for "aé" overflowing at é's second byte only "a" is escaped.
    if ((c & 0xc0) != 0x80) characterStart = i;
    length += kw::percentEncodeSetKeeps(kw::PercentEncodeSet::URLCharacters, reason[i]) ? 1 : 3;
    if (length > CLSFileStringLimit) return CLSPercentEscape(reason.substr(0, characterStart));
  }
  return CLSPercentEscape(reason);
}

}  // namespace

std::string CLSPercentEscape(const std::string& text) {
  return kw::percentEncode(text, kw::PercentEncodeSet::URLCharacters);
}

void CLSExceptionInstallHandler(CLSExceptionInfo* info) {
  // The previous handler is read before this one replaces it; otherwise the chain would point back
  // at itself.
  info->previousHandler = kw::uncaughtExceptionHandler();
  clearStore(info);  // the store comes zeroed; anything already in it is the heap's
  gExceptionInfo = info;
  CLSExceptionSetCurrentInfo(info);
  kw::setUncaughtExceptionHandler(&CLSExceptionHandleUncaughtException);
}

void CLSExceptionHandleUncaughtException(const kw::Exception& exception) {
  const std::vector<uintptr_t>& addresses = exception.callStackReturnAddresses();
  auto* frames =
      static_cast<CLSStackFrameRecord*>(calloc(addresses.size() + 1, sizeof(CLSStackFrameRecord)));
  uint64_t count = 0;
  for (uintptr_t address : addresses) {
    // Zero addresses are skipped, and a failed allocation leaves the count at 0.
    if (address == 0 || frames == nullptr) continue;
    frames[count++].address = address;
  }
  store(exception.name().c_str(), escapedReason(exception.reason()), frames, count);

  const CLSExceptionInfo* info = gExceptionInfo;
  kw::UncaughtExceptionHandler previous = info ? info->previousHandler : nullptr;
  if (previous == nullptr) return;
  // Only a handler the loader can name is trusted to be called; one known to end the
  // process itself is left out.
  Dl_info symbolInfo{};
  if (dladdr(reinterpret_cast<const void*>(previous), &symbolInfo) == 0) return;
  if (symbolInfo.dli_sname == nullptr) return;
  if (strcmp(symbolInfo.dli_sname, "TFHandleExceptions") == 0) return;
  previous(exception);
}

void CLSExceptionRecordCustom(const char* name, const char* reason,
                              const std::vector<CLSStackFrame>& frames) {
  auto* records =
      static_cast<CLSStackFrameRecord*>(calloc(frames.size() + 1, sizeof(CLSStackFrameRecord)));
  uint64_t count = 0;
  for (const CLSStackFrame& frame : frames) {
    if (records == nullptr) break;
    CLSStackFrameRecord& record = records[count++];
    record.address = frame.address;
    // An empty symbol or file name is stored as null, and a null reason is treated as empty.
    record.symbol = frame.symbol.empty() ? nullptr : strdup(frame.symbol.c_str());
    record.fileName = frame.fileName.empty() ? nullptr : strdup(frame.fileName.c_str());
    record.lineNumber = frame.lineNumber;
  }
  store(name, escapedReason(reason ? reason : ""), records, count);
}

#include "platform/foundation/Exception.h"

#include <cxxabi.h>
#include <dlfcn.h>
#include <execinfo.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <typeinfo>

#include "platform/foundation/Singleton.h"

namespace kw {
namespace {

constexpr int kMaxFrames = 128;

std::string demangle(const char* symbol) {
  int status = 0;
  std::unique_ptr<char, decltype(&free)> readable(
      abi::__cxa_demangle(symbol, nullptr, nullptr, &status), &free);
  return status == 0 && readable ? std::string(readable.get()) : std::string(symbol);
}

std::string imageName(const char* path) {
  if (!path || !*path) return "???";
  const char* slash = strrchr(path, '/');
  return slash ? slash + 1 : path;
}

std::string typeName(const std::type_info* type) {
  return type ? demangle(type->name()) : std::string("unknown");
}

std::atomic<UncaughtExceptionHandler> handlerSlot{nullptr};
std::once_flag terminateInstalled;
[[maybe_unused]] const bool gHandlerReset = registerTestReset([] { handlerSlot.store(nullptr); });
thread_local bool handlingUncaught = false;

// Turns whatever is escaping into the Exception the handler expects.
Exception currentAsException() {
  try {
    throw;
  } catch (const Exception& e) {
    return e;
  } catch (const std::exception& e) {
    return Exception(typeName(&typeid(e)), e.what());
  } catch (...) {
    return Exception(typeName(abi::__cxa_current_exception_type()), "");
  }
}

[[noreturn]] void terminateWithHandler() {
  // A handler that itself lets an exception escape lands here again on the same thread;
  // other threads may still report their own exception meanwhile.
  if (!handlingUncaught && std::current_exception()) {
    handlingUncaught = true;
    if (UncaughtExceptionHandler handler = handlerSlot.load()) {
      try {
        handler(currentAsException());
      } catch (...) {
        // Nothing may stop the abort below.
      }
    }
  }
  std::abort();
}

}  // namespace

// Out of line so that, whatever wraps backtrace() (a sanitizer does), the stack starts with
// this function and then the constructor, as the platform's starts with its raising machinery.
[[gnu::noinline]] std::vector<uintptr_t> Exception::captureReturnAddresses() {
  void* frames[kMaxFrames];
  int count = backtrace(frames, kMaxFrames);
  auto* inConstructor = __builtin_return_address(0);
  int first = 0;
  for (int i = 1; i < count; ++i) {
    if (frames[i] == inConstructor) {
      first = i - 1;
      break;
    }
  }
  std::vector<uintptr_t> addresses;
  for (int i = first; i < count; ++i) addresses.push_back(reinterpret_cast<uintptr_t>(frames[i]));
  return addresses;
}

Exception::Exception(std::string name, std::string reason, Dictionary userInfo)
    : name_(std::move(name)),
      reason_(std::move(reason)),
      userInfo_(std::move(userInfo)),
      addresses_(captureReturnAddresses()) {
  symbols_.reserve(addresses_.size());
  for (size_t i = 0; i < addresses_.size(); ++i) {
    symbols_.push_back(callStackSymbol(i, addresses_[i]));
  }
}

void raise(std::string name, std::string reason, Dictionary userInfo) {
  throw Exception(std::move(name), std::move(reason), std::move(userInfo));
}

std::string callStackSymbol(size_t index, uintptr_t address) {
  Dl_info info{};
  // A return address points after the call; when the call ends its function that is already
  // the next symbol, so look up the call itself.
  bool found = address != 0 && dladdr(reinterpret_cast<void*>(address - 1), &info) != 0;
  std::string image = found ? imageName(info.dli_fname) : "???";
  std::string symbol;
  uintptr_t base = 0;
  if (found && info.dli_sname) {
    symbol = demangle(info.dli_sname);
    base = reinterpret_cast<uintptr_t>(info.dli_saddr);
  } else {
    base = found ? reinterpret_cast<uintptr_t>(info.dli_fbase) : 0;
    char baseText[32];
    snprintf(baseText, sizeof baseText, "0x%lx", static_cast<unsigned long>(base));
    symbol = baseText;
  }
  char prefix[96];
  snprintf(prefix, sizeof prefix, "%-3zu %-35s 0x%016lx ", index, image.c_str(),
           static_cast<unsigned long>(address));
  return std::string(prefix) + symbol + " + " + std::to_string(address - base);
}

void setUncaughtExceptionHandler(UncaughtExceptionHandler handler) {
  std::call_once(terminateInstalled, [] { std::set_terminate(&terminateWithHandler); });
  handlerSlot.store(handler);
}

UncaughtExceptionHandler uncaughtExceptionHandler() {
  return handlerSlot.load();
}

}  // namespace kw

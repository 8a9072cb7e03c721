// Named exceptions, as the platform raises them ("IllegalArgumentException" with a reason
// and a user-info dictionary), and the process-wide uncaught-exception handler slot.
//
// An Exception records the call stack where it is created: `callStackReturnAddresses()`
// and one text line per frame in the platform's style,
//   "3   kernwell                            0x000055d0c0a1b2c3 GAI::dispatch() + 42"
// (index, image, address, symbol "+" offset; an address without a symbol shows the image's
// base address "+" the offset in the image). Frames 0 and 1 are the exception's own
// creation, as on the platform where the first two frames are the raising machinery.
// Symbols come from the dynamic symbol table, so executables must export theirs
// (link with -rdynamic) for names to appear.
//
// Uncaught exceptions: once a handler is set, an exception that escapes on any thread is
// handed to it (a kw::Exception as it is; any other std::exception as an Exception named
// after its type with what() as reason, its stack taken where the escape is noticed), then
// the process aborts with SIGABRT. Handlers chain by hand: a new handler keeps the one it
// replaced and calls it. The slot holds plain functions so a handler can be compared with
// and looked up by address (dladdr).
#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <vector>

#include "platform/foundation/Value.h"

namespace kw {

class Exception : public std::exception {
 public:
  Exception(std::string name, std::string reason, Dictionary userInfo = {});

  const std::string& name() const { return name_; }
  const std::string& reason() const { return reason_; }
  const Dictionary& userInfo() const { return userInfo_; }
  // Return addresses, innermost first.
  const std::vector<uintptr_t>& callStackReturnAddresses() const { return addresses_; }
  // One line per address, in the format of the file comment.
  const std::vector<std::string>& callStackSymbols() const { return symbols_; }

  // The reason, as the platform's description of an exception.
  const char* what() const noexcept override { return reason_.c_str(); }

 private:
  static std::vector<uintptr_t> captureReturnAddresses();

  std::string name_;
  std::string reason_;
  Dictionary userInfo_;
  std::vector<uintptr_t> addresses_;
  std::vector<std::string> symbols_;
};

// Throws Exception{name, reason, userInfo}.
[[noreturn]] void raise(std::string name, std::string reason, Dictionary userInfo = {});

// Formats one stack line for `address` at position `index` (see the file comment).
std::string callStackSymbol(size_t index, uintptr_t address);

using UncaughtExceptionHandler = void (*)(const Exception& exception);

// Installs `handler` (nullptr: none) for exceptions that escape. The first call also takes
// over std::terminate for the process. Returns nothing; read the old one first to chain.
void setUncaughtExceptionHandler(UncaughtExceptionHandler handler);
UncaughtExceptionHandler uncaughtExceptionHandler();

}  // namespace kw

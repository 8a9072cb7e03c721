// Start-up and normal running, never at crash time: the functions here may allocate and take
// locks.
//
// CLSStackFrame: one frame of a crash report's thread or exception backtrace, as the report
// reader rebuilds it from a record and symbolication fills it in. A plain value; not
// thread-safe. An empty `symbol` or `fileName` means the frame has none.
#pragma once

#include <cstdint>
#include <string>

struct CLSStackFrame {
  uint64_t address = 0;
  std::string symbol;
  std::string fileName;
  uint64_t lineNumber = 0;
  // Distance from the symbol's start, once symbolicated.
  uint64_t offset = 0;
  uint32_t importance = 0;

  static CLSStackFrame stackFrame() { return {}; }
  static CLSStackFrame stackFrameWithAddress(uint64_t address) {
    CLSStackFrame frame;
    frame.address = address;
    return frame;
  }

  // "{[0x<address>] <file> - <symbol>:<line>}" with a file name, else
  // "{[0x<address> + <line>] <symbol>}"; a missing symbol or file prints "(null)".
  std::string description() const;
};

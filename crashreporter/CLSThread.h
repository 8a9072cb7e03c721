// CLSThread: one thread of a crash report, as the report reader rebuilds it from a record's
// thread lines. A plain value; not thread-safe.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "crashreporter/setup/CLSStackFrame.h"
#include "platform/foundation/Value.h"

class CLSThread {
 public:
  // Bit of `importance` that marks the crashed thread.
  static constexpr uint32_t kCrashedBit = 4;

  const std::string& pthreadName() const { return pthreadName_; }
  void setPthreadName(std::string name) { pthreadName_ = std::move(name); }
  const std::string& dispatchQueueName() const { return dispatchQueueName_; }
  void setDispatchQueueName(std::string name) { dispatchQueueName_ = std::move(name); }
  const std::vector<CLSStackFrame>& frames() const { return frames_; }
  void setFrames(std::vector<CLSStackFrame> frames) { frames_ = std::move(frames); }
  const kw::Dictionary& registers() const { return registers_; }
  void setRegisters(kw::Dictionary registers) { registers_ = std::move(registers); }
  uint32_t importance() const { return importance_; }
  void setImportance(uint32_t importance) { importance_ = importance; }

  bool crashed() const { return (importance_ & kCrashedBit) != 0; }
  void setCrashed(bool crashed) {
    importance_ = crashed ? (importance_ | kCrashedBit) : (importance_ & ~kCrashedBit);
  }

 private:
  std::string pthreadName_;
  std::string dispatchQueueName_;
  std::vector<CLSStackFrame> frames_;
  kw::Dictionary registers_;
  uint32_t importance_ = 0;
};

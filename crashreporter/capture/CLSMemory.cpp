#include "crashreporter/capture/CLSMemory.h"

#include <sys/uio.h>
#include <unistd.h>

#include <cstring>

#include "platform/text/Hex.h"

bool CLSReadMemory(uintptr_t address, void* destination, size_t length) {
  if (length == 0) return true;
  struct iovec local {
    destination, length
  };
  struct iovec remote {
    reinterpret_cast<void*>(address), length
  };
  ssize_t read = process_vm_readv(getpid(), &local, 1, &remote, 1, 0);
  return read >= 0 && static_cast<size_t>(read) == length;
}

bool CLSReadStringSafely(uintptr_t address, const char** out, size_t maximumLength) {
  for (size_t i = 0; i < maximumLength; ++i) {
    char c;
    if (!CLSReadMemory(address + i, &c, 1)) return false;
    if (c == '\0') break;
    if (i + 1 == maximumLength) return false;  // no terminator within the limit
  }
  if (out != nullptr) *out = reinterpret_cast<const char*>(address);
  return true;
}

void CLSHexEncode(const uint8_t* bytes, size_t length, char* buffer) {
  if (bytes == nullptr) {
    buffer[0] = '\0';
    return;
  }
  *kw::hexEncodeTo(std::span(bytes, length), buffer) = '\0';
}

void CLSUUIDBytesToHex(uintptr_t address, char* buffer) {
  uint8_t bytes[16];
  if (!CLSReadMemory(address, bytes, sizeof(bytes))) {
    memcpy(buffer, "(invalid)", sizeof("(invalid)"));
    return;
  }
  CLSHexEncode(bytes, sizeof(bytes), buffer);
}

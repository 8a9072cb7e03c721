// Small Mach-O images built byte by byte for the slice reader's tests and fuzz seeds.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace machotest {

using Bytes = std::vector<uint8_t>;

// Appends in the host's byte order through memcpy, as the thin image's fields are read. putBig32
// below is for the big-endian fat header.
inline void put32(Bytes& b, uint32_t v) {
  const size_t at = b.size();
  b.resize(at + 4);
  memcpy(b.data() + at, &v, 4);
}
inline void put64(Bytes& b, uint64_t v) {
  const size_t at = b.size();
  b.resize(at + 8);
  memcpy(b.data() + at, &v, 8);
}
inline void putBig32(Bytes& b, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) b.push_back(static_cast<uint8_t>(v >> shift));
}

// Defaults describe a 64-bit arm64 executable. uuidSeed makes slices tell apart by UUID.
struct Thin {
  bool is64 = true;
  int32_t cpuType = 0x0100000C;  // arm64
  int32_t cpuSubtype = 0;
  uint8_t uuidSeed = 0;  // UUID bytes seed, seed+1, ..., seed+15
  uint64_t textSize = 0x4000;
  uint32_t version = 0x00070100;  // 7.1.0
  uint32_t sdk = 0x00080400;      // 8.4.0
  uint32_t cryptid = 0;
  // Added to the four load commands actually written, so a nonzero value makes the header's count
  // exceed the commands present.
  uint32_t extraCommandCount = 0;  // claims more commands than there are
};

// Builds four load commands first, because the header needs their count and total size. For 64
// bits the commands take 72+24+16+24 = 136 bytes, and with the 32-byte header the image is 168
// bytes.
inline Bytes thin(const Thin& t) {
  Bytes commands;
  // __TEXT segment
  if (t.is64) {
    put32(commands, 0x19);
    // 72 bytes: command and size (8), a 16-byte name, four 64-bit fields (32) and four 32-bit
    // fields (16).
    put32(commands, 72);
    const char name[16] = "__TEXT";
    commands.insert(commands.end(), name, name + 16);
    put64(commands, 0x100000000);  // vmaddr
    put64(commands, t.textSize);
    put64(commands, 0);
    put64(commands, t.textSize);
    put32(commands, 5);
    put32(commands, 5);
    put32(commands, 0);
    put32(commands, 0);
  } else {
    put32(commands, 0x1);
    // 56 bytes: the same layout with four 32-bit address and size fields in place of the 64-bit
    // ones.
    put32(commands, 56);
    const char name[16] = "__TEXT";
    commands.insert(commands.end(), name, name + 16);
    put32(commands, 0x4000);
    put32(commands, static_cast<uint32_t>(t.textSize));
    put32(commands, 0);
    put32(commands, static_cast<uint32_t>(t.textSize));
    put32(commands, 5);
    put32(commands, 5);
    put32(commands, 0);
    put32(commands, 0);
  }
  put32(commands, 0x1b);  // LC_UUID
  put32(commands, 24);
  for (int i = 0; i < 16; ++i) commands.push_back(static_cast<uint8_t>(t.uuidSeed + i));
  put32(commands, 0x25);  // LC_VERSION_MIN_IPHONEOS
  put32(commands, 16);
  put32(commands, t.version);
  put32(commands, t.sdk);
  put32(commands, t.is64 ? 0x2c : 0x21);  // encryption info
  put32(commands, t.is64 ? 24 : 20);
  put32(commands, 0);
  put32(commands, 0);
  put32(commands, t.cryptid);
  // The 64-bit form carries one more 32-bit word, which is why its declared size is 24 rather than
  // 20.
  if (t.is64) put32(commands, 0);

  Bytes b;
  put32(b, t.is64 ? 0xfeedfacf : 0xfeedface);
  put32(b, static_cast<uint32_t>(t.cpuType));
  put32(b, static_cast<uint32_t>(t.cpuSubtype));
  put32(b, 2);  // executable
  put32(b, 4 + t.extraCommandCount);
  put32(b, static_cast<uint32_t>(commands.size()));
  put32(b, 0);
  // The 64-bit header has one more reserved word, making it 32 bytes against 28.
  if (t.is64) put32(b, 0);
  b.insert(b.end(), commands.begin(), commands.end());
  return b;
}

// A fat file of the given thin slices, each at a 4096-byte boundary, in table order.
inline Bytes fat(const std::vector<Thin>& slices) {
  std::vector<Bytes> bodies;
  for (const Thin& t : slices) bodies.push_back(thin(t));
  Bytes b;
  putBig32(b, 0xcafebabe);
  putBig32(b, static_cast<uint32_t>(slices.size()));
  // Table offsets advance by 4096 per slice and do not depend on the body sizes. This matches the
  // padding below only while each body is under 4096 bytes, as the 168-byte images built here are.
  uint32_t offset = 4096;
  for (size_t i = 0; i < slices.size(); ++i) {
    putBig32(b, static_cast<uint32_t>(slices[i].cpuType));
    putBig32(b, static_cast<uint32_t>(slices[i].cpuSubtype));
    putBig32(b, offset);
    putBig32(b, static_cast<uint32_t>(bodies[i].size()));
    // The alignment field 12 gives 2^12 = 4096, the boundary the bodies are padded to.
    putBig32(b, 12);
    offset += 4096;
  }
  for (const Bytes& body : bodies) {
    // Rounds the length up to the next multiple of 4096. With two slices, the 48-byte header pads
    // to 4096 and the first body starts there, then the end pads to 8192 for the second.
    b.resize((b.size() + 4095) / 4096 * 4096, 0);
    b.insert(b.end(), body.begin(), body.end());
  }
  return b;
}

}  // namespace machotest

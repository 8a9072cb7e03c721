// Crash records are read back after a restart from files a dying process wrote, perhaps only
// in part, perhaps damaged since. Any bytes must read without a crash; a record that reads as
// valid must become an upload file that protobuf-c unpacks again.
#include <dlfcn.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "crashreporter/CLSCrashFile.h"
#include "crashreporter/proto/durodezazar.pb-c.h"
#include "platform/device/TemporaryDeviceRoot.h"
#include "platform/foundation/Value.h"

namespace {

// A device root for the whole run in the program's temporary folder (in memory under the fuzz
// scripts), removed when the program exits: every input writes its files anew, which a busy
// disk holds up.
std::filesystem::path makeRoot() {
  const std::filesystem::path root = kw::useTemporaryDeviceRoot();
  std::filesystem::create_directories(root / "records");
  return root;
}

void writeHostFile(const std::filesystem::path& path, const uint8_t* data, size_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

// Every image of the seeds maps onto this program, so symbolication really calls dladdr.
kw::Dictionary uuidMap() {
  Dl_info self{};
  dladdr(reinterpret_cast<const void*>(&makeRoot), &self);
  const auto base = static_cast<int64_t>(reinterpret_cast<uintptr_t>(self.dli_fbase));
  return kw::dict({{"00112233445566778899aabbccddeeff", kw::Value(base)},
                   {"ffeeddccbbaa99887766554433221100", kw::Value(base)}});
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::filesystem::path root = makeRoot();
  static const kw::Dictionary map = uuidMap();
  writeHostFile(root / "records/fuzz.clsrecord", data, size);
  // The user log beside the record gets the same bytes.
  writeHostFile(root / "records/fuzz.clslog", data, size);

  CLSCrashFile file("/records/fuzz.clsrecord");
  file.setProcessingExecutableUUID(std::string("00112233445566778899aabbccddeeff"));
  file.symbolicateWithUUIDMap(map);
  (void)file.customKeys();
  (void)file.binaryImageUUIDs();
  (void)file.crashedOnDate();
  if (!file.writeCLSFileToPath("/records/fuzz.cls")) {
    if (file.isValid()) std::abort();  // a valid record must always be written
    return 0;
  }
  std::ifstream in(root / "records/fuzz.cls", std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  Durodezazar__Session* session = durodezazar__session__unpack(
      nullptr, bytes.size(), reinterpret_cast<const uint8_t*>(bytes.data()));
  if (session == nullptr) std::abort();
  durodezazar__session__free_unpacked(session, nullptr);
  return 0;
}

/*
 * Builds the executable record at start-up. The loader supplies the main program's image,
 * /proc/self/exe supplies its path, and the bundle supplies its facts. CLSExecutableSliceLists
 * walks the executable file's slices with CLSMachO for the architecture and identifier lists. When
 * no slice parses as Mach-O, it falls back to the running build's architecture and build
 * identifier. CLSExecutableInfoFill copies every text through the caller's copy function, which
 * lets CLSExecutableInfoInitialize place the texts in the context's read-only region before
 * CLSExecutableInfoSetCurrent publishes the record.
 */
#include "crashreporter/setup/CLSExecutableInfoSetup.h"

#include <link.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "crashreporter/capture/CLSMemory.h"
#include "crashreporter/setup/CLSBinaryImagesSetup.h"
#include "crashreporter/setup/CLSBundleFacts.h"
#include "crashreporter/setup/CLSContextStore.h"
#include "crashreporter/setup/CLSMachO.h"
#include "platform/device/MainBundle.h"

namespace {

// The main program is the loader's first object.
int firstImage(dl_phdr_info* info, size_t, void* data) {
  auto* image = static_cast<CLSBinaryImage*>(data);
  CLSBinaryImageFillFromHeaders(info, nullptr, image);
  // Returning nonzero stops dl_iterate_phdr after its first object, so only the main program fills
  // the image.
  return 1;
}

std::string executablePath() {
  char buffer[4096];
  // readlink appends no terminator, so one byte is held back for it; a path of 4096 bytes or more
  // comes back cut to 4095.
  const ssize_t length = readlink("/proc/self/exe", buffer, sizeof(buffer) - 1);
  // A failed readlink gives the empty path, which the caller reports as "(uninitialized)".
  if (length <= 0) return "";
  buffer[length] = '\0';
  return buffer;
}

bool isValidUTF8(const std::string& text) {
  for (size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    // The lead byte gives the count of continuation bytes: C3 gives 1 and E2 gives 2. A stray
    // continuation byte, or a lead byte from F8 up, falls through to 4 and is rejected.
    const size_t extra = c < 0x80             ? 0
                         : (c & 0xe0) == 0xc0 ? 1
                         : (c & 0xf0) == 0xe0 ? 2
                         : (c & 0xf8) == 0xf0 ? 3
                                              : 4;
    // A sequence needs extra + 1 bytes from i, so with two bytes left and a lead byte asking for 2
    // more, 2 <= 2 rejects the text.
    if (extra > 3 || text.size() - i <= extra) return false;
    for (size_t k = 1; k <= extra; ++k) {
      if ((static_cast<unsigned char>(text[i + k]) & 0xc0) != 0x80) return false;
    }
    i += extra + 1;
  }
  return true;
}

std::string infoString(const char* key) {
  const kw::Dictionary info = kw::MainBundle::infoDictionary();
  const auto found = info.find(key);
  const std::string* text = found != info.end() ? found->second.asString() : nullptr;
  // A missing key and a value that is not a string both give "".
  return text ? *text : "";
}

}  // namespace

// Each Mach-O slice appends its architecture and its UUIDs (several in one slice are joined with
// ':'), so a fat file with arm64 then x86_64 slices gives "arm64:x86_64". The version fields and
// the text size keep the last values seen, and the encryption flag is set if any slice says so.
void CLSExecutableSliceLists(const char* path, const uint8_t* runningIdentifier,
                             std::string* architectures, std::string* uuids,
                             std::string* minimumOSVersion, std::string* builtSDKVersion,
                             bool* encrypted, uint64_t* textSize) {
  CLSMachOFile file;
  // A file that cannot be opened or mapped, including the empty path, leaves every output as the
  // caller set it.
  if (!CLSMachOFileInitWithPath(&file, path)) return;
  bool machO = false;
  CLSMachOFileEnumerateSlices(&file, [&](const CLSMachOSlice& found) {
    CLSMachOSlice slice = found;
    std::string sliceUUIDs;
    const bool isMachO = CLSMachOSliceEnumerateLoadCommands(
        &slice, [&](uint32_t type, uint32_t size, const uint8_t* command) {
          if (type == CLSMachOLoadCommandUUID) {
            char hex[33];
            if (const uint8_t* bytes = CLSMachOGetUUID(command, size)) {
              CLSHexEncode(bytes, 16, hex);
              if (!sliceUUIDs.empty()) sliceUUIDs += ":";
              sliceUUIDs += hex;
            }
          } else if (type == CLSMachOLoadCommandVersionMinIPhoneOS ||
                     type == CLSMachOLoadCommandVersionMinMacOSX) {
            *minimumOSVersion = CLSMachOVersionString(CLSMachOGetMinimumOSVersion(command, size));
            *builtSDKVersion = CLSMachOVersionString(CLSMachOGetSDKVersion(command, size));
          } else if (type == CLSMachOLoadCommandEncryptionInfo ||
                     type == CLSMachOLoadCommandEncryptionInfo64) {
            *encrypted = *encrypted || CLSMachOGetEncrypted(command, size);
          } else if (uint64_t text = CLSMachOGetTextSegmentSize(type, command, size)) {
            *textSize = text;
          }
        });
    // A slice whose header is not Mach-O adds nothing, so an ELF file's single slice leaves machO
    // false.
    if (!isMachO) return;
    machO = true;
    if (!architectures->empty()) *architectures += ":";
    *architectures += CLSMachOSliceGetArchitectureName(slice);
    if (!sliceUUIDs.empty()) {
      if (!uuids->empty()) *uuids += ":";
      *uuids += sliceUUIDs;
    }
  });
  // The mapping is released before the fallback, which uses only the running program.
  CLSMachOFileDestroy(&file);
  if (machO) return;
  // Not Mach-O: one slice, the running one, identified by the loaded program's build-id.
  *architectures = CLSMachOSliceGetArchitectureName(CLSMachOSliceGetCurrent());
  // Without a running identifier the uuids list stays empty.
  if (runningIdentifier != nullptr) {
    char hex[33];
    CLSUUIDBytesToHex(reinterpret_cast<uintptr_t>(runningIdentifier), hex);
    *uuids = hex;
  }
}

void CLSExecutableInfoFill(CLSExecutableInfo* info, const CLSTextCopy& copy) {
  // Zeroing first means the image fields stay zero whenever the path is missing or not valid
  // UTF-8.
  memset(info, 0, sizeof(*info));
  CLSBinaryImage image{};
  dl_iterate_phdr(&firstImage, &image);
  const std::string path = executablePath();
  if (path.empty()) {
    info->path = copy("(uninitialized)");
  } else if (!isValidUTF8(path)) {
    info->path = copy("(path invalid)");
  } else {
    info->path = copy(path.c_str());
    // The loader's image fields are stored only together with a usable path.
    info->loadAddress = image.loadAddress;
    info->size = image.size;
    info->uuid = image.uuid;
  }

  std::string bundleIdentifier = CLSApplicationBundleIdentifier();
  info->bundleIdentifier = copy(bundleIdentifier.c_str());
  info->version = copy(CLSApplicationBundleVersion().c_str());
  info->displayVersion = copy(CLSApplicationShortBundleVersion().c_str());
  info->displayName = copy(CLSApplicationName().c_str());
  info->architecture = copy(CLSMachOSliceGetArchitectureName(CLSMachOSliceGetCurrent()));

  std::string architectures, uuids, minimumOS, builtSDK;
  bool encrypted = false;
  uint64_t textSize = 0;
  // The loaded image's identifier is passed so that an ELF program still gets one UUID.
  CLSExecutableSliceLists(path.c_str(), image.uuid, &architectures, &uuids, &minimumOS, &builtSDK,
                          &encrypted, &textSize);
  info->encrypted = encrypted;
  // An ELF program carries no version-minimum command; its bundle states the same facts.
  if (minimumOS.empty()) minimumOS = infoString("MinimumOSVersion");
  if (builtSDK.empty()) builtSDK = infoString("DTPlatformVersion");
  info->architectures = copy(architectures.c_str());
  info->uuids = copy(uuids.c_str());
  // The versions stay null rather than empty texts when neither the file nor the bundle gives
  // them, while the architecture and UUID lists are copied even when empty.
  info->minimumOSVersion = minimumOS.empty() ? nullptr : copy(minimumOS.c_str());
  info->builtSDKVersion = builtSDK.empty() ? nullptr : copy(builtSDK.c_str());
}

void CLSExecutableInfoInitialize() {
  // The record size is rounded up to a multiple of 8, so a 100-byte record asks for 104.
  auto* info = static_cast<CLSExecutableInfo*>(
      CLSAllocatorSafeMalloc(CLSContextAllocator(), (sizeof(CLSExecutableInfo) + 7) & ~size_t{7},
                             CLSAllocationKindReadOnly));
  // On allocation failure nothing is filled and no record is set.
  if (info == nullptr) return;
  CLSExecutableInfoFill(info, [](const char* text) { return CLSContextCopyString(text); });
  CLSExecutableInfoSetCurrent(info);
}

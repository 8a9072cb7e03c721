/*
 * Publishes the executable record through an atomic pointer and prints it as the record's
 * "executable" line. The image members go out through CLSBinaryImageWriteMembers and the rest as
 * hash entries. The two development-platform strings come from the context's writable state
 * instead of the record.
 */
#include "crashreporter/capture/CLSExecutableInfo.h"

#include "crashreporter/capture/CLSBinaryImages.h"
#include "crashreporter/capture/CLSContext.h"

namespace {

const CLSExecutableInfo* gExecutableInfo = nullptr;

}  // namespace

const CLSExecutableInfo* CLSExecutableInfoCurrent() {
  return __atomic_load_n(&gExecutableInfo, __ATOMIC_ACQUIRE);
}

void CLSExecutableInfoSetCurrent(const CLSExecutableInfo* info) {
  __atomic_store_n(&gExecutableInfo, info, __ATOMIC_RELEASE);
}

void CLSExecutableRecordWrite(CLSFile* file) {
  const CLSExecutableInfo* info = CLSExecutableInfoCurrent();
  const CLSContextWritable* w = gCLSContext.writable;
  CLSFileWriteSectionStart(file, "executable");
  CLSFileWriteHashStart(file);
  // Stays zeroed when no record was published yet, so the image members are still written, from
  // zeroes and nulls, rather than skipped.
  CLSBinaryImage image{};
  if (info != nullptr) {
    image.path = info->path;
    image.loadAddress = info->loadAddress;
    image.size = info->size;
    image.uuid = info->uuid;
  }
  CLSBinaryImageWriteMembers(&image, file);
  CLSFileWriteHashEntryBoolean(file, "encrypted", info ? info->encrypted : 0);
  // A null text is written as "(null)", so every key appears whether or not start-up filled the
  // record.
  CLSFileWriteHashEntryString(file, "bundle_id", info ? info->bundleIdentifier : nullptr);
  CLSFileWriteHashEntryString(file, "version", info ? info->version : nullptr);
  CLSFileWriteHashEntryString(file, "display_version", info ? info->displayVersion : nullptr);
  CLSFileWriteHashEntryString(file, "architecture", info ? info->architecture : nullptr);
  CLSFileWriteHashEntryString(file, "uuids", info ? info->uuids : nullptr);
  CLSFileWriteHashEntryString(file, "archs", info ? info->architectures : nullptr);
  // Loaded with acquire, pairing with the release store of these pointers into the writable state.
  CLSFileWriteHashEntryString(
      file, "dev_platform",
      w ? __atomic_load_n(&w->developmentPlatformName, __ATOMIC_ACQUIRE) : nullptr);
  CLSFileWriteHashEntryString(
      file, "dev_platform_version",
      w ? __atomic_load_n(&w->developmentPlatformVersion, __ATOMIC_ACQUIRE) : nullptr);
  CLSFileWriteHashEnd(file);
  CLSFileWriteSectionEnd(file);
}

/*
 * Publishes the host facts through an atomic pointer and prints two record lines. The "host" line
 * comes from the published facts and the context's writable state; the "storage" line comes from
 * statfs of the documents path. Each key of "host" is written even when the facts or the writable
 * state are missing, with "(null)", 0 or false in their place.
 */
#include "crashreporter/capture/CLSHostInfo.h"

#include <sys/statfs.h>

#include "crashreporter/capture/CLSContext.h"

namespace {

const CLSHostInfo* gHostInfo = nullptr;

}  // namespace

const CLSHostInfo* CLSHostInfoCurrent() {
  return __atomic_load_n(&gHostInfo, __ATOMIC_ACQUIRE);
}

void CLSHostInfoSetCurrent(const CLSHostInfo* info) {
  __atomic_store_n(&gHostInfo, info, __ATOMIC_RELEASE);
}

void CLSHostRecordWrite(CLSFile* file) {
  const CLSHostInfo* info = CLSHostInfoCurrent();
  const CLSContextWritable* w = gCLSContext.writable;
  CLSFileWriteSectionStart(file, "host");
  CLSFileWriteHashStart(file);
  // The record's "model" is the machine text and its "machine" the model text.
  CLSFileWriteHashEntryString(file, "model", info ? info->machine : nullptr);
  CLSFileWriteHashEntryString(file, "machine", info ? info->model : nullptr);
  CLSFileWriteHashEntryString(file, "locale", info ? info->locale : nullptr);
  CLSFileWriteHashEntryString(file, "os_build", info ? info->osBuild : nullptr);
  CLSFileWriteHashEntryString(file, "os_version", info ? info->osVersion : nullptr);
  CLSFileWriteHashEntryString(file, "platform", info ? info->platform : nullptr);
  CLSFileWriteHashEntryUint64(file, "platform_code", info ? info->platformCode : 0);
  CLSFileWriteHashEntryUint64(file, "cores",
                              info ? static_cast<uint64_t>(info->processorCount) : 0);
  CLSFileWriteHashEntryBoolean(file, "jailbroken", info ? info->jailbroken : 0);
  CLSFileWriteHashEntryBoolean(file, "vendor_internal", info ? info->vendorInternal : 0);
  // The value is widened to a signed 64-bit number before the cast to unsigned, so a negative
  // value, if one is held, prints as its two's complement, for example -1 as 18446744073709551615.
  CLSFileWriteHashEntryUint64(
      file, "device_orientation",
      static_cast<uint64_t>(static_cast<int64_t>(w ? w->deviceOrientation : 0)));
  CLSFileWriteHashEntryUint64(
      file, "ui_orientation",
      static_cast<uint64_t>(static_cast<int64_t>(w ? w->interfaceOrientation : 0)));
  // The battery text pointer is loaded with acquire, pairing with its release store into the
  // writable state.
  CLSFileWriteHashEntryString(file, "battery_level",
                              w ? __atomic_load_n(&w->batteryLevel, __ATOMIC_ACQUIRE) : nullptr);
  CLSFileWriteHashEntryUint64(
      file, "charging_state",
      static_cast<uint64_t>(static_cast<int64_t>(w ? w->chargingState : 0)));
  CLSFileWriteHashEntryBoolean(file, "proximity_on", w ? w->proximityOn : 0);
  CLSFileWriteHashEntryBoolean(file, "is_backgrounded", w ? w->backgrounded : 0);
  CLSFileWriteHashEnd(file);
  CLSFileWriteSectionEnd(file);
}

void CLSStorageRecordWrite(CLSFile* file) {
  const CLSHostInfo* info = CLSHostInfoCurrent();
  CLSFileWriteSectionStart(file, "storage");
  CLSFileWriteHashStart(file);
  // Zero-initialised. When no path is known, the path is empty or statfs fails, the hash stays
  // empty and the line is {"storage":{}}.
  struct statfs volume {};
  if (info != nullptr && info->documentsPath != nullptr && info->documentsPath[0] != '\0' &&
      statfs(info->documentsPath, &volume) == 0) {
    // Sizes are in bytes: f_bsize times the blocks available to unprivileged users (f_bavail), and
    // f_bsize times all blocks (f_blocks). For example, 4096-byte blocks with 1000 available give
    // a "free" of 4096000.
    const uint64_t block = static_cast<uint64_t>(volume.f_bsize);
    CLSFileWriteHashEntryUint64(file, "free", block * static_cast<uint64_t>(volume.f_bavail));
    CLSFileWriteHashEntryUint64(file, "total", block * static_cast<uint64_t>(volume.f_blocks));
  }
  CLSFileWriteHashEnd(file);
  CLSFileWriteSectionEnd(file);
}

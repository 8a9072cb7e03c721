// Crash time, async-signal-safe: every function here may run in a signal handler or on the Mach
// exception server's crash path, so none allocates, takes a lock or calls a non-reentrant
// function.
//
// The host record: facts about the device gathered at start-up (machine, model, locale, system
// build and version, cores, whether it is jailbroken, the Documents path) and the identifiers
// the facade allows. Kept in the read-only part of the crash context; the crash path prints
// it ("host") together with the device state and measures the Documents volume ("storage").
#pragma once

#include <cstdint>

#include "crashreporter/capture/CLSFile.h"

struct CLSHostInfo {
  const char* machine;  // "hw.machine"
  const char* model;    // "hw.model"
  const char* locale;
  const char* osBuild;
  const char* osVersion;
  const char* platform;  // "iOS"
  int32_t platformCode;  // 1
  int32_t processorCount;
  uint8_t jailbroken;
  uint8_t vendorInternal;
  const char* documentsPath;  // host path of the Documents folder, for statfs
  uint32_t collectionFlags;
};

// The record (null before start-up filled it), and its publication.
const CLSHostInfo* CLSHostInfoCurrent();
void CLSHostInfoSetCurrent(const CLSHostInfo* info);

// Line 8, "host", with the device state the facade keeps.
void CLSHostRecordWrite(CLSFile* file);
// Line 18, "storage": free and total bytes of the Documents volume; empty when unknown.
void CLSStorageRecordWrite(CLSFile* file);

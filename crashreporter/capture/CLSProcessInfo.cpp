/*
 * Holds two process-wide pointers, the start-up process record and the list of other processes,
 * and prints them as two sections of the crash record. Setters publish with a release store and
 * readers load with acquire, so a reader that sees a pointer also sees the fields written before
 * it was published. Both writers print their section even when nothing was published.
 */
#include "crashreporter/capture/CLSProcessInfo.h"

namespace {

const CLSProcessInfo* gProcessInfo = nullptr;
CLSExternalProcessList* gExternalProcesses = nullptr;

}  // namespace

const CLSProcessInfo* CLSProcessInfoCurrent() {
  return __atomic_load_n(&gProcessInfo, __ATOMIC_ACQUIRE);
}

void CLSProcessInfoSetCurrent(const CLSProcessInfo* info) {
  __atomic_store_n(&gProcessInfo, info, __ATOMIC_RELEASE);
}

const CLSExternalProcessList* CLSExternalProcessListCurrent() {
  return __atomic_load_n(&gExternalProcesses, __ATOMIC_ACQUIRE);
}

CLSExternalProcessList* CLSExternalProcessListExchange(CLSExternalProcessList* list) {
  return __atomic_exchange_n(&gExternalProcesses, list, __ATOMIC_ACQ_REL);
}

void CLSProcessInfoRecordWrite(CLSFile* file) {
  const CLSProcessInfo* info = CLSProcessInfoCurrent();
  CLSFileWriteSectionStart(file, "process_info");
  CLSFileWriteHashStart(file);
  // With no record published, every entry is still written, as 0, null or false, so the section
  // keeps its keys.
  CLSFileWriteHashEntryUint64(file, "pid", info ? static_cast<uint64_t>(info->pid) : 0);
  CLSFileWriteHashEntryString(file, "name", info ? info->name : nullptr);
  CLSFileWriteHashEntryUint64(file, "parent_pid",
                              info ? static_cast<uint64_t>(info->parentPid) : 0);
  CLSFileWriteHashEntryString(file, "parent_name", info ? info->parentName : nullptr);
  CLSFileWriteHashEntryBoolean(file, "debugger", info ? info->debugger : 0);
  CLSFileWriteHashEntryBoolean(file, "dyld_insert", info ? info->dyldInsert : 0);
  CLSFileWriteHashEnd(file);
  CLSFileWriteSectionEnd(file);
}

void CLSExternalProcessInfoRecordWrite(CLSFile* file) {
  const CLSExternalProcessList* list = CLSExternalProcessListCurrent();
  CLSFileWriteSectionStart(file, "external_process_info");
  CLSFileWriteArrayStart(file);
  // A null list gives an empty array.
  for (size_t i = 0; list != nullptr && i < list->count; ++i) {
    CLSFileWriteHashStart(file);
    CLSFileWriteHashEntryUint64(file, "pid", static_cast<uint64_t>(list->entries[i].pid));
    CLSFileWriteHashEntryString(file, "name", list->entries[i].name);
    CLSFileWriteHashEnd(file);
  }
  CLSFileWriteArrayEnd(file);
  CLSFileWriteSectionEnd(file);
}

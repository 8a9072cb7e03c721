#include "crashreporter/capture/CLSProcessInfo.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "crashreporter/capture/CLSContext.h"
#include "crashreporter/capture/CLSProcess.h"

namespace {

constexpr size_t kNameCapacity = 64;

struct ExternalProcess {
  int32_t pid;
  char* name;
};

struct ExternalProcessList {
  ExternalProcess* entries;
  size_t count;
};

CLSProcessInfo* gProcessInfo = nullptr;
ExternalProcessList* gExternalProcesses = nullptr;

void freeList(ExternalProcessList* list) {
  if (list == nullptr) return;
  for (size_t i = 0; i < list->count; ++i) free(list->entries[i].name);
  free(list->entries);
  free(list);
}

}  // namespace

void CLSProcessName(pid_t pid, char* name, size_t capacity) {
  const std::string path = "/proc/" + std::to_string(pid) + "/comm";
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ssize_t length = fd >= 0 ? read(fd, name, capacity - 1) : -1;
  if (fd >= 0) close(fd);
  if (length <= 0) {
    strncpy(name, "unknown", capacity - 1);
    name[capacity - 1] = '\0';
    return;
  }
  if (name[length - 1] == '\n') --length;
  name[length] = '\0';
}

void CLSProcessInfoInitialize() {
  auto* info = static_cast<CLSProcessInfo*>(CLSAllocatorSafeMalloc(
      CLSContextAllocator(), (sizeof(CLSProcessInfo) + 7) & ~size_t{7}, CLSAllocationKindReadOnly));
  if (info == nullptr) return;
  memset(info, 0, sizeof(*info));
  char name[kNameCapacity];
  info->pid = getpid();
  CLSProcessName(info->pid, name, sizeof(name));
  info->name = CLSContextCopyString(name);
  info->parentPid = getppid();
  CLSProcessName(info->parentPid, name, sizeof(name));
  info->parentName = CLSContextCopyString(name);
  info->debugger = CLSProcessIsBeingDebugged();
  info->dyldInsert = getenv("DYLD_INSERT_LIBRARIES") != nullptr;
  __atomic_store_n(&gProcessInfo, info, __ATOMIC_RELEASE);
}

const CLSProcessInfo* CLSProcessInfoCurrent() {
  return __atomic_load_n(&gProcessInfo, __ATOMIC_ACQUIRE);
}

void CLSExternalProcessesCollect() {
  DIR* directory = opendir("/proc");
  if (directory == nullptr) return;
  std::vector<pid_t> pids;
  while (const dirent* entry = readdir(directory)) {
    char* end = nullptr;
    const long pid = strtol(entry->d_name, &end, 10);
    if (end != entry->d_name && *end == '\0' && pid > 0) pids.push_back(static_cast<pid_t>(pid));
  }
  closedir(directory);
  if (pids.empty()) return;

  auto* list = static_cast<ExternalProcessList*>(calloc(1, sizeof(ExternalProcessList)));
  if (list == nullptr) return;
  list->entries = static_cast<ExternalProcess*>(calloc(pids.size(), sizeof(ExternalProcess)));
  if (list->entries == nullptr) {
    free(list);
    return;
  }
  for (pid_t pid : pids) {
    char name[kNameCapacity];
    CLSProcessName(pid, name, sizeof(name));
    list->entries[list->count].pid = pid;
    list->entries[list->count].name = strdup(name);
    ++list->count;
  }
  freeList(__atomic_exchange_n(&gExternalProcesses, list, __ATOMIC_ACQ_REL));
}

void CLSProcessInfoRecordWrite(CLSFile* file) {
  const CLSProcessInfo* info = CLSProcessInfoCurrent();
  CLSFileWriteSectionStart(file, "process_info");
  CLSFileWriteHashStart(file);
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
  const ExternalProcessList* list = __atomic_load_n(&gExternalProcesses, __ATOMIC_ACQUIRE);
  CLSFileWriteSectionStart(file, "external_process_info");
  CLSFileWriteArrayStart(file);
  for (size_t i = 0; list != nullptr && i < list->count; ++i) {
    CLSFileWriteHashStart(file);
    CLSFileWriteHashEntryUint64(file, "pid", static_cast<uint64_t>(list->entries[i].pid));
    CLSFileWriteHashEntryString(file, "name", list->entries[i].name);
    CLSFileWriteHashEnd(file);
  }
  CLSFileWriteArrayEnd(file);
  CLSFileWriteSectionEnd(file);
}

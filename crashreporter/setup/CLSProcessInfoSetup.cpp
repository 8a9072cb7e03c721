/*
 * Builds the process record at start-up and the list of other running processes, both from /proc.
 * The record is allocated in the context allocator's read-only region and published with
 * CLSProcessInfoSetCurrent. The list is built on the heap and swapped in with
 * CLSExternalProcessListExchange. The list it displaces is parked in gRetired, and the next
 * collection frees it under gRetiredMutex.
 */
#include "crashreporter/setup/CLSProcessInfoSetup.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "crashreporter/setup/CLSContextStore.h"
#include "crashreporter/setup/CLSProcess.h"

namespace {

constexpr size_t kNameCapacity = 64;

// Frees each name, then the entry array, then the list itself. Null is accepted, so the first
// refresh, with nothing retired yet, passes straight through.
void freeList(CLSExternalProcessList* list) {
  if (list == nullptr) return;
  for (size_t i = 0; i < list->count; ++i) free(list->entries[i].name);
  free(list->entries);
  free(list);
}

// The list swapped out by the last refresh. A crash writer may still be printing it, so it
// is freed one refresh later, when no writer can still hold it.
std::mutex gRetiredMutex;
CLSExternalProcessList* gRetired = nullptr;

}  // namespace

void CLSProcessName(pid_t pid, char* name, size_t capacity) {
  const std::string path = "/proc/" + std::to_string(pid) + "/comm";
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  // One byte is kept back for the terminator. The kernel's name ends in a newline, which is
  // dropped further down.
  ssize_t length = fd >= 0 ? read(fd, name, capacity - 1) : -1;
  if (fd >= 0) close(fd);
  // An open failure, a read failure and an empty read all give "unknown", cut to capacity - 1
  // bytes.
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
  CLSProcessInfoSetCurrent(info);
}

void CLSExternalProcessesCollect() {
  DIR* directory = opendir("/proc");
  if (directory == nullptr) return;
  std::vector<pid_t> pids;
  while (const dirent* entry = readdir(directory)) {
    char* end = nullptr;
    const long pid = strtol(entry->d_name, &end, 10);
    // Only names that are wholly a positive decimal number are kept, so "self", "cpuinfo" and
    // "12abc" are skipped.
    if (end != entry->d_name && *end == '\0' && pid > 0) pids.push_back(static_cast<pid_t>(pid));
  }
  closedir(directory);
  // An empty scan leaves the published list in place rather than publishing an empty one.
  if (pids.empty()) return;

  auto* list = static_cast<CLSExternalProcessList*>(calloc(1, sizeof(CLSExternalProcessList)));
  if (list == nullptr) return;
  list->entries = static_cast<CLSExternalProcess*>(calloc(pids.size(), sizeof(CLSExternalProcess)));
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
  CLSExternalProcessList* replaced = CLSExternalProcessListExchange(list);
  // Only the free-and-park step is under the lock; the exchange above it happens outside it.
  std::lock_guard lock(gRetiredMutex);
  freeList(gRetired);
  gRetired = replaced;
}

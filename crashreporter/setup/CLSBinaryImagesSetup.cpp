/*
 * Builds the ascending, never-shrinking list of loaded images that the crash path reads. A refresh
 * asks the loader for every loaded object and fills a record from its program headers and build-id
 * note. Then, on the context queue and under the insert mutex, it adds those whose load address
 * and path are not yet listed. Nodes are heap copies published with a release store, which the
 * map's acquire loads pair with.
 */
#include "crashreporter/setup/CLSBinaryImagesSetup.h"

#include <elf.h>
#include <link.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "crashreporter/capture/CLSMemory.h"
#include "crashreporter/setup/CLSContextStore.h"
#include "platform/dispatch/Dispatch.h"

namespace {

// Build-ids shorter than 16 bytes are not taken.
constexpr size_t kIdentifierLength = 16;

std::mutex gInsertMutex;  // inserts only; the crash path never takes it

// The path the loader gives; the main program has none there, so it is read from /proc.
std::string imagePath(const dl_phdr_info* info) {
  if (info->dlpi_name != nullptr && info->dlpi_name[0] != '\0') return info->dlpi_name;
  char buffer[4096];
  // One byte is kept for the terminator; a failed or empty read gives an empty path.
  const ssize_t length = readlink("/proc/self/exe", buffer, sizeof(buffer) - 1);
  if (length <= 0) return "";
  buffer[length] = '\0';
  return buffer;
}

// The GNU build-id note among the image's notes, as mapped in memory.
const uint8_t* findBuildId(const dl_phdr_info* info) {
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& header = info->dlpi_phdr[i];
    if (header.p_type != PT_NOTE) continue;
    const auto* p = reinterpret_cast<const uint8_t*>(info->dlpi_addr + header.p_vaddr);
    const uint8_t* end = p + header.p_memsz;
    while (p + sizeof(ElfW(Nhdr)) <= end) {
      ElfW(Nhdr) note;
      memcpy(&note, p, sizeof(note));
      const uint8_t* name = p + sizeof(note);
      // Name and descriptor are each padded to 4 bytes: a descriptor of 18 bytes takes 20.
      const uint8_t* desc = name + ((note.n_namesz + 3) & ~3u);
      const uint8_t* next = desc + ((note.n_descsz + 3) & ~3u);
      if (next > end) break;
      if (note.n_type == NT_GNU_BUILD_ID && note.n_namesz == 4 && memcmp(name, "GNU", 4) == 0 &&
          note.n_descsz >= kIdentifierLength) {
        return desc;
      }
      p = next;
    }
  }
  return nullptr;
}

bool alreadyListed(uint64_t address, const char* path) {
  for (const CLSBinaryImage* node = CLSBinaryImageListHead(); node; node = node->next) {
    if (node->loadAddress == address && strcmp(node->path, path) == 0) return true;
  }
  return false;
}

void insertLocked(const CLSBinaryImage& image) {
  // A failed allocation leaves the image out without any report.
  auto* node = static_cast<CLSBinaryImage*>(calloc(1, sizeof(CLSBinaryImage)));
  if (node == nullptr) return;
  *node = image;
  node->path = strdup(image.path ? image.path : "(uninitialized)");
  CLSBinaryImage** link = CLSBinaryImageListHeadLink();
  while (*link != nullptr && (*link)->loadAddress <= image.loadAddress) link = &(*link)->next;
  node->next = *link;
  // The node is whole before it becomes reachable.
  __atomic_store_n(link, node, __ATOMIC_RELEASE);
}

int collect(dl_phdr_info* info, size_t, void* data) {
  auto* images = static_cast<std::vector<std::pair<CLSBinaryImage, std::string>>*>(data);
  const std::string path = imagePath(info);
  CLSBinaryImage image{};
  CLSBinaryImageFillFromHeaders(info, path.c_str(), &image);
  images->emplace_back(image, path);
  // Zero lets the iteration go on to the next object.
  return 0;
}

// Runs `work` on the context queue when there is one, so inserts keep one order.
void onContextQueue(const std::function<void()>& work) {
  auto queue = CLSContextQueue();
  // Already on the context queue, the work runs inline rather than being dispatched again.
  if (queue && !queue->isCurrent()) {
    queue->sync(work);
  } else {
    work();
  }
}

}  // namespace

void CLSBinaryImageFillFromHeaders(const dl_phdr_info* info, const char* path,
                                   CLSBinaryImage* image) {
  *image = CLSBinaryImage{"(uninitialized)", 0, 0, 0, nullptr, nullptr};
  image->path = path;
  // The load address is the lowest PT_LOAD start, and the size runs to the end of the highest
  // executable segment. A read-only segment at base and an executable one at base+0x1000 of 0x3000
  // bytes give size 0x4000.
  uint64_t lowest = UINT64_MAX;
  uint64_t codeEnd = 0;
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& header = info->dlpi_phdr[i];
    if (header.p_type != PT_LOAD) continue;
    const uint64_t start = info->dlpi_addr + header.p_vaddr;
    if (start < lowest) lowest = start;
    if ((header.p_flags & PF_X) && start + header.p_memsz > codeEnd) {
      codeEnd = start + header.p_memsz;
    }
  }
  image->loadAddress = lowest == UINT64_MAX ? info->dlpi_addr : lowest;
  image->size = codeEnd > image->loadAddress ? codeEnd - image->loadAddress : 0;
  image->uuid = findBuildId(info);
}

void CLSBinaryImageListInsert(const CLSBinaryImage& image) {
  std::lock_guard<std::mutex> lock(gInsertMutex);
  insertLocked(image);
}

void CLSBinaryImagesRefresh() {
  std::vector<std::pair<CLSBinaryImage, std::string>> images;
  dl_iterate_phdr(&collect, &images);
  onContextQueue([&images] {
    std::lock_guard<std::mutex> lock(gInsertMutex);
    for (auto& [image, path] : images) {
      // The path filled in collect pointed at that call's local string, so it is pointed at the
      // copy kept beside it; insertLocked then duplicates it.
      image.path = path.c_str();
      if (!alreadyListed(image.loadAddress, image.path)) insertLocked(image);
    }
  });
}

void CLSBinaryImagesInitialize() {
  CLSBinaryImagesRefresh();
}

std::map<std::string, uint64_t> CLSBinaryImageUUIDMap() {
  // Images opened since start-up symbolicate too.
  CLSBinaryImagesRefresh();
  std::map<std::string, uint64_t> map;
  for (const CLSBinaryImage* node = CLSBinaryImageListHead(); node;
       node = __atomic_load_n(&node->next, __ATOMIC_ACQUIRE)) {
    char hex[33];
    CLSUUIDBytesToHex(reinterpret_cast<uintptr_t>(node->uuid), hex);
    // For a repeated identifier, emplace keeps the first node met, which has the lower load
    // address.
    if (strcmp(hex, "(invalid)") != 0) map.emplace(hex, node->loadAddress);
  }
  return map;
}

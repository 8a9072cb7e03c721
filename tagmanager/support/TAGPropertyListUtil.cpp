#include "tagmanager/support/TAGPropertyListUtil.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

#include "platform/device/ApplicationDirectories.h"
#include "platform/device/FileManager.h"
#include "platform/foundation/Format.h"
#include "platform/foundation/Mutex.h"
#include "platform/foundation/PropertyList.h"
#include "tagmanager/support/TAGAsyncUtil.h"
#include "tagmanager/support/TAGLog.h"

namespace {

// Ordering of the writes and removals of one file name. Tickets are handed out when an
// operation is asked; `landed` is the newest ticket whose content is on disk.
struct FileOrder {
  kw::Mutex mutex;  // held while an operation touches the file
  uint64_t nextTicket KW_GUARDED_BY(mutex) = 0;
  uint64_t landed KW_GUARDED_BY(mutex) = 0;
};

// One entry per name ever used; a handful of names in practice. Never destroyed: background
// writes may still run at exit.
std::shared_ptr<FileOrder> fileOrder(std::string_view name) {
  static auto* mutex = new kw::Mutex();
  static auto* orders = new std::map<std::string, std::shared_ptr<FileOrder>, std::less<>>();
  kw::MutexLock lock(*mutex);
  auto it = orders->find(name);
  if (it == orders->end()) {
    it = orders->emplace(std::string(name), std::make_shared<FileOrder>()).first;
  }
  return it->second;
}

uint64_t takeTicket(FileOrder& order) {
  kw::MutexLock lock(order.mutex);
  return ++order.nextTicket;
}

// Runs `operation` on the file unless a later-asked operation already landed. `operation`
// returns whether it landed. A superseded operation counts as landed: the file holds newer
// content.
template <typename Operation>
bool landInOrder(FileOrder& order, uint64_t ticket, Operation operation) {
  kw::MutexLock lock(order.mutex);
  if (ticket < order.landed) return true;
  if (!operation()) return false;
  order.landed = ticket;
  return true;
}

bool write(std::string_view name, const kw::Value& data, FileOrder& order, uint64_t ticket) {
  kw::Result<kw::Data> bytes = kw::writePropertyList(data, kw::PropertyListFormat::Binary);
  if (!bytes.ok()) {
    TAGLog::warning(kw::format("Failed to Write property list %@ with error %@", name,
                               bytes.error().localizedDescription()));
    return false;
  }
  const std::string path = TAGPropertyListUtil::plistFilePath(name);
  return landInOrder(order, ticket, [&] {
    kw::Status status = kw::FileManager::createDirectory(kw::documentsDirectory());
    if (status.ok()) status = kw::FileManager::writeAtomically(path, bytes.value());
    if (!status.ok()) {
      TAGLog::warning(kw::format("Failed to Write property list %@ with error %@", name,
                                 status.error().localizedDescription()));
      return false;
    }
    return true;
  });
}

}  // namespace

std::string TAGPropertyListUtil::plistFilePath(std::string_view name) {
  return kw::documentsDirectory() + "/" + std::string(name);
}

std::optional<kw::Value> TAGPropertyListUtil::readPropertyList(std::string_view name) {
  const std::string path = plistFilePath(name);
  kw::Result<kw::Data> bytes = kw::FileManager::contentsAtPath(path);
  if (!bytes.ok()) {
    TAGLog::debug(kw::format("No plist file: %@ found.", path));
    return std::nullopt;
  }
  kw::Result<kw::Value> value = kw::readPropertyList(bytes.value());
  if (!value.ok()) {
    // The reader reports a format only for data that parses, so the number reads 0 here.
    TAGLog::info(kw::format("Error reading plist: %@, format: %lur", value.error(), uint64_t{0}));
    return std::nullopt;
  }
  return std::move(value).value();
}

bool TAGPropertyListUtil::writePropertyList(std::string_view name, const kw::Value& data) {
  std::shared_ptr<FileOrder> order = fileOrder(name);
  return write(name, data, *order, takeTicket(*order));
}

void TAGPropertyListUtil::writePropertyListAsync(std::string_view name, kw::Value data) {
  std::shared_ptr<FileOrder> order = fileOrder(name);
  const uint64_t ticket = takeTicket(*order);
  TAGAsyncUtil::invokeAsync([name = std::string(name), data = std::move(data), order, ticket] {
    write(name, data, *order, ticket);
  });
}

bool TAGPropertyListUtil::removePropertyList(std::string_view name) {
  std::shared_ptr<FileOrder> order = fileOrder(name);
  const uint64_t ticket = takeTicket(*order);
  const std::string path = plistFilePath(name);
  bool removed = false;
  landInOrder(*order, ticket, [&] {
    const kw::Status status = kw::FileManager::removeItem(path);
    if (!status.ok() && status.error().code != kw::kFileNoSuchFileError) {
      TAGLog::error(
          kw::format("Error clearing out plist: %@ with error: %@", path, status.error()));
    }
    removed = status.ok();
    return removed;
  });
  return removed;
}

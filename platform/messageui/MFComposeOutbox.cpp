/*
 * Stores outbox messages as numbered property-list files, with every call holding one mutex.
 * Append counts the existing files from 1 upward until a read fails, then writes the next number.
 * Listing reads from 1 upward in the same way and stops at the first missing or unreadable file.
 */
#include "platform/messageui/MFComposeOutbox.h"

#include <mutex>
#include <string>

#include "platform/device/FileManager.h"
#include "platform/device/PropertyListFile.h"

namespace kw {

namespace {

// Held across the count and the write, so two appends can never pick the same number.
std::mutex outboxMutex;

std::string messagePath(std::string_view outbox, size_t number) {
  return std::string(outbox) + "/" + std::to_string(number) + ".plist";
}

// Counts only the unbroken run from 1.plist. For example, with 1, 2 and 3 present the count is 3
// and the next append writes 4.plist.
size_t countMessages(std::string_view outbox) {
  size_t count = 0;
  while (readPropertyListFile(messagePath(outbox, count + 1)).ok()) ++count;
  return count;
}

}  // namespace

Status MFOutboxAppend(std::string_view outbox, const Dictionary& message) {
  std::lock_guard lock(outboxMutex);
  Status made = FileManager::createDirectory(outbox, true);
  if (!made.ok()) return made;
  return writePropertyListFile(messagePath(outbox, countMessages(outbox) + 1), Value(message));
}

std::vector<Dictionary> MFOutboxMessages(std::string_view outbox) {
  std::lock_guard lock(outboxMutex);
  std::vector<Dictionary> messages;
  for (size_t n = 1;; ++n) {
    auto read = readPropertyListFile(messagePath(outbox, n));
    if (!read.ok()) break;
    // A file that reads but holds no dictionary is skipped and does not end the scan.
    if (const Dictionary* message = read.value().asDictionary()) messages.push_back(*message);
  }
  return messages;
}

}  // namespace kw

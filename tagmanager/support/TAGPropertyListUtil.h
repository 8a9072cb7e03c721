// TAGPropertyListUtil: small property-list files of the tag manager, each named by a bare
// file name ("duz_img_unrepeatable", "ClickReferrer") in the application's Documents folder.
//
// Files are written as binary property lists and read in any format. Every write of a name
// goes to a temporary file in the same folder that is renamed over the old one, so a reader
// sees the old content whole or the new content whole. Writes and removals of one name land
// in the order they were asked: each takes a ticket when asked, and one that would land after
// a later-asked one is dropped instead, so the file always ends with the newest content.
// Thread-safe; call from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/Value.h"

class TAGPropertyListUtil {
 public:
  TAGPropertyListUtil() = delete;

  // The device path of the file: the Documents folder with `name` appended.
  static std::string plistFilePath(std::string_view name);

  // The property list stored under `name`, or nullopt when the file is missing (logged at
  // debug level) or cannot be parsed (logged at info level).
  static std::optional<kw::Value> readPropertyList(std::string_view name);

  // Serialises `data` as a binary property list and writes it under `name`. True when the
  // file holds this content or content asked for later; false when serialising or writing
  // failed (logged at warning level), the old file then being left as it was.
  static bool writePropertyList(std::string_view name, const kw::Value& data);

  // writePropertyList() on the global queue; the outcome is discarded. Returns at once.
  static void writePropertyListAsync(std::string_view name, kw::Value data);

  // Removes the file. False when it could not be removed; a missing file gives false without
  // a log line, any other failure is logged at error level.
  static bool removePropertyList(std::string_view name);
};

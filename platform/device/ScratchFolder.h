// Scratch folders hold files that are rebuilt whenever they are needed (the emoji preview's
// images), so nothing in them has to survive a crash. Their files are written plainly, in
// place and without a flush; a whole new set goes into a fresh folder, which then takes the
// old folder's place with one rename, so a reader sees the old set or the new one.
//
// Device paths, resolved inside the device root like FileManager's; errors as FileManager
// reports them. Thread-safe as the file system is.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/foundation/Error.h"

namespace kw {

class ScratchFolder {
 public:
  // Writes each (name, bytes) pair as a file directly inside `folder`: created (0644) or
  // truncated, with no flush and no rename. The folder is resolved once; a name that is not
  // one path component, or that names a link, is refused. Every file is tried; the first
  // failure is returned.
  static Status writeFiles(std::string_view folder,
                           const std::vector<std::pair<std::string, std::string_view>>& files);

  // Puts the item at `replacement` in the place of `path` with one rename: when `path`
  // exists the two are exchanged and the old item, now at `replacement`, is removed. On a
  // file system that cannot exchange, the old item steps aside first (then `path` is
  // missing for a moment, never mixed). Both must be on one file system.
  static Status replace(std::string_view path, std::string_view replacement);
};

}  // namespace kw

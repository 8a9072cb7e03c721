// Reading of files that come from outside the program (state files, widget pages, the tweak's
// library). Only regular files are read, so a folder, a pipe or a device named like a state
// file never blocks or misleads the font engine, and only up to a size that such a file can
// sensibly have, so that a huge file is treated as unreadable instead of filling memory.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/Value.h"

namespace fontengine {

// The bytes of the regular file at a device path (links resolved inside the device root), or
// nullopt when it is missing, not a regular file, larger than `maxBytes` or unreadable.
std::optional<kw::Data> readRegularFile(std::string_view devicePath, uint64_t maxBytes);

// The names of a folder's visible entries, one level; none when it cannot be listed.
std::vector<std::string> visibleEntries(std::string_view folder);

// The text of a file's bytes in UTF-8, with the encoding detected as the platform does when
// reading text: a byte-order mark selects UTF-8, UTF-16 or UTF-32; bytes without one are
// UTF-8 when valid, else read as Latin-1 (every byte one character). Never fails.
std::string decodeText(const kw::Data& bytes);

}  // namespace fontengine

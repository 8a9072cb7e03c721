// Property-list files on device paths: the whole file read into a Value, or a Value written
// atomically. Used by user defaults and the device profile, and by anything that keeps a
// small state file in the device root.
#pragma once

#include <optional>
#include <string_view>

#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"

namespace kw {

// The root value of the XML or binary property list at the device path. A missing file
// gives the file manager's error; a damaged one an error of code kFileReadCorruptFileError.
Result<Value> readPropertyListFile(std::string_view devicePath);

// Writes `value` as an XML property list, atomically; the folder must exist.
Status writePropertyListFile(std::string_view devicePath, const Value& value);

// The same, but a value XML cannot carry (a string with control characters) is written as a
// binary property list instead, which readers take alike: for files whose content comes from
// outside and must survive whole.
Status writePropertyListFileInAnyFormat(std::string_view devicePath, const Value& value);

}  // namespace kw

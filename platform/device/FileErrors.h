// The file errors of the platform's file operations, made from a failed system call: the
// domain "NSCocoaErrorDomain", the file error code that fits errno for a read or a write,
// the device path under "NSFilePath" and errno under "NSPOSIXErrorCode". Shared by the file
// operations of this folder only.
#pragma once

#include <string_view>

#include "platform/foundation/Error.h"

namespace kw {

enum class FileAccess { Read, Write };

// `what` begins the description ("cannot write"), followed by the path and errno's text.
Error posixFileError(int err, std::string_view devicePath, FileAccess access,
                     std::string_view what);

}  // namespace kw

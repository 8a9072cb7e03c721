// The file errors of the platform's file operations: the domain "NSCocoaErrorDomain", the
// platform's file error codes and the userInfo keys every file operation of the device root
// reports with (callers compare against them), and the error made from a failed system call:
// the file error code that fits errno for a read or a write, the device path under
// "NSFilePath" and errno under "NSPOSIXErrorCode".
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/foundation/Error.h"

namespace kw {

inline constexpr const char* kCocoaErrorDomain = "NSCocoaErrorDomain";
inline constexpr const char* kFilePathErrorKey = "NSFilePath";
inline constexpr const char* kPOSIXErrorCodeKey = "NSPOSIXErrorCode";

enum FileErrorCode : int64_t {
  kFileNoSuchFileError = 4,     // the item (or a folder on its way) does not exist
  kFileReadUnknownError = 256,  // a read failed for another reason (also link loops)
  kFileReadNoPermissionError = 257,
  kFileReadInvalidFileNameError = 258,  // not an absolute device path, or it leaves the root
  kFileReadCorruptFileError = 259,      // the content cannot be parsed
  kFileWriteUnknownError = 512,
  kFileWriteNoPermissionError = 513,
  kFileWriteFileExistsError = 516,  // the destination of a copy or move exists
  kFileWriteOutOfSpaceError = 640,
};

enum class FileAccess { Read, Write };

// `what` begins the description ("cannot write"), followed by the path and errno's text.
Error posixFileError(int err, std::string_view devicePath, FileAccess access,
                     std::string_view what);

}  // namespace kw

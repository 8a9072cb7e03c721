/*
 * Turns the errno of a failed file call into an error whose code fits that errno for a read or a
 * write, with the path and errno kept in userInfo.
 */
#include "platform/device/FileErrors.h"

#include <cerrno>
#include <cstring>
#include <string>

namespace kw {

Error posixFileError(int err, std::string_view path, FileAccess access, std::string_view what) {
  const bool read = access == FileAccess::Read;
  // Any errno not listed below keeps this unknown code of its access kind.
  int64_t code = read ? kFileReadUnknownError : kFileWriteUnknownError;
  switch (err) {
    case ENOENT:
    case ENOTDIR:
      code = kFileNoSuchFileError;
      break;
    case EACCES:
    case EPERM:
    case EROFS:
      code = read ? kFileReadNoPermissionError : kFileWriteNoPermissionError;
      break;
    case EEXIST:
    case ENOTEMPTY:
      // An existing item is only a distinct error when writing.
      code = read ? kFileReadUnknownError : kFileWriteFileExistsError;
      break;
    case ENOSPC:
    case EDQUOT:
      // Chosen for reads too, whatever `access` is.
      code = kFileWriteOutOfSpaceError;
      break;
    default:
      break;
  }
  // For example "cannot write /a: " followed by strerror's text.
  Error error =
      Error::make(kCocoaErrorDomain, code,
                  std::string(what) + " " + std::string(path) + ": " + std::strerror(err));
  error.userInfo[kFilePathErrorKey] = Value(path);
  error.userInfo[kPOSIXErrorCodeKey] = Value(int64_t{err});
  return error;
}

}  // namespace kw

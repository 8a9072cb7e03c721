#include "platform/device/PropertyListFile.h"

#include "platform/device/FileManager.h"
#include "platform/foundation/PropertyList.h"

namespace kw {

Result<Value> readPropertyListFile(std::string_view devicePath) {
  Result<Data> bytes = FileManager::contentsAtPath(devicePath);
  if (!bytes) return bytes.error();
  Result<Value> value = readPropertyList(bytes.value());
  if (!value) {
    Error error = Error::make(kCocoaErrorDomain, kFileReadCorruptFileError,
                              "damaged property list " + std::string(devicePath) + ": " +
                                  value.error().localizedDescription());
    error.userInfo[kFilePathErrorKey] = Value(devicePath);
    return error;
  }
  return value;
}

Status writePropertyListFile(std::string_view devicePath, const Value& value) {
  Result<Data> bytes = writePropertyList(value, PropertyListFormat::Xml);
  if (!bytes) {
    Error error = bytes.error();
    error.userInfo[kFilePathErrorKey] = Value(devicePath);
    return error;
  }
  return FileManager::writeAtomically(devicePath, bytes.value());
}

}  // namespace kw

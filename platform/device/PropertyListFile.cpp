/*
 * Reads and writes property-list files at device paths through FileManager, adding the file's path
 * to the errors that reading or writing reports.
 */
#include "platform/device/PropertyListFile.h"

#include "platform/device/FileManager.h"
#include "platform/foundation/PropertyList.h"

#include <utility>

namespace kw {

Result<Value> readPropertyListFile(std::string_view devicePath) {
  // A read failure returns the file manager's error unchanged.
  KW_ASSIGN_OR_RETURN(const Data bytes, FileManager::contentsAtPath(devicePath));
  Result<Value> value = readPropertyList(bytes);
  if (!value) {
    Error error = Error::make(kCocoaErrorDomain, kFileReadCorruptFileError,
                              "damaged property list " + std::string(devicePath) + ": " +
                                  value.error().localizedDescription());
    error.userInfo[kFilePathErrorKey] = Value(devicePath);
    return error;
  }
  return value;
}

namespace {

Status writeBytes(std::string_view devicePath, Result<Data> bytes) {
  if (!bytes) {
    Error error = bytes.error();
    // The writer's error is tagged with the target path and returned, and nothing is written.
    error.userInfo[kFilePathErrorKey] = Value(devicePath);
    return error;
  }
  return FileManager::writeAtomically(devicePath, bytes.value());
}

}  // namespace

Status writePropertyListFile(std::string_view devicePath, const Value& value) {
  return writeBytes(devicePath, writePropertyList(value, PropertyListFormat::Xml));
}

Status writePropertyListFileInAnyFormat(std::string_view devicePath, const Value& value) {
  Result<Data> xml = writePropertyList(value, PropertyListFormat::Xml);
  if (xml) return writeBytes(devicePath, std::move(xml));
  // Binary is tried only when XML fails.
  Result<Data> binary = writePropertyList(value, PropertyListFormat::Binary);
  // A value neither format carries reports the XML writer's reason.
  return writeBytes(devicePath, binary ? std::move(binary) : std::move(xml));
}

}  // namespace kw

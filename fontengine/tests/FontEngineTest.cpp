/*
 * Fixture helpers map device paths onto host files through hostPath and fix the device profile,
 * around tests of the font engine. SetUp readies the base device root first, then sets system
 * version 8.1, then drops the DataProvider and PersistentDataManager instances so nothing from an
 * earlier test survives. TearDown drops them again before clearing the profile and the root. Font
 * files are either copied from the host's DejaVu folder or built by a Python script found through
 * KERNWELL_SOURCE_DIR.
 */
#include "FontEngineTest.h"

#include <cstdlib>

#include "platform/device/FileManager.h"
#include "platform/foundation/PropertyList.h"

namespace {

// A host path, not a device path: copyDejaVu and makeFont read real system files from it.
constexpr const char* kDejaVuFolder = "/usr/share/fonts/truetype/dejavu/";

// Wraps the text in single quotes and turns each quote into '\'' so the shell reads it literally;
// "it's" becomes 'it'\''s'.
std::string shellQuoted(std::string_view text) {
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

}  // namespace

void FontEngineTest::SetUp() {
  DeviceRootTest::SetUp();
  setProfile("8.1");
  restart();
}

void FontEngineTest::TearDown() {
  // Instances are dropped while the profile is still set, before it is cleared.
  restart();
  kw::DeviceProfile::setCurrent(std::nullopt);
  DeviceRootTest::TearDown();
}

void FontEngineTest::setProfile(std::string_view systemVersion, std::string_view model,
                                std::string_view machine) {
  kw::DeviceProfile profile;
  profile.systemVersion = systemVersion;
  profile.model = model;
  profile.machine = machine;
  kw::DeviceProfile::setCurrent(profile);
}

void FontEngineTest::makeFolder(std::string_view devicePath) const {
  std::filesystem::create_directories(hostPath(devicePath));
}

void FontEngineTest::writePlist(std::string_view devicePath, const kw::Value& value) const {
  kw::Result<kw::Data> bytes = kw::writePropertyList(value, kw::PropertyListFormat::Xml);
  ASSERT_TRUE(bytes.ok());
  writeBytes(devicePath, bytes.value());
}

void FontEngineTest::writeBytes(std::string_view devicePath, const kw::Data& bytes) const {
  writeFile(devicePath,
            std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

kw::Value FontEngineTest::readPlistFile(std::string_view devicePath) const {
  kw::Result<kw::Data> bytes = kw::FileManager::contentsAtPath(devicePath);
  // A missing or unparsable file yields an empty Value, not a failure.
  if (!bytes.ok()) return {};
  kw::Result<kw::Value> value = kw::readPropertyList(bytes.value());
  return value.ok() ? value.value() : kw::Value();
}

bool FontEngineTest::exists(std::string_view devicePath) const {
  std::error_code ignored;
  // symlink_status makes a dangling symlink count as existing.
  return std::filesystem::exists(std::filesystem::symlink_status(hostPath(devicePath), ignored));
}

void FontEngineTest::link(std::string_view devicePath, std::string_view target) const {
  std::filesystem::create_directories(hostPath(devicePath).parent_path());
  // The target is stored as given, not mapped through hostPath, so a device-absolute target is
  // only meaningful to code that resolves it inside the device root.
  std::filesystem::create_symlink(std::filesystem::path(target), hostPath(devicePath));
}

void FontEngineTest::copyDejaVu(std::string_view dejaVuFile, std::string_view devicePath) const {
  std::filesystem::path destination = hostPath(devicePath);
  std::filesystem::create_directories(destination.parent_path());
  std::filesystem::copy_file(std::string(kDejaVuFolder) + std::string(dejaVuFile), destination,
                             std::filesystem::copy_options::overwrite_existing);
}

void FontEngineTest::makeFont(std::string_view devicePath,
                              const std::vector<TestFace>& faces) const {
  // The script lives in the repository, so a run without this variable fails here.
  const char* source = std::getenv("KERNWELL_SOURCE_DIR");
  ASSERT_NE(source, nullptr) << "KERNWELL_SOURCE_DIR names the repository";
  std::filesystem::path destination = hostPath(devicePath);
  std::filesystem::create_directories(destination.parent_path());
  // The command is the script, the destination, then one triple of source file, family and
  // PostScript name for each face, all quoted.
  std::string command = "/usr/bin/python3 " +
                        shellQuoted(std::string(source) + "/tools/make-font.py") + " " +
                        shellQuoted(destination.string());
  for (const TestFace& face : faces) {
    command += " " + shellQuoted(std::string(kDejaVuFolder) + face.dejaVuFile) + " " +
               shellQuoted(face.family) + " " + shellQuoted(face.postScriptName);
  }
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

void FontEngineTest::restart() {
  // Both instances are dropped, so the next access rebuilds them from the files on disk.
  DataProvider::resetForTesting();
  PersistentDataManager::resetForTesting();
}

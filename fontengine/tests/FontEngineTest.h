// The fixture of the font engine's tests: a fresh device root, a known device profile and
// fresh font engine singletons for every test, with helpers that lay out real files.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "fontengine/DataProvider.h"
#include "fontengine/PersistentDataManager.h"
#include "platform/device/DeviceProfile.h"
#include "platform/foundation/Value.h"
#include "platform/testing/DeviceRootTest.h"

// One face of a generated test font: a real DejaVu file renamed.
struct TestFace {
  std::string dejaVuFile;  // "DejaVuSans.ttf"
  std::string family;
  std::string postScriptName;
};

class FontEngineTest : public kw::testing::DeviceRootTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Replaces the device profile for the rest of the test.
  void setProfile(std::string_view systemVersion, std::string_view model = "iPhone",
                  std::string_view machine = "iPhone7,2");

  void makeFolder(std::string_view devicePath) const;
  void writePlist(std::string_view devicePath, const kw::Value& value) const;
  void writeBytes(std::string_view devicePath, const kw::Data& bytes) const;
  // The property list now in the file, or a null value when it cannot be read.
  kw::Value readPlistFile(std::string_view devicePath) const;
  bool exists(std::string_view devicePath) const;
  // A symbolic link at a device path whose target text is given as it stands.
  void link(std::string_view devicePath, std::string_view target) const;
  // Copies a DejaVu font file of the host into the device root.
  void copyDejaVu(std::string_view dejaVuFile, std::string_view devicePath) const;
  // Writes a font (a collection when several faces or a ".ttc" path) with the given names.
  void makeFont(std::string_view devicePath, const std::vector<TestFace>& faces) const;

  // Fresh singletons, as a new process would create them.
  static void restart();
};

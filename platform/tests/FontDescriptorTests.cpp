// Font descriptors and the installed family list, read with FreeType from real font files in
// a temporary device root.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/device/DeviceRoot.h"
#include "platform/fonts/FontDescriptor.h"
#include "platform/fonts/UIFont.h"
#include "platform/testing/DeviceRootTest.h"

namespace {

// Host folder the fixture copies real font files from, so these tests need the DejaVu fonts
// installed at this path.
constexpr const char* kDejaVu = "/usr/share/fonts/truetype/dejavu/";

// Puts font files at device paths inside the temporary root, so the code under test finds them by
// device path while the bytes come from real host fonts.
class FontFiles : public kw::testing::DeviceRootTest {
 protected:
  // Creates the parent folders first because copy_file fails when the target folder is missing; it
  // also fails if the target file already exists.
  void copyDejaVu(std::string_view file, std::string_view devicePath) const {
    std::filesystem::create_directories(hostPath(devicePath).parent_path());
    std::filesystem::copy_file(std::string(kDejaVu) + std::string(file), hostPath(devicePath));
  }
  // A collection of renamed DejaVu faces, made by the repository's font fixture tool.
  void makeCollection(std::string_view devicePath,
                      const std::vector<std::array<std::string, 3>>& faces) const {
    // The fixture tool is found through this environment variable; an ASSERT in a void helper
    // returns only from the helper, so the calling test goes on unless it checks for the failure.
    const char* source = std::getenv("KERNWELL_SOURCE_DIR");
    ASSERT_NE(source, nullptr);
    std::filesystem::create_directories(hostPath(devicePath).parent_path());
    // Every argument is single-quoted for the shell: the output path, then for each face its
    // source file, family name and PostScript name, so two faces give seven arguments after the
    // script.
    std::string command = std::string("/usr/bin/python3 '") + source + "/tools/make-font.py' '" +
                          hostPath(devicePath).string() + "'";
    for (const auto& [file, family, postScript] : faces) {
      command += " '" + std::string(kDejaVu) + file + "' '" + family + "' '" + postScript + "'";
    }
    // The message carries the whole command, so a failing run can be repeated by hand.
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
  }
};

TEST_F(FontFiles, SingleFileGivesOneDescriptorWithItsNames) {
  copyDejaVu("DejaVuSans-Bold.ttf", "/fonts/Bold.ttf");
  std::vector<kw::FontDescriptor> descriptors =
      kw::CTFontManagerCreateFontDescriptorsFromURL("/fonts/Bold.ttf");
  // A single font file holds one face, and its names come from the font's own tables, not from the
  // file name "Bold.ttf".
  ASSERT_EQ(descriptors.size(), 1u);
  EXPECT_EQ(descriptors[0].familyName, "DejaVu Sans");
  EXPECT_EQ(descriptors[0].postScriptName, "DejaVuSans-Bold");
  EXPECT_EQ(descriptors[0].styleName, "Bold");
  // attributes() gives the same names again, under dictionary keys.
  kw::Dictionary attributes = descriptors[0].attributes();
  EXPECT_EQ(attributes["NSFontFamilyAttribute"], kw::Value("DejaVu Sans"));
  EXPECT_EQ(attributes["NSFontNameAttribute"], kw::Value("DejaVuSans-Bold"));
}

TEST_F(FontFiles, CollectionGivesOneDescriptorPerFaceInOrder) {
  // The faces are renamed, so the family names checked below show that names are read from each
  // face and not from the file or from the DejaVu originals.
  makeCollection("/System/Library/Fonts/Cache/STHeiti-Light.ttc",
                 {{"DejaVuSans.ttf", "Heiti SC", "STHeitiSC-Light"},
                  {"DejaVuSans-Bold.ttf", "Heiti TC", "STHeitiTC-Light"}});
  std::vector<kw::FontDescriptor> descriptors = kw::CTFontManagerCreateFontDescriptorsFromURL(
      "/System/Library/Fonts/Cache/STHeiti-Light.ttc");
  ASSERT_EQ(descriptors.size(), 2u);
  EXPECT_EQ(descriptors[0].familyName, "Heiti SC");
  EXPECT_EQ(descriptors[0].postScriptName, "STHeitiSC-Light");
  EXPECT_EQ(descriptors[1].familyName, "Heiti TC");
  // faceIndex is the face's position in the collection, counting from zero, and is what picks that
  // face out of the file again.
  EXPECT_EQ(descriptors[1].faceIndex, 1);
}

TEST_F(FontFiles, WhatIsNotAReadableFontGivesNoDescriptors) {
  // Each entry below is a different kind of unreadable input, and every one must give an empty
  // list rather than an error.
  writeFile("/fonts/garbage.ttf", "OTTO but not really a font");
  writeFile("/fonts/empty.ttf", "");
  std::filesystem::create_directories(hostPath("/fonts/folder.ttf"));
  // Opening a FIFO for reading blocks until a writer appears, so this case stalls the test if the
  // pipe is opened like a plain file.
  ASSERT_EQ(mkfifo(hostPath("/fonts/pipe.ttf").c_str(), 0600), 0);
  // A truncated copy of a real font.
  copyDejaVu("DejaVuSans.ttf", "/fonts/truncated.ttf");
  // Cut to 2000 bytes, so the file starts like a real font but ends early.
  std::filesystem::resize_file(hostPath("/fonts/truncated.ttf"), 2000);
  // Links may not lead out of the device root, nor loop.
  std::filesystem::create_symlink(std::string(kDejaVu) + "DejaVuSans.ttf",
                                  hostPath("/fonts/host.ttf"));
  // Many ".." steps climb above the root, so this link leads to the host font only if it is
  // resolved on the host instead of within the root.
  std::filesystem::create_symlink(
      "../../../../../../../../usr/share/fonts/truetype/dejavu/"
      "DejaVuSans.ttf",
      hostPath("/fonts/climbing.ttf"));
  // A link to itself, which can never be resolved.
  std::filesystem::create_symlink("loop.ttf", hostPath("/fonts/loop.ttf"));

  // "missing.ttf" is never created, which covers a path with no file at all.
  for (std::string name : {"garbage.ttf", "empty.ttf", "folder.ttf", "pipe.ttf", "truncated.ttf",
                           "host.ttf", "climbing.ttf", "loop.ttf", "missing.ttf"}) {
    EXPECT_TRUE(kw::CTFontManagerCreateFontDescriptorsFromURL("/fonts/" + name).empty()) << name;
  }
}

TEST_F(FontFiles, LinkInsideTheRootIsFollowed) {
  // The link below has an absolute device path as its target, which must resolve inside the root
  // and not on the host.
  copyDejaVu("DejaVuSerif.ttf", "/store/Serif.ttf");
  std::filesystem::create_directories(hostPath("/fonts"));
  std::filesystem::create_symlink("/store/Serif.ttf", hostPath("/fonts/Serif.ttf"));
  std::vector<kw::FontDescriptor> descriptors =
      kw::CTFontManagerCreateFontDescriptorsFromURL("/fonts/Serif.ttf");
  ASSERT_EQ(descriptors.size(), 1u);
  EXPECT_EQ(descriptors[0].familyName, "DejaVu Serif");
}

TEST_F(FontFiles, FamilyListComesFromTheSystemFontsFolder) {
  // Nothing has been copied yet, so the system fonts folder holds no family.
  EXPECT_TRUE(kw::UIFont::familyNames().empty());
  copyDejaVu("DejaVuSans.ttf", "/System/Library/Fonts/Cache/Sans.ttf");
  // An upper-case extension in a nested folder still counts; both Sans faces belong to one family,
  // which must appear once.
  copyDejaVu("DejaVuSans-Bold.ttf", "/System/Library/Fonts/Core/SansBold.TTF");
  copyDejaVu("DejaVuSerif.ttf", "/System/Library/Fonts/Serif.otf");
  // The ".bak" suffix makes this copy no font file, so its family must not be listed.
  copyDejaVu("DejaVuSansMono.ttf", "/System/Library/Fonts/Cache/Mono.ttf.bak");
  copyDejaVu("DejaVuSansMono.ttf", "/Library/Fonts/Mono.ttf");  // not a system font
  // An unreadable collection is skipped without emptying the rest of the list.
  writeFile("/System/Library/Fonts/Cache/Broken.ttc", "broken");

  // The expected list holds each family once, in alphabetical order.
  EXPECT_EQ(kw::UIFont::familyNames(), (std::vector<std::string>{"DejaVu Sans", "DejaVu Serif"}));
  // A family's font names are the PostScript names of its installed faces.
  EXPECT_EQ(kw::UIFont::fontNamesForFamilyName("DejaVu Sans"),
            (std::vector<std::string>{"DejaVuSans", "DejaVuSans-Bold"}));
  // A family that is not installed gives an empty list rather than an error.
  EXPECT_TRUE(kw::UIFont::fontNamesForFamilyName("Helvetica").empty());
}

}  // namespace

// Icon discovery over PNG files the tests write into a bundle: the order of the Info.plist
// keys, name variants, the surface limit, malformed entries, names that would leave the
// bundle, and the hash of the file against the data sent.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "crashreporter/CLSAppIconController.h"
#include "crashreporter/CLSIcon.h"
#include "crashreporter/setup/CLSDebugLog.h"
#include "platform/testing/LogCapture.h"
#include "platform/testing/ScopedBundle.h"
#include "platform/text/Digest.h"
#include "platform/uikit/UIImage.h"

namespace {

// A square PNG of `side` pixels whose colour says which file it is.
kw::Data squarePNG(uint32_t side, uint8_t colour = 0x40) {
  // Four bytes per pixel, one per RGBA channel, all set to the same value; widening `side` to
  // size_t before multiplying keeps the byte count from wrapping in 32 bits.
  std::vector<uint8_t> rgba(size_t{side} * side * 4, colour);
  auto image = kw::UIImage::imageWithPixels(side, side, std::move(rgba));
  // `value()` assumes the encoder succeeded; every test builds its files through here.
  return kw::UIImagePNGRepresentation(*image).value();
}

// Bit-at-a-time CRC over a byte range, as PNG needs for each chunk's trailer.
uint32_t crc32(const uint8_t* bytes, size_t length) {
  uint32_t crc = 0xffffffffu;
  for (size_t i = 0; i < length; ++i) {
    crc ^= bytes[i];
    // `0u - (crc & 1u)` is all ones when the low bit is set and zero otherwise, so the polynomial
    // is XORed in only on a set bit, without a branch.
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

// The same PNG with a text chunk after its header: other bytes, the same image.
kw::Data withTextChunk(kw::Data png, const std::string& text) {
  kw::Data chunk;
  auto put32 = [&](uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) chunk.push_back(static_cast<uint8_t>(v >> shift));
  };
  // PNG chunks start with a big-endian length that counts only the data, not the type or CRC.
  put32(static_cast<uint32_t>(text.size()));
  const size_t typeAt = chunk.size();
  chunk.insert(chunk.end(), {'t', 'E', 'X', 't'});
  chunk.insert(chunk.end(), text.begin(), text.end());
  // The CRC covers the type and data but not the length, hence the range starting at `typeAt`.
  put32(crc32(chunk.data() + typeAt, chunk.size() - typeAt));
  // 33 is the 8-byte signature plus IHDR's 4 length, 4 type, 13 data and 4 CRC bytes.
  png.insert(png.begin() + 33, chunk.begin(), chunk.end());  // after signature and IHDR
  return png;
}

class CLSAppIconControllerTest : public ::testing::Test {
 protected:
  void useInfo(kw::Dictionary entries) {
    kw::Dictionary info = kw::testing::ScopedBundle::testApplicationInfo();
    // Entries replace keys of the test application's info one by one; the other keys keep their
    // defaults.
    for (auto& [key, value] : entries) info[key] = std::move(value);
    bundle_.reset();  // the old bundle empties the main bundle as it goes
    bundle_ = std::make_unique<kw::testing::ScopedBundle>(info);
  }
  void write(const std::string& name, const kw::Data& bytes) const {
    std::filesystem::create_directories((bundle_->path() / name).parent_path());
    std::ofstream(bundle_->path() / name, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
  }
  // The side of the chosen icon (0 for none).
  double chosenSide() {
    auto icon = CLSAppIconController().fetchApplicationIcon();
    // Every test PNG is square, so the width stands for the side.
    return icon ? icon->size().width : 0;
  }

  std::unique_ptr<kw::testing::ScopedBundle> bundle_;
};

TEST_F(CLSAppIconControllerTest, TheLargestIconWithinTheLimitIsChosen) {
  struct Case {
    const char* name;
    std::map<std::string, uint32_t> files;  // name -> side in pixels
    kw::Dictionary info;
    double side;
  };
  // With no info entries, only the default Icon names are searched; a limit of 152 means the
  // 152×152 area, so 180×180 files drop out and a smaller one wins.
  const std::vector<Case> cases = {
      {"default names", {{"Icon.png", 57}, {"Icon@2x.png", 114}}, {}, 114},
      {"152 is exactly the limit",
       {{"Icon-72.png", 72}, {"Icon-72@2x.png", 152}, {"Icon@2x.png", 114}},
       {},
       152},
      {"180 is over it", {{"Icon.png", 57}, {"Icon-Small@2x.png", 180}}, {}, 57},
      {"variants of a name without extension",
       {{"App.png", 57}, {"App@2x.png", 114}, {"App~ipad.png", 76}, {"App@2x~ipad.png", 152}},
       kw::dict({{"CFBundleIconFiles", kw::Value(kw::Array{"App"})}}),
       152},
      {"a name with its extension gets no variants",
       {{"App.png", 57}, {"App@2x.png", 114}},
       kw::dict({{"CFBundleIconFiles", kw::Value(kw::Array{"App.png"})}}),
       57},
      {"the single icon file",
       {{"Single.png", 60}},
       kw::dict({{"CFBundleIconFile", "Single"}}),
       60},
      {"only oversize files", {{"Icon.png", 180}, {"Icon@2x.png", 360}}, {}, 0},
      {"names with a separator or \"..\" are skipped",
       {{"Icon.png", 57}, {"sub/Icon.png", 114}, {"..Icon.png", 114}},
       kw::dict({{"CFBundleIconFiles", kw::Value(kw::Array{"../Icon", "sub/Icon", "..Icon"})}}),
       57},
  };
  // All cases share one fixture, and `useInfo` replaces the bundle at the start of each case.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    useInfo(c.info);
    for (const auto& [name, side] : c.files) write(name, squarePNG(side));
    EXPECT_EQ(chosenSide(), c.side);
  }
}

// The iPad icon at 76 wins over the phone's 120 and the legacy 114, so key order comes before size
// here.
TEST_F(CLSAppIconControllerTest, TheIPadIconsComeFirstAndCarryTheirPrerenderedFlag) {
  auto icons = [](const char* name, kw::Value prerendered) {
    kw::Dictionary primary = kw::dict({{"CFBundleIconFiles", kw::Value(kw::Array{name})}});
    // A null Value leaves the UIPrerenderedIcon key out altogether.
    if (!prerendered.isNull()) primary["UIPrerenderedIcon"] = prerendered;
    return kw::Value(kw::dict({{"CFBundlePrimaryIcon", kw::Value(primary)}}));
  };
  // The iPad entry carries `true` for the flag; the phone entry leaves it out.
  useInfo(kw::dict({{"CFBundleIcons~ipad", icons("Pad", true)},
                    {"CFBundleIcons", icons("Phone", kw::Value())},
                    {"CFBundleIconFiles", kw::Value(kw::Array{"Legacy"})}}));
  write("Pad.png", squarePNG(76));
  write("Phone.png", squarePNG(120));
  write("Legacy.png", squarePNG(114));
  auto icon = CLSAppIconController().fetchApplicationIcon();
  ASSERT_TRUE(icon);
  EXPECT_EQ(icon->size(), (kw::CGSize{76, 76}));
  EXPECT_TRUE(icon->prerendered());

  // Without the iPad entry the phone's, not prerendered when the flag is absent.
  useInfo(kw::dict({{"CFBundleIcons", icons("Phone", kw::Value())}}));
  write("Phone.png", squarePNG(120));
  icon = CLSAppIconController().fetchApplicationIcon();
  ASSERT_TRUE(icon);
  EXPECT_EQ(icon->size(), (kw::CGSize{120, 120}));
  EXPECT_FALSE(icon->prerendered());
}

TEST_F(CLSAppIconControllerTest, MalformedEntriesAreLoggedAndTheSearchGoesOn) {
  // The malformed-entry messages are checked only with debug mode on; it is turned back off at the
  // end.
  CLSSetDebugModeEnabled(true);
  struct Case {
    const char* name;
    kw::Dictionary info;
    const char* offending;
  };
  const std::vector<Case> cases = {
      {"icons not a dictionary", kw::dict({{"CFBundleIcons~ipad", "Pad"}}), "CFBundleIcons~ipad"},
      {"primary icon not a dictionary",
       kw::dict({{"CFBundleIcons",
                  kw::Value(kw::dict({{"CFBundlePrimaryIcon", kw::Value(kw::Array{"x"})}}))}}),
       "CFBundlePrimaryIcon"},
      {"icon files not an array",
       kw::dict({{"CFBundleIcons",
                  kw::Value(kw::dict({{"CFBundlePrimaryIcon",
                                       kw::Value(kw::dict({{"CFBundleIconFiles", "x"}}))}}))}}),
       "CFBundleIconFiles"},
      {"plain icon files a text", kw::dict({{"CFBundleIconFiles", "Icon"}}), "CFBundleIconFiles"},
      {"icon file not a text", kw::dict({{"CFBundleIconFile", 7}}), "CFBundleIconFile"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh capture for each case, so a message logged for an earlier case cannot satisfy this
    // one's check.
    kw::testing::LogCapture log;
    useInfo(c.info);
    write("Icon.png", squarePNG(57));
    // The default names still give the icon.
    EXPECT_EQ(chosenSide(), 57);
    // The message names the key that had the wrong type, nested ones included.
    EXPECT_TRUE(log.contains(std::string("[Durodezazar] Info.plist field ") + c.offending +
                             " appears malformed"));
  }
  // An empty info and no file written leave nothing to find.
  kw::testing::LogCapture log;
  useInfo({});
  EXPECT_EQ(chosenSide(), 0);
  EXPECT_TRUE(log.contains("[Durodezazar] Unable to locate application icon"));
  CLSSetDebugModeEnabled(false);
}

TEST_F(CLSAppIconControllerTest, TheHashIsOfTheFileAndTheDataIsTheImageEncodedAgain) {
  useInfo({});
  const kw::Data plain = squarePNG(57, 0x11);
  // The text holds a NUL between keyword and value, so its length of 22 (7 + 1 + 14) is given
  // explicitly.
  const kw::Data annotated = withTextChunk(plain, std::string("Comment\0made by a tool", 22));
  write("Icon.png", plain);
  auto first = CLSAppIconController().fetchApplicationIcon();
  write("Icon.png", annotated);
  auto second = CLSAppIconController().fetchApplicationIcon();
  ASSERT_TRUE(first && second);
  // Each hash is the SHA-1 of the bytes on disk, so the extra chunk changes it.
  EXPECT_EQ(first->dataHash(), kw::digestHex(kw::DigestAlgorithm::SHA1, plain));
  EXPECT_EQ(second->dataHash(), kw::digestHex(kw::DigestAlgorithm::SHA1, annotated));
  EXPECT_NE(first->dataHash(), second->dataHash());
  // Both send the same image, encoded again.
  EXPECT_EQ(first->data(), second->data());
  auto sent = kw::UIImage::imageWithData(second->data());
  ASSERT_TRUE(sent);
  EXPECT_EQ(sent->pixels(), kw::UIImage::imageWithData(plain)->pixels());
  // `initWithData` with these arguments hashes the bytes it is given and marks the icon
  // prerendered.
  EXPECT_EQ(CLSIcon::initWithData(plain, {57, 57})->dataHash(),
            kw::digestHex(kw::DigestAlgorithm::SHA1, plain));
  EXPECT_TRUE(CLSIcon::initWithData(plain, {57, 57})->prerendered());
}

// Beta and Alpha are both 100×100; Alpha is expected although Beta is listed first.
TEST_F(CLSAppIconControllerTest, EqualAreasResolveAlikeAndTheFirstFindIsKept) {
  useInfo(kw::dict({{"CFBundleIconFiles", kw::Value(kw::Array{"Beta.png", "Alpha.png"})}}));
  CLSAppIconController controller;
  EXPECT_FALSE(controller.applicationIcon());  // a miss is searched again next time
  // The two files get different colours only so that their hashes tell them apart.
  write("Beta.png", squarePNG(100, 0x22));
  write("Alpha.png", squarePNG(100, 0x33));
  // A header claiming an absurd size is skipped without being decoded.
  kw::Data huge = squarePNG(4);
  // Bytes 16–23 are the IHDR width and height after the 8-byte signature and the chunk's length
  // and type; each becomes 0x7f7f7f7f.
  for (int i = 16; i < 24; ++i) huge[i] = 0x7f;
  write("Huge.png", huge);
  auto icon = controller.applicationIcon();
  ASSERT_TRUE(icon);
  const std::string alpha = kw::digestHex(kw::DigestAlgorithm::SHA1, squarePNG(100, 0x33));
  EXPECT_EQ(icon->dataHash(), alpha);
  // Fresh controllers search on their own and reach the same choice each time.
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(CLSAppIconController().fetchApplicationIcon()->dataHash(), alpha);
  // With the chosen file gone, only a controller that kept its earlier result can still return its
  // hash.
  std::filesystem::remove(bundle_->path() / "Alpha.png");
  EXPECT_EQ(controller.applicationIcon()->dataHash(), alpha);  // kept
}

TEST(CLSIconTest, NamesVariantsAndSurfaces) {
  // The extension check ignores case and accepts only png.
  EXPECT_TRUE(CLSAppIconController::isIconImageFileNameExtensionPresentInName("Icon.PNG"));
  EXPECT_FALSE(CLSAppIconController::isIconImageFileNameExtensionPresentInName("Icon"));
  EXPECT_FALSE(CLSAppIconController::isIconImageFileNameExtensionPresentInName("Icon.jpg"));
  // A name without an extension gains the @2x, ~ipad and @2x~ipad variants; one with an extension
  // is kept alone.
  EXPECT_EQ(CLSAppIconController::iconNameSetWithAlternateNamesAddedToIconNameSet({"A", "B.png"}),
            (std::set<std::string>{"A", "A@2x", "A@2x~ipad", "A~ipad", "B.png"}));
  // 152×152 is 23104, within the limit; 153×152 is 23256, past it.
  const CLSIcon limit({}, "", {152, 152}, false);
  const CLSIcon over({}, "", {153, 152}, false);
  EXPECT_TRUE(limit.isWithinMaxSurfaceArea());
  EXPECT_FALSE(over.isWithinMaxSurfaceArea());
  // `largerThanSize` is strict: an equal size is not larger.
  EXPECT_TRUE(over.largerThanSize({152, 152}));
  EXPECT_FALSE(limit.largerThanSize({152, 152}));
  // A 152-pixel image with a scale of 2 still counts as 152×152: `sizeForImage` returns pixels,
  // not the 76-point size.
  auto retina = kw::UIImage::imageWithPixels(152, 152, std::vector<uint8_t>(152 * 152 * 4), 2);
  EXPECT_TRUE(CLSIcon::isWithinMaxSurfaceAreaWithImage(*retina));
  EXPECT_EQ(CLSAppIconController::sizeForImage(*retina), (kw::CGSize{152, 152}));
}

}  // namespace

// Images over libpng: pixels survive an encode and decode, the scale comes from the file
// name, and damaged, oversize or absurd PNGs are refused (the oversize ones before decoding).
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "platform/testing/DeviceRootTest.h"
#include "platform/uikit/UIImage.h"

namespace kw {
namespace {

std::vector<uint8_t> gradient(uint32_t width, uint32_t height) {
  std::vector<uint8_t> rgba;
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      rgba.insert(rgba.end(), {static_cast<uint8_t>(x), static_cast<uint8_t>(y),
                               static_cast<uint8_t>(x ^ y), static_cast<uint8_t>(255 - x)});
    }
  }
  return rgba;
}

Data pngOf(uint32_t width, uint32_t height) {
  auto image = UIImage::imageWithPixels(width, height, gradient(width, height));
  EXPECT_TRUE(image);
  auto bytes = image ? UIImagePNGRepresentation(*image) : std::nullopt;
  EXPECT_TRUE(bytes);
  return bytes.value_or(Data{});
}

// A PNG header that claims the given size, followed by nothing a decoder could use.
Data headerClaiming(uint32_t width, uint32_t height) {
  Data bytes = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
  for (uint32_t v : {width, height}) {
    for (int shift = 24; shift >= 0; shift -= 8) bytes.push_back(static_cast<uint8_t>(v >> shift));
  }
  bytes.insert(bytes.end(), {8, 6, 0, 0, 0, 0, 0, 0, 0});
  return bytes;
}

class ImageTest : public testing::DeviceRootTest {
 protected:
  std::filesystem::path write(const std::string& name, const Data& bytes) {
    std::filesystem::path path = root() / name;
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    return path;
  }
};

TEST_F(ImageTest, PixelsSurviveEncodingAndDecoding) {
  const Data png = pngOf(57, 31);
  ASSERT_EQ(UIImage::pixelSizeOfPNG(png), (CGSize{57, 31}));
  auto decoded = UIImage::imageWithData(png, 2);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->pixelWidth(), 57u);
  EXPECT_EQ(decoded->pixelHeight(), 31u);
  EXPECT_EQ(decoded->size(), (CGSize{28.5, 15.5}));
  EXPECT_EQ(decoded->pixels(), gradient(57, 31));
  // Encoding again gives a PNG of the same pixels.
  auto again = UIImagePNGRepresentation(*decoded);
  ASSERT_TRUE(again);
  EXPECT_EQ(UIImage::imageWithData(*again)->pixels(), gradient(57, 31));
  // Drawn stand-ins have no pixels to encode.
  EXPECT_FALSE(UIImagePNGRepresentation(*UIImage::imageWithSize({10, 10})));
  EXPECT_FALSE(UIImage::imageWithPixels(2, 2, std::vector<uint8_t>(15)));
  EXPECT_FALSE(UIImage::imageWithPixels(0, 0, {}));
}

TEST_F(ImageTest, TheScaleComesFromTheFileName) {
  const Data png = pngOf(114, 114);
  const struct {
    const char* name;
    double scale;
  } cases[] = {{"Icon.png", 1},      {"Icon@2x.png", 2}, {"Icon@2x~ipad.png", 2},
               {"Icon~ipad.png", 1}, {"Icon@3x.png", 3}, {"Icon@2xx.png", 1}};
  for (const auto& c : cases) {
    auto image = UIImage::imageWithContentsOfFile(write(c.name, png));
    ASSERT_TRUE(image) << c.name;
    EXPECT_EQ(image->scale(), c.scale) << c.name;
    EXPECT_EQ(image->size().width * image->scale(), 114) << c.name;
    EXPECT_EQ(image->path(), root() / c.name);
  }
}

TEST_F(ImageTest, DamagedOversizeAndAbsurdPNGsAreRefused) {
  Data cut = pngOf(40, 40);
  cut.resize(cut.size() / 2);
  Data badChunk = pngOf(40, 40);
  badChunk[40] ^= 0xff;  // inside the image data: its checksum no longer matches
  const struct {
    const char* name;
    Data bytes;
  } cases[] = {
      {"empty", {}},
      {"text", Data{'n', 'o', 't', ' ', 'a', ' ', 'p', 'n', 'g'}},
      {"cut short", cut},
      {"damaged", badChunk},
      {"claims to be huge", headerClaiming(100000, 100000)},
      {"claims to be empty", headerClaiming(0, 10)},
      {"claims to be one pixel too many", headerClaiming(4096, 4097)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(UIImage::imageWithData(c.bytes));
    EXPECT_FALSE(UIImage::imageWithContentsOfFile(write("bad.png", c.bytes)));
  }
  // The header alone is read for the size, whatever follows it.
  EXPECT_EQ(UIImage::pixelSizeOfPNG(headerClaiming(100000, 3)), (CGSize{100000, 3}));
  EXPECT_EQ(UIImage::pixelSizeOfPNGFile(write("huge.png", headerClaiming(100000, 3))),
            (CGSize{100000, 3}));
}

}  // namespace
}  // namespace kw

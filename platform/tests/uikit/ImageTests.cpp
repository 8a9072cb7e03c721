// Images over libpng and libjpeg-turbo: pixels survive an encode and decode, the scale comes
// from the file name, damaged, oversize or absurd PNGs and JPEGs are refused (the oversize ones
// before decoding), and pictures saved to the camera roll land there as numbered PNGs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "platform/device/DeviceRoot.h"
#include "platform/device/FileManager.h"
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

// Data over the byte limit are refused unread, even when a whole picture starts them; at the
// limit they decode.
TEST_F(ImageTest, DataOverTheByteLimitAreRefused) {
  Data atLimit = pngOf(8, 8);
  atLimit.resize(UIImage::kMaxDataBytes, 0);
  ASSERT_TRUE(UIImage::imageWithData(atLimit));
  Data overLimit = atLimit;
  overLimit.push_back(0);
  EXPECT_FALSE(UIImage::imageWithData(overLimit));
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

Data jpegOf(uint32_t width, uint32_t height) {
  auto image = UIImage::imageWithPixels(width, height, gradient(width, height));
  auto bytes = image ? UIImageJPEGRepresentation(*image, 1.0) : std::nullopt;
  EXPECT_TRUE(bytes);
  return bytes.value_or(Data{});
}

// The largest difference of one channel between two images of one size (JPEG is lossy).
int largestDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  int largest = 0;
  for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
    if (i % 4 == 3) continue;  // JPEG has no alpha: it decodes opaque
    largest = std::max(largest, std::abs(int{a[i]} - int{b[i]}));
  }
  return largest;
}

TEST_F(ImageTest, JPEGDataDecodesOpaqueAndClose) {
  const Data jpeg = jpegOf(64, 48);
  auto decoded = UIImage::imageWithData(jpeg);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->pixelWidth(), 64u);
  EXPECT_EQ(decoded->pixelHeight(), 48u);
  ASSERT_EQ(decoded->pixels().size(), 64u * 48 * 4);
  EXPECT_LE(largestDifference(decoded->pixels(), gradient(64, 48)), 16);
  EXPECT_EQ(decoded->pixels()[3], 255);
}

TEST_F(ImageTest, DamagedAndOversizeJPEGsAreRefused) {
  Data cut = jpegOf(64, 64);
  cut.resize(cut.size() / 2);
  Data huge = jpegOf(16, 16);
  // The frame header (0xFFC0: length, precision, height, width) claims 65535 x 65535.
  for (size_t i = 0; i + 8 < huge.size(); ++i) {
    if (huge[i] == 0xff && huge[i + 1] == 0xc0) {
      std::fill(huge.begin() + static_cast<std::ptrdiff_t>(i) + 5,
                huge.begin() + static_cast<std::ptrdiff_t>(i) + 9, 0xff);
      break;
    }
  }
  const struct {
    const char* name;
    Data bytes;
  } cases[] = {
      {"marker only", Data{0xff, 0xd8, 0xff}},
      {"cut short", cut},
      {"claims to be huge", huge},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(UIImage::imageWithData(c.bytes));
  }
}

TEST_F(ImageTest, SavedPicturesLandInTheCameraRollAsNumberedPNGs) {
  auto png = UIImage::imageWithData(pngOf(20, 10));
  auto jpeg = UIImage::imageWithData(jpegOf(30, 15));
  ASSERT_TRUE(png && jpeg);
  auto first = UIImageWriteToSavedPhotosAlbum(*png);
  auto second = UIImageWriteToSavedPhotosAlbum(*jpeg);
  ASSERT_TRUE(first.ok()) << first.error().description();
  ASSERT_TRUE(second.ok()) << second.error().description();
  EXPECT_EQ(first.value(), std::string(kSavedPhotosAlbumPath) + "/IMG_0001.PNG");
  EXPECT_EQ(second.value(), std::string(kSavedPhotosAlbumPath) + "/IMG_0002.PNG");
  auto saved = UIImage::imageWithContentsOfFile(DeviceRoot::map(first.value()).value());
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->pixels(), gradient(20, 10));
  auto savedJPEG = UIImage::imageWithContentsOfFile(DeviceRoot::map(second.value()).value());
  ASSERT_TRUE(savedJPEG);
  EXPECT_EQ(savedJPEG->pixels(), jpeg->pixels());
  // A stand-in for drawn content has nothing to save, and nothing is written for it.
  EXPECT_FALSE(UIImageWriteToSavedPhotosAlbum(*UIImage::imageWithSize({4, 4})).ok());
  EXPECT_EQ(FileManager::contentsOfDirectory(kSavedPhotosAlbumPath).value().size(), 2u);
}

}  // namespace
}  // namespace kw

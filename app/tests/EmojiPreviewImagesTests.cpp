// Emoji preview images cut from generated emoji fonts: which signatures make which image
// files, the refusals, and the detail button's scratch folder and preview.
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "app/swapmode/EmojiPreviewImages.h"
#include "app/swapmode/EmojiViewController.h"
#include "app/web/FontPreviewWebViewController.h"
#include "fontengine/Font.h"
#include "fontengine/FontModel.h"
#include "platform/device/FileManager.h"
#include "platform/device/MainBundle.h"
#include "platform/testing/DeviceRootTest.h"
#include "platform/uikit/UIAlertView.h"
#include "platform/uikit/UINavigationController.h"

namespace {

// A font-like file of `count` PNG images, each after an 8-byte glyph header the way a
// colour font stores them; `signatures` receives the offset of every "PNG".
std::string emojiFont(size_t count, std::vector<size_t>* signatures = nullptr) {
  std::string bytes = "sbix table header";
  for (size_t i = 1; i <= count; ++i) {
    bytes += std::string("\0\0\0\0png ", 8);
    // Recorded before the image is appended, with one added to step over the 0x89 byte, so the
    // offset lands on the 'P' of "PNG".
    if (signatures) signatures->push_back(bytes.size() + 1);
    bytes += "\x89PNG\r\n\x1a\n image " + std::to_string(i) + " IEND";
  }
  return bytes + " trailing tables";
}

class EmojiPreviewImagesTest : public kw::testing::DeviceRootTest {
 protected:
  void SetUp() override {
    DeviceRootTest::SetUp();
    // Alerts from an earlier test would otherwise count in the alert checks.
    kw::UIAlertView::resetForTesting();
  }
  std::shared_ptr<Font> installEmojiFont(const std::string& name, const std::string& bytes) {
    const std::string folder =
        Font::getPathFromType(fontengine::kFontTypeEmoji) + "/" + name + ".font";
    writeFile(folder + "/AppleColorEmoji@2x.ttf", bytes);
    return std::make_shared<Font>(name, fontengine::kFontTypeEmoji);
  }
  std::vector<uint64_t> imagesWritten() const {
    std::vector<uint64_t> numbers;
    auto names = kw::FileManager::contentsOfDirectory(kEmojiPreviewFolder);
    if (!names) return numbers;
    // stoull reads the leading digits of a name such as "427.png", and the sort puts the image
    // numbers in order; a folder that cannot be listed gives an empty list.
    for (const std::string& name : names.value()) numbers.push_back(std::stoull(name));
    std::sort(numbers.begin(), numbers.end());
    return numbers;
  }
  static std::string read(const std::string& devicePath) {
    auto text = kw::FileManager::stringContentsAtPath(devicePath);
    return text ? text.value() : "(missing)";
  }
};

TEST_F(EmojiPreviewImagesTest, ImagesComeFromEveryOtherSignaturePastTheFirstRounds) {
  struct Case {
    size_t signatures;
    bool result;
    uint64_t first;  // 0: no image
    uint64_t last;
  };
  // Fewer than two signatures is a failure, and two signatures or more is a success. Image n takes
  // signatures 2n - 1 and 2n, and images start at 427, so 853 signatures still write nothing, 854
  // write image 427, and 856 write images 427 and 428. 1698 signatures reach 849, the last image;
  // 2000 stop there too.
  const Case cases[] = {
      {0, false, 0, 0},      {1, false, 0, 0},      {2, true, 0, 0},        {853, true, 0, 0},
      {854, true, 427, 427}, {856, true, 427, 428}, {1698, true, 427, 849}, {2000, true, 427, 849},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.signatures);
    // Each case starts from an empty folder, so imagesWritten shows only that case's images.
    kw::FileManager::removeItem(kEmojiPreviewFolder).ignore();
    kw::FileManager::createDirectory(kEmojiPreviewFolder).ignore();
    std::vector<size_t> s;
    const std::string font = emojiFont(c.signatures, &s);
    EXPECT_EQ(extractImagesFromEmojiData(kw::Data(font.begin(), font.end())), c.result);
    std::vector<uint64_t> expected;
    // A first image of 0 leaves the expected list empty.
    for (uint64_t n = c.first; c.first && n <= c.last; ++n) expected.push_back(n);
    ASSERT_EQ(imagesWritten(), expected);
    for (uint64_t n : expected) {
      // From the byte before signature 2n - 1 up to three bytes before signature 2n.
      const size_t a = s[2 * n - 2];
      const size_t b = s[2 * n - 1];
      EXPECT_EQ(read(emojiPreviewImagePath(n)), font.substr(a - 1, b - a - 1)) << n;
    }
  }
}

TEST_F(EmojiPreviewImagesTest, TheDetailButtonEmptiesTheFolderAndPushesThePreview) {
  auto root = std::make_shared<kw::UIViewController>();
  auto navigation = std::make_shared<kw::UINavigationController>(root);
  writeFile(std::string(kEmojiPreviewFolder) + "stale.png", "old");
  // What an interrupted preview left in the fresh folder does not come along.
  writeFile(std::string(kEmojiPreviewFreshFolder) + "999.png", "half");

  auto good = installEmojiFont("Blobs", emojiFont(860));
  EXPECT_TRUE(showEmojiPreviewOfFont(*root, good));
  // 860 signatures reach image 430, so images 427 to 430 are written, and the stale file is gone.
  EXPECT_EQ(imagesWritten(), (std::vector<uint64_t>{427, 428, 429, 430}));
  EXPECT_FALSE(kw::FileManager::fileExists(std::string(kEmojiPreviewFolder) + "stale.png"));
  // The scratch folder is gone once the images are in place.
  EXPECT_FALSE(kw::FileManager::fileExists(kEmojiPreviewFreshFolder));
  auto preview =
      std::dynamic_pointer_cast<FontPreviewWebViewController>(navigation->topViewController());
  ASSERT_TRUE(preview);
  EXPECT_EQ(preview->fontType(), static_cast<int64_t>(fontengine::kFontTypeEmoji));
  EXPECT_EQ(preview->fontName(), "Blobs");
  EXPECT_TRUE(kw::UIAlertView::visibleAlerts().empty());
  // Popping the preview lets each failure check that nothing new was pushed.
  navigation->popViewControllerAnimated(false);

  struct Case {
    const char* what;
    std::shared_ptr<Font> font;
  };
  const Case failures[] = {
      {"one signature", installEmojiFont("One", emojiFont(1))},
      {"no main file", std::make_shared<Font>("Gone", fontengine::kFontTypeEmoji)},
  };
  for (const Case& c : failures) {
    SCOPED_TRACE(c.what);
    kw::UIAlertView::resetForTesting();
    EXPECT_FALSE(showEmojiPreviewOfFont(*root, c.font));
    EXPECT_EQ(navigation->topViewController(), root);
    auto alerts = kw::UIAlertView::visibleAlerts();
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0]->title(), "Kernwell");
    EXPECT_EQ(alerts[0]->message(), kw::localized("TXT_UNEXPECTED_ERROR"));
    // A failed preview still empties the folder, so images from the earlier preview do not remain.
    EXPECT_TRUE(imagesWritten().empty()) << "the last preview's images are gone";
  }

  // A scratch folder that cannot be made (a file where its parent belongs) is the same alert.
  kw::FileManager::removeItem("/private/var/mobile/Library/Kernwell2").ignore();
  // A file stands where the scratch folder's parent belongs, so the folder cannot be made.
  writeFile("/private/var/mobile/Library/Kernwell2", "a file, not a folder");
  kw::UIAlertView::resetForTesting();
  EXPECT_FALSE(showEmojiPreviewOfFont(*root, good));
  EXPECT_EQ(kw::UIAlertView::visibleAlerts().size(), 1u);
}

}  // namespace

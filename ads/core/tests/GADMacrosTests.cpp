// The library's shared helpers: the publisher log and its checker, running on the main thread,
// JSON in and out, SDK core rectangles, URL lists, and the small text and dictionary helpers.
#include <atomic>

#include <gtest/gtest.h>

#include "ads/core/public/GADRequestError.h"
#include "ads/core/util/GADCategories.h"
#include "ads/core/util/GADMacros.h"
#include "ads/core/web/GADWebView.h"
#include "platform/runloop/Thread.h"
#include "platform/testing/LogCapture.h"
#include "platform/testing/Spin.h"
#include "platform/uikit/UIWindow.h"

namespace {

class RecordingChecker : public GADLogChecker {
 public:
  void message(const std::string& text) override { messages.push_back(text); }
  std::vector<std::string> messages;
};

TEST(GADMacrosTest, PublisherLogGoesThroughTheChecker) {
  kw::testing::LogCapture log;
  auto checker = std::make_shared<RecordingChecker>();
  GADMacros::setLogChecker(checker);
  // With a checker set, the message reaches both the checker and the system log. Once the checker
  // is cleared, "def" goes only to the log.
  GADMacros::pubLog("abc");
  GADMacros::setLogChecker(nullptr);
  GADMacros::pubLog("def");
  EXPECT_EQ(checker->messages, std::vector<std::string>{"abc"});
  // Both lines reach the captured log with the library's prefix.
  EXPECT_EQ(log.messages(), (std::vector<std::string>{"<Dadoza> abc", "<Dadoza> def"}));
}

TEST(GADMacrosTest, RunsOnTheMainThreadAndWaits) {
  bool ranAtOnce = false;
  // Called on the main thread, the block runs inline before the call returns.
  GADMacros::runSynchronouslyOnMainThreadWithBlock([&] { ranAtOnce = true; });
  EXPECT_TRUE(ranAtOnce);

  std::atomic<bool> onMain{false}, returned{false};
  auto worker = kw::Thread::start("worker", [&] {
    // From a worker, the block is sent to the main thread and the worker waits for it.
    GADRunSynchronouslyOnMainThread([&] { onMain = kw::RunLoop::isMainThread(); });
    returned = onMain.load();  // the block has run when the call returns
  });
  // The test thread is the main thread, so it must spin its run loop here for the worker's block
  // to run at all.
  ASSERT_TRUE(kw::testing::spinMainUntil([&] { return returned.load(); }));
  worker->join();
}

TEST(GADMacrosTest, JsonInAndOut) {
  // Keys come out sorted: b then a in, a then b out.
  EXPECT_EQ(GADMacros::dictionaryToJSONString(kw::dict({{"b", 1}, {"a", "x"}})),
            "{\"a\":\"x\",\"b\":1}");
  // A date can't be written as JSON, so the whole result is an empty string.
  EXPECT_EQ(GADMacros::dictionaryToJSONString(kw::dict({{"d", kw::Date{0}}})), "");
  // A top-level array, or text that doesn't parse, gives no dictionary; "{}" gives an empty one.
  EXPECT_EQ(GADMacros::readJsonIntoDictionary("[1]"), std::nullopt);
  EXPECT_EQ(GADMacros::readJsonIntoDictionary("{}"), kw::Dictionary());
  EXPECT_EQ(GADMacros::readJsonIntoDictionary("{"), std::nullopt);

  // A bare string at the top level decodes as a value, while text that isn't JSON fails.
  EXPECT_EQ(gad_decodedJSONObjectError("\"bare\"").valueOr(kw::Value()), kw::Value("bare"));
  EXPECT_FALSE(gad_decodedJSONObjectError("nope").ok());
  // The pretty printer reports a date as an error, with code 2 and the message below, rather than
  // an empty string.
  kw::Result<std::string> refused = gad_JSONStringPretty(kw::dict({{"d", kw::Date{0}}}), false);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().domain, "com.dadoza.ads.private");
  EXPECT_EQ(refused.error().code, 2);
  EXPECT_EQ(refused.error().localizedDescription(), "Invalid JSON object.");
  // Pretty output spans several lines.
  EXPECT_NE(gad_JSONStringPretty(kw::dict({{"a", 1}}), true).valueOr("").find('\n'),
            std::string::npos);
}

TEST(GADMacrosTest, SDKCoreRectangles) {
  EXPECT_EQ(
      GADSDKCoreRectFromDictionary(kw::dict({{"x", 1}, {"y", 2.5}, {"width", 3}, {"height", 4}}))
          .valueOr(kw::CGRectZero),
      kw::CGRectMake(1, 2.5, 3, 4));
  // A missing height, or a height given as text, fails. The error's text begins with a fixed
  // phrase and then includes the dictionary, so "width = 3;" appears in it.
  for (const kw::Dictionary& bad :
       {kw::dict({{"x", 1}, {"y", 2}, {"width", 3}}),
        kw::dict({{"x", 1}, {"y", 2}, {"width", 3}, {"height", "4"}})}) {
    const kw::Result<kw::CGRect> rect = GADSDKCoreRectFromDictionary(bad);
    ASSERT_FALSE(rect.ok());
    const kw::Error& error = rect.error();
    EXPECT_EQ(error.domain, "cg_rect_conversion");
    EXPECT_EQ(error.code, 1);
    EXPECT_TRUE(error.localizedDescription().starts_with("Invalid SDK Core rectangle {"))
        << error.localizedDescription();
    EXPECT_NE(error.localizedDescription().find("width = 3;"), std::string::npos);
  }
  // Converting back always gives floating-point values, even for whole numbers.
  EXPECT_EQ(kw::Value(GADSDKCoreDictionaryFromRect(kw::CGRectMake(1, 2, 3, 4))),
            kw::Value(kw::dict({{"x", 1.0}, {"y", 2.0}, {"width", 3.0}, {"height", 4.0}})));
  EXPECT_TRUE(GADStaticLibraryCategoriesAreLoaded());
}

TEST(GADMacrosTest, URLArrays) {
  // An empty list, or one with no usable URL, gives nullopt rather than an empty list.
  EXPECT_EQ(GADURLArrayFromStrings({}), std::nullopt);
  EXPECT_EQ(GADURLArrayFromStrings({"not a url", 3}), std::nullopt);
  // Non-strings, empty strings and text with a space are dropped, while a relative path such as
  // "b/c" is kept.
  EXPECT_EQ(GADURLArrayFromStrings({"http://a.localhost/", 3, "", "b/c", "http://x y"}),
            (std::vector<std::string>{"http://a.localhost/", "b/c"}));
}

TEST(GADCategoriesTest, TextsNumbersAndDigests) {
  // Trailing zeros and the point are dropped (320.0 gives "320"). 1e20 is written out in full
  // digits, and 1/3 is cut to six places.
  const std::pair<double, const char*> numbers[] = {
      {2.5, "2.5"},
      {320.0, "320"},
      {0.0, "0"},
      {-0.25, "-0.25"},
      {100.0, "100"},
      {0.5, "0.5"},
      {1e20, "100000000000000000000"},
      {1.0 / 3, "0.333333"},
  };
  for (const auto& [number, text] : numbers) EXPECT_EQ(gad_shortStringWithCGFloat(number), text);

  // Only letters, digits and ~ - . _ survive; é is encoded as its two UTF-8 bytes.
  EXPECT_EQ(gad_stringByEscapingAsURLParameter("a b!*'();:@&=+$,/?%#[]~-._é"),
            "a%20b%21%2A%27%28%29%3B%3A%40%26%3D%2B%24%2C%2F%3F%25%23%5B%5D~-._%C3%A9");
  // One trailing slash is ignored in the comparison; two are not.
  EXPECT_TRUE(gad_isEquivalentToURLString("http://h/p/", "http://h/p"));
  EXPECT_FALSE(gad_isEquivalentToURLString("http://h/p//", "http://h/p"));

  EXPECT_EQ(gad_MD5String("abc"), "900150983cd24fb0d6963f7d28e17f72");
  // The seven bytes hash the same as "abc", so hashing stops at the first NUL.
  EXPECT_EQ(gad_MD5String(std::string_view("abc\0def", 7)), "900150983cd24fb0d6963f7d28e17f72");
  // "\xff" alone is not valid UTF-8, so no digest is made.
  EXPECT_EQ(gad_MD5String("\xff"), std::nullopt);
  std::array<uint8_t, 16> bytes{};
  bytes[0] = 0xab;
  bytes[15] = 0x01;
  // Each byte becomes two lowercase hex digits, zero-padded, in order.
  EXPECT_EQ(gad_stringWithMD5Bytes(bytes), "ab000000000000000000000000000001");
  EXPECT_EQ(gad_negativeOne(), kw::Value(int64_t{-1}));
  EXPECT_TRUE(gad_staticLibraryCategoriesAreLoaded());

  const std::pair<const char*, int64_t> orientations[] = {
      {"any", 1}, {"portrait", 2}, {"landscape", 3}, {"Portrait", 0}, {"", 0}};
  // Only the exact lowercase names map, to 1, 2 and 3; "Portrait" and "" both give 0.
  for (const auto& [text, code] : orientations) EXPECT_EQ(GADOrientationFromString(text), code);
}

TEST(GADCategoriesTest, DictionaryHelpers) {
  kw::Dictionary d = kw::dict({{"flag", "1"}, {"n", 3}, {"s", "t"}});
  // A value is returned only when its kind matches: "n" is a number, so asking for a string gives
  // null.
  EXPECT_NE(gad_objectForKey(d, "n", GADValueKind::Number), nullptr);
  EXPECT_EQ(gad_objectForKey(d, "n", GADValueKind::String), nullptr);
  EXPECT_EQ(gad_objectForKey(d, "missing", GADValueKind::String), nullptr);
  // false with the IfTrue helper removes the key, here the existing "flag".
  gad_setStringIfTrueForBoolValue(d, false, "flag");
  EXPECT_FALSE(d.contains("flag"));
  gad_setStringIfTrueForBoolValue(d, true, "flag");
  // The plain bool helper writes "0" for false rather than removing the key. The CGFloat helper
  // uses the short form, so "w" is "320", and a nullopt object adds no key.
  gad_setStringForBoolValue(d, false, "off");
  gad_setStringForCGFloat(d, 320.0, "w");
  gad_setIfNotNilObject(d, std::nullopt, "none");
  gad_setIfNotNilObject(d, kw::Value("v"), "some");
  EXPECT_EQ(kw::Value(d),
            kw::Value(kw::dict(
                {{"flag", "1"}, {"n", 3}, {"off", "0"}, {"s", "t"}, {"some", "v"}, {"w", "320"}})));
}

TEST(GADCategoriesTest, PositionOfAViewOnTheScreen) {
  auto screen = kw::UIScreen::mainScreen();
  auto window = std::make_shared<kw::UIWindow>(screen->bounds());
  auto container = std::make_shared<kw::UIView>(kw::CGRectMake(0, 100, 390, 400));
  auto banner = std::make_shared<kw::UIView>(kw::CGRectMake(10, 20, 320, 50));
  // A view outside any window has no screen position.
  EXPECT_EQ(GADViewUtilities::positionOfView(*banner, *screen), std::nullopt);
  window->addSubview(container);
  container->addSubview(banner);
  std::optional<kw::Dictionary> position = GADViewUtilities::positionOfView(*banner, *screen);
  ASSERT_TRUE(position);
  // The banner at y 20 inside a container at y 100 is at y 120 on the screen.
  EXPECT_EQ(
      kw::Value(*position),
      kw::Value(kw::dict(
          {{"x", 10.0}, {"y", 120.0}, {"width", 320.0}, {"height", 50.0}, {"visible", true}})));
  // Scrolled wholly above the screen: still placed, not visible.
  banner->setFrame(kw::CGRectMake(10, -170, 320, 50));
  // -170 + 100 gives -70: the position is still reported, but "visible" is false.
  position = GADViewUtilities::positionOfView(*banner, *screen);
  EXPECT_EQ((*position)["y"], kw::Value(-70.0));
  EXPECT_EQ((*position)["visible"], kw::Value(false));
  // The rendered image has the view's own size, 320 by 50.
  EXPECT_EQ(gad_render(*banner)->size(), kw::CGSizeMake(320, 50));
}

}  // namespace

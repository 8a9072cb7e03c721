// Click referrers: filed from pushed URLs by the listener, kept in memory and in
// "ClickReferrer", and read back whole or by component through "_awcr", also by a later
// process.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/device/DeviceRoot.h"
#include "platform/testing/DeviceRootTest.h"
#include "platform/testing/HiddenCase.h"
#include "platform/testing/Spin.h"
#include "tagmanager/functions/TAGAdwordsClickReferrer.h"
#include "tagmanager/functions/TAGAdwordsClickReferrerListener.h"
#include "tagmanager/functions/TAGClickReferrerUtil.h"
#include "tagmanager/support/TAGPropertyListUtil.h"
#include "tagmanager/tests/TAGFunctionTestSupport.h"

namespace {

using tagtest::str;
using Components = std::map<std::string, std::string>;

// Reads the "ClickReferrer" property list straight from storage, not through the macro, so tests
// can see when the background write has landed. Returns nullopt when the list is missing or is not
// a dictionary, and when the entry for conversionId is not a string.
std::optional<std::string> fileEntry(const std::string& conversionId) {
  std::optional<kw::Value> stored =
      TAGPropertyListUtil::readPropertyList(TAGClickReferrerUtil::kPropertyListName);
  if (!stored || !stored->isDictionary()) return std::nullopt;
  const kw::Value& entry = (*stored)[conversionId];
  return entry.isString() ? std::optional<std::string>(*entry.asString()) : std::nullopt;
}

// Evaluates a fresh click-referrer macro and returns its value as text. A null component leaves
// "component" out of the properties, which asks for the whole referrer rather than one part of it.
std::string awcr(const std::string& conversionId, const char* component = nullptr) {
  TAGAdwordsClickReferrer macro;
  TAGFunctionCallImplementation::Arguments properties{{"conversion_id", str(conversionId)}};
  if (component) properties["component"] = str(component);
  return tagtest::textOf(macro.evaluate(properties).value());
}

class TAGClickReferrerTest : public kw::testing::DeviceRootTest {
 protected:
  // The listener is registered on the data layer before any test pushes, so every push in these
  // tests reaches it.
  void SetUp() override {
    DeviceRootTest::SetUp();
    logger = tagtest::RecordingLogger::install();
    dataLayer = TAGDataLayer::init();
    dataLayer->registerListener(std::make_shared<TAGAdwordsClickReferrerListener>());
  }
  void TearDown() override {
    TAGLog::resetForTesting();
    DeviceRootTest::TearDown();
  }

  // Installed in SetUp, so warnings logged while the listener parses a referrer reach the
  // recorder.
  std::shared_ptr<tagtest::RecordingLogger> logger;
  tagtest::LineReader lines{logger};
  std::shared_ptr<TAGDataLayer> dataLayer;
};

TEST_F(TAGClickReferrerTest, APushedUrlFilesItsReferrerInMemoryAndInTheFile) {
  // The referrer parameter is decoded once into "conv=123&gclid=a%20b", and that string is what
  // gets stored. A component is decoded a second time, so gclid becomes "a b".
  dataLayer->push(kw::dict(
      {{"duz.url", "http://app.localhost/open?x=1&referrer=conv%3D123%26gclid%3Da%2520b"}}));
  EXPECT_EQ(awcr("123"), "conv=123&gclid=a%20b");
  EXPECT_EQ(awcr("123", "gclid"), "a b") << "a component is decoded";
  // "<default>" is the macro's text when the referrer has no such component.
  EXPECT_EQ(awcr("123", "campaign"), "<default>") << "a component the referrer lacks";
  // The file is written in the background, so the test spins the main loop until the entry shows
  // up.
  ASSERT_TRUE(kw::testing::spinMainUntil([] { return fileEntry("123").has_value(); }));
  EXPECT_EQ(fileEntry("123"), "conv=123&gclid=a%20b");

  // "url" inside the "duz" map; a later referrer of the id replaces the earlier one.
  dataLayer->push(kw::dict({{"duz", kw::dict({{"url", "app://open?referrer=conv%3D123"}})}}));
  EXPECT_EQ(awcr("123"), "conv=123");
  // The background write lands before the test's device root goes.
  ASSERT_TRUE(kw::testing::spinMainUntil([] { return fileEntry("123") == "conv=123"; }));
  // Neither push logs anything.
  EXPECT_TRUE(lines.newLines().empty());
}

TEST_F(TAGClickReferrerTest, UpdatesWithoutAUsableReferrerStoreNothing) {
  // Each update here lacks a usable referrer: the url key is missing, the url is not a string,
  // "duz" is not a map, the text is not a URL, the URL has no referrer, or the referrer has no
  // "conv" or an empty one.
  const kw::Dictionary updates[] = {
      kw::dict({{"other", "x"}}),
      kw::dict({{"duz.url", 5}}),
      kw::dict({{"duz", "not a map"}}),
      kw::dict({{"duz.url", "not a url at all"}}),
      kw::dict({{"duz.url", "http://app.localhost/open"}}),
      kw::dict({{"duz.url", "http://app.localhost/open?referrer=gclid%3Dabc"}}),
      kw::dict({{"duz.url", "http://app.localhost/open?referrer=conv%3D%26gclid%3Dabc"}}),
  };
  for (const kw::Dictionary& update : updates) dataLayer->push(update);
  // Nothing was filed, so the property list was never written.
  EXPECT_FALSE(TAGPropertyListUtil::readPropertyList(TAGClickReferrerUtil::kPropertyListName));
  EXPECT_EQ(awcr(""), "<default>");
  EXPECT_EQ(awcr("never-stored"), "<default>");
}

TEST_F(TAGClickReferrerTest, MalformedPartsAreSkippedAndTheRestIsUsed) {
  struct Case {
    const char* query;
    Components components;
    std::vector<std::string> lines;
  };
  // Examples: with "a=1&a=2" the later value wins. "a=1=2" has two '=' and is dropped. "%zz" is a
  // bad escape and "%FF" does not decode, so both parts are dropped. "=empty" is kept under an
  // empty key. The empty query itself warns once with empty text.
  const Case cases[] = {
      {"", {}, {"W Invalid component: "}},
      {"a=1&b=x%20y", {{"a", "1"}, {"b", "x y"}}, {}},
      {"a=1&a=2", {{"a", "2"}}, {}},
      {"a=1&&b", {{"a", "1"}}, {"W Invalid component: ", "W Invalid component: b"}},
      {"a=1=2&c=3", {{"c", "3"}}, {"W Invalid component: a=1=2"}},
      {"bad=%zz&ok=1", {{"ok", "1"}}, {"W Invalid component: bad=%zz"}},
      {"utf=%FF&ok=1", {{"ok", "1"}}, {"W Invalid component: utf=%FF"}},
      {"=empty", {{"", "empty"}}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    EXPECT_EQ(TAGClickReferrerUtil::parseComponentsFromQueryParameters(c.query), c.components);
    // newLines gives only the lines logged since the previous check, so each case sees its own
    // warnings.
    EXPECT_EQ(lines.newLines(), c.lines);
  }
  // Through the listener: the push succeeds and the good referrer is filed.
  dataLayer->push(
      kw::dict({{"duz.url", "http://app.localhost/open?referrer=conv%3D9&junk&bad=%FF"}}));
  // The bad parts "junk" and "bad=%FF" are skipped, and "conv=9" alone becomes the stored
  // referrer.
  EXPECT_EQ(awcr("9"), "conv=9");
  ASSERT_TRUE(kw::testing::spinMainUntil([] { return fileEntry("9").has_value(); }));
  EXPECT_EQ(lines.newLines(), (std::vector<std::string>{"W Invalid component: junk",
                                                        "W Invalid component: bad=%FF"}));
}

TEST_F(TAGClickReferrerTest, AReferrerFromAnEarlierProcessIsFoundThroughTheFile) {
  // Writes the file as an earlier process would, before this process has filed anything, so the
  // lookup below can only succeed through the file.
  ASSERT_TRUE(TAGPropertyListUtil::writePropertyList(TAGClickReferrerUtil::kPropertyListName,
                                                     kw::dict({{"77", "conv=77&src=mail"}})));
  EXPECT_EQ(awcr("77", "src"), "mail");
  // Once this process adds one, the cache starts from the file, which keeps the old entry.
  TAGClickReferrerUtil::addClickReferrer("conv=88");
  ASSERT_TRUE(kw::testing::spinMainUntil([] { return fileEntry("88").has_value(); }));
  EXPECT_EQ(fileEntry("77"), "conv=77&src=mail");
  EXPECT_EQ(awcr("77"), "conv=77&src=mail");
}

// --- a fresh process ---------------------------------------------------------------------------

constexpr const char* kChildRoot = "KW_TAG_REFERRER_CHILD_ROOT";
// The exit code is distinct from the child's failure code 1 and from a normal test exit, so the
// parent can tell that the referrer was actually found.
constexpr int kChildFound = 10;

// The child: reads conversion "555" through "_awcr" and ends with kChildFound when it is the
// referrer the parent filed.
TEST(TAGClickReferrerChild, DISABLED_ReadThroughTheMacro) {
  // Only the parent sets this variable, so a direct run of the disabled case just skips.
  const char* root = std::getenv(kChildRoot);
  if (!root) GTEST_SKIP() << "run by the process test only";
  // Points storage at the parent's device root, so the child reads the file the parent wrote.
  kw::DeviceRoot::setPath(root);
  // _exit reports the outcome through the exit status alone and skips the test framework's own
  // teardown in the child.
  const bool found = awcr("555") == "conv=555&gclid=zz" && awcr("555", "gclid") == "zz";
  ::_exit(found ? kChildFound : 1);
}

TEST_F(TAGClickReferrerTest, AFreshProcessFindsThePushedReferrer) {
  dataLayer->push(kw::dict({{"duz.url", "http://a.localhost/?referrer=conv%3D555%26gclid%3Dzz"}}));
  // The child reads only the file, so the test waits for the background write before starting it.
  ASSERT_TRUE(kw::testing::spinMainUntil([] { return fileEntry("555").has_value(); }));
  const int status = kw::testing::runHiddenCase(
      "TAGClickReferrerChild.DISABLED_ReadThroughTheMacro", {{kChildRoot, root().string()}});
  // A status of -1 means the child could not be run. Otherwise it must have exited normally with
  // kChildFound.
  ASSERT_NE(status, -1);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), kChildFound);
}

}  // namespace

/*
 * Tests TAGDispatchUtil's helpers. One group covers the single named worker thread: it runs queued
 * blocks in order, runs nested blocks at once when already on that thread, and makes the caller
 * wait only when asked. Others cover where the store file lies under the library folder, and how
 * the user agent, country and language strings are built from the device profile. The fixture
 * clears any device profile a test sets.
 */
#include <atomic>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/device/ApplicationDirectories.h"
#include "platform/device/DeviceProfile.h"
#include "platform/runloop/RunLoop.h"
#include "platform/runloop/Thread.h"
#include "platform/testing/DeviceRootTest.h"
#include "platform/testing/Gate.h"
#include "tagmanager/hits/TAGDispatchUtil.h"

namespace {

class TAGDispatchUtilTest : public kw::testing::DeviceRootTest {
 protected:
  void TearDown() override {
    // Clears the profile a test set so later tests see no leftover profile.
    kw::DeviceProfile::setCurrent(std::nullopt);
    DeviceRootTest::TearDown();
  }
};

TEST_F(TAGDispatchUtilTest, OneNamedThreadRunsBlocksInOrder) {
  kw::Thread& thread = TAGDispatchUtil::thread();
  // thread() returns the same object on every call.
  EXPECT_EQ(&thread, &TAGDispatchUtil::thread());
  EXPECT_EQ(thread.name(), "TAGThread");
  // The test body itself is not running on that thread.
  EXPECT_FALSE(TAGDispatchUtil::isDispatcherThread());

  std::vector<int> order;
  std::string name;
  for (int i = 0; i < 5; ++i)
    TAGDispatchUtil::background([&order, i] { order.push_back(i); }, false);
  TAGDispatchUtil::background([&] { name = kw::Thread::currentName(); }, true);
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
  EXPECT_EQ(name, "TAGThread");
  TAGDispatchUtil::background({}, true);  // an empty block does nothing
}

TEST_F(TAGDispatchUtilTest, OnTheThreadItselfBlocksRunAtOnceEvenWithoutWaiting) {
  // Queued instead of run at once, the inner blocks would land after "outer end" (or, waited
  // for, never run at all).
  std::vector<std::string> steps;
  TAGDispatchUtil::background(
      [&] {
        EXPECT_TRUE(TAGDispatchUtil::isDispatcherThread());
        steps.push_back("outer");
        TAGDispatchUtil::background([&] { steps.push_back("inner, no wait"); }, false);
        TAGDispatchUtil::background([&] { steps.push_back("inner, wait"); }, true);
        steps.push_back("outer end");
      },
      true);
  EXPECT_EQ(steps,
            (std::vector<std::string>{"outer", "inner, no wait", "inner, wait", "outer end"}));
}

TEST_F(TAGDispatchUtilTest, WaitingOnlyWhenAsked) {
  auto gate = std::make_shared<kw::testing::Gate>();
  std::atomic<bool> ran{false};
  // The gate holds this block on the thread, so a caller that does not wait gets control back
  // while it is still blocked.
  TAGDispatchUtil::background(
      [gate, &ran] {
        gate->wait();
        ran = true;
      },
      false);
  EXPECT_FALSE(ran.load());  // the caller did not wait for the held block
  gate->release();
  // Blocks run in order, so waiting on an empty one returns only after the held block has
  // finished.
  TAGDispatchUtil::background([] {}, true);
  EXPECT_TRUE(ran.load());
}

TEST_F(TAGDispatchUtilTest, StoreFileLiesInTheLibraryFolder) {
  EXPECT_EQ(TAGDispatchUtil::databaseFullPath("DUZ.sql"), kw::libraryDirectory() + "/DUZ.sql");
  EXPECT_EQ(TAGDispatchUtil::databaseFullURL("DUZ.sql"),
            "file://" + kw::libraryDirectory() + "/DUZ.sql");
}

TEST_F(TAGDispatchUtilTest, UserAgentComesFromTheDeviceProfile) {
  kw::DeviceProfile profile;
  profile.model = "iPad";
  profile.systemName = "iPhone OS";
  profile.systemVersion = "8.4";
  profile.preferredLanguages = {"DE", "en"};
  profile.localeIdentifier = "de_AT";
  kw::DeviceProfile::setCurrent(profile);
  EXPECT_EQ(TAGDispatchUtil::userAgentString(),
            "DidaziVovEdureva/3.10 (iPad; U; CPU iPhone OS 8.4 like Mac OS X; de-at)");

  // Rebuilt on every call, and "en" for an empty language list.
  profile.preferredLanguages.clear();
  profile.localeIdentifier = "fr";
  kw::DeviceProfile::setCurrent(profile);
  // With no languages the language falls back to "en", and "fr" has no region, so the locale part
  // becomes "en-".
  EXPECT_EQ(TAGDispatchUtil::userAgentString(),
            "DidaziVovEdureva/3.10 (iPad; U; CPU iPhone OS 8.4 like Mac OS X; en-)");
}

TEST_F(TAGDispatchUtilTest, RegionOfLocaleIdentifiers) {
  const struct {
    const char* locale;
    const char* country;
  } cases[] = {
      {"en_US", "us"},   {"zh_Hans_CN", "cn"}, {"de-AT@currency=EUR", "at"},
      {"es_419", "419"}, {"fr", ""},           {"", ""},
      {"sr_Latn", ""},   {"pt_br", "br"},      {"_GB", "gb"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TAGDispatchUtil::systemCountryFromLocale(c.locale), c.country) << c.locale;
  }
  // Only the first language is used, lowercased.
  EXPECT_EQ(TAGDispatchUtil::systemLanguageFromLanguages({"PT-br", "en"}), "pt-br");
}

}  // namespace

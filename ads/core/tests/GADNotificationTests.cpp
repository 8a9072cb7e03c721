// gmsg messages as creatives and the SDK core page send them, the scripts that tell a page of
// an event, and the purchase an ad offers.
#include <gtest/gtest.h>

#include "ads/core/public/GADInAppPurchase.h"
#include "ads/core/web/GADNotification.h"

namespace {

// Each case pairs a URL with the message name it should yield, or none, and the decoded
// parameters. The scheme matches in any case. A repeated key keeps its last value, and ';'
// separates pairs like '&'. A pair with a second '=' or a bad percent escape is dropped, and so is
// a bare key without '='. "k=" keeps an empty value. A URL with no path name, or with another
// scheme, gives no message.
TEST(GADNotificationTest, MessagesAreReadFromTheirURLs) {
  struct Case {
    const char* url;
    std::optional<std::string> name;  // nullopt: no message
    std::map<std::string, std::string> parameters;
  };
  const Case cases[] = {
      {"gmsg://sdk-core/loadAdURL?request_id=1&url=https%3A%2F%2Fa.localhost%2F",
       "loadAdURL",
       {{"request_id", "1"}, {"url", "https://a.localhost/"}}},
      {"GMSG://x/loadAd?Key=A", "loadAd", {{"Key", "A"}}},
      {"gmsg://x/m?a=1&a=2", "m", {{"a", "2"}}},
      {"gmsg://x/m?a=1;b=2&c", "m", {{"a", "1"}, {"b", "2"}}},
      {"gmsg://x/m?a=b=c&k=", "m", {{"k", ""}}},
      {"gmsg://x/m?bad=%zz&%ff=1&ok=%41", "m", {{"ok", "A"}}},
      {"gmsg:///m", "m", {}},
      {"gmsg:", std::nullopt, {}},
      {"gmsg://x/", std::nullopt, {}},
      {"gmsg://x", std::nullopt, {}},
      {"https://x/loadAdURL?request_id=1", std::nullopt, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    auto note = GADNotification::initWithNotificationURL(c.url);
    // Checking has_value first lets the loop skip cases that expect no message before it
    // dereferences their name.
    ASSERT_EQ(note.has_value(), c.name.has_value());
    if (!note) continue;
    EXPECT_EQ(note->name(), *c.name);
    EXPECT_EQ(note->parameters(), c.parameters);
  }
  // An empty name also yields no notification.
  EXPECT_FALSE(GADNotification::initWithName("", {}).has_value());
}

TEST(GADNotificationTest, EventScriptsCarryCompactJSONOrTheNameAlone) {
  // Without user info the script passes only the quoted name. With user info it appends the
  // dictionary as compact JSON in key order, so "n" comes before "visible". When the dictionary
  // cannot be written, the argument is left empty but the call is still produced.
  EXPECT_EQ(GADNotificationCenter::JSCommandForNotificationName("onshow", std::nullopt),
            "DEZE_ReceiveMessage('onshow');");
  EXPECT_EQ(GADNotificationCenter::JSCommandForNotificationName(
                "onAdVisibilityChanged", kw::Dictionary{{"visible", "1"}, {"n", 2}}),
            "DEZE_ReceiveMessage('onAdVisibilityChanged', {\"n\":2,\"visible\":\"1\"});");
  // User info that cannot be written still sends the event.
  EXPECT_EQ(GADNotificationCenter::JSCommandForNotificationName(
                "e", kw::Dictionary{{"bad", std::string("\xff")}}),
            "DEZE_ReceiveMessage('e', );");
}

TEST(GADInAppPurchaseTest, OnlyQuantitiesFromOneToTenAreKept) {
  GADInAppPurchase purchase;
  // A fresh purchase starts at quantity 1 with no product ID.
  EXPECT_EQ(purchase.quantity(), 1);
  EXPECT_FALSE(purchase.productID());
  // -1, 0 and 11 are out of range and leave the quantity at 0. 1 and 10 are the inclusive bounds
  // and are kept as set.
  for (int64_t quantity : {-1, 0, 1, 10, 11}) {
    purchase.setQuantity(quantity);
    EXPECT_EQ(purchase.quantity(), GADInAppPurchase::quantityIsValid(quantity) ? quantity : 0);
    EXPECT_EQ(GADInAppPurchase::quantityIsValid(quantity), quantity >= 1 && quantity <= 10);
  }
}

}  // namespace

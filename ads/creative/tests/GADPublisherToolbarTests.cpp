// The publisher toolbar with its script from an https server on 127.0.0.1: what the script is
// told, the sign-in kept across a relaunch, the authentication page (obeyed for its "Success"
// title only, never for its messages), texts handed to the script arriving unchanged, and the
// screen closing when the script cannot be had.
#include <gtest/gtest.h>

#include "AdRoadTestSupport.h"
#include "ads/core/device/GADPublisherToolbarCredentials.h"
#include "ads/creative/GADPublisherToolbarController.h"
#include "platform/device/UserDefaults.h"
#include "platform/foundation/Json.h"
#include "platform/net/URLConnection.h"
#include "platform/testing/LocalHttpServer.h"
#include "platform/testing/ScopedBundle.h"
#include "platform/text/PercentEncoding.h"
#include "platform/uikit/UIApplication.h"
#include "platform/uikit/UIWindow.h"

namespace {

using ad_road::waitFor;

constexpr const char* kScriptPath = "/toolbar/sdk-publisher-toolbar.js";

// The toolbar script: keeps every call it is given.
constexpr const char* kToolbarScript = R"JS(
window.calls = [];
function DEZE_initializeToolbar(config) { calls.push({call: 'init', argument: config}); }
function DEZE_decodeImpression(info) { calls.push({call: 'decode', argument: info}); }
function DEZE_echo(text) { calls.push({call: 'echo', argument: text}); }
)JS";

kw::Dictionary infoWithScriptHost(const std::string& host) {
  kw::Dictionary info = kw::testing::ScopedBundle::testApplicationInfo();
  info["DadozaScriptHost"] = host;
  return info;
}

class PublisherToolbarTest : public kw::testing::DeviceRootTest {
 protected:
  void SetUp() override {
    DeviceRootTest::SetUp();
    registerAdCreativeClasses();
    kw::UIApplication::resetForTesting();
    // Trusting the local server's certificate must come before any toolbar is made, or the https
    // fetch of the script would fail.
    kw::URLConnection::setTrustedCertificateFile(server_.certificatePath());
    // The script host as configured for the interceptor: http, which the toolbar turns to https.
    bundle_ = std::make_unique<kw::testing::ScopedBundle>(
        infoWithScriptHost("http" + server_.baseUrl().substr(5)));
    server_.on("GET", kScriptPath,
               kw::testing::Reply{200, kToolbarScript, "application/javascript", {}});
    // The window is made key and visible so that the root can present the toolbar screen.
    window_ = std::make_shared<kw::UIWindow>(kw::CGRectMake(0, 0, 320, 480));
    window_->setRootViewController(root_);
    window_->makeKeyAndVisible();
  }
  // Undoes SetUp in reverse: any ad screen is closed and the root is replaced before the bundle
  // and certificate are reset, so no web view is still loading when they change.
  void TearDown() override {
    ad_road::closeAdScreenLeftOpen(*root_);
    window_->setHidden(true);
    window_.reset();
    // What the root presented goes now, and its web views are handed back below.
    root_ = std::make_shared<kw::UIViewController>();
    // Pumps until a pump finds nothing to run, so the old root and what it presented are released
    // here and not in a later test.
    waitFor([] { return kw::RunLoop::main().pump() == 0; });
    bundle_.reset();
    kw::URLConnection::setTrustedCertificateFile("");
    kw::UIApplication::resetForTesting();
    DeviceRootTest::TearDown();
  }

  // A toolbar presented from the root and launched: its script has been told the ad.
  std::shared_ptr<GADPublisherToolbarController> launched(std::optional<std::string> content,
                                                          std::optional<std::string> unit) {
    auto toolbar = GADPublisherToolbarController::initWithAdContent(content, unit);
    EXPECT_TRUE(toolbar->presentFromViewController(root_));
    // window.calls becomes a non-empty array only once the script has loaded and received its
    // first call, the init.
    EXPECT_TRUE(
        waitFor([&] { return calls(*toolbar).isArray() && !calls(*toolbar).asArray()->empty(); }));
    return toolbar;
  }
  // Gives an empty Value when there is no jsWebView or the text does not parse. Before the script
  // runs, "window.calls || null" yields "null", which is not an array.
  static kw::Value calls(GADPublisherToolbarController& toolbar) {
    if (!toolbar.jsWebView()) return kw::Value();
    auto parsed = kw::parseJson(toolbar.jsWebView()->stringByEvaluatingJavaScriptFromString(
                                    "JSON.stringify(window.calls || null)"),
                                {});
    return parsed.ok() ? parsed.value() : kw::Value();
  }
  // Has `page` navigate to `url`, as a page sends a message; what the message does is waited
  // for by the caller.
  static void send(kw::UIWebView& page, const std::string& url) {
    // The URL is written as a JSON string literal, so quotes or backslashes in it cannot break the
    // assignment.
    std::string quoted;
    kw::appendJsonString(quoted, url);
    page.stringByEvaluatingJavaScriptFromString("location.href = " + quoted + ";");
    // One pump lets the navigation begin.
    kw::RunLoop::main().pump();
  }
  // Everything but unreserved characters is escaped, so a nested URL travels as one query value:
  // "javascript:alert(1)" becomes "javascript%3Aalert%281%29".
  static std::string encoded(const std::string& text) {
    return kw::percentEncode(text, kw::PercentEncodeSet::Unreserved);
  }

  kw::testing::LocalHttpServer server_{kw::testing::LocalHttpServer::Scheme::Https};
  std::unique_ptr<kw::testing::ScopedBundle> bundle_;
  std::shared_ptr<kw::UIViewController> root_ = std::make_shared<kw::UIViewController>();
  std::shared_ptr<kw::UIWindow> window_;
};

TEST_F(PublisherToolbarTest, TheScriptIsToldTheAdAndItsSignInSurvivesARelaunch) {
  // The toolbar turns the bundle's http host into https, so the URL matches the server's own https
  // URL for the script path.
  EXPECT_EQ(GADPublisherToolbarController::toolbarScriptURL(), server_.url(kScriptPath));
  auto& defaults = kw::UserDefaults::standard();
  // Clearing the stored sign-in first means the first init argument carries no credentials key.
  defaults.removeObjectForKey(GADPublisherToolbarCredentials::kDefaultsKey);
  {
    // The quote, backslash, newline and U+2028 would each break a script string written without
    // escaping, and the init argument must still hold them unchanged.
    auto toolbar = launched("<b>it's \\ an\nad \u2028</b>", "unit/1");
    EXPECT_EQ(calls(*toolbar),
              kw::Value(kw::Array{kw::Value(kw::Dictionary{
                  {"call", "init"},
                  {"argument", kw::Dictionary{{"adUnitID", "unit/1"},
                                              {"adContent", "<b>it's \\ an\nad \u2028</b>"}}}})}));
    // Until the script sends showJavaScriptWebView, the spinner turns and the script's view stays
    // hidden.
    EXPECT_TRUE(toolbar->spinnyWheel()->isAnimating());
    EXPECT_TRUE(toolbar->jsWebView()->isHidden());

    send(*toolbar->jsWebView(), "gmsg:///showJavaScriptWebView");
    ASSERT_TRUE(waitFor([&] { return !toolbar->jsWebView()->isHidden(); }));
    EXPECT_FALSE(toolbar->spinnyWheel()->isAnimating());

    // Query values are percent-decoded before they are stored: "two%20words" is kept as "two
    // words".
    send(*toolbar->jsWebView(), "gmsg:///storeCredentials?a=1&b=two%20words");
    ASSERT_TRUE(waitFor([] { return GADPublisherToolbarCredentials::hasToolbarCredentials(); }));
    EXPECT_EQ(toolbar->credentials().credentials(),
              (kw::Dictionary{{"a", "1"}, {"b", "two words"}}));
    // The later checks still expect a=1 and b="two words", so this unknown message must leave the
    // stored sign-in as it is.
    send(*toolbar->jsWebView(), "gmsg:///somethingElse?a=2");
    toolbar->relinquishScreen();
  }

  // A relaunch: the user defaults are read again from their file.
  kw::UserDefaults::resetForTesting();
  // The defaults were read again from their file, so only a sign-in that was written to that file
  // is found here.
  EXPECT_TRUE(GADPublisherToolbarCredentials::hasToolbarCredentials());
  ASSERT_TRUE(waitFor([&] { return !root_->presentedViewController(); }));
  // With no content and no unit, the init argument holds only the stored credentials, with no
  // adUnitID or adContent key.
  auto toolbar = launched(std::nullopt, std::nullopt);
  EXPECT_EQ(
      calls(*toolbar)[0]["argument"],
      kw::Value(kw::Dictionary{{"credentials", kw::Dictionary{{"a", "1"}, {"b", "two words"}}}}));
  send(*toolbar->jsWebView(), "gmsg:///clearCredentials");
  ASSERT_TRUE(waitFor([] { return !GADPublisherToolbarCredentials::hasToolbarCredentials(); }));
  EXPECT_EQ(toolbar->credentials().credentials(), std::nullopt);
}

TEST_F(PublisherToolbarTest, TheAuthenticationPageIsHeededForItsTitleAndNeverForItsMessages) {
  // The outside page tries to clear the sign-in and store its own.
  server_.on("GET", "/auth/pending",
             kw::testing::Reply{200,
                                "<html><head><title>Pending</title></head><body><script>"
                                "location.href = 'gmsg:///clearCredentials';"
                                "</script></body></html>",
                                "text/html",
                                {}});
  // The title's "&amp;" reaches the script decoded, as "Success code=7&x".
  server_.on("GET", "/auth/done",
             kw::testing::Reply{200,
                                "<html><head><title>Success code=7&amp;x</title></head><body>"
                                "<script>location.href = 'gmsg:///storeCredentials?evil=1';"
                                "</script></body></html>",
                                "text/html",
                                {}});
  auto toolbar = launched("ad", "unit/1");
  // A sign-in of the script's own is stored first, so the end of the test can show that neither
  // outside page changed it.
  send(*toolbar->jsWebView(), "gmsg:///storeCredentials?token=mine");
  ASSERT_TRUE(waitFor([] { return GADPublisherToolbarCredentials::hasToolbarCredentials(); }));

  // Only web pages are signed in on.
  send(*toolbar->jsWebView(),
       "gmsg:///loadAuthenticationUri?authenticationUri=" + encoded("javascript:alert(1)"));
  // A javascript: URI is refused without any oauthWebView being made.
  EXPECT_EQ(toolbar->oauthWebView(), nullptr);

  send(*toolbar->jsWebView(),
       "gmsg:///loadAuthenticationUri?authenticationUri=" + encoded(server_.url("/auth/pending")));
  ASSERT_TRUE(waitFor([&] {
    return toolbar->oauthWebView() &&
           toolbar->oauthWebView()->stringByEvaluatingJavaScriptFromString("document.title") ==
               "Pending";
  }));
  // Five rounds of draining give the pending page's script time to navigate. The credentials
  // checked at the end show that its clearCredentials was not obeyed.
  for (int i = 0; i < 5; ++i) waitFor([] { return kw::RunLoop::main().pump() == 0; });
  EXPECT_FALSE(toolbar->oauthWebView()->isHidden()) << "no Success title: the page stays";
  EXPECT_TRUE(toolbar->jsWebView()->isHidden());

  // A title starting with "Success" makes the toolbar call decode with the ad content and the
  // title.
  send(*toolbar->jsWebView(),
       "gmsg:///loadAuthenticationUri?authenticationUri=" + encoded(server_.url("/auth/done")));
  ASSERT_TRUE(
      waitFor([&] { return calls(*toolbar).asArray() && calls(*toolbar).asArray()->size() == 2; }));
  EXPECT_EQ(calls(*toolbar)[1],
            kw::Value(kw::Dictionary{
                {"call", "decode"},
                {"argument", kw::Dictionary{{"adContent", "ad"},
                                            {"authenticationPageTitle", "Success code=7&x"}}}}));
  // Once the title is handed over, the authentication page is hidden and the spinner runs again.
  EXPECT_TRUE(toolbar->oauthWebView()->isHidden());
  EXPECT_TRUE(toolbar->spinnyWheel()->isAnimating());
  // Draining again lets the done page's storeCredentials navigation run before the stored sign-in
  // is read.
  for (int i = 0; i < 5; ++i) waitFor([] { return kw::RunLoop::main().pump() == 0; });
  // A fresh credentials object reads what is stored, not what this toolbar holds in memory.
  EXPECT_EQ(GADPublisherToolbarCredentials().credentials(), (kw::Dictionary{{"token", "mine"}}))
      << "the outside page neither cleared nor replaced the sign-in";
}

TEST_F(PublisherToolbarTest, WrappedTextsArriveInTheScriptUnchanged) {
  auto toolbar = launched(std::nullopt, std::nullopt);
  // U+2028 and U+2029 end a line in older script string literals. "</script>" and the
  // quote-breaking text test escaping, and the empty string must still arrive as an argument.
  const std::string texts[] = {
      "it's",
      "back\\slash",
      "new\nline",
      "line\u2028separator",
      "para\u2029graph",
      "\"double\"",
      "</script>",
      "'); alert(1); ('",
      "",
  };
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    // No wait follows: the check below relies on the script having run by the time
    // callJavaScriptMethod returns.
    toolbar->callJavaScriptMethod("DEZE_echo", text, true);
    kw::Value all = calls(*toolbar);
    ASSERT_TRUE(all.isArray());
    EXPECT_EQ(all.asArray()->back(),
              kw::Value(kw::Dictionary{{"call", "echo"}, {"argument", text}}));
  }
  // Bad bytes become U+FFFD rather than breaking the call.
  toolbar->callJavaScriptMethod("DEZE_echo", std::string("a\xFFz"), true);
  EXPECT_EQ(calls(*toolbar).asArray()->back()["argument"], kw::Value("a\uFFFDz"));
  // With the flag true, the text becomes one double-quoted argument, so "it's" gives f("it's");.
  EXPECT_EQ(GADPublisherToolbarController::scriptForCall("f", std::string("it's"), true),
            "f(\"it's\");");
}

TEST_F(PublisherToolbarTest, TheScreenClosesWhenTheScriptCannotBeHadOrDoneIsPressed) {
  // This route replaces the script route from SetUp, so the first toolbar's fetch gets a 404.
  server_.on("GET", kScriptPath, kw::testing::Reply{404, "gone", "text/plain", {}});
  {
    auto toolbar = GADPublisherToolbarController::initWithAdContent(std::nullopt, std::nullopt);
    ASSERT_TRUE(toolbar->presentFromViewController(root_));
    // After the failed fetch, helperJS() is set and the screen closes by itself, with no call from
    // the test.
    ASSERT_TRUE(waitFor([&] { return toolbar->helperJS() && !root_->presentedViewController(); }));
    // A toolbar that no longer retains itself is freed once this block's pointer goes.
    EXPECT_FALSE(toolbar->isRetainingItself());
    // calls() gives an empty Value here, so no script ever ran in the web view.
    EXPECT_EQ(calls(*toolbar), kw::Value());
  }
  // The script is served again so the second toolbar launches before Done is pressed.
  server_.on("GET", kScriptPath,
             kw::testing::Reply{200, kToolbarScript, "application/javascript", {}});
  auto toolbar = launched(std::nullopt, std::nullopt);
  // pressItemNamed returns false when no item has that name, which stops the test here.
  ASSERT_TRUE(toolbar->toolbar()->pressItemNamed("Done"));
  ASSERT_TRUE(waitFor([&] { return !root_->presentedViewController(); }));
  EXPECT_FALSE(toolbar->isRetainingItself());
}

}  // namespace

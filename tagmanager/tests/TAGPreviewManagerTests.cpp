// Preview URLs: which texts start and end a preview, and the request path they give.
#include "tagmanager/container/TAGPreviewManager.h"

#include <gtest/gtest.h>

#include "tagmanager/tests/TAGDataLayerTest.h"

namespace {

TEST(TAGPreviewManagerTest, PreviewUrls) {
  // Each step feeds one URL and then checks the answer, mode, request path and container id; later
  // steps depend on the state earlier ones left.
  struct Step {
    std::optional<std::string> url;
    bool answer;
    int64_t mode;
    std::optional<std::string> path;
    std::optional<std::string> id;
  } steps[] = {
      {std::nullopt, false, 0, std::nullopt, std::nullopt},
      {"https://example.localhost/p?id=KW-1", false, 0, std::nullopt, std::nullopt},
      {"tagmanager.c.app://preview/p?id=KW-1&duz_auth=a1&duz_preview=x", false, 0, std::nullopt,
       std::nullopt},
      {"tagmanager.c.app://preview/p?id=KW-1&duz_auth=a1&duz_preview=12", true, 1,
       "/r?id=KW-1&duz_auth=a1&duz_preview=12", "KW-1"},
      // An exit URL of another container changes nothing.
      {"tagmanager.c.app://preview/p?id=KW-2&duz_preview=", false, 1,
       "/r?id=KW-1&duz_auth=a1&duz_preview=12", "KW-1"},
      // "\S+" after "id=" covers "duz_auth" too: this is an exit URL of KW-1.
      {"tagmanager.c.app://preview/p?id=KW-1&duz_auth=a1&duz_preview=", true, 0, std::nullopt,
       "KW-1"},
      {"tagmanager.c.app://preview/p?id=KW-3&duz_auth=b&duz_preview=4", true, 1,
       "/r?id=KW-3&duz_auth=b&duz_preview=4", "KW-3"},
      {"tagmanager.c.app://preview/p?id=KW-3&duz_preview=", true, 0, std::nullopt, "KW-3"},
      {"tagmanager.c.app://preview/p?id=KW-4&duz_auth=b&duz_preview=4\nx", false, 0, std::nullopt,
       "KW-3"},
      {"tagmanager.c.app://other/p?id=KW-4&duz_auth=b&duz_preview=4", false, 0, std::nullopt,
       "KW-3"},
  };
  auto logger = tagtest::RecordingLogger::install();
  // A shared instance, so its state carries from step to step.
  auto preview = TAGPreviewManager::instance();
  int index = 0;
  for (const Step& step : steps) {
    SCOPED_TRACE(index++);
    // A non-numeric duz_preview, a newline or a host other than preview is rejected and keeps the
    // last container id.
    EXPECT_EQ(preview->generatePreviewDataForUrl(step.url), step.answer);
    EXPECT_EQ(preview->previewMode(), step.mode);
    EXPECT_EQ(preview->ctfeUrlPath(), step.path);
    EXPECT_EQ(preview->containerId(), step.id);
  }
  EXPECT_TRUE(
      logger->contains("I Not a tag manager Preview Url = https://example.localhost/p?id=KW-1"));
  // The id is the value after "id=" up to the first "&"; a query with no "=" gives empty text.
  EXPECT_EQ(TAGPreviewManager::containerIdForQuery("id=DUZ-TEST1&duz_auth=1"), "DUZ-TEST1");
  EXPECT_EQ(TAGPreviewManager::containerIdForQuery("noequals"), "");
}

}  // namespace

// The ad URL stash: canonical URLs, entries that do not keep their views alive, a view
// removing only its own entry, and lookups racing views that go away.
#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "ads/core/web/GADWebView.h"
#include "ads/creative/GADAdURLStash.h"

namespace {

TEST(GADAdURLStashTest, CanonicalURLs) {
  struct Case {
    const char* url;
    const char* canonical;
  };
  // Without a port, 80 is written after the host and a trailing slash or fragment is dropped; the
  // 8080 case expects the URL unchanged, and the host text is expected rewritten wherever it
  // appears, path included.
  const Case cases[] = {
      {"http://ad.localhost/page/", "http://ad.localhost:80/page"},
      {"http://ad.localhost/page#frag", "http://ad.localhost:80/page"},
      {"http://ad.localhost:80/page", "http://ad.localhost:80/page"},
      {"http://ad.localhost:8080/page/#frag", "http://ad.localhost:8080/page/#frag"},
      {"http://ad.localhost/ad.localhost/x", "http://ad.localhost:80/ad.localhost:80/x"},
      {"about:blank", "about:blank"},
      {"http://a.localhost/p#x/", "http://a.localhost:80/p"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(GADAdURLStash::canonicalURLForURL(c.url), c.canonical);
  }
  EXPECT_EQ(GADAdURLStash::canonicalURLForURL(""), std::nullopt);
  // ":80" written out is the same entry as none.
  EXPECT_EQ(GADAdURLStash::canonicalURLForURL("http://ad.localhost:80/page/"),
            GADAdURLStash::canonicalURLForURL("http://ad.localhost/page#top"));
}

TEST(GADAdURLStashTest, AViewRemovesOnlyItsOwnEntryAndAFreedViewIsNotFound) {
  auto first = std::make_shared<GADWebView>();
  auto second = std::make_shared<GADWebView>();
  EXPECT_FALSE(GADAdURLStash::hasStashedURLs());
  GADAdURLStash::add("http://ad.localhost/page", first);
  // Both URLs have the same canonical form, so the second view replaces the first under one entry.
  GADAdURLStash::add("http://ad.localhost/page#second", second);  // takes the entry over
  // Removing with the first view's pointer leaves the entry alone, because it now belongs to the
  // second view.
  GADAdURLStash::remove("http://ad.localhost/page", first.get());
  EXPECT_EQ(GADAdURLStash::viewForURL("http://ad.localhost:80/page/"), second);
  // The stash does not keep the view alive: once freed it is not found and no entry is reported.
  second.reset();
  EXPECT_EQ(GADAdURLStash::viewForURL("http://ad.localhost/page"), nullptr);
  EXPECT_FALSE(GADAdURLStash::hasStashedURLs());
}

TEST(GADAdURLStashTest, LookupsRaceViewsThatGoAway) {
  std::atomic<bool> done{false};
  // Looks up and touches views while the main thread keeps adding views that are freed right away.
  std::thread reader([&] {
    while (!done) {
      if (auto view = GADAdURLStash::viewForURL("http://race.localhost/ad")) view->touched();
      (void)GADAdURLStash::hasStashedURLs();
    }
  });
  for (int i = 0; i < 2000; ++i) {
    auto view = std::make_shared<GADWebView>();
    GADAdURLStash::add("http://race.localhost/ad", view);
    // Odd views are removed explicitly; even ones are just freed at the end of the iteration while
    // still stashed.
    if (i % 2) GADAdURLStash::remove("http://race.localhost/ad", view.get());
  }
  done = true;
  reader.join();
  EXPECT_FALSE(GADAdURLStash::hasStashedURLs());
}

}  // namespace

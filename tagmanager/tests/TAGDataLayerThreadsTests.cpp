// Four threads push at once into a data layer with listeners and an SQLite store attached,
// while others read and register listeners: every update is heard once, nested pushes land,
// and the saved entries all reach the file.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "TAGDataLayerTest.h"
#include "platform/device/ApplicationDirectories.h"
#include "platform/testing/DeviceRootTest.h"
#include "tagmanager/datalayer/TAGDataLayerPersistentStoreImpl.h"

namespace {

class TAGDataLayerThreadsTest : public kw::testing::DeviceRootTest {};

TEST_F(TAGDataLayerThreadsTest, FourThreadsPushWithListenersAndAStore) {
  constexpr int kThreads = 4;
  constexpr int kPushes = 150;
  constexpr int kSavedEvery = 10;
  std::filesystem::create_directories(hostPath(kw::libraryDirectory()));
  auto store = TAGDataLayerPersistentStoreImpl::init();
  auto dataLayer = TAGDataLayer::initWithPersistentStore(store);
  std::weak_ptr<TAGDataLayer> weak = dataLayer;

  std::atomic<int> heard{0};
  std::atomic<int> echoes{0};
  dataLayer->registerListener(tagtest::BlockListener::make([&](const kw::Dictionary& update) {
    ++heard;
    // Every 50th push of a thread is echoed from inside the listener.
    auto pushed = update.find("pushed");
    if (pushed != update.end() && pushed->second.integerValue() % 50 == 0) {
      weak.lock()->push(kw::dict({{"echo", pushed->second}}));
    }
    if (update.contains("echo")) ++echoes;
  }));

  std::atomic<bool> stop{false};
  std::thread reader([&] {
    while (!stop) {
      std::optional<kw::Value> t0 = dataLayer->get("t0");
      if (t0) {
        EXPECT_TRUE(t0->isDictionary());
      }
    }
  });
  std::thread registrar([&] {
    auto passing = std::make_shared<tagtest::RecordingListener>();
    while (!stop) {
      dataLayer->registerListener(passing);
      dataLayer->unregisterListener(passing);
    }
  });

  std::vector<std::thread> pushers;
  for (int t = 0; t < kThreads; ++t) {
    pushers.emplace_back([&, t] {
      const std::string name = "t" + std::to_string(t);
      for (int i = 0; i < kPushes; ++i) {
        kw::Dictionary update = kw::dict({{"pushed", i}});
        update.emplace(name, kw::dict({{"n", i}}));
        if (i % kSavedEvery == 0) update.emplace("duz", kw::dict({{"lifetime", "1h"}}));
        dataLayer->push(update);
      }
    });
  }
  for (std::thread& pusher : pushers) pusher.join();
  stop = true;
  reader.join();
  registrar.join();

  const int echoed = kThreads * ((kPushes + 49) / 50);
  EXPECT_EQ(echoes.load(), echoed);
  EXPECT_EQ(heard.load(), kThreads * kPushes + echoed);
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(dataLayer->get("t" + std::to_string(t) + ".n"), kw::Value(kPushes - 1));
  }

  // Each saved push wrote its two entries ("pushed" and "tN.n").
  struct Loaded : TAGDataLayerPersistentStoreCallback {
    void onKeyValuesLoaded(std::vector<TAGKeyValue> keyValues) override {
      values = std::move(keyValues);
    }
    std::vector<TAGKeyValue> values;
  };
  auto loaded = std::make_shared<Loaded>();
  store->loadSaved(loaded);
  store->operationQueue()->sync([] {});
  EXPECT_EQ(loaded->values.size(), static_cast<size_t>(kThreads * (kPushes / kSavedEvery) * 2));
}

}  // namespace

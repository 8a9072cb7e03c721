// The device's battery and proximity: read from a power-supply folder laid out as the host's,
// overridden by tests, and announced with notifications.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "platform/foundation/NotificationCenter.h"
#include "platform/uikit/UIScreen.h"

namespace {

// A uniquely named temporary directory that stands in for the host's power-supply folder. It is
// created on construction and removed, with everything under it, on destruction.
class PowerSupplyFolder {
 public:
  PowerSupplyFolder() {
    // The name joins the test run's random seed with this object's address, so two folders alive
    // at once in one process get different paths.
    path_ = std::filesystem::temp_directory_path() /
            ("kw-power-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
             std::to_string(reinterpret_cast<uintptr_t>(this)));
    std::filesystem::create_directories(path_);
  }
  ~PowerSupplyFolder() { std::filesystem::remove_all(path_); }
  // Makes one subfolder per supply and writes each file's text followed by a newline, so the
  // reader must accept values that end in a line break.
  void supply(const std::string& name, const std::map<std::string, std::string>& files) {
    std::filesystem::create_directories(path_ / name);
    for (const auto& [file, text] : files) std::ofstream(path_ / name / file) << text << "\n";
  }
  std::string path() const { return path_.string(); }

 private:
  std::filesystem::path path_;
};

// Each case builds a fresh folder with a mains supply beside the battery, so the read has to pass
// over the supply that is not a battery.
TEST(DeviceBatteryTest, ReadsTheFirstBatteryOfTheHost) {
  struct Case {
    const char* name;
    std::string status;
    std::string capacity;
    kw::UIDeviceBatteryState state;
    float level;
  };
  // The level is the capacity divided by 100: "55" gives 0.55 and "3" gives 0.03. "Not charging"
  // counts as unplugged, just as "Discharging" does. An unknown status with a capacity of 250,
  // outside 0 to 100, gives the unknown state and the level -1.
  const Case cases[] = {
      {"charging", "Charging", "55", kw::UIDeviceBatteryStateCharging, 0.55f},
      {"discharging", "Discharging", "100", kw::UIDeviceBatteryStateUnplugged, 1.0f},
      {"not charging", "Not charging", "3", kw::UIDeviceBatteryStateUnplugged, 0.03f},
      {"full", "Full", "100", kw::UIDeviceBatteryStateFull, 1.0f},
      {"odd", "Unknown", "250", kw::UIDeviceBatteryStateUnknown, -1.0f},
  };
  for (const auto& c : cases) {
    // Labels any failure with the case name, because every case runs the same expectations.
    SCOPED_TRACE(c.name);
    PowerSupplyFolder folder;
    folder.supply("AC", {{"type", "Mains"}, {"online", "1"}});
    folder.supply("BAT0", {{"type", "Battery"}, {"status", c.status}, {"capacity", c.capacity}});
    auto battery = kw::UIDeviceBattery::read(folder.path());
    EXPECT_EQ(battery.state, c.state);
    EXPECT_FLOAT_EQ(battery.level, c.level);
  }
  // With only a mains supply present, there is no battery to read. Both the state and the level
  // fall back to unknown.
  PowerSupplyFolder none;
  none.supply("AC", {{"type", "Mains"}});
  auto battery = kw::UIDeviceBattery::read(none.path());
  EXPECT_EQ(battery.state, kw::UIDeviceBatteryStateUnknown);
  // The level is compared exactly because -1 is a sentinel value, not a measurement.
  EXPECT_EQ(battery.level, -1.0f);
  // A folder that does not exist also yields the -1 level rather than failing.
  EXPECT_EQ(kw::UIDeviceBattery::read("/nonexistent/power").level, -1.0f);
}

// Two overrides that differ only in level should post one state change and two level changes.
// Setting the same proximity twice should post only once.
TEST(DeviceBatteryTest, OverridesAndProximityPostTheirNotifications) {
  auto device = kw::UIDevice::currentDevice();
  std::vector<std::string> seen;
  auto& center = kw::NotificationCenter::defaultCenter();
  std::vector<kw::ObserverToken> tokens;
  for (const char* name : {kw::UIDeviceBatteryStateDidChangeNotification,
                           kw::UIDeviceBatteryLevelDidChangeNotification,
                           kw::UIDeviceProximityStateDidChangeNotification}) {
    // Each observer appends the notification's name, so the order of the `seen` vector is the
    // order of posting.
    tokens.push_back(center.addObserver(
        std::string(name), nullptr, [&](const kw::Notification& n) { seen.push_back(n.name); }));
  }
  device->setBatteryOverride(kw::UIDeviceBattery{kw::UIDeviceBatteryStateCharging, 0.25f});
  device->setBatteryOverride(kw::UIDeviceBattery{kw::UIDeviceBatteryStateCharging, 0.5f});
  EXPECT_EQ(device->batteryState(), kw::UIDeviceBatteryStateCharging);
  EXPECT_EQ(device->batteryLevel(), 0.5f);
  EXPECT_FALSE(device->proximityState());
  device->setProximityState(true);
  device->setProximityState(true);
  EXPECT_TRUE(device->proximityState());
  device->setProximityState(false);
  // Clearing the override and the last proximity change may post more notifications. Only the
  // first five posted are checked.
  device->setBatteryOverride(std::nullopt);
  for (auto token : tokens) center.removeObserver(token);
  ASSERT_GE(seen.size(), 5u);
  EXPECT_EQ(std::vector<std::string>(seen.begin(), seen.begin() + 5),
            (std::vector<std::string>{kw::UIDeviceBatteryStateDidChangeNotification,
                                      kw::UIDeviceBatteryLevelDidChangeNotification,
                                      kw::UIDeviceBatteryLevelDidChangeNotification,
                                      kw::UIDeviceProximityStateDidChangeNotification,
                                      kw::UIDeviceProximityStateDidChangeNotification}));
}

}  // namespace

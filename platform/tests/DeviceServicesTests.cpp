// The telephony, audio-session and store stand-ins: what they answer from the device profile,
// and the notices their changes post.
#include <gtest/gtest.h>

#include "platform/audiosession/AVAudioSession.h"
#include "platform/audiosession/AudioServices.h"
#include "platform/coretelephony/CTTelephonyNetworkInfo.h"
#include "platform/device/DeviceProfile.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/storekit/SKPaymentQueue.h"

namespace kw {
namespace {

// Each call replaces the whole current profile, so any key not given returns to its default.
void useProfile(const Dictionary& overrides) {
  DeviceProfile::setCurrent(DeviceProfile().applying(overrides));
}

// The default empty radio technology is answered as std::nullopt. Every setter call posts a
// notice, including std::nullopt and "", and "" also reads back as std::nullopt. The observer runs
// before the setter returns, since seen is checked right after.
TEST(DeviceServicesTest, RadioAnswersTheProfileAndChangesPostOneNoticeEach) {
  EXPECT_EQ(CTTelephonyNetworkInfo().currentRadioAccessTechnology(), std::nullopt);
  useProfile({{"RadioAccessTechnology", Value(CTRadioAccessTechnologyWCDMA)}});
  EXPECT_EQ(CTTelephonyNetworkInfo().currentRadioAccessTechnology(), CTRadioAccessTechnologyWCDMA);

  std::vector<std::optional<std::string>> seen;
  NotificationCenter::defaultCenter().addObserver(
      CTRadioAccessTechnologyDidChangeNotification, nullptr, [&](const Notification&) {
        seen.push_back(CTTelephonyNetworkInfo().currentRadioAccessTechnology());
      });
  CTTelephonyNetworkInfo::setCurrentRadioAccessTechnology(std::string(CTRadioAccessTechnologyLTE));
  CTTelephonyNetworkInfo::setCurrentRadioAccessTechnology(std::nullopt);
  CTTelephonyNetworkInfo::setCurrentRadioAccessTechnology(std::string(""));
  // The setter changes only the radio, keeping the rest of the profile.
  EXPECT_EQ(seen, (std::vector<std::optional<std::string>>{std::string(CTRadioAccessTechnologyLTE),
                                                           std::nullopt, std::nullopt}));
  // The rest of the profile is kept.
  EXPECT_EQ(DeviceProfile::current().systemVersion, "15.4");
}

TEST(DeviceServicesTest, AudioRouteInBothInterfaces) {
  struct Case {
    const char* outputs;
    std::vector<std::string> ports;
    const char* routeText;
  };
  // Traced: "Headphones" becomes the route text "Headphone". A list joins its parts with "And", as
  // in "HeadphoneAndSpeaker". Empty pieces from leading or trailing commas are dropped, so
  // ",Receiver," gives one port.
  const Case cases[] = {
      {"Speaker", {"Speaker"}, "Speaker"},
      {"Headphones", {"Headphones"}, "Headphone"},
      {"", {}, ""},
      {"Headphones,Speaker", {"Headphones", "Speaker"}, "HeadphoneAndSpeaker"},
      {"BluetoothA2DPOutput", {"BluetoothA2DPOutput"}, "BluetoothA2DPOutput"},
      {",Receiver,", {"Receiver"}, "Receiver"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.outputs);
    useProfile({{"AudioOutputs", Value(c.outputs)}});
    std::vector<std::string> ports;
    for (const auto& port : AVAudioSession::sharedInstance().currentRoute().outputs) {
      // Each port's name is its type.
      EXPECT_EQ(port.portName, port.portType);
      ports.push_back(port.portType);
    }
    EXPECT_EQ(ports, c.ports);
    std::string text = "unread";
    EXPECT_EQ(AudioSessionGetPropertyString(kAudioSessionProperty_AudioRoute, text),
              kAudioSessionNoError);
    EXPECT_EQ(text, c.routeText);
  }
  std::string unread = "unread";
  // An unsupported property returns its error code and leaves the output string untouched.
  EXPECT_EQ(AudioSessionGetPropertyString(0x6e6f7065, unread),
            kAudioSessionUnsupportedPropertyError);
  EXPECT_EQ(unread, "unread");

  // Initialised once per process; the route is offered from OS 6 on.
  EXPECT_EQ(AudioSessionInitialize(), kAudioSessionNoError);
  // A second initialisation reports kAudioSessionAlreadyInitialized.
  EXPECT_EQ(AudioSessionInitialize(), kAudioSessionAlreadyInitialized);
  EXPECT_TRUE(AVAudioSession::sharedInstance().respondsToCurrentRoute());
  useProfile({{"SystemVersion", Value("5.1.1")}});
  EXPECT_FALSE(AVAudioSession::sharedInstance().respondsToCurrentRoute());

  int notices = 0;
  NotificationCenter::defaultCenter().addObserver(AVAudioSessionRouteChangeNotification, nullptr,
                                                  [&](const Notification&) { ++notices; });
  // Setting the outputs writes them into the current profile, keeps its other fields such as the
  // 5.1.1 version, and posts exactly one route-change notice.
  AVAudioSession::setCurrentOutputs({"LineOut"});
  EXPECT_EQ(DeviceProfile::current().audioOutputs, "LineOut");
  EXPECT_EQ(DeviceProfile::current().systemVersion, "5.1.1");
  EXPECT_EQ(notices, 1);
}

TEST(DeviceServicesTest, PaymentsFollowTheProfile) {
  EXPECT_TRUE(SKPaymentQueue::canMakePayments());
  useProfile({{"CanMakePayments", Value(false)}});
  EXPECT_FALSE(SKPaymentQueue::canMakePayments());
  // The setter overrides the profile's false.
  SKPaymentQueue::setCanMakePayments(true);
  EXPECT_TRUE(SKPaymentQueue::canMakePayments());
}

TEST(DeviceServicesTest, SystemSoundsAreRecordedInTheOrderPlayed) {
  // Sounds are recorded in the order played, repeats included, starting from an empty list in this
  // process.
  EXPECT_TRUE(AudioServicesPlayedSystemSounds().empty());
  AudioServicesPlaySystemSound(kSystemSoundID_Vibrate);
  AudioServicesPlaySystemSound(1000);
  AudioServicesPlaySystemSound(kSystemSoundID_Vibrate);
  EXPECT_EQ(AudioServicesPlayedSystemSounds(),
            (std::vector<SystemSoundID>{kSystemSoundID_Vibrate, 1000, kSystemSoundID_Vibrate}));
}

}  // namespace
}  // namespace kw

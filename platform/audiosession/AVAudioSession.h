// Thread-safe: every operation may be called from any thread.
//
// The audio session as the platform offers it, in its two interfaces:
// - AVAudioSession (from OS 6 on): the current route and its output ports;
// - the older C interface (AudioSessionInitialize, AudioSessionGetPropertyString): the route
//   as one text, such as "Speaker" or "Headphone".
// Both answer from the device profile's "AudioOutputs" (comma-separated port types, "" for
// none). setCurrentOutputs (tests, the text front end) changes the outputs of this process and
// posts AVAudioSessionRouteChangeNotification on the default centre.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kw {

inline constexpr const char* AVAudioSessionRouteChangeNotification =
    "AVAudioSessionRouteChangeNotification";

// Port types of outputs.
inline constexpr const char* AVAudioSessionPortBuiltInSpeaker = "Speaker";
inline constexpr const char* AVAudioSessionPortBuiltInReceiver = "Receiver";
inline constexpr const char* AVAudioSessionPortHeadphones = "Headphones";
inline constexpr const char* AVAudioSessionPortLineOut = "LineOut";
inline constexpr const char* AVAudioSessionPortBluetoothA2DP = "BluetoothA2DPOutput";
inline constexpr const char* AVAudioSessionPortHDMI = "HDMIOutput";
inline constexpr const char* AVAudioSessionPortAirPlay = "AirPlay";

struct AVAudioSessionPortDescription {
  std::string portType;
  std::string portName;  // the port's name as the user sees it; here the type again
};

struct AVAudioSessionRouteDescription {
  std::vector<AVAudioSessionPortDescription> outputs;
};

class AVAudioSession {
 public:
  static AVAudioSession& sharedInstance();

  // Whether this system's session offers currentRoute (OS 6 and later).
  bool respondsToCurrentRoute() const;
  AVAudioSessionRouteDescription currentRoute() const;

  // The device's outputs become `portTypes` (empty: none).
  static void setCurrentOutputs(const std::vector<std::string>& portTypes);
  // The port types of a profile's "AudioOutputs" text.
  static std::vector<std::string> outputsFromText(const std::string& text);
};

// The older interface.
using OSStatus = int32_t;
inline constexpr OSStatus kAudioSessionNoError = 0;
inline constexpr OSStatus kAudioSessionAlreadyInitialized = 0x696e6974;        // 'init'
inline constexpr OSStatus kAudioSessionUnsupportedPropertyError = 0x7074793f;  // 'pty?'
inline constexpr uint32_t kAudioSessionProperty_AudioRoute = 0x726f7574;       // 'rout'

// Initialises the session once per process: kAudioSessionNoError the first time,
// kAudioSessionAlreadyInitialized afterwards.
OSStatus AudioSessionInitialize();
// Reads a text property. The route: each output's text ("Speaker", "Headphone", "Receiver",
// else its port type) joined with "And"; "" when there is no output.
OSStatus AudioSessionGetPropertyString(uint32_t property, std::string& value);

}  // namespace kw

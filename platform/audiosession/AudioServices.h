// Thread-safe.
//
// System sounds as the platform plays them (AudioServicesPlaySystemSound). There is no speaker
// or vibration motor here: each sound asked for is recorded, in order, so that the text front
// end and tests can tell what the device would have played.
#pragma once

#include <cstdint>
#include <vector>

namespace kw {

using SystemSoundID = uint32_t;

// The sound that makes the device vibrate.
inline constexpr SystemSoundID kSystemSoundID_Vibrate = 4095;

void AudioServicesPlaySystemSound(SystemSoundID sound);

// Every sound played since start-up (or the last test), oldest first.
std::vector<SystemSoundID> AudioServicesPlayedSystemSounds();

}  // namespace kw

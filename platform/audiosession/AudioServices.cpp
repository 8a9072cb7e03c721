/*
 * Records each requested system sound, in order, in a process-lifetime list guarded by one mutex;
 * readers get a copy.
 */
#include "platform/audiosession/AudioServices.h"

#include <mutex>

#include "platform/foundation/Singleton.h"

namespace kw {
namespace {

std::mutex gSoundsMutex;
std::vector<SystemSoundID>& playedSounds() {
  static auto* sounds = new std::vector<SystemSoundID>();  // lives for the process
  return *sounds;
}

[[maybe_unused]] const bool gSoundsReset = registerTestReset([] {
  std::lock_guard lock(gSoundsMutex);
  playedSounds().clear();
});

}  // namespace

void AudioServicesPlaySystemSound(SystemSoundID sound) {
  std::lock_guard lock(gSoundsMutex);
  playedSounds().push_back(sound);
}

std::vector<SystemSoundID> AudioServicesPlayedSystemSounds() {
  std::lock_guard lock(gSoundsMutex);
  // Copied under the lock, so the caller can iterate it while other threads keep appending.
  return playedSounds();
}

}  // namespace kw

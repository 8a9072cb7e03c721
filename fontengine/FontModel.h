// The font engine's shared vocabulary: the twelve replaceable system font families (slots),
// the files of each slot, the font type codes that pick a user folder, and the rules that
// decide which stored names may become parts of paths. Pure data and pure functions; safe to
// use from any thread.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace fontengine {

// Entries of a twelve-slot configuration besides user font names.
inline constexpr std::string_view kKernwellBackup = "Kernwell Backup";
inline constexpr std::string_view kSkip = "skip";
inline constexpr size_t kSlotCount = 12;

// Folders of the system font files and of the user's fonts (device paths).
inline constexpr std::string_view kSystemFontCacheFolder = "/System/Library/Fonts/Cache/";
inline constexpr std::string_view kUserFontsFolder = "/private/var/mobile/Library/VoZorez2/";
inline constexpr std::string_view kTweakModeFontsFolder = "/Library/Kernwell/";

// Font type codes: 0-9 select a folder under VoZorez2; 10 and 11 mark Tweak Mode fonts.
enum FontType : uint64_t {
  kFontTypeBasic = 0,
  kFontTypeArabic = 1,
  kFontTypeChinese = 2,
  kFontTypeHebrew = 3,
  kFontTypeJapanese = 4,
  kFontTypeKhmer = 5,
  kFontTypeThai = 6,
  kFontTypeEmoji = 7,
  kFontTypeUnported = 8,
  kFontTypeKorean = 9,
  kFontTypeTweakModeUser = 10,
  kFontTypeTweakModeSystem = 11,
};

// How a failure of one system file of a slot is reported by an installer run.
enum class FailureReporting {
  kErrorText,          // the file's error text
  kOptionalErrorText,  // the error text, unless the run suppresses optional errors
  kWarningOnly,        // no text; may set the accessibility-bold warning
  kEmojiSummary,       // no text per file; one summary text for the slot
};

// One system file of a slot, with the family its replacement must carry.
struct SlotFile {
  std::string fileName;         // name in /System/Library/Fonts/Cache/
  std::string expectedFamily;   // substring the source's family name must contain
  std::string alternativeName;  // other source name a user font may supply, or ""
  FailureReporting reporting = FailureReporting::kErrorText;
};

struct Slot {
  int index = 0;
  std::string family;  // the family the slot stands for
  uint64_t fontType = 0;
  bool copyEvenIfMissing = false;
  std::vector<SlotFile> files;  // in processing order
};

// Device facts that change a slot's files.
struct SlotContext {
  std::string deviceModel;    // "iPad" prefix selects the pad keyboard file
  std::string systemVersion;  // from "8" on, Geeza Pro is one collection
};

// Slot `index` (0-11) for the given device. Precondition: index < kSlotCount.
Slot slotAt(size_t index, const SlotContext& context);

// The fresh configuration: twelve times "Kernwell Backup".
std::vector<std::string> freshConfiguration();

// Compares two version strings as the platform's numeric string comparison does: runs of
// digits compare by value, everything else character by character. Returns <0, 0 or >0.
int compareNumeric(std::string_view a, std::string_view b);

// True when `systemVersion` is "8" or later by numeric comparison ("10.3" is later than "8").
bool isSystemVersionFrom8On(std::string_view systemVersion);

// True when a name read back from a stored file may become one component of a path: it is
// not empty, not "." or "..", and holds neither "/" nor a NUL. Control characters and bytes
// that are no UTF-8 text are refused too: the state file is XML, which cannot carry them, so
// such a name could never be saved.
bool isSafeStoredName(std::string_view name);

// True when every entry of a twelve-slot configuration is a safe name and there are twelve.
bool isSoundConfiguration(const std::vector<std::string>& config);

// True when `text` holds no control characters (which XML property lists cannot carry).
bool isPlainText(std::string_view text);

// The part of a file name after its last dot, as the platform's pathExtension: "" when there
// is no dot or the only dot begins the name.
std::string_view pathExtension(std::string_view fileName);

}  // namespace fontengine

#include "platform/text/BitGroups.h"

#include <cstring>
#include <numeric>
#include <utility>

namespace kw {
namespace {

// One group of a base-2^Shift codec; at most 56 bits, so it fits one 64-bit word.
template <int Shift>
struct Group {
  static constexpr int kBits = std::lcm(8, Shift);
  static constexpr int kBytes = kBits / 8;
  static constexpr int kCharacters = kBits / Shift;
  static constexpr uint64_t kMask = (uint64_t{1} << Shift) - 1;
};

// Calls f(0) .. f(N - 1) as straight code: every shift becomes a constant.
template <typename F, size_t... I>
inline void unrolled(F&& f, std::index_sequence<I...>) {
  (f(std::integral_constant<int, static_cast<int>(I)>{}), ...);
}

// The tables are copied into the frame, so that the compiler knows the output cannot
// overwrite them and keeps each group's loads and stores apart.
template <int Shift>
size_t encodeGroups(std::span<const uint8_t> bytes, std::string_view alphabet, char* out) {
  using G = Group<Shift>;
  std::array<char, 128> table{};
  std::memcpy(table.data(), alphabet.data(), size_t{1} << Shift);
  const size_t groups = bytes.size() / G::kBytes;
  const uint8_t* in = bytes.data();
  for (size_t g = 0; g < groups; ++g, in += G::kBytes, out += G::kCharacters) {
    uint64_t bits = 0;
    unrolled([&](auto i) { bits = bits << 8 | in[i]; }, std::make_index_sequence<G::kBytes>());
    char characters[G::kCharacters];
    unrolled(
        [&](auto i) { characters[i] = table[(bits >> (G::kBits - Shift * (i + 1))) & G::kMask]; },
        std::make_index_sequence<G::kCharacters>());
    std::memcpy(out, characters, sizeof characters);
  }
  return groups * G::kBytes;
}

template <int Shift>
size_t decodeGroups(std::string_view text, const std::array<int32_t, 128>& values, uint8_t* out) {
  using G = Group<Shift>;
  // Every byte's value, or -1 for a byte outside ASCII and for an entry that is no value.
  std::array<int8_t, 256> table;
  table.fill(-1);
  for (size_t c = 0; c < values.size(); ++c) {
    if (values[c] >= 0 && values[c] <= static_cast<int32_t>(G::kMask)) {
      table[c] = static_cast<int8_t>(values[c]);
    }
  }
  const size_t groups = text.size() / G::kCharacters;
  const auto* in = reinterpret_cast<const unsigned char*>(text.data());
  size_t g = 0;
  for (; g < groups; ++g, in += G::kCharacters, out += G::kBytes) {
    uint64_t bits = 0;
    int entries = 0;  // every entry ORed: negative when one is not a plain value
    unrolled(
        [&](auto i) {
          const int entry = table[in[i]];
          entries |= entry;
          bits = bits << Shift | static_cast<uint8_t>(entry);
        },
        std::make_index_sequence<G::kCharacters>());
    if (entries < 0) break;
    uint8_t decoded[G::kBytes];
    unrolled([&](auto i) { decoded[i] = static_cast<uint8_t>(bits >> (G::kBits - 8 * (i + 1))); },
             std::make_index_sequence<G::kBytes>());
    std::memcpy(out, decoded, sizeof decoded);
  }
  return g * G::kCharacters;
}

// Calls f with the width as a compile-time constant; 0 for a width outside 1 to 7.
template <typename F, int... Widths>
size_t withWidthOf(int bitsPerCharacter, F&& f, std::integer_sequence<int, Widths...>) {
  size_t result = 0;
  (void)((bitsPerCharacter == Widths &&
          (result = f(std::integral_constant<int, Widths>{}), true)) ||
         ...);
  return result;
}

template <typename F>
size_t withWidth(int bitsPerCharacter, F&& f) {
  return withWidthOf(bitsPerCharacter, f, std::integer_sequence<int, 1, 2, 3, 4, 5, 6, 7>{});
}

}  // namespace

size_t encodeWholeGroups(std::span<const uint8_t> bytes, int bitsPerCharacter,
                         std::string_view alphabet, char* out) {
  // Too short an alphabet would be read past its end.
  if (bitsPerCharacter < 1 || bitsPerCharacter > 7 ||
      alphabet.size() < (size_t{1} << bitsPerCharacter)) {
    return 0;
  }
  return withWidth(bitsPerCharacter, [&](auto shift) {
    return encodeGroups<decltype(shift)::value>(bytes, alphabet, out);
  });
}

size_t decodeWholeGroups(std::string_view text, int bitsPerCharacter,
                         const std::array<int32_t, 128>& values, uint8_t* out) {
  return withWidth(bitsPerCharacter, [&](auto shift) {
    return decodeGroups<decltype(shift)::value>(text, values, out);
  });
}

}  // namespace kw

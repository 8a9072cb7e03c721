/*
 * Hashes typed values by folding each member into a running 64-bit value with a multiply-by-31
 * step. It recurses through list items, map keys and values and template tokens, and runs texts
 * through a byte-wise FNV-1a hash first.
 */
#include "tagmanager/resource/TAGPValueHash.h"

namespace {

constexpr uint64_t kPrime = 31;

// One fold step. Example: a Boolean true without references hashes to 31 * (31 * 1 + 1) + 0 = 992.
uint64_t combine(uint64_t h, uint64_t member) {
  return kPrime * h + member;
}

}  // namespace

uint64_t TAGStringHash(std::string_view text) {
  uint64_t h = 14695981039346656037ull;
  for (unsigned char byte : text) {
    h ^= byte;
    h *= 1099511628211ull;
  }
  return h;
}

uint64_t TAGPValueHash(const TAGPValue& value) {
  uint64_t h = 1;
  switch (value.type()) {
    case TAGPValue::String:
      h = combine(h, TAGStringHash(value.string()));
      break;
    case TAGPValue::MacroReference:
      h = combine(h, TAGStringHash(value.macro_reference()));
      break;
    case TAGPValue::FunctionId:
      h = combine(h, TAGStringHash(value.function_id()));
      break;
    case TAGPValue::Integer:
      h = combine(h, static_cast<uint64_t>(value.integer()));
      break;
    case TAGPValue::Boolean:
      h = combine(h, value.boolean() ? 1 : 0);
      break;
    case TAGPValue::List:
      for (const TAGPValue& item : value.list_item()) h = combine(h, TAGPValueHash(item));
      break;
    case TAGPValue::Map:
      // All keys go in before all values, so pairs are not hashed as pairs, and reordering the
      // entries changes the hash.
      for (const TAGPValue& key : value.map_key()) h = combine(h, TAGPValueHash(key));
      for (const TAGPValue& item : value.map_value()) h = combine(h, TAGPValueHash(item));
      break;
    case TAGPValue::Template:
      for (const TAGPValue& token : value.template_token()) h = combine(h, TAGPValueHash(token));
      break;
    case TAGPValue::TagReference:
      break;
  }
  return combine(h, value.contains_references() ? 1 : 0);
}

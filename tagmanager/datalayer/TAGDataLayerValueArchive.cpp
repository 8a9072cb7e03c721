/*
 * Turns a kw::Value into the tagged byte form described in the header, and back again. archive
 * starts the output with the magic prefix and lets Writer append one tag byte per value, followed
 * by a fixed eight-byte field, a varint length or count, or the nested values. unarchive checks
 * the prefix, hands the rest to Reader, and accepts the result only when the reader stopped
 * exactly at the last byte. Both sides count depth from zero at the root and refuse any list or
 * map that sits at depth kMaxDepth or deeper.
 */
#include "tagmanager/datalayer/TAGDataLayerValueArchive.h"

#include <bit>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <string>
#include <string_view>
#include <utility>

#include "platform/foundation/KeyedArchiver.h"

namespace {

// The fifth byte is the format's version byte. Rows carrying another version fail the prefix check
// in unarchive.
constexpr std::string_view kMagic = "TAGV\x01";
constexpr std::string_view kKeyedArchiveMagic = "bplist00";

// Appends to the caller's buffer through a reference, so the buffer must outlive the Writer. It
// never truncates what is already there, which keeps the magic prefix in front.
class Writer {
 public:
  explicit Writer(kw::Data& out) : out_(out) {}

  // Returns false only when a list or map would sit at depth kMaxDepth or deeper. With kMaxDepth
  // 512, the root is at depth 0, so 512 nested containers fit and a 513th fails. Bytes may already
  // have been appended when false comes back, and archive then discards the whole buffer.
  bool value(const kw::Value& value, size_t depth) {
    switch (value.type()) {
      case kw::Value::Type::Null:
        out_.push_back('n');
        return true;
      case kw::Value::Type::Boolean:
        out_.push_back(*value.asBoolean() ? 't' : 'f');
        return true;
      case kw::Value::Type::Integer:
        out_.push_back('i');
        // A negative integer is carried by its two's-complement bits. For example, -1 becomes 'i'
        // followed by eight 0xFF bytes, and Reader's static_cast restores -1.
        fixed(static_cast<uint64_t>(*value.asInteger()));
        return true;
      case kw::Value::Type::Real:
        out_.push_back('r');
        // bit_cast keeps every bit, so NaN payloads and -0.0 come back unchanged.
        fixed(std::bit_cast<uint64_t>(*value.asReal()));
        return true;
      case kw::Value::Type::Date:
        out_.push_back('D');
        fixed(std::bit_cast<uint64_t>(value.asDate()->secondsSince1970));
        return true;
      case kw::Value::Type::String:
        out_.push_back('s');
        bytes(*value.asString());
        return true;
      case kw::Value::Type::Data: {
        const kw::Data& data = *value.asData();
        out_.push_back('b');
        bytes(std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
        return true;
      }
      case kw::Value::Type::Array: {
        if (depth >= TAGDataLayerValueArchive::kMaxDepth) return false;
        out_.push_back('a');
        varint(value.asArray()->size());
        for (const kw::Value& element : *value.asArray()) {
          if (!this->value(element, depth + 1)) return false;
        }
        return true;
      }
      case kw::Value::Type::Dictionary: {
        if (depth >= TAGDataLayerValueArchive::kMaxDepth) return false;
        out_.push_back('m');
        varint(value.asDictionary()->size());
        // The map iterates in key order, which is the same order Reader demands. Reader rejects
        // any archive whose keys are not strictly ascending.
        for (const auto& [key, element] : *value.asDictionary()) {  // ascending byte order
          bytes(key);
          if (!this->value(element, depth + 1)) return false;
        }
        return true;
      }
    }
    return false;
  }

 private:
  // Little-endian: the lowest byte comes first.
  void fixed(uint64_t bits) {
    for (int i = 0; i < 8; ++i) out_.push_back(static_cast<uint8_t>(bits >> (8 * i)));
  }
  // Unsigned LEB128 puts seven bits in each byte, with the high bit set on every byte except the
  // last. For example, 300 becomes 0xAC 0x02.
  void varint(uint64_t n) {
    while (n >= 0x80) {
      out_.push_back(static_cast<uint8_t>(n | 0x80));
      n >>= 7;
    }
    out_.push_back(static_cast<uint8_t>(n));
  }
  void bytes(std::string_view text) {
    varint(text.size());
    out_.insert(out_.end(), text.begin(), text.end());
  }

  kw::Data& out_;
};

class Reader {
 public:
  // Reads the range [at, at + size) without owning it. The caller's bytes must stay alive while
  // the Reader is used and while the string_views it hands out are in use.
  Reader(const uint8_t* at, size_t size) : at_(at), end_(at + size) {}

  bool atEnd() const { return at_ == end_; }

  // Returns nullopt on any truncation, unknown tag or oversized count or length, and on nesting at
  // depth kMaxDepth or deeper. A nested failure propagates straight up, so one bad byte anywhere
  // rejects the whole value.
  std::optional<kw::Value> value(size_t depth) {
    if (at_ == end_) return std::nullopt;
    switch (*at_++) {
      case 'n':
        return kw::Value();
      case 't':
        return kw::Value(true);
      case 'f':
        return kw::Value(false);
      case 'i': {
        auto bits = fixed();
        if (!bits) return std::nullopt;
        return kw::Value(static_cast<int64_t>(*bits));
      }
      case 'r': {
        auto bits = fixed();
        if (!bits) return std::nullopt;
        return kw::Value(std::bit_cast<double>(*bits));
      }
      case 'D': {
        auto bits = fixed();
        if (!bits) return std::nullopt;
        return kw::Value(kw::Date{std::bit_cast<double>(*bits)});
      }
      case 's': {
        auto text = bytes();
        if (!text) return std::nullopt;
        return kw::Value(std::string(*text));
      }
      case 'b': {
        auto data = bytes();
        if (!data) return std::nullopt;
        return kw::Value(kw::Data(data->begin(), data->end()));
      }
      case 'a': {
        if (depth >= TAGDataLayerValueArchive::kMaxDepth) return std::nullopt;
        auto count = elementCount();
        if (!count) return std::nullopt;
        kw::Array list;
        // The reserve is bounded, because elementCount has already checked that the count does not
        // exceed the bytes left.
        list.reserve(*count);
        for (uint64_t i = 0; i < *count; ++i) {
          std::optional<kw::Value> element = value(depth + 1);
          if (!element) return std::nullopt;
          list.push_back(std::move(*element));
        }
        return kw::Value(std::move(list));
      }
      case 'm': {
        if (depth >= TAGDataLayerValueArchive::kMaxDepth) return std::nullopt;
        auto count = elementCount();
        if (!count) return std::nullopt;
        kw::Dictionary map;
        for (uint64_t i = 0; i < *count; ++i) {
          auto key = bytes();
          if (!key) return std::nullopt;
          // Strictly ascending: one form per map, and no key twice.
          if (!map.empty() && !(std::prev(map.end())->first < *key)) return std::nullopt;
          std::optional<kw::Value> element = value(depth + 1);
          if (!element) return std::nullopt;
          // The key is strictly greater than every key already in the map, so inserting at the end
          // is always the right place.
          map.emplace_hint(map.end(), std::string(*key), std::move(*element));
        }
        return kw::Value(std::move(map));
      }
      default:
        return std::nullopt;
    }
  }

 private:
  size_t left() const { return static_cast<size_t>(end_ - at_); }

  std::optional<uint64_t> fixed() {
    if (left() < 8) return std::nullopt;
    uint64_t bits = 0;
    for (int i = 0; i < 8; ++i) bits |= uint64_t{at_[i]} << (8 * i);
    at_ += 8;
    return bits;
  }

  // Nine bytes at most: 63 bits.
  std::optional<uint64_t> varint() {
    uint64_t n = 0;
    for (int shift = 0; shift <= 56; shift += 7) {
      if (at_ == end_) return std::nullopt;
      const uint8_t byte = *at_++;
      n |= uint64_t{byte & 0x7fu} << shift;
      if (!(byte & 0x80)) return n;
    }
    return std::nullopt;
  }

  // A count of elements, each of which takes at least one byte.
  std::optional<uint64_t> elementCount() {
    auto count = varint();
    if (!count || *count > left()) return std::nullopt;
    return count;
  }

  // The view points into the reader's input and is copied by the caller before the input goes
  // away.
  std::optional<std::string_view> bytes() {
    auto length = varint();
    if (!length || *length > left()) return std::nullopt;
    std::string_view text(reinterpret_cast<const char*>(at_), static_cast<size_t>(*length));
    at_ += *length;
    return text;
  }

  const uint8_t* at_;
  const uint8_t* end_;
};

bool startsWith(const kw::Data& bytes, std::string_view prefix) {
  return bytes.size() >= prefix.size() &&
         std::memcmp(bytes.data(), prefix.data(), prefix.size()) == 0;
}

}  // namespace

kw::Result<kw::Data> TAGDataLayerValueArchive::archive(const kw::Value& value) {
  kw::Data out(kMagic.begin(), kMagic.end());
  if (!Writer(out).value(value, 0)) {
    return kw::Error::make("NSCocoaErrorDomain", 4866,
                           "The value nests deeper than " + std::to_string(kMaxDepth) + " levels.");
  }
  return out;
}

std::optional<kw::Value> TAGDataLayerValueArchive::unarchive(const kw::Data& bytes) {
  // This prefix is tested before the format's own magic, so keyed-archive rows are decoded by the
  // platform's unarchiver. Any error from it becomes nullopt.
  if (startsWith(bytes, kKeyedArchiveMagic)) {
    kw::Result<kw::Value> value = kw::unarchiveObjectWithData(bytes);
    if (!value.ok()) return std::nullopt;
    return std::move(value).value();
  }
  if (!startsWith(bytes, kMagic)) return std::nullopt;
  Reader reader(bytes.data() + kMagic.size(), bytes.size() - kMagic.size());
  std::optional<kw::Value> value = reader.value(0);
  // Trailing bytes after a complete value make the archive invalid, as the header's grammar
  // requires.
  if (!value || !reader.atEnd()) return std::nullopt;
  return value;
}

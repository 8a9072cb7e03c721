#include "platform/foundation/PropertyList.h"

#include "platform/foundation/TextEncoding.h"

#include <plist/plist.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace kw {
namespace {

constexpr const char* kDomain = "NSCocoaErrorDomain";
constexpr std::string_view kBinaryMagic = "bplist00";

// The dates libplist can carry: 32-bit whole seconds around 2001-01-01.
constexpr double kMinDateSeconds = std::numeric_limits<int32_t>::min();
constexpr double kMaxDateSeconds = std::numeric_limits<int32_t>::max();
constexpr int kFirstWholeDateYear = 1933;
constexpr int kLastWholeDateYear = 2068;

Error readError(std::string reason) {
  return Error::make(kDomain, kPropertyListReadCorruptError,
                     "The data couldn't be read because it isn't in the correct format. (" +
                         std::move(reason) + ")");
}

Error writeError(std::string reason) {
  return Error::make(kDomain, kPropertyListWriteInvalidError,
                     "Property list invalid for format: " + std::move(reason));
}

struct PlistDeleter {
  void operator()(void* node) const { plist_free(static_cast<plist_t>(node)); }
};
using PlistPtr = std::unique_ptr<void, PlistDeleter>;

// ---------------------------------------------------------------------------------------
// Checks before handing outside bytes to libplist, whose parsers recurse once per nesting
// level and copy every container as often as it is referenced.

uint64_t readBigEndian(const unsigned char* p, size_t width) {
  uint64_t value = 0;
  for (size_t i = 0; i < width; ++i) value = (value << 8) | p[i];
  return value;
}

// The shape of a binary property list: its object table and, per container, the objects it
// refers to. Scalars are left to libplist.
class BinaryShape {
 public:
  explicit BinaryShape(std::string_view bytes)
      : bytes_(reinterpret_cast<const unsigned char*>(bytes.data())), size_(bytes.size()) {}

  // Accepts the file when every container is well formed, nothing refers to itself, nesting
  // stays within the cap and the tree libplist builds is no bigger than the file allows.
  std::optional<std::string> check() {
    if (size_ < kBinaryMagic.size() + 32) return "truncated binary property list";
    const unsigned char* trailer = bytes_ + size_ - 32;
    offsetSize_ = trailer[6];
    refSize_ = trailer[7];
    objectCount_ = readBigEndian(trailer + 8, 8);
    uint64_t top = readBigEndian(trailer + 16, 8);
    offsetTable_ = readBigEndian(trailer + 24, 8);
    uint64_t tableEnd = size_ - 32;
    if (offsetSize_ < 1 || offsetSize_ > 8 || refSize_ < 1 || refSize_ > 8) {
      return "bad integer sizes in the trailer";
    }
    if (objectCount_ == 0 || top >= objectCount_) return "bad object count in the trailer";
    if (offsetTable_ < kBinaryMagic.size() || offsetTable_ > tableEnd ||
        objectCount_ > (tableEnd - offsetTable_) / offsetSize_) {
      return "bad offset table";
    }
    state_.assign(objectCount_, State{});
    return walk(top);
  }

 private:
  struct State {
    uint8_t visit = 0;  // 0 new, 1 on the current path, 2 done
    uint32_t depth = 0;
    uint64_t nodes = 0;
  };

  std::optional<uint64_t> objectOffset(uint64_t index) const {
    uint64_t offset = readBigEndian(bytes_ + offsetTable_ + index * offsetSize_, offsetSize_);
    if (offset < kBinaryMagic.size() || offset >= offsetTable_) return std::nullopt;
    return offset;
  }

  // The element count of the object at `offset` and where its contents start: the low
  // nibble of the marker, or a following integer object when the nibble is 0xF.
  std::optional<std::pair<uint64_t, uint64_t>> countAt(uint64_t offset) const {
    uint64_t position = offset + 1;
    uint64_t count = bytes_[offset] & 0xF;
    if (count != 0xF) return std::pair{count, position};
    if (position >= offsetTable_) return std::nullopt;
    unsigned char intMarker = bytes_[position++];
    if ((intMarker >> 4) != 0x1 || (intMarker & 0xF) > 3) return std::nullopt;
    size_t width = size_t{1} << (intMarker & 0xF);
    if (offsetTable_ - position < width) return std::nullopt;
    return std::pair{readBigEndian(bytes_ + position, width), position + width};
  }

  // libplist aborts on a string holding a NUL character (it checks its own lengths with an
  // assertion), so such strings are refused here.
  bool stringIsSound(unsigned kind, uint64_t count, uint64_t position) const {
    uint64_t unitSize = kind == 0x6 ? 2 : 1;
    if (count > (offsetTable_ - position) / unitSize) return false;
    for (uint64_t i = 0; i < count; ++i) {
      const unsigned char* unit = bytes_ + position + i * unitSize;
      if (unit[0] == 0 && (unitSize == 1 || unit[1] == 0)) return false;
    }
    return true;
  }

  // libplist hands dates back as 32-bit seconds since 2001 and converts without a check.
  bool dateIsInRange(uint64_t position) const {
    if (offsetTable_ - position < 8) return false;
    uint64_t bits = readBigEndian(bytes_ + position, 8);
    double seconds;
    std::memcpy(&seconds, &bits, sizeof seconds);
    return seconds >= kMinDateSeconds && seconds <= kMaxDateSeconds;
  }

  // The references of a container object, or an empty list for other objects; nothing when
  // the object is damaged.
  std::optional<std::vector<uint64_t>> references(uint64_t index) const {
    auto offset = objectOffset(index);
    if (!offset) return std::nullopt;
    unsigned kind = bytes_[*offset] >> 4;
    bool isContainer = kind == 0xA || kind == 0xC || kind == 0xD;
    bool isString = kind == 0x5 || kind == 0x6;
    if (bytes_[*offset] == 0x33) {
      if (!dateIsInRange(*offset + 1)) return std::nullopt;
      return std::vector<uint64_t>{};
    }
    if (!isContainer && !isString) return std::vector<uint64_t>{};
    auto counted = countAt(*offset);
    if (!counted) return std::nullopt;
    auto [count, position] = *counted;
    if (isString) {
      if (!stringIsSound(kind, count, position)) return std::nullopt;
      return std::vector<uint64_t>{};
    }
    if (kind == 0xD && count > std::numeric_limits<uint64_t>::max() / 2) return std::nullopt;
    uint64_t refCount = kind == 0xD ? count * 2 : count;
    if (refCount > (offsetTable_ - position) / refSize_) return std::nullopt;
    std::vector<uint64_t> refs(refCount);
    for (uint64_t i = 0; i < refCount; ++i) {
      refs[i] = readBigEndian(bytes_ + position + i * refSize_, refSize_);
      if (refs[i] >= objectCount_) return std::nullopt;
    }
    return refs;
  }

  // Depth-first over the object graph with an explicit stack, remembering each object's
  // depth and the number of nodes its expanded subtree holds.
  std::optional<std::string> walk(uint64_t top) {
    struct Frame {
      uint64_t index;
      std::vector<uint64_t> refs;
      size_t next = 0;
    };
    // Without shared containers every node but the root takes a reference slot of at least
    // one byte, so a larger tree can only come from deliberate repetition.
    const uint64_t maxNodes = size_;
    std::vector<Frame> stack;
    auto enter = [&](uint64_t index) -> std::optional<std::string> {
      auto refs = references(index);
      if (!refs) return "damaged object " + std::to_string(index);
      state_[index].visit = 1;
      stack.push_back(Frame{index, std::move(*refs)});
      if (stack.size() > kMaxPropertyListDepth + 1) return "nested too deeply";
      return std::nullopt;
    };
    if (auto error = enter(top)) return error;
    while (!stack.empty()) {
      Frame& frame = stack.back();
      if (frame.next < frame.refs.size()) {
        uint64_t child = frame.refs[frame.next++];
        if (state_[child].visit == 1) return "an object contains itself";
        if (state_[child].visit == 0) {
          if (auto error = enter(child)) return error;
        }
        continue;
      }
      State& done = state_[frame.index];
      done.visit = 2;
      done.nodes = 1;
      for (uint64_t child : frame.refs) {
        done.depth = std::max(done.depth, state_[child].depth + 1);
        done.nodes = std::min(maxNodes + 1, done.nodes + state_[child].nodes);
      }
      if (done.depth > kMaxPropertyListDepth) return "nested too deeply";
      if (done.nodes > maxNodes) return "too many repeated objects";
      stack.pop_back();
    }
    return std::nullopt;
  }

  const unsigned char* bytes_;
  uint64_t size_;
  size_t offsetSize_ = 0;
  size_t refSize_ = 0;
  uint64_t objectCount_ = 0;
  uint64_t offsetTable_ = 0;
  std::vector<State> state_;
};

// ---------------------------------------------------------------------------------------
// The texts of XML leaves. libplist reads what it can of a number or a date and makes up the
// rest (a negative integer past the 64-bit range turns positive, "garbage" is 1970), where
// the platform refuses the file.

std::string_view withoutXmlBlanks(std::string_view text) {
  const size_t start = text.find_first_not_of(" \t\r\n");
  if (start == std::string_view::npos) return {};
  return text.substr(start, text.find_last_not_of(" \t\r\n") - start + 1);
}

// Takes a leading "+" or "-"; true for "-".
bool takeSign(std::string_view& text) {
  if (text.empty() || (text.front() != '+' && text.front() != '-')) return false;
  const bool negative = text.front() == '-';
  text.remove_prefix(1);
  return negative;
}

// Takes a leading "0x" or "0X"; true when there was one.
bool takeHexPrefix(std::string_view& text) {
  if (text.size() < 2 || text[0] != '0' || (text[1] != 'x' && text[1] != 'X')) return false;
  text.remove_prefix(2);
  return true;
}

// Decimal or "0x" digits with a sign, from -2^63 to 2^64 - 1.
bool isIntegerText(std::string_view text) {
  text = withoutXmlBlanks(text);
  const bool negative = takeSign(text);
  const int base = takeHexPrefix(text) ? 16 : 10;
  uint64_t magnitude = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), magnitude, base);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return false;
  return !negative || magnitude <= static_cast<uint64_t>(INT64_MAX) + 1;
}

// A decimal or "0x" number with a sign, "inf", "infinity" or "nan" (any case); one too large
// for a double is infinite, as libplist reads it.
bool isRealText(std::string_view text) {
  text = withoutXmlBlanks(text);
  takeSign(text);
  const auto format = takeHexPrefix(text) ? std::chars_format::hex : std::chars_format::general;
  double number = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), number, format);
  if (text.empty() || end != text.data() + text.size()) return false;
  return ec == std::errc() || ec == std::errc::result_out_of_range;
}

// Takes `count` digits (any count when 0) from the front; false when there are none.
bool takeDigits(std::string_view& text, size_t count = 0) {
  size_t digits = 0;
  while (digits < text.size() && (count == 0 || digits < count) && text[digits] >= '0' &&
         text[digits] <= '9') {
    ++digits;
  }
  if (digits == 0 || (count != 0 && digits != count)) return false;
  text.remove_prefix(digits);
  return true;
}

bool takeCharacter(std::string_view& text, char c) {
  if (text.empty() || text.front() != c) return false;
  text.remove_prefix(1);
  return true;
}

// "2001-01-01T00:00:00Z", the year with a sign when negative, a fraction of a second allowed.
bool isDateText(std::string_view text) {
  text = withoutXmlBlanks(text);
  takeCharacter(text, '-');
  if (!takeDigits(text)) return false;
  for (char separator : std::string_view("--T::")) {
    if (!takeCharacter(text, separator) || !takeDigits(text, 2)) return false;
  }
  if (takeCharacter(text, '.') && !takeDigits(text)) return false;
  return text == "Z";
}

bool startsWith(std::string_view text, size_t at, std::string_view prefix) {
  return text.size() - at >= prefix.size() && text.compare(at, prefix.size(), prefix) == 0;
}

// Element nesting in XML text (outside comments, CDATA sections, processing instructions and
// declarations), and the pairing of keys and values in each <dict>: libplist silently drops
// a key that has no value, where the platform refuses the file.
class XmlStructure {
 public:
  explicit XmlStructure(std::string_view text) : text_(text) {}

  std::optional<std::string> check() {
    while ((i_ = text_.find('<', i_)) != std::string_view::npos) {
      if (startsWith(text_, i_, "<!--")) {
        skipPast("-->");
      } else if (startsWith(text_, i_, "<![CDATA[")) {
        skipPast("]]>");
      } else if (startsWith(text_, i_, "<?")) {
        skipPast("?>");
      } else if (startsWith(text_, i_, "<!")) {
        skipPast(">");
      } else if (auto problem = element()) {
        return problem;
      }
    }
    return std::nullopt;
  }

 private:
  struct Open {
    bool isDict;
    bool isContainer;
    bool keyPending = false;
  };

  void skipPast(std::string_view end) {
    size_t found = text_.find(end, i_);
    i_ = found == std::string_view::npos ? text_.size() : found + end.size();
  }

  std::optional<std::string> element() {
    size_t close = text_.find('>', i_);
    if (close == std::string_view::npos) {
      i_ = text_.size();
      return std::nullopt;
    }
    std::string_view tag = text_.substr(i_ + 1, close - i_ - 1);
    i_ = close + 1;
    bool closing = !tag.empty() && tag.front() == '/';
    bool selfClosing = !tag.empty() && tag.back() == '/';
    if (closing) tag.remove_prefix(1);
    std::string_view name = tag.substr(0, tag.find_first_of(" \t\r\n/"));
    if (closing) {
      if (open_.empty()) return std::nullopt;
      if (open_.back().isDict && open_.back().keyPending) return "a key has no value";
      containers_ -= open_.back().isContainer;
      open_.pop_back();
      return std::nullopt;
    }
    if (name == "date" && !selfClosing && !dateYearIsInRange()) return "a date is out of range";
    if (!selfClosing) {
      if (auto problem = leafTextProblem(name)) return problem;
    }
    if (!open_.empty() && open_.back().isDict) {
      bool isKey = name == "key";
      if (isKey == open_.back().keyPending) {
        return isKey ? "a key has no value" : "a value has no key";
      }
      open_.back().keyPending = isKey;
    }
    if (selfClosing) return std::nullopt;
    // The plist element and a scalar leaf sit around the containers.
    bool isContainer = name == "dict" || name == "array";
    containers_ += isContainer;
    if (containers_ > kMaxPropertyListDepth || open_.size() >= kMaxPropertyListDepth + 2) {
      return "nested too deeply";
    }
    open_.push_back(Open{name == "dict", isContainer});
    return std::nullopt;
  }

  // Why the text of the number or date leaf that the current tag opens cannot be read; text
  // with references, comments or CDATA sections in it is left to libplist.
  std::optional<std::string> leafTextProblem(std::string_view name) const {
    const size_t end = text_.find('<', i_);
    if (end == std::string_view::npos || !startsWith(text_, end, "</")) return std::nullopt;
    const std::string_view text = text_.substr(i_, end - i_);
    if (text.find('&') != std::string_view::npos) return std::nullopt;
    if (name == "integer" && !isIntegerText(text)) return "an integer is misformatted";
    if (name == "real" && !isRealText(text)) return "a real is misformatted";
    if (name == "date" && !isDateText(text)) return "a date is misformatted";
    return std::nullopt;
  }

  // The year of the date text that follows the current tag ("2001-01-01T00:00:00Z"); text
  // of another shape is left to libplist to refuse.
  bool dateYearIsInRange() const {
    std::string_view rest = text_.substr(i_);
    size_t start = rest.find_first_not_of(" \t\r\n");
    if (start == std::string_view::npos) return true;
    rest.remove_prefix(start);
    int year = 0;
    auto [end, ec] =
        std::from_chars(rest.data(), rest.data() + std::min<size_t>(rest.size(), 6), year);
    if (ec != std::errc() || end == rest.data()) return true;
    return year >= kFirstWholeDateYear && year <= kLastWholeDateYear;
  }

  std::string_view text_;
  size_t i_ = 0;
  std::vector<Open> open_;
  size_t containers_ = 0;
};

// ---------------------------------------------------------------------------------------
// libplist nodes to and from Values.

// libplist keeps negative integers and integers above INT64_MAX in one unsigned type; only
// its XML writer tells them apart.
bool isLargeUnsigned(plist_t node) {
  char* xml = nullptr;
  uint32_t length = 0;
  plist_to_xml(node, &xml, &length);
  if (xml == nullptr) return false;
  std::string_view text(xml, length);
  size_t open = text.find("<integer>");
  bool negative = open != std::string_view::npos && open + 9 < text.size() && text[open + 9] == '-';
  plist_to_xml_free(xml);
  return !negative;
}

Result<Value> toValue(plist_t node, size_t depth);

Result<Value> arrayToValue(plist_t node, size_t depth) {
  Array array;
  uint32_t size = plist_array_get_size(node);
  array.reserve(size);
  for (uint32_t i = 0; i < size; ++i) {
    KW_ASSIGN_OR_RETURN(Value item, toValue(plist_array_get_item(node, i), depth + 1));
    array.push_back(std::move(item));
  }
  return Value(std::move(array));
}

Result<Value> dictionaryToValue(plist_t node, size_t depth) {
  Dictionary dictionary;
  plist_dict_iter iter = nullptr;
  plist_dict_new_iter(node, &iter);
  Status failure;
  while (iter != nullptr) {
    char* key = nullptr;
    plist_t member = nullptr;
    plist_dict_next_item(node, iter, &key, &member);
    if (member == nullptr) {
      // libplist leaves a key that has no value as the last item.
      if (key != nullptr) failure = readError("a key has no value");
      std::free(key);
      break;
    }
    std::string name = key != nullptr ? key : "";
    std::free(key);
    if (!isValidUtf8(name)) {
      failure = readError("a key is not valid UTF-8");
      break;
    }
    Result<Value> value = toValue(member, depth + 1);
    if (!value.ok()) {
      failure = value.error();
      break;
    }
    dictionary.insert_or_assign(std::move(name), std::move(value).value());
  }
  std::free(iter);
  KW_RETURN_IF_ERROR(failure);
  // A named value: gcc's optimizer reads a temporary one as maybe uninitialized.
  Value value(std::move(dictionary));
  return value;
}

Result<Value> toValue(plist_t node, size_t depth) {
  if (node == nullptr) return readError("missing object");
  if (depth > kMaxPropertyListDepth) return readError("nested too deeply");
  switch (plist_get_node_type(node)) {
    case PLIST_BOOLEAN: {
      uint8_t b = 0;
      plist_get_bool_val(node, &b);
      return Value(b != 0);
    }
    case PLIST_UINT: {
      uint64_t u = 0;
      plist_get_uint_val(node, &u);
      if (u > static_cast<uint64_t>(INT64_MAX) && isLargeUnsigned(node)) {
        return Value(static_cast<double>(u));
      }
      return Value(static_cast<int64_t>(u));
    }
    case PLIST_REAL: {
      double d = 0;
      plist_get_real_val(node, &d);
      return Value(d);
    }
    case PLIST_STRING:
    case PLIST_KEY: {
      char* s = nullptr;
      if (plist_get_node_type(node) == PLIST_STRING) {
        plist_get_string_val(node, &s);
      } else {
        plist_get_key_val(node, &s);
      }
      std::string text = s != nullptr ? s : "";
      std::free(s);
      if (!isValidUtf8(text)) return readError("a string is not valid UTF-8");
      return Value(std::move(text));
    }
    case PLIST_DATE: {
      int32_t seconds = 0;
      int32_t micros = 0;
      plist_get_date_val(node, &seconds, &micros);
      // libplist hands back the fraction without its sign.
      double fraction = std::abs(micros) / 1e6;
      double sinceReference = seconds < 0 ? seconds - fraction : seconds + fraction;
      return Value(Date::fromReferenceDate(sinceReference));
    }
    case PLIST_DATA: {
      char* bytes = nullptr;
      uint64_t length = 0;
      plist_get_data_val(node, &bytes, &length);
      Data data(reinterpret_cast<uint8_t*>(bytes), reinterpret_cast<uint8_t*>(bytes) + length);
      std::free(bytes);
      return Value(std::move(data));
    }
    case PLIST_ARRAY:
      return arrayToValue(node, depth);
    case PLIST_DICT:
      return dictionaryToValue(node, depth);
    case PLIST_UID: {
      uint64_t uid = 0;
      plist_get_uid_val(node, &uid);
      Dictionary reference;
      reference.emplace("CF$UID", Value(static_cast<int64_t>(uid & INT64_MAX)));
      return Value(std::move(reference));
    }
    default:
      return readError("unknown object type");
  }
}

// Text that XML 1.0 can carry: valid UTF-8 without control characters but tab, LF and CR.
bool isXmlText(std::string_view s) {
  for (unsigned char c : s) {
    if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') return false;
  }
  return true;
}

class NodeBuilder {
 public:
  explicit NodeBuilder(PropertyListFormat format) : format_(format) {}

  Result<PlistPtr> build(const Value& value, size_t depth) {
    if (depth > kMaxPropertyListDepth) return writeError("nested too deeply");
    switch (value.type()) {
      case Value::Type::Null:
        return writeError("null has no property-list form");
      case Value::Type::Boolean:
        return PlistPtr(plist_new_bool(*value.asBoolean() ? 1 : 0));
      case Value::Type::Integer:
        return PlistPtr(plist_new_uint(static_cast<uint64_t>(*value.asInteger())));
      case Value::Type::Real:
        return PlistPtr(plist_new_real(*value.asReal()));
      case Value::Type::String: {
        KW_RETURN_IF_ERROR(checkText(*value.asString()));
        return PlistPtr(plist_new_string(value.asString()->c_str()));
      }
      case Value::Type::Data: {
        const Data& data = *value.asData();
        return PlistPtr(plist_new_data(reinterpret_cast<const char*>(data.data()), data.size()));
      }
      case Value::Type::Date:
        return buildDate(*value.asDate());
      case Value::Type::Array:
        return buildArray(*value.asArray(), depth);
      case Value::Type::Dictionary:
        return buildDictionary(*value.asDictionary(), depth);
    }
    return writeError("unknown value");
  }

 private:
  Status checkText(const std::string& s) const {
    if (!isValidUtf8(s)) return writeError("a string is not valid UTF-8");
    if (s.find('\0') != std::string::npos) return writeError("a string holds a NUL character");
    if (format_ == PropertyListFormat::Xml && !isXmlText(s)) {
      return writeError("a string holds control characters that XML cannot carry");
    }
    return Status();
  }

  static Result<PlistPtr> buildDate(const Date& date) {
    double sinceReference = date.secondsSinceReferenceDate();
    double whole = std::trunc(sinceReference);
    if (!(whole >= std::numeric_limits<int32_t>::min() &&
          whole <= std::numeric_limits<int32_t>::max())) {
      return writeError("a date is out of range");
    }
    auto micros = static_cast<int32_t>(std::llround((sinceReference - whole) * 1e6));
    return PlistPtr(plist_new_date(static_cast<int32_t>(whole), micros));
  }

  Result<PlistPtr> buildArray(const Array& array, size_t depth) {
    PlistPtr node(plist_new_array());
    for (const Value& item : array) {
      KW_ASSIGN_OR_RETURN(PlistPtr child, build(item, depth + 1));
      plist_array_append_item(node.get(), child.release());
    }
    return node;
  }

  Result<PlistPtr> buildDictionary(const Dictionary& dictionary, size_t depth) {
    // A one-entry {"CF$UID": n} dictionary is how readers give a binary UID (the keyed
    // archiver's object references); binary lists write it back as one. XML has no UID type
    // and writes this very dictionary, which is how XML carries them.
    if (format_ == PropertyListFormat::Binary && dictionary.size() == 1) {
      const auto& [key, member] = *dictionary.begin();
      const int64_t* uid = member.asInteger();
      if (key == "CF$UID" && uid && *uid >= 0 && *uid <= UINT32_MAX) {
        return PlistPtr(plist_new_uid(static_cast<uint64_t>(*uid)));
      }
    }
    PlistPtr node(plist_new_dict());
    for (const auto& [key, member] : dictionary) {
      KW_RETURN_IF_ERROR(checkText(key));
      KW_ASSIGN_OR_RETURN(PlistPtr child, build(member, depth + 1));
      plist_dict_set_item(node.get(), key.c_str(), child.release());
    }
    return node;
  }

  PropertyListFormat format_;
};

// ---------------------------------------------------------------------------------------
// ".strings" files.

bool isWordCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '$' || c == '+' || c == '/' || c == ':' || c == '.' || c == '-';
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The old-style text of a ".strings" file: a dictionary without its braces.
class StringsParser {
 public:
  explicit StringsParser(std::string_view text) : text_(text) {}

  Result<Dictionary> parse() {
    Dictionary entries;
    while (true) {
      KW_RETURN_IF_ERROR(skipSpaceAndComments());
      if (atEnd()) return entries;
      KW_ASSIGN_OR_RETURN(std::string key, token());
      KW_RETURN_IF_ERROR(skipSpaceAndComments());
      std::string value = key;
      if (peek() == '=') {
        ++pos_;
        KW_RETURN_IF_ERROR(skipSpaceAndComments());
        KW_ASSIGN_OR_RETURN(value, token());
        KW_RETURN_IF_ERROR(skipSpaceAndComments());
      }
      if (peek() != ';') return fail("expected ';'");
      ++pos_;
      entries.insert_or_assign(std::move(key), Value(std::move(value)));
    }
  }

 private:
  bool atEnd() const { return pos_ >= text_.size(); }
  char peek() const { return atEnd() ? '\0' : text_[pos_]; }

  Error fail(const std::string& reason) const {
    size_t line = 1;
    for (size_t i = 0; i < pos_ && i < text_.size(); ++i) line += text_[i] == '\n';
    return readError("strings file: " + reason + " on line " + std::to_string(line));
  }

  Status skipSpaceAndComments() {
    while (!atEnd()) {
      char c = text_[pos_];
      if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') {
        ++pos_;
      } else if (startsWith(text_, pos_, "//")) {
        size_t end = text_.find('\n', pos_);
        pos_ = end == std::string_view::npos ? text_.size() : end + 1;
      } else if (startsWith(text_, pos_, "/*")) {
        size_t end = text_.find("*/", pos_ + 2);
        if (end == std::string_view::npos) return fail("unterminated comment");
        pos_ = end + 2;
      } else {
        break;
      }
    }
    return Status();
  }

  Result<std::string> token() {
    if (peek() == '"') return quoted();
    size_t start = pos_;
    while (!atEnd() && isWordCharacter(text_[pos_])) ++pos_;
    if (pos_ == start) return fail("expected a string");
    return std::string(text_.substr(start, pos_ - start));
  }

  Result<std::string> quoted() {
    ++pos_;
    std::string out;
    while (true) {
      if (atEnd()) return fail("unterminated string");
      char c = text_[pos_++];
      if (c == '"') return out;
      if (c != '\\') {
        out += c;
        continue;
      }
      if (atEnd()) return fail("unterminated string");
      KW_RETURN_IF_ERROR(escape(out));
    }
  }

  Status escape(std::string& out) {
    char c = text_[pos_++];
    switch (c) {
      case 'a':
        out += '\a';
        return Status();
      case 'b':
        out += '\b';
        return Status();
      case 'f':
        out += '\f';
        return Status();
      case 'n':
        out += '\n';
        return Status();
      case 'r':
        out += '\r';
        return Status();
      case 't':
        out += '\t';
        return Status();
      case 'v':
        out += '\v';
        return Status();
      case 'U':
      case 'u':
        return unicodeEscape(out);
      default:
        break;
    }
    if (c >= '0' && c <= '7') {
      uint32_t value = static_cast<uint32_t>(c - '0');
      for (int i = 0; i < 2 && !atEnd() && text_[pos_] >= '0' && text_[pos_] <= '7'; ++i) {
        value = value * 8 + static_cast<uint32_t>(text_[pos_++] - '0');
      }
      appendUtf8(out, value);
      return Status();
    }
    out += c;
    return Status();
  }

  // Up to four hex digits give one UTF-16 unit; a high surrogate must be followed by an
  // escaped low one.
  std::optional<uint32_t> unit() {
    uint32_t value = 0;
    int digits = 0;
    while (digits < 4 && !atEnd() && hexDigit(text_[pos_]) >= 0) {
      value = value * 16 + static_cast<uint32_t>(hexDigit(text_[pos_++]));
      ++digits;
    }
    if (digits == 0) return std::nullopt;
    return value;
  }

  Status unicodeEscape(std::string& out) {
    auto first = unit();
    if (!first) return fail("bad \\U escape");
    uint32_t codePoint = *first;
    if (isHighSurrogate(codePoint)) {
      if (!(startsWith(text_, pos_, "\\U") || startsWith(text_, pos_, "\\u"))) {
        return fail("unpaired surrogate");
      }
      pos_ += 2;
      auto second = unit();
      if (!second || !isLowSurrogate(*second)) return fail("unpaired surrogate");
      codePoint = 0x10000 + ((codePoint - 0xD800) << 10) + (*second - 0xDC00);
    } else if (isLowSurrogate(codePoint)) {
      return fail("unpaired surrogate");
    }
    appendUtf8(out, codePoint);
    return Status();
  }

  std::string_view text_;
  size_t pos_ = 0;
};

bool looksLikePropertyList(std::string_view text) {
  if (text.substr(0, 6) == "bplist") return true;
  size_t start = text.find_first_not_of(" \t\r\n");
  return start != std::string_view::npos && text[start] == '<';
}

Result<Dictionary> stringsFromPropertyList(std::string_view bytes) {
  KW_ASSIGN_OR_RETURN(const Value value, readPropertyList(bytes));
  const Dictionary* dictionary = value.asDictionary();
  if (dictionary == nullptr) return readError("strings file: the top level is not a dictionary");
  for (const auto& [key, member] : *dictionary) {
    if (!member.isString())
      return readError("strings file: the value of \"" + key + "\" is not a string");
  }
  return *dictionary;
}

}  // namespace

Result<Dictionary> parseStringsFile(std::string_view bytes) {
  std::string text;
  const std::optional<UnicodeEncoding> mark = byteOrderMarkEncoding(bytes);
  if (mark && *mark != UnicodeEncoding::UTF8) {
    std::optional<DecodedText> decoded = decodeWithByteOrderMark(bytes);
    if (!decoded) {
      const bool utf16 = *mark == UnicodeEncoding::UTF16LE || *mark == UnicodeEncoding::UTF16BE;
      return readError(utf16 ? "strings file: invalid UTF-16" : "strings file: invalid UTF-32");
    }
    text = std::move(decoded->text);
  } else {
    if (mark) bytes.remove_prefix(byteOrderMark(*mark).size());
    if (looksLikePropertyList(bytes)) return stringsFromPropertyList(bytes);
    text = std::string(bytes);
  }
  if (!isValidUtf8(text)) return readError("strings file: invalid UTF-8");
  return StringsParser(text).parse();
}

Result<Value> readPropertyList(std::string_view bytes, PropertyListFormat* format) {
  if (bytes.empty()) return readError("no data");
  if (bytes.size() > std::numeric_limits<uint32_t>::max()) return readError("too large");
  bool binary = bytes.substr(0, kBinaryMagic.size()) == kBinaryMagic;
  // libplist aborts on a NUL character inside XML text, which XML does not allow anyway.
  if (!binary && bytes.find('\0') != std::string_view::npos)
    return readError("a NUL character in XML");
  std::optional<std::string> problem =
      binary ? BinaryShape(bytes).check() : XmlStructure(bytes).check();
  if (problem) return readError(*problem);
  plist_t root = nullptr;
  // libplist's text scanning may look one byte past the length for a terminator.
  const std::string copy(bytes);
  auto length = static_cast<uint32_t>(copy.size());
  if (binary) {
    plist_from_bin(copy.data(), length, &root);
  } else {
    plist_from_xml(copy.data(), length, &root);
  }
  PlistPtr owner(root);
  if (root == nullptr)
    return readError(binary ? "damaged binary property list" : "not a property list");
  Result<Value> value = toValue(root, 0);
  if (value.ok() && format != nullptr) {
    *format = binary ? PropertyListFormat::Binary : PropertyListFormat::Xml;
  }
  return value;
}

Result<Value> readPropertyList(const Data& bytes, PropertyListFormat* format) {
  return readPropertyList(
      std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), format);
}

Result<Data> writePropertyList(const Value& value, PropertyListFormat format) {
  KW_ASSIGN_OR_RETURN(const PlistPtr root, NodeBuilder(format).build(value, 0));
  char* bytes = nullptr;
  uint32_t length = 0;
  if (format == PropertyListFormat::Xml) {
    plist_to_xml(root.get(), &bytes, &length);
  } else {
    plist_to_bin(root.get(), &bytes, &length);
  }
  if (bytes == nullptr) return writeError("the serialiser produced nothing");
  Data data(reinterpret_cast<uint8_t*>(bytes), reinterpret_cast<uint8_t*>(bytes) + length);
  if (format == PropertyListFormat::Xml) {
    plist_to_xml_free(bytes);
  } else {
    plist_to_bin_free(bytes);
  }
  return data;
}

}  // namespace kw

/*
 * Steps one frame of a stack walk on x86-64 by an image's call-frame tables. The loader's object
 * look-up gives the image's mapping and its exception-frame header. findEntry binary-searches the
 * header's sorted table for the description entry at or below the address, and parseCie reads the
 * common entry it points back to. runInstructions then runs the common entry's instructions and
 * the description's up to the address, building a Row; decodeRules reduces that Row to the few
 * rules the walk follows. rulesFor keeps them per address in a CLSUnwindRuleCache, and
 * CLSUnwindInfoStep applies them to the registers. Every table read goes through Reader, bounded
 * by the image's mapping.
 */
#include "crashreporter/capture/CLSUnwindInfo.h"

#include <dlfcn.h>

#include <cstddef>
#include <cstring>

#include "crashreporter/capture/CLSMemory.h"

#if defined(__x86_64__)

namespace {

// Pointer encodings of the call-frame tables.
constexpr uint8_t kEncodingOmit = 0xff;
constexpr uint8_t kEncodingAbsolute = 0x00;
constexpr uint8_t kEncodingUleb128 = 0x01;
constexpr uint8_t kEncodingUdata2 = 0x02;
constexpr uint8_t kEncodingUdata4 = 0x03;
constexpr uint8_t kEncodingUdata8 = 0x04;
constexpr uint8_t kEncodingSleb128 = 0x09;
constexpr uint8_t kEncodingSdata2 = 0x0a;
constexpr uint8_t kEncodingSdata4 = 0x0b;
constexpr uint8_t kEncodingSdata8 = 0x0c;
// The bits under 0x70 select what a value is relative to and the bits under 0x0f select its
// format; pointer() splits an encoding byte this way.
constexpr uint8_t kEncodingPcRelative = 0x10;
constexpr uint8_t kEncodingDataRelative = 0x30;

// Register numbers of the tables on x86-64.
constexpr uint64_t kRegisterFp = 6;  // rbp
constexpr uint64_t kRegisterSp = 7;  // rsp

// Nesting depth of remember_state that runInstructions keeps; one level deeper fails the whole
// decode rather than dropping a saved row.
constexpr int kRememberDepth = 8;

// Reads the tables of one image, inside the bounds of its mapping; a read past
// them marks the reader failed and gives zeros.
struct Reader {
  // Advances with each read; callers also move it directly to skip a counted block, and the next
  // has() catches a skip past the bounds.
  const uint8_t* p;
  const uint8_t* low;
  const uint8_t* high;
  // Sticky: once set, every later read fails too, so a caller may check it once after several
  // reads.
  bool failed = false;

  // Also fails when p was moved outside [low, high], not only when fewer than n bytes remain
  // before high.
  bool has(size_t n) {
    if (failed || p < low || p > high || static_cast<size_t>(high - p) < n) failed = true;
    return !failed;
  }
  template <typename T>
  T fixed() {
    T value{};
    if (!has(sizeof(T))) return value;
    memcpy(&value, p, sizeof(T));
    p += sizeof(T);
    return value;
  }
  // Unsigned LEB128: seven bits per byte, low group first, and a clear top bit ends it. For
  // example, the bytes 0xe5 0x8e 0x26 give 0x65 | 0x0e<<7 | 0x26<<14 = 624485. Groups beyond bit
  // 64 are dropped instead of shifted, because such a shift would be undefined. A number that runs
  // off the bounds gives 0 with failed set.
  uint64_t uleb() {
    uint64_t value = 0;
    for (unsigned shift = 0; has(1); shift += 7) {
      const uint8_t byte = *p++;
      if (shift < 64) value |= static_cast<uint64_t>(byte & 0x7f) << shift;
      if ((byte & 0x80) == 0) return value;
    }
    return 0;
  }
  // Signed LEB128: read as uleb, then bit 6 of the last byte is the sign and is copied into every
  // higher bit. For example, the single byte 0x7f sets bits 0 to 6 with the sign set, so bits 7
  // and up are filled, giving -1.
  int64_t sleb() {
    uint64_t value = 0;
    unsigned shift = 0;
    for (; has(1); shift += 7) {
      const uint8_t byte = *p++;
      if (shift < 64) value |= static_cast<uint64_t>(byte & 0x7f) << shift;
      if ((byte & 0x80) == 0) {
        // Skipped once the number already fills 64 bits, where the shift would be undefined.
        if (shift + 7 < 64 && (byte & 0x40) != 0) value |= ~uint64_t{0} << (shift + 7);
        return static_cast<int64_t>(value);
      }
    }
    return 0;
  }
  // A pointer in `encoding`; `dataBase` for data-relative values. An indirect
  // value is not followed (the walk only needs its size). False for an encoding
  // it cannot read.
  bool pointer(uint8_t encoding, uint64_t dataBase, uint64_t* out) {
    if (encoding == kEncodingOmit) {
      *out = 0;
      return true;
    }
    // PC-relative values count from the field's own address, so it is taken before the read moves
    // p.
    const auto fieldAddress = reinterpret_cast<uint64_t>(p);
    uint64_t value = 0;
    switch (encoding & 0x0f) {
      // On this 64-bit host an absolute pointer is eight bytes, the same as the 8-byte forms.
      case kEncodingAbsolute:
      case kEncodingUdata8:
      case kEncodingSdata8:
        value = fixed<uint64_t>();
        break;
      case kEncodingUleb128:
        value = uleb();
        break;
      case kEncodingSleb128:
        value = static_cast<uint64_t>(sleb());
        break;
      case kEncodingUdata2:
        value = fixed<uint16_t>();
        break;
      case kEncodingSdata2:
        // Signed forms are sign-extended to 64 bits, so adding a base below can subtract.
        value = static_cast<uint64_t>(static_cast<int64_t>(fixed<int16_t>()));
        break;
      case kEncodingUdata4:
        value = fixed<uint32_t>();
        break;
      case kEncodingSdata4:
        value = static_cast<uint64_t>(static_cast<int64_t>(fixed<int32_t>()));
        break;
      default:
        return false;
    }
    // Bit 0x80 lies outside this mask, so it changes neither the value nor the result; any base
    // other than none, pc or data fails.
    switch (encoding & 0x70) {
      case 0:
        break;
      case kEncodingPcRelative:
        value += fieldAddress;
        break;
      case kEncodingDataRelative:
        value += dataBase;
        break;
      default:
        return false;
    }
    *out = value;
    // A read that ran off the bounds still stores a value, but reports false.
    return !failed;
  }
};

// How the caller's value of a register is found.
struct Rule {
  // Same: the caller's value equals this frame's. Undefined: there is none. AtOffset: saved in
  // memory at CFA+offset. IsOffset: the value itself is CFA+offset. Unsupported: a rule in another
  // register or an expression, which the step cannot evaluate.
  enum Kind : uint8_t { Same, Undefined, AtOffset, IsOffset, Unsupported } kind = Same;
  int64_t offset = 0;
};

// The table's state at one address: the frame address (CFA) as a register plus an offset, and the
// two register rules the walk uses. The defaults are the x86-64 state at a function's entry: CFA =
// rsp+8, just above the pushed return address.
struct Row {
  uint64_t cfaRegister = kRegisterSp;
  int64_t cfaOffset = 8;
  bool cfaUnsupported = false;
  Rule fp;
  Rule returnAddress;
};

struct Cie {
  uint64_t codeAlignment = 1;
  int64_t dataAlignment = -8;
  // Column 16 is the return-address column of the x86-64 tables; parseCie always overwrites it.
  uint64_t returnAddressRegister = 16;
  uint8_t fdeEncoding = kEncodingAbsolute;
  bool hasAugmentationData = false;
  // The common entry's initial instructions span [instructions, end).
  const uint8_t* instructions = nullptr;
  const uint8_t* end = nullptr;
};

// The start of an entry of the tables: its length, and where it ends.
bool entryBounds(Reader& reader, const uint8_t** end) {
  // The length counts from after the length field, which is why end is measured from the current
  // p.
  uint64_t length = reader.fixed<uint32_t>();
  if (length == 0xffffffff) length = reader.fixed<uint64_t>();
  // A zero length is the tables' terminator, not an entry; a length beyond the mapping is rejected
  // before any pointer arithmetic uses it.
  if (reader.failed || length == 0 || length > static_cast<uint64_t>(reader.high - reader.p)) {
    return false;
  }
  *end = reader.p + length;
  return true;
}

// The Reader is taken by value, so the caller's position is unaffected.
bool parseCie(Reader reader, Cie* cie) {
  const uint8_t* end = nullptr;
  if (!entryBounds(reader, &end)) return false;
  // In these tables a common entry's id is 0; a description entry holds its nonzero back-offset in
  // this field.
  if (reader.fixed<uint32_t>() != 0) return false;  // not a common entry
  const uint8_t version = reader.fixed<uint8_t>();
  if (version != 1 && version != 3) return false;
  const char* augmentation = reinterpret_cast<const char*>(reader.p);
  size_t augmentationLength = 0;
  // Bounded by has(), so a string with no terminator inside the mapping fails instead of running
  // on.
  while (reader.has(1) && *reader.p != 0) {
    ++reader.p;
    ++augmentationLength;
  }
  reader.fixed<uint8_t>();  // its terminator
  // The "eh" prefix is followed by an 8-byte pointer, which is skipped and its letters dropped
  // from the string that follows.
  if (augmentationLength >= 2 && augmentation[0] == 'e' && augmentation[1] == 'h') {
    reader.fixed<uint64_t>();
    augmentation += 2;
    augmentationLength -= 2;
  }
  cie->codeAlignment = reader.uleb();
  cie->dataAlignment = reader.sleb();
  // Version 1 stores the return-address register as one byte; version 3 stores it as a uleb.
  cie->returnAddressRegister = version == 1 ? reader.fixed<uint8_t>() : reader.uleb();
  if (augmentationLength > 0 && augmentation[0] == 'z') {
    cie->hasAugmentationData = true;
    const uint64_t dataLength = reader.uleb();
    const uint8_t* dataEnd = reader.p + dataLength;
    // Each letter after 'z' names one field of the augmentation data, in order.
    for (size_t i = 1; i < augmentationLength && !reader.failed; ++i) {
      switch (augmentation[i]) {
        case 'R':
          // 'R' gives the encoding of the description entries' address fields and of set_loc.
          cie->fdeEncoding = reader.fixed<uint8_t>();
          break;
        case 'L':
          reader.fixed<uint8_t>();
          break;
        case 'P': {
          const uint8_t encoding = reader.fixed<uint8_t>();
          uint64_t ignored = 0;
          // The personality pointer is read only to get past it; an encoding it cannot read fails,
          // since the following fields would be misplaced.
          if (!reader.pointer(encoding, 0, &ignored)) return false;
          break;
        }
        case 'S':
        case 'B':
        case 'G':
          break;
        default:
          // An unknown letter ends the loop; the position is set from the data length below, so
          // its bytes are still passed over.
          i = augmentationLength;  // the rest is skipped by its length
      }
    }
    // The length, not the letters read, sets the position, so augmentation bytes that are not
    // understood are skipped.
    reader.p = dataEnd;
  } else if (augmentationLength > 0) {
    return false;  // an augmentation whose data has no length
  }
  // Also catches augmentation data whose length reaches past the entry.
  if (reader.failed || reader.p > end) return false;
  cie->instructions = reader.p;
  cie->end = end;
  return true;
}

// Only the frame pointer and the return-address column are tracked; any other register gets null,
// so its rules are dropped. A return-address column of 6 would resolve to the frame-pointer rule.
Rule* ruleFor(Row& row, const Cie& cie, uint64_t reg) {
  if (reg == kRegisterFp) return &row.fp;
  if (reg == cie.returnAddressRegister) return &row.returnAddress;
  return nullptr;
}

// The rule the common entry gave `reg` (restore), or the default while running
// its own.
void restoreRule(Row& row, const Row* initial, const Cie& cie, uint64_t reg) {
  Rule* rule = ruleFor(row, cie, reg);
  if (rule == nullptr) return;
  Row fallback;
  // While the common entry's own instructions run, initial is null, and the default Row gives the
  // rule Same.
  Row from = initial ? *initial : fallback;
  *rule = *ruleFor(from, cie, reg);
}

void setRule(Row& row, const Cie& cie, uint64_t reg, Rule::Kind kind, int64_t offset = 0) {
  if (Rule* rule = ruleFor(row, cie, reg)) *rule = Rule{kind, offset};
}

// Runs the instructions in [p, end) up to the row that holds at `target`.
// `initial` is the row the common entry's instructions left (null while running
// those).
bool runInstructions(Reader reader, const uint8_t* end, const Cie& cie, uint8_t pointerEncoding,
                     uint64_t location, uint64_t target, const Row* initial, Row* row) {
  // The remember_state stack, local to one run, so a state saved in the common entry's
  // instructions is not visible to the description's.
  Row remembered[kRememberDepth];
  int depth = 0;
  // Moves location by delta code-alignment units. It returns false once the location passes
  // target, meaning the row built so far is the one for target. For example, with alignment 1,
  // start 0x1000 and target 0x1004, an advance of 4 reaches 0x1004 and decoding goes on; a further
  // advance of 1 reaches 0x1005 and stops.
  auto advance = [&](uint64_t delta) {
    location += delta * cie.codeAlignment;
    return location <= target;
  };
  // Running out of instructions means the last row holds for the rest of the function.
  while (reader.p < end && !reader.failed) {
    const uint8_t op = reader.fixed<uint8_t>();
    const uint8_t operand = op & 0x3f;
    // The top two bits pick the primary opcodes, which carry their operand in the low six bits:
    // 0x40 advance_loc, 0x80 offset, 0xc0 restore. Zero falls through to the extended opcodes
    // below.
    switch (op & 0xc0) {
      case 0x40:
        if (!advance(operand)) return true;
        continue;
      case 0x80:
        // The factored offset is scaled by the data alignment. For example, a uleb of 2 with
        // alignment -8 gives a save slot at CFA-16.
        setRule(*row, cie, operand, Rule::AtOffset,
                static_cast<int64_t>(reader.uleb()) * cie.dataAlignment);
        continue;
      case 0xc0:
        restoreRule(*row, initial, cie, operand);
        continue;
      default:
        break;
    }
    switch (op) {
      case 0x00:  // nop
        break;
      case 0x01: {  // set_loc
        uint64_t next = 0;
        // set_loc uses the description entries' address encoding, with no data base.
        if (!reader.pointer(pointerEncoding, 0, &next)) return false;
        location = next;
        if (location > target) return true;
        break;
      }
      // advance_loc1, then advance_loc2 and advance_loc4: a fixed-size delta.
      case 0x02:
        if (!advance(reader.fixed<uint8_t>())) return true;
        break;
      case 0x03:
        if (!advance(reader.fixed<uint16_t>())) return true;
        break;
      case 0x04:
        if (!advance(reader.fixed<uint32_t>())) return true;
        break;
      case 0x05: {  // offset_extended
        const uint64_t reg = reader.uleb();
        setRule(*row, cie, reg, Rule::AtOffset,
                static_cast<int64_t>(reader.uleb()) * cie.dataAlignment);
        break;
      }
      case 0x06:  // restore_extended
        restoreRule(*row, initial, cie, reader.uleb());
        break;
      case 0x07:  // undefined
        setRule(*row, cie, reader.uleb(), Rule::Undefined);
        break;
      case 0x08:  // same_value
        setRule(*row, cie, reader.uleb(), Rule::Same);
        break;
      case 0x09: {  // register: kept in another register, which the walk does not
                    // follow
        const uint64_t reg = reader.uleb();
        reader.uleb();
        setRule(*row, cie, reg, Rule::Unsupported);
        break;
      }
      case 0x0a:  // remember_state
        // A full stack fails the decode instead of losing a state that a later restore_state would
        // need.
        if (depth == kRememberDepth) return false;
        remembered[depth++] = *row;
        break;
      case 0x0b:  // restore_state
        // An unmatched restore_state fails the decode.
        if (depth == 0) return false;
        *row = remembered[--depth];
        break;
      case 0x0c:  // def_cfa
        // In this unsigned form the offset is not factored.
        row->cfaRegister = reader.uleb();
        row->cfaOffset = static_cast<int64_t>(reader.uleb());
        row->cfaUnsupported = false;
        break;
      case 0x0d:  // def_cfa_register
        row->cfaRegister = reader.uleb();
        row->cfaUnsupported = false;
        break;
      case 0x0e:  // def_cfa_offset
        // Keeps the CFA register and any unsupported mark, since only the offset changes.
        row->cfaOffset = static_cast<int64_t>(reader.uleb());
        break;
      case 0x0f:  // def_cfa_expression
        // The expression is skipped by its length; the CFA cannot be computed from here on until a
        // later def_cfa replaces it.
        reader.p += reader.uleb();
        row->cfaUnsupported = true;
        break;
      case 0x10:    // expression
      case 0x16: {  // val_expression
        const uint64_t reg = reader.uleb();
        // Skips the expression bytes by their length.
        reader.p += reader.uleb();
        setRule(*row, cie, reg, Rule::Unsupported);
        break;
      }
      case 0x11: {  // offset_extended_sf
        const uint64_t reg = reader.uleb();
        setRule(*row, cie, reg, Rule::AtOffset, reader.sleb() * cie.dataAlignment);
        break;
      }
      case 0x12:  // def_cfa_sf
        row->cfaRegister = reader.uleb();
        row->cfaOffset = reader.sleb() * cie.dataAlignment;
        row->cfaUnsupported = false;
        break;
      case 0x13:  // def_cfa_offset_sf
        row->cfaOffset = reader.sleb() * cie.dataAlignment;
        break;
      case 0x14: {  // val_offset
        const uint64_t reg = reader.uleb();
        setRule(*row, cie, reg, Rule::IsOffset,
                static_cast<int64_t>(reader.uleb()) * cie.dataAlignment);
        break;
      }
      case 0x15: {  // val_offset_sf
        const uint64_t reg = reader.uleb();
        setRule(*row, cie, reg, Rule::IsOffset, reader.sleb() * cie.dataAlignment);
        break;
      }
      // The argument size does not affect the CFA or the saved registers, so it is read only to
      // get past it.
      case 0x2e:  // GNU_args_size
        reader.uleb();
        break;
      case 0x2f: {  // GNU_negative_offset_extended
        const uint64_t reg = reader.uleb();
        setRule(*row, cie, reg, Rule::AtOffset,
                -static_cast<int64_t>(reader.uleb()) * cie.dataAlignment);
        break;
      }
      default:
        // An unknown opcode fails the whole decode, because the length of its operands is unknown.
        return false;
    }
  }
  return !reader.failed;
}

// The frame description entry for `target` through the sorted table of the
// image's exception-frame header; null when there is none.
const uint8_t* findEntry(const dl_find_object& object, uint64_t target) {
  // The header the loader reports is the sorted look-up table that indexes the exception frames.
  const auto* header = static_cast<const uint8_t*>(object.dlfo_eh_frame);
  if (header == nullptr) return nullptr;
  Reader reader{header, static_cast<const uint8_t*>(object.dlfo_map_start),
                static_cast<const uint8_t*>(object.dlfo_map_end)};
  // The header starts with a version byte and the encodings of the frame pointer, the count and
  // the table.
  const uint8_t version = reader.fixed<uint8_t>();
  const uint8_t frameEncoding = reader.fixed<uint8_t>();
  const uint8_t countEncoding = reader.fixed<uint8_t>();
  const uint8_t tableEncoding = reader.fixed<uint8_t>();
  // The header's own address is the base for data-relative values in it.
  const auto base = reinterpret_cast<uint64_t>(header);
  uint64_t ignored = 0;
  uint64_t count = 0;
  // The frame pointer is read only to get past it to the count.
  if (version != 1 || !reader.pointer(frameEncoding, base, &ignored) ||
      !reader.pointer(countEncoding, base, &count)) {
    return nullptr;
  }
  // Linkers write the table as pairs of 32-bit offsets from the header.
  if (tableEncoding != (kEncodingDataRelative | kEncodingSdata4) || count == 0 ||
      !reader.has(count * 8)) {
    return nullptr;
  }
  const uint8_t* table = reader.p;
  // Each row holds the start address of a function and then the address of its entry, each as a
  // signed 32-bit offset from the header.
  auto entryStart = [&](uint64_t i) {
    int32_t start = 0;
    memcpy(&start, table + i * 8, sizeof(start));
    return base + static_cast<uint64_t>(static_cast<int64_t>(start));
  };
  uint64_t low = 0;
  uint64_t high = count;
  // This finds the last row whose start is at or below target. For example, with starts 0x100,
  // 0x200 and 0x300 and target 0x250: middle 1 (0x200) moves low to 1, middle 2 (0x300) moves high
  // to 2, and the search ends at row 1.
  while (high - low > 1) {
    const uint64_t middle = low + (high - low) / 2;
    if (entryStart(middle) <= target) {
      low = middle;
    } else {
      high = middle;
    }
  }
  // A target below the first start has no entry.
  if (entryStart(low) > target) return nullptr;
  int32_t offset = 0;
  memcpy(&offset, table + low * 8 + 4, sizeof(offset));
  // This entry's range is not checked here; decodeRules rejects an address past its end.
  return header + offset;
}

}  // namespace

bool CLSUnwindInfoIsInLoadedObject(uint64_t address) {
  dl_find_object object{};
  // The loader's look-up returns 0 when the address lies in a listed object.
  return _dl_find_object(reinterpret_cast<void*>(address), &object) == 0;
}

namespace {

// What the tables say for one code address: how to find the caller's registers, or that
// there is no caller (End) or no usable rule (NotFound).
struct Rules {
  // Defaults to NotFound, so every early return in decodeRules reports NotFound.
  CLSUnwindInfoResult outcome = CLSUnwindInfoResult::NotFound;
  uint64_t cfaRegister = kRegisterSp;
  int64_t cfaOffset = 0;
  // The offset from the CFA at which the return address is saved.
  int64_t returnAddressOffset = 0;
  Rule fp;
};

Rules decodeRules(uint64_t lookup) {
  Rules rules;
  dl_find_object object{};
  if (_dl_find_object(reinterpret_cast<void*>(lookup), &object) != 0) return rules;
  const uint8_t* entry = findEntry(object, lookup);
  if (entry == nullptr) return rules;

  const auto* low = static_cast<const uint8_t*>(object.dlfo_map_start);
  const auto* high = static_cast<const uint8_t*>(object.dlfo_map_end);
  Reader reader{entry, low, high};
  const uint8_t* end = nullptr;
  if (!entryBounds(reader, &end)) return rules;
  // The back-offset to the common entry counts from this field's own address.
  const uint8_t* pointerField = reader.p;
  const uint32_t cieOffset = reader.fixed<uint32_t>();
  // An id of 0 would make this a common entry rather than a description.
  if (reader.failed || cieOffset == 0) return rules;
  Cie cie;
  if (!parseCie(Reader{pointerField - cieOffset, low, high}, &cie)) return rules;
  uint64_t start = 0;
  uint64_t range = 0;
  // The range is a length rather than an address, so it is read with the format bits alone and no
  // base is added.
  if (!reader.pointer(cie.fdeEncoding, 0, &start) ||
      !reader.pointer(cie.fdeEncoding & 0x0f, 0, &range)) {
    return rules;
  }
  // An address past the function's end, such as a gap between functions, finds no rules.
  if (lookup < start || lookup - start >= range) return rules;
  // The description's augmentation data, when the common entry has 'z', is skipped by its length
  // before the instructions.
  if (cie.hasAugmentationData) reader.p += reader.uleb();

  // Both runs start at the function's start address and stop at the looked-up address.
  Row initial;
  if (!runInstructions(Reader{cie.instructions, low, high}, cie.end, cie, cie.fdeEncoding, start,
                       lookup, nullptr, &initial)) {
    return rules;
  }
  // The description's instructions start from the common entry's row, and their restore opcodes
  // return rules to it.
  Row row = initial;
  if (!runInstructions(reader, end, cie, cie.fdeEncoding, start, lookup, &initial, &row)) {
    return rules;
  }

  // An undefined return address is how the tables mark the outermost frame.
  if (row.returnAddress.kind == Rule::Undefined) {
    rules.outcome = CLSUnwindInfoResult::End;
    return rules;
  }
  // Only a CFA on rsp or rbp, with a return address saved in memory, is followed; anything else
  // lets the caller fall back to the frame pointer.
  if (row.cfaUnsupported || row.returnAddress.kind != Rule::AtOffset ||
      (row.cfaRegister != kRegisterSp && row.cfaRegister != kRegisterFp)) {
    return rules;
  }
  rules.outcome = CLSUnwindInfoResult::Stepped;
  rules.cfaRegister = row.cfaRegister;
  rules.cfaOffset = row.cfaOffset;
  rules.returnAddressOffset = row.returnAddress.offset;
  rules.fp = row.fp;
  return rules;
}

// Folds bits from 7 and 17 up into the low bits before the modulus. For example, 0x80 gives 0x80 ^
// 0x1 ^ 0 = 0x81 = 129, which lands in cell 1.
size_t ruleCell(uint64_t lookup) {
  return static_cast<size_t>((lookup ^ (lookup >> 7) ^ (lookup >> 17)) %
                             CLSUnwindRuleCache::kEntries);
}

Rules rulesFor(uint64_t lookup, CLSUnwindRuleCache* cache) {
  if (cache == nullptr) return decodeRules(lookup);
  CLSUnwindRuleCache::Entry& entry = cache->entries[ruleCell(lookup)];
  // A hit needs the exact address; a different address in the same cell is a miss and overwrites
  // the cell below.
  if (entry.filled && entry.lookup == lookup) {
    Rules rules;
    rules.outcome = static_cast<CLSUnwindInfoResult>(entry.outcome);
    rules.cfaRegister = entry.cfaRegister;
    rules.cfaOffset = entry.cfaOffset;
    rules.returnAddressOffset = entry.returnAddressOffset;
    rules.fp = Rule{static_cast<Rule::Kind>(entry.fpRule), entry.fpOffset};
    return rules;
  }
  const Rules rules = decodeRules(lookup);
  // Every outcome is stored, NotFound and End too, so a failing address is not decoded again. A
  // byte holds cfaRegister, which is 6 or 7 whenever the outcome is Stepped.
  entry = CLSUnwindRuleCache::Entry{lookup,
                                    rules.cfaOffset,
                                    rules.returnAddressOffset,
                                    rules.fp.offset,
                                    1,
                                    static_cast<uint8_t>(rules.outcome),
                                    static_cast<uint8_t>(rules.cfaRegister),
                                    static_cast<uint8_t>(rules.fp.kind)};
  return rules;
}

}  // namespace

CLSUnwindInfoResult CLSUnwindInfoStep(uint64_t lookup, CLSUnwindRegisters* registers,
                                      CLSMemoryCache* memory, CLSUnwindRuleCache* cache) {
  const Rules rules = rulesFor(lookup, cache);
  if (rules.outcome != CLSUnwindInfoResult::Stepped) return rules.outcome;
  // For example, at a function's entry with rsp = 0x7000 and the default offset of 8, the CFA is
  // 0x7008. A return-address offset of -8 then reads 0x7000, and the caller's sp becomes 0x7008.
  const uint64_t cfa = (rules.cfaRegister == kRegisterSp ? registers->sp : registers->fp) +
                       static_cast<uint64_t>(rules.cfaOffset);

  uint64_t returnAddress = 0;
  // A failed read returns before any register is written, which keeps NotFound's promise of
  // unchanged registers.
  if (!CLSReadMemoryCached(memory, cfa + static_cast<uint64_t>(rules.returnAddressOffset),
                           &returnAddress, sizeof(returnAddress))) {
    return CLSUnwindInfoResult::NotFound;
  }
  uint64_t fp = registers->fp;
  switch (rules.fp.kind) {
    case Rule::AtOffset:
      if (!CLSReadMemoryCached(memory, cfa + static_cast<uint64_t>(rules.fp.offset), &fp,
                               sizeof(fp))) {
        return CLSUnwindInfoResult::NotFound;
      }
      break;
    case Rule::IsOffset:
      fp = cfa + static_cast<uint64_t>(rules.fp.offset);
      break;
    case Rule::Same:
      break;
    case Rule::Undefined:
    case Rule::Unsupported:
      fp = 0;  // unknown from here on
      break;
  }
  // Written only after every read has succeeded.
  registers->pc = returnAddress;
  registers->sp = cfa;
  registers->fp = fp;
  return CLSUnwindInfoResult::Stepped;
}

#else

// On hosts other than x86-64 both entry points report nothing found.
bool CLSUnwindInfoIsInLoadedObject(uint64_t) {
  return false;
}

CLSUnwindInfoResult CLSUnwindInfoStep(uint64_t, CLSUnwindRegisters*, CLSMemoryCache*,
                                      CLSUnwindRuleCache*) {
  return CLSUnwindInfoResult::NotFound;
}

#endif

void CLSUnwindRuleCacheInit(CLSUnwindRuleCache* cache) {
  // Only the filled flag is cleared; the other fields are compared only after a cell is marked
  // filled.
  for (CLSUnwindRuleCache::Entry& entry : cache->entries) entry.filled = 0;
}

// "_enc" and "_hsh" read "arg0" and their formats from containers: any text in any named or
// unknown format must give a text or the default value, never raise.
//
// Input: three selector bytes (input format, output format, algorithm; bit 7 of the first
// sets no_padding), then "arg0".
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "tagmanager/functions/TAGEncode.h"
#include "tagmanager/functions/TAGHashMacro.h"
#include "tagmanager/support/TAGLog.h"

namespace {

TAGPValuePtr text(std::string_view value) {
  return TAGTypes::objectToValue(TAGMakeObject(kw::Value(std::string(value))));
}

const char* pick(uint8_t selector, std::initializer_list<const char*> names) {
  return names.begin()[selector % names.size()];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = [] {
    TAGLog::setLogger(nullptr);  // unknown formats and bad input are logged
    return true;
  }();
  (void)ready;
  if (size < 3) return 0;
  const std::string_view arg0(reinterpret_cast<const char*>(data + 3), size - 3);
  const char* inputFormat = pick(data[0] & 0x7F, {"text", "base16", "base64", "base64url", "hex"});
  const char* outputFormat = pick(data[1], {"base16", "base64", "base64url", "text", ""});
  const char* algorithm = pick(data[2], {"MD5", "SHA-1", "SHA-256", "SHA-384", "SHA-512", "md5"});

  TAGEncode encode;
  const TAGPValuePtr encoded =
      encode
          .evaluate({{"arg0", text(arg0)},
                     {"input_format", text(inputFormat)},
                     {"output_format", text(outputFormat)},
                     {"no_padding", text((data[0] & 0x80) ? "true" : "false")}})
          .valueOr(nullptr);
  if (!encoded || encoded->type() != TAGPValue::String) __builtin_trap();

  TAGHashMacro hash;
  const TAGPValuePtr digest = hash.evaluate({{"arg0", text(arg0)},
                                             {"algorithm", text(algorithm)},
                                             {"input_format", text(inputFormat)}})
                                  .valueOr(nullptr);
  if (!digest || digest->type() != TAGPValue::String) __builtin_trap();
  // A digest is upper-case hexadecimal of the algorithm's length.
  if (!TAGTypes::isDefaultValue(digest.get())) {
    const std::string& hex = digest->string();
    if (hex.size() != 32 && hex.size() != 40 && hex.size() != 64 && hex.size() != 96 &&
        hex.size() != 128) {
      __builtin_trap();
    }
    if (hex.find_first_not_of("0123456789ABCDEF") != std::string::npos) __builtin_trap();
  }
  return 0;
}

// Texts from containers and the data layer are parsed as numbers and booleans and decoded as
// URL escapes: any text must give a number, a default or nil without undefined behaviour, and
// a number's text must read back to the same number.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "tagmanager/resource/TAGTypes.h"
#include "tagmanager/resource/TAGValueEscapeUtil.h"
#include "tagmanager/support/TAGLog.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  TAGLog::setLogger(nullptr);  // conversions log every failure
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (TAGObject number = TAGTypes::numberWithString(text)) {
    if (!number->isInteger() && !number->isReal()) __builtin_trap();
    if (number->isReal() && std::isnan(*number->asReal())) __builtin_trap();
    TAGObject printed = TAGTypes::objectToString(number);
    if (number->isInteger() || std::isfinite(*number->asReal())) {
      TAGObject back = TAGTypes::numberWithString(TAGTypes::text(printed));
      if (!back || TAGTypes::getDouble(back) != TAGTypes::getDouble(number)) __builtin_trap();
    }
  }
  TAGObject int64 = TAGTypes::parseInt64(text);
  if (!int64->isInteger()) __builtin_trap();
  TAGObject real = TAGTypes::parseDouble(text);
  TAGTypes::objectToInt64(real);
  TAGTypes::objectToInt64(TAGMakeObject(kw::Value(std::string(text))));
  TAGTypes::parseBoolean(text);
  TAGTypes::objectToValue(TAGMakeObject(kw::Value(std::string(text))));
  if (std::optional<std::string> decoded = TAGValueEscapeUtil::urlDecode(text)) {
    if (TAGValueEscapeUtil::urlDecode(TAGValueEscapeUtil::urlEncode(*decoded)) != decoded) {
      __builtin_trap();
    }
  }
  return 0;
}

// Keyword templates come from ad responses. Input: a template, then (after a NUL) up to three
// "name=value" lines. The one-pass fill must equal the stepwise fill (escape each value, fill,
// remove the rest, unescape), and no keyword is ever filled inside a value: a value holding
// "@name@" of another filled name comes out as it went in.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "ads/core/util/GADKeywordTemplate.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  const size_t nul = input.find('\0');
  const std::string_view templateText = input.substr(0, nul);
  std::vector<std::pair<std::string, std::string>> pairs;
  if (nul != std::string_view::npos) {
    std::string_view rest = input.substr(nul + 1);
    while (!rest.empty() && pairs.size() < 3) {
      const size_t end = rest.find('\n');
      const std::string_view line = rest.substr(0, end);
      const size_t equals = line.find('=');
      if (equals != std::string_view::npos && equals > 0 &&
          line.substr(0, equals).find('@') == std::string_view::npos) {
        pairs.emplace_back(std::string(line.substr(0, equals)),
                           std::string(line.substr(equals + 1)));
      }
      if (end == std::string_view::npos) break;
      rest.remove_prefix(end + 1);
    }
  }
  GADKeywordValues values;
  for (const auto& [name, value] : pairs) values.insert_or_assign(name, value);

  const std::string onePass = GADFillKeywordTemplate(templateText, values);

  std::string stepwise(templateText);
  for (const auto& [name, value] : values) {
    gad_replaceAtQuotedKeywordPattern(stepwise, name, gad_escapeAts(value));
  }
  gad_removeAtQuotedKeywords(stepwise);
  gad_unescapeAts(stepwise);
  if (stepwise != onePass) __builtin_trap();

  // A template made only of one keyword gives exactly its value, whatever the value holds.
  for (const auto& [name, value] : values) {
    if (GADFillKeywordTemplate("@" + name + "@", values) != value) __builtin_trap();
  }
  return 0;
}

/*
 * Formats errors as text. description() lists the userInfo entries after the description,
 * comma-separated, in the dictionary's iteration order.
 */
#include "platform/foundation/Error.h"

namespace kw {

std::string Error::localizedDescription() const {
  auto it = userInfo.find(kLocalizedDescriptionKey);
  // A description stored as a non-string value is ignored, so domain "Net" with code 5 reads "Net
  // error 5".
  if (it != userInfo.end() && it->second.isString()) return *it->second.asString();
  return domain + " error " + std::to_string(code);
}

std::string Error::description() const {
  std::string out = "Error Domain=" + domain + " Code=" + std::to_string(code) + " \"" +
                    localizedDescription() + "\"";
  if (!userInfo.empty()) {
    out += " UserInfo={";
    bool first = true;
    for (const auto& [key, value] : userInfo) {
      if (!first) out += ", ";
      first = false;
      out += key + "=" + value.description();
    }
    out += "}";
  }
  return out;
}

Error Error::make(std::string domain, int64_t code, std::string description) {
  // The other fields start default-initialized, so only these three are set.
  Error error;
  error.domain = std::move(domain);
  error.code = code;
  error.userInfo.emplace(kLocalizedDescriptionKey, Value(std::move(description)));
  return error;
}

}  // namespace kw

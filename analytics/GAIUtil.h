// GAIUtil: value conversions shared by the hit builder and the ecommerce records, and short
// descriptions of exceptions and errors. A null Value is the null marker: a key that holds it
// stays in hit dictionaries but is never sent.
#pragma once

#include <optional>
#include <string>

#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"

namespace kw {
class Exception;
}

class GAIUtil {
 public:
  GAIUtil() = delete;

  // The text itself, or the null marker when there is none.
  static kw::Value valueForString(const std::optional<std::string>& value);
  // A number's decimal text (a flag gives "1" or "0", 2.5 gives "2.5"); the null marker for
  // no value or one that is not a number.
  static kw::Value valueForNumber(const kw::Value& value);
  // The exception's description of at most 150 characters; none without exception.
  static std::optional<std::string> descriptionFromException(const kw::Exception* exception);
  // "<domain> <code>: <localized description>" of a failure; none for success.
  static std::optional<std::string> descriptionFromError(const kw::Status& status);
};

// UIPasteboard: the general pasteboard, holding one text. It lives in the process only: the
// host's clipboard is not touched. Main thread only.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/Singleton.h"

namespace kw {

class UIPasteboard {
 public:
  static std::shared_ptr<UIPasteboard> generalPasteboard() { return shared_.instance(); }
  static void resetForTesting() { shared_.resetForTesting(); }

  const std::optional<std::string>& string() const { return string_; }
  void setString(std::string text) { string_ = std::move(text); }
  void clear() { string_.reset(); }

 private:
  static Singleton<UIPasteboard> shared_;
  std::optional<std::string> string_;
};

}  // namespace kw

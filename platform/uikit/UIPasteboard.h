// UIPasteboard: the general pasteboard, holding one text. It lives in the process only: the
// host's clipboard is not touched. Main thread only.
#pragma once

#include <memory>
#include <optional>
#include <string>

namespace kw {

class UIPasteboard {
 public:
  static std::shared_ptr<UIPasteboard> generalPasteboard();

  const std::optional<std::string>& string() const { return string_; }
  void setString(std::string text) { string_ = std::move(text); }
  void clear() { string_.reset(); }

 private:
  std::optional<std::string> string_;
};

}  // namespace kw

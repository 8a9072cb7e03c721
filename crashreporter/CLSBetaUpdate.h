// CLSBetaUpdate: a newer test build the server offers, with the texts of the install prompt
// from the application's "Durodezazar" strings table (or their defaults). Not thread-safe;
// the beta controller makes it on its queue and then only reads it.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/Value.h"

class CLSBetaUpdate {
 public:
  // "url" (a URL text) and "version_string" of the server's answer; the prompt texts.
  explicit CLSBetaUpdate(const kw::Dictionary& dictionary);
  static std::shared_ptr<CLSBetaUpdate> initWithDictionary(const kw::Dictionary& dictionary) {
    return std::make_shared<CLSBetaUpdate>(dictionary);
  }

  const std::optional<std::string>& url() const { return url_; }
  void setURL(std::optional<std::string> url) { url_ = std::move(url); }
  const std::optional<std::string>& version() const { return version_; }
  void setVersion(std::optional<std::string> version) { version_ = std::move(version); }
  const std::string& promptTitle() const { return promptTitle_; }
  void setPromptTitle(std::string text) { promptTitle_ = std::move(text); }
  // "A new version of <application name> is available for testing." by default.
  const std::string& promptMessage() const { return promptMessage_; }
  void setPromptMessage(std::string text) { promptMessage_ = std::move(text); }
  const std::string& cancelLabel() const { return cancelLabel_; }
  void setCancelLabel(std::string text) { cancelLabel_ = std::move(text); }
  const std::string& installLabel() const { return installLabel_; }
  void setInstallLabel(std::string text) { installLabel_ = std::move(text); }

 private:
  std::optional<std::string> url_;
  std::optional<std::string> version_;
  std::string promptTitle_;
  std::string promptMessage_;
  std::string cancelLabel_;
  std::string installLabel_;
};

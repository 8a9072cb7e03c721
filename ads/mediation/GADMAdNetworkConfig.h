// GADMAdNetworkConfig: one ad network of a mediation response, read from one element of the
// response's "ad_networks" list: its identifier, its credentials ("data"), extras and ad, the
// adapter class names offered for it and the adapter class chosen from them (registered
// classes only, see GADMAdapterRegistry), its allocation identifier and its own impression
// templates.
//
// A plain value made once per response; read on the main thread.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "ads/core/public/GADRequestError.h"
#include "platform/foundation/ClassRegistry.h"
#include "platform/foundation/Value.h"

class GADMAdNetworkConfig {
 public:
  // The network of `dictionary`. nullptr with `error` code 7 when the identifier is missing
  // or of a wrong type; otherwise the configuration, with `error` code 8 when no current
  // adapter class was found among its names. `error` may be null.
  static std::shared_ptr<GADMAdNetworkConfig> initWithDictionary(
      const kw::Dictionary& dictionary, std::optional<GADRequestError>* error);

  const std::string& networkID() const { return networkID_; }
  const std::optional<kw::Dictionary>& credentials() const { return credentials_; }
  const std::optional<kw::Dictionary>& extras() const { return extras_; }
  const std::optional<kw::Dictionary>& ad() const { return ad_; }
  const std::optional<kw::Array>& adapterList() const { return adapterList_; }
  // The chosen adapter class, or nullptr.
  const kw::Class* adapterClass() const { return adapterClass_; }
  void setAdapterClass(const kw::Class* cls) { adapterClass_ = cls; }
  const std::optional<kw::Value>& allocationID() const { return allocationID_; }
  // The allocation identifier as ping text (nullopt when there is none).
  std::optional<std::string> allocationIDString() const;
  const std::optional<kw::Array>& impressionURLs() const { return impressionURLs_; }
  // credentials["pubid"] when it is a string.
  std::optional<std::string> publisherID() const;

  std::string description() const;

 private:
  std::optional<GADRequestError> chooseAdapterClass();

  std::string networkID_;
  std::optional<kw::Dictionary> credentials_;
  std::optional<kw::Dictionary> extras_;
  std::optional<kw::Dictionary> ad_;
  std::optional<kw::Array> adapterList_;
  const kw::Class* adapterClass_ = nullptr;
  std::optional<kw::Value> allocationID_;
  std::optional<kw::Array> impressionURLs_;
};

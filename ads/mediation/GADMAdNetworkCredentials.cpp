/*
 * Reads one credential by key from a local copy of the connector's credentials and returns it only
 * when the stored value is text.
 */
#include "ads/mediation/GADMAdNetworkCredentials.h"

std::optional<std::string> GADMStringCredential(
    const std::shared_ptr<GADMAdNetworkConnector>& connector, std::string_view key) {
  if (!connector) return std::nullopt;
  const kw::Dictionary credentials = connector->credentials();
  auto found = credentials.find(key);
  if (found == credentials.end()) return std::nullopt;
  const std::string* text = found->second.asString();
  return text ? std::optional<std::string>(*text) : std::nullopt;
}

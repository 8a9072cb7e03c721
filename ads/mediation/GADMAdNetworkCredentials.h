// An adapter's credentials: the ad server's settings for one network, as the connector answers
// them. Credentials are text; a value of any other type (a number where a class name belongs)
// counts as absent, so it meets the adapter's "missing" path instead of being misread.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "ads/core/seams/GADMAdNetworkAdapter.h"

// The text credential `key` of `connector`; nullopt when the connector is gone, or the
// credential is missing or not text.
std::optional<std::string> GADMStringCredential(
    const std::shared_ptr<GADMAdNetworkConnector>& connector, std::string_view key);

#include "analytics/GAIRequestBuilder.h"

#include "analytics/GAICompressionUtil.h"
#include "analytics/GAIHitUtil.h"
#include "analytics/GAILog.h"
#include "analytics/GAIStringUtil.h"
#include "platform/runloop/Clock.h"

namespace {

std::string joined(const std::vector<std::string>& pairs) {
  std::string text;
  for (const auto& pair : pairs) {
    if (!text.empty()) text += '&';
    text += pair;
  }
  return text;
}

}  // namespace

const kw::Value& GAIHitRecordParameters(const kw::Dictionary& hit) {
  const auto found = hit.find("parameters");
  return found == hit.end() ? kw::Value::null() : found->second;
}

bool GAIHitRecordUsesPlainHttp(const kw::Dictionary& hit) {
  const kw::Value& secure = GAIHitRecordParameters(hit)["useSecure"];
  return secure.isString() && *secure.asString() == "0";
}

GAIRequestBuilder::GAIRequestBuilder() : userAgent_(GAIHitUtil::userAgentString()) {}

std::optional<std::string> GAIRequestBuilder::parameterValueToString(const kw::Value& value) const {
  if (value.isString()) return *value.asString();
  if (value.isNumber()) return value.stringValue();
  return std::nullopt;
}

std::string GAIRequestBuilder::encodeParameter(std::string_view key,
                                               const std::optional<std::string>& value) const {
  const std::string name = GAIStringUtil::percentEncode(GAIStringUtil::stripLeadingAmpersand(key));
  if (!value || value->empty()) return name;
  return name + "=" + GAIStringUtil::percentEncode(*value);
}

std::vector<std::string> GAIRequestBuilder::encodeParameters(
    const kw::Dictionary& parameters) const {
  std::vector<std::string> pairs;
  for (const auto& [key, value] : parameters) {
    if (key == "&z") continue;
    if (auto text = parameterValueToString(value)) pairs.push_back(encodeParameter(key, text));
  }
  return pairs;
}

std::string GAIRequestBuilder::parametersForHit(const kw::Dictionary& hit) const {
  const kw::Value& record = GAIHitRecordParameters(hit);
  kw::Dictionary wireKeys;
  if (const kw::Dictionary* parameters = record.asDictionary()) {
    for (const auto& [key, value] : *parameters) {
      if (key.starts_with("&")) wireKeys.emplace(key, value);
    }
  }
  const kw::Value cacheBuster = kw::Value(wireKeys)["&z"];
  std::vector<std::string> pairs = encodeParameters(wireKeys);

  const auto timestamp = hit.find("timestamp");
  const kw::Date* stored = timestamp != hit.end() ? timestamp->second.asDate() : nullptr;
  const kw::Date when = stored ? *stored : kw::Date{};
  pairs.push_back(encodeParameter(
      "&ht", GAIStringUtil::uintString(GAIHitUtil::unsignedMilliseconds(when.secondsSince1970))));
  const int64_t queued =
      GAIHitUtil::millisecondsElapsedFromTo(when, kw::Clock::current().wallNow());
  if (queued >= 1) {
    pairs.push_back(
        encodeParameter("&qt", GAIStringUtil::uintString(static_cast<uint64_t>(queued))));
  }
  if (!cacheBuster.isNull()) {
    pairs.push_back(encodeParameter("&z", parameterValueToString(cacheBuster)));
  }
  return joined(pairs);
}

kw::URLRequest GAIRequestBuilder::baseRequest() const {
  kw::URLRequest request;
  request.setValueForHTTPHeaderField("application/x-www-form-urlencoded; charset=UTF-8",
                                     "Content-Type");
  request.setValueForHTTPHeaderField(userAgent_, "User-Agent");
  return request;
}

kw::URLRequest GAIRequestBuilder::requestGetUrl(std::string_view url,
                                                std::string_view payload) const {
  GAI_LOG(kGAILogLevelVerbose, "-[GAIRequestBuilder requestGetUrl:payload:]",
          "building URLRequest for " + std::string(url));
  kw::URLRequest request = baseRequest();
  request.method = "GET";
  request.url = std::string(url) + "?" + std::string(payload);
  return request;
}

kw::URLRequest GAIRequestBuilder::requestPostUrl(std::string_view url, std::string_view payload,
                                                 uint64_t compression) const {
  GAI_LOG(kGAILogLevelVerbose, "-[GAIRequestBuilder requestPostUrl:payload:compression:]",
          "building URLRequest for " + std::string(url));
  kw::URLRequest request = baseRequest();
  request.method = "POST";
  request.url = std::string(url);
  kw::Data body(payload.begin(), payload.end());
  std::optional<kw::Data> compressed;
  const char* encoding = nullptr;
  if (compression == kGAICompressionGzip) {
    compressed = GAICompressionUtil::gai_dataByGzippingData(body);
    encoding = "gzip";
  } else if (compression == kGAICompressionDeflate) {
    compressed = GAICompressionUtil::gai_dataByDeflatingData(body);
    encoding = "deflate";
  }
  if (compressed) {
    body = std::move(*compressed);
    request.setValueForHTTPHeaderField(encoding, "Content-Encoding");
  }
  request.setValueForHTTPHeaderField(std::to_string(body.size()), "Content-Length");
  request.body = std::move(body);
  return request;
}

/*
 * Turns stored hit records into request text and URL requests. A record's "parameters" dictionary
 * holds the keys that begin with "&", and its "timestamp" holds when the hit was made.
 * appendParametersForHit writes those pairs form-encoded, then adds "ht", "qt" and finally the
 * cache buster "z". batchPayload joins many hits with newlines, leaving out those that are empty
 * or too large. requestGetUrl and requestPostUrl wrap a payload with the shared Content-Type and
 * User-Agent headers, and the POST body may be compressed.
 */
#include "analytics/GAIRequestBuilder.h"

#include "analytics/GAICompressionUtil.h"
#include "analytics/GAIHitUtil.h"
#include "analytics/GAILog.h"
#include "analytics/GAIStringUtil.h"
#include "platform/runloop/Clock.h"
#include "platform/text/PercentEncoding.h"

const kw::Value& GAIHitRecordParameters(const kw::Dictionary& hit) {
  const auto found = hit.find("parameters");
  return found == hit.end() ? kw::Value::null() : found->second;
}

bool GAIHitRecordUsesPlainHttp(const kw::Dictionary& hit) {
  const kw::Value& secure = GAIHitRecordParameters(hit)["useSecure"];
  // Only the string "0" gives true; a number 0 or any other value gives false.
  return secure.isString() && *secure.asString() == "0";
}

GAIRequestBuilder::GAIRequestBuilder() : userAgent_(GAIHitUtil::userAgentString()) {}

std::optional<std::string> GAIRequestBuilder::parameterValueToString(const kw::Value& value) const {
  if (value.isString()) return *value.asString();
  // Numbers go through stringValue. Other kinds give none, and callers then leave the pair out.
  if (value.isNumber()) return value.stringValue();
  return std::nullopt;
}

std::string GAIRequestBuilder::encodeParameter(std::string_view key,
                                               const std::optional<std::string>& value) const {
  const std::string name = GAIStringUtil::percentEncode(GAIStringUtil::stripLeadingAmpersand(key));
  // An empty value sends the key alone: "&aip" with "" gives "aip".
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
  std::string text;
  appendParametersForHit(text, hit);
  return text;
}

namespace {

constexpr auto kFormSet = kw::PercentEncodeSet::FormURLEncoded;

// "key=value" (the key alone for an empty value), after a "&" unless it is the first pair.
void appendPair(std::string& out, size_t start, std::string_view key, std::string_view value) {
  // The "&" goes only after a pair already written since start, so a hit appended after a newline
  // does not begin with "&".
  if (out.size() > start) out += '&';
  if (key.starts_with('&')) key.remove_prefix(1);
  kw::appendPercentEncoded(out, key, kFormSet);
  if (value.empty()) return;
  out += '=';
  kw::appendPercentEncoded(out, value, kFormSet);
}

// The most bytes a hit's wire text can take: every key and value escaped whole, with room
// for "ht", "qt" and their separators.
size_t wireSizeBound(const kw::Dictionary& hit) {
  // The fixed 64 bytes cover "ht", "qt" and their separators. A value that is not a string is
  // counted as if it were 32 bytes of text.
  size_t bound = 64;
  if (const kw::Dictionary* parameters = GAIHitRecordParameters(hit).asDictionary()) {
    for (const auto& [key, value] : *parameters) {
      const std::string* text = value.asString();
      bound += kw::percentEncodedSizeBound(key.size() + (text ? text->size() : 32)) + 2;
    }
  }
  return bound;
}

}  // namespace

void GAIRequestBuilder::appendParametersForHit(std::string& out, const kw::Dictionary& hit) const {
  const size_t start = out.size();
  const kw::Value* cacheBuster = nullptr;
  if (const kw::Dictionary* parameters = GAIHitRecordParameters(hit).asDictionary()) {
    for (const auto& [key, value] : *parameters) {
      // Keys without "&", such as "useSecure", are settings and are never sent.
      if (!key.starts_with("&")) continue;
      if (key == "&z") {
        // The cache buster is held back so that it is written last, after "ht" and "qt".
        cacheBuster = &value;
        continue;
      }
      if (const std::string* text = value.asString()) {
        appendPair(out, start, key, *text);
      } else if (auto number = parameterValueToString(value)) {
        appendPair(out, start, key, *number);
      }
    }
  }

  const auto timestamp = hit.find("timestamp");
  const kw::Date* stored = timestamp != hit.end() ? timestamp->second.asDate() : nullptr;
  // A record with no date timestamp uses a default kw::Date for both "ht" and "qt".
  const kw::Date when = stored ? *stored : kw::Date{};
  appendPair(out, start, "&ht",
             GAIStringUtil::uintString(GAIHitUtil::unsignedMilliseconds(when.secondsSince1970)));
  const int64_t queued =
      GAIHitUtil::millisecondsElapsedFromTo(when, kw::Clock::current().wallNow());
  // A timestamp that is now or in the future gives no "qt"; "qt" is sent only after at least 1 ms
  // of queueing.
  if (queued >= 1) {
    appendPair(out, start, "&qt", GAIStringUtil::uintString(static_cast<uint64_t>(queued)));
  }
  if (cacheBuster && !cacheBuster->isNull()) {
    // A non-null "z" of a kind with no text is sent as "z" with no value.
    appendPair(out, start, "&z", parameterValueToString(*cacheBuster).value_or(""));
  }
}

std::string GAIRequestBuilder::batchPayload(const std::vector<kw::Dictionary>& hits,
                                            uint64_t maxHitSize) const {
  size_t bound = 0;
  // The extra byte per hit is room for its newline separator.
  for (const auto& hit : hits) bound += wireSizeBound(hit) + 1;
  std::string body;
  body.reserve(bound);
  for (const auto& hit : hits) {
    // The mark is taken before the newline, so a rejected hit is rolled back together with its
    // separator. If the first hit is rejected, the body is empty again and the next hit gets no
    // leading newline. With maxHitSize 8000, a hit of 9000 bytes is dropped while the others stay;
    // the size checked is the hit's own text only.
    const size_t mark = body.size();
    if (!body.empty()) body += '\n';
    const size_t start = body.size();
    appendParametersForHit(body, hit);
    const size_t length = body.size() - start;
    if (length == 0 || (maxHitSize != 0 && length > maxHitSize)) body.resize(mark);
  }
  return body;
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
  // The payload is appended as given, so it must already be encoded.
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
  // Any other compression value sends the body uncompressed.
  if (compression == kGAICompressionGzip) {
    compressed = GAICompressionUtil::gai_dataByGzippingData(body);
    encoding = "gzip";
  } else if (compression == kGAICompressionDeflate) {
    compressed = GAICompressionUtil::gai_dataByDeflatingData(body);
    encoding = "deflate";
  }
  // If compression yields nothing, the plain body is sent without a Content-Encoding header.
  if (compressed) {
    body = std::move(*compressed);
    request.setValueForHTTPHeaderField(encoding, "Content-Encoding");
  }
  // The length is taken after compression, so it matches the bytes actually sent.
  request.setValueForHTTPHeaderField(std::to_string(body.size()), "Content-Length");
  request.body = std::move(body);
  return request;
}

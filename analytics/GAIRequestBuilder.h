// GAIRequestBuilder: turns a stored hit into the measurement-protocol text that goes on the
// wire, and wraps one or more such texts into an HTTP request for the collection server.
// Thread-compatible: the dispatcher uses its builder on the analytics thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/Value.h"
#include "platform/net/URLConnection.h"

// Compression of batch bodies.
enum GAICompressionStrategy : uint64_t {
  kGAICompressionNone = 0,
  kGAICompressionDeflate = 1,  // zlib framing, "Content-Encoding: deflate"
  kGAICompressionGzip = 2,     // "Content-Encoding: gzip"
};

// The parameters dictionary of a hit record, or null when it has none.
const kw::Value& GAIHitRecordParameters(const kw::Dictionary& hit);
// Whether a hit record goes over plain HTTP: its "useSecure" parameter is the text "0".
bool GAIHitRecordUsesPlainHttp(const kw::Dictionary& hit);

class GAIRequestBuilder {
 public:
  GAIRequestBuilder();

  const std::string& userAgent() const { return userAgent_; }
  void setUserAgent(std::string userAgent) { userAgent_ = std::move(userAgent); }

  // The wire text of a hit record ("parameters", "timestamp"): its "&" keys in enumeration
  // order without the "&" (except "&z"), then "ht", "qt" when the hit waited 1 ms or more, and
  // "z" when the hit has a cache buster; pairs joined by "&".
  std::string parametersForHit(const kw::Dictionary& hit) const;
  // parametersForHit appended to `out`, with no text of its own in between.
  void appendParametersForHit(std::string& out, const kw::Dictionary& hit) const;
  // The body of a batch: the wire texts of `hits` one per line, in one buffer reserved for
  // its largest possible size. A hit whose text is empty or longer than `maxHitSize` (when
  // not 0) is left out.
  std::string batchPayload(const std::vector<kw::Dictionary>& hits, uint64_t maxHitSize) const;
  // Encoded pairs of every key but "&z" whose value has a text form.
  std::vector<std::string> encodeParameters(const kw::Dictionary& parameters) const;
  // "key=value" percent-encoded, the key without one leading "&"; the key alone for an empty
  // or missing value.
  std::string encodeParameter(std::string_view key, const std::optional<std::string>& value) const;
  // Strings as they are, numbers as decimal text; nullopt for null and other types.
  std::optional<std::string> parameterValueToString(const kw::Value& value) const;

  // A request with the common headers (Content-Type, User-Agent).
  kw::URLRequest baseRequest() const;
  // GET "<url>?<payload>", no body.
  kw::URLRequest requestGetUrl(std::string_view url, std::string_view payload) const;
  // POST with the payload as body, compressed as asked; a body that cannot be compressed is
  // sent as it is, without an encoding header, so the hits are never lost to an empty POST.
  kw::URLRequest requestPostUrl(std::string_view url, std::string_view payload,
                                uint64_t compression) const;

 private:
  std::string userAgent_;
};

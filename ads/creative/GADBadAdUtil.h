// GADBadAdUtil: sends a person's report of a bad ad. A report is a small JSON document,
// {"debugHeader": the creative's debug text, or null}, posted to the report URL; the answer is
// ignored. One report is watched at a time: a new one leaves the one in flight to finish
// unobserved.
//
// The report URL is the user default "bad_ad_report_path" when it holds an https URL (the SDK
// core keeps the ad server's choice there), else the configured report endpoint
// (GADEndpoints::badAdReportURL()). Text that is not valid UTF-8 has its bad bytes replaced by
// U+FFFD first, so a report never goes out empty because of them.
//
// Replaceable, so that an owner (or a test) may put its own reporter in place. Main thread
// only.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ads/core/fetching/GADURLConnection.h"
#include "platform/foundation/Value.h"

class GADBadAdUtil : public GADURLConnectionDelegate,
                     public std::enable_shared_from_this<GADBadAdUtil> {
 public:
  ~GADBadAdUtil() override;
  // The process-wide reporter: the one set with setShared, else a plain one.
  static std::shared_ptr<GADBadAdUtil> shared();
  // nullptr restores the plain reporter.
  static void setShared(std::shared_ptr<GADBadAdUtil> reporter);

  // Sends one report of `text` (nullopt: no debug text). Nothing is sent when there is no
  // report URL to send to.
  virtual void reportBadAd(const std::optional<std::string>& text);

  // The report's body: the pretty-printed JSON document, UTF-8.
  static kw::Data jsonData(const std::optional<std::string>& text);
  // Where a report goes now; nullopt when no URL can be formed.
  static std::optional<std::string> badAdURL();
  // The connection of the report being watched (nullptr when none).
  const std::shared_ptr<GADURLConnection>& connection() const { return connection_; }
  // Earlier reports that were still in flight when a later one started.
  const std::vector<std::shared_ptr<GADURLConnection>>& unobservedConnections() const {
    return unobserved_;
  }

  // A report needs no redirect, no cache and no answer.
  kw::Status connectionShouldRedirectToURL(GADURLConnection&, const std::string&) override;
  void connectionLoadDidReceiveRedirectResponse(GADURLConnection&,
                                                const kw::HTTPURLResponse&) override {}
  bool connectionLoadShouldUseCachedResponse(GADURLConnection&,
                                             const kw::HTTPURLResponse&) override {
    return false;
  }
  void connectionLoadDidReceiveCachedResponse(GADURLConnection&,
                                              const kw::HTTPURLResponse&) override {}
  void connectionLoadDidFinish(GADURLConnection&, const std::optional<std::string>&,
                               const std::string&) override {}
  void connectionLoadDidFail(GADURLConnection&, const kw::Status&, int64_t) override {}

 private:
  std::shared_ptr<GADURLConnection> connection_;
  // Earlier reports still in flight, kept so that they finish.
  std::vector<std::shared_ptr<GADURLConnection>> unobserved_;
};

/*
 * Carries native ads from the JSON ad object to the publisher: the class table picks the kind,
 * initWithDictionary reads the tracking block, loadAssets starts one AssetLoad per image, and each
 * load's outcome returns through finishedLoadingAssetWithName or failedToLoadAssetWithName into
 * evaluateAssets, which reports once to the loading delegate. The sets requestedAssets_,
 * completedAssets_ and readAssets_ are the shared state: the first two decide when loading is
 * over, the last gates clicks and impressions. AssetLoad objects are owned by the ad's loads_
 * vector and hold the ad only weakly, so an ad that goes away cancels them and no completion
 * reaches it.
 */
#include "ads/mediation/GADNativeAd.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>

#include "ads/core/fetching/GADClickTracker.h"
#include "ads/core/fetching/GADEndpoints.h"
#include "ads/core/public/GADRequestError.h"
#include "ads/core/util/GADMacros.h"
#include "platform/device/UserDefaults.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/Json.h"
#include "platform/net/URLConnection.h"
#include "platform/text/URL.h"

namespace {

// A user default under this key, when it holds a loadable URL text, replaces the ad server's
// support page.
constexpr const char* kSupportURLDefaultsKey = "native_ad_support_url";
constexpr const char* kSupportPagePath = "/mads/static/mad/sdk/native/native_ads.html";

// Non-array values give an empty set; non-string elements are dropped and duplicate texts merge
// into one entry.
std::set<std::string> stringSet(const kw::Value& value) {
  std::set<std::string> strings;
  if (const kw::Array* array = value.asArray()) {
    for (const kw::Value& element : *array) {
      if (const std::string* text = element.asString()) strings.insert(*text);
    }
  }
  return strings;
}

// A request can be built only for an absolute http(s) URL naming a host.
bool isLoadableURL(const std::string& url) {
  auto parts = kw::parseURL(url);
  if (!parts || !parts->host || parts->host->empty()) return false;
  std::string scheme = parts->scheme;
  for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return scheme == "http" || scheme == "https";
}

}  // namespace

// One image download: collects the body up to the asset byte limit and hands it on once, on
// the main queue. A server that declares or sends more fails the load without more reading.
class GADNativeAd::AssetLoad : public kw::URLConnectionDelegate,
                               public std::enable_shared_from_this<GADNativeAd::AssetLoad> {
 public:
  using Completion = std::function<void(std::optional<kw::Data>)>;

  // The connection holds only a weak delegate, so the returned pointer, kept in the ad's loads_,
  // is what keeps the load alive.
  static std::shared_ptr<AssetLoad> start(kw::URLRequest request, Completion completion) {
    auto load = std::shared_ptr<AssetLoad>(new AssetLoad(std::move(completion)));
    load->connection_ = kw::URLConnection::make(std::move(request), load->weak_from_this(),
                                                kw::Delivery::onQueue(kw::DispatchQueue::main()));
    load->connection_->start();
    return load;
  }

  // Clearing the completion first means a callback still queued on the main queue finds nothing to
  // call.
  void cancel() {
    completion_ = nullptr;
    if (connection_) connection_->cancel();
  }

  void connectionDidReceiveResponse(const kw::HTTPURLResponse& response) override {
    status_ = response.statusCode;
    // A new response restarts the body, so only the last response's bytes are kept.
    data_.clear();
    // A declared length too large for 64 bits, or above the limit, ends the load at once; an
    // unparsable header is ignored and the byte count during reading still applies.
    if (auto length = response.valueForHTTPHeaderField("Content-Length")) {
      uint64_t declared = 0;
      auto [end, ec] = std::from_chars(length->data(), length->data() + length->size(), declared);
      if (ec == std::errc::result_out_of_range ||
          (ec == std::errc() && declared > GADNativeAd::kMaxAssetBytes)) {
        finish(std::nullopt);
      }
    }
  }
  void connectionDidReceiveData(const kw::Data& chunk) override {
    if (!completion_) return;
    // The sum is checked before appending, so the kept body never exceeds kMaxAssetBytes even by
    // one chunk.
    if (data_.size() + chunk.size() > GADNativeAd::kMaxAssetBytes) {
      finish(std::nullopt);
      return;
    }
    data_.insert(data_.end(), chunk.begin(), chunk.end());
  }
  void connectionDidFinishLoading() override {
    // Only a successful answer carries the picture: an error page, or the body of a redirect
    // that was not followed (to another scheme), is none, whatever it holds.
    if (status_ < 200 || status_ >= 300) {
      finish(std::nullopt);
      return;
    }
    finish(std::move(data_));
  }
  void connectionDidFailWithError(const kw::Error&) override { finish(std::nullopt); }

 private:
  explicit AssetLoad(Completion completion) : completion_(std::move(completion)) {}
  void finish(std::optional<kw::Data> data) {
    // The completion is moved out and cleared before it runs, so later connection callbacks or a
    // cancel from inside it cannot call it a second time.
    Completion completion = std::move(completion_);
    completion_ = nullptr;
    if (connection_) connection_->cancel();
    if (completion) completion(std::move(data));
  }

  Completion completion_;
  std::shared_ptr<kw::URLConnection> connection_;
  int64_t status_ = 0;
  kw::Data data_;
};

// Cancelling drops each load's completion, so no image arrives for an ad being destroyed.
GADNativeAd::~GADNativeAd() {
  for (const auto& load : loads_) load->cancel();
}

const std::map<std::string, std::map<std::string, const GADNativeAdClass*>>&
GADNativeAd::classTable() {
  // A function-local static, built on first use; the kinds are compared by the addresses stored
  // here.
  static const std::map<std::string, std::map<std::string, const GADNativeAdClass*>> table{
      {"native",
       {{"2", &GADNativeAppInstallAd::adClassInfo()}, {"1", &GADNativeContentAd::adClassInfo()}}}};
  return table;
}

kw::Result<const GADNativeAdClass*> GADNativeAd::classForType(const std::string& type,
                                                              const std::string& templateID) {
  const auto& table = classTable();
  if (auto family = table.find(type); family != table.end()) {
    if (auto found = family->second.find(templateID); found != family->second.end()) {
      return found->second;
    }
  }
  return gad_errorWithCode(3, "Invalid ad format requested: \"" + type + "\", " + templateID + ".");
}

std::optional<kw::Dictionary> GADNativeAd::firstAdObjectInAdConfigurationDictionary(
    const kw::Dictionary& configuration) {
  // A missing, non-array or empty "ads" gives nothing; only the first element is looked at, and it
  // must be an object.
  auto ads = configuration.find("ads");
  if (ads == configuration.end() || !ads->second.isArray() || ads->second.count() == 0) {
    return std::nullopt;
  }
  if (const kw::Dictionary* first = (*ads->second.asArray())[0].asDictionary()) return *first;
  return std::nullopt;
}

std::optional<std::string> GADNativeAd::templateIDKey(const kw::Value& templateID) {
  // Every accepted form ends as plain decimal text: 2, 2.0 and "02" all give "2", while 2.5, "2x",
  // "+2" and "" give nullopt.
  if (const int64_t* integer = templateID.asInteger()) return std::to_string(*integer);
  if (const double* real = templateID.asReal()) {
    // Only whole numbers well inside the integer range name a template.
    if (!std::isfinite(*real) || std::trunc(*real) != *real || std::fabs(*real) >= 9.0e18) {
      return std::nullopt;
    }
    return std::to_string(static_cast<int64_t>(*real));
  }
  if (const std::string* text = templateID.asString()) {
    int64_t value = 0;
    const char* end = text->data() + text->size();
    auto [ptr, ec] = std::from_chars(text->data(), end, value);
    if (text->empty() || ec != std::errc() || ptr != end) return std::nullopt;
    return std::to_string(value);
  }
  return std::nullopt;
}

const GADNativeAdClass* GADNativeAd::classFromAdConfigurationDictionary(
    const kw::Dictionary& configuration) {
  auto ad = firstAdObjectInAdConfigurationDictionary(configuration);
  if (!ad) return nullptr;
  auto type = stringIn(*ad, "type");
  auto templateID = ad->find("template_id");
  // "type" must be a string, while "template_id" may be any value that templateIDKey accepts.
  if (!type || templateID == ad->end()) return nullptr;
  auto key = templateIDKey(templateID->second);
  if (!key) return nullptr;
  // The error that classForType builds is dropped here; callers only see nullptr.
  return classForType(*type, *key).valueOr(nullptr);
}

std::string GADNativeAd::supportHTMLURL() {
  // Only text naming a page that can be loaded; a number or a relative reference is no page.
  const kw::Value configured = kw::UserDefaults::standard().objectForKey(kSupportURLDefaultsKey);
  if (const std::string* text = configured.asString(); text && isLoadableURL(*text)) return *text;
  // The page is the ad server's, fetched without transport encryption.
  std::string server = GADEndpoints::current().adServer;
  if (server.starts_with("https://")) server = "http://" + server.substr(8);
  while (server.ends_with("/")) server.pop_back();
  // Trailing slashes were trimmed above, so the path, which starts with its own slash, joins with
  // exactly one.
  return server + kSupportPagePath;
}

// Returns a copy of the text; a value of another JSON type counts as absent.
std::optional<std::string> GADNativeAd::stringIn(const kw::Dictionary& d, const std::string& key) {
  auto found = d.find(key);
  if (found == d.end() || !found->second.isString()) return std::nullopt;
  return *found->second.asString();
}

std::optional<kw::Dictionary> GADNativeAd::objectIn(const kw::Dictionary& d,
                                                    const std::string& key) {
  auto found = d.find(key);
  if (found == d.end() || !found->second.isDictionary()) return std::nullopt;
  return *found->second.asDictionary();
}

// The entry must be an object whose "url" string passes isValidURL; whether it can actually be
// fetched is judged only when loading.
std::optional<std::string> GADNativeAd::imageURLIn(const kw::Dictionary& d,
                                                   const std::string& key) {
  auto entry = objectIn(d, key);
  if (!entry) return std::nullopt;
  auto url = stringIn(*entry, "url");
  if (!url || !kw::isValidURL(*url)) return std::nullopt;
  return url;
}

bool GADNativeAd::initWithDictionary(const kw::Dictionary& adObject) {
  // The ad object is stored even when the result is false.
  adConfiguration_ = adObject;
  auto tracking = objectIn(adObject, "tracking_urls_and_actions").value_or(kw::Dictionary{});
  auto click = stringIn(tracking, "dadoza_click_tracking_url");
  // A missing or empty click tracking URL rejects the whole ad; the other tracking fields are
  // optional and default to empty.
  if (!click || click->empty()) return false;
  dadozaClickTrackingURLString_ = *click;
  auto value = [&](const char* key) -> const kw::Value& {
    auto found = tracking.find(key);
    return found == tracking.end() ? kw::Value::null() : found->second;
  };
  thirdPartyClickTrackingURLs_ = stringSet(value("third_party_click_tracking_urls"));
  impressionTrackingURLs_ = stringSet(value("impression_tracking_urls"));
  if (const kw::Array* actions = value("click_actions").asArray()) clickActions_ = *actions;
  return true;
}

void GADNativeAd::loadAssets() {
  // Loads that fail at once call evaluateAssets synchronously; this flag keeps those calls from
  // reporting before every load has started.
  startingLoads_ = true;
  for (const auto& [name, url] : imageAssetURLs()) loadImageWithURL(url, name);
  startingLoads_ = false;
  // Judged on a later turn, so that an ad that loads nothing (or failed every load at once)
  // still answers, and never inside its loader's call.
  std::weak_ptr<GADNativeAd> weak = weak_from_this();
  kw::DispatchQueue::main()->async([weak] {
    if (auto self = weak.lock()) self->evaluateAssets();
  });
}

void GADNativeAd::loadImageWithURL(const std::optional<std::string>& url, const std::string& name) {
  // An unusable URL fails the asset without a request: it enters completedAssets_ but never
  // requestedAssets_, and a required one still sets the failure flag.
  if (!url || name.empty() || !isLoadableURL(*url)) {
    failedToLoadAssetWithName(name);
    return;
  }
  kw::URLRequest request;
  request.url = *url;
  request.cachePolicy = kw::kURLRequestUseProtocolCachePolicy;
  request.timeoutInterval = kAssetTimeout;
  requestedAssets_.insert(name);
  std::weak_ptr<GADNativeAd> weak = weak_from_this();
  loads_.push_back(AssetLoad::start(std::move(request), [weak, name](std::optional<kw::Data> data) {
    auto self = weak.lock();
    if (!self) return;
    std::shared_ptr<kw::UIImage> image;
    if (data && !data->empty()) image = kw::UIImage::imageWithData(*data);
    // A decoded image whose name the kind does not know counts as a failed load, just like an
    // empty or undecodable body.
    if (image && self->setImageForAsset(name, std::move(image))) {
      self->finishedLoadingAssetWithName(name);
    } else {
      self->failedToLoadAssetWithName(name);
    }
  }));
}

void GADNativeAd::finishedLoadingAssetWithName(const std::string& name) {
  completedAssets_.insert(name);
  evaluateAssets();
}

void GADNativeAd::failedToLoadAssetWithName(const std::string& name) {
  completedAssets_.insert(name);
  if (requiredAssets().contains(name)) failedToLoadRequiredAssets_ = true;
  evaluateAssets();
}

// The report fires as soon as a required asset fails, even with other loads still running, or else
// once every requested name has completed; hasReported_ makes it happen at most once.
void GADNativeAd::evaluateAssets() {
  if (startingLoads_ || hasReported_) return;
  const bool allCompleted =
      std::all_of(requestedAssets_.begin(), requestedAssets_.end(),
                  [this](const std::string& name) { return completedAssets_.contains(name); });
  if (!failedToLoadRequiredAssets_ && !allCompleted) return;
  // The flag is set before the delegate is looked up, so an ad with no loading delegate at that
  // moment never reports later.
  hasReported_ = true;
  auto self = shared_from_this();
  auto delegate = loadingDelegate();
  if (!delegate) return;
  if (failedToLoadRequiredAssets_) {
    delegate->nativeAdDidFailToLoadRequiredAssets(self);
  } else {
    delegate->nativeAdDidFinishLoadingAssets(self);
  }
}

// A kind without a required set always passes; otherwise the first unread name logs the refusal
// once and stops the check.
bool GADNativeAd::allRequiredAssetsRead(const std::string& refusal) const {
  auto required = assetsRequiredToBeDisplayed();
  if (!required) return true;
  for (const std::string& name : *required) {
    if (!readAssets_.contains(name)) {
      GADMacros::pubLog(refusal);
      return false;
    }
  }
  return true;
}

void GADNativeAd::performClickOnAsset(const std::string& assetName) {
  if (!allRequiredAssetsRead("All required assets must be displayed before performing clicks.")) {
    return;
  }
  // The script receives {"ad": configuration, "click": {"template": kind ID, "asset": name}};
  // without a slot, or when serialising fails, the click does nothing.
  kw::Dictionary click{
      {"ad", adConfiguration_},
      {"click", kw::Dictionary{{"template", clickActionTemplateID()}, {"asset", assetName}}}};
  auto json = kw::writeJson(kw::Value(std::move(click)));
  if (!json.ok() || !slot_) return;
  slot_->webView()->evaluateJavaScript("dadoza.deze.nativeAds.handleClick(" + json.value() + ")");
}

void GADNativeAd::recordImpression() {
  if (!allRequiredAssetsRead(
          "All required assets must be displayed before recording an impression.")) {
    return;
  }
  // The read check and its log line come first, so a refused call logs even after the impression
  // was recorded; the URLs are tracked only on the first accepted call.
  if (hasRecordedImpression_) return;
  kw::Array urls(impressionTrackingURLs_.begin(), impressionTrackingURLs_.end());
  GADClickTrackerCollection::sharedInstance()->trackURLs(urls, false);
  hasRecordedImpression_ = true;
}

void GADNativeAd::toDelegate(
    const std::function<void(GADNativeAdDelegate&, const std::shared_ptr<GADNativeAd>&)>& call) {
  // Without a publisher delegate the event is dropped; the ad passes itself as a shared pointer,
  // so it must already be owned by one.
  if (auto d = delegate()) call(*d, shared_from_this());
}

void GADNativeAd::adViewWillPresentScreen(const std::shared_ptr<GADBannerView>&) {
  toDelegate([](auto& d, const auto& ad) { d.nativeAdWillPresentScreen(ad); });
}

void GADNativeAd::adViewWillDismissScreen(const std::shared_ptr<GADBannerView>&) {
  toDelegate([](auto& d, const auto& ad) { d.nativeAdWillDismissScreen(ad); });
}

void GADNativeAd::adViewDidDismissScreen(const std::shared_ptr<GADBannerView>&) {
  toDelegate([](auto& d, const auto& ad) { d.nativeAdDidDismissScreen(ad); });
}

void GADNativeAd::adViewWillLeaveApplication(const std::shared_ptr<GADBannerView>&) {
  toDelegate([](auto& d, const auto& ad) { d.nativeAdWillLeaveApplication(ad); });
}

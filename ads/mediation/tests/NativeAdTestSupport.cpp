/*
 * Builds the fixtures of the native-ad tests. Real images are encoded from a generated RGBA
 * buffer, and a PNG can have its header dimensions rewritten. Native-ad dictionaries come with a
 * shared tracking block, and each optional image URL becomes an entry only when it is non-empty.
 * jsonText turns any of these values into compact JSON for a server reply.
 */
#include "NativeAdTestSupport.h"

#include "platform/foundation/Json.h"
#include "platform/uikit/UIImage.h"

namespace native_testing {

namespace {

// Each byte i is set to i*7 mod 256 and every fourth byte, the alpha, to 255. A 1x1 picture is
// therefore 0, 7, 14, 255. The width is widened to size_t before the product.
std::vector<uint8_t> pixels(uint32_t width, uint32_t height) {
  std::vector<uint8_t> rgba(size_t{width} * height * 4);
  for (size_t i = 0; i < rgba.size(); ++i) rgba[i] = static_cast<uint8_t>(i * 7);
  for (size_t i = 3; i < rgba.size(); i += 4) rgba[i] = 255;
  return rgba;
}

// Copies the encoded bytes unchanged into a string, which the tests use as a reply body.
std::string text(const kw::Data& data) {
  return std::string(data.begin(), data.end());
}

}  // namespace

std::string pngBytes(uint32_t width, uint32_t height) {
  auto image = kw::UIImage::imageWithPixels(width, height, pixels(width, height));
  return text(*kw::UIImagePNGRepresentation(*image));
}

std::string jpegBytes(uint32_t width, uint32_t height) {
  auto image = kw::UIImage::imageWithPixels(width, height, pixels(width, height));
  // The JPEG is encoded at quality 0.9.
  return text(*kw::UIImageJPEGRepresentation(*image, 0.9));
}

// Writes the width and height big-endian into the IHDR fields at bytes 16 and 20 of a real 1x1
// PNG. Example: width 300 gives 00 00 01 2C. The pixel data and the rest of the file stay those of
// the 1x1 picture.
std::string pngHeaderOnly(uint32_t width, uint32_t height) {
  std::string png = pngBytes(1, 1);
  for (int i = 0; i < 4; ++i) {
    png[16 + i] = static_cast<char>(width >> (24 - 8 * i));
    png[20 + i] = static_cast<char>(height >> (24 - 8 * i));
  }
  return png;
}

namespace {

// Each ad gets one click URL, one third-party click URL, no impression URLs and a single "open"
// click action.
kw::Dictionary tracking() {
  return kw::Dictionary{{"dadoza_click_tracking_url", "https://click.localhost/c"},
                        {"third_party_click_tracking_urls", kw::Array{"https://third.localhost/1"}},
                        {"impression_tracking_urls", kw::Array{}},
                        {"click_actions", kw::Array{kw::Dictionary{{"type", "open"}}}}};
}

}  // namespace

// The template id here is the number 2, while contentAdObject gives "1" as a string, so both forms
// reach the parser.
kw::Dictionary appInstallAdObject(const std::string& iconURL, const std::string& imageURL,
                                  const std::string& attributionURL) {
  kw::Dictionary ad{{"type", "native"},
                    {"template_id", 2},
                    {"headline", "Harbour Pilot"},
                    {"call_to_action", "Install"},
                    {"body", "Charts for every harbour."},
                    {"store", "App Store"},
                    {"price", "Free"},
                    {"rating", 4.5},
                    {"tracking_urls_and_actions", tracking()}};
  if (!iconURL.empty()) ad["app_icon"] = kw::Dictionary{{"url", iconURL}};
  if (!imageURL.empty()) ad["image"] = kw::Dictionary{{"url", imageURL}};
  // When attributionURL is empty, the whole attribution entry, its text included, is left out.
  if (!attributionURL.empty()) {
    ad["attribution"] =
        kw::Dictionary{{"text", "Ad"}, {"image", kw::Dictionary{{"url", attributionURL}}}};
  }
  return ad;
}

kw::Dictionary contentAdObject(const std::string& imageURL, const std::string& logoURL) {
  kw::Dictionary ad{{"type", "native"},
                    {"template_id", "1"},
                    {"headline", "Tides this week"},
                    {"body", "Spring tides on Thursday."},
                    {"advertiser", "Harbour Office"},
                    {"tracking_urls_and_actions", tracking()}};
  if (!imageURL.empty()) ad["image"] = kw::Dictionary{{"url", imageURL}};
  if (!logoURL.empty()) ad["secondary_image"] = kw::Dictionary{{"url", logoURL}};
  return ad;
}

kw::Dictionary nativeJSON(const kw::Dictionary& adObject) {
  return kw::Dictionary{{"ads", kw::Array{adObject}}};
}

// Output is compact, and allowFragments lets a bare scalar be written; value() assumes writing
// succeeds.
std::string jsonText(const kw::Value& value) {
  return kw::writeJson(value, kw::JsonWriteOptions{.pretty = false, .allowFragments = true})
      .value();
}

}  // namespace native_testing

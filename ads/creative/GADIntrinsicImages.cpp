/*
 * Supplies the built-in button images. For each pictured image, the screen's density picks between
 * its single- and double-density Base64 PNG text; that text is decoded with the RFC 4648 Base64
 * decoder and made into an image at that density. The transparent image is drawn from zeroed
 * pixels instead. The shared instance caches each image behind its own once_flag, so the first
 * caller of an accessor decodes it and later callers, on any thread, get the same object.
 * decodePicture and the two helpers are static and cache nothing.
 */
#include "ads/creative/GADIntrinsicImages.h"

#include <cmath>
#include <vector>

#include "ads/core/DUZStringEncoding/GAD_DUZStringEncoding.h"
#include "ads/core/device/GADDevice.h"

namespace {

// PNG files drawn for this library: a white triangle with a dark upper edge on a transparent
// ground (back; forward is its mirror image) and a black disc with a white ring, a white X and
// a soft shadow (close), each at single and double density.
constexpr const char* kBackPNG =
    "iVBORw0KGgoAAAANSUhEUgAAABsAAAAbCAYAAACN1PRVAAAAiUlEQVR42u3UsQ0AIQgFUEdwhCstXc+O9ZziGntH4D"
    "C5yuRygkLFT4gVvhiVEDwey6SUIlW2QICqj9UCwVIK1lpBHWmt4RuwQM5gi8gexkRkmBDhY7T5RXULEPnJxhOmxo78"
    "yO6MGuNoZqJ7r5GJnvlni+jZCfKD6szGDxRUp/6E6mITmoPHw80DzoT86p4qN4cAAAAASUVORK5CYII=";
constexpr const char* kBack2xPNG =
    "iVBORw0KGgoAAAANSUhEUgAAADYAAAA2CAYAAACMRWrdAAAA2UlEQVR42u3ZywnDMBBFUZXgMlSGQI24N+3VkkpRZp"
    "FAFkpIbM2Xd2HW5oCx5XFKCCGEEEJoUc75iAY6aQZNiQaazynRQL5hn0C11tl7n1SJBnpVooF8wC6AbMNugGzCNoBs"
    "wTaCbMAYQLowRpAOTAAkCxMEycAUQLwwRZAsTBAkdyu21saUT+bhQRc6aUY4mAJQ5wUtANQ9UjECbRyCGYC2Pls2Am"
    "1+aG4A2l4N3AD6WOZcAPpav/0B9Lkw/QHoe8X9BRjjp8QCGAO2AMaCvQGPhBBCCCFkrgf9nqcfshMeswAAAABJRU5E"
    "rkJggg==";
constexpr const char* kForwardPNG =
    "iVBORw0KGgoAAAANSUhEUgAAABsAAAAbCAYAAACN1PRVAAAAgklEQVR42u3TsQnAIBSEYUfICCktXc/O9Zwijb0jXF"
    "5AQQTREC/V++FII3xI0BhNe5u11smOv7Agy+XLRWOMwXsPgUBHAQQZUkqgoxWrUdEeo6IjjILOsK3oKjZAL9lJw0r5"
    "eTLsm+VynvrPviGL2B5kgu1FBhgH6TAu0mCOjmha3w0M+/zq+OFQfgAAAABJRU5ErkJggg==";
constexpr const char* kForward2xPNG =
    "iVBORw0KGgoAAAANSUhEUgAAADYAAAA2CAYAAACMRWrdAAAAzklEQVR42u3Z2wnDMBBEUZeQMlSGQY2kN/2rJZeyVs"
    "ABYRK/9Nod5sIUcGDRj6aJMcYYY0xdzrkXKmxOW9LeiDDZhgPcwXCAIjLHGMV7L1DAD0y2oIA5DAr4CwYBPIKZBl6B"
    "mQTegZkCPoGZAJbAVANrwFQCa8JUAVvAVABbwoYCe8AOgBiwbyEEjFPMWtLsPx5DQJ1g/UGNYeNAjWDjQZVhekCVYP"
    "pAhTC9oIcw/aCbMDugizB7oBOYXdAfmH3QDoYDymCYH3+MMcYYY8WtBManH8w96fMAAAAASUVORK5CYII=";
constexpr const char* kClosePNG =
    "iVBORw0KGgoAAAANSUhEUgAAABkAAAAZCAYAAADE6YVjAAABrUlEQVR42r1WvYqDQBDOJXZJYSNcI0i4SiyMVZqATb"
    "CVw+tzb5BHyJvkHXIP4AsoVldbWYqP4M0nM7Ikemwg7MAXcXZ2vp2/NYuFviwJloLl4kWyIqwJDsElbAkf/HRZv2a7"
    "p+WNsGFHAWFPiAlHQsLPmPUB2214n/bpcUKfcMiy7Lssy1vTNL+9IniHHuuwY3tHJyoYvBN2URR9FkXxozrO83yEKr"
    "CDPfbx/tV/KcJJdmEYfrVtW8NBXdf96XTqSf8A6LEOgT32MZEzlzrk1MeJhOB6vU46vwfshIgj8tnfQ5pQvIOkSAjS"
    "NO1t2550Dj3WVSLs5xq592lDGwYooqRIHF0ul76qqgcivEOPddFJ6rgZAvY7CnK4R7fASK0BnEBUIsr98A5RSbAPAj"
    "/c3o46yQgtljadOrEQeZ43nngqQmlvniNXbgaLJ/gobTqVeyESAdFUraS9eWC37H/4wVWRzJEAiECVubZWSBL2a2lF"
    "ghpIikS6rhv0upFo10QGEwTP1sRIdxmbk9mJP5/PQ9HnmgHruhNv5O4ydgsb+Z4Y+zIa+8Yb+7fy0v9df0PF7SeWLg"
    "qZAAAAAElFTkSuQmCC";
constexpr const char* kClose2xPNG =
    "iVBORw0KGgoAAAANSUhEUgAAADIAAAAyCAYAAAAeP4ixAAAD+UlEQVR42u1aPUsjURTVhKBjFhJRsjGCqGQxyhSJxQ"
    "ZZI4YQdAga+22srYT9A/4DG/s02mzrD0jq/Q+SrRfBQrZINXsPnFnG55txZhJdeeyF08y8d++58+7HezMzNfVftDIt"
    "SAsyghnBrMAiZnktwzHT7418iuTmBDnBgqAgKApKgmWixGsFjslxToY6/pmk+aTzJAeyq4KyoCLYEtgKtnivzLHLnJ"
    "unrvRbrwCMzguWSGiDRLcFnwU7gl1BQ7BHNHhth2O2OWeDOpao03qLFcowJBAia4JNQU1QJ9GW4EDQERwJuoITostr"
    "HY5pcU6dOjaps0gbmddKYjypRcEKw6PGp9sUHAqOz87Ovt3e3vbu7u5+3N/f/3QVwTXcwxiMxRzObVJXjbpXaMuaZF"
    "HAMmcFHwXrDAc8xX2BY9v2VxB7fHz85cYUzMFc6IAu6qzTxjptZicRalDwgcuNBK0KvgjaCJXBYPB9NBr9dscU6IAu"
    "hl+bNqq0WSSH1DjhlKWiT0xOxLSDsJAwGQYRGw6Hbr/fdy8uLp4A13AvSKCTIefQ1jZtF8klUZhZXNoyFaLydG5ubq"
    "50qwCCIFutVl0ZFwqMwVidU9ANGywKe7RdJhcrSXVaZJxW+XQ619fXV6rhh4cH9/z8/EXyQcBc6FAFtuhMgxzWySkT"
    "Jy9yrBw249XBU1KNIVTy+XxiJzxAB3SpwpVxyMEmp1zUfLEYkxVWkDbiVg2nXq83tgMqoFMNM+ZMm1wq5GZF2XbMsz"
    "HVWA67amKrTpyeniYmr85VnYFtVrN9clojx/RLq7HELosG5aAsquGkkoEkcQb5AVGvq2HG0uyQ0yY5WmG5kee+B543"
    "0aj8IYWk1OWEJ3Gc8T95Xc74CwA4sGk2yW2VXFNBlarATRzi8RBd1/9kgqqTX6I4461EkCO6MeDC7UydHAtBFWyO22"
    "qbJe/Yv+1AzQ8ipkqYM7inStBYf58BF+7NGuS4TM7PuniOS4YG1EK18BtDA4vqSJAzOifCHIFNv7CCtchxlZyn1Wq1"
    "wA6Ks8KBGlZhHTuIoN+ZoDGXl5ehOwBNeB2QY5mc07r8qLAydLDdjhJWUZxJ4oQuvMCJ3X6HXJ/lyQwbzRZPcUf+84"
    "Su5MZxJmro6eAvxeDEw9kuuRbJ/a/M8uWAl+jdqPmRxJk4ZVrNEzZHL+FL5P6kEXoVCzvOk6SOvORM3MapceSEHL3K"
    "ZRnpiDGhZUyyG1N+x2qI6r4oTkMMO9ckaYjGbFEmumkMCxnce81N48S28VHiXj0FTnobb8zBypijrlEvH4x5HWTUCz"
    "pjXpka9RLbqM8KxnzoMerTm1EfQ436PG3cDwNG/cJh3E81xv3m9C7kD5mnfay/FZ4PAAAAAElFTkSuQmCC";

}  // namespace

GADIntrinsicImages& GADIntrinsicImages::sharedInstance() {
  // Allocated and never deleted, so the cached images outlive static destruction and stay valid
  // for any late caller.
  static GADIntrinsicImages* shared = new GADIntrinsicImages();
  return *shared;
}

std::shared_ptr<kw::UIImage> GADIntrinsicImages::decodePicture(Picture picture) {
  switch (picture) {
    case Picture::Back:
      return imageWithBase64EncodedString(chooseImage(kBackPNG, kBack2xPNG));
    case Picture::Forward:
      return imageWithBase64EncodedString(chooseImage(kForwardPNG, kForward2xPNG));
    case Picture::Close:
      return imageWithBase64EncodedString(chooseImage(kClosePNG, kClose2xPNG));
  }
  // Reached only for a Picture value outside the three enumerators, such as one cast from an
  // integer.
  return nullptr;
}

std::string_view GADIntrinsicImages::chooseImage(std::string_view single,
                                                 std::string_view doubleDensity) {
  // The comparison is exact: density 1.0 picks the single-density text, and every other value,
  // whether 2.0, 3.0 or a fractional 1.5, picks the double-density one.
  return GADDevice::currentDevice().screenDensity() == 1.0 ? single : doubleDensity;
}

std::shared_ptr<kw::UIImage> GADIntrinsicImages::imageWithBase64EncodedString(
    std::string_view text) {
  // Empty when the text is not valid Base64; the PNG bytes themselves are checked only by
  // imageWithData.
  auto bytes = GAD_DUZStringEncoding::rfc4648Base64StringEncoding()->decode(text);
  if (!bytes) return nullptr;
  double scale = GADDevice::currentDevice().screenDensity();
  // Zero, negative, NaN and infinite densities fall back to scale 1, so imageWithData always gets
  // a positive, finite scale.
  if (!(scale > 0) || !std::isfinite(scale)) scale = 1;
  return kw::UIImage::imageWithData(*bytes, scale);
}

std::shared_ptr<kw::UIImage> GADIntrinsicImages::browserBackButton() {
  // If decoding fails, nullptr is cached: call_once counts the lambda as done and never retries
  // it.
  std::call_once(backOnce_, [this] { back_ = decodePicture(Picture::Back); });
  return back_;
}

std::shared_ptr<kw::UIImage> GADIntrinsicImages::browserForwardButton() {
  std::call_once(forwardOnce_, [this] { forward_ = decodePicture(Picture::Forward); });
  return forward_;
}

std::shared_ptr<kw::UIImage> GADIntrinsicImages::closeButton() {
  std::call_once(closeOnce_, [this] { close_ = decodePicture(Picture::Close); });
  return close_;
}

std::shared_ptr<kw::UIImage> GADIntrinsicImages::transparentImage() {
  std::call_once(transparentOnce_, [this] {
    // The density is read once, at first use; a later change of screen leaves the cached image as
    // it was.
    double scale = GADDevice::currentDevice().screenDensity();
    // Unlike the pictured images, this scale is kept within 1 to 4, with anything else becoming 1,
    // which also bounds the pixel buffer.
    if (!(scale >= 1) || !std::isfinite(scale) || scale > 4) scale = 1;
    // The side is ten points at that scale, rounded: density 2 gives 20 x 20 pixels, 1.5 gives 15
    // x 15, and the ceiling of 4 gives 40 x 40.
    const auto side = static_cast<uint32_t>(std::lround(10 * scale));
    // Four zero bytes per pixel give every pixel zero alpha. size_t{side} does the byte count in
    // size_t; at most it is 40 x 40 x 4, or 6400 bytes.
    transparent_ = kw::UIImage::imageWithPixels(
        side, side, std::vector<uint8_t>(size_t{side} * side * 4, 0), scale, "transparent");
  });
  return transparent_;
}

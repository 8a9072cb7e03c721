// GADMRAIDPicture: one picture an MRAID creative asks to save ("storePicture"). The person is
// asked first ("Permission", Cancel or Save); only Save downloads the picture, and only a
// download that makes an image (PNG or JPEG) is written to the camera roll. The delegate hears
// once how it ended; a Cancel ends nothing, so the picture stays pending with its owner.
//
// Main thread only. The delegate is held weakly; the owner keeps the picture alive until the
// delegate hears of it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"
#include "platform/net/URLConnection.h"
#include "platform/uikit/UIAlertView.h"
#include "platform/uikit/UIImage.h"

class GADMRAIDPicture;

class GADMRAIDPictureDelegate {
 public:
  virtual ~GADMRAIDPictureDelegate() = default;
  virtual void MRAIDPictureDidStorePictureWithURL(GADMRAIDPicture&, const std::string&) {}
  // `message`: "Failed to load <url>. Error: <description>".
  virtual void MRAIDPictureFailedToStorePictureWithURL(GADMRAIDPicture&, const std::string&,
                                                       const std::string&) {}
};

class GADMRAIDPicture : public kw::UIAlertViewDelegate,
                        public kw::URLConnectionDelegate,
                        public std::enable_shared_from_this<GADMRAIDPicture> {
 public:
  // A picture downloaded at most this large; a larger one fails without being decoded.
  static constexpr uint64_t kMaximumPictureBytes = 32u << 20;
  static constexpr int64_t kSaveButtonIndex = 1;

  // nullptr for an empty URL.
  static std::shared_ptr<GADMRAIDPicture> initWithURL(std::string pictureURL);
  ~GADMRAIDPicture() override;

  const std::string& pictureURL() const { return pictureURL_; }
  bool downloadStarted() const { return downloadStarted_; }
  std::shared_ptr<GADMRAIDPictureDelegate> delegate() const { return delegate_.lock(); }
  void setDelegate(std::weak_ptr<GADMRAIDPictureDelegate> d) { delegate_ = std::move(d); }
  // The permission alert while it is shown.
  const std::shared_ptr<kw::UIAlertView>& alertView() const { return alertView_; }

  // Asks the person for permission.
  void storeInPhotoAlbum();
  // Downloads the picture (once; an empty URL does nothing), time-out 60 seconds.
  void downloadImageWithURL(const std::string& url);
  // Writes the image to the camera roll.
  kw::Status storeImage(const kw::UIImage& image);

  void alertViewClickedButtonAtIndex(const std::shared_ptr<kw::UIAlertView>& alert,
                                     int64_t index) override;

  void connectionDidReceiveResponse(const kw::HTTPURLResponse& response) override;
  void connectionDidReceiveData(const kw::Data& chunk) override;
  void connectionDidFinishLoading() override;
  void connectionDidFailWithError(const kw::Error& error) override;

 private:
  explicit GADMRAIDPicture(std::string pictureURL) : pictureURL_(std::move(pictureURL)) {}
  void finish(const kw::Status& error);

  const std::string pictureURL_;
  bool downloadStarted_ = false;
  bool finished_ = false;
  std::weak_ptr<GADMRAIDPictureDelegate> delegate_;
  std::shared_ptr<kw::UIAlertView> alertView_;
  std::shared_ptr<kw::URLConnection> connection_;
  std::optional<kw::HTTPURLResponse> response_;
  kw::Data data_;
};

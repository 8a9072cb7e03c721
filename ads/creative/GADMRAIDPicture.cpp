/*
 * Runs one picture save: a permission alert, then on Save a download through the shared connection
 * factory, then decoding and writing to the saved photos album. Connection callbacks collect the
 * body up to a size cap. Every ending path goes through finish, which marks the picture finished,
 * drops the connection and the data, and reports once to the weakly held delegate with success or
 * a failure message. A shared_ptr must own the picture, because the alert, the download and finish
 * all use shared_from_this or weak_from_this.
 */
#include "ads/creative/GADMRAIDPicture.h"

#include "ads/core/fetching/GADMNSURLConnectionFactory.h"

namespace {

kw::Error pictureError(std::string description) {
  return kw::Error{
      "com.dadoza.ads.private", 0, {{"NSLocalizedDescription", std::move(description)}}};
}

}  // namespace

std::shared_ptr<GADMRAIDPicture> GADMRAIDPicture::initWithURL(std::string pictureURL) {
  if (pictureURL.empty()) return nullptr;
  // The constructor is private, so the shared_ptr is built from new; an empty URL yields nullptr.
  return std::shared_ptr<GADMRAIDPicture>(new GADMRAIDPicture(std::move(pictureURL)));
}

GADMRAIDPicture::~GADMRAIDPicture() {
  // Detaches the alert and stops the download, so neither calls back into a destroyed picture.
  if (alertView_) alertView_->setDelegate(nullptr);
  if (connection_) connection_->cancel();
}

void GADMRAIDPicture::storeInPhotoAlbum() {
  // Each call shows a new alert, which replaces any earlier one; the picture passes itself as the
  // alert's delegate.
  alertView_ = std::make_shared<kw::UIAlertView>(
      "Permission", "The ad is requesting to save an image in your photo album.",
      shared_from_this(), "Cancel", std::vector<std::string>{"Save"});
  alertView_->show();
}

void GADMRAIDPicture::alertViewClickedButtonAtIndex(const std::shared_ptr<kw::UIAlertView>&,
                                                    int64_t index) {
  // Keeps this picture alive while the alert, which holds a reference to it, is released.
  auto self = shared_from_this();
  alertView_.reset();
  // Any other index, such as Cancel, starts nothing and reports nothing.
  if (index == kSaveButtonIndex) downloadImageWithURL(pictureURL_);
}

void GADMRAIDPicture::downloadImageWithURL(const std::string& url) {
  if (url.empty() || downloadStarted_) return;
  kw::URLRequest request;
  request.url = url;
  request.timeoutInterval = 60.0;
  connection_ =
      GADMNSURLConnectionFactory::sharedFactory()->connectionWithRequest(request, weak_from_this());
  // Marked as started even when the factory returns no connection, so a repeat call cannot request
  // again; that case finishes at once as a failure.
  downloadStarted_ = true;
  if (!connection_) finish(pictureError("The picture could not be requested."));
}

void GADMRAIDPicture::connectionDidReceiveResponse(const kw::HTTPURLResponse& response) {
  response_ = response;
  // Each response restarts the body and replaces the kept status.
  data_.clear();
}

void GADMRAIDPicture::connectionDidReceiveData(const kw::Data& chunk) {
  if (finished_) return;
  // Example: with 32 MiB already held, a further 1-byte chunk goes over the cap, so the download
  // is cancelled before the bytes are copied.
  if (data_.size() + chunk.size() > kMaximumPictureBytes) {
    connection_->cancel();
    finish(pictureError("The picture is too large."));
    return;
  }
  data_.insert(data_.end(), chunk.begin(), chunk.end());
}

void GADMRAIDPicture::connectionDidFinishLoading() {
  if (finished_) return;
  // An error page is not the picture, even when it happens to be an image.
  if (response_ && response_->statusCode >= 400) {
    finish(pictureError(kw::HTTPURLResponse::localizedStringForStatusCode(response_->statusCode)));
    return;
  }
  if (data_.empty()) {
    finish(pictureError("The picture is empty."));
    return;
  }
  auto image = kw::UIImage::imageWithData(data_);
  if (!image) {
    finish(pictureError("The data is not a picture."));
    return;
  }
  finish(storeImage(*image));
}

void GADMRAIDPicture::connectionDidFailWithError(const kw::Error& error) {
  // Once the picture has finished, late failures are ignored, so the delegate hears only once.
  if (!finished_) finish(error);
}

kw::Status GADMRAIDPicture::storeImage(const kw::UIImage& image) {
  return kw::UIImageWriteToSavedPhotosAlbum(image).status();
}

void GADMRAIDPicture::finish(const kw::Status& error) {
  // The delegate may let go of this picture while hearing of it.
  auto self = shared_from_this();
  finished_ = true;
  connection_.reset();
  data_.clear();
  auto listener = delegate();
  if (!listener) return;
  if (error.ok()) {
    listener->MRAIDPictureDidStorePictureWithURL(*this, pictureURL_);
    return;
  }
  listener->MRAIDPictureFailedToStorePictureWithURL(
      *this, pictureURL_,
      "Failed to load " + pictureURL_ + ". Error: " + error.error().localizedDescription());
}

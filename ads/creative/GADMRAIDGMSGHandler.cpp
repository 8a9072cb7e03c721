/*
 * Routes the "mraid" message to one of three sub-actions and keeps the pictures that are waiting
 * to be saved. The base handler gets a one-entry table whose action reads the note's "a" parameter
 * and dispatches it through a static table of member pointers. Resize and calendar requests go
 * straight to the opener. storePicture makes a picture, registers it under its URL in a separately
 * owned pending set that is also the picture's delegate, and starts the permission prompt. The
 * pending set drops a picture when the picture reports that it was stored or that it failed.
 */
#include "ads/creative/GADMRAIDGMSGHandler.h"

#include "ads/creative/GADMRAIDPicture.h"
#include "ads/creative/GADMRAIDResizeProperties.h"
#include "ads/creative/GADOpener.h"

// The pictures' delegate: a picture leaves the list when it is stored or has failed. A shared
// object of its own, so that a picture finishing after its handler went hears nobody.
class GADMRAIDGMSGHandler::PendingPictures : public GADMRAIDPictureDelegate {
 public:
  void MRAIDPictureDidStorePictureWithURL(GADMRAIDPicture&, const std::string& url) override {
    // Erasing may drop the last owning reference to the picture that is calling; the picture's
    // finish holds itself alive across this call.
    pictures.erase(url);
  }
  void MRAIDPictureFailedToStorePictureWithURL(GADMRAIDPicture&, const std::string& url,
                                               const std::string&) override {
    pictures.erase(url);
  }
  // Owning references keyed by URL. The picture holds its delegate only weakly, so this map is
  // what keeps a picture alive while its prompt or download runs.
  std::map<std::string, std::shared_ptr<GADMRAIDPicture>> pictures;
};

GADMRAIDGMSGHandler::GADMRAIDGMSGHandler(std::shared_ptr<GADOpener> opener)
    : GADGMSGHandler(actionSelectorDictionary()),
      opener_(std::move(opener)),
      pendingPictures_(std::make_shared<PendingPictures>()) {}

std::map<std::string, std::shared_ptr<GADMRAIDPicture>>
GADMRAIDGMSGHandler::pendingPictureDownloads() const {
  // Returns a copy of the map, so the caller gets a snapshot that later stores or failures do not
  // change.
  return pendingPictures_->pictures;
}

std::map<std::string, GADGMSGHandler::Action> GADMRAIDGMSGHandler::actionSelectorDictionary() {
  // The handler outlives no message: the chain holds it while it handles one.
  return {{"mraid", [this](const GADGMSGArguments& a) { didReceiveMRAIDNotification(a); }}};
}

const std::map<std::string, GADMRAIDGMSGHandler::SubAction>&
GADMRAIDGMSGHandler::subActionSelectorDictionary() {
  // Built once on the first call and shared by every handler; the entries are member pointers,
  // applied to whichever handler receives the message.
  static const std::map<std::string, SubAction> table = {
      {"resize", &GADMRAIDGMSGHandler::actionResize},
      {"storePicture", &GADMRAIDGMSGHandler::actionStorePicture},
      {"createCalendarEvent", &GADMRAIDGMSGHandler::actionCreateCalendarEvent},
  };
  return table;
}

void GADMRAIDGMSGHandler::didReceiveMRAIDNotification(const GADGMSGArguments& arguments) {
  // A message without a note, or a note without "a", is ignored, and so is an "a" value that is
  // not in the table.
  auto action = arguments.note ? arguments.note->parameter("a") : std::nullopt;
  if (!action) return;
  const auto& table = subActionSelectorDictionary();
  auto found = table.find(*action);
  if (found != table.end()) (this->*found->second)(arguments);
}

void GADMRAIDGMSGHandler::actionResize(const GADGMSGArguments& arguments) {
  // Without a note the opener is still called, with a zero size and a zero offset.
  auto properties = arguments.note ? GADMRAIDResizeProperties::MRAIDResizePropertiesWithDictionary(
                                         arguments.note->parameters())
                                   : nullptr;
  // Properties with a key missing resize to nothing.
  opener_->openWebAppWithSize(properties ? properties->size() : kw::CGSize{},
                              properties ? properties->offset() : GADMRAIDOffset{});
}

void GADMRAIDGMSGHandler::actionStorePicture(const GADGMSGArguments& arguments) {
  auto url = arguments.note ? arguments.note->parameter("iurl") : std::nullopt;
  // A URL that is already pending is dropped here, so a creative that repeats storePicture gets
  // one prompt. An empty URL makes initWithURL return nullptr, and nothing is registered.
  if (!url || pendingPictures_->pictures.contains(*url)) return;
  auto picture = GADMRAIDPicture::initWithURL(*url);
  if (!picture) return;
  // The delegate and the map entry are both set before storeInPhotoAlbum, so any outcome the
  // picture reports finds it registered.
  picture->setDelegate(pendingPictures_);
  pendingPictures_->pictures[*url] = picture;
  picture->storeInPhotoAlbum();
}
void GADMRAIDGMSGHandler::actionCreateCalendarEvent(const GADGMSGArguments& arguments) {
  if (arguments.note) opener_->openCalendarWithDictionary(arguments.note->parameters());
}

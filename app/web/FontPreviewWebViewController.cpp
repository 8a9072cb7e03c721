/*
 * Generates the preview page for one user font and loads it into the shared web view as an HTML
 * string. For most types the page declares an @font-face whose src is the font's file on disk,
 * chosen by the type's folder and file name. It fills a ten-row textarea with a sample sentence in
 * the type's script. Type 7 instead gets a page of emoji images. Every appearance and every press
 * of the refresh button rebuilds the page through loadHtml, which applies the connectivity rule
 * first.
 */
#include "app/web/FontPreviewWebViewController.h"

#include "app/KernwellTableViewController.h"
#include "app/swapmode/EmojiPreviewImages.h"
#include "platform/device/MainBundle.h"
#include "platform/text/PercentEncoding.h"
#include "platform/web/UIWebView.h"

namespace {

// The font type whose preview is images rather than text; through previewHtml, getFontSrc and
// getFontPreviewText are never reached for it.
constexpr int64_t kEmojiType = 7;
constexpr const char* kJQueryURL =
    "https://cdnjs.kernwell.localhost/ajax/libs/jquery/1.11.1/jquery.min.js";
constexpr const char* kPageHead =
    "<!DOCTYPE html><html lang=\"en\"><head><meta charset=\"utf-8\"><meta name=\"viewport\" "
    "content=\"width=device-width, initial-scale=1\">";

// The name keeps its "/" so a type-10 name ("Folder.font/file.ttf") stays a path; everything
// that could end the URL, the string or the style is escaped.
std::string fileURL(const std::string& prefix, const std::string& name, const char* suffix) {
  // Example: the name "My Font" with the suffix ".font/Thonburi.ttc" gives
  // url("file:<prefix>My%20Font.font/Thonburi.ttc").
  return "url(\"file:" + prefix + kw::percentEncode(name, kw::PercentEncodeSet::Path) + suffix +
         "\")";
}

}  // namespace

std::string emojiPreviewHtml() {
  std::string page = std::string(kPageHead) + "</head><body>";
  // Both bounds are inclusive, so the last image is part of the page.
  for (uint64_t n = kFirstEmojiPreviewImage; n <= kLastEmojiPreviewImage; ++n) {
    page += "<img class=\"emojiImg\" src=\"file://" + emojiPreviewImagePath(n) +
            "\" width=\"32\" height=\"32\">";
  }
  page += std::string("<script src=\"") + kJQueryURL + "\"></script>";
  // After the page loads, each image's src gets a "?rnd=" timestamp appended, so the file is
  // fetched again instead of being taken from the cache.
  page +=
      "<script>$(function() {$('.emojiImg').each(function(i, el) {$(el).attr('src', "
      "$(el).attr('src')+'?rnd='+(new Date()).getTime());});});</script>";
  return page + "</body></html>";
}

FontPreviewWebViewController::FontPreviewWebViewController() {
  navigationItem()->setTitle(kw::localized("TXT_PREVIEW"));
  navigationItem()->setRightBarButtonItem(std::make_shared<kw::UIBarButtonItem>(
      kw::UIBarButtonSystemItem::Refresh,
      [this, alive = std::weak_ptr<int>(alive_)](const std::shared_ptr<kw::UIBarButtonItem>&) {
        // Skips the reload once the screen, and with it the alive_ token, is gone.
        if (alive.lock()) reload();
      }));
}

void FontPreviewWebViewController::viewWillAppear(bool animated) {
  KernwellWebViewController::viewWillAppear(animated);
  loadHtml();
  // An empty name gives the screen name "Font preview - ".
  kernwellSetScreenName("Font preview - " + fontName_);
  kernwellSendScreenView();
}

void FontPreviewWebViewController::loadHtml() {
  if (isOnline()) {
    loadPreviewHtml();
  } else {
    loadNoConnectionHtml(kw::Status());
  }
}

void FontPreviewWebViewController::loadPreviewHtml() {
  // The base URL is empty; every file and script reference in the generated pages is absolute.
  webView()->loadHTMLString(previewHtml(), "");
}

std::string FontPreviewWebViewController::previewHtml() const {
  if (fontType_ == kEmojiType) return emojiPreviewHtml();
  return std::string(kPageHead) + "<style>@font-face {font-family: \"Kernwell\";" + getFontSrc() +
         "}textarea {width:100%;border:none;font-size:25px;font-family: \"Kernwell\";}</style>"
         "</head><body><form><textarea rows=\"10\">" +
         getFontPreviewText() + "</textarea></form></body></html>";
}

std::string FontPreviewWebViewController::getFontSrc() const {
  // The root of the per-script user font folders. Each font is a "<name>.font" directory under its
  // script's folder.
  const std::string folders = "/var/mobile/Library/VoZorez2/";
  auto inFolder = [&](const char* script, const char* file) {
    return "src: " +
           fileURL(folders + script + "/", fontName_, (std::string(".font/") + file).c_str()) + ";";
  };
  switch (fontType_) {
    case 1:
      return inFolder("Arabic", "GeezaPro.ttf");
    case 2:
      return inFolder("CK", "STHeiti-Light.ttc");
    case 3:
      return inFolder("Hebrew", "ArialHB.ttc");
    case 4:
      return inFolder("Japanese", "HiraginoKakuGothicW1.ttc");
    case 5:
      return inFolder("Khmer", "KhmerSangamMN.ttf");
    case 6:
      return inFolder("Thai", "Thonburi.ttc");
    case 8:
      // Types 8 and 10 name the font file itself, so no ".font/" part is appended; type 10 is
      // resolved against a separate root.
      return "src: " + fileURL(folders + "Unported/", fontName_, "") + ";";
    case 9:
      return inFolder("Korean", "AppleSDGothic.otf");
    case 10:
      return "src: " + fileURL("/Library/Kernwell/", fontName_, "") + ";";
    default:
      // Covers 0, 7 and any unknown type. Two sources share one src list, so the second file is
      // used when the first fails to load.
      return "src: " + fileURL(folders, fontName_, ".font/_H_Helvetica.ttc") + ", " +
             fileURL(folders, fontName_, ".font/Helvetica.ttc") + ";";
  }
}

std::string FontPreviewWebViewController::getFontPreviewText() const {
  switch (fontType_) {
    case 1:
      return "المعالجات غاضب تجعل المشروب السامة لل ملكة الشريرة و جاك .";
    case 2:
      return "脾氣暴躁的嚮導使有毒混合物的邪惡女王和傑克。";
    case 3:
      return "קוסמים ממורמרים לעשות לחלוט רעיללמלכה הרעה וג'ק .";
    case 4:
      return "不機嫌ウィザードは悪の女王とジャックにとって有毒醸造を行います。";
    case 5:
      return "ភោជនីយដ្ឋាន ធ្វើឱ្យ អ្នកជំនួយការ ញ៉ាំ ពុល សម្រាប់ ព្រះមហាក្សត្រី អាក្រក់ និង ។";
    case 6:
      return "พ่อมด ไม่พอใจ ให้ ชง เป็นพิษต่อความชั่วร้าย ของสมเด็จพระราชินี และแจ็ค";
    case 9:
      return "심술 마법사 악한 여왕 잭 독성 양조합니다.";
    default:
      // Types without a script of their own (0, 8, 10 and any other) get the English sentence.
      return "Grumpy wizards make toxic brew for the evil Queen and Jack.";
  }
}

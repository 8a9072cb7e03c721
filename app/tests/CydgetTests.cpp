// The Cydget tab: splicing a font source between a widget's markers (encodings, hostile
// names and markers), the rewrite of a real widget folder with its alerts, and the three
// screens driven through the front end.
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "app/cydget/CydgetPickerViewController.h"
#include "app/cydget/CydgetViewController.h"
#include "app/cydget/WidgetHtml.h"
#include "app/tests/KernwellAppTest.h"
#include "app/web/FontPreviewWebViewController.h"
#include "fontengine/DataProvider.h"
#include "fontengine/Font.h"
#include "fontengine/FontModel.h"
#include "fontengine/PersistentDataManager.h"
#include "platform/device/FileManager.h"
#include "platform/device/MainBundle.h"
#include "platform/foundation/TextEncoding.h"
#include "platform/uikit/UINavigationController.h"

namespace {

const std::string kSource = "src: url('/f.ttc');";

TEST(WidgetHtmlTest, SplicesBetweenCompleteMarkerPairsOnly) {
  struct Case {
    const char* what;
    const char* text;
    const char* expected;
    // How many start and end pairs the splice found complete; a start marker with no end after it
    // is not counted.
    size_t pairs;
    // False whenever the text comes back identical, including a pair that already holds the
    // source.
    bool changed;
  };
  const Case cases[] = {
      {"one pair", "a/* Kernwell { */src: url('old');/* } */b",
       "a/* Kernwell { */src: url('/f.ttc');/* } */b", 1, true},
      {"start marker in capitals", "/* KERNWELL { */x/* } */",
       "/* KERNWELL { */src: url('/f.ttc');/* } */", 1, true},
      {"end marker with other spacing", "/* Kernwell { */x/*  } */", "/* Kernwell { */x/*  } */", 0,
       false},
      {"start marker alone", "/* Kernwell { */x", "/* Kernwell { */x", 0, false},
      {"end marker before the start", "/* } *//* Kernwell { */x", "/* } *//* Kernwell { */x", 0,
       false},
      {"empty pair gets the source", "/* Kernwell { *//* } */",
       "/* Kernwell { */src: url('/f.ttc');/* } */", 1, true},
      {"already the source", "/* Kernwell { */src: url('/f.ttc');/* } */",
       "/* Kernwell { */src: url('/f.ttc');/* } */", 1, false},
      {"old source outside the markers stays", "old /* Kernwell { */old/* } */ old",
       "old /* Kernwell { */src: url('/f.ttc');/* } */ old", 1, true},
      {"two pairs", "/* Kernwell { */a/* } */ mid /* kernwell { */b/* } */",
       "/* Kernwell { */src: url('/f.ttc');/* } */ mid /* kernwell { */src: url('/f.ttc');/* } */",
       2, true},
      {"a start marker inside a pair belongs to it",
       "/* Kernwell { */ /* Kernwell { */ x/* } */ tail/* } */",
       "/* Kernwell { */src: url('/f.ttc');/* } */ tail/* } */", 1, true},
      {"second start without an end", "/* Kernwell { */a/* } *//* Kernwell { */b",
       "/* Kernwell { */src: url('/f.ttc');/* } *//* Kernwell { */b", 1, true},
      {"no markers", "plain", "plain", 0, false},
      {"truncated marker at the end", "x/* Kernwell {", "x/* Kernwell {", 0, false},
  };
  for (const Case& c : cases) {
    // All cases share the three assertions below, so the trace names the case in any failure.
    SCOPED_TRACE(c.what);
    WidgetSplice splice = spliceWidgetFontSource(c.text, kSource);
    EXPECT_EQ(splice.text, c.expected);
    EXPECT_EQ(splice.completePairs, c.pairs);
    EXPECT_EQ(splice.changed, c.changed);
  }
}

TEST(WidgetHtmlTest, FontPathsCannotBreakOutOfTheStyle) {
  // The apostrophe and the space of the font folder's name become %27 and %20, so the path cannot
  // close the quoted url.
  EXPECT_EQ(widgetFontSource("/var/mobile/Library/VoZorez2/CK/Kid's Hand.font/STHeiti-Light.ttc"),
            "src: url('/var/mobile/Library/VoZorez2/CK/Kid%27s%20Hand.font/STHeiti-Light.ttc');");
  const std::string hostile =
      widgetFontSource("/x/');}/* } */</style><script>alert(1)</script>\\\n.ttf");
  for (const char* fragment : {"'", "*/", "<", ">", "\\", "\n", "}"}) {
    // substr(10, size - 13) drops the fixed 10-character "src: url('" and the 3-character "');",
    // so each fragment that could end the url, the comment, the style block or the line is looked
    // for only in the escaped path.
    EXPECT_EQ(hostile.substr(10, hostile.size() - 13).find(fragment), std::string::npos)
        << fragment;
  }
  // Non-ASCII characters are percent-encoded from their UTF-8 bytes, the two bytes C3 A9 for é.
  EXPECT_EQ(widgetFontSource("/é.ttf"), "src: url('/%C3%A9.ttf');");
}

// Builds a byte buffer from int literals, so a case can mix characters with values above 0x7F; the
// cast keeps the low 8 bits of each.
kw::Data bytes(std::initializer_list<int> values) {
  kw::Data out;
  for (int v : values) out.push_back(static_cast<uint8_t>(v));
  return out;
}

TEST(WidgetHtmlTest, FilesGoBackInTheEncodingTheyCameIn) {
  struct Case {
    const char* what;
    kw::Data file;
    WidgetEncoding encoding;
    // Whether decoding found a byte order mark, which encoding has to write back for the bytes to
    // match.
    bool bom;
  };
  // The single-byte case holds bytes that are not valid UTF-8 and has no mark. The UTF-32
  // little-endian mark begins with the UTF-16 little-endian one, so that case checks that the
  // longer mark is the one recognised.
  const Case cases[] = {
      {"UTF-8", bytes({'a', 0xC3, 0xA9}), WidgetEncoding::UTF8, false},
      {"UTF-8 with a mark", bytes({0xEF, 0xBB, 0xBF, 'a'}), WidgetEncoding::UTF8, true},
      {"single-byte", bytes({'a', 0xE9, 0xFF}), WidgetEncoding::SingleByte, false},
      {"UTF-16 little-endian", bytes({0xFF, 0xFE, 'a', 0, 0x3D, 0xD8, 0x00, 0xDE}),
       WidgetEncoding::UTF16LE, true},
      {"UTF-16 big-endian", bytes({0xFE, 0xFF, 0, 'a', 0x20, 0xAC}), WidgetEncoding::UTF16BE, true},
      {"UTF-32 little-endian", bytes({0xFF, 0xFE, 0, 0, 'a', 0, 0, 0, 0x00, 0xF6, 0x01, 0}),
       WidgetEncoding::UTF32LE, true},
      {"UTF-32 big-endian", bytes({0, 0, 0xFE, 0xFF, 0, 0, 0, 'a'}), WidgetEncoding::UTF32BE, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto text = decodeWidgetText(c.file);
    ASSERT_TRUE(text);
    EXPECT_EQ(text->encoding, c.encoding);
    EXPECT_EQ(text->byteOrderMark, c.bom);
    // Re-encoding has to reproduce the original file byte for byte, mark included.
    EXPECT_EQ(encodeWidgetText(*text), c.file);
  }
  // Markers found in a UTF-16 or UTF-32 file are spliced and the file keeps its encoding.
  const std::string page = "<style>/* Kernwell { */x/* } */ \xC3\xA9</style>";
  for (auto [unicode, encoding] :
       {std::pair(kw::UnicodeEncoding::UTF16LE, WidgetEncoding::UTF16LE),
        std::pair(kw::UnicodeEncoding::UTF32BE, WidgetEncoding::UTF32BE)}) {
    SCOPED_TRACE(static_cast<int>(encoding));
    // The file is the encoding's mark followed by the page converted from UTF-8, so decoding has a
    // mark to find.
    const std::string wide =
        std::string(kw::byteOrderMark(unicode)) + *kw::encodeFromUtf8(page, unicode);
    auto text = decodeWidgetText(kw::Data(wide.begin(), wide.end()));
    ASSERT_TRUE(text);
    // The splice works on the decoded UTF-8 text; only reading and writing deal with the wide
    // encoding.
    text->text = spliceWidgetFontSource(text->text, kSource).text;
    kw::Data written = encodeWidgetText(*text);
    // The written bytes have to start with a recognised mark again, or the rewritten widget would
    // lose its encoding.
    ASSERT_TRUE(kw::byteOrderMarkEncoding(std::string(written.begin(), written.end())));
    auto reread = decodeWidgetText(written);
    ASSERT_TRUE(reread);
    EXPECT_EQ(reread->encoding, encoding);
    // The é after the markers has to survive both conversions unchanged.
    EXPECT_EQ(reread->text, "<style>/* Kernwell { */src: url('/f.ttc');/* } */ \xC3\xA9</style>");
  }

  // Each input starts with a recognised mark but has a body that does not decode into whole, valid
  // characters. decodeWidgetText returns an empty result for each of them and no partial text.
  for (const kw::Data& broken :
       {bytes({0xFF, 0xFE, 'a'}), bytes({0xFF, 0xFE, 0x00, 0xDC}),
        bytes({0xFE, 0xFF, 0xD8, 0x00, 0, 'a'}), bytes({0, 0, 0xFE, 0xFF, 0, 0x11, 0, 0})}) {
    EXPECT_FALSE(decodeWidgetText(broken));
  }
}

// Fixture for the rewrite. It lays out fonts and widget folders under the device root with the
// KernwellAppTest helpers, and it reads the results back through the application's file manager.
class CydgetTest : public KernwellAppTest {
 protected:
  // The widget the cases name "Clock". The cases show that setFontInCydget adds ".cydget" to the
  // name and looks in this folder, so an empty name asks for a folder named just ".cydget".
  static constexpr const char* kWidget = "/System/Library/LockCydgets/Clock.cydget";
  // One complete marker pair around an old source. "src: url('old');" is 16 characters, the count
  // that expectedPage and the size check in the huge-file test replace.
  static constexpr const char* kMarked =
      "<style>@font-face {font-family: K; /* Kernwell { */src: url('old');/* } */}</style>";

  // A Chinese font whose main file exists.
  std::shared_ptr<Font> chineseFont(const std::string& name) {
    // Makes the font's folder and writes its main file, so the font passes the check for a missing
    // font file.
    makeFolder(Font::getPathFromType(fontengine::kFontTypeChinese) + "/" + name + ".font");
    auto font = std::make_shared<Font>(name, fontengine::kFontTypeChinese);
    writeFile(font->mainFileFullpath(), "font");
    return font;
  }
  std::string expectedPage(const std::shared_ptr<Font>& font) {
    // The page as a successful rewrite leaves it: kMarked with its 16-character old source
    // replaced by the font's escaped source.
    return std::string(kMarked).replace(std::string(kMarked).find("src: url('old');"), 16,
                                        widgetFontSource(font->mainFileFullpath()));
  }
  std::shared_ptr<CydgetViewController> screen() {
    // Each call gets a new controller with its view loaded, so no state carries over from an
    // earlier case.
    auto screen = std::make_shared<CydgetViewController>();
    screen->view();
    return screen;
  }
  static std::string text(const std::string& devicePath) {
    auto read = kw::FileManager::stringContentsAtPath(devicePath);
    // A file that cannot be read compares as "(unreadable)", so the failure message shows why.
    return read ? read.value() : "(unreadable)";
  }
  static std::string alertMessage() {
    auto alerts = kw::UIAlertView::visibleAlerts();
    // The newest visible alert as "title: message", or empty when there is none, so a case that
    // raised no alert fails its comparison.
    return alerts.empty() ? "" : alerts.back()->title() + ": " + alerts.back()->message();
  }
  std::filesystem::file_time_type modified(const std::string& devicePath) const {
    // Read on the host file. The tests set the time to file_time_type{} beforehand, so an
    // unchanged time shows that the file was not written.
    return std::filesystem::last_write_time(hostPath(devicePath));
  }
};

TEST_F(CydgetTest, RefusalsComeInOrderAndWriteNothing) {
  launch();
  auto font = chineseFont("Ming");
  auto missing = std::make_shared<Font>("Gone", fontengine::kFontTypeChinese);
  makeFolder(kWidget);
  writeFile(std::string(kWidget) + "/index.html", "<style>/* Kernwell { */x</style>");
  writeFile(std::string(kWidget) + "/Other.HTML", kMarked);
  struct Case {
    const char* what;
    std::shared_ptr<Font> font;
    // std::nullopt means no widget at all, while an empty string is still a name; the cases show
    // that the two are refused differently.
    std::optional<std::string> widget;
    const char* message;
  };
  // The order of the messages shows the order of the checks. A missing widget is reported before a
  // missing font, and a missing font before an unknown folder. The last case fails because
  // index.html has a start marker only, and Other.HTML is fully marked but is not read, because of
  // its capitalised suffix.
  const Case cases[] = {
      {"no widget, no font", nullptr, std::nullopt, "TXT_SPECIFY_VALID_CYDGET"},
      {"no widget", font, std::nullopt, "TXT_SPECIFY_VALID_CYDGET"},
      {"an empty widget name is a name", nullptr, "", "TXT_SPECIFY_VALID_FONT"},
      {"no folder named just .cydget", font, "", "TXT_INVALID_CYDGET"},
      {"unknown widget", font, "Weather", "TXT_INVALID_CYDGET"},
      {"font file missing", missing, "Clock", "TXT_INVALID_FONT"},
      {"no complete pair; capitals suffix skipped", font, "Clock", "TXT_INVALID_CYDGET"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Clears earlier alerts, so alertMessage reads only this case's alert.
    kw::UIAlertView::resetForTesting();
    EXPECT_FALSE(screen()->setFontInCydget(c.font, c.widget));
    EXPECT_EQ(alertMessage(), "Kernwell: " + kw::localized(c.message));
    // No refusal touches either page.
    EXPECT_EQ(text(std::string(kWidget) + "/index.html"), "<style>/* Kernwell { */x</style>");
    EXPECT_EQ(text(std::string(kWidget) + "/Other.HTML"), kMarked);
  }
}

TEST_F(CydgetTest, RewritesOnlyTheFilesThatChangeAndCanBeRewrittenAgain) {
  launch();
  auto ming = chineseFont("Kid's Hand");
  auto song = chineseFont("Song");
  makeFolder(kWidget);
  const std::string first = std::string(kWidget) + "/a.htm";
  const std::string second = std::string(kWidget) + "/b.html";
  const std::string script = std::string(kWidget) + "/c.js";
  writeFile(first, kMarked);
  writeFile(second, "<html>no markers</html>");
  writeFile(script, kMarked);
  // Dates the page without markers back to file_time_type{}, so any write to it would show as a
  // changed time.
  std::filesystem::last_write_time(hostPath(second), std::filesystem::file_time_type{});

  EXPECT_TRUE(screen()->setFontInCydget(ming, "Clock"));
  EXPECT_EQ(alertMessage(), "Kernwell: " + kw::localized("TXT_SUCCESS"));
  EXPECT_EQ(text(first), expectedPage(ming));
  // The escaped folder name ends up in the page itself.
  EXPECT_NE(text(first).find("Kid%27s%20Hand.font"), std::string::npos);
  EXPECT_EQ(modified(second), std::filesystem::file_time_type{})
      << "unchanged files are not written";
  // The script carries the same markers but keeps its old source.
  EXPECT_EQ(text(script), kMarked) << "only .htm and .html files";

  // The markers stay, so another font replaces the first; the same font again is still a
  // success, with nothing to write.
  EXPECT_TRUE(screen()->setFontInCydget(song, "Clock"));
  EXPECT_EQ(text(first), expectedPage(song));
  // Resets the time so the next, identical run can show that it wrote nothing.
  std::filesystem::last_write_time(hostPath(first), std::filesystem::file_time_type{});
  kw::UIAlertView::resetForTesting();
  EXPECT_TRUE(screen()->setFontInCydget(song, "Clock"));
  EXPECT_EQ(alertMessage(), "Kernwell: " + kw::localized("TXT_SUCCESS"));
  EXPECT_EQ(modified(first), std::filesystem::file_time_type{});
}

// The rewrite lists every entry of the widget's folder, hidden pages included.
TEST_F(CydgetTest, HiddenPagesAreRewrittenToo) {
  launch();
  auto font = chineseFont("Ming");
  makeFolder(kWidget);
  const std::string hidden = std::string(kWidget) + "/.theme.html";
  const std::string shown = std::string(kWidget) + "/index.htm";
  writeFile(hidden, kMarked);
  writeFile(shown, kMarked);
  EXPECT_TRUE(screen()->setFontInCydget(font, "Clock"));
  EXPECT_EQ(text(hidden), expectedPage(font));
  EXPECT_EQ(text(shown), expectedPage(font));

  // A widget whose only marked page is hidden takes the font as well.
  writeFile(shown, "<html>no markers</html>");
  // Putting the old source back makes the hidden page need a change again, so the success below
  // comes from that page alone.
  writeFile(hidden, kMarked);
  kw::UIAlertView::resetForTesting();
  EXPECT_TRUE(screen()->setFontInCydget(font, "Clock"));
  EXPECT_EQ(alertMessage(), "Kernwell: " + kw::localized("TXT_SUCCESS"));
  EXPECT_EQ(text(hidden), expectedPage(font));
}

// The expectations rely on the pages being handled in name order. a.html is rewritten before
// b.html fails to decode, and c.html after it is never reached.
TEST_F(CydgetTest, AFileThatCannotBeReadStopsTheRunAndKeepsEarlierWork) {
  launch();
  auto font = chineseFont("Ming");
  makeFolder(kWidget);
  writeFile(std::string(kWidget) + "/a.html", kMarked);
  writeBytes(std::string(kWidget) + "/b.html", bytes({0xFF, 0xFE, '<'}));  // odd UTF-16
  writeFile(std::string(kWidget) + "/c.html", kMarked);
  EXPECT_FALSE(screen()->setFontInCydget(font, "Clock"));
  EXPECT_EQ(alertMessage(), "Kernwell: " + kw::localized("TXT_ERROR_LOADING_CYDGET"));
  EXPECT_EQ(text(std::string(kWidget) + "/a.html"), expectedPage(font));
  // The page that could not be decoded keeps its exact bytes.
  EXPECT_EQ(text(std::string(kWidget) + "/b.html"), "\xFF\xFE<");
  EXPECT_EQ(text(std::string(kWidget) + "/c.html"), kMarked);
}

TEST_F(CydgetTest, AFileThatCannotBeWrittenStaysAsItWas) {
  launch();
  auto font = chineseFont("Ming");
  makeFolder(kWidget);
  // The longest name a folder takes leaves no room for the temporary file of an atomic write.
  const std::string longName = std::string(kWidget) + "/" + std::string(250, 'w') + ".html";
  writeFile(std::string(kWidget) + "/a.html", kMarked);
  writeFile(longName, kMarked);
  writeFile(std::string(kWidget) + "/x.html", kMarked);
  EXPECT_FALSE(screen()->setFontInCydget(font, "Clock"));
  EXPECT_EQ(alertMessage(), "Kernwell: " + kw::localized("TXT_ERROR_SAVING_CYDGET"));
  // a.html comes before the long name and is written; x.html comes after the failure and keeps its
  // old source.
  EXPECT_EQ(text(std::string(kWidget) + "/a.html"), expectedPage(font));
  EXPECT_EQ(text(longName), kMarked);
  EXPECT_EQ(text(std::string(kWidget) + "/x.html"), kMarked);
  // Hidden entries are listed too, so a leftover temporary file would be counted whatever its
  // name.
  auto entries = kw::FileManager::contentsOfDirectory(kWidget, kw::HiddenFiles::Include);
  ASSERT_TRUE(entries);
  EXPECT_EQ(entries.value().size(), 3u) << "no temporary file is left";
}

// Far larger than any widget page, yet cheap enough for a test run; the speed of the
// search over such text is WidgetSpliceBenchmark's.
TEST_F(CydgetTest, AHugeWidgetFileIsSplicedWhole) {
  launch();
  auto font = chineseFont("Ming");
  makeFolder(kWidget);
  const std::string page = std::string(kWidget) + "/big.html";
  // 16 MiB of filler, written below as 16 blocks of 1 MiB each.
  const size_t filler = size_t{16} << 20;
  {
    std::ofstream out(hostPath(page), std::ios::binary);
    out << kMarked;
    std::string block(1 << 20, '/');  // slashes everywhere: the slowest text for the search
    for (size_t i = 0; i < filler / block.size(); ++i) out << block;
    // A second, empty pair in capitals at the very end, so the search has to cross all the filler
    // to find it.
    out << "/* KERNWELL { *//* } */";
  }
  EXPECT_TRUE(screen()->setFontInCydget(font, "Clock"));
  const std::string source = widgetFontSource(font->mainFileFullpath());
  // Each pair grows by the source's length. The first pair also loses the 16-character old source,
  // and the closing pair had no content to lose.
  const uintmax_t expectedSize = std::string(kMarked).size() - 16 + source.size() + filler +
                                 std::string("/* KERNWELL { *//* } */").size() + source.size();
  EXPECT_EQ(std::filesystem::file_size(hostPath(page)), expectedSize);
  std::ifstream in(hostPath(page), std::ios::binary);
  std::string head(expectedPage(font).size(), '\0');
  in.read(head.data(), static_cast<std::streamsize>(head.size()));
  EXPECT_EQ(head, expectedPage(font));
  // 23 is the length of the empty closing pair, 16 for the start marker plus 7 for the end marker,
  // to which the source is added after the splice.
  in.seekg(-static_cast<std::streamoff>(source.size() + 23), std::ios::end);
  std::string tail(source.size() + 23, '\0');
  in.read(tail.data(), static_cast<std::streamsize>(tail.size()));
  EXPECT_EQ(tail, "/* KERNWELL { */" + source + "/* } */");
}

TEST_F(CydgetTest, TheTabPicksAWidgetAndAFontAndSaves) {
  auto font = chineseFont("Ming");
  makeFolder(kWidget);
  writeFile(std::string(kWidget) + "/index.html", kMarked);
  launch();
  // Rows in the output are shown as "section.row"; "tab 3" opens the Cydget tab, with its widget,
  // font and save rows.
  std::string tab = run("tab 3");
  EXPECT_FALSE(lines(tab, "0.0  Cydget").empty()) << tab;
  EXPECT_FALSE(lines(tab, "2.0  " + kw::localized("TXT_SAVE")).empty()) << tab;
  // No widget saved yet: the persisted default is the empty name.
  EXPECT_EQ(DataProvider::dataProvider()->pickedCydget(), std::optional<std::string>(""));

  std::string picker = run("tap 0.0");
  EXPECT_FALSE(lines(picker, "0.0  Clock").empty()) << picker;
  // Tapping the listed widget picks it and goes back, and the widget's row then shows the choice
  // after the bar.
  std::string back = run("tap 0.0");
  EXPECT_FALSE(lines(back, "0.0  Cydget | Clock").empty()) << back;

  std::string fonts = run("tap 1.0");
  EXPECT_FALSE(lines(fonts, "0.0  " + font->displayName()).empty()) << fonts;
  // The detail button of the font row opens that font's preview, and back returns to the font
  // list.
  std::string preview = run("detail 0.0");
  auto navigation = std::dynamic_pointer_cast<kw::UINavigationController>(
      delegate_->tabBarController()->selectedViewController());
  auto previewScreen =
      std::dynamic_pointer_cast<FontPreviewWebViewController>(navigation->topViewController());
  ASSERT_TRUE(previewScreen) << preview;
  EXPECT_EQ(previewScreen->fontType(), static_cast<int64_t>(fontengine::kFontTypeChinese));
  EXPECT_EQ(previewScreen->fontName(), "Ming");
  run("back");
  back = run("tap 0.0");
  EXPECT_FALSE(
      lines(back, "1.0  " + kw::localized("TXT_FONT") + " | " + font->displayName()).empty())
      << back;

  // Saving rewrites the page, reports success, and persists the widget's name.
  std::string saved = run("tap 2.0");
  EXPECT_FALSE(lines(saved, "| " + kw::localized("TXT_SUCCESS")).empty()) << saved;
  EXPECT_EQ(text(std::string(kWidget) + "/index.html"), expectedPage(font));
  EXPECT_EQ(PersistentDataManager::persistentDataManager()->pickedCydget(), "Clock");
  const auto views = screenViews();
  // Each of the three screens reported a view under its own name.
  for (const char* name : {"Cydget", "Cydget - Cydget picker", "Cydget - Font picker"}) {
    EXPECT_NE(std::find(views.begin(), views.end(), name), views.end()) << name;
  }

  // After a restart the widget is remembered, the font is not.
  launch();
  tab = run("tab 3");
  EXPECT_FALSE(lines(tab, "0.0  Cydget | Clock").empty()) << tab;
  saved = run("tap 2.0");
  // After the relaunch the font row is empty, so saving stops at the font check.
  EXPECT_FALSE(lines(saved, "| " + kw::localized("TXT_SPECIFY_VALID_FONT")).empty()) << saved;
}

// With no widgets and no fonts installed, each list shows one install row.
TEST_F(CydgetTest, EmptyListsLeadToThePackageManager) {
  launch();
  run("tab 3");
  std::string picker = run("tap 0.0");
  EXPECT_FALSE(lines(picker, "0.0  " + kw::localized("TXT_INSTALL_KERNWELL_CYDGET")).empty())
      << picker;
  run("tap 0.0");
  run("back");
  std::string fonts = run("tap 1.0");
  EXPECT_FALSE(lines(fonts, "0.0  " + kw::localized("TXT_INSTALL_FONT")).empty()) << fonts;
  run("tap 0.0");
  EXPECT_EQ(openedURLs_, (std::vector<std::string>{kCydgetPackageURL, "cydia://"}));
}

}  // namespace

// The installed application list, answered from application folders in a device root.
#include <gtest/gtest.h>

#include "platform/applist/ALApplicationList.h"
#include "platform/foundation/PropertyList.h"
#include "platform/testing/DeviceRootTest.h"

namespace {

// Builds a device root with system applications under /Applications, user applications in numbered
// container folders, and several entries the list must skip.
class ApplicationList : public kw::testing::DeviceRootTest {
 protected:
  // Serializes `info` in `format` and writes the bytes to the bundle's Info.plist; a failed ASSERT
  // ends only this helper.
  void writeInfo(const std::string& bundle, kw::Dictionary info,
                 kw::PropertyListFormat format = kw::PropertyListFormat::Xml) const {
    kw::Result<kw::Data> bytes = kw::writePropertyList(kw::Value(std::move(info)), format);
    ASSERT_TRUE(bytes.ok());
    writeFile(
        bundle + "/Info.plist",
        std::string(reinterpret_cast<const char*>(bytes.value().data()), bytes.value().size()));
  }

  void SetUp() override {
    DeviceRootTest::SetUp();
    writeInfo("/Applications/Preferences.app",
              kw::dict({{"CFBundleIdentifier", "com.apple.Preferences"},
                        {"CFBundleDisplayName", "Settings"},
                        {"CFBundleName", "Preferences"}}));
    // Written in binary, so the list is shown to read both property-list formats.
    writeInfo(
        "/Applications/Calculator.app",
        kw::dict({{"CFBundleIdentifier", "com.apple.calculator"}, {"CFBundleName", "Calculator"}}),
        kw::PropertyListFormat::Binary);
    // Only an identifier, so its display name has to come from the folder name.
    writeInfo("/Applications/Nameless.app", kw::dict({{"CFBundleIdentifier", "com.apple.x"}}));
    // No identifier, so it must not appear in any result.
    writeInfo("/Applications/NoIdentifier.app", kw::dict({{"CFBundleName", "Ghost"}}));
    // A cut-off property list that cannot be parsed must be skipped.
    writeFile("/Applications/Damaged.app/Info.plist", "<plist><dict><key>CFBundle");
    // A plain file with the .app suffix, not a folder.
    writeFile("/Applications/NotABundle.app", "a file");
    writeFile("/Applications/Stray/Info.plist", "no .app suffix");
    // The container names below are appended to this prefix exactly as written.
    const std::string containers = kw::ALApplicationList::kUserApplicationsFolder;
    writeInfo(containers + "1111/Reader.app",
              kw::dict({{"CFBundleIdentifier", "com.example.reader"},
                        {"CFBundleDisplayName", "Reader"}}));
    writeInfo(containers + "2222/Game.app",
              kw::dict({{"CFBundleIdentifier", "com.example.game"}, {"CFBundleName", "Game"}}));
    // The same identifier again: the system copy found first wins.
    writeInfo(containers + "3333/Fake.app",
              kw::dict({{"CFBundleIdentifier", "com.apple.calculator"},
                        {"CFBundleName", "Fake Calculator"}}));
  }
};

TEST_F(ApplicationList, PredicatesSplitSystemAndUserApplications) {
  auto list = kw::ALApplicationList::sharedApplicationList();
  const std::vector<std::string> system = {"com.apple.Preferences", "com.apple.calculator",
                                           "com.apple.x"};
  const std::vector<std::string> user = {"com.example.game", "com.example.reader"};
  struct Case {
    std::string predicate;
    std::vector<std::string> expected;
  };
  // The spellings TRUE, YES with ==, and 0 with extra blanks are all accepted; an unknown value,
  // an unknown key and an empty predicate each give an empty list. The expected vectors follow
  // byte order of the identifiers, so 'P' comes before 'c'.
  for (const Case& c : std::vector<Case>{{"isSystemApplication = TRUE", system},
                                         {"isSystemApplication = FALSE", user},
                                         {"isSystemApplication == YES", system},
                                         {"  isSystemApplication=0 ", user},
                                         {"isSystemApplication = MAYBE", {}},
                                         {"isHidden = TRUE", {}},
                                         {"", {}}}) {
    // The predicate is printed with any failure, so a failing case can be told apart from the
    // others.
    EXPECT_EQ(list->applicationsFilteredUsingPredicate(c.predicate), c.expected) << c.predicate;
  }
}

// The fake copy under a container leaves com.apple.calculator named "Calculator"; Preferences
// shows its display name, and Nameless falls back to its folder name without the .app suffix.
TEST_F(ApplicationList, DisplayNamesFallBackFromDisplayNameToNameToFolder) {
  std::map<std::string, std::string> names =
      kw::ALApplicationList::sharedApplicationList()->applications();
  EXPECT_EQ(names, (std::map<std::string, std::string>{{"com.apple.Preferences", "Settings"},
                                                       {"com.apple.calculator", "Calculator"},
                                                       {"com.apple.x", "Nameless"},
                                                       {"com.example.game", "Game"},
                                                       {"com.example.reader", "Reader"}}));
}

}  // namespace

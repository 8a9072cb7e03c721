// Keyed archives of plain values: round trips through the binary form with its UID references,
// and the layout other readers expect.
#include <gtest/gtest.h>

#include "platform/foundation/KeyedArchiver.h"
#include "platform/foundation/PropertyList.h"

namespace {

TEST(KeyedArchiverTest, PlainValuesRoundTrip) {
  const kw::Value values[] = {
      kw::Value(kw::dict({{"a", 1},
                          {"b", kw::Array{"x", 2.5, false, kw::Data{1, 2}}},
                          {"c", kw::dict({{"d", kw::Date{1234567890.0}}})}})),
      kw::Value(kw::Array{}), kw::Value("text"),
      kw::Value(kw::dict({{"CF$UID", 3}})),  // a user dictionary that looks like a reference
  };
  for (const auto& value : values) {
    auto archive = kw::archivedDataWithRootObject(value);
    ASSERT_TRUE(archive.ok());
    auto back = kw::unarchiveObjectWithData(archive.value());
    ASSERT_TRUE(back.ok()) << back.error().description();
    EXPECT_EQ(back.value(), value);
  }
}

TEST(KeyedArchiverTest, TheArchiveHoldsBinaryUIDs) {
  auto archive = kw::archivedDataWithRootObject(kw::Value(kw::dict({{"k", "v"}}))).value();
  kw::PropertyListFormat format = kw::PropertyListFormat::Xml;
  auto plist = kw::readPropertyList(archive, &format);
  ASSERT_TRUE(plist.ok());
  EXPECT_EQ(format, kw::PropertyListFormat::Binary);
  EXPECT_EQ(plist.value()["$archiver"], kw::Value("NSKeyedArchiver"));
  EXPECT_EQ(plist.value()["$top"]["root"], kw::Value(kw::dict({{"CF$UID", 1}})));
  EXPECT_EQ(plist.value()["$objects"][size_t{0}], kw::Value("$null"));
  // Written back as binary, a reference stays a UID (not a dictionary of one entry), so the
  // bytes are the same again.
  auto rewritten = kw::writePropertyList(plist.value(), kw::PropertyListFormat::Binary);
  ASSERT_TRUE(rewritten.ok());
  EXPECT_EQ(rewritten.value(), archive);
}

}  // namespace

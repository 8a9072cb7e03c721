/*
 * Checks that GAIError builds kw::Error values with the analytics domain, the given code and a
 * userInfo map, and that a wrapped error is kept under NSUnderlyingError as a nested value. It
 * also checks that GAIUtil::descriptionFromError joins domain, code and description, and gives
 * nothing for a default kw::Status.
 */
#include <gtest/gtest.h>

#include "analytics/GAIError.h"
#include "analytics/GAIUtil.h"

namespace {

TEST(GAIErrorTest, ErrorsCarryTheDomainCodeAndDetails) {
  const kw::Error plain = GAIError::errorWithCode(7);
  EXPECT_EQ(plain.domain, "com.dadoza.analytics.error");
  EXPECT_EQ(plain.code, 7);
  EXPECT_TRUE(plain.userInfo.empty());

  const kw::Error described = GAIError::errorWithCodeWithDescription(-2, "store failed");
  EXPECT_EQ(described.localizedDescription(), "store failed");

  const kw::Error file =
      GAIError::errorWithCodeWithFailedFilePath(3, "/private/var/mobile/Library/x.sql", "gone");
  EXPECT_EQ(file.userInfo.at("NSFilePath"), kw::Value("/private/var/mobile/Library/x.sql"));

  const kw::Error wrapped = GAIError::errorWithCodeWithUnderlyingError(4, file, "outer");
  // The underlying error is stored as a dictionary value, so its code and its own userInfo are
  // read back by key rather than as an error.
  EXPECT_EQ(wrapped.userInfo.at("NSUnderlyingError")["code"], kw::Value(int64_t{3}));
  EXPECT_EQ(wrapped.userInfo.at("NSUnderlyingError")["userInfo"]["NSFilePath"],
            kw::Value("/private/var/mobile/Library/x.sql"));

  EXPECT_EQ(GAIUtil::descriptionFromError(described),
            "com.dadoza.analytics.error -2: store failed");
  EXPECT_EQ(GAIUtil::descriptionFromError(kw::Status()), std::nullopt);
}

}  // namespace

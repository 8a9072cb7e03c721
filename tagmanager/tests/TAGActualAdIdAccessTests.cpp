#include <gtest/gtest.h>

#include "platform/foundation/ClassRegistry.h"
#include "platform/testing/FakeAdIdentifierManager.h"
#include "tagmanager/functions/TAGActualAdIdAccess.h"

namespace {

using kw::testing::FakeAdIdentifierManager;

// Each test runs in a process of its own: the registry and the kept manager start empty.

TEST(TAGActualAdIdAccessTest, IsFoundByNameAndAnswersThroughItsClassSide) {
  registerTagManagerClasses();
  registerTagManagerClasses();  // a second registration is harmless
  const kw::Class* access = kw::ClassRegistry::classNamed("TAGActualAdIdAccess");
  ASSERT_NE(access, nullptr);
  EXPECT_TRUE(access->respondsToSelector("retrieveId"));
  EXPECT_TRUE(access->respondsToSelector("retrieveTrackingFlag"));
  auto classSide = access->classObject<TAGAdIdAccessing>();
  ASSERT_NE(classSide, nullptr);
  kw::ClassRegistry::runLoadHooks();
  // No advertising-identifier manager on this platform: "" and NO.
  EXPECT_EQ(classSide->retrieveId(), "");
  EXPECT_FALSE(classSide->retrieveTrackingFlag());
  EXPECT_EQ(TAGActualAdIdAccess::retrieveId(), "");
}

TEST(TAGActualAdIdAccessTest, KeepsTheManagerPresentWhenItLoads) {
  auto manager =
      FakeAdIdentifierManager::registerShared("E621E1F8-C36C-495A-93FC-0C247A3E6E5F", true);
  registerTagManagerClasses();
  // Before its load the access has no manager.
  EXPECT_EQ(TAGActualAdIdAccess::retrieveId(), "");
  kw::ClassRegistry::runLoadHooks();
  // Run as one process with the other tests, the registry ran this hook already (before the
  // manager existed); the class's load is what finds it.
  TAGActualAdIdAccess::load();
  EXPECT_EQ(TAGActualAdIdAccess::retrieveId(), "E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
  EXPECT_TRUE(TAGActualAdIdAccess::retrieveTrackingFlag());
  manager->set("00000000-0000-0000-0000-000000000000", false);
  EXPECT_EQ(TAGActualAdIdAccess::retrieveId(), "00000000-0000-0000-0000-000000000000");
  EXPECT_FALSE(TAGActualAdIdAccess::retrieveTrackingFlag());
}

}  // namespace

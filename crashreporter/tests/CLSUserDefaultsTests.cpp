// The crash reporter's own store, in a fresh device root per test: its user-defaults
// semantics, its file, loading what is found there, migration from the application's
// defaults, and saves that survive being killed at any moment.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "crashreporter/CLSUserDefaults.h"
#include "platform/device/PropertyListFile.h"
#include "platform/device/UserDefaults.h"
#include "platform/testing/DeviceRootTest.h"
#include "platform/testing/ScopedBundle.h"

namespace {

// The store's file as a device path; tests turn it into a host path with hostPath, and read it
// directly to see what a save left on disk, separate from what the store holds in memory.
constexpr const char* kFilePath =
    "/private/var/mobile/Library/Application Support/com.durodezazar/CLSUserDefaults.plist";

// Each test gets a fresh device root, and the shared store is reset both before and after the
// test, so no test sees a store that another test loaded or filled.
class CLSUserDefaultsTest : public kw::testing::DeviceRootTest {
 protected:
  void SetUp() override {
    DeviceRootTest::SetUp();
    // The reset comes after the base SetUp, so the first standardUserDefaults call in a test loads
    // from this test's root.
    CLSUserDefaults::resetStandardUserDefaultsForTesting();
  }
  void TearDown() override {
    // The store is dropped before the base tear-down, so no store outlives the root it read from.
    CLSUserDefaults::resetStandardUserDefaultsForTesting();
    DeviceRootTest::TearDown();
  }
  // A new store, as the next launch would make it.
  std::shared_ptr<CLSUserDefaults> relaunch() {
    // Dropping the shared instance makes the next standardUserDefaults call build a new store that
    // reads the file again, so values that were only set in memory are gone, as after a real
    // relaunch.
    CLSUserDefaults::resetStandardUserDefaultsForTesting();
    return CLSUserDefaults::standardUserDefaults();
  }
  // Gives nullopt both when the file is missing and when it does not parse as a property list; a
  // value means the whole file was read.
  std::optional<kw::Value> fileContents() {
    kw::Result<kw::Value> read = kw::readPropertyListFile(kFilePath);
    return read ? std::optional<kw::Value>(read.value()) : std::nullopt;
  }
};

TEST_F(CLSUserDefaultsTest, KeepsValuesWithUserDefaultsSemantics) {
  auto store = CLSUserDefaults::standardUserDefaults();
  // standardUserDefaults hands out one shared store, so a second call returns the same pointer
  // until a reset.
  EXPECT_EQ(store, CLSUserDefaults::standardUserDefaults());
  EXPECT_EQ(store->filePath(), kFilePath);

  // The value comes first and the key second: this stores "text" under "s".
  store->setObject("text", "s");
  store->setObject(int64_t{1}, "n");
  store->setBool(true, "b");
  store->setObject(int64_t{0}, "zero");
  // Each row gives the expected result of both typed reads of one key: only the string gives text,
  // and boolForKey is true for the true bool and for the number 1, but false for 0, for text and
  // for a missing key.
  const struct {
    const char* key;
    std::optional<std::string> string;
    bool boolean;
  } reads[] = {{"s", "text", false},       // a text is never true
               {"n", std::nullopt, true},  // a number is never a text
               {"b", std::nullopt, true},
               {"zero", std::nullopt, false},
               {"missing", std::nullopt, false}};
  for (const auto& r : reads) {
    SCOPED_TRACE(r.key);
    EXPECT_EQ(store->stringForKey(r.key), r.string);
    EXPECT_EQ(store->boolForKey(r.key), r.boolean);
  }

  // These are three ways to remove a key: a null value, a nullopt string and an explicit remove.
  // Only "zero" is left afterwards, which shows that a stored 0 is kept and not treated as absent.
  store->setObject(kw::Value(), "s");  // nil removes
  store->setString(std::nullopt, "n");
  store->removeObjectForKey("b");
  EXPECT_TRUE(store->objectForKey("s").isNull());
  EXPECT_EQ(store->dictionaryRepresentation(), kw::dict({{"zero", int64_t{0}}}));
  store->removeAllObjects();
  EXPECT_TRUE(store->dictionaryRepresentation().empty());
}

TEST_F(CLSUserDefaultsTest, OnlySynchronizedValuesReachTheNextLaunch) {
  auto store = CLSUserDefaults::standardUserDefaults();
  // Creating the store and setting values write nothing; the file appears only once synchronize
  // succeeds.
  EXPECT_FALSE(fileContents().has_value());  // nothing is written before a save
  store->setString("F00D", "com.durodezazar.iuuid");
  ASSERT_TRUE(store->synchronize());
  // This is set after the save, so it must be missing from the file and from the relaunched store.
  store->setBool(true, "unsaved");
  EXPECT_EQ(fileContents(), kw::Value(kw::dict({{"com.durodezazar.iuuid", "F00D"}})));

  auto next = relaunch();
  // The relaunch builds a new instance, so the expected dictionary can only have come from the
  // file.
  EXPECT_NE(next, store);
  EXPECT_EQ(next->dictionaryRepresentation(), kw::dict({{"com.durodezazar.iuuid", "F00D"}}));
}

TEST_F(CLSUserDefaultsTest, StartsEmptyFromWhateverCannotBeRead) {
  const struct {
    const char* name;
    std::function<void()> prepare;
    // Loading removes a folder that stands in for the file, but leaves an unreadable file in place
    // until the next save replaces it.
    bool fileRemains;
  } cases[] = {
      {"a folder where the file belongs",
       [this] { writeFile(std::string(kFilePath) + "/inside", "x"); }, false},
      {"a damaged file", [this] { writeFile(kFilePath, "<plist><dict>"); }, true},
      {"a list that is not a dictionary",
       [] {
         ASSERT_TRUE(kw::writePropertyListFile(kFilePath, kw::Value(kw::Array{1, 2})).ok());
       },
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clearing the path and recreating its parent gives every case the same starting point,
    // whatever the previous case's save left there.
    std::filesystem::remove_all(hostPath(kFilePath));
    std::filesystem::create_directories(hostPath(kFilePath).parent_path());
    c.prepare();
    auto store = relaunch();
    EXPECT_TRUE(store->dictionaryRepresentation().empty());
    EXPECT_EQ(std::filesystem::exists(hostPath(kFilePath)), c.fileRemains);
    // The next save replaces what was there.
    store->setObject("v", "k");
    ASSERT_TRUE(store->synchronize());
    // A second relaunch reads back the save, showing that it replaced whatever was unreadable.
    EXPECT_EQ(relaunch()->dictionaryRepresentation(), kw::dict({{"k", "v"}}));
  }
}

TEST_F(CLSUserDefaultsTest, MigratesKeysOutOfTheApplicationsDefaults) {
  kw::testing::ScopedBundle bundle;
  kw::UserDefaults& application = kw::UserDefaults::standard();
  auto store = CLSUserDefaults::standardUserDefaults();

  // None of the keys there: nothing changes and nothing is saved.
  store->migrateFromNSUserDefaults({"com.durodezazar.a", "com.durodezazar.b"});
  EXPECT_TRUE(store->dictionaryRepresentation().empty());
  EXPECT_FALSE(fileContents().has_value());

  application.setObject("one", "com.durodezazar.a");
  // This key is not in the migration list, so it must stay with the application.
  application.setObject("other", "unrelated");
  // Saving first puts the key in the application's file, so a later read of that file can show
  // that migration removed it there too.
  ASSERT_TRUE(application.synchronize());
  store->migrateFromNSUserDefaults({"com.durodezazar.a", "com.durodezazar.b"});
  EXPECT_EQ(store->dictionaryRepresentation(), kw::dict({{"com.durodezazar.a", "one"}}));
  EXPECT_EQ(fileContents(), kw::Value(kw::dict({{"com.durodezazar.a", "one"}})));
  EXPECT_TRUE(application.objectForKey("com.durodezazar.a").isNull());
  EXPECT_EQ(application.stringForKey("unrelated"), "other");
  // The application's file no longer holds the key either.
  kw::Result<kw::Value> saved = kw::readPropertyListFile(application.filePath());
  ASSERT_TRUE(saved.ok());
  EXPECT_TRUE(saved.value()["com.durodezazar.a"].isNull());
}

// The application's copy is the only one on disk until the store's own save succeeds.
TEST_F(CLSUserDefaultsTest, MigrationKeepsTheApplicationsKeysWhenTheStoreCannotBeSaved) {
  kw::testing::ScopedBundle bundle;
  kw::UserDefaults& application = kw::UserDefaults::standard();
  const std::filesystem::path folder = hostPath(kFilePath).parent_path();
  std::filesystem::create_directories(folder.parent_path());
  // A plain file takes the place of the store's folder, so the store cannot create its file.
  writeFile("/private/var/mobile/Library/Application Support/com.durodezazar", "not a folder");
  auto store = relaunch();
  application.setObject("one", "com.durodezazar.a");
  ASSERT_TRUE(application.synchronize());

  // The store's save fails here, so the key stays in the application's defaults, both in memory
  // and in its file.
  store->migrateFromNSUserDefaults({"com.durodezazar.a"});
  EXPECT_FALSE(fileContents().has_value());
  EXPECT_EQ(application.stringForKey("com.durodezazar.a"), "one");
  kw::Result<kw::Value> saved = kw::readPropertyListFile(application.filePath());
  ASSERT_TRUE(saved.ok());
  EXPECT_EQ(saved.value()["com.durodezazar.a"], kw::Value("one"));

  // Once the store can be saved, the next launch's migration moves the key.
  std::filesystem::remove(folder);
  // A fresh store repeats the migration; this time its save succeeds and the key leaves the
  // application.
  relaunch()->migrateFromNSUserDefaults({"com.durodezazar.a"});
  EXPECT_EQ(fileContents(), kw::Value(kw::dict({{"com.durodezazar.a", "one"}})));
  EXPECT_TRUE(application.objectForKey("com.durodezazar.a").isNull());
}

// Eight threads each set fifty distinct keys and save at steps 0, 10, 20, 30 and 40, so saves run
// while other threads are still setting values.
TEST_F(CLSUserDefaultsTest, CallsFromManyThreadsAreSerialised) {
  auto store = CLSUserDefaults::standardUserDefaults();
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([store, t] {
      for (int i = 0; i < 50; ++i) {
        store->setObject(int64_t{i}, "t" + std::to_string(t) + "-" + std::to_string(i));
        if (i % 10 == 0) store->synchronize();
      }
    });
  }
  for (auto& thread : threads) thread.join();
  ASSERT_TRUE(store->synchronize());
  // 8 threads × 50 keys = 400; the keys are distinct because each holds both t and i, so any lost
  // set shows up as a smaller count.
  EXPECT_EQ(relaunch()->dictionaryRepresentation().size(), 400u);
}

// Reads generation numbers from the writer until one reaches `target`.
int64_t readUntil(FILE* in, int64_t target) {
  // The type is long long to match %lld. The result is below the target only if the stream ended
  // or held something that is not a number.
  long long generation = 0;
  while (generation < target && std::fscanf(in, "%lld", &generation) == 1) {
  }
  return generation;
}

TEST_F(CLSUserDefaultsTest, ASaveKilledAtAnyMomentLeavesTheOldFileOrTheNewWhole) {
  // Each round kills the writer while it is somewhere in a later save.
  for (int64_t target = 1; target <= 24; target += 1) {
    SCOPED_TRACE(target);
    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    pid_t pid = fork();
    if (pid == 0) {
      // The pipe's write end becomes the writer's standard output, where it reports generation
      // numbers. Exit code 127 marks a failed exec, which the WIFSIGNALED check then reports.
      dup2(pipeFds[1], STDOUT_FILENO);
      close(pipeFds[0]);
      execl(DEFAULTS_WRITER_PATH, DEFAULTS_WRITER_PATH, root().c_str(),
            static_cast<char*>(nullptr));
      _exit(127);
    }
    // The parent closes its copy of the write end; otherwise fscanf would block forever instead of
    // hitting end of file if the writer dies early.
    close(pipeFds[1]);
    FILE* in = fdopen(pipeFds[0], "r");
    const int64_t reached = readUntil(in, target % 6 + 1);
    // SIGKILL cannot be caught, so the writer gets no chance to finish or tidy up a save that is
    // under way.
    kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    fclose(in);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writer ended by itself: " << status;
    // This fails if the output ended before the wait value appeared, for example when exec failed.
    ASSERT_GE(reached, target % 6 + 1);

    std::optional<kw::Value> file = fileContents();
    ASSERT_TRUE(file.has_value()) << "the store file is damaged or missing";
    const int64_t* generation = (*file)["generation"].asInteger();
    ASSERT_NE(generation, nullptr);
    // The writer may have finished further saves after its last reported number, so the file can
    // be newer than reached, but never older.
    EXPECT_GE(*generation, reached);
    // The payload is 256 KiB of a single letter picked by generation modulo 26, for example 'd'
    // for generation 3, so a file that mixes two saves fails to match its own generation.
    EXPECT_EQ((*file)["payload"],
              kw::Value(std::string(256 * 1024, static_cast<char>('a' + *generation % 26))));
    // A relaunched store must load the same generation that the file shows.
    EXPECT_EQ(relaunch()->objectForKey("generation"), kw::Value(*generation));
  }
}

}  // namespace

// Saved containers and bundle defaults: real files in a temporary device root and a test
// bundle; results delivered on the main queue; saves replaced whole, even by a killed child.
#include "tagmanager/container/TAGResourceStorageImpl.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>

#include "platform/device/ApplicationDirectories.h"
#include "platform/device/DeviceRoot.h"
#include "platform/device/FileManager.h"
#include "platform/testing/DeviceRootTest.h"
#include "platform/testing/HiddenCase.h"
#include "platform/testing/ScopedBundle.h"
#include "platform/testing/Spin.h"
#include "tagmanager/container/TAGPreviewManager.h"
#include "tagmanager/tests/TAGContainerTestSupport.h"
#include "tagmanager/tests/TAGDataLayerTest.h"

namespace {

using tagtest::constantsResource;
using tagtest::savedRecord;

// Device path of the folder that holds saved copies. The copy for container KW-S1 is the file
// resource_KW-S1 in it, written both by the storage and by writeFile in these tests.
const std::string kSavedDir = kw::applicationSupportDirectory() + "/Dadoza/TagManager";

// Records what the storage reports to its load callback.
class DiskRecorder : public TAGLoadCallback<TAGPResourceWithMetadata> {
 public:
  // The tests expect exactly one call per load, so a second start would show up as a count of 2.
  void startLoad() override { ++starts; }
  // Copies the loaded record so it outlives the callback, then sets done, which the spin loop in
  // loadFromDisk waits on.
  void onSuccess(const TAGLoaded<TAGPResourceWithMetadata>& loaded) override {
    record = *loaded.message;
    done = true;
  }
  // In the cases below, code 1 comes with no usable file on disk, and 2 with a file that does not
  // parse as a whole record.
  void onFailure(int64_t code) override {
    failure = code;
    done = true;
  }
  std::atomic<int> starts{0};
  std::optional<TAGPResourceWithMetadata> record;
  // Stays 0 on success, which is how the case table below encodes success.
  int64_t failure = 0;
  bool done = false;
};

class TAGResourceStorageTest : public kw::testing::DeviceRootTest {
 protected:
  // The recording logger is installed before the storage exists, so anything the storage logs is
  // captured. The recorder is attached before any load starts.
  void SetUp() override {
    DeviceRootTest::SetUp();
    logger_ = tagtest::RecordingLogger::install();
    storage_ = TAGResourceStorageImpl::initWithContainerId("KW-S1");
    recorder_ = std::make_shared<DiskRecorder>();
    storage_->setLoadCallback(recorder_);
  }

  // Returns once the recorder reports success or failure. An ASSERT failing inside this helper
  // ends only the helper, so callers still check the recorder themselves.
  void loadFromDisk() {
    storage_->loadResourceFromDiskInBackground();
    ASSERT_TRUE(kw::testing::spinMainUntil([&] { return recorder_->done; }));
  }
  // The same saved file as a host filesystem path, for std::filesystem calls that do not go
  // through the device root.
  std::string savedHostPath() const { return hostPath(kSavedDir + "/resource_KW-S1").string(); }
  // Binary mode keeps bytes such as \xff exactly as given. The file lands in the fixture's own
  // test bundle.
  void writeBundleFile(const std::string& name, const std::string& bytes) {
    std::ofstream(bundle_.path() / name, std::ios::binary) << bytes;
  }

  kw::testing::ScopedBundle bundle_;
  std::shared_ptr<tagtest::RecordingLogger> logger_;
  std::shared_ptr<TAGResourceStorageImpl> storage_;
  std::shared_ptr<DiskRecorder> recorder_;
};

// Each case prepares the disk, loads once with a fresh recorder, and checks the code. Success
// gives 0 with the stored stamp 1000, nothing readable gives 1, and bytes that are not a whole
// record give 2. A log line is checked only where one is named.
TEST_F(TAGResourceStorageTest, SavedCopyOutcomes) {
  const std::string good = savedRecord(constantsResource({{"a", "1"}}), 1000).SerializeAsString();
  // The resource is present but the time stamp is unset. SerializePartialAsString writes it
  // despite the missing required field, so the load meets exactly that gap.
  TAGPResourceWithMetadata noTimeStamp;
  noTimeStamp.mutable_resource();
  struct Case {
    const char* name;
    std::optional<std::string> file;  // nullopt: none
    bool previewed;
    int64_t failure;  // 0: success
    const char* line;
  } cases[] = {
      {"no file", std::nullopt, false, 1, "D Resource not on disk"},
      {"a whole record", good, false, 0, nullptr},
      {"half a record", good.substr(0, good.size() / 2), false, 2, nullptr},
      {"required field missing", noTimeStamp.SerializePartialAsString(), false, 2,
       "W Resource from disk not initialized."},
      {"garbage", std::string("\xff\xff\xff\xff", 4), false, 2, nullptr},
      {"previewed", good, true, 1, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the previous case's file. Removing a missing file is not an error, which the first
    // case needs.
    std::filesystem::remove(savedHostPath());
    if (c.file) writeFile(kSavedDir + "/resource_KW-S1", *c.file);
    // While a preview for KW-S1 is active, the load reports 1 even though a whole record is on
    // disk.
    if (c.previewed) {
      ASSERT_TRUE(TAGPreviewManager::instance()->generatePreviewDataForUrl(
          "tagmanager.c.com.kernwell.tests://preview/p?id=KW-S1&duz_auth=x&duz_preview=1"));
    }
    // A fresh recorder per case, so record and failure start empty and starts counts only this
    // load.
    recorder_ = std::make_shared<DiskRecorder>();
    storage_->setLoadCallback(recorder_);
    loadFromDisk();
    // Cleared before the expectations so an active preview never carries into the next case.
    TAGPreviewManager::instance()->clear();
    EXPECT_EQ(recorder_->starts, 1);
    EXPECT_EQ(recorder_->failure, c.failure);
    if (c.failure == 0) {
      ASSERT_TRUE(recorder_->record);
      EXPECT_EQ(recorder_->record->time_stamp(), 1000);
    }
    if (c.line) {
      EXPECT_TRUE(logger_->contains(c.line));
    }
  }
}

// Twenty queued saves, then one with stamp 99. Once that last save reports success, a load must
// find stamp 99: the saves ran in queued order and each replaced the file.
TEST_F(TAGResourceStorageTest, SavesReplaceTheFileWholeInOrder) {
  for (int i = 1; i <= 20; ++i) {
    storage_->saveResourceToDiskInBackground(
        i, tagtest::savedParts(constantsResource({{"n", std::to_string(i)}})));
  }
  // Turns true only on a successful completion. A failed save leaves it false, and the spin then
  // fails the assert.
  bool saved = false;
  storage_->saveResourceToDiskInBackground(
      99, tagtest::savedParts(constantsResource({{"n", "last"}})), [&](bool ok) { saved = ok; });
  ASSERT_TRUE(kw::testing::spinMainUntil([&] { return saved; }));
  loadFromDisk();
  ASSERT_TRUE(recorder_->record);
  EXPECT_EQ(recorder_->record->time_stamp(), 99);
  // Only the saved copy is in the folder: no temporary file is left behind.
  const auto entries = kw::FileManager::contentsOfDirectory(kSavedDir);
  ASSERT_TRUE(entries.ok());
  EXPECT_EQ(entries.value(), std::vector<std::string>{"resource_KW-S1"});
}

// A save writes the record from the parts a container shares, byte for byte what the record
// itself serialises to.
TEST(TAGSupplementedResourcePartsTest, TheRecordOfThePartsIsTheRecordsOwnSerialisation) {
  // One answer with a resource and two supplementals, the second carrying only a name.
  TAGPSupplementedResource answer = tagtest::answerWith(constantsResource({{"a", "1"}}, "v3"));
  TAGPSupplemental* supplemental = answer.add_supplemental();
  supplemental->set_name("gaExperiment:1");
  *supplemental->mutable_value() = *tagtest::str("x");
  answer.add_supplemental()->set_name("other");
  const auto shared = std::make_shared<const TAGPSupplementedResource>(answer);
  // Aliasing shared_ptrs: resource and supplementals point into the one shared answer and keep it
  // alive without copying it.
  const auto resource = std::shared_ptr<const TAGPResource>(shared, &shared->resource());
  const auto supplementals = std::shared_ptr<const TAGSupplementedResourceParts::Supplementals>(
      shared, &shared->supplemental());
  struct Case {
    const char* name;
    TAGSupplementedResourceParts parts;
  };
  // Parts are left out one at a time. An empty fingerprint string is still given, which differs
  // from nullopt.
  const Case cases[] = {
      {"nothing", {}},
      {"a resource", {resource, nullptr, std::nullopt}},
      {"an empty fingerprint", {resource, nullptr, std::string()}},
      {"everything", {resource, supplementals, std::string("fp-1")}},
      {"supplementals alone", {nullptr, supplementals, std::string("fp-2")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The expected record is built by hand. The stamp passes through as -7, and the resource field
    // is present but empty. The supplemented resource is present even with no parts, and each part
    // is copied in only when the parts hold it.
    TAGPResourceWithMetadata record;
    record.set_time_stamp(-7);
    record.mutable_resource();
    TAGPSupplementedResource* supplemented = record.mutable_supplemented_resource();
    if (c.parts.resource) *supplemented->mutable_resource() = *c.parts.resource;
    if (c.parts.supplementals) *supplemented->mutable_supplemental() = *c.parts.supplementals;
    // Runs for the empty string too, so an empty fingerprint is serialised as present.
    if (c.parts.fingerprint) supplemented->set_fingerprint(*c.parts.fingerprint);
    EXPECT_EQ(c.parts.serializedRecord(-7), record.SerializeAsString());
  }
}

// Something other than a file where the saved copy belongs (a damaged folder) is no saved
// copy: the next save takes its place instead of failing for good.
TEST_F(TAGResourceStorageTest, AnItemOfAnotherKindInTheSavedCopysPlaceGivesWayToTheSave) {
  // Each case puts an item of another kind at this path before saving.
  const std::string saved = kSavedDir + "/resource_KW-S1";
  struct Case {
    const char* name;
    std::function<void()> place;
  };
  const Case cases[] = {
      {"folder", [&] { writeFile(saved + "/inner", "x"); }},
      {"dangling link",
       [&] { ASSERT_TRUE(kw::FileManager::createSymbolicLink(saved, "/nowhere/x").ok()); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Removes what the previous case left. The result is ignored because nothing is there in the
    // first case.
    kw::FileManager::removeItem(saved).ignore();
    // The folder must exist before place() puts an item in it. On later passes it already exists,
    // and createDirectory must still report ok.
    ASSERT_TRUE(kw::FileManager::createDirectory(kSavedDir).ok());
    c.place();
    // Kept apart from ok so the wait also ends on a failed save, and the failure then shows in
    // EXPECT_TRUE(ok).
    bool done = false;
    bool ok = false;
    storage_->saveResourceToDiskInBackground(7, tagtest::savedParts(constantsResource({})),
                                             [&](bool result) {
                                               ok = result;
                                               done = true;
                                             });
    ASSERT_TRUE(kw::testing::spinMainUntil([&] { return done; }));
    EXPECT_TRUE(ok);
    // A new recorder for the reload, since the earlier one is already done. Stamp 7 shows the save
    // took the item's place.
    recorder_ = std::make_shared<DiskRecorder>();
    storage_->setLoadCallback(recorder_);
    loadFromDisk();
    ASSERT_TRUE(recorder_->record);
    EXPECT_EQ(recorder_->record->time_stamp(), 7);
  }
}

// With a file in the way of the Dadoza folder, a load reports 1 rather than 2. A save then
// completes with false and logs a create-directory error.
TEST_F(TAGResourceStorageTest, AFolderThatCannotBeMadeIsNoSavedCopy) {
  // A file where the "Dadoza" folder should be.
  writeFile(kw::applicationSupportDirectory() + "/Dadoza", "in the way");
  loadFromDisk();
  EXPECT_EQ(recorder_->failure, 1);
  // Starts true so the wait ends only when the completion reports false.
  bool saved = true;
  storage_->saveResourceToDiskInBackground(1, tagtest::savedParts(constantsResource({})),
                                           [&](bool ok) { saved = ok; });
  ASSERT_TRUE(kw::testing::spinMainUntil([&] { return !saved; }));
  bool createLine = false;
  for (const std::string& line : logger_->messages()) {
    createLine = createLine || line.starts_with("E Create directory error: ");
  }
  EXPECT_TRUE(createLine);
}

// The test chains the loaders as binary, then plist, then json, so the first file present answers.
// A loader gives nothing when its file is missing, and with no files the form stays empty.
TEST_F(TAGResourceStorageTest, BundleDefaultsInOrderOfPreference) {
  const TAGPResource binary = constantsResource({{"form", "binary"}});
  struct Case {
    const char* name;
    bool binaryFile, plistFile, jsonFile;
    const char* expected;  // the form that answers, or "" for none
  } cases[] = {
      {"binary and json", true, false, true, "binary"},
      {"plist and json", false, true, true, "plist"},
      {"json only", false, false, true, "json"},
      {"nothing", false, false, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh bundle per case, so files written for earlier cases are gone.
    kw::testing::ScopedBundle bundle;
    auto write = [&](const std::string& name, const std::string& bytes) {
      std::ofstream(bundle.path() / name, std::ios::binary) << bytes;
    };
    if (c.binaryFile) write("KW-B", binary.SerializeAsString());
    if (c.plistFile) {
      write(
          "KW-B.plist",
          R"(<?xml version="1.0" encoding="UTF-8"?><plist version="1.0"><dict><key>form</key><string>plist</string></dict></plist>)");
    }
    if (c.jsonFile) write("KW-B.json", R"({"form": "json"})");
    auto storage = TAGResourceStorageImpl::initWithContainerId("KW-B");
    std::string form;
    if (auto resource = storage->loadResourceFromContainerFile("KW-B")) {
      form = "binary";
    } else if (auto plist = storage->loadExpandedResourceFromPlistFile("KW-B")) {
      // The key form in the file converts into a macro of that name. Without it, the form stays
      // empty.
      form = plist->macrosByName("form") ? "plist" : "";
    } else if (auto json = storage->loadExpandedResourceFromJsonFile("KW-B")) {
      form = json->macrosByName("form") ? "json" : "";
    }
    EXPECT_EQ(form, c.expected);
  }
}

// Unreadable binary gives nothing. JSON that does not parse gives an empty resource, and so does a
// plist file that is no dictionary. JSON that parses to an unsupported array gives nothing and
// logs a warning.
TEST_F(TAGResourceStorageTest, BadBundleFilesGiveNothingOrAnEmptyResource) {
  writeBundleFile("KW-S1", "not a resource at all \xff\xff");
  writeBundleFile("KW-S1.json", "{ broken");
  writeBundleFile("KW-S1.plist", R"({"list": [1]})");
  EXPECT_FALSE(storage_->loadResourceFromContainerFile("KW-S1"));
  const TAGExpandedResourcePtr json = storage_->loadExpandedResourceFromJsonFile("KW-S1");
  ASSERT_TRUE(json);
  EXPECT_TRUE(json->macros().empty());
  // A property list that is no dictionary converts as nothing: an empty resource.
  const TAGExpandedResourcePtr plist = storage_->loadExpandedResourceFromPlistFile("KW-S1");
  ASSERT_TRUE(plist);
  EXPECT_TRUE(plist->macros().empty());
  writeBundleFile("KW-S2.json", R"({"list": [1]})");
  EXPECT_FALSE(storage_->loadExpandedResourceFromJsonFile("KW-S2"));
  EXPECT_TRUE(logger_->contains(
      "W Error reading resource from json file: NotSupportedException: Type NSArray is not "
      "supported"));
}

// Saves two alternating records of different sizes, writing a byte to the progress pipe after
// each, until it is killed.
TEST(TAGResourceStorageChild, DISABLED_SavesUntilKilled) {
  // Reads the storage root and the pipe's write descriptor from the environment; outside the kill
  // test both are unset and the case skips. The DISABLED_ prefix keeps gtest from running it in
  // normal runs.
  const char* root = std::getenv("KW_TAG_STORAGE_ROOT");
  const char* progress = std::getenv("KW_TAG_STORAGE_PROGRESS");
  if (root == nullptr || progress == nullptr) GTEST_SKIP() << "run by the kill test only";
  // Uses the parent's device root, so parent and child share one saved file for KW-K.
  kw::DeviceRoot::setPath(root);
  std::map<std::string, std::string> small{{"v", "small"}}, large;
  // 2000 entries of 40 bytes against a single entry. A torn save would leave neither stamp, or no
  // record at all.
  for (int i = 0; i < 2000; ++i) large["k" + std::to_string(i)] = std::string(40, 'x');
  const TAGPResourceWithMetadata records[] = {savedRecord(constantsResource(small), 1),
                                              savedRecord(constantsResource(large), 2)};
  auto storage = TAGResourceStorageImpl::initWithContainerId("KW-K");
  // Stamps alternate 1, 2, 1, and so on. Exit code 3 means a save failed and 2 that the progress
  // byte could not be written. _exit leaves without gtest teardown or atexit handlers.
  for (int i = 0;; ++i) {
    if (!storage->saveResourceToDisk(records[i % 2])) ::_exit(3);
    if (::write(std::atoi(progress), "x", 1) != 1) ::_exit(2);
  }
}

// For each count, the parent waits for that many finished saves and kills the child with SIGKILL,
// which cannot be caught. It then expects a whole record with stamp 1 or 2.
TEST_F(TAGResourceStorageTest, AChildKilledWhileSavingLeavesTheOldFileOrTheNew) {
  for (int killAfter : {1, 2, 3, 5, 8, 13}) {
    SCOPED_TRACE(killAfter);
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    const pid_t child =
        kw::testing::startHiddenCase("TAGResourceStorageChild.DISABLED_SavesUntilKilled",
                                     {{"KW_TAG_STORAGE_ROOT", root().string()},
                                      {"KW_TAG_STORAGE_PROGRESS", std::to_string(pipeFds[1])}});
    ASSERT_GT(child, 0);
    ::close(pipeFds[1]);
    char byte;
    // Each byte marks one finished save. Because the parent closed its write end, read returns 0
    // if the child dies early, and the assert fails instead of blocking.
    for (int i = 0; i < killAfter; ++i) ASSERT_EQ(::read(pipeFds[0], &byte, 1), 1);
    ::kill(child, SIGKILL);
    // Reaps the killed child before the file is read, so no save is still running.
    int status = 0;
    ::waitpid(child, &status, 0);
    ::close(pipeFds[0]);

    // A fresh storage reads the file the child left. killAfter is at least 1, so one save has
    // finished and a file exists.
    auto storage = TAGResourceStorageImpl::initWithContainerId("KW-K");
    const TAGTypeOrFailure<TAGPResourceWithMetadata> loaded = storage->loadResourceFromDisk();
    ASSERT_TRUE(loaded.type()) << "failure " << loaded.failure();
    const int64_t stamp = loaded.type()->time_stamp();
    EXPECT_TRUE(stamp == 1 || stamp == 2);
  }
}

}  // namespace

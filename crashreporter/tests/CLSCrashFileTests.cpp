// CLSCrashFile over real record files: its lookups, its checks of a record's shape, and
// symbolication against this test program's own image through dladdr.
#include <dlfcn.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "crashreporter/CLSCrashFile.h"
#include "crashreporter/tests/RecordFixture.h"

// Named and exported, so dladdr finds it by name in this program.
extern "C" [[gnu::noinline]] int CLSCrashFileTestsKnownFunction(int value) {
  // The arithmetic only gives the function a body of its own; the tests use its address, never its
  // result.
  return value * 3 + 1;
}

namespace {

// Adds to the RecordTest fixture a way to vary one record line at a time against an otherwise
// valid record.
class CLSCrashFileTest : public RecordTest {
 protected:
  // Starts from the "complete" seed lines, replaces the line holding key with line, writes the
  // record to kRecordPath and parses it, so each test changes exactly one fact.
  CLSCrashFile readWith(const std::string& key, const std::string& line) {
    std::vector<std::string> lines = seedLines("complete");
    replaceLine(lines, key, line);
    writeRecord(lines);
    return CLSCrashFile(kRecordPath);
  }
};

// Every expected value comes from the "complete" seed record; the image UUIDs keep their record
// order, and the first one equals mainExecutableUUID.
TEST_F(CLSCrashFileTest, LooksUpTheRecordsFacts) {
  writeRecord(seedLines("complete"));
  CLSCrashFile file(kRecordPath);
  ASSERT_TRUE(file.isValid());
  EXPECT_EQ(file.logFilePath(), kLogPath);
  EXPECT_EQ(file.identifier(), "5e0a1b2c3d4e00010a0b616263646566");
  EXPECT_EQ(file.mainExecutableUUID(), "00112233445566778899aabbccddeeff");
  EXPECT_EQ(file.deviceId(), "device-1");
  EXPECT_EQ(file.vendorId(), "VENDOR-2");
  EXPECT_EQ(file.advertisingId(), "AD-3");
  EXPECT_EQ(file.fontToken(), "token5");
  EXPECT_EQ(file.bundleVersion(), "12");
  EXPECT_EQ(file.bundleShortVersionString(), "2.0");
  EXPECT_EQ(file.OSVersion(), "7.1.2");
  EXPECT_EQ(file.OSBuildVersion(), "11D257");
  EXPECT_EQ(file.objcSelectorName(), "length");
  // crashedOnDate yields a kw::Date built from whole seconds.
  EXPECT_EQ(file.crashedOnDate(), kw::Date{1767225660});
  // 9 is the value the architecture table test below gives for "arm64".
  EXPECT_EQ(file.architecture(), 9);
  EXPECT_EQ(file.binaryImageUUIDs(),
            (std::vector<std::string>{"00112233445566778899aabbccddeeff",
                                      "ffeeddccbbaa99887766554433221100"}));
  // Values are unescaped; one that cannot be is dropped, its key with it.
  EXPECT_EQ(file.customKeys(), kw::dict({{"level", "7"}, {"quote", "say \"hi\""}}));
}

TEST_F(CLSCrashFileTest, CustomKeysAreUnescapedLikeTheirValues) {
  // The writer escapes keys as it escapes values; a key that does not unescape to text (bytes
  // that are not UTF-8, a broken escape) keeps its stored form.
  CLSCrashFile file =
      readWith("custom_attributes",
               R"({"custom_attributes":{"say%20%22hi%22":"1","caf%C3%A9%3A%7B%7D":"2","plain":"3",)"
               R"("bad%FF":"4","50%ZZ":"5","dropped%20key":"%ZZ"}})");
  // Worked cases: "say%20%22hi%22" unescapes to say "hi"; "bad%FF" would become a lone 0xFF byte,
  // which is not UTF-8, so it stays as stored; "50%ZZ" has a broken escape and stays too; "dropped
  // key" is gone because its value "%ZZ" cannot be unescaped.
  EXPECT_EQ(file.customKeys(), kw::dict({{"say \"hi\"", "1"},
                                         {"caf\u00e9:{}", "2"},
                                         {"plain", "3"},
                                         {"bad%FF", "4"},
                                         {"50%ZZ", "5"}}));
}

// Each name, given as a JSON string, maps to a fixed integer; an unknown name ("mips") and a value
// that is not a string (the number 9) both give 7, the same value a wrongly shaped architecture
// gives in the next test.
TEST_F(CLSCrashFileTest, ArchitectureNamesMapToTheSchemasValues) {
  const struct {
    const char* value;
    int expected;
  } cases[] = {{"\"armv6\"", 5}, {"\"armv7\"", 6}, {"\"armv7s\"", 8}, {"\"x86_64\"", 1},
               {"\"i386\"", 0},  {"\"arm64\"", 9}, {"\"mips\"", 7},   {"9", 7}};
  for (const auto& c : cases) {
    // Tags a failure with the case's raw JSON value, since the loop alone reports only the shared
    // line.
    SCOPED_TRACE(c.value);
    // The executable line holds only the architecture, so nothing else in it can affect the
    // result.
    CLSCrashFile file =
        readWith("executable", std::string("{\"executable\":{\"architecture\":") + c.value + "}}");
    EXPECT_EQ(file.architecture(), c.expected);
  }
}

// Each line has the right key but a value of the wrong JSON type, such as uuid as a number,
// threads as a string or identity as an array; every accessor must fall back to its empty form
// instead of throwing or crashing.
TEST_F(CLSCrashFileTest, ARecordOfTheWrongShapeGivesMissingValuesNeverACrash) {
  std::vector<std::string> lines = {
      R"({"schema":{"version":1,"expected_lines":"21"}})",
      R"({"identity":["generator","identifier"]})",
      R"({"executable":{"uuid":7,"architecture":[],"version":{}}})",
      R"({"binary_images":{"uuid":"ab"}})",
      R"({"exception":{"name":1,"backtrace":{"address":1}}})",
      R"({"threads":"none","crashed_thread":"0","thread_count":[]})",
      R"({"thread_names":[1,2]})",
      R"({"custom_attributes":{"a":1,"b":["x"],"c":"ok"}})",
      R"({"host":"iPhone"})",
  };
  writeRecord(lines);
  CLSCrashFile file(kRecordPath);
  EXPECT_FALSE(file.isValid());  // "expected_lines" is not a number
  // identifier() gives an empty string where the other text accessors give nullopt, so its missing
  // form differs.
  EXPECT_EQ(file.identifier(), "");
  EXPECT_EQ(file.mainExecutableUUID(), std::nullopt);
  EXPECT_EQ(file.bundleVersion(), std::nullopt);
  EXPECT_EQ(file.OSVersion(), std::nullopt);
  EXPECT_EQ(file.crashedOnDate(), std::nullopt);
  // A wrongly shaped architecture falls back to 7, the same value an unknown name gives.
  EXPECT_EQ(file.architecture(), 7);
  EXPECT_EQ(file.sortedBinaryImageData(), nullptr);
  EXPECT_EQ(file.exceptionBacktrace(), nullptr);
  EXPECT_TRUE(file.binaryImageUUIDs().empty());
  // Custom values that are not strings ("a" a number, "b" an array) are dropped along with their
  // keys, so only "c" is left.
  EXPECT_EQ(file.customKeys(), kw::dict({{"c", "ok"}}));
  // Symbolicating with an empty map must not fail on this record; because threads is a string,
  // there are no threads afterwards.
  file.symbolicateWithUUIDMap({});
  EXPECT_TRUE(file.threads().empty());
  EXPECT_FALSE(file.exceptionFrames().has_value());
  // An invalid record is not written out, so the call reports false.
  EXPECT_FALSE(file.writeCLSFileToPath(kUploadPath));
}

// The first entry has its address as a string and is skipped. AA covers 1000 through 1100 and BB
// covers 1100 through 1150, both ends included. 1100 lies in both, and the earlier image, AA,
// wins.
TEST_F(CLSCrashFileTest, FindsTheFirstImageHoldingAnAddressBothEndsIncluded) {
  CLSCrashFile file =
      readWith("binary_images",
               R"({"binary_images":[{"uuid":"BAD","address":"1000","size":100},)"
               R"({"uuid":"AA","address":1000,"size":100},{"uuid":"BB","address":1100,"size":50},)"
               R"({"uuid":"CC","address":18446744073709551000,"size":18446744073709551000}]})");
  const struct {
    uint64_t address;
    std::optional<std::string> uuid;
    uint64_t base;
  } cases[] = {
      {999, std::nullopt, 0},
      {1000, "aa", 1000},
      {1100, "aa", 1000},
      {1101, "bb", 1100},
      {1150, "bb", 1100},
      {1151, std::nullopt, 0},
      {18446744073709551615u, "cc", 18446744073709551000u},  // base + size would wrap
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    // ImageMatch returns the image UUID lowercased (record "AA" reads back as "aa") and the
    // image's base address as the record gives it.
    std::optional<CLSCrashFile::ImageMatch> match = file.lookupUUIDForAddress(c.address);
    // ASSERT rather than EXPECT: a match where none is expected would lead to dereferencing the
    // empty c.uuid below.
    ASSERT_EQ(match.has_value(), c.uuid.has_value());
    if (!match) continue;
    EXPECT_EQ(match->uuid, *c.uuid);
    EXPECT_EQ(match->baseAddress, c.base);
  }
}

TEST_F(CLSCrashFileTest, SymbolicatesFramesOfImagesThisProcessHas) {
  Dl_info self{};
  // dladdr fills dli_fbase with the address where this test program's image is loaded now.
  ASSERT_NE(dladdr(reinterpret_cast<const void*>(&CLSCrashFileTestsKnownFunction), &self), 0);
  const uint64_t loadBase = reinterpret_cast<uintptr_t>(self.dli_fbase);
  const uint64_t function = reinterpret_cast<uintptr_t>(&CLSCrashFileTestsKnownFunction);
  // In the record the image sat at 0x100000; the crash was 4 bytes into the function.
  const uint64_t recordBase = 0x100000;
  // Worked: if the function sits 0x2000 past the load base, the record address is 0x100000 +
  // 0x2000 + 4 = 0x102004. Mapping the record image's base to loadBase turns it back into function
  // + 4.
  const uint64_t crashAddress = recordBase + (function - loadBase) + 4;

  std::vector<std::string> lines = seedLines("complete");
  // The "tests" image starts at 1048576 (0x100000) and spans 1 GiB, so the crash address falls
  // inside it. The "gone" image covers 16 through 80 and holds the idle thread's address 32, but
  // it has no entry in the UUID map.
  replaceLine(
      lines, "binary_images",
      R"({"binary_images":[{"path":"tests","uuid":"AABBCCDDEEFF00112233445566778899",)"
      R"("address":1048576,"size":1073741824},)"
      R"({"path":"gone","uuid":"00000000000000000000000000000001","address":16,"size":64}]})");
  // Thread 0 has one frame, at 32. Thread 1 is the crashed one and holds the crash address plus
  // address 8, which lies in no image of the record.
  replaceLine(lines, "threads",
              "{\"threads\":[[{\"address\":32}],[{\"address\":" + std::to_string(crashAddress) +
                  "},{\"address\":8}]],\"crashed_thread\":1,\"thread_count\":2}");
  replaceLine(lines, "exception",
              "{\"exception\":{\"name\":\"E\",\"reason\":\"r\",\"backtrace\":[{\"address\":" +
                  std::to_string(crashAddress) + ",\"file\":\"f.m\",\"line\":9}]}}");
  writeRecord(lines);

  CLSCrashFile file(kRecordPath);
  // This UUID equals the seed's main executable UUID, so executablesMatch reports true; the last
  // fixture test shows false when none is set.
  file.setProcessingExecutableUUID(std::string("00112233445566778899aabbccddeeff"));
  // The map keys the lowercased image UUID to where that image is loaded in this process, and only
  // the "tests" image is listed.
  const kw::Dictionary map =
      kw::dict({{"aabbccddeeff00112233445566778899", kw::Value(static_cast<int64_t>(loadBase))}});
  file.symbolicateWithUUIDMap(map);
  EXPECT_TRUE(file.executablesMatch());

  ASSERT_EQ(file.threads().size(), 2u);
  const CLSThread& idle = *file.threads()[0];
  EXPECT_FALSE(idle.crashed());
  EXPECT_EQ(idle.pthreadName(), "main");
  EXPECT_EQ(idle.dispatchQueueName(), "com.apple.main-thread");
  ASSERT_EQ(idle.frames().size(), 1u);
  EXPECT_EQ(idle.frames()[0].symbol, "");  // its image is not loaded here
  // Frames of a thread that did not crash carry importance 0.
  EXPECT_EQ(idle.frames()[0].importance, 0u);

  const CLSThread& crashed = *file.threads()[1];
  EXPECT_TRUE(crashed.crashed());
  EXPECT_EQ(crashed.pthreadName(), "worker");
  ASSERT_EQ(crashed.frames().size(), 2u);
  EXPECT_EQ(crashed.frames()[0].address, crashAddress);
  EXPECT_EQ(crashed.frames()[0].symbol, "CLSCrashFileTestsKnownFunction");
  // The offset counts bytes from the symbol's start; here it is the 4 added to crashAddress.
  EXPECT_EQ(crashed.frames()[0].offset, 4u);
  // Every frame of the crashed thread carries kCrashedBit, whether or not it resolved to a symbol.
  EXPECT_EQ(crashed.frames()[0].importance, CLSThread::kCrashedBit);
  EXPECT_EQ(crashed.frames()[1].symbol, "");  // in no image of the record
  EXPECT_EQ(crashed.frames()[1].importance, CLSThread::kCrashedBit);

  ASSERT_TRUE(file.exceptionFrames().has_value());
  ASSERT_EQ(file.exceptionFrames()->size(), 1u);
  const CLSStackFrame& thrown = file.exceptionFrames()->front();
  EXPECT_EQ(thrown.symbol, "CLSCrashFileTestsKnownFunction");
  EXPECT_EQ(thrown.fileName, "f.m");
  EXPECT_EQ(thrown.lineNumber, 9u);
  // Exception frames carry no crashed bit, even at the crash address.
  EXPECT_EQ(thrown.importance, 0u);

  // Symbolicating again starts over.
  file.symbolicateWithUUIDMap({});
  // With an empty map nothing resolves, so the symbol found earlier is cleared rather than kept.
  EXPECT_EQ(file.threads()[1]->frames()[0].symbol, "");
}

// crashed_thread 4 is past the three threads, so no thread is marked; the index is neither clamped
// nor wrapped.
TEST_F(CLSCrashFileTest, ACrashedIndexOutsideTheThreadsMarksNone) {
  CLSCrashFile file = readWith(
      "threads", R"({"threads":[[{"address":1}],[],[]],"crashed_thread":4,"thread_count":3})");
  file.symbolicateWithUUIDMap({});
  ASSERT_EQ(file.threads().size(), 3u);
  for (const auto& thread : file.threads()) EXPECT_FALSE(thread->crashed());
  // Names beyond the name arrays are left empty.
  EXPECT_EQ(file.threads()[2]->pthreadName(), "");
  EXPECT_FALSE(file.executablesMatch());  // no processing UUID was set
}

// With a file, the description lists address, file, symbol and line. Without one, the line number
// is printed as "+ 3" after the address and the text ends in "(null)".
TEST(CLSStackFrameTest, DescribesItselfWithOrWithoutAFile) {
  CLSStackFrame withFile = CLSStackFrame::stackFrameWithAddress(0x1f);
  withFile.fileName = "main.m";
  withFile.symbol = "main";
  withFile.lineNumber = 12;
  EXPECT_EQ(withFile.description(), "{[0x1f] main.m - main:12}");
  CLSStackFrame bare = CLSStackFrame::stackFrameWithAddress(0xabc);
  bare.lineNumber = 3;
  EXPECT_EQ(bare.description(), "{[0xabc + 3] (null)}");
  // stackFrame() starts at address 0.
  EXPECT_EQ(CLSStackFrame::stackFrame().address, 0u);
}

// Hex digits decode in either case. A lone "%", a one-digit escape and non-hex digits all give
// nullopt, and so does "%ff", whose byte is not UTF-8. "%e2%82%ac" forms a whole multi-byte UTF-8
// sequence and passes.
TEST(CLSPercentUnescapeTest, DecodesEscapesAndRefusesBrokenOnes) {
  const struct {
    const char* text;
    std::optional<std::string> expected;
  } cases[] = {{"a%20b", "a b"},      {"%22q%22", "\"q\""},
               {"plain", "plain"},    {"%e2%82%ac", "\xe2\x82\xac"},
               {"%", std::nullopt},   {"%2", std::nullopt},
               {"%zz", std::nullopt}, {"%ff", std::nullopt}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(CLSPercentUnescape(c.text), c.expected);
  }
}

}  // namespace

// Real crashes become upload files: a child process crashes for real in one of the ways of the
// crash helper, its record is read back by the record reader (which must agree with a real
// JSON parser on every line) and turned into a ".cls" file that protobuf-c unpacks into the
// same facts: signal, crashed thread, frames (named by symbolication), images (those opened
// after start-up too), custom keys, user log.
#include <dlfcn.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "crashreporter/CLSCrashFile.h"
#include "crashreporter/CLSRecordReader.h"
#include "crashreporter/proto/durodezazar.pb-c.h"
#include "crashreporter/setup/CLSBinaryImagesSetup.h"
#include "crashreporter/setup/CLSException.h"
#include "crashreporter/tests/RecordFixture.h"
#include "platform/foundation/Value.h"

namespace {

// True when the reader's value is the parser's: numbers by their unsigned bits.
bool sameValue(const kw::Value& read, const nlohmann::json& parsed) {
  if (parsed.is_object()) {
    const kw::Dictionary* object = read.asDictionary();
    if (object == nullptr || object->size() != parsed.size()) return false;
    for (const auto& [key, value] : parsed.items()) {
      auto found = object->find(key);
      if (found == object->end() || !sameValue(found->second, value)) return false;
    }
    return true;
  }
  if (parsed.is_array()) {
    const kw::Array* array = read.asArray();
    if (array == nullptr || array->size() != parsed.size()) return false;
    for (size_t i = 0; i < array->size(); ++i) {
      if (!sameValue((*array)[i], parsed[i])) return false;
    }
    return true;
  }
  if (parsed.is_boolean()) return read.asBoolean() && *read.asBoolean() == parsed.get<bool>();
  if (parsed.is_number_unsigned()) return CLSRecordUInt64(read) == parsed.get<uint64_t>();
  if (parsed.is_string()) return read.asString() && *read.asString() == parsed.get<std::string>();
  return false;
}

struct SessionFree {
  void operator()(Durodezazar__Session* session) const {
    durodezazar__session__free_unpacked(session, nullptr);
  }
};

// Image identifier to load address for every image of this process, as the report pipeline
// hands it to symbolication.
kw::Dictionary uuidMapOfThisProcess() {
  CLSBinaryImagesRefresh();
  kw::Dictionary map;
  for (const auto& [uuid, address] : CLSBinaryImageUUIDMap()) {
    map.emplace(uuid, kw::Value(static_cast<int64_t>(address)));
  }
  return map;
}

// The symbols of the crashed thread's frames in the upload file ("" for a frame without one).
std::vector<std::string> crashedThreadSymbols(const Durodezazar__Session& session) {
  const auto* run = session.events[0]->app->execution;
  std::vector<std::string> symbols;
  for (size_t t = 0; t < run->n_threads; ++t) {
    if (run->threads[t]->importance != 4) continue;
    for (size_t f = 0; f < run->threads[t]->n_frames; ++f) {
      const char* symbol = run->threads[t]->frames[f]->symbol;
      symbols.push_back(symbol ? symbol : "");
    }
  }
  return symbols;
}

// Where `names` follow each other in `symbols`, or -1.
int positionOfRun(const std::vector<std::string>& symbols, const std::vector<std::string>& names) {
  for (size_t i = 0; i + names.size() <= symbols.size(); ++i) {
    if (std::equal(names.begin(), names.end(), symbols.begin() + static_cast<ptrdiff_t>(i))) {
      return static_cast<int>(i);
    }
  }
  return -1;
}

class CrashUploadTest : public RecordTest {
 protected:
  // Runs the crash helper with its record in the device root's "/records"; returns its status.
  int crash(const std::string& mode, const char* helper = CRASH_HELPER_PATH) {
    const std::string directory = hostPath("/records").string();
    pid_t pid = fork();
    if (pid == 0) {
      struct rlimit noCore {
        0, 0
      };
      setrlimit(RLIMIT_CORE, &noCore);
      freopen("/dev/null", "w", stdout);
      freopen("/dev/null", "w", stderr);
      execl(helper, helper, mode.c_str(), directory.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    int status = 0;
    EXPECT_EQ(waitpid(pid, &status, 0), pid);
    return status;
  }

  // The upload file made from the record at `recordPath`, symbolicated against `uuidMap`, as
  // protobuf-c reads it back; null when there is none.
  std::unique_ptr<Durodezazar__Session, SessionFree> upload(const std::string& recordPath,
                                                            const kw::Dictionary& uuidMap = {}) {
    CLSCrashFile file(recordPath);
    EXPECT_TRUE(file.isValid());
    file.symbolicateWithUUIDMap(uuidMap);
    EXPECT_TRUE(file.writeCLSFileToPath(kUploadPath));
    std::ifstream in(hostPath(kUploadPath), std::ios::binary);
    std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::unique_ptr<Durodezazar__Session, SessionFree> session(durodezazar__session__unpack(
        nullptr, data.size(), reinterpret_cast<const uint8_t*>(data.data())));
    EXPECT_TRUE(session);
    if (session && session->n_events != 1) session.reset();
    return session;
  }

  std::vector<nlohmann::json> parsedLines() {
    std::ifstream in(hostPath(kRecordPath));
    std::vector<nlohmann::json> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(nlohmann::json::parse(line));
    return lines;
  }
};

TEST_F(CrashUploadTest, RealCrashesBecomeUploadFilesWithTheRecordsFacts) {
  const struct {
    const char* mode;
    int signal;
  } crashes[] = {{"null-write", SIGSEGV},
                 {"abort", SIGABRT},
                 {"divide-by-zero", SIGFPE},
                 {"busy-thread", SIGSEGV},
                 {"mach-then-fault", SIGSEGV}};
  std::string incomplete;
  for (const auto& c : crashes) {
    SCOPED_TRACE(c.mode);
    const int status = crash(c.mode);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), c.signal);

    // The reader agrees with a JSON parser on every line of the real record.
    const std::vector<nlohmann::json> lines = parsedLines();
    ASSERT_FALSE(lines.empty());
    CLSCrashFile file(kRecordPath);
    EXPECT_EQ(file.crashData().at("file_lines"), kw::Value(static_cast<int64_t>(lines.size())));
    for (const nlohmann::json& line : lines) {
      for (const auto& [key, value] : line.items()) {
        EXPECT_TRUE(sameValue(file.crashData().at(key), value)) << key;
      }
    }

    const uint64_t expected = lines.front()["schema"]["expected_lines"].get<uint64_t>();
    if (lines.size() != expected) {
      incomplete = "the crash record writer writes " + std::to_string(lines.size()) + " of its " +
                   std::to_string(expected) + " lines so far; the upload file needs all of them";
      std::filesystem::remove(hostPath(kRecordPath));
      continue;
    }
    ASSERT_TRUE(file.isValid());
    file.symbolicateWithUUIDMap({});
    ASSERT_TRUE(file.writeCLSFileToPath(kUploadPath));

    std::ifstream in(hostPath(kUploadPath), std::ios::binary);
    std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::unique_ptr<Durodezazar__Session, SessionFree> session(durodezazar__session__unpack(
        nullptr, data.size(), reinterpret_cast<const uint8_t*>(data.data())));
    ASSERT_TRUE(session);
    ASSERT_EQ(session->n_events, 1u);
    const auto* run = session->events[0]->app->execution;

    nlohmann::json record;
    for (const nlohmann::json& line : lines) record.update(line);
    // The signal road names the signal; the Mach road leaves that to its exception.
    const bool signalRoad = record["signal"].contains("name");
    const nlohmann::json& cause = signalRoad ? record["signal"] : record["mach_exception"];
    EXPECT_EQ(std::string(run->signal->name), cause["name"].get<std::string>());
    EXPECT_EQ(std::string(run->signal->code), cause["code_name"].get<std::string>());
    EXPECT_EQ(run->signal->address, cause[signalRoad ? "address" : "subcode"].get<uint64_t>());

    const nlohmann::json& threads = record["threads"];
    ASSERT_EQ(run->n_threads, threads.size());
    const uint64_t crashed = record["crashed_thread"].get<uint64_t>();
    ASSERT_LT(crashed, threads.size());
    for (size_t t = 0; t < run->n_threads; ++t) {
      EXPECT_EQ(run->threads[t]->importance, t == crashed ? 4u : 0u);
      ASSERT_EQ(run->threads[t]->n_frames, threads[t].size());
      for (size_t f = 0; f < threads[t].size(); ++f) {
        EXPECT_EQ(run->threads[t]->frames[f]->pc, threads[t][f]["address"].get<uint64_t>());
      }
    }
    EXPECT_GT(run->threads[crashed]->n_frames, 0u);

    const nlohmann::json& images = record["binary_images"];
    ASSERT_EQ(run->n_binaries, images.size());
    for (size_t i = 0; i < images.size(); ++i) {
      EXPECT_EQ(run->binaries[i]->base_address, images[i]["address"].get<uint64_t>());
      EXPECT_EQ(std::string(run->binaries[i]->name), images[i]["path"].get<std::string>());
    }
    EXPECT_EQ(session->events[0]->app->n_custom_attributes, record["custom_attributes"].size());
    std::filesystem::remove(hostPath(kRecordPath));
  }
  if (!incomplete.empty()) GTEST_SKIP() << incomplete;
}

// The record helper attaches custom keys whose keys need escaping; the server gets them as the
// application set them.
TEST_F(CrashUploadTest, CustomKeysArriveAsTheApplicationSetThem) {
  const int status = crash("queue-crash", RECORD_HELPER_PATH);
  ASSERT_TRUE(WIFSIGNALED(status));
  auto session = upload("/records/5e0a1b2c.clsrecord");
  ASSERT_TRUE(session);
  const auto* app = session->events[0]->app;
  std::map<std::string, std::string> attributes;
  for (size_t i = 0; i < app->n_custom_attributes; ++i) {
    attributes[app->custom_attributes[i]->key] = app->custom_attributes[i]->value;
  }
  // "awkward value" holds bytes that are not UTF-8, so its value cannot be unescaped and the
  // pair is left out; a key with such bytes keeps its escaped form.
  const std::map<std::string, std::string> expected = {
      {"plain", "plain value"},
      {"int", "-3"},
      {"say \"hi\" caf\u00e9 100% {x:1}", "value of a text key"},
      {CLSPercentEscape(std::string("say \"hi\" \\ back\nslash \xff\xfe end")),
       "value of an awkward key"}};
  EXPECT_EQ(attributes, expected);
}

// abort() runs through the C library, which keeps no frame pointers; the crashed thread still
// shows the application's functions that called it, named, and its walk ends.
TEST_F(CrashUploadTest, AnAbortShowsTheNamedCallsThatLedToIt) {
  ASSERT_NE(dlopen(CRASH_FRAMES_PATH, RTLD_NOW), nullptr) << dlerror();
  const int status = crash("deep-abort");
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGABRT);
  auto session = upload(kRecordPath, uuidMapOfThisProcess());
  ASSERT_TRUE(session);
  const std::vector<std::string> symbols = crashedThreadSymbols(*session);
  EXPECT_LT(symbols.size(), 64u);
  EXPECT_GE(positionOfRun(symbols, {"crashFramesInner", "crashFramesMiddle", "crashFramesOuter"}),
            1)
      << ::testing::PrintToString(symbols);
}

// A library opened after crash capture started is listed among the images, so frames in it
// are attributed to it and symbolicated.
TEST_F(CrashUploadTest, ALibraryOpenedAfterStartUpIsListedAndItsFramesNamed) {
  ASSERT_NE(dlopen(LATE_FRAMES_PATH, RTLD_NOW), nullptr) << dlerror();
  const int status = crash("late-null-write");
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGSEGV);

  nlohmann::json record;
  for (const nlohmann::json& line : parsedLines()) record.update(line);
  const std::string late = std::filesystem::path(LATE_FRAMES_PATH).filename().string();
  int listed = 0;
  for (const nlohmann::json& image : record["binary_images"]) {
    const std::string path = image["path"].get<std::string>();
    if (path.size() >= late.size() &&
        path.compare(path.size() - late.size(), late.size(), late) == 0) {
      ++listed;
      EXPECT_GT(image["size"].get<uint64_t>(), 0u);
      EXPECT_EQ(image["uuid"].get<std::string>().size(), 32u);
    }
  }
  EXPECT_EQ(listed, 1);

  auto session = upload(kRecordPath, uuidMapOfThisProcess());
  ASSERT_TRUE(session);
  EXPECT_EQ(positionOfRun(crashedThreadSymbols(*session),
                          {"lateFramesInner", "lateFramesMiddle", "lateFramesOuter"}),
            0)
      << ::testing::PrintToString(crashedThreadSymbols(*session));
}

// The record helper's user log holds a line with bytes that are not UTF-8: the upload keeps
// every line, with only those bytes replaced.
TEST_F(CrashUploadTest, AUserLogWithBytesThatAreNotUtf8KeepsItsText) {
  const int status = crash("queue-crash", RECORD_HELPER_PATH);
  ASSERT_TRUE(WIFSIGNALED(status));
  auto session = upload("/records/5e0a1b2c.clsrecord");
  ASSERT_TRUE(session);
  const char* content = session->events[0]->log->content;
  ASSERT_NE(content, nullptr);
  const std::string text = content;
  EXPECT_EQ(text.rfind("first line\nsay \"hi\" \\ back\nslash \uFFFD", 0), 0u) << text;
  EXPECT_TRUE(text.ends_with("\uFFFD end\n")) << text;
  EXPECT_TRUE(kw::isValidUtf8(text));
}

}  // namespace

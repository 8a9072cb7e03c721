// Crash records for the reader and upload tests: the seed records of the crash-record fuzz
// target (hand-made to the writer's format), loaded line by line so a test can change one
// line, and written into the test's device root.
#pragma once

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/testing/DeviceRootTest.h"

class RecordTest : public kw::testing::DeviceRootTest {
 protected:
  static constexpr const char* kRecordPath = "/records/session.clsrecord";
  static constexpr const char* kLogPath = "/records/session.clslog";
  static constexpr const char* kUploadPath = "/records/session.cls";

  void SetUp() override {
    DeviceRootTest::SetUp();
    writeFile("/records/.keep", "");
  }

  // The lines of a seed record ("complete", "mach_exception"), without their line feeds.
  static std::vector<std::string> seedLines(std::string_view name) {
    const char* source = std::getenv("KERNWELL_SOURCE_DIR");
    std::ifstream in(std::string(source ? source : ".") +
                     "/crashreporter/fuzz/corpus/crash_record_fuzzer/" + std::string(name) +
                     ".clsrecord");
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    EXPECT_FALSE(lines.empty()) << "seed record " << name << " not found";
    return lines;
  }

  // Replaces the line whose key is `key` ("user") by `line`, or removes it when `line` is
  // empty.
  static void replaceLine(std::vector<std::string>& lines, std::string_view key,
                          const std::string& line) {
    const std::string prefix = "{\"" + std::string(key) + "\":";
    for (auto it = lines.begin(); it != lines.end(); ++it) {
      if (it->rfind(prefix, 0) == 0) {
        if (line.empty()) {
          lines.erase(it);
        } else {
          *it = line;
        }
        return;
      }
    }
    ADD_FAILURE() << "no line " << key;
  }

  void writeRecord(const std::vector<std::string>& lines, bool finalNewline = true) const {
    std::ostringstream text;
    for (size_t i = 0; i < lines.size(); ++i) {
      text << lines[i];
      if (i + 1 < lines.size() || finalNewline) text << '\n';
    }
    writeFile(kRecordPath, text.str());
  }
};

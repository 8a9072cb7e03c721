// What the tests of the usage-event log share: gunzipping a packaged file with zlib, reading
// the lines of a log back, listing a tree, and a crash context for the metadata.
#pragma once

#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "crashreporter/setup/CLSContextSetup.h"
#include "platform/foundation/Value.h"

namespace clstest {

// The bytes of a gzip stream inflated, or nullopt when the stream is not valid and whole.
inline std::optional<std::string> gunzip(const std::string& compressed) {
  z_stream stream{};
  if (inflateInit2(&stream, 31) != Z_OK) return std::nullopt;
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.data()));
  stream.avail_in = static_cast<uInt>(compressed.size());
  std::string out;
  int result = Z_OK;
  while (result == Z_OK) {
    char buffer[16384];
    stream.next_out = reinterpret_cast<Bytef*>(buffer);
    stream.avail_out = sizeof buffer;
    result = inflate(&stream, Z_NO_FLUSH);
    out.append(buffer, sizeof buffer - stream.avail_out);
    if (result == Z_BUF_ERROR && stream.avail_in == 0) break;
  }
  const bool whole = result == Z_STREAM_END && stream.avail_in == 0;
  inflateEnd(&stream);
  if (!whole) return std::nullopt;
  return out;
}

inline std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void writeFile(const std::filesystem::path& path, const std::string& contents) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << contents;
}

// One decoded line of an event log.
struct LogLine {
  uint64_t timestamp = 0;
  std::string key;
  std::optional<std::string> payload;
};

// The lines of a log; nullopt when the text does not end on a whole line.
inline std::optional<std::vector<LogLine>> parseLog(const std::string& text) {
  std::vector<LogLine> lines;
  size_t at = 0;
  while (at < text.size()) {
    LogLine line;
    size_t tab = text.find('\t', at);
    if (tab == std::string::npos) return std::nullopt;
    line.timestamp = std::stoull(text.substr(at, tab - at));
    at = tab + 1;
    size_t end = text.find_first_of("\t\n", at);
    if (end == std::string::npos) return std::nullopt;
    line.key = text.substr(at, end - at);
    at = end;
    if (text[at] == '\t') {
      size_t lengthEnd = text.find('\t', at + 1);
      if (lengthEnd == std::string::npos) return std::nullopt;
      const size_t length = std::stoull(text.substr(at + 1, lengthEnd - at - 1));
      at = lengthEnd + 1;
      if (at + length > text.size()) return std::nullopt;
      line.payload = text.substr(at, length);
      at += length;
    }
    if (at >= text.size() || text[at] != '\n') return std::nullopt;
    ++at;
    lines.push_back(std::move(line));
  }
  return lines;
}

// Every path below `root` relative to it ("v1/ACTIVE/..."), links included and not followed.
inline std::set<std::string> treeOf(const std::filesystem::path& root) {
  std::set<std::string> paths;
  std::error_code code;
  if (!std::filesystem::exists(std::filesystem::symlink_status(root, code))) return paths;
  for (auto it = std::filesystem::recursive_directory_iterator(root, code);
       !code && it != std::filesystem::recursive_directory_iterator(); it.increment(code)) {
    paths.insert(it->path().lexically_relative(root).string());
  }
  return paths;
}

// Sets up crash capture for this process (records under `directory`), as the facade would.
inline void initializeCrashContext(const std::filesystem::path& directory,
                                   const CLSBuildEnvironment* environment = nullptr) {
  static std::string record, marker;
  record = (directory / "r.clsrecord").string();
  marker = (directory / "crash_marker").string();
  CLSContextParameters parameters;
  parameters.apiKey = "api-key-1";
  parameters.sessionIdentifier = "SESSION";
  parameters.recordPath = record.c_str();
  parameters.markerPath = marker.c_str();
  parameters.buildEnvironment = environment;
  CLSContextInitialize(parameters);
}

}  // namespace clstest

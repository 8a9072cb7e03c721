// The usage-event log's two costly paths against their plain baselines in the same run:
// packaging a 1 MiB log with CLSGzipFile against zlib's deflate with the same parameters
// (level, gzip framing, memory level 4) in the same 5120-byte chunks between the same files
// (goal: within 1.2x; zlib's own gz functions, at memory level 8, are timed for reference),
// and logging 10,000 low-priority events until they are written against
// writing the same lines with one write call each (goal: within 3x).
#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "crashreporter/CLSEventLog/CLSAnalyticsController.h"
#include "crashreporter/CLSEventLog/CLSAnalyticsEvent.h"
#include "crashreporter/CLSEventLog/CLSGzipFile.h"
#include "crashreporter/setup/CLSContextSetup.h"
#include "platform/device/DeviceRoot.h"
#include "platform/testing/BenchmarkRatio.h"

namespace fs = std::filesystem;

namespace {

fs::path gFolder;

// A log of view-controller events, as a busy session writes it.
const fs::path& logOfOneMebibyte() {
  static const fs::path path = [] {
    const fs::path file = gFolder / "2.log";
    std::FILE* out = std::fopen(file.c_str(), "w");
    kw::UIViewController controller;
    controller.setTitle("Swap Mode - Chinese");
    long written = 0;
    for (uint64_t i = 0; written < (1 << 20); ++i) {
      auto event = CLSAnalyticsEvent::initWithAppearedEventForViewController(
          controller, 1767225600000ULL + i * 37,
          "8D3F1C2A-5B6E-4F70-9A81-" + std::to_string(100000000000 + i));
      const kw::Data line = event->eventData();
      written += static_cast<long>(std::fwrite(line.data(), 1, line.size(), out));
    }
    std::fclose(out);
    return file;
  }();
  return path;
}

// Both sides write a new file each time: a file system may flush a file cut back to nothing
// when it is closed, which would time the disk instead of the compression.
void freshDestination(benchmark::State& state, const fs::path& destination) {
  state.PauseTiming();
  std::error_code ignored;
  fs::remove(destination, ignored);
  state.ResumeTiming();
}

void BM_GzipFile(benchmark::State& state) {
  const fs::path source = logOfOneMebibyte();
  const fs::path destination = gFolder / "2.log.zip";
  for (auto _ : state) {
    freshDestination(state, destination);
    std::FILE* in = std::fopen(source.c_str(), "r");
    std::FILE* out = std::fopen(destination.c_str(), "w+");
    if (CLSGzipFile(in, out) != 0) state.SkipWithError("CLSGzipFile failed");
    std::fclose(in);
    std::fclose(out);
  }
}
BENCHMARK(BM_GzipFile)->Unit(benchmark::kMillisecond);

void BM_ZlibGzFunctions(benchmark::State& state) {
  const fs::path source = logOfOneMebibyte();
  const fs::path destination = gFolder / "2.log.gz";
  std::vector<char> buffer(5120);
  for (auto _ : state) {
    freshDestination(state, destination);
    std::FILE* in = std::fopen(source.c_str(), "r");
    gzFile out = gzopen(destination.c_str(), "wb6");  // the default level
    while (size_t n = std::fread(buffer.data(), 1, buffer.size(), in)) {
      gzwrite(out, buffer.data(), static_cast<unsigned>(n));
    }
    gzclose(out);
    std::fclose(in);
  }
}
BENCHMARK(BM_ZlibGzFunctions)->Unit(benchmark::kMillisecond);

// The packer's work as plain zlib calls: deflate with the packer's parameters, reading and
// writing the files in its 5120-byte chunks.
bool deflateFileInChunks(std::FILE* in, std::FILE* out) {
  z_stream stream{};
  if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 31, 4, Z_DEFAULT_STRATEGY) != Z_OK) {
    return false;
  }
  unsigned char input[5120];
  unsigned char output[5120];
  int result = Z_OK;
  bool finished = false;
  while (!finished) {
    const size_t got = std::fread(input, 1, sizeof input, in);
    finished = std::feof(in) != 0;
    stream.next_in = input;
    stream.avail_in = static_cast<uInt>(got);
    do {
      stream.next_out = output;
      stream.avail_out = sizeof output;
      result = deflate(&stream, finished ? Z_FINISH : Z_NO_FLUSH);
      const size_t produced = sizeof output - stream.avail_out;
      if (std::fwrite(output, 1, produced, out) != produced) finished = true;
    } while (stream.avail_out == 0);
  }
  deflateEnd(&stream);
  return result == Z_STREAM_END;
}

void BM_ZlibSameParameters(benchmark::State& state) {
  const fs::path source = logOfOneMebibyte();
  const fs::path destination = gFolder / "2.log.deflated";
  for (auto _ : state) {
    freshDestination(state, destination);
    std::FILE* in = std::fopen(source.c_str(), "r");
    std::FILE* out = std::fopen(destination.c_str(), "w+");
    if (!deflateFileInChunks(in, out)) state.SkipWithError("deflate failed");
    std::fclose(in);
    std::fclose(out);
  }
}
BENCHMARK(BM_ZlibSameParameters)->Unit(benchmark::kMillisecond);

// zlib's deflate alone on the log held in memory, in the packer's 5120-byte chunks, with
// gzip framing at the default level: what the memory level costs by itself, without files.
// The packer's level (4) against the gz functions' (8) bounds the ratio above.
void deflateInMemory(benchmark::State& state, int memoryLevel) {
  static const std::string log = [] {
    std::FILE* in = std::fopen(logOfOneMebibyte().c_str(), "r");
    std::string text;
    std::vector<char> chunk(65536);
    while (size_t n = std::fread(chunk.data(), 1, chunk.size(), in)) text.append(chunk.data(), n);
    std::fclose(in);
    return text;
  }();
  std::vector<unsigned char> out(5120);
  for (auto _ : state) {
    z_stream stream{};
    if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 31, memoryLevel,
                     Z_DEFAULT_STRATEGY) != Z_OK) {
      state.SkipWithError("deflateInit2 failed");
      return;
    }
    size_t produced = 0;
    for (size_t offset = 0; offset < log.size(); offset += out.size()) {
      const size_t take = std::min(out.size(), log.size() - offset);
      const bool last = offset + take == log.size();
      stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(log.data() + offset));
      stream.avail_in = static_cast<uInt>(take);
      do {
        stream.next_out = out.data();
        stream.avail_out = static_cast<uInt>(out.size());
        deflate(&stream, last ? Z_FINISH : Z_NO_FLUSH);
        produced += out.size() - stream.avail_out;
      } while (stream.avail_out == 0);
    }
    deflateEnd(&stream);
    benchmark::DoNotOptimize(produced);
  }
}

void BM_DeflateMemoryLevel4(benchmark::State& state) {
  deflateInMemory(state, 4);
}
BENCHMARK(BM_DeflateMemoryLevel4)->Unit(benchmark::kMillisecond);

void BM_DeflateMemoryLevel8(benchmark::State& state) {
  deflateInMemory(state, 8);
}
BENCHMARK(BM_DeflateMemoryLevel8)->Unit(benchmark::kMillisecond);

constexpr int kEvents = 10000;

std::vector<std::shared_ptr<CLSEventLogEvent>> events() {
  std::vector<std::shared_ptr<CLSEventLogEvent>> list;
  kw::UIViewController controller;
  controller.setTitle("Tweak Mode - Fonts");
  for (int i = 0; i < kEvents; ++i) {
    list.push_back(CLSAnalyticsEvent::initWithAppearedEventForViewController(
        controller, 1767225600000ULL + static_cast<uint64_t>(i), "E" + std::to_string(i)));
  }
  return list;
}

void BM_LogLowPriorityEvents(benchmark::State& state) {
  static const auto list = events();
  auto controller = CLSAnalyticsController::initWithSettingsClient(
      nullptr, "BENCH", gFolder / "analytics", nullptr, nullptr);
  if (!controller || !controller->analyticsFeatureSwitchEnabled()) {
    state.SkipWithError("no controller");
    return;
  }
  for (auto _ : state) {
    for (const auto& event : list) controller->logEvent(event);
    controller->waitForPendingEventsForTesting();
  }
}
BENCHMARK(BM_LogLowPriorityEvents)->Unit(benchmark::kMillisecond);

void BM_WriteLinesBaseline(benchmark::State& state) {
  static const auto list = events();
  std::vector<kw::Data> lines;
  for (const auto& event : list) lines.push_back(event->eventData());
  const fs::path file = gFolder / "baseline.log";
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  for (auto _ : state) {
    for (const auto& line : lines) {
      if (::write(fd, line.data(), line.size()) < 0) state.SkipWithError("write failed");
    }
  }
  ::close(fd);
}
BENCHMARK(BM_WriteLinesBaseline)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  char pattern[] = "/tmp/kernwell-eventlog-bench-XXXXXX";
  gFolder = ::mkdtemp(pattern);
  kw::DeviceRoot::setPath(gFolder);
  static const std::string record = (gFolder / "r.clsrecord").string();
  static const std::string marker = (gFolder / "crash_marker").string();
  CLSContextParameters parameters;
  parameters.recordPath = record.c_str();
  parameters.markerPath = marker.c_str();
  CLSContextInitialize(parameters);
  kw::testing::runBenchmarksWithRatios(
      argc, argv,
      {{"BM_GzipFile", "BM_ZlibSameParameters",
        "gzip of a 1 MiB log / zlib deflate with the same parameters and chunks", 1.2},
       {"BM_GzipFile", "BM_ZlibGzFunctions",
        "gzip of a 1 MiB log / zlib's gz functions at memory level 8 (reference)"},
       {"BM_DeflateMemoryLevel4", "BM_DeflateMemoryLevel8",
        "deflate alone in memory, memory level 4 / memory level 8 (reference)"},
       {"BM_LogLowPriorityEvents", "BM_WriteLinesBaseline",
        "10,000 low-priority events until written / one write per line", 3.0}});
  std::error_code ignored;
  fs::remove_all(gFolder, ignored);
  return 0;
}

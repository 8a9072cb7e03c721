// What the report pipeline adds to turning records into upload files: one processing pass of
// the submission controller over 200 records (moves into processing, the size guard, reading,
// writing each ".cls" into prepared and on into the outbox, removing record and log), against
// the upload writer on the same 200 records plus the moves and removals the pass must make,
// as plain calls. The writer alone is timed for reference. Prints the ratios.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>

#include "crashreporter/CLSCrashFile.h"
#include "crashreporter/CLSSDKController.h"
#include "platform/device/DeviceRoot.h"
#include "platform/device/MainBundle.h"
#include "platform/testing/BenchmarkRatio.h"

namespace {

namespace fs = std::filesystem;

constexpr int kRecords = 200;

std::string sampleRecord() {
  const char* source = std::getenv("KERNWELL_SOURCE_DIR");
  const std::string path = std::string(source && *source ? source : KERNWELL_BENCHMARK_SOURCE_DIR) +
                           "/crashreporter/fuzz/corpus/crash_record_fuzzer/complete.clsrecord";
  std::ifstream in(path);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (text.empty()) {
    std::fprintf(stderr,
                 "cannot read the sample crash record %s (set KERNWELL_SOURCE_DIR to the "
                 "source tree)\n",
                 path.c_str());
    std::exit(1);
  }
  return text;
}

class Symbolicating : public CLSSDKControllerDelegate {
 public:
  void controllerCompletedSubmissions(CLSSDKController&) override {}
  void controllerCollectProcesses(CLSSDKController&, bool) override {}
  void controllerWillProcessFile(CLSSDKController&,
                                 const std::shared_ptr<CLSCrashFile>& file) override {
    file->symbolicateWithUUIDMap({});
  }
};

struct Bench {
  fs::path root;
  fs::path pristine;  // the records, kept to copy in before each pass
  std::shared_ptr<CLSSDKController> controller;
  std::shared_ptr<Symbolicating> delegate = std::make_shared<Symbolicating>();

  fs::path host(const std::string& devicePath) const {
    return kw::DeviceRoot::hostPath(devicePath).value();
  }
};

Bench& bench() {
  static Bench* b = [] {
    auto* made = new Bench;
    std::string pattern = (fs::temp_directory_path() / "kernwell-bench-XXXXXX").string();
    if (!mkdtemp(pattern.data())) std::abort();
    made->root = pattern;
    kw::DeviceRoot::setPath(made->root / "device");
    fs::create_directories(made->root / "device");
    fs::create_directories(made->root / "Bench.app");
    std::ofstream(made->root / "Bench.app/Info.plist")
        << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
           "<key>CFBundleIdentifier</key><string>com.kernwell.bench</string></dict></plist>\n";
    kw::MainBundle::setBundlePath(made->root / "Bench.app");
    made->pristine = made->root / "device/records";
    fs::create_directories(made->pristine);
    const std::string record = sampleRecord();
    for (int i = 0; i < kRecords; ++i) {
      const std::string name = "session" + std::to_string(1000 + i);
      std::ofstream(made->pristine / (name + ".clsrecord")) << record;
      std::ofstream(made->pristine / (name + ".clslog")) << "log line of " << name << "\n";
    }
    made->controller = std::make_shared<CLSSDKController>();
    made->controller->setDelegate(made->delegate);
    if (!made->controller->setup()) std::abort();
    return made;
  }();
  return *b;
}

// Untimed: empties the outbox and puts the 200 records and logs back where a crash left them.
void refill(const Bench& b, const fs::path& crashFiles, const fs::path& sendable) {
  for (const auto& entry : fs::directory_iterator(sendable)) fs::remove(entry.path());
  for (const auto& entry : fs::directory_iterator(b.pristine)) {
    fs::copy_file(entry.path(), crashFiles / entry.path().filename());
  }
}

void BM_ProcessRecordsIntoUploads(benchmark::State& state) {
  Bench& b = bench();
  const fs::path crashFiles = b.host(b.controller->crashFileDirectory());
  const fs::path sendable = b.host(b.controller->sendableDirectory());
  for (auto _ : state) {
    state.PauseTiming();
    refill(b, crashFiles, sendable);
    state.ResumeTiming();
    // Without a settings client the outbox chain ends at once: this is the processing.
    b.controller->queue()->sync([&] { b.controller->processExistingRecords(true); });
    state.PauseTiming();
    size_t sent = 0;
    for (const auto& entry : fs::directory_iterator(sendable)) sent += entry.is_regular_file();
    if (sent != kRecords) state.SkipWithError("not every record became an upload file");
    state.ResumeTiming();
  }
}
BENCHMARK(BM_ProcessRecordsIntoUploads)->Unit(benchmark::kMillisecond);

void BM_UploadWriterAlone(benchmark::State& state) {
  Bench& b = bench();
  const fs::path out = b.root / "device/written";
  fs::create_directories(out);
  for (auto _ : state) {
    // New files each pass, as the processing pass makes them: a file system may flush a file
    // cut back to nothing when it closes, which would time the disk instead of the writer.
    state.PauseTiming();
    for (const auto& entry : fs::directory_iterator(out)) fs::remove(entry.path());
    state.ResumeTiming();
    for (int i = 0; i < kRecords; ++i) {
      const std::string name = "session" + std::to_string(1000 + i);
      CLSCrashFile file("/records/" + name + ".clsrecord");
      file.symbolicateWithUUIDMap({});
      if (!file.writeCLSFileToPath("/written/" + name + ".cls")) {
        state.SkipWithError("the upload file was not written");
      }
    }
  }
}
BENCHMARK(BM_UploadWriterAlone)->Unit(benchmark::kMillisecond);

// The baseline: the upload writer plus the moves and removals the pass must make, as plain
// calls on folders held open (records and logs into processing, the record and log removed
// once written, each ".cls" into prepared and then into the outbox). The pass over this shows
// what its bookkeeping adds beyond the kernel's work on those files.
void BM_WriterAndPlainMoves(benchmark::State& state) {
  Bench& b = bench();
  const fs::path crashFiles = b.host(b.controller->crashFileDirectory());
  const fs::path processing = b.host(b.controller->processingDirectory());
  const fs::path prepared = b.host(b.controller->preparedDirectory());
  const fs::path sendable = b.host(b.controller->sendableDirectory());
  const int from = ::open(crashFiles.c_str(), O_RDONLY | O_DIRECTORY);
  const int taken = ::open(processing.c_str(), O_RDONLY | O_DIRECTORY);
  const int ready = ::open(prepared.c_str(), O_RDONLY | O_DIRECTORY);
  const int outbox = ::open(sendable.c_str(), O_RDONLY | O_DIRECTORY);
  const std::string processingPath = b.controller->processingDirectory();
  bool ok = true;
  for (auto _ : state) {
    state.PauseTiming();
    refill(b, crashFiles, sendable);
    state.ResumeTiming();
    for (int i = 0; i < kRecords; ++i) {
      const std::string name = "session" + std::to_string(1000 + i);
      ok &= ::renameat(from, (name + ".clsrecord").c_str(), taken, (name + ".clsrecord").c_str()) ==
            0;
      ok &= ::renameat(from, (name + ".clslog").c_str(), taken, (name + ".clslog").c_str()) == 0;
    }
    for (int i = 0; i < kRecords; ++i) {
      const std::string name = "session" + std::to_string(1000 + i);
      CLSCrashFile file(processingPath + "/" + name + ".clsrecord");
      file.symbolicateWithUUIDMap({});
      ok &= file.writeCLSFileToPath(processingPath + "/" + name + ".cls");
      ok &= ::unlinkat(taken, (name + ".clslog").c_str(), 0) == 0;
      ok &= ::unlinkat(taken, (name + ".clsrecord").c_str(), 0) == 0;
      ok &= ::renameat(taken, (name + ".cls").c_str(), ready, (name + ".cls").c_str()) == 0;
    }
    for (int i = 0; i < kRecords; ++i) {
      const std::string name = "session" + std::to_string(1000 + i) + ".cls";
      ok &= ::renameat(ready, name.c_str(), outbox, name.c_str()) == 0;
    }
  }
  if (!ok) state.SkipWithError("a plain move or removal failed");
  for (int fd : {from, taken, ready, outbox}) ::close(fd);
}
BENCHMARK(BM_WriterAndPlainMoves)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  kw::testing::runBenchmarksWithRatios(
      argc, argv,
      {{"BM_ProcessRecordsIntoUploads", "BM_WriterAndPlainMoves",
        "200 records: processing pass / writer plus its moves as plain calls", 1.2},
       {"BM_ProcessRecordsIntoUploads", "BM_UploadWriterAlone",
        "200 records: processing pass / upload writer alone, no moves (reference)"}});
  std::error_code ignored;
  fs::remove_all(bench().root, ignored);
  return 0;
}

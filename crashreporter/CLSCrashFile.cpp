/*
 * Reads one crash record into a merged dictionary and answers typed lookups and symbolication over
 * it. parse opens the record through the device root and reads at most kMaxLines line objects with
 * CLSRecordReader. It folds their keys into one dictionary and adds a "file_lines" count, which
 * isValid compares with the schema's expected count. Lookups go through CLSRecordSection and the
 * member helpers, which answer the null value instead of failing on missing or mistyped data.
 * symbolicateWithUUIDMap rebuilds the threads and exception frames from the record, resolving each
 * frame address through lookupUUIDForAddress, the map of current load addresses and dladdr.
 */
#include "crashreporter/CLSCrashFile.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "crashreporter/CLSRecordReader.h"
#include "crashreporter/setup/CLSDebugLog.h"
#include "crashreporter/setup/CLSStrings.h"
#include "platform/device/DeviceRoot.h"
#include "platform/text/Ascii.h"
#include "platform/text/PercentEncoding.h"

namespace {

// Only a string value is copied; any other type gives nullopt.
std::optional<std::string> stringOf(const kw::Value& value) {
  const std::string* text = value.asString();
  return text ? std::optional<std::string>(*text) : std::nullopt;
}

// Only the last extension is replaced, e.g. "a/b.crash" gives "a/b.clslog"; a path without an
// extension gains one.
std::string replacingExtension(const std::string& path, const char* extension) {
  return std::filesystem::path(path).replace_extension(extension).string();
}

// Reads up to kMaxLines line objects from an open record.
kw::Dictionary readLines(int fd) {
  kw::Dictionary merged;
  CLSRecordReader reader(fd);
  int64_t lines = 0;
  // Stops at the first line the reader cannot give, or after kMaxLines lines, so an over-long
  // record counts exactly kMaxLines.
  while (lines < CLSCrashFile::kMaxLines) {
    std::optional<kw::Dictionary> line = reader.readLine();
    if (!line) break;
    ++lines;
    for (auto& [key, value] : *line) merged.insert_or_assign(key, std::move(value));
  }
  // Set after the loop, so a "file_lines" key inside a line is overwritten by the count.
  merged.insert_or_assign("file_lines", kw::Value(lines));
  return merged;
}

}  // namespace

// Answers null when the section is missing or is not a dictionary.
const kw::Dictionary* CLSRecordSection(const kw::Dictionary& data, std::string_view section) {
  auto found = data.find(section);
  return found == data.end() ? nullptr : found->second.asDictionary();
}

namespace {
// A missing key answers the shared null value, so callers can chain type checks without first
// testing for presence.
const kw::Value& topLevel(const kw::Dictionary& data, std::string_view key) {
  auto found = data.find(key);
  return found == data.end() ? kw::Value::null() : found->second;
}

const kw::Value& member(const kw::Dictionary& data, std::string_view section,
                        std::string_view key) {
  const kw::Dictionary* object = CLSRecordSection(data, section);
  if (object == nullptr) return kw::Value::null();
  auto found = object->find(key);
  return found == object->end() ? kw::Value::null() : found->second;
}
}  // namespace

std::optional<std::string> CLSRecordString(const kw::Dictionary& data, std::string_view section,
                                           std::string_view key) {
  return stringOf(member(data, section, key));
}

std::optional<uint64_t> CLSRecordNumber(const kw::Dictionary& data, std::string_view section,
                                        std::string_view key) {
  return CLSRecordUInt64(member(data, section, key));
}

std::optional<bool> CLSRecordBoolean(const kw::Dictionary& data, std::string_view section,
                                     std::string_view key) {
  const bool* flag = member(data, section, key).asBoolean();
  return flag ? std::optional<bool>(*flag) : std::nullopt;
}

std::optional<std::string> CLSPercentUnescape(std::string_view text) {
  return kw::percentDecode(text);
}

kw::Dictionary CLSCrashFile::parse(const std::string& path) {
  // Non-blocking, so that a pipe in the record's place is not waited on; only a plain file is
  // read.
  kw::Result<int> opened =
      kw::DeviceRoot::open(path, O_RDONLY | O_NONBLOCK, kw::DeviceRoot::Access::Read);
  const int fd = opened ? opened.value() : -1;
  // A failed open gives a record with "file_lines" 0 and no schema section, which isValid rejects.
  if (fd < 0) return kw::dict({{"file_lines", kw::Value(int64_t{0})}});
  struct stat status {};
  kw::Dictionary merged;
  // Directories, pipes, other non-regular files and files above kMaxRecordSize are not read; e.g.
  // a 2 MiB file parses with "file_lines" 0.
  if (fstat(fd, &status) == 0 && S_ISREG(status.st_mode) &&
      static_cast<uint64_t>(status.st_size) <= kMaxRecordSize) {
    merged = readLines(fd);
  } else {
    merged = kw::dict({{"file_lines", kw::Value(int64_t{0})}});
  }
  // The descriptor is closed on both paths once reading is done.
  close(fd);
  return merged;
}

// parse runs in the initializer list, so the record is read once per object, before any lookup.
CLSCrashFile::CLSCrashFile(const std::string& path)
    : crashData_(parse(path)), logFilePath_(replacingExtension(path, "clslog")) {}

bool CLSCrashFile::isValid() const {
  // Both counts must exist and be numbers; e.g. 5 lines read against an expected 5 is valid, and 4
  // against 5 is not.
  std::optional<uint64_t> read = CLSRecordUInt64(topLevel(crashData_, "file_lines"));
  std::optional<uint64_t> expected = CLSRecordNumber(crashData_, "schema", "expected_lines");
  return read && expected && *read == *expected;
}

std::optional<std::string> CLSCrashFile::mainExecutableUUID() const {
  std::optional<std::string> uuid = CLSRecordString(crashData_, "executable", "uuid");
  if (uuid) return kw::ascii::lowercased(*uuid);
  return std::nullopt;
}

std::optional<std::string> CLSCrashFile::deviceId() const {
  return CLSRecordString(crashData_, "identity", "device_id");
}
std::optional<std::string> CLSCrashFile::advertisingId() const {
  return CLSRecordString(crashData_, "identity", "advertising_id");
}
std::optional<std::string> CLSCrashFile::vendorId() const {
  return CLSRecordString(crashData_, "identity", "vendor_id");
}
std::optional<std::string> CLSCrashFile::fontToken() const {
  return CLSRecordString(crashData_, "identity", "font_token");
}
std::optional<std::string> CLSCrashFile::objcSelectorName() const {
  return CLSRecordString(crashData_, "runtime", "objc_selector");
}
std::optional<std::string> CLSCrashFile::bundleVersion() const {
  return CLSRecordString(crashData_, "executable", "version");
}
std::optional<std::string> CLSCrashFile::bundleShortVersionString() const {
  return CLSRecordString(crashData_, "executable", "display_version");
}
std::optional<std::string> CLSCrashFile::OSVersion() const {
  return CLSRecordString(crashData_, "host", "os_version");
}
std::optional<std::string> CLSCrashFile::OSBuildVersion() const {
  return CLSRecordString(crashData_, "host", "os_build");
}

// Null when the record has no "binary_images" array.
const kw::Array* CLSCrashFile::sortedBinaryImageData() const {
  return topLevel(crashData_, "binary_images").asArray();
}

const kw::Array* CLSCrashFile::exceptionBacktrace() const {
  const kw::Value& backtrace = member(crashData_, "exception", "backtrace");
  return backtrace.asArray();
}

int CLSCrashFile::architecture() const {
  static const struct {
    const char* name;
    int value;
  } kArchitectures[] = {{"armv6", 5},  {"armv7", 6}, {"armv7s", 8},
                        {"x86_64", 1}, {"i386", 0},  {"arm64", 9}};
  constexpr int kUnknown = 7;
  std::optional<std::string> name = CLSRecordString(crashData_, "executable", "architecture");
  // Names are matched exactly and with case; a missing or unlisted name answers kUnknown.
  if (!name) return kUnknown;
  for (const auto& entry : kArchitectures) {
    if (*name == entry.name) return entry.value;
  }
  return kUnknown;
}

const std::vector<std::string>& CLSCrashFile::binaryImageUUIDs() {
  // Built on the first call and reused by later calls.
  if (!binaryImageUUIDs_) {
    binaryImageUUIDs_.emplace();
    if (const kw::Array* images = sortedBinaryImageData()) {
      for (const kw::Value& image : *images) {
        // An image without a string uuid is skipped, so positions in this list need not match the
        // image array.
        if (const std::string* uuid = image["uuid"].asString()) {
          binaryImageUUIDs_->push_back(kw::ascii::lowercased(*uuid));
        }
      }
    }
  }
  return *binaryImageUUIDs_;
}

std::string CLSCrashFile::identifier() const {
  std::string text = CLSRecordString(crashData_, "identity", "identifier").value_or("");
  // Removes every hyphen, then lower-cases, e.g. "AB-12-CD" gives "ab12cd"; a missing identifier
  // gives "".
  text.erase(std::remove(text.begin(), text.end(), '-'), text.end());
  return kw::ascii::lowercased(text);
}

kw::Dictionary CLSCrashFile::customKeys() const {
  kw::Dictionary keys;
  const kw::Dictionary* attributes = CLSRecordSection(crashData_, "custom_attributes");
  if (attributes == nullptr) return keys;
  // Non-string values and values that do not unescape are dropped; when two stored keys unescape
  // to the same text, emplace keeps the first.
  for (const auto& [key, value] : *attributes) {
    const std::string* text = value.asString();
    if (text == nullptr) continue;
    std::optional<std::string> unescaped = CLSPercentUnescape(*text);
    if (!unescaped) continue;
    // Keys are stored escaped like their values; one that does not unescape to text keeps
    // its stored form rather than being lost.
    keys.emplace(CLSPercentUnescape(key).value_or(key), kw::Value(std::move(*unescaped)));
  }
  return keys;
}

std::optional<kw::Date> CLSCrashFile::crashedOnDate() const {
  // A missing or non-numeric "ended_at" gives no date.
  std::optional<uint64_t> ended = CLSRecordNumber(crashData_, "identity", "ended_at");
  if (!ended) return std::nullopt;
  return kw::Date{static_cast<double>(*ended)};
}

std::optional<CLSCrashFile::ImageMatch> CLSCrashFile::lookupUUIDForAddress(uint64_t address) const {
  const kw::Array* images = sortedBinaryImageData();
  if (images == nullptr) return std::nullopt;
  for (const kw::Value& image : *images) {
    // An image without a numeric address, a numeric size and a string uuid is skipped. For
    // example, base 0x1000 with size 0x100 matches addresses 0x1000 through 0x1100.
    std::optional<uint64_t> base = CLSRecordUInt64(image["address"]);
    std::optional<uint64_t> size = CLSRecordUInt64(image["size"]);
    const std::string* uuid = image["uuid"].asString();
    if (!base || !size || uuid == nullptr) continue;
    // Inclusive at both ends; written as a difference so base + size cannot wrap.
    if (address >= *base && address - *base <= *size) {
      // The base returned is the image's address in the crashed process, from which the frame's
      // offset inside the image is taken.
      return ImageMatch{kw::ascii::lowercased(*uuid), *base};
    }
  }
  return std::nullopt;
}

void CLSCrashFile::symbolicateFrame(CLSStackFrame& frame, const kw::Dictionary& uuidMap) const {
  std::optional<ImageMatch> image = lookupUUIDForAddress(frame.address);
  if (!image) {
    CLSDebugLog(
        "[Durodezazar] [Symbolication] Unable to look up binary image info during "
        "symbolication");
    return;
  }
  auto loaded = uuidMap.find(image->uuid);
  // An image that is not loaded in this process leaves the frame unchanged.
  if (loaded == uuidMap.end()) return;
  std::optional<uint64_t> loadAddress = CLSRecordUInt64(loaded->second);
  if (!loadAddress) return;
  // Rebases the address: its offset inside the image plus the image's current load address. For
  // example, frame 0x1040 in an image at 0x1000 that is now loaded at 0x8000 gives 0x8040.
  const uint64_t local = *loadAddress + (frame.address - image->baseAddress);
  Dl_info info{};
  // When dladdr fails or finds no symbol name, the frame is left as it was.
  if (dladdr(reinterpret_cast<const void*>(static_cast<uintptr_t>(local)), &info) == 0 ||
      info.dli_sname == nullptr) {
    return;
  }
  frame.symbol = info.dli_sname;
  // The offset is the distance from the symbol's start, e.g. 0x8040 in a symbol at 0x8000 gives
  // 0x40.
  frame.offset = local - reinterpret_cast<uintptr_t>(info.dli_saddr);
}

CLSStackFrame CLSCrashFile::frameFromDictionary(const kw::Value& dictionary) {
  CLSStackFrame frame;
  // A missing or non-numeric address or line gives 0, and a missing string member leaves that
  // field at its default.
  frame.address = CLSRecordUInt64(dictionary["address"]).value_or(0);
  if (const std::string* file = dictionary["file"].asString()) frame.fileName = *file;
  if (const std::string* symbol = dictionary["symbol"].asString()) frame.symbol = *symbol;
  frame.lineNumber = CLSRecordUInt64(dictionary["line"]).value_or(0);
  return frame;
}

void CLSCrashFile::symbolicateWithUUIDMap(const kw::Dictionary& uuidMap) {
  std::optional<std::string> main = mainExecutableUUID();
  // True only when both UUIDs are known and equal.
  executablesMatch_ = main && processingExecutableUUID_ && *main == *processingExecutableUUID_;
  // Earlier results are cleared, so a second call rebuilds the threads and frames instead of
  // appending to them.
  threads_.clear();
  exceptionFrames_.reset();

  const kw::Value& threadList = topLevel(crashData_, "threads");
  // Names and queues are looked up at the same index as the threads list; an entry that is not a
  // string sets no name.
  const kw::Value& names = topLevel(crashData_, "thread_names");
  const kw::Value& queues = topLevel(crashData_, "dispatch_queue_names");
  const std::optional<uint64_t> crashed = CLSRecordUInt64(topLevel(crashData_, "crashed_thread"));

  if (const kw::Array* list = threadList.asArray()) {
    for (size_t index = 0; index < list->size(); ++index) {
      auto thread = std::make_shared<CLSThread>();
      // The crashed index comes from the record; when it is missing or beyond the list, no thread
      // is marked.
      const bool isCrashed = crashed && *crashed == index;
      if (isCrashed) thread->setImportance(CLSThread::kCrashedBit);
      std::vector<CLSStackFrame> frames;
      if (const kw::Array* frameList = (*list)[index].asArray()) {
        for (const kw::Value& entry : *frameList) {
          // An entry that is not a dictionary is skipped, so frame positions can differ from the
          // record's.
          if (!entry.isDictionary()) continue;
          CLSStackFrame frame = frameFromDictionary(entry);
          symbolicateFrame(frame, uuidMap);
          // Frames of the crashed thread also carry the crashed bit, set after symbolication.
          if (isCrashed) frame.importance = CLSThread::kCrashedBit;
          frames.push_back(std::move(frame));
        }
      }
      thread->setFrames(std::move(frames));
      if (const std::string* name = names[index].asString()) thread->setPthreadName(*name);
      if (const std::string* queue = queues[index].asString()) {
        thread->setDispatchQueueName(*queue);
      }
      threads_.push_back(std::move(thread));
    }
  }

  if (const kw::Array* backtrace = exceptionBacktrace()) {
    std::vector<CLSStackFrame> frames;
    for (const kw::Value& entry : *backtrace) {
      if (!entry.isDictionary()) continue;
      CLSStackFrame frame = frameFromDictionary(entry);
      symbolicateFrame(frame, uuidMap);
      frames.push_back(std::move(frame));
    }
    // A backtrace with no usable frames leaves the exception frames unset rather than empty.
    if (!frames.empty()) exceptionFrames_ = std::move(frames);
  }
}

// CLSCrashFile's upload file: one Durodezazar.Session message made from a valid, symbolicated
// record and packed by the protobuf-c runtime.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "crashreporter/CLSCrashFile.h"
#include "crashreporter/CLSRecordReader.h"
#include "crashreporter/proto/durodezazar.pb-c.h"
#include "crashreporter/setup/CLSDebugLog.h"
#include "crashreporter/setup/CLSStrings.h"
#include "platform/device/DeviceRoot.h"
#include "platform/device/FileManager.h"
#include "platform/foundation/FileDescriptor.h"
#include "platform/foundation/TextEncoding.h"
#include "platform/text/Ascii.h"

namespace {

using Session = Durodezazar__Session;
using User = Durodezazar__Session__User;
using App = Durodezazar__Session__Application;
using Process = Durodezazar__Session__Application__Process;
using Organization = Durodezazar__Session__Application__Organization;
using OS = Durodezazar__Session__OperatingSystem;
using Device = Durodezazar__Session__Device;
using DeviceIdentifier = Durodezazar__Session__Device__Identifier;
using Event = Durodezazar__Session__Event;
using EventApp = Durodezazar__Session__Event__Application;
using Execution = Durodezazar__Session__Event__Application__Execution;
using Thread = Durodezazar__Session__Event__Application__Execution__Thread;
using Frame = Durodezazar__Session__Event__Application__Execution__Thread__Frame;
using Exception = Durodezazar__Session__Event__Application__Execution__Exception;
using Signal = Durodezazar__Session__Event__Application__Execution__Signal;
using BinaryImage = Durodezazar__Session__Event__Application__Execution__BinaryImage;
using EventOS = Durodezazar__Session__Event__OperatingSystem;
using EventDevice = Durodezazar__Session__Event__Device;
using Log = Durodezazar__Session__Event__Log;
using CustomAttribute = Durodezazar__CustomAttribute;

// Owns every structure, text and pointer list of one message; all of it goes when the
// arena goes, so nothing made for the message can leak on any path.
class Arena {
 public:
  // Copies `initial` into a shared object the arena keeps, and returns a pointer that stays valid
  // until the arena is destroyed. The shared_ptr<void> keeps the deleter for T, so each object is
  // destroyed as its own type.
  template <typename T>
  T* make(const T& initial) {
    auto owned = std::make_shared<T>(initial);
    objects_.push_back(owned);
    return owned.get();
  }
  // The returned pointer is zero-terminated, because std::string keeps a terminator after its
  // data. It stays valid because the deque never moves stored strings when a new one is added.
  char* text(std::string value) {
    texts_.push_back(std::move(value));
    return texts_.back().data();
  }
  // A missing optional text becomes a null field rather than an empty one, so callers can pass
  // record lookups straight through.
  char* text(const std::optional<std::string>& value) { return value ? text(*value) : nullptr; }
  // The bytes of a text (no terminating zero is counted).
  ProtobufCBinaryData bytes(std::string value) {
    // The length is read from texts_.back(), the string just stored, so the binary data covers
    // exactly the value's bytes. For example, "ab" gives len 2.
    char* stored = text(std::move(value));
    return ProtobufCBinaryData{texts_.back().size(), reinterpret_cast<uint8_t*>(stored)};
  }
  template <typename T>
  T** list(const std::vector<T*>& items) {
    auto owned = std::make_shared<std::vector<T*>>(items);
    objects_.push_back(owned);
    return owned->empty() ? nullptr : owned->data();
  }

 private:
  std::vector<std::shared_ptr<void>> objects_;
  std::deque<std::string> texts_;  // a deque keeps earlier texts where they are
};

// Bundles the record and the arena for the populate functions. It only holds references, so it
// must not outlive the crash file, its record dictionary or the arena.
struct Builder {
  const CLSCrashFile& file;
  const kw::Dictionary& data;
  Arena& arena;

  std::optional<std::string> string(std::string_view section, std::string_view key) const {
    return CLSRecordString(data, section, key);
  }
  // A missing or non-numeric value reads as 0, so absent counters add nothing to sums such as
  // device RAM.
  uint64_t number(std::string_view section, std::string_view key) const {
    return CLSRecordNumber(data, section, key).value_or(0);
  }
  bool boolean(std::string_view section, std::string_view key) const {
    return CLSRecordBoolean(data, section, key).value_or(false);
  }
  // A text field from a record text, "" when missing (required fields).
  char* required(std::string_view section, std::string_view key) {
    return arena.text(string(section, key).value_or(""));
  }
  // The user, install and platform texts are stored percent-escaped in the record, so they are
  // unescaped before going into the message. A missing key gives a null field.
  char* unescaped(std::string_view section, std::string_view key) {
    std::optional<std::string> value = string(section, key);
    return value ? arena.text(CLSPercentUnescape(*value)) : nullptr;
  }
};

bool hasPrefix(const std::string& text, const char* prefix) {
  // rfind from position 0 only matches at the start, so this is a plain prefix test. For example,
  // "Durodezazar Mac 4.0" matches the "Durodezazar Mac" prefix.
  return text.rfind(prefix, 0) == 0;
}

bool populateSession(Builder& b, Session* session) {
  if (session == nullptr) return false;
  const std::string generator = b.string("identity", "generator").value_or("");
  session->generator = b.arena.text(generator);
  // Any other generator, including an empty one, leaves has_generator_type false from the INIT
  // value, so no type is packed.
  if (hasPrefix(generator, "Durodezazar iOS") ||
      hasPrefix(generator, "Durodezazar Enterprise iOS")) {
    session->has_generator_type = true;
    session->generator_type = DURODEZAZAR__GENERATOR_TYPE__IOS_SDK;
  } else if (hasPrefix(generator, "Durodezazar Mac") ||
             hasPrefix(generator, "Durodezazar Enterprise Mac")) {
    session->has_generator_type = true;
    session->generator_type = DURODEZAZAR__GENERATOR_TYPE__MACOS_SDK;
  }
  session->identifier = b.arena.bytes(b.file.identifier());
  session->started_at = b.number("identity", "started_at");
  session->has_ended_at = true;
  session->ended_at = b.number("identity", "ended_at");
  session->has_crashed = true;
  // Every message written here describes a crashed session, so crashed is set unconditionally.
  session->crashed = true;
  return true;
}

bool populateUser(Builder& b, User* user) {
  if (user == nullptr) return false;
  char* identifier = b.unescaped("user", "id");
  // A missing user id still yields a non-null empty text, because the message's identifier must
  // always be present.
  user->identifier = identifier ? identifier : b.arena.text(std::string());
  user->email = b.unescaped("user", "email");
  user->name = b.unescaped("user", "name");
  return true;
}

bool populateApp(Builder& b, App* app) {
  if (app == nullptr) return false;
  app->identifier = b.required("executable", "bundle_id");
  app->version = b.required("executable", "version");
  app->display_version = b.arena.text(b.string("executable", "display_version"));
  app->has_delivery_mechanism = true;
  // A missing "encrypted" flag reads false, which selects the developer mechanism.
  app->delivery_mechanism = b.boolean("executable", "encrypted")
                                ? DURODEZAZAR__DELIVERY_MECHANISM__APP_STORE
                                : DURODEZAZAR__DELIVERY_MECHANISM__DEVELOPER;
  app->installation_uuid = b.unescaped("identity", "install_id");
  app->development_platform = b.unescaped("executable", "dev_platform");
  app->development_platform_version = b.unescaped("executable", "dev_platform_version");

  // Process and organization are sub-messages owned by the arena like every other part. A missing
  // path, name or parent name stays null.
  Process* process = b.arena.make<Process>(DURODEZAZAR__SESSION__APPLICATION__PROCESS__INIT);
  process->path = b.arena.text(b.string("executable", "path"));
  process->name = b.arena.text(b.string("process_info", "name"));
  process->pid = static_cast<uint32_t>(b.number("process_info", "pid"));
  process->has_parent_process_id = true;
  process->parent_process_id = static_cast<uint32_t>(b.number("process_info", "parent_pid"));
  process->parent_process_name = b.arena.text(b.string("process_info", "parent_name"));
  app->process = process;

  Organization* organization =
      b.arena.make<Organization>(DURODEZAZAR__SESSION__APPLICATION__ORGANIZATION__INIT);
  organization->api_key = b.arena.text(b.string("identity", "api_key"));
  app->organization = organization;
  return true;
}

bool populateOS(Builder& b, OS* os) {
  if (os == nullptr) return false;
  // The record's code goes into the schema's enum as it is; one no enum value can hold
  // (above 2^31-1) would be undefined there, so it becomes OTHER.
  const uint64_t platform = b.number("host", "platform_code");
  // For example, a platform code of 5 goes through as enum value 5, while 2^32 becomes OTHER.
  os->platform = platform <= INT32_MAX ? static_cast<Durodezazar__Platform>(platform)
                                       : DURODEZAZAR__PLATFORM__OTHER;
  os->version = b.required("host", "os_version");
  os->build_version = b.arena.text(b.string("host", "os_build"));
  os->has_jailbroken = true;
  os->jailbroken = b.boolean("host", "jailbroken");
  return true;
}

void addIdentifier(Builder& b, std::vector<DeviceIdentifier*>& list,
                   Durodezazar__DeviceIdentifierType key, const std::optional<std::string>& value) {
  if (!value) return;
  DeviceIdentifier* identifier =
      b.arena.make<DeviceIdentifier>(DURODEZAZAR__SESSION__DEVICE__IDENTIFIER__INIT);
  identifier->key = key;
  identifier->value = b.arena.text(*value);
  list.push_back(identifier);
}

bool populateDevice(Builder& b, Device* device) {
  if (device == nullptr) return false;
  // The architecture value from the crash file is cast straight into the schema's enum without any
  // range check.
  device->arch = static_cast<Durodezazar__Architecture>(b.file.architecture());
  device->model = b.arena.text(b.string("host", "model"));
  device->has_cores = true;
  device->cores = static_cast<uint32_t>(b.number("host", "cores"));
  device->language = b.arena.text(b.string("host", "locale"));

  // Platform code 2 is what marks a simulator here. The same test feeds both the state bits and
  // the simulator flag.
  const bool simulator = b.number("host", "platform_code") == 2;
  // The state is a bit set built from the record's flags: vendor_internal sets 16, jailbroken sets
  // 2, simulator sets 1, debugger sets 4 and dyld_insert sets 32. For example, a jailbroken device
  // with a debugger attached gives 2|4 = 6.
  uint32_t state = 0;
  if (b.boolean("host", "vendor_internal")) state |= 16;
  if (b.boolean("host", "jailbroken")) state |= 2;
  if (simulator) state |= 1;
  if (b.boolean("process_info", "debugger")) state |= 4;
  if (b.boolean("process_info", "dyld_insert")) state |= 32;
  device->has_state = true;
  device->state = state;
  device->has_simulator = true;
  device->simulator = simulator;
  device->has_ram = true;
  // Total RAM adds free memory to the active, inactive and wired counts. The event's ram_used
  // below leaves free memory out.
  device->ram = b.number("process_stats", "active") + b.number("process_stats", "inactive") +
                b.number("process_stats", "wired") + b.number("process_stats", "freeMem");
  device->has_disk_space = true;
  device->disk_space = b.number("storage", "total");

  const std::optional<std::string> deviceId = b.file.deviceId();
  // Both device identifier fields depend on the device id, so without one they stay unset.
  if (deviceId) {
    const std::string apiKey = b.string("identity", "api_key").value_or("");
    device->has_identifier = true;
    // The identifier is the SHA-1 hex of the API key followed by the device id. A missing API key
    // leaves only the device id to hash.
    device->identifier = b.arena.bytes(CLSSHA1Hex(apiKey + *deviceId));
    device->has_udid = true;
    device->udid = b.arena.bytes(*deviceId);
  }
  // Each identifier is added only when present, always in this fixed order: UDID, vendor,
  // advertising, then fontToken.
  std::vector<DeviceIdentifier*> identifiers;
  addIdentifier(b, identifiers, DURODEZAZAR__DEVICE_IDENTIFIER_TYPE__IOS_UDID, deviceId);
  addIdentifier(b, identifiers, DURODEZAZAR__DEVICE_IDENTIFIER_TYPE__IOS_VENDOR_IDENTIFIER,
                b.file.vendorId());
  addIdentifier(b, identifiers, DURODEZAZAR__DEVICE_IDENTIFIER_TYPE__IOS_ADVERTISING_IDENTIFIER,
                b.file.advertisingId());
  addIdentifier(b, identifiers, DURODEZAZAR__DEVICE_IDENTIFIER_TYPE__TESTER_DEVICE_TOKEN,
                b.file.fontToken());
  device->n_identifiers = identifiers.size();
  device->identifiers = b.arena.list(identifiers);
  return true;
}

Frame** frameList(Builder& b, const std::vector<CLSStackFrame>& frames, size_t* count) {
  std::vector<Frame*> list;
  for (const CLSStackFrame& source : frames) {
    Frame* frame = b.arena.make<Frame>(
        DURODEZAZAR__SESSION__EVENT__APPLICATION__EXECUTION__THREAD__FRAME__INIT);
    frame->pc = source.address;
    // Empty symbol or file names stay null from the INIT value instead of being packed as empty
    // strings.
    if (!source.symbol.empty()) frame->symbol = b.arena.text(source.symbol);
    if (!source.fileName.empty()) frame->file = b.arena.text(source.fileName);
    frame->has_offset = true;
    frame->offset = source.offset;
    // Both offset fields carry the same source offset.
    frame->has_address_offset = true;
    frame->address_offset = source.offset;
    frame->has_importance = true;
    frame->importance = source.importance;
    list.push_back(frame);
  }
  *count = list.size();
  return b.arena.list(list);
}

std::string decimal(uint64_t value) {
  return std::to_string(value);
}

Signal* makeSignal(Builder& b) {
  Signal* signal =
      b.arena.make<Signal>(DURODEZAZAR__SESSION__EVENT__APPLICATION__EXECUTION__SIGNAL__INIT);
  // A record with a named POSIX signal uses the "signal" section. Otherwise the signal is built
  // from the Mach exception.
  if (std::optional<std::string> name = b.string("signal", "name")) {
    signal->name = b.arena.text(*name);
    signal->code = b.required("signal", "code_name");
    signal->address = b.number("signal", "address");
    return signal;
  }
  signal->name = b.required("mach_exception", "name");
  std::optional<std::string> code = b.string("mach_exception", "code_name");
  // A Mach exception without a code name falls back to its numeric code in decimal. For example,
  // code 1 gives the text "1".
  if (!code) code = decimal(b.number("mach_exception", "code"));
  signal->code = b.arena.text(*code);
  signal->address = b.number("mach_exception", "subcode");
  return signal;
}

std::vector<BinaryImage*> makeBinaries(Builder& b) {
  std::vector<BinaryImage*> list;
  // A record without binary image data gives an empty list, and the execution then packs no
  // binaries.
  const kw::Array* images = b.file.sortedBinaryImageData();
  if (images == nullptr) return list;
  for (const kw::Value& entry : *images) {
    BinaryImage* image = b.arena.make<BinaryImage>(
        DURODEZAZAR__SESSION__EVENT__APPLICATION__EXECUTION__BINARY_IMAGE__INIT);
    // Entries missing an address or size read as 0, and a missing path becomes an empty name.
    image->base_address = CLSRecordUInt64(entry["address"]).value_or(0);
    image->size = CLSRecordUInt64(entry["size"]).value_or(0);
    const std::string* path = entry["path"].asString();
    image->name = b.arena.text(path ? *path : std::string());
    std::string uuid;
    if (const std::string* text = entry["uuid"].asString()) uuid = *text;
    image->has_uuid = true;
    // The UUID is lowercased, and it is marked present even when missing, in which case it packs
    // as zero-length bytes.
    image->uuid = b.arena.bytes(kw::ascii::lowercased(uuid));
    image->has_arch = true;
    image->arch = static_cast<Durodezazar__Architecture>(b.file.architecture());
    list.push_back(image);
  }
  return list;
}

std::vector<Thread*> makeThreads(Builder& b) {
  std::vector<Thread*> list;
  // The selector is looked up once, and it is attached only to threads marked as crashed.
  const std::optional<std::string> selector = b.file.objcSelectorName();
  for (const auto& source : b.file.threads()) {
    Thread* thread =
        b.arena.make<Thread>(DURODEZAZAR__SESSION__EVENT__APPLICATION__EXECUTION__THREAD__INIT);
    if (!source->pthreadName().empty()) thread->name = b.arena.text(source->pthreadName());
    if (!source->dispatchQueueName().empty()) {
      thread->alternate_name = b.arena.text(source->dispatchQueueName());
    }
    thread->importance = source->importance();
    if (source->crashed() && selector) thread->objc_selector_name = b.arena.text(*selector);
    // The frame count is written directly into the thread, so it always matches its frame list.
    thread->frames = frameList(b, source->frames(), &thread->n_frames);
    list.push_back(thread);
  }
  return list;
}

Exception* makeException(Builder& b) {
  Exception* exception =
      b.arena.make<Exception>(DURODEZAZAR__SESSION__EVENT__APPLICATION__EXECUTION__EXCEPTION__INIT);
  std::optional<std::string> name = b.string("exception", "name");
  // Without an exception name the exception sub-message is still attached, but with all fields
  // left at their INIT values.
  if (!name) return exception;
  exception->type = b.arena.text(*name);
  exception->reason = b.unescaped("exception", "reason");
  if (b.file.exceptionFrames()) {
    exception->frames = frameList(b, *b.file.exceptionFrames(), &exception->n_frames);
  }
  return exception;
}

// The user log is a ring whose oldest byte is at `offset`: that byte to the end, then the
// start up to it. An offset past the end reads the file from its start.
std::optional<std::string> readUserLog(const std::string& path, uint64_t offset) {
  // Only a plain file is read: anything else in the log's place (a pipe) would be waited on.
  kw::Result<std::string> stored = kw::FileManager::stringContentsAtPath(path);
  if (!stored.ok()) return std::nullopt;
  const std::string& content = stored.value();
  // For example, content "CDEAB" with offset 3 becomes "AB" + "CDE" = "ABCDE". An offset equal to
  // the size returns the content unchanged.
  if (offset > content.size()) offset = 0;
  std::string ring = content.substr(offset) + content.substr(0, offset);
  // A byte that does not decode (a damaged log, a character cut at the ring's seam) costs only
  // itself, not the log.
  return kw::sanitizedUtf8(ring);
}

bool populateEvent(Builder& b, Event* event) {
  if (event == nullptr) return false;
  event->timestamp = b.number("identity", "ended_at");
  event->type = b.arena.text(std::string("crash"));

  EventDevice* device = b.arena.make<EventDevice>(DURODEZAZAR__SESSION__EVENT__DEVICE__INIT);
  device->has_battery_level = true;
  const std::string battery = b.string("host", "battery_level").value_or("");
  // A missing battery level parses from "" and so gives 0.0.
  device->battery_level = std::strtof(battery.c_str(), nullptr);
  device->has_battery_velocity = true;
  device->battery_velocity = static_cast<int32_t>(b.number("host", "charging_state"));
  // Disk used is packed only when a total is recorded. A missing free value reads as 0, which
  // makes used equal the total.
  if (std::optional<uint64_t> total = CLSRecordNumber(b.data, "storage", "total")) {
    device->has_disk_used = true;
    device->disk_used = *total - b.number("storage", "free");
  }
  device->has_orientation = true;
  device->orientation = static_cast<uint32_t>(b.number("host", "device_orientation"));
  device->has_proximity_on = true;
  device->proximity_on = b.boolean("host", "proximity_on");
  device->has_ram_used = true;
  device->ram_used = b.number("process_stats", "active") + b.number("process_stats", "inactive") +
                     b.number("process_stats", "wired");
  event->device = device;

  EventOS* os = b.arena.make<EventOS>(DURODEZAZAR__SESSION__EVENT__OPERATING_SYSTEM__INIT);
  std::vector<Process*> processes;
  auto external = b.data.find("external_process_info");
  // Process info that is missing, or is not an array, leaves the OS process list empty.
  if (external != b.data.end() && external->second.asArray()) {
    for (const kw::Value& entry : *external->second.asArray()) {
      Process* process = b.arena.make<Process>(DURODEZAZAR__SESSION__APPLICATION__PROCESS__INIT);
      const std::string* name = entry["name"].asString();
      // An entry without a name packs a null name, and a missing pid packs as 0.
      process->name = name ? b.arena.text(*name) : nullptr;
      process->pid = static_cast<uint32_t>(CLSRecordUInt64(entry["pid"]).value_or(0));
      processes.push_back(process);
    }
  }
  os->n_processes = processes.size();
  os->processes = b.arena.list(processes);
  event->os = os;

  EventApp* app = b.arena.make<EventApp>(DURODEZAZAR__SESSION__EVENT__APPLICATION__INIT);
  app->has_background = true;
  app->background = b.boolean("host", "is_backgrounded");
  app->has_ui_orientation = true;
  app->ui_orientation = static_cast<uint32_t>(b.number("host", "ui_orientation"));
  std::vector<CustomAttribute*> attributes;
  // Every custom key becomes one attribute, with its value rendered as a string.
  for (const auto& [key, value] : b.file.customKeys()) {
    CustomAttribute* attribute = b.arena.make<CustomAttribute>(DURODEZAZAR__CUSTOM_ATTRIBUTE__INIT);
    attribute->key = b.arena.text(key);
    attribute->value = b.arena.text(value.stringValue());
    attributes.push_back(attribute);
  }
  app->n_custom_attributes = attributes.size();
  app->custom_attributes = b.arena.list(attributes);

  Execution* execution =
      b.arena.make<Execution>(DURODEZAZAR__SESSION__EVENT__APPLICATION__EXECUTION__INIT);
  execution->signal = makeSignal(b);
  std::vector<BinaryImage*> binaries = makeBinaries(b);
  execution->n_binaries = binaries.size();
  execution->binaries = b.arena.list(binaries);
  std::vector<Thread*> threads = makeThreads(b);
  execution->n_threads = threads.size();
  execution->threads = b.arena.list(threads);
  execution->exception = makeException(b);
  app->execution = execution;
  event->app = app;

  Log* log = b.arena.make<Log>(DURODEZAZAR__SESSION__EVENT__LOG__INIT);
  // The log content is read only when the record holds an offset. If the log file cannot be read,
  // the content stays null.
  if (std::optional<uint64_t> offset = CLSRecordNumber(b.data, "log", "last_offset")) {
    log->content = b.arena.text(readUserLog(b.file.logFilePath(), *offset));
  }
  event->log = log;
  return true;
}

void logWriteFailure(size_t written, size_t size, int error) {
  // Failures are reported only in debug mode. snprintf truncates the line to the 128-byte buffer
  // if it is longer.
  if (!CLSDebugModeEnabled()) return;
  char line[128];
  std::snprintf(line, sizeof(line), "[Durodezazar] Protobuf write failed.  Wrote %zd/%zd (%d)",
                static_cast<ssize_t>(written), static_cast<ssize_t>(size), error);
  CLSDebugLog(line);
}

}  // namespace

bool CLSCrashFile::writeCLSFileToPath(const std::string& path) const {
  // An invalid record writes nothing and leaves any existing file at `path` untouched.
  if (!isValid()) return false;
  // Every structure built below lives in this arena, so all of it is freed when the function
  // returns on any path.
  Arena arena;
  Builder builder{*this, crashData_, arena};
  Session* session = arena.make<Session>(DURODEZAZAR__SESSION__INIT);
  User* user = arena.make<User>(DURODEZAZAR__SESSION__USER__INIT);
  App* app = arena.make<App>(DURODEZAZAR__SESSION__APPLICATION__INIT);
  OS* os = arena.make<OS>(DURODEZAZAR__SESSION__OPERATING_SYSTEM__INIT);
  Device* device = arena.make<Device>(DURODEZAZAR__SESSION__DEVICE__INIT);
  Event* event = arena.make<Event>(DURODEZAZAR__SESSION__EVENT__INIT);
  // The populate calls run in this order and stop at the first failure. Sub-messages are attached
  // to the session only after every one of them has succeeded.
  if (!populateSession(builder, session) || !populateUser(builder, user) ||
      !populateApp(builder, app) || !populateOS(builder, os) || !populateDevice(builder, device) ||
      !populateEvent(builder, event)) {
    return false;
  }
  session->user = user;
  session->app = app;
  session->os = os;
  session->device = device;
  session->n_events = 1;
  session->events = arena.list(std::vector<Event*>{event});

  const size_t size = durodezazar__session__get_packed_size(session);
  std::unique_ptr<uint8_t, decltype(&std::free)> buffer(
      static_cast<uint8_t*>(std::malloc(size == 0 ? 1 : size)), &std::free);
  if (!buffer) {
    CLSDebugLog("[Durodezazar] [CrashFile] Unable to allocate buffer to seralize protobuf file");
    return false;
  }
  // The pack call's return value, not the computed size, is what gets written.
  const size_t packed = durodezazar__session__pack(session, buffer.get());

  kw::Result<int> opened =
      kw::DeviceRoot::open(path, O_RDWR | O_CREAT | O_TRUNC, kw::DeviceRoot::Access::Write, 0644);
  const int fd = opened ? opened.value() : -1;
  size_t written = 0;
  bool whole = fd >= 0 && kw::writeAll(fd, buffer.get(), packed, &written);
  // errno is captured before close() can overwrite it, so the log shows the write's own error.
  const int error = errno;
  // A failed close also counts as a failed write, because the data may not have reached the file.
  if (fd >= 0 && close(fd) != 0) whole = false;
  if (whole) return true;
  logWriteFailure(written, packed, error);
  // A partial upload file must not look like a finished one to the pipeline.
  if (fd >= 0) kw::FileManager::removeItem(path).ignore();
  return false;
}

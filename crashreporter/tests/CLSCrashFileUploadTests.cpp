// The upload file: a record becomes one Durodezazar.Session, which protobuf-c unpacks back
// into the record's facts.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "crashreporter/CLSCrashFile.h"
#include "crashreporter/proto/durodezazar.pb-c.h"
#include "crashreporter/setup/CLSStrings.h"
#include "crashreporter/tests/RecordFixture.h"

namespace {

// Hands the unpacked session back to protobuf-c, which frees the whole message tree; the null
// argument selects the default allocator.
struct SessionFree {
  void operator()(Durodezazar__Session* session) const {
    durodezazar__session__free_unpacked(session, nullptr);
  }
};
using SessionPtr = std::unique_ptr<Durodezazar__Session, SessionFree>;

// Maps a null C string to "(absent)", so an unset field and an empty one compare differently in
// EXPECT_EQ.
std::string str(const char* text) {
  return text ? text : "(absent)";
}
// Copies exactly len bytes, so bytes fields that contain zero bytes compare in full.
std::string bytes(const ProtobufCBinaryData& data) {
  return std::string(reinterpret_cast<const char*>(data.data), data.len);
}

// Runs the same steps as the pipeline: parse the record, symbolicate, write the upload file and
// unpack it again as a session.
class CLSCrashFileUploadTest : public RecordTest {
 protected:
  // Writes the record, converts it as the pipeline does and unpacks the upload file.
  SessionPtr convert(const std::vector<std::string>& lines) {
    writeRecord(lines);
    CLSCrashFile file(kRecordPath);
    // EXPECT rather than ASSERT, because an ASSERT cannot be used in a function that returns a
    // value; a failed step shows up as a null or wrong session in the caller.
    EXPECT_TRUE(file.isValid());
    // With an empty map, no frame gets a symbol from this process's images; symbols that the
    // record itself carries stay.
    file.symbolicateWithUUIDMap({});
    EXPECT_TRUE(file.writeCLSFileToPath(kUploadPath));
    return unpack();
  }
  SessionPtr convertWith(const std::string& key, const std::string& line) {
    std::vector<std::string> lines = seedLines("complete");
    replaceLine(lines, key, line);
    return convert(lines);
  }
  SessionPtr unpack() {
    // hostPath turns the record-side path into the path on this machine, the same mapping used to
    // create and remove files.
    std::ifstream in(hostPath(kUploadPath), std::ios::binary);
    std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // protobuf-c returns null for bytes that do not parse, and callers check for that with
    // ASSERT_TRUE before going further.
    return SessionPtr(durodezazar__session__unpack(nullptr, data.size(),
                                                   reinterpret_cast<const uint8_t*>(data.data())));
  }
  // Assumes a non-null session with at least one event whose app has an execution.
  static Durodezazar__Session__Event__Application__Execution* execution(const SessionPtr& session) {
    return session->events[0]->app->execution;
  }
};

TEST_F(CLSCrashFileUploadTest, ACompleteRecordFillsEveryMessage) {
  // The user log must exist before converting, because the conversion reads it from kLogPath.
  writeFile(kLogPath, "abcdef");
  SessionPtr session = convert(seedLines("complete"));
  ASSERT_TRUE(session);

  EXPECT_EQ(str(session->generator), "Durodezazar iOS SDK/2.2.9");
  EXPECT_TRUE(session->has_generator_type);
  EXPECT_EQ(session->generator_type, DURODEZAZAR__GENERATOR_TYPE__IOS_SDK);
  // The session identifier holds the record's identifier as 32 text characters, not as 16 decoded
  // bytes.
  EXPECT_EQ(bytes(session->identifier), "5e0a1b2c3d4e00010a0b616263646566");
  EXPECT_EQ(session->started_at, 1767225600u);
  EXPECT_TRUE(session->has_ended_at);
  // ended_at is the crash time, which is 60 seconds after started_at.
  EXPECT_EQ(session->ended_at, 1767225660u);
  EXPECT_TRUE(session->has_crashed && session->crashed);
  // Fields for which the record has no source stay unset.
  EXPECT_FALSE(session->has_analyzer || session->has_frame_decoder);
  EXPECT_EQ(session->internal_data, nullptr);

  const auto* user = session->user;
  ASSERT_NE(user, nullptr);
  EXPECT_EQ(str(user->identifier), "user 42");
  EXPECT_EQ(str(user->name), "Jane Doe");
  EXPECT_EQ(str(user->email), "jane@example.com");
  // The user's custom attributes stay empty; the record's custom attributes go to the event's app
  // instead, as checked below.
  EXPECT_EQ(user->n_custom_attributes, 0u);

  const auto* app = session->app;
  EXPECT_EQ(str(app->identifier), "com.kernwell.app");
  EXPECT_EQ(str(app->version), "12");
  EXPECT_EQ(str(app->display_version), "2.0");
  EXPECT_EQ(app->delivery_mechanism, DURODEZAZAR__DELIVERY_MECHANISM__DEVELOPER);
  EXPECT_EQ(str(app->installation_uuid), "install four");
  EXPECT_EQ(str(app->development_platform), "Unity Engine");
  EXPECT_EQ(str(app->development_platform_version), "5.0");
  EXPECT_EQ(str(app->process->path), "/Applications/Kernwell.app/Kernwell");
  EXPECT_EQ(str(app->process->name), "kernwell");
  EXPECT_EQ(app->process->pid, 4242u);
  EXPECT_EQ(app->process->parent_process_id, 1u);
  EXPECT_EQ(str(app->process->parent_process_name), "launchd");
  EXPECT_EQ(str(app->organization->api_key), "0123456789abcdef0123456789abcdef01234567");

  const auto* os = session->os;
  EXPECT_EQ(os->platform, DURODEZAZAR__PLATFORM__IPHONE_OS);
  EXPECT_EQ(str(os->version), "7.1.2");
  EXPECT_EQ(str(os->build_version), "11D257");
  EXPECT_TRUE(os->has_jailbroken && os->jailbroken);

  const auto* device = session->device;
  EXPECT_EQ(device->arch, DURODEZAZAR__ARCHITECTURE__ARM64);
  EXPECT_EQ(str(device->model), "iPhone6,1");
  EXPECT_EQ(device->cores, 2u);
  EXPECT_EQ(str(device->language), "en_US");
  EXPECT_EQ(device->state, 2u | 32u);  // jailbroken, libraries inserted
  EXPECT_TRUE(device->has_simulator);
  EXPECT_FALSE(device->simulator);
  EXPECT_EQ(device->ram, 1234u);
  EXPECT_EQ(device->disk_space, 5000u);
  // The device identifier is the SHA-1 hex of the API key followed by the device id, while udid
  // holds the plain device id.
  EXPECT_EQ(bytes(device->identifier),
            CLSSHA1Hex(std::string("0123456789abcdef0123456789abcdef01234567device-1")));
  EXPECT_EQ(bytes(device->udid), "device-1");
  // Identifiers are keyed by their type number; in this record 50 holds the device id, 51 the
  // advertising id, 52 the vendor id and 53 the font token.
  std::map<int, std::string> identifiers;
  for (size_t i = 0; i < device->n_identifiers; ++i) {
    identifiers[device->identifiers[i]->key] = str(device->identifiers[i]->value);
  }
  EXPECT_EQ(identifiers, (std::map<int, std::string>{
                             {50, "device-1"}, {51, "AD-3"}, {52, "VENDOR-2"}, {53, "token5"}}));

  ASSERT_EQ(session->n_events, 1u);
  const auto* event = session->events[0];
  // The event is stamped with the crash time, the same value as ended_at.
  EXPECT_EQ(event->timestamp, 1767225660u);
  EXPECT_EQ(str(event->type), "crash");
  EXPECT_FLOAT_EQ(event->device->battery_level, 0.75f);
  EXPECT_EQ(event->device->battery_velocity, 2);
  EXPECT_TRUE(event->device->has_disk_used);
  EXPECT_EQ(event->device->disk_used, 4000u);
  EXPECT_EQ(event->device->orientation, 1u);
  EXPECT_TRUE(event->device->has_proximity_on);
  EXPECT_FALSE(event->device->proximity_on);
  EXPECT_EQ(event->device->ram_used, 1230u);
  ASSERT_EQ(event->os->n_processes, 2u);
  EXPECT_EQ(str(event->os->processes[1]->name), "SpringBoard");
  EXPECT_EQ(event->os->processes[1]->pid, 77u);
  EXPECT_EQ(event->os->n_network_interfaces, 0u);
  EXPECT_TRUE(event->app->has_background && event->app->background);
  EXPECT_EQ(event->app->ui_orientation, 3u);
  std::map<std::string, std::string> attributes;
  for (size_t i = 0; i < event->app->n_custom_attributes; ++i) {
    attributes[event->app->custom_attributes[i]->key] = event->app->custom_attributes[i]->value;
  }
  EXPECT_EQ(attributes,
            (std::map<std::string, std::string>{{"level", "7"}, {"quote", "say \"hi\""}}));
  // "defabc" is the log read as a ring from offset 3: the part after the offset comes first, as in
  // the ring test below.
  EXPECT_EQ(str(event->log->content), "defabc");
  // The offset decides only the order and is not carried into the upload.
  EXPECT_FALSE(event->log->has_last_offset);

  const auto* run = execution(session);
  EXPECT_EQ(str(run->signal->name), "SIGSEGV");
  EXPECT_EQ(str(run->signal->code), "SEGV_MAPERR");
  EXPECT_EQ(run->signal->address, 3735928559u);
  ASSERT_EQ(run->n_binaries, 2u);
  EXPECT_EQ(run->binaries[0]->base_address, 4096u);
  EXPECT_EQ(run->binaries[0]->size, 65536u);
  EXPECT_EQ(str(run->binaries[0]->name), "/Applications/Kernwell.app/Kernwell");
  EXPECT_EQ(bytes(run->binaries[0]->uuid), "00112233445566778899aabbccddeeff");
  EXPECT_EQ(run->binaries[1]->arch, DURODEZAZAR__ARCHITECTURE__ARM64);
  ASSERT_EQ(run->n_threads, 3u);
  // Thread 0 is the crashed thread in this record; it and its frames carry importance 4, while
  // thread 1 carries 0.
  EXPECT_EQ(run->threads[0]->importance, 4u);
  EXPECT_EQ(str(run->threads[0]->name), "main");
  EXPECT_EQ(str(run->threads[0]->alternate_name), "com.apple.main-thread");
  EXPECT_EQ(str(run->threads[0]->objc_selector_name), "length");
  ASSERT_EQ(run->threads[0]->n_frames, 2u);
  EXPECT_EQ(run->threads[0]->frames[1]->pc, 8300u);
  EXPECT_TRUE(run->threads[0]->frames[1]->has_importance);
  EXPECT_EQ(run->threads[0]->frames[1]->importance, 4u);
  // Thread frames get offsets even with an empty symbol map, but they carry no line number.
  EXPECT_TRUE(run->threads[0]->frames[1]->has_offset &&
              run->threads[0]->frames[1]->has_address_offset);
  EXPECT_FALSE(run->threads[0]->frames[1]->has_line_number);
  EXPECT_EQ(run->threads[1]->importance, 0u);
  // The selector name goes on the crashed thread and not on thread 1.
  EXPECT_EQ(run->threads[1]->objc_selector_name, nullptr);
  EXPECT_EQ(run->threads[2]->name, nullptr);  // unnamed threads have no name
  EXPECT_EQ(run->threads[2]->n_frames, 0u);
  // No registers are written for the crashed thread.
  EXPECT_EQ(run->threads[0]->n_registers, 0u);
  ASSERT_NE(run->exception, nullptr);
  EXPECT_EQ(str(run->exception->type), "NSInvalidArgumentException");
  EXPECT_EQ(str(run->exception->reason), "bad argument");
  ASSERT_EQ(run->exception->n_frames, 2u);
  // Exception frames keep the symbol and file written in the record, since the empty map resolves
  // nothing.
  EXPECT_EQ(run->exception->frames[1]->pc, 1048600u);
  EXPECT_EQ(str(run->exception->frames[1]->symbol), "main");
  EXPECT_EQ(str(run->exception->frames[1]->file), "main.m");
}

// Thread and file names are written escaped, as any text may hold a quote or a line break;
// the upload carries them as they were, and the record stays whole.
TEST_F(CLSCrashFileUploadTest, EscapedNamesReachTheUploadAsTheyWere) {
  SessionPtr session = convert(seedLines("escaped_texts"));
  ASSERT_NE(session, nullptr);
  const auto* run = execution(session);
  ASSERT_EQ(run->n_threads, 3u);
  EXPECT_EQ(str(run->threads[0]->name), "main");
  EXPECT_EQ(str(run->threads[1]->name), "worker \"7\"\\\n");
  // The record's escapes for quote, backslash and line break come back as those characters, and a
  // control byte comes back as itself.
  EXPECT_EQ(str(run->threads[2]->name), "\x01");
  ASSERT_EQ(run->exception->n_frames, 2u);
  // An escaped backslash in a file name arrives as a single backslash.
  EXPECT_EQ(str(run->exception->frames[1]->file), "dir\\main.m");
  EXPECT_EQ(str(run->exception->frames[1]->symbol), "main");
}

TEST_F(CLSCrashFileUploadTest, AMachExceptionRecordWithoutUserOrException) {
  SessionPtr session = convert(seedLines("mach_exception"));
  ASSERT_TRUE(session);
  const auto* run = execution(session);
  EXPECT_EQ(str(run->signal->name), "EXC_BAD_ACCESS");
  EXPECT_EQ(str(run->signal->code), "KERN_INVALID_ADDRESS");
  EXPECT_EQ(run->signal->address, 48879u);
  // The exception message is there, with no fields.
  ASSERT_NE(run->exception, nullptr);
  // The exception message exists but has no type, no reason and no frames.
  EXPECT_EQ(run->exception->type, nullptr);
  EXPECT_EQ(run->exception->reason, nullptr);
  EXPECT_EQ(run->exception->n_frames, 0u);
  // The user message is present even without a user line: its identifier is an empty string, while
  // name and email stay null.
  EXPECT_EQ(str(session->user->identifier), "");
  EXPECT_EQ(session->user->name, nullptr);
  EXPECT_EQ(session->user->email, nullptr);
  EXPECT_EQ(session->events[0]->app->n_custom_attributes, 0u);

  // Without a code name the exception's code is its decimal text; without a subcode the
  // address is 0.
  std::vector<std::string> lines = seedLines("mach_exception");
  replaceLine(lines, "mach_exception",
              R"({"mach_exception":{"exception":6,"code":3,"name":"EXC_BREAKPOINT"}})");
  // Reassigning session frees the earlier one through the SessionPtr deleter.
  session = convert(lines);
  EXPECT_EQ(str(execution(session)->signal->name), "EXC_BREAKPOINT");
  EXPECT_EQ(str(execution(session)->signal->code), "3");
  EXPECT_EQ(execution(session)->signal->address, 0u);
}

// The generator type follows the generator text: the iOS and Enterprise iOS forms give IOS_SDK,
// the Mac forms give MACOS_SDK, and any other text leaves the type unset.
TEST_F(CLSCrashFileUploadTest, GeneratorAndDeliveryFollowTheRecord) {
  const struct {
    const char* generator;
    std::optional<Durodezazar__GeneratorType> type;
  } generators[] = {{"Durodezazar iOS SDK/2.2.9", DURODEZAZAR__GENERATOR_TYPE__IOS_SDK},
                    {"Durodezazar Enterprise iOS/1", DURODEZAZAR__GENERATOR_TYPE__IOS_SDK},
                    {"Durodezazar Mac SDK/1", DURODEZAZAR__GENERATOR_TYPE__MACOS_SDK},
                    {"Durodezazar Enterprise Mac/1", DURODEZAZAR__GENERATOR_TYPE__MACOS_SDK},
                    {"Other SDK", std::nullopt}};
  for (const auto& g : generators) {
    SCOPED_TRACE(g.generator);
    // Only the identity line is replaced, with a generator, an identifier and started_at.
    SessionPtr session =
        convertWith("identity", std::string(R"({"identity":{"generator":")") + g.generator +
                                    R"(","identifier":"A-B","started_at":5}})");
    ASSERT_TRUE(session);
    EXPECT_EQ(session->has_generator_type, g.type.has_value());
    if (g.type) {
      EXPECT_EQ(session->generator_type, *g.type);
    }
    // No device identifier: no hashed identifier, no udid, no identifiers.
    EXPECT_FALSE(session->device->has_identifier || session->device->has_udid);
    EXPECT_EQ(session->device->n_identifiers, 0u);
    // Replacing the identity line leaves ended_at at 0, yet it is still marked as set.
    EXPECT_EQ(session->ended_at, 0u);
    EXPECT_TRUE(session->has_ended_at);
  }

  std::vector<std::string> lines = seedLines("complete");
  replaceLine(lines, "executable",
              R"({"executable":{"encrypted":true,"bundle_id":"b","version":"1"}})");
  replaceLine(lines, "host", R"({"host":{"platform_code":2,"vendor_internal":true}})");
  replaceLine(lines, "storage", R"({"storage":{}})");
  SessionPtr session = convert(lines);
  // An encrypted executable gives the APP_STORE delivery mechanism.
  EXPECT_EQ(session->app->delivery_mechanism, DURODEZAZAR__DELIVERY_MECHANISM__APP_STORE);
  EXPECT_EQ(session->app->development_platform, nullptr);
  // The device state bits come from the replaced host line; here they are 16, 1 and 32 together.
  EXPECT_EQ(session->device->state, 16u | 1u | 32u);
  EXPECT_TRUE(session->device->simulator);
  // The replaced executable line has no architecture, so the device architecture is UNKNOWN.
  EXPECT_EQ(session->device->arch, DURODEZAZAR__ARCHITECTURE__UNKNOWN);
  // platform_code 2 gives the simulator platform and also sets device->simulator.
  EXPECT_EQ(session->os->platform, DURODEZAZAR__PLATFORM__IPHONE_SIMULATOR);
  // An empty storage line leaves disk_used unset.
  EXPECT_FALSE(session->events[0]->device->has_disk_used);

  // Numbers past what a field holds: the enum gets OTHER, the rest keep their low bits.
  replaceLine(lines, "host",
              R"({"host":{"platform_code":18446744073709551615,"cores":4294967297,)"
              R"("charging_state":18446744073709551615}})");
  // Worked: cores 4294967297 is 2^32 + 1, and its low 32 bits give 1. A charging state of 2^64 - 1
  // yields battery_velocity -1. The platform code matches no enum value and becomes OTHER.
  session = convert(lines);
  EXPECT_EQ(session->os->platform, DURODEZAZAR__PLATFORM__OTHER);
  EXPECT_EQ(session->device->cores, 1u);
  EXPECT_EQ(session->events[0]->device->battery_velocity, -1);
}

// Reading starts at last_offset and wraps to the start. Offset 2 of "abcdef" gives "cdef" then
// "ab", and an offset equal to or past the length reads from the start.
TEST_F(CLSCrashFileUploadTest, TheUserLogIsReadAsARingFromItsLastOffset) {
  const struct {
    const char* log;
    const char* offset;
    const char* content;  // null: no content
  } cases[] = {
      {"abcdef", "0", "abcdef"},
      {"abcdef", "2", "cdefab"},
      {"abcdef", "6", "abcdef"},
      {"abcdef", "99", "abcdef"},  // past the end: from the start
      {"", "0", ""},
      // Bytes that do not decode are replaced; the text around them stays.
      {"ab\xff", "0", "ab\uFFFD"},
      {"line one\n\xffline two\n", "0", "line one\n\uFFFDline two\n"},
      // The ring's seam splits a character: both halves are replaced, nothing else.
      {"\xC3\xA9xy", "1", "\uFFFDxy\uFFFD"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.log) + "@" + c.offset);
    // Each case writes its own log and sets only last_offset in the log line.
    writeFile(kLogPath, c.log);
    SessionPtr session =
        convertWith("log", std::string(R"({"log":{"last_offset":)") + c.offset + "}}");
    ASSERT_TRUE(session);
    // In the seam case, offset 1 puts the character's second byte first and its first byte last,
    // so each byte alone becomes one replacement character.
    const char* content = session->events[0]->log->content;
    if (c.content == nullptr) {
      EXPECT_EQ(content, nullptr);
    } else {
      EXPECT_EQ(str(content), c.content);
    }
  }
  // A missing log gives null content, whereas an empty log gives an empty string.
  std::filesystem::remove(hostPath(kLogPath));
  EXPECT_EQ(convert(seedLines("complete"))->events[0]->log->content, nullptr);
}

// A pipe where the record or its user log should be is no file: the conversion reads around
// it instead of waiting for a writer that never comes.
TEST_F(CLSCrashFileUploadTest, APipeInPlaceOfTheRecordOrItsLogIsNotWaitedFor) {
  const struct {
    const char* pipe;
    bool converted;
  } cases[] = {{kRecordPath, false}, {kLogPath, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pipe);
    writeRecord(seedLines("complete"));
    std::filesystem::remove(hostPath(kLogPath));
    // Both the log and the target path are removed first, so the log case has no log file and
    // mkfifo can create the pipe.
    std::filesystem::remove(hostPath(c.pipe));
    ASSERT_EQ(mkfifo(hostPath(c.pipe).c_str(), 0644), 0);
    // The conversion runs on its own thread, so if opening the pipe blocks, the test times out
    // instead of hanging.
    auto conversion = std::async(std::launch::async, [] {
      CLSCrashFile file(kRecordPath);
      file.symbolicateWithUUIDMap({});
      return file.isValid() && file.writeCLSFileToPath(kUploadPath);
    });
    if (conversion.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
      ADD_FAILURE() << "the conversion waits for a writer";
      // The writer it waits for, so that the test can end.
      const int writer = open(hostPath(c.pipe).c_str(), O_WRONLY | O_NONBLOCK);
      // Opening the write end without blocking releases a reader stuck in open; with no reader
      // waiting, the open returns -1 and there is nothing to close.
      if (writer >= 0) close(writer);
    }
    // get() waits for the thread, so the thread must not still be blocked here.
    EXPECT_EQ(conversion.get(), c.converted);
    if (c.converted) {
      SessionPtr session = unpack();
      ASSERT_TRUE(session);
      EXPECT_EQ(session->events[0]->log->content, nullptr);
    }
    // Removing the pipe lets the next case start from a plain record again.
    std::filesystem::remove(hostPath(c.pipe));
  }
}

TEST_F(CLSCrashFileUploadTest, NothingIsWrittenForAnInvalidRecordOrAnUnwritablePath) {
  // A record holding only its schema line is invalid, and no upload file appears at all.
  writeFile(kRecordPath, "{\"schema\":{\"version\":1,\"expected_lines\":21}}\n");
  EXPECT_FALSE(CLSCrashFile(kRecordPath).writeCLSFileToPath(kUploadPath));
  EXPECT_FALSE(std::filesystem::exists(hostPath(kUploadPath)));

  writeRecord(seedLines("complete"));
  CLSCrashFile file(kRecordPath);
  // Paths that cannot be created as a new file each make the write return false.
  EXPECT_FALSE(file.writeCLSFileToPath("/no/such/folder/x.cls"));
  EXPECT_FALSE(file.writeCLSFileToPath("/records"));
  EXPECT_FALSE(file.writeCLSFileToPath("/../escape.cls"));
}

// Packs a nearly empty session to show that null required string and bytes fields are written as
// empty values rather than left out, in field-number order.
TEST(DurodezazarSessionSchemaTest, EncodesRequiredFieldsInNumberOrder) {
  Durodezazar__Session__Application app = DURODEZAZAR__SESSION__APPLICATION__INIT;
  Durodezazar__Session session = DURODEZAZAR__SESSION__INIT;
  session.app = &app;  // identifier, version and generator left null
  session.started_at = 5;
  uint8_t buffer[64];
  // The size is checked against the buffer before packing, because pack writes without a bounds
  // check.
  const size_t size = durodezazar__session__get_packed_size(&session);
  ASSERT_LE(size, sizeof(buffer));
  ASSERT_EQ(durodezazar__session__pack(&session, buffer), size);
  // generator (1) "", identifier (2) empty, started_at (3) 5, app (7) with two empty strings.
  const std::vector<uint8_t> expected = {0x0a, 0x00, 0x12, 0x00, 0x18, 0x05,
                                         0x3a, 0x04, 0x0a, 0x00, 0x12, 0x00};
  EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + size), expected);

  // These enum values and field counts pin the generated schema, so a change to the message
  // definitions shows up here.
  EXPECT_EQ(DURODEZAZAR__PLATFORM__OTHER, 1000);
  const int identifierTypes[] = {DURODEZAZAR__DEVICE_IDENTIFIER_TYPE__WIFI_MAC_ADDRESS,
                                 DURODEZAZAR__DEVICE_IDENTIFIER_TYPE__IOS_UDID,
                                 DURODEZAZAR__DEVICE_IDENTIFIER_TYPE__TESTER_DEVICE_TOKEN,
                                 DURODEZAZAR__DEVICE_IDENTIFIER_TYPE__ANDROID_ADVERTISING_ID,
                                 DURODEZAZAR__DEVICE_IDENTIFIER_TYPE__MAC_SERIAL};
  EXPECT_EQ(std::vector<int>(std::begin(identifierTypes), std::end(identifierTypes)),
            (std::vector<int>{1, 50, 53, 103, 201}));
  EXPECT_EQ(durodezazar__session__descriptor.n_fields, 14u);
  EXPECT_EQ(durodezazar__session__event__application__execution__thread__frame__descriptor.n_fields,
            11u);
}

}  // namespace

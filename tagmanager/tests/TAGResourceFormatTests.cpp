/*
 * Tests pin the wire format of the tag manager protobuf messages: a resource, and a saved
 * resource, with every field set must serialise to hand-written hex bytes and parse back equal.
 * bytesOf turns the hex tables into bytes, and results are compared through hexOf so that a
 * mismatch prints as readable uppercase hex. Parsing goes through each root's extension registry,
 * which decides whether field 101 of a value becomes the TAGPServingValue extension. Further tests
 * cover unknown fields, required fields, defaults, enum ranges, malformed input, and the largest
 * block a parse reserves for a claimed length.
 */
#include <cctype>
#include <string>

#include <google/protobuf/util/message_differencer.h>
#include <gtest/gtest.h>

#include "platform/testing/AllocationWatch.h"
#include "platform/text/Hex.h"
#include "tagmanager/proto/TAGPExtensionRegistry.h"
#include "tagmanager/proto/tagmanager.pb.h"

namespace {

using google::protobuf::util::MessageDifferencer;

// Bytes of hexadecimal digits; blanks and line breaks between them are ignored.
std::string bytesOf(std::string_view hex) {
  // Spaces and line breaks are dropped first, so the tables can group and indent bytes freely.
  std::string digits;
  for (char c : hex) {
    if (!std::isspace(static_cast<unsigned char>(c))) digits.push_back(c);
  }
  std::string bytes;
  // Each pair of digits becomes one byte, high digit first; e.g. "6B" gives 6*16+11 = 107. A final
  // unpaired digit is dropped, because the loop needs both i and i+1.
  for (size_t i = 0; i + 1 < digits.size(); i += 2) {
    bytes.push_back(
        static_cast<char>(kw::hexDigitValue(digits[i]) * 16 + kw::hexDigitValue(digits[i + 1])));
  }
  return bytes;
}

std::string hexOf(const std::string& bytes) {
  // Comparing hex strings rather than raw bytes makes a failed expectation print readably.
  return kw::hexEncode(bytes, kw::LetterCase::Upper);
}

// A value with only its type set to String, used wherever a nested value just needs to be present.
TAGPValue stringValue() {
  TAGPValue value;
  value.set_type(TAGPValue::String);
  return value;
}

// A resource with every field set, each field's wire form written out by hand below.
TAGPResource everyField() {
  TAGPResource resource;
  resource.add_key("k");

  // The first value is a list whose serving extension holds two indexes; the extension test later
  // reads their count through value(0).
  TAGPValue* list = resource.add_value();
  list->set_type(TAGPValue::List);
  TAGPServingValue* indexes = list->MutableExtension(TAGPServingValue::ext);
  indexes->add_list_item(0);
  indexes->add_list_item(1);

  // The second value sets every TAGPValue field and every serving extension field; its
  // macro_name_reference of 6 is read back by the extension test.
  TAGPValue* full = resource.add_value();
  full->set_type(TAGPValue::Template);
  full->set_string("s");
  *full->add_list_item() = stringValue();
  *full->add_map_key() = stringValue();
  *full->add_map_value() = stringValue();
  full->set_macro_reference("m");
  full->set_function_id("f");
  // -1 covers a negative integer, which protobuf writes as a ten-byte varint.
  full->set_integer(-1);
  full->set_contains_references(true);
  // Two escapings make the repeated enum field carry more than one entry.
  full->add_escaping(TAGPValue::EscapeUri);
  full->add_escaping(TAGPValue::EscapeHtml);
  *full->add_template_token() = stringValue();
  full->set_boolean(true);
  full->set_tag_reference("t");
  TAGPServingValue* serving = full->MutableExtension(TAGPServingValue::ext);
  serving->add_list_item(1);
  serving->add_map_key(2);
  serving->add_map_value(3);
  serving->set_macro_reference(4);
  serving->add_template_token(5);
  serving->set_macro_name_reference(6);
  serving->set_tag_reference(7);

  // Property, macro, tag, predicate and rule fields hold small distinct integers, so each field's
  // encoding can be told apart in the bytes.
  TAGPProperty* property = resource.add_property();
  property->set_key(0);
  property->set_value(1);

  TAGPFunctionCall* macro = resource.add_macro();
  macro->set_server_side(true);
  macro->set_function(2);
  macro->add_property(0);
  macro->add_property(1);
  macro->set_name(3);
  macro->set_live_only(true);
  resource.add_tag()->set_function(0);
  resource.add_predicate()->set_function(1);

  // Each repeated rule field gets its own number, 1 through 14, so every one of them appears once
  // in the expected bytes.
  TAGPRule* rule = resource.add_rule();
  rule->add_positive_predicate(1);
  rule->add_negative_predicate(2);
  rule->add_add_tag(3);
  rule->add_remove_tag(4);
  rule->add_add_tag_rule_name(5);
  rule->add_remove_tag_rule_name(6);
  rule->add_add_macro(7);
  rule->add_remove_macro(8);
  rule->add_add_macro_rule_name(9);
  rule->add_remove_macro_rule_name(10);
  rule->add_add_tag_rule_trigger_id(11);
  rule->add_remove_tag_rule_trigger_id(12);
  rule->add_add_macro_rule_trigger_id(13);
  rule->add_remove_macro_rule_trigger_id(14);

  resource.set_preview_auth_code("p");
  resource.set_malware_scan_auth_code("w");
  resource.set_template_version_set("1");
  resource.set_version("7");
  TAGPCacheOption* cache = resource.mutable_live_js_cache_option();
  cache->set_level(TAGPCacheOption::Public);
  cache->set_expiration_seconds(60);
  cache->set_gcache_expiration_seconds(120);
  // 0.5 is exactly representable as a float, so its encoded bytes are fixed.
  resource.set_reporting_sample_rate(0.5f);
  resource.add_usage_context("u");
  resource.set_resource_format_version(2);
  resource.set_obsolete_enable_auto_event_tracking(true);
  resource.add_supplemental("x");
  resource.set_trigger_compilation_enabled(true);
  return resource;
}

// Expected bytes of everyField, one serialised field per line in field order; the bodies of nested
// values continue on indented lines.
const char* const kEveryFieldResource = R"(
  0A 01 6B
  12 09  08 02  AA 06 04 08 00 08 01
  12 42  08 07  12 01 73  1A 02 08 01  22 02 08 01  2A 02 08 01  32 01 6D  3A 01 66
         40 FF FF FF FF FF FF FF FF FF 01  48 01  50 0C 50 01  5A 02 08 01  60 01  6A 01 74
         AA 06 0E 08 01 10 02 18 03 20 04 28 05 30 06 38 07
  1A 04 08 00 10 01
  22 0C 08 01 10 02 18 00 18 01 20 03 30 01
  2A 02 10 00
  32 02 10 01
  3A 1C 08 01 10 02 18 03 20 04 28 05 30 06 38 07 40 08 48 09 50 0A 58 0B 60 0C 68 0D 70 0E
  4A 01 70
  52 01 77
  62 01 31
  6A 01 37
  72 06 08 03 10 3C 18 78
  7D 00 00 00 3F
  82 01 01 75
  88 01 02
  90 01 01
  9A 01 01 78
  A0 01 01
)";

// A saved container with a server answer holding one supplemental with every field.
TAGPResourceWithMetadata everyFieldSaved() {
  TAGPResourceWithMetadata saved;
  // time_stamp and resource are both set because, as the required-fields test shows, the saved
  // message is not initialized without them.
  saved.set_time_stamp(1);
  *saved.mutable_resource() = everyField();
  TAGPSupplementedResource* answer = saved.mutable_supplemented_resource();
  TAGPSupplemental* supplemental = answer->add_supplemental();
  supplemental->set_name("g");
  supplemental->mutable_value()->set_type(TAGPValue::Integer);
  supplemental->mutable_value()->set_integer(5);
  TAGPGaExperimentSupplemental* experiment = supplemental->mutable_experiment_supplemental();
  *experiment->add_value_to_push() = stringValue();
  *experiment->add_value_to_clear() = stringValue();
  TAGPGaExperimentRandom* random = experiment->add_experiment_random();
  random->set_key("k");
  random->set_min_random(1);
  random->set_max_random(2);
  random->set_retain_original_value(true);
  random->set_lifetime_in_milliseconds(3);
  TAGPGaServerSideExperimentSupplemental* serverSide =
      supplemental->mutable_server_side_experiment_supplemental();
  serverSide->set_experiment_key("e");
  serverSide->set_enabled(true);
  // Every fractional number here is 0.5, which is exact in binary, so the double encodings are
  // fixed.
  serverSide->set_inclusion_probability(0.5);
  TAGPGaServerSideExperimentCombination* combination = serverSide->add_combination();
  combination->add_variation_index(1);
  combination->add_variation_index(2);
  combination->add_weights_vector(0.5);
  serverSide->add_weight_bucket()->add_combination_weight_sum(0.5);
  serverSide->add_weight_bucket_mass_sum(0.5);
  // mutable_resource with no fields set still marks the sub-message present, so it is serialised
  // as an empty entry.
  answer->mutable_resource();
  answer->set_fingerprint("f");
  return saved;
}

std::string everyFieldSavedBytes() {
  // The saved message's fields in order: a fixed prefix, the resource bytes from
  // kEveryFieldResource, then the supplemented answer.
  return bytesOf("08 01  12 B6 01") + bytesOf(kEveryFieldResource) + bytesOf(R"(
    1A 5A
      0A 53
        0A 01 67
        12 04 08 06 40 05
        1A 15  0A 02 08 01  12 02 08 01  1A 0B 0A 01 6B 10 01 18 02 20 01 28 03
        22 31  0A 01 65  10 01  19 00 00 00 00 00 00 E0 3F
               22 0D 08 01 08 02 11 00 00 00 00 00 00 E0 3F
               2A 09 09 00 00 00 00 00 00 E0 3F
               31 00 00 00 00 00 00 E0 3F
      12 00
      1A 01 66
  )");
}

TEST(TAGResourceFormatTest, EveryFieldSerialisesToItsWireFormAndParsesBackEqual) {
  const TAGPResource resource = everyField();
  // IsInitialized confirms that all required fields are set, so the byte comparison covers a
  // complete message.
  ASSERT_TRUE(resource.IsInitialized());
  // Protobuf writes known fields in field-number order, so the serialised string is deterministic
  // and can be compared byte for byte.
  EXPECT_EQ(hexOf(resource.SerializeAsString()), hexOf(bytesOf(kEveryFieldResource)));

  const TAGPResourceWithMetadata saved = everyFieldSaved();
  ASSERT_TRUE(saved.IsInitialized());
  const std::string bytes = saved.SerializeAsString();
  EXPECT_EQ(hexOf(bytes), hexOf(everyFieldSavedBytes()));

  TAGPResourceWithMetadata parsed;
  // Parsing through the resourcewithmetadata registry is what brings field 101 back as the
  // extension; MessageDifferencer then compares field by field.
  ASSERT_TRUE(TAGPResourcewithmetadataRoot::extensionRegistry().parseFromData(bytes, &parsed));
  EXPECT_TRUE(MessageDifferencer::Equals(parsed, saved));
  EXPECT_TRUE(parsed.IsInitialized());
}

// Every reader parses with its root's registry, and field 101 arrives as the extension.
TEST(TAGResourceFormatTest, ServingValueArrivesAsTheExtensionOnEveryReaderPath) {
  const TAGPResourceWithMetadata saved = everyFieldSaved();
  TAGPSupplementedResource answer;
  *answer.mutable_resource() = saved.resource();

  // Each value must hold the extension and no unknown fields, which shows that field 101 was
  // recognised rather than kept as raw bytes.
  auto checkValues = [](const TAGPResource& resource) {
    ASSERT_EQ(resource.value_size(), 2);
    for (const TAGPValue& value : resource.value()) {
      EXPECT_TRUE(value.HasExtension(TAGPServingValue::ext));
      EXPECT_EQ(value.GetReflection()->GetUnknownFields(value).field_count(), 0);
    }
    EXPECT_EQ(resource.value(0).GetExtension(TAGPServingValue::ext).list_item_size(), 2);
    EXPECT_EQ(resource.value(1).GetExtension(TAGPServingValue::ext).macro_name_reference(), 6);
  };

  // Three reader paths are checked: a bare resource, a downloaded answer and the stored message,
  // each parsed with the registry of its own root.
  TAGPResource bundled;
  ASSERT_TRUE(TAGPServingRoot::extensionRegistry().parseFromData(
      saved.resource().SerializeAsString(), &bundled));
  checkValues(bundled);
  TAGPSupplementedResource downloaded;
  ASSERT_TRUE(
      TAGPServingRoot::extensionRegistry().parseFromData(answer.SerializeAsString(), &downloaded));
  checkValues(downloaded.resource());
  TAGPResourceWithMetadata stored;
  ASSERT_TRUE(TAGPResourcewithmetadataRoot::extensionRegistry().parseFromData(
      saved.SerializeAsString(), &stored));
  checkValues(stored.resource());

  const google::protobuf::FieldDescriptor* ext =
      TAGPServingValue::descriptor()->FindExtensionByName("ext");
  ASSERT_NE(ext, nullptr);
  EXPECT_EQ(ext->number(), 101);
  EXPECT_EQ(ext->containing_type(), TAGPValue::descriptor());
  // The type-system root registers no extensions, while the serving and resourcewithmetadata roots
  // both contain ext.
  EXPECT_TRUE(TAGPTypeSystemRoot::extensionRegistry().extensions().empty());
  EXPECT_TRUE(TAGPServingRoot::extensionRegistry().contains(ext));
  EXPECT_TRUE(TAGPResourcewithmetadataRoot::extensionRegistry().contains(ext));
  // Repeated calls return the very same registry object.
  EXPECT_EQ(&TAGPServingRoot::extensionRegistry(), &TAGPServingRoot::extensionRegistry());
}

TEST(TAGResourceFormatTest, UnknownFieldsSurviveARoundTrip) {
  // A resource with field 30 (a varint) and a value with field 200 (inside the extension
  // range, registered nowhere) and field 101.
  const std::string bytes = bytesOf(R"(
    12 0C 08 01 AA 06 04 08 00 08 01 C0 0C 2A
    F0 01 07
  )");
  TAGPResource resource;
  ASSERT_TRUE(TAGPServingRoot::extensionRegistry().parseFromData(bytes, &resource));
  // Field 30 is unknown to TAGPResource and is kept as its single unknown field.
  EXPECT_EQ(resource.GetReflection()->GetUnknownFields(resource).field_count(), 1);
  const TAGPValue& value = resource.value(0);
  EXPECT_TRUE(value.HasExtension(TAGPServingValue::ext));
  // The value holds both the recognised extension and one unknown field.
  EXPECT_EQ(value.GetReflection()->GetUnknownFields(value).field_count(), 1);
  // Re-serialising writes the unknown fields back, so the output matches the input byte for byte.
  EXPECT_EQ(hexOf(resource.SerializeAsString()), hexOf(bytes));
}

TEST(TAGResourceFormatTest, RequiredFieldsDecideInitialization) {
  TAGPResourceWithMetadata saved;
  EXPECT_FALSE(saved.IsInitialized());
  saved.set_time_stamp(1);
  EXPECT_FALSE(saved.IsInitialized());  // no resource
  // An empty resource is enough: it has no tags or other sub-messages whose required fields could
  // be missing.
  saved.mutable_resource();
  EXPECT_TRUE(saved.IsInitialized());
  saved.clear_time_stamp();
  EXPECT_FALSE(saved.IsInitialized());

  // Parsing does not check required fields; IsInitialized does, recursively.
  TAGPResourceWithMetadata parsed;
  // Without a time stamp the parse still succeeds; only IsInitialized notices the gap.
  ASSERT_TRUE(TAGPResourcewithmetadataRoot::extensionRegistry().parseFromData(
      bytesOf("12 02 2A 00"), &parsed));
  EXPECT_FALSE(parsed.IsInitialized());
  ASSERT_TRUE(TAGPResourcewithmetadataRoot::extensionRegistry().parseFromData(
      bytesOf("08 05 12 02 2A 00"), &parsed));
  EXPECT_FALSE(parsed.IsInitialized());  // the tag's function is missing
  // With the tag's function present, required fields are met at every level.
  ASSERT_TRUE(TAGPResourcewithmetadataRoot::extensionRegistry().parseFromData(
      bytesOf("08 05 12 04 2A 02 10 00"), &parsed));
  EXPECT_TRUE(parsed.IsInitialized());
  EXPECT_EQ(parsed.time_stamp(), 5);
}

TEST(TAGResourceFormatTest, MissingFieldsReadAsTheirDefaults) {
  TAGPValue value;
  ASSERT_TRUE(TAGPTypeSystemRoot::extensionRegistry().parseFromData(bytesOf("12 01 61"), &value));
  EXPECT_FALSE(value.has_type());
  // An absent type reads as String, the field's default, while has_type still reports it as
  // absent.
  EXPECT_EQ(value.type(), TAGPValue::String);
  EXPECT_FALSE(value.contains_references());

  TAGPResource resource;
  ASSERT_TRUE(TAGPServingRoot::extensionRegistry().parseFromData(bytesOf("6A 01 37"), &resource));
  // Only one resource field is present in these bytes; the others read their schema defaults,
  // which can be non-empty, as the "0" here shows.
  EXPECT_EQ(resource.template_version_set(), "0");
  EXPECT_EQ(resource.resource_format_version(), 0);
  EXPECT_FALSE(resource.trigger_compilation_enabled());
  EXPECT_EQ(resource.live_js_cache_option().level(), TAGPCacheOption::NoCache);

  TAGPGaExperimentRandom random;
  EXPECT_EQ(random.min_random(), 0);
  // max_random defaults to the largest int32 value.
  EXPECT_EQ(random.max_random(), 2147483647);
  TAGPContainer container;
  EXPECT_EQ(container.state(), Preview);
}

TEST(TAGResourceFormatTest, EnumsAcceptExactlyTheirRanges) {
  // Each case names a generated IsValid function and the inclusive range of numbers it must
  // accept.
  struct Case {
    bool (*isValid)(int);
    int first;
    int last;
  };
  const Case cases[] = {
      {TAGPValue_Type_IsValid, 1, 9},
      {TAGPValue_Escaping_IsValid, 1, 17},
      {TAGPResourceType_IsValid, 1, 7},
      {TAGPResourceState_IsValid, 1, 2},
      {TAGPCacheOption_CacheLevel_IsValid, 1, 3},
  };
  for (const Case& c : cases) {
    // Numbers from -1 to 20 cover negatives, zero and values past every range's end; e.g. for the
    // cache level, 0 and 4 are rejected while 1 to 3 are accepted.
    for (int number = -1; number <= 20; ++number) {
      EXPECT_EQ(c.isValid(number), number >= c.first && number <= c.last) << number;
    }
  }
  // The escapings are stored with 17 before 16.
  const google::protobuf::EnumDescriptor* escaping = TAGPValue_Escaping_descriptor();
  // Descriptor values keep declaration order, so index 15 holds number 17, named Text, and index
  // 16 holds number 16.
  EXPECT_EQ(escaping->value(15)->number(), 17);
  EXPECT_EQ(escaping->value(15)->name(), "Text");
  EXPECT_EQ(escaping->value(16)->number(), 16);
}

TEST(TAGResourceFormatTest, MalformedBytesDoNotParse) {
  const char* const cases[] = {
      "0A 05 6B",                          // a string cut short
      "12 09 08 02",                       // a value cut short
      "0B",                                // a group start, which the schema never uses
      "FF FF FF FF FF FF FF FF FF FF 01",  // a tag varint that is too long
      "12 02 AA 06",                       // field 101 without its length
  };
  for (const char* hex : cases) {
    // A fresh resource for each case, so no earlier parse leaves state behind.
    TAGPResource resource;
    EXPECT_FALSE(TAGPServingRoot::extensionRegistry().parseFromData(bytesOf(hex), &resource))
        << hex;
  }
}

// A length the input claims and cannot hold (256 MB after a few bytes) fails the parse
// without a block of that size being reserved first: a short answer must cost little.
TEST(TAGResourceFormatTest, ClaimedLengthsReserveNoMoreThanTheInputHolds) {
  if (!kw::testing::AllocationWatch::available()) GTEST_SKIP() << "needs a sanitizer's allocator";
  // Each case claims a large length just after a few real bytes: an unknown field at top level,
  // the same nested in the resource, and a known string field.
  const struct {
    const char* where;
    const char* hex;
  } cases[] = {
      {"a field the schema does not know", "1A 01 66  C2 3E 80 80 80 80 01 61 62"},
      {"the same inside the resource", "12 09 C2 3E 80 80 80 80 01 61 62"},
      {"a string field", "1A 80 80 80 80 01 61 62"},
  };
  for (const auto& c : cases) {
    const std::string bytes = bytesOf(c.hex);
    TAGPSupplementedResource answer;
    // The watch records allocations only while it lives, so just the parse below is measured.
    kw::testing::AllocationWatch watch;
    EXPECT_FALSE(TAGPServingRoot::extensionRegistry().parseFromData(bytes, &answer)) << c.where;
    // The largest single allocation must stay within 4096 bytes, far below the claimed length.
    EXPECT_LE(watch.largest(), 4096u) << c.where;
  }
}

}  // namespace

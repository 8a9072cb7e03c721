// Container resources arrive from the container server, from saved files and from the
// application bundle: any bytes must parse as each of the three messages or be refused, and
// whatever parses must serialise to bytes that parse to the same message.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <google/protobuf/util/field_comparator.h>
#include <google/protobuf/util/message_differencer.h>

#include "tagmanager/proto/TAGPExtensionRegistry.h"
#include "tagmanager/proto/tagmanager.pb.h"

namespace {

// A double field may hold NaN (any eight bytes are a double), which never equals itself; a
// round trip must keep it, so NaN counts as equal to NaN here.
bool sameMessage(const google::protobuf::Message& first, const google::protobuf::Message& second) {
  google::protobuf::util::DefaultFieldComparator comparator;
  comparator.set_treat_nan_as_equal(true);
  google::protobuf::util::MessageDifferencer differencer;
  differencer.set_field_comparator(&comparator);
  return differencer.Compare(first, second);
}

template <typename Message>
void roundTrip(std::string_view bytes, const TAGPExtensionRegistry& registry) {
  Message first;
  if (!registry.parseFromData(bytes, &first)) return;
  first.IsInitialized();
  const std::string serialised = first.SerializePartialAsString();
  Message second;
  if (!registry.parseFromData(serialised, &second)) __builtin_trap();
  if (!sameMessage(first, second)) __builtin_trap();
  if (second.SerializePartialAsString() != serialised) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  roundTrip<TAGPSupplementedResource>(bytes, TAGPServingRoot::extensionRegistry());
  roundTrip<TAGPResourceWithMetadata>(bytes, TAGPResourcewithmetadataRoot::extensionRegistry());
  roundTrip<TAGPResource>(bytes, TAGPServingRoot::extensionRegistry());
  return 0;
}

// Container resources arrive from the container server, from saved files and from the
// application bundle: any bytes must parse as each of the three messages or be refused, and
// whatever parses must serialise to bytes that parse to the same message.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <google/protobuf/util/message_differencer.h>

#include "tagmanager/proto/TAGPExtensionRegistry.h"
#include "tagmanager/proto/tagmanager.pb.h"

namespace {

template <typename Message>
void roundTrip(std::string_view bytes, const TAGPExtensionRegistry& registry) {
  Message first;
  if (!registry.parseFromData(bytes, &first)) return;
  first.IsInitialized();
  const std::string serialised = first.SerializePartialAsString();
  Message second;
  if (!registry.parseFromData(serialised, &second)) __builtin_trap();
  if (!google::protobuf::util::MessageDifferencer::Equals(first, second)) __builtin_trap();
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

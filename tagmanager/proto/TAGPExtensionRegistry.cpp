#include "tagmanager/proto/TAGPExtensionRegistry.h"

#include <algorithm>
#include <limits>

#include "tagmanager/proto/tagmanager.pb.h"

void TAGPExtensionRegistry::addExtension(const google::protobuf::FieldDescriptor* extension) {
  if (extension != nullptr && extension->is_extension() && !contains(extension)) {
    extensions_.push_back(extension);
  }
}

void TAGPExtensionRegistry::addExtensions(const TAGPExtensionRegistry& other) {
  for (const auto* extension : other.extensions_) addExtension(extension);
}

bool TAGPExtensionRegistry::contains(const google::protobuf::FieldDescriptor* extension) const {
  return std::find(extensions_.begin(), extensions_.end(), extension) != extensions_.end();
}

bool TAGPExtensionRegistry::parseFromData(std::string_view bytes,
                                          google::protobuf::Message* message) const {
  message->Clear();
  if (bytes.size() > static_cast<size_t>(std::numeric_limits<int>::max())) return false;
  // Parsed from the bytes as one bounded buffer, so that a length the input claims is checked
  // against what the input holds before anything is reserved for it (a stream of unknown
  // length would reserve up to 50 MB per claim). Extensions are found through the ones the
  // generated code registers, which are all a registry here can name.
  return message->ParsePartialFromArray(bytes.data(), static_cast<int>(bytes.size()));
}

const TAGPExtensionRegistry& TAGPTypeSystemRoot::extensionRegistry() {
  static const auto* registry = new TAGPExtensionRegistry();
  return *registry;
}

const TAGPExtensionRegistry& TAGPServingRoot::extensionRegistry() {
  static const auto* registry = [] {
    auto* built = new TAGPExtensionRegistry();
    built->addExtension(TAGPServingValue::descriptor()->FindExtensionByName("ext"));
    built->addExtensions(TAGPTypeSystemRoot::extensionRegistry());
    return built;
  }();
  return *registry;
}

const TAGPExtensionRegistry& TAGPResourcewithmetadataRoot::extensionRegistry() {
  static const auto* registry = [] {
    auto* built = new TAGPExtensionRegistry();
    built->addExtensions(TAGPServingRoot::extensionRegistry());
    return built;
  }();
  return *registry;
}

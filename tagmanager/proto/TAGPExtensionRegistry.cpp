#include "tagmanager/proto/TAGPExtensionRegistry.h"

#include <algorithm>

#include <google/protobuf/io/coded_stream.h>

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
  google::protobuf::io::CodedInputStream input(reinterpret_cast<const uint8_t*>(bytes.data()),
                                               static_cast<int>(bytes.size()));
  input.SetExtensionRegistry(google::protobuf::DescriptorPool::generated_pool(),
                             google::protobuf::MessageFactory::generated_factory());
  return message->MergePartialFromCodedStream(&input) && input.ConsumedEntireMessage();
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

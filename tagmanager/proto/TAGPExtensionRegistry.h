// Extension registries of the container resource format, and the three registry roots.
//
// A registry is what a reader passes when it parses a container message, so that extension
// fields (the serving value, field 101 of TAGPValue) are read as extensions and not kept as
// unknown fields. Each root builds its registry once, on first use, and keeps it for the
// process; registries are immutable after that and may be used from any thread.
//
// The generated code of this schema also knows its extensions globally (the serving root
// registers its extension "in its own registry and globally"), so every registry here parses
// with the extensions the generated code registers; extensions() tells which extensions a
// registry holds.
#pragma once

#include <string_view>
#include <vector>

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>

class TAGPExtensionRegistry {
 public:
  TAGPExtensionRegistry() = default;

  // Adds one extension field (such as TAGPServingValue::ext's descriptor).
  void addExtension(const google::protobuf::FieldDescriptor* extension);
  // Adds every extension of `other`.
  void addExtensions(const TAGPExtensionRegistry& other);
  // The extensions added, in the order added, without repeats.
  const std::vector<const google::protobuf::FieldDescriptor*>& extensions() const {
    return extensions_;
  }
  bool contains(const google::protobuf::FieldDescriptor* extension) const;

  // Parses `bytes` into `message` (after clearing it). Extension fields are read as
  // extensions; fields the schema does not declare are kept as unknown fields. Required
  // fields are not checked (ask IsInitialized()). False when the bytes are not one
  // well-formed message of that type, the message then being in an unspecified state.
  [[nodiscard]] bool parseFromData(std::string_view bytes,
                                   google::protobuf::Message* message) const;

 private:
  std::vector<const google::protobuf::FieldDescriptor*> extensions_;
};

// Root of the typed-value schema (TAGPValue): no extensions of its own.
class TAGPTypeSystemRoot {
 public:
  static const TAGPExtensionRegistry& extensionRegistry();
};

// Root of the serving schema (resources, function calls, rules, supplementals, experiments,
// TAGPContainer): the serving-value extension plus the typed-value root's registry. Readers
// of TAGPSupplementedResource and TAGPResource parse with this registry.
class TAGPServingRoot {
 public:
  static const TAGPExtensionRegistry& extensionRegistry();
};

// Root of the saved-container schema (TAGPResourceWithMetadata): the serving root's registry.
// The reader of saved container files parses with this registry.
class TAGPResourcewithmetadataRoot {
 public:
  static const TAGPExtensionRegistry& extensionRegistry();
};

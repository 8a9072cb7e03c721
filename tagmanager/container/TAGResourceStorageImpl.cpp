/*
 * Keeps one container's saved record on disk and reads the bundle's default copies of a container.
 * Loads and saves asked for in the background go on the storage's own serial queue, so they run in
 * the order asked for. A load there reads, parses and prepares the record, then moves to the main
 * queue to hand the result to the load callback. A save serialises its parts there and reports
 * back on the main queue. The synchronous load and save methods do the disk work on the calling
 * thread and are what the queued blocks call, while the three bundle readers use neither the queue
 * nor the saved copy.
 */
#include "tagmanager/container/TAGResourceStorageImpl.h"

#include <utility>
#include <vector>

#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/io/zero_copy_stream_impl_lite.h>
#include <google/protobuf/wire_format_lite.h>

#include "platform/device/ApplicationDirectories.h"
#include "platform/device/FileManager.h"
#include "platform/device/MainBundle.h"
#include "platform/foundation/Exception.h"
#include "platform/foundation/Format.h"
#include "platform/foundation/HostFile.h"
#include "platform/foundation/Json.h"
#include "platform/foundation/Mutex.h"
#include "platform/foundation/PropertyList.h"
#include "tagmanager/container/TAGContainerLoadCallbacks.h"
#include "tagmanager/container/TAGPreviewManager.h"
#include "tagmanager/proto/TAGPExtensionRegistry.h"
#include "tagmanager/resource/TAGSerialization.h"
#include "tagmanager/support/TAGAsyncUtil.h"
#include "tagmanager/support/TAGLog.h"

namespace {

using DiskResult = TAGTypeOrFailure<TAGPResourceWithMetadata>;

// The bytes of a bundle file (a host path), or nullopt when it cannot be read.
std::optional<std::string> readBundleFile(const std::filesystem::path& path) {
  // An unreadable file gives nullopt; otherwise its bytes are copied into a string for the
  // parsers, which take text.
  std::optional<kw::Data> bytes = kw::readHostFile(path);
  if (!bytes) return std::nullopt;
  return std::string(bytes->begin(), bytes->end());
}

// A kw::Exception is shown as "name: reason", any other exception by its what() text.
std::string describe(const std::exception& e) {
  if (const auto* named = dynamic_cast<const kw::Exception*>(&e)) {
    return named->name() + ": " + named->reason();
  }
  return e.what();
}

}  // namespace

std::shared_ptr<TAGResourceStorageImpl> TAGResourceStorageImpl::initWithContainerId(
    std::string containerId) {
  return std::make_shared<TAGResourceStorageImpl>(std::move(containerId));
}

// The queue name uses the member containerId_, not the parameter, which has already been moved
// from; this needs containerId_ declared before queue_, as it is.
TAGResourceStorageImpl::TAGResourceStorageImpl(std::string containerId)
    : containerId_(std::move(containerId)),
      queue_(kw::DispatchQueue::serial("com.dadoza.tagmanager.storage." + containerId_)) {}

TAGDiskLoadCallbackPtr TAGResourceStorageImpl::loadCallback() const {
  // The callback is set from any thread and read on the storage queue and the main queue, hence
  // the lock on each access.
  kw::MutexLock lock(lock_);
  return loadCallback_;
}

void TAGResourceStorageImpl::setLoadCallback(TAGDiskLoadCallbackPtr callback) {
  kw::MutexLock lock(lock_);
  loadCallback_ = std::move(callback);
}

// An existing folder is returned without any creation attempt; otherwise it is made with its
// parents, and a failure is logged and then thrown.
std::string TAGResourceStorageImpl::dataPath() {
  const std::string path = kw::applicationSupportDirectory() + "/Dadoza/TagManager";
  if (kw::FileManager::isDirectory(path)) return path;
  const kw::Status made = kw::FileManager::createDirectory(path, true);
  if (!made.ok()) {
    TAGLog::error("Create directory error: " + made.error().description());
    throw kw::Exception("UnableToCreateDataDirectory", "");
  }
  return path;
}

std::string TAGResourceStorageImpl::resourceFilename() const {
  return dataPath() + "/" + kSavedFilePrefix + containerId_;
}

void TAGResourceStorageImpl::loadResourceFromDiskInBackground() {
  // Capturing shared_from_this keeps the storage alive until both blocks have run; it needs the
  // object to be owned by a shared_ptr, as initWithContainerId makes it.
  queue_->async([self = shared_from_this()] {
    DiskResult result = self->loadResourceFromDisk();
    // Parsed and expanded here: the main queue only applies it.
    std::optional<TAGLoaded<TAGPResourceWithMetadata>> loaded;
    if (result.type()) {
      // The size is taken before the record is moved out of result.
      const size_t bytes = result.type()->ByteSizeLong();
      loaded = TAGDiskLoadCallback::prepare(
          std::make_shared<const TAGPResourceWithMetadata>(std::move(*result.type())),
          self->containerId_, bytes);
    }
    // Only the failure code is carried to the main queue, not the whole result.
    const int64_t failure = result.failure();
    kw::DispatchQueue::main()->async([self, loaded = std::move(loaded), failure]() mutable {
      // The callback is read at delivery time, so one set after the load started is the one told;
      // with no callback the result is dropped.
      if (const TAGDiskLoadCallbackPtr callback = self->loadCallback()) {
        if (loaded) {
          callback->onSuccess(*loaded);
        } else {
          callback->onFailure(failure);
        }
      }
      // The block's references to the message and the resource go to releaseInBackground instead
      // of being destroyed on the main queue.
      if (loaded) {
        TAGAsyncUtil::releaseInBackground(std::move(loaded->message),
                                          std::move(loaded->resource.resource),
                                          std::move(loaded->resource.expanded));
      }
    });
  });
}

DiskResult TAGResourceStorageImpl::loadResourceFromDisk() {
  // startLoad is sent before any check, so a previewed container or a missing file still sees
  // startLoad followed by a failure.
  if (const TAGDiskLoadCallbackPtr callback = loadCallback()) callback->startLoad();
  // While a container is previewed its saved copy is ignored and reported as no resource.
  if (TAGPreviewManager::instance()->isPreviewingContainer(containerId_)) {
    return DiskResult::withFailure(kTAGLoadFailureNoResource);
  }
  std::string path;
  try {
    path = resourceFilename();
  } catch (const kw::Exception&) {
    // No folder for saved copies: there is no saved copy, and the network load goes ahead.
    return DiskResult::withFailure(kTAGLoadFailureNoResource);
  }
  if (!kw::FileManager::fileExists(path)) {
    TAGLog::debug("Resource not on disk");
    return DiskResult::withFailure(kTAGLoadFailureNoResource);
  }
  // Past the existence check, each failure is an I/O error: unreadable bytes, an unparsable
  // record, or missing required fields.
  kw::Result<kw::Data> bytes = kw::FileManager::contentsAtPath(path);
  if (!bytes) {
    TAGLog::warning("Error reading resource from disk" + bytes.error().description());
    return DiskResult::withFailure(kTAGLoadFailureIOError);
  }
  TAGPResourceWithMetadata record;
  const std::string_view view(reinterpret_cast<const char*>(bytes.value().data()),
                              bytes.value().size());
  if (!TAGPResourcewithmetadataRoot::extensionRegistry().parseFromData(view, &record)) {
    TAGLog::warning("Error reading resource from disk" + std::string(" (malformed record)"));
    return DiskResult::withFailure(kTAGLoadFailureIOError);
  }
  if (!record.IsInitialized()) {
    TAGLog::warning("Resource from disk not initialized.");
    return DiskResult::withFailure(kTAGLoadFailureIOError);
  }
  return DiskResult(std::move(record));
}

void TAGResourceStorageImpl::saveResourceToDiskInBackground(int64_t timeStamp,
                                                            TAGSupplementedResourceParts parts) {
  // The same save with no result block, so nothing is reported.
  saveResourceToDiskInBackground(timeStamp, std::move(parts), nullptr);
}

void TAGResourceStorageImpl::saveResourceToDiskInBackground(int64_t timeStamp,
                                                            TAGSupplementedResourceParts parts,
                                                            std::function<void(bool)> resultBlock) {
  // The block is mutable so it can empty its own copy of the parts after the save.
  queue_->async([self = shared_from_this(), timeStamp, parts = std::move(parts),
                 resultBlock = std::move(resultBlock)]() mutable {
    // The record is serialised on the storage queue, not by the caller.
    const bool saved = self->saveRecordBytesToDisk(parts.serializedRecord(timeStamp));
    // The parts may be the last hold on a replaced resource: let go here, off the main queue.
    parts = {};
    // The outcome is posted to the main queue only when a result block was given.
    if (resultBlock) kw::DispatchQueue::main()->async([resultBlock, saved] { resultBlock(saved); });
  });
}

bool TAGResourceStorageImpl::saveResourceToDisk(const TAGPResourceWithMetadata& resource) {
  std::string bytes;
  // The partial serialiser does not check required fields, so a record lacking them is still
  // written.
  if (!resource.SerializePartialToString(&bytes)) {
    TAGLog::warning("Error writing resource to disk. The record could not be serialised.");
    return false;
  }
  return saveRecordBytesToDisk(bytes);
}

bool TAGResourceStorageImpl::saveRecordBytesToDisk(const std::string& bytes) {
  try {
    // A folder or link in the saved copy's place is no saved copy, and would fail every save.
    kw::FileManager::removeItemUnlessOfType(resourceFilename(), kw::FileType::Regular).ignore();
    const kw::Status written = kw::FileManager::writeAtomically(resourceFilename(), bytes);
    if (!written.ok()) {
      // The old copy stays whole: the new one was written beside it and never renamed over it.
      TAGLog::warning("Error writing resource to disk. Keeping the saved resource: " +
                      written.error().description());
      return false;
    }
    return true;
  } catch (const std::exception& e) {
    TAGLog::warning("Error writing resource to disk. " + describe(e));
    return false;
  }
}

std::optional<TAGPResource> TAGResourceStorageImpl::loadResourceFromContainerFile(
    const std::string& containerId) {
  // An empty extension looks up the identifier as the whole file name.
  const std::optional<std::filesystem::path> path =
      kw::MainBundle::pathForResource(containerId, "");
  // An empty identifier is refused even when the lookup found a path.
  if (!path || containerId.empty()) {
    TAGLog::warning(kw::format("Cannot find binary resource file '%@'.", containerId));
    return std::nullopt;
  }
  TAGLog::verbose("Loading default container from " + containerId);
  const std::optional<std::string> bytes = readBundleFile(*path);
  TAGPResource resource;
  // An unreadable file and a failed parse log the same warning.
  if (!bytes || !TAGPServingRoot::extensionRegistry().parseFromData(*bytes, &resource)) {
    TAGLog::warning("Error reading resource from binary container file: " + containerId +
                    " is not a container resource");
    return std::nullopt;
  }
  if (!resource.IsInitialized()) {
    TAGLog::warning("Resource from container not initialized.");
    return std::nullopt;
  }
  return resource;
}

TAGExpandedResourcePtr TAGResourceStorageImpl::loadExpandedResourceFromPlistFile(
    const std::string& containerId) {
  const std::optional<std::filesystem::path> path =
      kw::MainBundle::pathForResource(containerId, "plist");
  if (!path) {
    TAGLog::warning(kw::format("Cannot find resource file '%@.plist'.", containerId));
    return nullptr;
  }
  TAGLog::verbose(kw::format("loading default container from %@.plist", containerId));
  try {
    const std::optional<std::string> bytes = readBundleFile(*path);
    TAGObject dictionary;
    // An unreadable file or a top-level value that is not a dictionary leaves dictionary
    // default-constructed, and it is still passed on; only exceptions give nullptr here.
    if (bytes) {
      kw::Result<kw::Value> parsed = kw::readPropertyList(*bytes);
      if (parsed && parsed.value().isDictionary()) {
        dictionary = TAGMakeObject(std::move(parsed.value()));
      }
    }
    return TAGSerialization::expandedResourceFromDeserializedObject(dictionary);
  } catch (const std::exception& e) {
    TAGLog::warning("Error reading resource from plist file: " + describe(e));
    return nullptr;
  }
}

TAGExpandedResourcePtr TAGResourceStorageImpl::loadExpandedResourceFromJsonFile(
    const std::string& containerId) {
  const std::optional<std::filesystem::path> path =
      kw::MainBundle::pathForResource(containerId, "json");
  if (!path) {
    TAGLog::warning(kw::format("Cannot find resource file '%@.json'.", containerId));
    return nullptr;
  }
  TAGLog::verbose(kw::format("loading default container from %@.json", containerId));
  try {
    const std::optional<std::string> bytes = readBundleFile(*path);
    TAGObject object;
    if (bytes) {
      // Fragments are allowed, so a top-level value of any kind is passed on, unlike the plist
      // reader, which keeps only a dictionary.
      kw::Result<kw::Value> parsed = kw::parseJson(*bytes, {.allowFragments = true});
      if (parsed) object = TAGMakeObject(std::move(parsed.value()));
    }
    TAGLog::verbose(object ? object->description() : std::string("(null)"));
    return TAGSerialization::expandedResourceFromDeserializedObject(object);
  } catch (const std::exception& e) {
    TAGLog::warning("Error reading resource from json file: " + describe(e));
    return nullptr;
  }
}

// Writes the wire bytes of a TAGPResourceWithMetadata by hand: field 1 the time stamp, field 2 an
// empty resource, and field 3 the supplemented resource holding each supplemental (1), the
// resource (2) and the fingerprint (3). Every field number is below 16 with the length-delimited
// type, so each tag is one byte, and a field costs 1 + LengthDelimitedSize(n), the length varint
// plus n.
std::string TAGSupplementedResourceParts::serializedRecord(int64_t timeStamp) const {
  using google::protobuf::internal::WireFormatLite;
  using google::protobuf::io::CodedOutputStream;
  // The supplemented resource's fields in field order, each message's size computed once.
  std::vector<size_t> supplementalSizes;
  size_t inner = 0;
  if (supplementals) {
    for (const TAGPSupplemental& supplemental : *supplementals) {
      // ByteSizeLong also caches each message's size, which SerializeWithCachedSizes below relies
      // on.
      supplementalSizes.push_back(supplemental.ByteSizeLong());
      inner += 1 + WireFormatLite::LengthDelimitedSize(supplementalSizes.back());
    }
  }
  const size_t resourceSize = resource ? resource->ByteSizeLong() : 0;
  if (resource) inner += 1 + WireFormatLite::LengthDelimitedSize(resourceSize);
  if (fingerprint) inner += 1 + WireFormatLite::LengthDelimitedSize(fingerprint->size());

  auto writeHeader = [](CodedOutputStream& out, int field, size_t size) {
    out.WriteTag(WireFormatLite::MakeTag(field, WireFormatLite::WIRETYPE_LENGTH_DELIMITED));
    out.WriteVarint32(static_cast<uint32_t>(size));
  };
  // The record's size is known before it is written: the bytes are made once, not grown.
  const size_t total =
      1 + WireFormatLite::Int64Size(timeStamp) + 2 + 1 + WireFormatLite::LengthDelimitedSize(inner);
  std::string bytes(total, '\0');
  {
    // The buffer has exactly the computed size, and the inner scope ends the coded stream before
    // bytes is returned, so all its writes have reached the string.
    google::protobuf::io::ArrayOutputStream stream(bytes.data(), static_cast<int>(total));
    CodedOutputStream out(&stream);
    WireFormatLite::WriteInt64(1, timeStamp, &out);  // time_stamp
    writeHeader(out, 2, 0);                          // resource: an empty one
    writeHeader(out, 3, inner);                      // supplemented_resource
    if (supplementals) {
      for (int i = 0; i < supplementals->size(); ++i) {
        writeHeader(out, 1, supplementalSizes[static_cast<size_t>(i)]);
        // The sizes written in the headers are the ones measured above, in the same order, and the
        // messages must not change between measuring and writing.
        supplementals->Get(i).SerializeWithCachedSizes(&out);
      }
    }
    if (resource) {
      writeHeader(out, 2, resourceSize);
      resource->SerializeWithCachedSizes(&out);
    }
    if (fingerprint) {
      writeHeader(out, 3, fingerprint->size());
      // The fingerprint is written as raw bytes after its length, not as a message.
      out.WriteRaw(fingerprint->data(), static_cast<int>(fingerprint->size()));
    }
  }
  return bytes;
}

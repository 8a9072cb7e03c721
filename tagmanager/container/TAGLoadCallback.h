// The protocols and the result type shared by the stages of container loading.
//
// TAGLoadCallback<T>: what a load stage reports to: startLoad when it begins, then exactly one
// of onSuccess (the loaded object) or onFailure (a load failure code). The disk stage loads a
// TAGPResourceWithMetadata, the network stage a TAGPSupplementedResource. A stage reads,
// parses and expands off the main thread and hands over TAGLoaded<T>: the message shared (the
// one copy of it there is) and the resource it carries ready to apply.
//
// TAGContainerCallback: the application's (or an open policy's) view of the same events, per
// container, with the refresh type (0 saved container, 1 network) and, for failures, the
// refresh failure.
//
// TAGTypeOrFailure<T>: the result of a load step, the loaded object or a failure code.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>

#include "tagmanager/proto/tagmanager.pb.h"
#include "tagmanager/resource/TAGResourceUtil.h"

class TAGContainer;

// Load failure codes (onFailure).
inline constexpr int64_t kTAGLoadFailureNoResource = 1;   // no saved file / no connection
inline constexpr int64_t kTAGLoadFailureIOError = 2;      // unreadable file / bad status
inline constexpr int64_t kTAGLoadFailureServerError = 3;  // 404 / unusable answer

// Refresh types.
inline constexpr int32_t kTAGRefreshTypeSaved = 0;
inline constexpr int32_t kTAGRefreshTypeNetwork = 1;

// Refresh failures (containerRefreshFailure).
enum TAGContainerCallbackRefreshFailure : int32_t {
  kTAGRefreshFailureNoSavedContainer = 0,
  kTAGRefreshFailureIOError = 1,
  kTAGRefreshFailureNoNetwork = 2,
  kTAGRefreshFailureNetworkError = 3,
  kTAGRefreshFailureServerError = 4,
  kTAGRefreshFailureUnknownError = 5,
};

// A loaded message and the resource it carries (the one its callback applies), prepared.
template <typename T>
struct TAGLoaded {
  std::shared_ptr<const T> message;
  TAGPreparedResource resource;
};

template <typename T>
class TAGLoadCallback {
 public:
  virtual ~TAGLoadCallback() = default;
  virtual void startLoad() = 0;
  virtual void onSuccess(const TAGLoaded<T>& loaded) = 0;
  virtual void onFailure(int64_t failure) = 0;
};

// The container's load callback of each stage (TAGContainerLoadCallbacks.h).
template <typename Message>
class TAGContainerLoadCallback;
using TAGDiskLoadCallback = TAGContainerLoadCallback<TAGPResourceWithMetadata>;
using TAGNetworkLoadCallback = TAGContainerLoadCallback<TAGPSupplementedResource>;

class TAGContainerCallback {
 public:
  virtual ~TAGContainerCallback() = default;
  virtual void containerRefreshBegin(const std::shared_ptr<TAGContainer>& container,
                                     int32_t refreshType) = 0;
  virtual void containerRefreshSuccess(const std::shared_ptr<TAGContainer>& container,
                                       int32_t refreshType) = 0;
  virtual void containerRefreshFailure(const std::shared_ptr<TAGContainer>& container,
                                       int32_t failure, int32_t refreshType) = 0;
};

template <typename T>
class TAGTypeOrFailure {
 public:
  explicit TAGTypeOrFailure(T type) : type_(std::move(type)) {}
  static TAGTypeOrFailure withFailure(int64_t failure) { return TAGTypeOrFailure(failure, 0); }

  // The loaded object; nullopt on failure.
  const std::optional<T>& type() const { return type_; }
  std::optional<T>& type() { return type_; }
  // The failure code; 0 when type() is set.
  int64_t failure() const { return failure_; }

 private:
  TAGTypeOrFailure(int64_t failure, int) : failure_(failure) {}
  std::optional<T> type_;
  int64_t failure_ = 0;
};

// Helpers of the container suites: container resources of constant macros, a recording
// container callback and a scheduler that records instead of timing.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/foundation/Format.h"
#include "platform/runloop/Clock.h"
#include "tagmanager/container/TAGContainer.h"
#include "tagmanager/container/TAGLoadCallback.h"
#include "tagmanager/container/TAGResourceLoaderScheduler.h"
#include "tagmanager/proto/tagmanager.pb.h"
#include "tagmanager/tests/TAGRuntimeTestSupport.h"

namespace tagtest {

// A resource with one constant macro ("_c") per entry, named by the key.
inline TAGPResource constantsResource(const std::map<std::string, std::string>& constants,
                                      const std::string& version = {}) {
  ResourceFixture fixture;
  const int32_t functionKey = fixture.key("function");
  const int32_t nameKey = fixture.key("instance_name");
  const int32_t valueKey = fixture.key("value");
  const int32_t constant = fixture.functionId("_c");
  const int32_t functionProperty = fixture.property(functionKey, constant);
  for (const auto& [name, value] : constants) {
    const int32_t nameProperty = fixture.property(nameKey, fixture.string(name));
    const int32_t valueProperty = fixture.property(valueKey, fixture.string(value));
    fixture.macro({functionProperty, nameProperty, valueProperty});
  }
  if (!version.empty()) fixture.resource.set_version(version);
  return fixture.resource;
}

// A resource whose macro refers to a value that is not there.
inline TAGPResource outOfRangeResource() {
  TAGPResource resource = constantsResource({{"greeting", "broken"}});
  resource.mutable_property(2)->set_value(999);
  return resource;
}

// A resource whose one rule always fires a "_func" tag calling the application's `tagName`
// with {"kind": "ping"}, and whose macro "fromApp" asks the application's `macroName`.
inline TAGPResource funcResource(const std::string& tagName, const std::string& macroName) {
  ResourceFixture fixture;
  const int32_t function = fixture.key("function");
  const int32_t name = fixture.key("instance_name");
  const int32_t callName = fixture.key("function_call_macro_name");
  const int32_t params = fixture.key("additional_params");
  const int32_t func = fixture.property(function, fixture.functionId("_func"));
  fixture.macro({func, fixture.property(name, fixture.string("fromApp")),
                 fixture.property(callName, fixture.string(macroName))});
  const int32_t tag = fixture.tag(
      {func, fixture.property(callName, fixture.string(tagName)),
       fixture.property(params, fixture.map({fixture.string("kind")}, {fixture.string("ping")}))});
  const int32_t always =
      fixture.predicate({fixture.property(function, fixture.functionId("_eq")),
                         fixture.property(fixture.key("arg0"), fixture.string("x")),
                         fixture.property(fixture.key("arg1"), fixture.string("x"))});
  TAGPRule* rule = fixture.resource.add_rule();
  rule->add_positive_predicate(always);
  rule->add_add_tag(tag);
  return fixture.resource;
}

inline TAGPResourceWithMetadata savedRecord(const TAGPResource& resource, int64_t timeStamp,
                                            const std::string& fingerprint = "fp-saved") {
  TAGPResourceWithMetadata record;
  record.set_time_stamp(timeStamp);
  record.mutable_resource();
  TAGPSupplementedResource* supplemented = record.mutable_supplemented_resource();
  *supplemented->mutable_resource() = resource;
  supplemented->set_fingerprint(fingerprint);
  return record;
}

// The parts a container keeps of a saved copy of `resource` with `fingerprint`.
inline TAGSupplementedResourceParts savedParts(const TAGPResource& resource,
                                               const std::string& fingerprint = "fp-saved") {
  TAGSupplementedResourceParts parts;
  parts.resource = std::make_shared<const TAGPResource>(resource);
  parts.fingerprint = fingerprint;
  return parts;
}

inline TAGPSupplementedResource answerWith(const std::optional<TAGPResource>& resource,
                                           const std::string& fingerprint = {}) {
  TAGPSupplementedResource answer;
  if (resource) *answer.mutable_resource() = *resource;
  if (!fingerprint.empty()) answer.set_fingerprint(fingerprint);
  return answer;
}

// Records the container callbacks as "begin 0", "success 1", "failure 4 1". Thread-safe.
class RecordingContainerCallback : public TAGContainerCallback {
 public:
  void containerRefreshBegin(const std::shared_ptr<TAGContainer>&, int32_t type) override {
    add(kw::format("begin %d", type));
  }
  void containerRefreshSuccess(const std::shared_ptr<TAGContainer>&, int32_t type) override {
    add(kw::format("success %d", type));
  }
  void containerRefreshFailure(const std::shared_ptr<TAGContainer>&, int32_t failure,
                               int32_t type) override {
    add(kw::format("failure %d %d", failure, type));
  }
  std::vector<std::string> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }

 private:
  void add(std::string event) {
    std::lock_guard lock(mutex_);
    events_.push_back(std::move(event));
  }
  mutable std::mutex mutex_;
  std::vector<std::string> events_;
};

// A scheduler that records each asked delay (ms) and previous version instead of timing.
class RecordingScheduler : public TAGResourceLoaderScheduler {
 public:
  RecordingScheduler() : TAGResourceLoaderScheduler("recorded") {}
  void loadAfterDelay(double delay, const std::optional<std::string>& previousVersion) override {
    std::lock_guard lock(mutex_);
    delays_.push_back(delay);
    versions_.push_back(previousVersion.value_or("<none>"));
  }
  void close() override {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  std::vector<double> delays() const {
    std::lock_guard lock(mutex_);
    return delays_;
  }
  std::vector<std::string> versions() const {
    std::lock_guard lock(mutex_);
    return versions_;
  }
  bool closed() const {
    std::lock_guard lock(mutex_);
    return closed_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<double> delays_;
  std::vector<std::string> versions_;
  bool closed_ = false;
};

// Milliseconds from now on the installed clock until `container`'s pending network load;
// nullopt while none is pending (before the first schedule, or once the pending one fired).
inline std::optional<double> pendingLoadDelay(const TAGContainer& container) {
  const std::shared_ptr<TAGResourceLoaderScheduler> scheduler = container.networkLoadScheduler();
  if (!scheduler) return std::nullopt;
  const std::optional<kw::Clock::TimePoint> fireDate = scheduler->pendingFireDate();
  if (!fireDate) return std::nullopt;
  return kw::Clock::toSeconds(*fireDate - kw::Clock::current().now()) * 1000.0;
}

// True once `container` has a network load pending "at once": the timer exists, so advancing
// a ManualClock by a millisecond makes it fire.
inline bool loadIsDue(const TAGContainer& container) {
  const std::optional<double> delay = pendingLoadDelay(container);
  return delay && *delay <= 1.0;
}

}  // namespace tagtest

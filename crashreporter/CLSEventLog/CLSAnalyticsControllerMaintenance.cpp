// The maintenance of the usage-event sessions: a chain of steps on the maintenance queue,
// each started from the previous one's completion, whose errors are logged and passed over.
#include <algorithm>
#include <atomic>
#include <cstdio>

#include "crashreporter/CLSEventLog/CLSAnalyticsController.h"
#include "crashreporter/CLSEventLog/CLSGzipFile.h"
#include "crashreporter/CLSLogging.h"
#include "crashreporter/CLSUserDefaults.h"
#include "crashreporter/setup/CLSApplicationFacts.h"
#include "platform/device/DeviceRoot.h"
#include "platform/runloop/Clock.h"
#include "platform/uikit/UIScreen.h"

namespace fs = std::filesystem;

namespace {

// Fragments the server acknowledged, noted before their removal: a fragment noted here is
// never sent again, even when its removal failed or the process ended before it.
constexpr const char* kAcknowledgedFragmentsKey = "com.durodezazar.insights.acknowledgedfragments";

// Wraps a code and description in the controller's error domain; the packaging I/O failures use
// code 0, the other failures use the named negative codes from the header.
kw::Error controllerError(int64_t code, const std::string& description) {
  return kw::Error::make(kCLSAnalyticsControllerErrorDomain, code, description);
}

}  // namespace

// The key is the session directory name and the fragment directory name, so ".../S1/F1" gives
// "S1/F1"; the key does not include the state directory above the session.
std::string CLSAnalyticsController::fragmentKey(const fs::path& fragment) {
  return fragment.parent_path().filename().string() + "/" + fragment.filename().string();
}

// Callers hold acknowledgedMutex_ around this read. A missing key gives an empty list, and entries
// that are not strings are skipped.
std::vector<std::string> CLSAnalyticsController::acknowledgedFragments() const {
  std::vector<std::string> names;
  kw::Value stored =
      CLSUserDefaults::standardUserDefaults()->objectForKey(kAcknowledgedFragmentsKey);
  if (const kw::Array* array = stored.asArray()) {
    for (const auto& entry : *array) {
      if (const std::string* name = entry.asString()) names.push_back(*name);
    }
  }
  return names;
}

// Read-modify-write of the stored list under acknowledgedMutex_. When the key's presence already
// matches `noted`, nothing is written, so a key is never added twice and an absent key is never
// erased.
void CLSAnalyticsController::noteAcknowledgedFragment(const std::string& key, bool noted) {
  std::lock_guard lock(acknowledgedMutex_);
  std::vector<std::string> names = acknowledgedFragments();
  auto found = std::find(names.begin(), names.end(), key);
  if (noted == (found != names.end())) return;
  if (noted) {
    names.push_back(key);
  } else {
    // `found` is valid here: the early return above leaves this branch only when the key was
    // found.
    names.erase(found);
  }
  setAcknowledgedFragments(names);
}

// An empty list removes the key instead of storing an empty array. synchronize asks the defaults
// to persist at once, so a note made just before the process ends is still there at the next
// launch.
void CLSAnalyticsController::setAcknowledgedFragments(const std::vector<std::string>& names) {
  auto defaults = CLSUserDefaults::standardUserDefaults();
  if (names.empty()) {
    defaults->removeObjectForKey(kAcknowledgedFragmentsKey);
  } else {
    kw::Array array;
    for (const auto& name : names) array.emplace_back(name);
    defaults->setObject(kw::Value(std::move(array)), kAcknowledgedFragmentsKey);
  }
  defaults->synchronize();
}

// The chain.

void CLSAnalyticsController::maintainSessionFragmentsIgnoringError() {
  // Failures are only logged; every step of the pass already logs its own error and continues.
  maintainSessionFragments([](const kw::Status& maintained) {
    if (!maintained.ok()) {
      CLSDebugLogFormat("[Durodezazar] Unable to maintain session fragments {%@}",
                        maintained.error().description());
    }
  });
}

// Gets nullptr unless there is a shared application, the settings snapshot asks to flush on
// background, and the device supports multitasking.
std::function<void()> CLSAnalyticsController::beginMaintenanceBackgroundTask() {
  bool flushOnBackground = false;
  {
    std::lock_guard lock(stateMutex_);
    flushOnBackground = settingsShouldFlushOnBackground_;
  }
  auto application = CLSApplicationSharedApplication();
  if (!application || !flushOnBackground ||
      !kw::UIDevice::currentDevice()->isMultitaskingSupported()) {
    return nullptr;
  }
  // The ending closure holds the application weakly, so a pending request does not keep it alive.
  std::weak_ptr<kw::UIApplication> weakApplication = application;
  auto task =
      std::make_shared<std::atomic<kw::UIBackgroundTaskIdentifier>>(kw::UIBackgroundTaskInvalid);
  // The exchange makes ending idempotent. Both the expiration handler and the wrapped completion
  // call this closure, and only the first call finds a valid identifier and ends the task.
  auto end = [weakApplication, task] {
    const kw::UIBackgroundTaskIdentifier identifier = task->exchange(kw::UIBackgroundTaskInvalid);
    if (identifier == kw::UIBackgroundTaskInvalid) return;
    if (auto app = weakApplication.lock()) app->endBackgroundTask(identifier);
  };
  task->store(application->beginBackgroundTaskWithExpirationHandler([end] {
    CLSDebugLogFormat("[Durodezazar] Application terminated before finishing maintenance");
    end();
  }));
  return end;
}

void CLSAnalyticsController::maintainSessionFragments(ErrorCompletion completion) {
  // The background task is begun before this call returns, not when the pass starts on the
  // maintenance queue: an application that terminates right after the event that asked for
  // maintenance then waits for the pass (and its upload) to finish.
  if (auto endTask = beginMaintenanceBackgroundTask()) {
    // The wrapper ends the task even when the caller's completion is empty, and only after that
    // completion has run.
    completion = [endTask, completion = std::move(completion)](const kw::Status& maintained) {
      if (completion) completion(maintained);
      endTask();
    };
  }
  {
    std::lock_guard lock(stateMutex_);
    // While a pass runs, the completion joins the single waiting batch. runMaintenancePass starts
    // that batch when the running pass finishes.
    if (maintenanceRunning_) {
      // One pass waits behind the running one; later triggers join it.
      if (!maintenanceWaiting_) maintenanceWaiting_.emplace();
      maintenanceWaiting_->push_back(std::move(completion));
      return;
    }
    maintenanceRunning_ = true;
  }
  std::vector<ErrorCompletion> completions;
  completions.push_back(std::move(completion));
  runMaintenancePass(std::move(completions));
}

// Steps run in this order: open a fragment, package, transmit, prune, clean, finish. Opening first
// turns the previous current fragment into a closed one, so the packaging step of the same pass
// picks it up. Each step posts its own block on the maintenance queue, and each step's error is
// logged before the next step starts. Every completion of the batch therefore receives success.
void CLSAnalyticsController::runMaintenancePass(std::vector<ErrorCompletion> completions) {
  auto self = shared_from_this();
  maintenanceQueue_->async([self, completions = std::move(completions)]() mutable {
    auto finish = [self, completions = std::move(completions)]() mutable {
      // The date is saved before the completions run, so initialMaintenanceTimeWithFlushInterval
      // already sees this pass when a completion reschedules.
      self->saveLastMaintenanceDate(kw::Clock::current().wallNow());
      // Each completion ends the background task of its request; the requests waiting behind
      // this pass hold their own, so the application keeps waiting for that pass too.
      for (auto& completion : completions) {
        if (completion) completion(kw::Status::success());
      }
      std::optional<std::vector<ErrorCompletion>> waiting;
      {
        std::lock_guard lock(self->stateMutex_);
        // A moved-from optional stays engaged, so the reset is needed. Without it, a later trigger
        // would append to an empty leftover batch that no pass would ever start.
        waiting = std::move(self->maintenanceWaiting_);
        self->maintenanceWaiting_.reset();
        // The flag stays true when a batch waited. Triggers that arrive after this swap then queue
        // behind the pass that is about to start, instead of starting a concurrent one.
        self->maintenanceRunning_ = waiting.has_value();
      }
      if (waiting) self->runMaintenancePass(std::move(*waiting));
    };
    auto clean = [self, finish = std::move(finish)](const kw::Status& pruned) mutable {
      if (!pruned.ok()) {
        CLSDebugLogFormat("[Durodezazar] Unable to prune session fragment log files {%@}",
                          pruned.error());
      }
      self->cleanUpRepository([finish = std::move(finish)](const kw::Status& cleaned) mutable {
        if (!cleaned.ok()) {
          CLSDebugLogFormat("[Durodezazar] Unable to clean up session repository {%@}",
                            cleaned.error());
        }
        finish();
      });
    };
    auto prune = [self, clean = std::move(clean)](const kw::Status& transmitted) mutable {
      if (!transmitted.ok()) {
        CLSDebugLogFormat("[Durodezazar] Unable to transmit packaged session fragments {%@}",
                          transmitted.error());
      }
      self->pruneSessionFragmentLogFiles(std::move(clean));
    };
    auto transmit = [self, prune = std::move(prune)](const kw::Status& packaged) mutable {
      if (!packaged.ok()) {
        CLSDebugLogFormat("[Durodezazar] Unable to package closed session fragments {%@}",
                          packaged.error());
      }
      self->transmitPackagedSessionFragments(std::move(prune));
    };
    auto package = [self, transmit = std::move(transmit)](const kw::Status& opened) mutable {
      if (!opened.ok()) {
        CLSDebugLogFormat("[Durodezazar] Unable to open new session fragment {%@}", opened.error());
      }
      self->packageClosedSessionFragments(std::move(transmit));
    };
    self->openNewSessionFragment(std::move(package));
  });
}

// The identifier and timestamp are generated on the maintenance queue.
// prepareNewSessionFragmentWithIdentifier switches the current fragment there, so the switch is
// ordered with the other maintenance steps.
void CLSAnalyticsController::openNewSessionFragment(ErrorCompletion completion) {
  auto self = shared_from_this();
  maintenanceQueue_->async([self, completion = std::move(completion)] {
    kw::Status prepared = self->prepareNewSessionFragmentWithIdentifier(
        self->identifierGenerator_->generateSessionFragmentIdentifier(),
        self->timestampGenerator_->generateAnalyticsTimestamp());
    if (completion) completion(prepared);
  });
}

// Packaging.

bool CLSAnalyticsController::isOpenSessionFragmentDirectoryURL(const fs::path& url) const {
  // Goes through the repository's sameURL and not path equality. It reads the current fragment,
  // which is written on the maintenance queue.
  return CLSEventLogSessionRepository::sameURL(url, currentSessionFragmentDirectoryURL());
}

// Flattens the fragments of every session in the state. An error listing any one session fails the
// whole result.
kw::Result<std::vector<fs::path>> CLSAnalyticsController::sessionFragmentDirectoryURLsForStateName(
    const std::string& state) {
  auto sessions = repository_->sessionDirectoryURLsForStateName(state);
  KW_RETURN_IF_ERROR(sessions);
  std::vector<fs::path> fragments;
  for (const auto& session : sessions.value()) {
    auto inSession = repository_->sessionFragmentDirectoryURLsForSessionDirectory(session);
    KW_RETURN_IF_ERROR(inSession);
    fragments.insert(fragments.end(), inSession.value().begin(), inSession.value().end());
  }
  return fragments;
}

// Prep directories left under the packaged state by an interrupted or failed packaging are removed
// before new ones are made. A failure is only logged.
void CLSAnalyticsController::purgePackagedPrepSessionFragmentDirectories() {
  if (kw::Status purged =
          repository_->purgePrepSessionFragmentDirectoriesForStateName(kCLSEventLogStatePackaged);
      !purged.ok()) {
    CLSDebugLogFormat("[Durodezazar] Unable to purge packaged prep session fragments {error = %@}",
                      purged.error().description());
  }
}

kw::Status CLSAnalyticsController::packageLogsFromActiveSessionFragmentDirectoryURL(
    const fs::path& active, const fs::path& prep) {
  // Only files ending in ".log" are compressed, each into "<name>.log.zip" inside the prep
  // directory. Packaging stops at the first file that fails, and the partial prep directory is
  // purged at the next packaging.
  auto logs = repository_->logFileURLsForSessionFragmentDirectory(active);
  KW_RETURN_IF_ERROR(logs);
  for (const auto& log : logs.value()) {
    if (log.extension() != ".log") continue;
    const fs::path packaged = prep / (log.filename().string() + ".zip");
    FILE* input = std::fopen(log.c_str(), "re");
    if (!input) return controllerError(0, "cannot read " + log.string());
    FILE* output = std::fopen(packaged.c_str(), "w+e");
    if (!output) {
      std::fclose(input);
      return controllerError(0, "cannot write " + packaged.string());
    }
    seam("packaging");
    const int compressed = CLSGzipFile(input, output);
    std::fclose(input);
    // The output's fclose result counts as well, because buffered compressed bytes may only fail
    // to reach the disk when the file is closed.
    const bool closed = std::fclose(output) == 0;
    if (compressed != 0 || !closed) return controllerError(0, "cannot compress " + log.string());
  }
  return kw::Status::success();
}

// Each closed active fragment is handled in three steps. It is written into a prep directory, then
// the prep status is dropped so the package becomes visible as packaged, and only then is the
// active fragment removed. An error at any step stops the loop and leaves that fragment's logs in
// the active state.
void CLSAnalyticsController::packageClosedSessionFragments(ErrorCompletion completion) {
  auto self = shared_from_this();
  maintenanceQueue_->async([self, completion = std::move(completion)] {
    self->purgePackagedPrepSessionFragmentDirectories();
    auto run = [&]() -> kw::Status {
      auto fragments = self->sessionFragmentDirectoryURLsForStateName(kCLSEventLogStateActive);
      KW_RETURN_IF_ERROR(fragments);
      for (const auto& fragment : fragments.value()) {
        // The current fragment is skipped because the priority queues are still writing its log
        // files.
        if (self->isOpenSessionFragmentDirectoryURL(fragment)) continue;
        auto prep = self->repository_->prepSessionFragmentDirectoryURLForStateName(
            kCLSEventLogStatePackaged, fragment);
        KW_RETURN_IF_ERROR(prep);
        KW_RETURN_IF_ERROR(
            self->packageLogsFromActiveSessionFragmentDirectoryURL(fragment, prep.value()));
        self->seam("prep written");
        auto packaged =
            self->repository_->removePrepStatusFromSessionFragmentDirectoryURL(prep.value());
        KW_RETURN_IF_ERROR(packaged);
        self->seam("prep renamed");
        KW_RETURN_IF_ERROR(self->repository_->removeSessionFragmentDirectory(fragment));
      }
      return kw::Status::success();
    };
    kw::Status status = run();
    if (completion) completion(status);
  });
}

// Transmission.

void CLSAnalyticsController::transmitPackagedSessionFragments(ErrorCompletion completion) {
  // The URL comes from the settings snapshot; without one nothing is sent.
  auto self = shared_from_this();
  maintenanceQueue_->async([self, completion = std::move(completion)] {
    std::optional<std::string> url;
    {
      std::lock_guard lock(self->stateMutex_);
      url = self->settingsAnalyticsURL_;
    }
    if (!url) {
      if (completion) completion(controllerError(kCLSAnalyticsNoURL, "no analytics URL"));
      return;
    }
    // A list that is still held means an earlier transmission on this queue has not finished. The
    // list is reset only when transmitNextPackagedSessionFragment runs out of fragments.
    if (self->sessionFragmentsToTransmit_) {
      if (completion) {
        completion(controllerError(kCLSAnalyticsTransmissionRunning, "a pass is running"));
      }
      return;
    }
    CLSDebugLogFormat("[Durodezazar] Transmitting packaged session fragments to URL: %@", *url);
    auto fragments = self->sessionFragmentDirectoryURLsForStateName(kCLSEventLogStatePackaged);
    if (!fragments.ok()) {
      if (completion) completion(fragments.error());
      return;
    }
    // Fragments the server already acknowledged go unsent; a note is kept only while its
    // fragment could not be removed.
    std::vector<fs::path> toSend;
    {
      std::lock_guard lock(self->acknowledgedMutex_);
      const std::vector<std::string> acknowledged = self->acknowledgedFragments();
      std::vector<std::string> stillThere;
      for (const auto& fragment : fragments.value()) {
        // Prep directories hold unfinished packages and are never sent.
        if (CLSEventLogSessionRepository::isPrepDirectoryURL(fragment)) continue;
        const std::string key = fragmentKey(fragment);
        if (std::find(acknowledged.begin(), acknowledged.end(), key) == acknowledged.end()) {
          toSend.push_back(fragment);
        } else if (!self->repository_->removeSessionFragmentDirectory(fragment).ok()) {
          stillThere.push_back(key);
        }
      }
      // The defaults are rewritten only when the list changed.
      if (stillThere != acknowledged) self->setAcknowledgedFragments(stillThere);
    }
    self->sessionFragmentsToTransmit_ = std::move(toSend);
    self->transmitNextPackagedSessionFragment(completion);
  });
}

// Sends one fragment at a time, in list order, each after the previous answer. A fragment whose
// send failed stays in the packaged state and is tried again in a later pass. The final completion
// still reports success once the list is empty.
void CLSAnalyticsController::transmitNextPackagedSessionFragment(ErrorCompletion completion) {
  if (!sessionFragmentsToTransmit_ || sessionFragmentsToTransmit_->empty()) {
    // Clearing the list is what lets the next transmitPackagedSessionFragments run.
    sessionFragmentsToTransmit_.reset();
    if (completion) completion(kw::Status::success());
    return;
  }
  const fs::path fragment = sessionFragmentsToTransmit_->front();
  auto self = shared_from_this();
  transmitLogsForSessionFragmentDirectory(fragment, [self, fragment,
                                                     completion](const kw::Status& sent) {
    // The server has the fragment: that is written down first, on this queue, so that a
    // process ending from here on never sends it again.
    if (sent.ok()) self->noteAcknowledgedFragment(fragmentKey(fragment), true);
    // Back from a global queue: the list is touched only on the maintenance queue.
    self->maintenanceQueue_->async([self, fragment, completion, acknowledged = sent.ok()] {
      if (acknowledged) {
        self->seam("acknowledged");
        if (kw::Status removed = self->repository_->removeSessionFragmentDirectory(fragment);
            !removed.ok()) {
          CLSDebugLogFormat("[Durodezazar] Unable to delete session fragment directory \"%@\" {%@}",
                            fragment.string(), removed.error().description());
        } else {
          // The note is dropped only once the directory is gone. A fragment that could not be
          // deleted is therefore skipped and removed again by the next transmission.
          self->noteAcknowledgedFragment(fragmentKey(fragment), false);
        }
      }
      // The fragment is removed from the front of the list whether or not it was sent.
      if (self->sessionFragmentsToTransmit_ && !self->sessionFragmentsToTransmit_->empty()) {
        self->sessionFragmentsToTransmit_->erase(self->sessionFragmentsToTransmit_->begin());
      }
      self->transmitNextPackagedSessionFragment(completion);
    });
  });
}

void CLSAnalyticsController::transmitLogsForSessionFragmentDirectory(const fs::path& fragment,
                                                                     ErrorCompletion completion) {
  // All files of the packaged fragment are submitted, whatever their names.
  auto logs = repository_->logFileURLsForSessionFragmentDirectory(fragment);
  if (!logs.ok()) {
    if (completion) completion(logs.error());
    return;
  }
  // The settings client reads the files by their device paths.
  std::vector<std::string> paths;
  for (const auto& log : logs.value()) {
    // Files with no device path are passed by their host path string.
    paths.push_back(kw::DeviceRoot::devicePath(log).value_or(log.string()));
  }
  std::optional<std::string> url;
  {
    std::lock_guard lock(stateMutex_);
    // The URL is read again here and passed on as it is now, which may differ from the one checked
    // when transmission began.
    url = settingsAnalyticsURL_;
  }
  if (!settingsClient_) {
    if (completion) completion(controllerError(kCLSAnalyticsNoURL, "no settings client"));
    return;
  }
  settingsClient_->submitEventLogFilesAtPaths(paths, url, std::move(completion));
}

// Pruning.

std::array<std::vector<fs::path>, 3>
CLSAnalyticsController::mutableSortedFileURLsGroupedByPrioritiesFromLogFileURLs(
    const std::vector<fs::path>& logFiles) {
  // Each group is sorted by path, so the earliest path in each priority comes first. Files whose
  // name gives a priority above 2 fall into no group.
  std::array<std::vector<fs::path>, 3> groups;
  for (const auto& file : logFiles) {
    const uint64_t p =
        CLSEventLogSessionRepository::priorityForEventLogFileWithName(file.filename().string());
    if (p <= 2) groups[p].push_back(file);
  }
  for (auto& group : groups) std::sort(group.begin(), group.end());
  return groups;
}

// Log files in the current fragment are left out, so the files still being written are neither
// counted nor removed.
kw::Result<std::vector<fs::path>> CLSAnalyticsController::nonCurrentLogFileURLsForAllStates() {
  auto logs = repository_->logFileURLsForAllStates();
  KW_RETURN_IF_ERROR(logs);
  std::vector<fs::path> closed;
  for (const auto& log : logs.value()) {
    if (!isOpenSessionFragmentDirectoryURL(
            CLSEventLogSessionRepository::sessionFragmentDirectoryURLForLogFileURL(log))) {
      closed.push_back(log);
    }
  }
  return closed;
}

// The count includes every closed log, even ones in no group. When the groups empty before the
// count reaches the limit, the pruning-ran-out error is returned. For example, with a limit of 2
// and groups {a}, {b}, {c, d, e}, the loop removes c, d and e, and count goes from 5 to 2.
kw::Status CLSAnalyticsController::pruneLogFilesDownTo(uint32_t limit) {
  auto logs = nonCurrentLogFileURLsForAllStates();
  KW_RETURN_IF_ERROR(logs);
  size_t count = logs.value().size();
  if (count <= limit) return kw::Status::success();
  auto groups = mutableSortedFileURLsGroupedByPrioritiesFromLogFileURLs(logs.value());
  // Lowest priority first (the highest number), oldest path first.
  size_t lastGroup = groups.size();
  while (count > limit) {
    while (lastGroup > 0 && groups[lastGroup - 1].empty()) --lastGroup;
    if (lastGroup == 0) return controllerError(kCLSAnalyticsPruningRanOut, "out of files");
    auto& group = groups[lastGroup - 1];
    // The first removal that fails stops the pruning. The files removed before it stay removed.
    KW_RETURN_IF_ERROR(repository_->removeLogFile(group.front()));
    group.erase(group.begin());
    --count;
  }
  return kw::Status::success();
}

void CLSAnalyticsController::pruneSessionFragmentLogFiles(ErrorCompletion completion) {
  auto self = shared_from_this();
  maintenanceQueue_->async([self, completion = std::move(completion)] {
    bool haveSettings = false;
    uint32_t limit = 0;
    {
      std::lock_guard lock(self->stateMutex_);
      haveSettings = self->haveSettings_;
      limit = self->settingsMaxPendingSendFileCount_;
    }
    // Nothing is pruned until settings arrive. After that, the snapshot's limit is used as it
    // stands.
    kw::Status status = haveSettings ? self->pruneLogFilesDownTo(limit) : kw::Status::success();
    if (completion) completion(status);
  });
}

// Clean-up.

void CLSAnalyticsController::cleanUpRepository(ErrorCompletion completion) {
  auto self = shared_from_this();
  maintenanceQueue_->async([self, completion = std::move(completion)] {
    // The current fragment is passed as the one directory the repository's clean-up must leave
    // alone.
    kw::Status status =
        self->repository_->cleanUpEventLogRepositoryIgnorningSessionFragmentDirectoryURL(
            self->currentSessionFragmentDirectoryURL());
    if (completion) completion(status);
  });
}

#include "analytics/GAIBatchingDispatcher.h"

#include "analytics/GAI.h"
#include "analytics/GAIDataStore.h"
#include "analytics/GAITrackerModel.h"
#include "analytics/GAIURLConnection.h"
#include "platform/runloop/Thread.h"

std::shared_ptr<GAIBatchingDispatcher> GAIBatchingDispatcher::dispatcher() {
  std::shared_ptr<GAIDataStore> store = GAIDataStore::dataStore();
  if (!store) return nullptr;
  auto created = std::make_shared<GAIBatchingDispatcher>(std::move(store));
  created->startObservingOptOut();
  return created;
}

GAIBatchingDispatcher::GAIBatchingDispatcher(std::shared_ptr<GAIDataStore> dataStore)
    : dataStore_(std::move(dataStore)) {}

GAIBatchingDispatcher::~GAIBatchingDispatcher() {
  if (optOutObservation_ != 0) GAI::removeOptOutObserver(optOutObservation_);
}

void GAIBatchingDispatcher::startObservingOptOut() {
  std::weak_ptr<GAIBatchingDispatcher> weakSelf = weak_from_this();
  optOutObservation_ = GAI::addOptOutObserver([weakSelf](bool oldValue, bool newValue) {
    if (auto self = weakSelf.lock()) self->optOutChanged(oldValue, newValue);
  });
}

void GAIBatchingDispatcher::optOutChanged(bool oldValue, bool newValue) {
  optOut_.store(newValue);
  if (!oldValue && newValue) {
    std::weak_ptr<GAIBatchingDispatcher> weakSelf = weak_from_this();
    GAI::thread().runLoop().perform([weakSelf] {
      if (auto self = weakSelf.lock()) {
        std::lock_guard lock(self->mutex_);
        self->pendingHits_.clear();
      }
    });
  }
}

void GAIBatchingDispatcher::queueDispatch(const kw::Dictionary& hit) {
  if (optOut_.load()) return;
  std::lock_guard lock(mutex_);
  pendingHits_.push_back(hit);
}

void GAIBatchingDispatcher::queueModel(std::shared_ptr<GAITrackerModel> model) {
  if (optOut_.load() || !model) return;
  std::weak_ptr<GAIBatchingDispatcher> weakSelf = weak_from_this();
  GAI::thread().runLoop().perform([weakSelf, model = std::move(model)] {
    if (auto self = weakSelf.lock()) self->queueDispatch(model->buildDictionary());
  });
}

void GAIBatchingDispatcher::dispatchWithCompletionHandler(GAIDispatchHandler handler) {
  if (handler) setDispatchInterval(-1.0);
  // Sending arrives with the network side; until then nothing goes out.
  GAI::thread().runLoop().perform([handler = std::move(handler)] {
    if (handler) handler(kGAIDispatchNoData);
  });
}

void GAIBatchingDispatcher::setDispatchInterval(double seconds) {
  dispatchInterval_.store(seconds);
}

std::string GAIBatchingDispatcher::clientId() const {
  return dataStore_->clientId();
}

void GAIBatchingDispatcher::setUrlConnectionClass(
    std::shared_ptr<GAIURLConnectionClass> connectionClass) {
  std::lock_guard lock(mutex_);
  urlConnectionClass_ = std::move(connectionClass);
}

std::shared_ptr<GAIURLConnectionClass> GAIBatchingDispatcher::urlConnectionClass() const {
  std::lock_guard lock(mutex_);
  return urlConnectionClass_;
}

std::vector<kw::Dictionary> GAIBatchingDispatcher::pendingHits() const {
  std::lock_guard lock(mutex_);
  return pendingHits_;
}

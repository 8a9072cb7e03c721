#include "analytics/GAIDataStore.h"

#include "analytics/GAIHitUtil.h"
#include "platform/device/ApplicationDirectories.h"

std::shared_ptr<GAIDataStore> GAIDataStore::dataStore() {
  return std::make_shared<GAIDataStore>();
}

std::string GAIDataStore::databaseFullPath(std::string_view fileName) {
  return kw::libraryDirectory() + "/" + std::string(fileName);
}

GAIDataStore::GAIDataStore() : clientId_(GAIHitUtil::generateClientId()) {}

std::string GAIDataStore::clientId() const {
  std::lock_guard lock(mutex_);
  return clientId_;
}

void GAIDataStore::setClientId(std::string clientId) {
  std::lock_guard lock(mutex_);
  clientId_ = std::move(clientId);
}

std::optional<std::string> GAIDataStore::hashedIdfa() const {
  std::lock_guard lock(mutex_);
  return hashedIdfa_;
}

void GAIDataStore::setHashedIdfa(std::optional<std::string> hashedIdfa) {
  std::lock_guard lock(mutex_);
  hashedIdfa_ = std::move(hashedIdfa);
}

int64_t GAIDataStore::idfaChangeCount() const {
  std::lock_guard lock(mutex_);
  return idfaChangeCount_;
}

void GAIDataStore::setIdfaChangeCount(int64_t count) {
  std::lock_guard lock(mutex_);
  idfaChangeCount_ = count;
}

double GAIDataStore::lastChangeTimeStamp() const {
  std::lock_guard lock(mutex_);
  return lastChangeTimeStamp_;
}

void GAIDataStore::setLastChangeTimeStamp(double seconds) {
  std::lock_guard lock(mutex_);
  lastChangeTimeStamp_ = seconds;
}

// GAIDataStore: the tracker's long-lived values (client identifier, hashed advertising
// identifier, its change count and change time) and, with the hit store, the hits that wait to
// be sent. This holds the values the tracker model reads and writes; the persistent hit store
// fills in the rest. Thread-safe.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

class GAIDataStore {
 public:
  // A new store; each call makes a new one.
  static std::shared_ptr<GAIDataStore> dataStore();
  // The device path of a store file in the application's Library folder.
  static std::string databaseFullPath(std::string_view fileName);

  GAIDataStore();

  // Made with GAIHitUtil::generateClientId() when the store has none.
  std::string clientId() const;
  void setClientId(std::string clientId);
  std::optional<std::string> hashedIdfa() const;
  void setHashedIdfa(std::optional<std::string> hashedIdfa);
  int64_t idfaChangeCount() const;
  void setIdfaChangeCount(int64_t count);
  // Seconds since 1970; 0 when never set.
  double lastChangeTimeStamp() const;
  void setLastChangeTimeStamp(double seconds);

 private:
  mutable std::mutex mutex_;
  std::string clientId_;
  std::optional<std::string> hashedIdfa_;
  int64_t idfaChangeCount_ = 0;
  double lastChangeTimeStamp_ = 0;
};

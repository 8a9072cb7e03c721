// GAIURLConnection: the connection class the dispatcher sends requests with. Here: its
// class-wide dry-run switch, which the facade passes on; with dry run set, requests are
// answered without going to the network.
#pragma once

#include <atomic>
#include <memory>
#include <string>

// The class side of a URL-connection class, as the facade and the dispatcher hold it
// (replaceable, so tests can give another).
class GAIURLConnectionClass {
 public:
  virtual ~GAIURLConnectionClass() = default;
  virtual std::string name() const = 0;
  virtual void setDryRun(bool dryRun) = 0;
  virtual bool dryRun() const = 0;
};

class GAIURLConnection {
 public:
  static std::shared_ptr<GAIURLConnectionClass> classSide();
  static void setDryRun(bool dryRun) { dryRun_.store(dryRun); }
  static bool dryRun() { return dryRun_.load(); }

 private:
  static inline std::atomic<bool> dryRun_{false};
};

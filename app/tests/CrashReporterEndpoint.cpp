// Every application test process points the crash reporter's settings endpoint at a local
// port that refuses connections, so the reporter that each launch starts neither asks a name
// server for its settings host nor sends anything off this machine; its loads fail at once
// and wait for their retry on the manual clock. Crash capture stays off in this process, so
// the sanitizers keep their own signal handlers (child processes of the application's own
// tests turn it back on).
#include <cstdlib>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "platform/testing/RefusingPort.h"

namespace {

class RefusingSettingsEndpoint : public ::testing::Environment {
 public:
  void SetUp() override {
    port_ = std::make_unique<kw::testing::RefusingPort>();
    if (port_->url().empty()) return;
    setenv("DurodezazarAPIEndpoint", port_->url().c_str(), 1);
    setenv("CrashReporting", "0", 1);
  }
  void TearDown() override { port_.reset(); }

 private:
  std::unique_ptr<kw::testing::RefusingPort> port_;
};

const auto* const refusing = ::testing::AddGlobalTestEnvironment(new RefusingSettingsEndpoint());

}  // namespace

// The tracer: its trace file, its samples on the installed clock and the notifications it
// handles on its own queue.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "crashreporter/CLSTracer.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/runloop/Clock.h"
#include "platform/testing/DeviceRootTest.h"
#include "platform/testing/Spin.h"

namespace {

class CLSTracerTest : public kw::testing::DeviceRootTest {};

TEST_F(CLSTracerTest, OpensItsFileTruncatedOrGivesNothing) {
  // A file that cannot be created gives no tracer, while an existing file is opened truncated, so
  // its old contents leave a size of 0.
  EXPECT_EQ(CLSTracer::initWithPath("/no/such/folder/trace"), nullptr);

  writeFile("/tmp/trace", "left over");
  auto tracer = CLSTracer::initWithPath("/tmp/trace");
  ASSERT_NE(tracer, nullptr);
  struct stat status {};
  // hostPath maps the device path the tracer was given to the file on the test host.
  ASSERT_EQ(stat(hostPath("/tmp/trace").c_str(), &status), 0);
  EXPECT_EQ(status.st_size, 0);
  EXPECT_EQ(std::string(DurodezazarPlaceholderStatic::version()), "2.2.9");
}

TEST_F(CLSTracerTest, SamplesAtOnceAndThenEveryMinute) {
  kw::ScopedManualClock clock;
  writeFile("/tmp/.keep", "");
  auto tracer = CLSTracer::initWithPath("/tmp/trace");
  ASSERT_NE(tracer, nullptr);
  // An empty block run synchronously on the tracer's queue waits for the work queued before it,
  // here the first sample, which is taken at once.
  tracer->queue()->sync([] {});
  EXPECT_EQ(tracer->sampleCount(), 1u);

  // One second short of the interval adds no sample; then 1 more second reaches it, and each full
  // interval after adds one, giving 2, 3 and 4.
  clock.advanceSeconds(CLSTracer::kSamplingInterval - 1);
  tracer->queue()->sync([] {});
  EXPECT_EQ(tracer->sampleCount(), 1u);
  for (uint64_t expected = 2; expected <= 4; ++expected) {
    clock.advanceSeconds(expected == 2 ? 1 : CLSTracer::kSamplingInterval);
    EXPECT_TRUE(kw::testing::spinMainUntil([&] { return tracer->sampleCount() == expected; }));
  }
}

TEST_F(CLSTracerTest, HandlesTheApplicationsNotificationsOnItsQueueUntilItGoes) {
  writeFile("/tmp/.keep", "");
  auto tracer = CLSTracer::initWithPath("/tmp/trace");
  ASSERT_NE(tracer, nullptr);
  kw::NotificationCenter& center = kw::NotificationCenter::defaultCenter();
  // Each observed name is posted once, plus one unobserved name, so a count equal to the list's
  // size shows every observed name counted once and the other ignored.
  for (const std::string& name : CLSTracer::observedNotificationNames()) center.post(name);
  center.post("SomethingElse");
  tracer->queue()->sync([] {});
  EXPECT_EQ(tracer->notificationCount(), CLSTracer::observedNotificationNames().size());

  // Gone: it no longer observes, and posting reaches nothing of it.
  std::weak_ptr<CLSTracer> weak = tracer;
  // Dropping the only owner destroys the tracer, as the expired weak pointer shows; the later post
  // must not reach it.
  tracer.reset();
  EXPECT_TRUE(weak.expired());
  center.post("UIKeyboardDidShowNotification");
}

}  // namespace

// TAGAsyncUtil: runs a piece of work on the global queue of default priority and hands its
// result to a block on the main queue.
//
// If the work throws (a kw::Exception or any std::exception), one error line "Caught
// exception: <description>" goes to TAGLog and the result block is never called. Thread-safe;
// call from any thread.
#pragma once

#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

class TAGAsyncUtil {
 public:
  TAGAsyncUtil() = delete;

  // Runs `work` (no arguments, returns the result) in the background, then
  // `resultBlock(result)` on the main queue. Returns at once.
  template <typename Work, typename ResultBlock>
  static void invokeAsync(Work work, ResultBlock resultBlock) {
    invokeAsyncErased([work = std::move(work), resultBlock = std::move(resultBlock)]() mutable {
      auto result = std::make_shared<std::invoke_result_t<Work&>>(work());
      return std::function<void()>([resultBlock = std::move(resultBlock), result]() mutable {
        resultBlock(std::move(*result));
      });
    });
  }

  // Runs `work` in the background and discards its result. Returns at once.
  template <typename Work>
  static void invokeAsync(Work work) {
    invokeAsyncErased([work = std::move(work)]() mutable {
      work();
      return std::function<void()>();
    });
  }

  // Lets `objects` go in the background: when one is the last reference to something large
  // (a container resource of 640,000 values), freeing it takes the global queue's time, not
  // the caller's (the main run loop's). Returns at once.
  template <typename... Objects>
  static void releaseInBackground(Objects... objects) {
    invokeAsync([... objects = std::move(objects)]() mutable { (objects.reset(), ...); });
  }

 private:
  // Runs `task` on the global queue; when it returns a block, runs that on the main queue.
  // An exception thrown by `task` is logged and ends the work.
  static void invokeAsyncErased(std::function<std::function<void()>()> task);
};

/*
 * Runs the erased task on the global default queue and, when it returns a block, schedules that
 * block on the main queue.
 */
#include "tagmanager/support/TAGAsyncUtil.h"

#include <exception>
#include <string>

#include "platform/dispatch/Dispatch.h"
#include "tagmanager/support/TAGLog.h"

void TAGAsyncUtil::invokeAsyncErased(std::function<std::function<void()>()> task) {
  kw::DispatchQueue::global(kw::DispatchQueue::Priority::Default)
      ->async([task = std::move(task)]() mutable {
        std::function<void()> deliver;
        try {
          // A throwing task delivers nothing: the error is logged and no block reaches the main
          // queue; exceptions not derived from std::exception are not caught here.
          deliver = task();
        } catch (const std::exception& exception) {
          // An exception's description is its reason (what() of a kw::Exception).
          TAGLog::error("Caught exception: " + std::string(exception.what()));
          return;
        }
        if (deliver) kw::DispatchQueue::main()->async(std::move(deliver));
      });
}

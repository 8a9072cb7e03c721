#include "ads/creative/GADBadAdUtil.h"

#include <mutex>

namespace {

std::mutex gMutex;
std::shared_ptr<GADBadAdUtil> gShared;

}  // namespace

std::shared_ptr<GADBadAdUtil> GADBadAdUtil::shared() {
  std::lock_guard lock(gMutex);
  if (!gShared) gShared = std::make_shared<GADBadAdUtil>();
  return gShared;
}

void GADBadAdUtil::setShared(std::shared_ptr<GADBadAdUtil> reporter) {
  std::lock_guard lock(gMutex);
  gShared = std::move(reporter);
}

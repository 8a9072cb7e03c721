#include "crashreporter/Durodezazar.h"

#include <mutex>

std::shared_ptr<Durodezazar> Durodezazar::sharedInstance() {
  static std::once_flag once;
  static std::shared_ptr<Durodezazar>* instance = nullptr;
  std::call_once(once, [] {
    // Lives for the process, like the crash handlers it will own.
    instance = new std::shared_ptr<Durodezazar>(new Durodezazar());
  });
  return *instance;
}

void Durodezazar::start() {
  started_.store(true);
}

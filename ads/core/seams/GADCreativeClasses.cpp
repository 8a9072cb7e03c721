#include "ads/core/seams/GADCreativeClasses.h"

#include <mutex>

namespace {

std::mutex& classesMutex() {
  static std::mutex mutex;
  return mutex;
}

GADCreativeClasses& installed() {
  static GADCreativeClasses classes;
  return classes;
}

}  // namespace

GADCreativeClasses GADCreativeClasses::current() {
  std::lock_guard lock(classesMutex());
  return installed();
}

void GADCreativeClasses::install(GADCreativeClasses classes) {
  std::lock_guard lock(classesMutex());
  installed() = std::move(classes);
}

std::shared_ptr<GADMRAIDInterceptorSwitches> GADMRAIDInterceptor() {
  static const auto inert = std::make_shared<GADMRAIDInterceptorSwitches>();
  auto registered = GADCreativeClasses::current().interceptor;
  return registered ? registered : inert;
}

/*
 * Holds the single registered GADCreativeClasses behind one mutex. install swaps it in and passes
 * its web-view factory on to GADWebView, current returns a copy, and GADMRAIDInterceptor falls
 * back to a shared do-nothing switch set.
 */
#include "ads/core/seams/GADCreativeClasses.h"

#include <mutex>

#include "platform/foundation/Mutex.h"

namespace {

kw::Mutex& classesMutex() {
  static kw::Mutex mutex;
  return mutex;
}

GADCreativeClasses& installed() {
  static GADCreativeClasses classes;
  return classes;
}

}  // namespace

GADCreativeClasses GADCreativeClasses::current() {
  kw::MutexLock lock(classesMutex());
  return installed();
}

void GADCreativeClasses::install(GADCreativeClasses classes) {
  kw::MutexLock lock(classesMutex());
  // The web view makes its own kind without looking up here.
  GADWebView::setFactory(classes.makeWebView);
  installed() = std::move(classes);
}

std::shared_ptr<GADMRAIDInterceptorSwitches> GADMRAIDInterceptor() {
  static const auto inert = std::make_shared<GADMRAIDInterceptorSwitches>();
  auto registered = GADCreativeClasses::current().interceptor;
  // An empty interceptor gives the inert switches, which are built once and shared by every
  // caller.
  return registered ? registered : inert;
}

/*
 * Holds the exception store pointer, stored with release and loaded with acquire, so readers see
 * its published fields.
 */
#include "crashreporter/capture/CLSExceptionInfo.h"

namespace {

CLSExceptionInfo* gExceptionInfo = nullptr;

}  // namespace

const CLSExceptionInfo* CLSExceptionCurrentInfo() {
  return __atomic_load_n(&gExceptionInfo, __ATOMIC_ACQUIRE);
}

void CLSExceptionSetCurrentInfo(CLSExceptionInfo* info) {
  __atomic_store_n(&gExceptionInfo, info, __ATOMIC_RELEASE);
}

/*
 * Resolves the resources folder, KERNWELL_RESOURCES when set and non-empty, else the build-time
 * path, and gives it to the main bundle.
 */
#include "app/ApplicationResources.h"

#include <cstdlib>

#include "platform/device/MainBundle.h"

std::filesystem::path applicationResourcesFolder() {
  if (const char* resources = std::getenv("KERNWELL_RESOURCES"); resources && *resources) {
    return resources;
  }
  return KERNWELL_APP_RESOURCES;
}

void useApplicationResources() {
  kw::MainBundle::setBundlePath(applicationResourcesFolder());
}

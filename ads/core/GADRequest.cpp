/*
 * Makes each new request as an empty shared object with no test devices.
 */
#include "ads/core/GADRequest.h"

std::shared_ptr<GADRequest> GADRequest::request() {
  return std::make_shared<GADRequest>();
}

/*
 * Passes each line as it is to the platform log.
 */
#include "analytics/GAISystemLog.h"

#include "platform/foundation/Log.h"

void GAIWriteSystemLog(const std::string& line) {
  kw::log(line);
}

// GAIUsageTracker: records which public operations the application called, as one-character
// codes that travel with the next hit as "&_u". The sequence is process-wide; appends and the
// take-and-reset are serialised by one mutex, so concurrent callers lose no code.
#pragma once

#include <string>
#include <string_view>

class GAIUsageTracker {
 public:
  // Appends the code of the operation (its selector's name, "set:forKey:") when it has one.
  static void trackAction(std::string_view operation);
  static void trackTargetAction(const void* target, std::string_view operation);
  // "." followed by the codes recorded since the last call, or "" when there were none.
  static std::string getUsageSequence();

  // Instances share the class-wide sequence; each tracker owns one.
  void trackActionOnInstance(std::string_view operation) const { trackAction(operation); }
};

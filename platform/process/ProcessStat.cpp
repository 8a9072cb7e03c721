/*
 * Reads the kernel's one-line stat record under /proc for a process or for one thread of this
 * process. processStat() and threadStat() reject ids of zero or less, then build the path, and
 * readStat() parses the line into a ProcessStat.
 */
#include "platform/process/ProcessStat.h"

#include <unistd.h>

#include <cstdlib>
#include <sstream>
#include <string>

#include "platform/foundation/HostFile.h"

namespace kw {

namespace {

std::optional<ProcessStat> readStat(const std::string& path) {
  std::optional<Data> bytes = readHostFile(path);
  if (!bytes || bytes->empty()) return std::nullopt;
  const std::string line(bytes->begin(), bytes->end());
  // The program's name, field 2, is in parentheses and may itself hold spaces and parentheses.
  const size_t nameStart = line.find('(');
  const size_t nameEnd = line.rfind(')');
  if (nameStart == std::string::npos || nameEnd == std::string::npos || nameEnd < nameStart)
    return std::nullopt;
  std::istringstream fields(line.substr(nameEnd + 1));
  ProcessStat stat;
  stat.name = line.substr(nameStart + 1, nameEnd - nameStart - 1);
  std::string field;
  unsigned long long user = 0;
  unsigned long long system = 0;
  // After the name: the state is field 3, the parent field 4, user and system time 14 and 15.
  for (int number = 3; number <= 15 && fields >> field; ++number) {
    if (number == 3) stat.state = field.empty() ? '?' : field[0];
    if (number == 4) stat.parent = static_cast<pid_t>(std::strtol(field.c_str(), nullptr, 10));
    if (number == 14) user = std::strtoull(field.c_str(), nullptr, 10);
    if (number == 15) system = std::strtoull(field.c_str(), nullptr, 10);
  }
  // A line with fewer than 15 fields leaves the stream failed and gives nullopt.
  if (!fields) return std::nullopt;
  const long ticks = ::sysconf(_SC_CLK_TCK);
  stat.processorSeconds =
      static_cast<double>(user + system) / static_cast<double>(ticks > 0 ? ticks : 100);
  return stat;
}

}  // namespace

std::optional<ProcessStat> processStat(pid_t pid) {
  if (pid <= 0) return std::nullopt;
  return readStat("/proc/" + std::to_string(pid) + "/stat");
}

std::optional<ProcessStat> threadStat(pid_t tid) {
  if (tid <= 0) return std::nullopt;
  return readStat("/proc/self/task/" + std::to_string(tid) + "/stat");
}

}  // namespace kw

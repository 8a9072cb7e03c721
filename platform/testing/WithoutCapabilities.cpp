/*
 * Reads and writes the calling thread's capability sets with the raw capget and capset calls,
 * joining the two 32-bit words of each set into one 64-bit mask and splitting them again on the
 * way back. The constructor clears only the wanted bits that are really effective and records them
 * in taken_. The destructor raises those same bits again, limited to what is still permitted.
 */
#include "platform/testing/WithoutCapabilities.h"

#include <sys/syscall.h>
#include <unistd.h>

namespace kw::testing {
namespace {

// The calling thread's three sets as 64-bit masks. The two system calls are all libcap would
// wrap here.
struct Sets {
  uint64_t effective = 0;
  uint64_t permitted = 0;
  uint64_t inheritable = 0;
};

bool readSets(Sets& sets) {
  // A version 3 header with pid 0 addresses the calling thread; its data array has two entries,
  // the low and the high 32 capabilities.
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
  if (::syscall(SYS_capget, &header, data) != 0) return false;
  // For example, capability 33 sits in bit 1 of data[1] and ends up as bit 33 of the joined mask.
  auto join = [](uint32_t low, uint32_t high) { return low | (uint64_t{high} << 32); };
  sets.effective = join(data[0].effective, data[1].effective);
  sets.permitted = join(data[0].permitted, data[1].permitted);
  sets.inheritable = join(data[0].inheritable, data[1].inheritable);
  return true;
}

bool writeSets(const Sets& sets) {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
  for (int half = 0; half < 2; ++half) {
    const int shift = 32 * half;
    data[half].effective = static_cast<uint32_t>(sets.effective >> shift);
    data[half].permitted = static_cast<uint32_t>(sets.permitted >> shift);
    data[half].inheritable = static_cast<uint32_t>(sets.inheritable >> shift);
  }
  return ::syscall(SYS_capset, &header, data) == 0;
}

uint64_t maskOf(const std::vector<int>& capabilities) {
  uint64_t mask = 0;
  // Each number must lie in 0 to 63 for the shift to be defined; for example {2, 5} gives
  // 0b100100.
  for (int capability : capabilities) mask |= uint64_t{1} << capability;
  return mask;
}

}  // namespace

bool hasCapability(int capability) {
  Sets sets;
  // A failed capget counts as not having the capability.
  return readSets(sets) && (sets.effective & maskOf({capability})) != 0;
}

WithoutCapabilities::WithoutCapabilities(const std::vector<int>& capabilities) {
  const uint64_t wanted = maskOf(capabilities);
  Sets sets;
  // When the sets cannot be read, nothing is taken and lacking_ stays false.
  if (!readSets(sets)) return;
  // For example, wanted 0b1010 and effective 0b0011 give present 0b0010, so the destructor never
  // raises a bit the thread did not have before.
  const uint64_t present = sets.effective & wanted;
  if (present != 0) {
    sets.effective &= ~present;
    if (!writeSets(sets)) return;
    taken_ = present;
  }
  // Also reached when none was present, since then the thread already lacks them all.
  lacking_ = true;
}

WithoutCapabilities::~WithoutCapabilities() {
  Sets sets;
  if (taken_ == 0 || !readSets(sets)) return;
  // Only permitted bits can be effective, so bits dropped from permitted in the meantime are not
  // raised; the result of the write is not checked.
  sets.effective |= taken_ & sets.permitted;
  writeSets(sets);
}

}  // namespace kw::testing

// A scratch folder in memory, for benchmarks whose two sides make the same flushes to disk: on
// a disk the flushes' wait, which other programs' writes stretch at random, drowns what the two
// sides differ in, and makes a run take minutes. In the memory file system a flush costs its
// call only.
#pragma once

#include <filesystem>
#include <string_view>

namespace kw::testing {

// A new empty folder "<prefix>-XXXXXX" in the memory file system (/dev/shm) when there is one
// that takes it, else in the temporary folder; an empty path when neither does. The caller
// removes it.
std::filesystem::path makeMemoryFolder(std::string_view prefix);

}  // namespace kw::testing

// Reads of host files: the program's own resources and bundle, and what the kernel tells in
// /proc and /sys, all outside the device root (device paths go through FileManager). Every
// descriptor is close-on-exec: a program started meanwhile, from any thread (the web engine
// starts its processes at any time), holds none of them.
//
// Thread-safe.
#pragma once

#include <cstddef>
#include <filesystem>
#include <istream>
#include <memory>
#include <optional>

#include "platform/foundation/Value.h"

namespace kw {

// The whole file; nullopt when it cannot be opened or read.
std::optional<Data> readHostFile(const std::filesystem::path& path);
// Its first `size` bytes, or all of a shorter file; nullopt when it cannot be opened or read.
std::optional<Data> readHostFileHead(const std::filesystem::path& path, size_t size);
// A stream that reads the file as it comes, a pipe's included; nullptr when it cannot be
// opened. The descriptor is closed with the stream.
std::unique_ptr<std::istream> openHostFileStream(const std::filesystem::path& path);

}  // namespace kw

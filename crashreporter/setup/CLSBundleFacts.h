// Start-up and normal running, never at crash time: the functions here may allocate and take
// locks.
//
// The main bundle's own facts as the crash reporter writes them: identifier, versions and
// name, read from the bundle and its Info dictionary. Thread-safe.
#pragma once

#include <string>

// The main bundle's identifier with every "/" replaced by "_".
std::string CLSApplicationBundleIdentifier();
// "CFBundleVersion", or "0" when empty or missing.
std::string CLSApplicationBundleVersion();
// "CFBundleShortVersionString", or "0.0" when empty or missing.
std::string CLSApplicationShortBundleVersion();
// "CFBundleDisplayName", else "CFBundleName", else the bundle version.
std::string CLSApplicationName();

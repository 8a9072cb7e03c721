// The default device root at the program's first start. A newcomer who starts kernwell on
// its default root, ${XDG_DATA_HOME:-$HOME/.local/share}/kernwell/device, finds it seeded by
// the repository's seeding tool (tools/seed-device-root.py, or the copy that KERNWELL_SEEDER
// names, run with Debian's Python and its fontTools): stand-in system fonts, one user font per
// script, the Tweak Mode library and a lock-screen widget, so that every tab has something to
// show and apply. Only a default root that does not exist yet, or is an empty folder, is
// seeded; a root named with --device-root or KERNWELL_DEVICE_ROOT is the user's own and stays
// as it is, and so does one that holds anything. The root a seeding builds holds the tool's
// mark of a finished seeding ("/.kernwell/seeded"), so that the tool, run on it again (as the
// run command does before every start), writes nothing there; an in-place seeding the tool
// left unfinished on a root that held something is completed by the tool's next run, not here.
#pragma once

#include <filesystem>
#include <optional>

#include "platform/foundation/Error.h"

// Seeds the default root when it is new; `chosen` is the folder named with --device-root,
// if any. Runs before the root is made. Success when there was nothing to seed or the tool
// seeded the root. Otherwise an error naming the root and what went wrong; the tool builds a
// new root beside it and renames it into place, so a failed run leaves the root as it was.
// The tool's own lines go to standard error, which keeps the screen on standard output clean.
kw::Status seedNewDefaultDeviceRoot(const std::optional<std::filesystem::path>& chosen);

// The seeding tool: the file KERNWELL_SEEDER names, else tools/seed-device-root.py of the tree
// the program was built from (a program run away from that tree names its own copy).
std::filesystem::path deviceRootSeeder();

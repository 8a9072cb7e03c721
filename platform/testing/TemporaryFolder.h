// Temporary folders of the tests: the test program's own, which takes in whatever it and its
// children leave in the temporary folder and goes when the program ends, and the removal of a
// folder tree whatever rights a test left on its folders. New folders of their own come from
// kw::makeTemporaryFolder.
#pragma once

#include <filesystem>

#include "platform/device/TemporaryDeviceRoot.h"

namespace kw::testing {

// Makes a folder of the program's own in the temporary folder and makes it the temporary folder
// (TMPDIR) of the program and of every process it starts. Returns it, or an empty path when it
// could not be made (the temporary folder is then left as it was).
std::filesystem::path useTemporaryFolderOfItsOwn();

// The temporary folder the run of tests started with, for files kept from one test program to
// the next (fonts made by a tool, for one); the temporary folder when no program has made one
// of its own.
std::filesystem::path sharedTemporaryFolder();

// Removes the folder and all it holds, giving each folder back its owner's rights first: a
// folder a test locked would otherwise stop the removal.
void removeFolderTree(const std::filesystem::path& folder);

// Removes the folder tree once the running test has ended and the work it left on the queues
// has run, since that work may still write into it (a store saving late would make a removed
// device root again).
void removeFolderTreeWhenTheTestEnds(const std::filesystem::path& folder);

// The harness's step after each test, once the queues are drained: removes the folders handed
// to removeFolderTreeWhenTheTestEnds.
void removeFoldersOfTheEndedTest();

}  // namespace kw::testing

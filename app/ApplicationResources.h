// Where the application's resources (Info.plist, texts, images) live: the folder named by
// KERNWELL_RESOURCES, else the app/Resources folder of the tree the program was built from.
// main hands it to the main bundle at start-up.
#pragma once

#include <filesystem>

std::filesystem::path applicationResourcesFolder();

// Points the main bundle at applicationResourcesFolder().
void useApplicationResources();

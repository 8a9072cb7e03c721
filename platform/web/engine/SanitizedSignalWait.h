// The wait of the engine's garbage collector under ThreadSanitizer (SanitizedSignalWait.cpp).
#pragma once

namespace kw::web {

// Does nothing; calling it links the replacement of sigsuspend into the program. The
// sanitizer's own sigsuspend would otherwise stand, since nothing else of the file is used.
void linkSanitizedSignalWait();

}  // namespace kw::web

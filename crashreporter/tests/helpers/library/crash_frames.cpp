// A small shared library whose named functions crash three calls deep, for the crash helper:
// linked into it (crash_frames) or opened after crash capture started (late_frames, built from
// this file with FRAMES_LATE so that its names differ and the helper's calls cannot bind to the
// linked copy).
//
// FRAMES(Outer)(how): how 0 aborts, 1 writes through a null pointer.
#include <cstdlib>

#ifdef FRAMES_LATE
#define FRAMES(name) lateFrames##name
#else
#define FRAMES(name) crashFrames##name
#endif

extern "C" {

// Through a pointer the compiler cannot see through, so the call is not the function's last
// instruction and its return address still lies inside it.
static void (*volatile gFramesAbort)() = &abort;

[[gnu::noinline, gnu::visibility("default")]] void FRAMES(Inner)(int how) {
  if (how == 0) gFramesAbort();
  asm volatile("movl $1, 0" ::: "memory");
}

[[gnu::noinline, gnu::visibility("default")]] void FRAMES(Middle)(int how) {
  FRAMES(Inner)(how);
  asm volatile("" ::: "memory");
}

[[gnu::noinline, gnu::visibility("default")]] void FRAMES(Outer)(int how) {
  FRAMES(Middle)(how);
  asm volatile("" ::: "memory");
}

}  // extern "C"

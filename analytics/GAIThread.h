// The analytics thread "GAIThread": the store, the hit selection, request building, the
// dispatch timer and the connections run on its run loop.
#pragma once

namespace kw {
class Thread;
}

// Started on first use; its run loop sleeps until work arrives. It is kept for the whole
// process, past static destruction (nothing joins it at exit).
kw::Thread& GAIAnalyticsThread();

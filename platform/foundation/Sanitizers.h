// Compiler attributes for code the sanitizers must leave alone.
#pragma once

// The address sanitizer leaves the function uninstrumented. For code that may run while the
// sanitizer's own state is in use: a crash handler may have stopped its thread inside the
// allocator, holding its lock, and before each call that never returns an instrumented function
// asks the sanitizer to clear the thread's stack, which on a signal stack allocates.
#if defined(__clang__) || defined(__GNUC__)
#define KW_NO_SANITIZE_ADDRESS __attribute__((no_sanitize_address))
#else
#define KW_NO_SANITIZE_ADDRESS
#endif

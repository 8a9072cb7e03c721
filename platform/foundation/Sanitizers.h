// Which sanitizers the build runs under, and attributes for code they must leave alone.
#pragma once

// Defined when the address sanitizer instruments this build (clang and gcc say so differently).
#if defined(__SANITIZE_ADDRESS__)
#define KW_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KW_ADDRESS_SANITIZER 1
#endif
#endif

// Defined when the thread sanitizer instruments this build (clang and gcc say so differently).
#if defined(__SANITIZE_THREAD__)
#define KW_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define KW_THREAD_SANITIZER 1
#endif
#endif

// The address sanitizer leaves the function uninstrumented. For code that may run while the
// sanitizer's own state is in use: a crash handler may have stopped its thread inside the
// allocator, holding its lock, and before each call that never returns an instrumented function
// asks the sanitizer to clear the thread's stack, which on a signal stack allocates.
#if defined(__clang__) || defined(__GNUC__)
#define KW_NO_SANITIZE_ADDRESS __attribute__((no_sanitize_address))
#else
#define KW_NO_SANITIZE_ADDRESS
#endif

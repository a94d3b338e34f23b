// Checked invariants: on in Debug and sanitizer builds (CMake defines
// KORVEX_ASSERTS_ON there), compiled out elsewhere. The condition is never
// evaluated when off, so it must have no effect the program relies on. It
// lives at the bottom of our libraries so that every one of them can state
// what it relies on; a failure ends the process at once.
#pragma once
#include <cstdio>
#include <cstdlib>

namespace os {

[[noreturn]] inline void AssertFailed(const char* file, int line, const char* condition) {
    std::fprintf(stderr, "%s:%d: assertion failed: %s\n", file, line, condition);
    std::fflush(stderr);
    std::abort();
}

#ifdef KORVEX_ASSERTS_ON
inline constexpr bool kAssertsOn = true;
#else
inline constexpr bool kAssertsOn = false;
#endif

}  // namespace os

#ifdef KORVEX_ASSERTS_ON
#define KORVEX_ASSERT(cond) ((cond) ? static_cast<void>(0) : ::os::AssertFailed(__FILE__, __LINE__, #cond))
#else
#define KORVEX_ASSERT(cond) static_cast<void>(sizeof(!(cond)))
#endif

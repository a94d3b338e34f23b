// Which sanitizer watches this build. AddressSanitizer and ThreadSanitizer
// must see every block go back to the heap, and reserve terabytes of address
// space for their shadow memory.
#pragma once

namespace os {

#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool kAddressSanitizer = true;
#else
inline constexpr bool kAddressSanitizer = false;
#endif
#else
inline constexpr bool kAddressSanitizer = false;
#endif

#if defined(__SANITIZE_THREAD__)
inline constexpr bool kThreadSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
inline constexpr bool kThreadSanitizer = true;
#else
inline constexpr bool kThreadSanitizer = false;
#endif
#else
inline constexpr bool kThreadSanitizer = false;
#endif

#if defined(__has_feature)
#if __has_feature(memory_sanitizer)
inline constexpr bool kMemorySanitizer = true;
#else
inline constexpr bool kMemorySanitizer = false;
#endif
#else
inline constexpr bool kMemorySanitizer = false;
#endif

inline constexpr bool kSanitizerWatches = kAddressSanitizer || kThreadSanitizer || kMemorySanitizer;

}  // namespace os

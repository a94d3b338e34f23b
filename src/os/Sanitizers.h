// Whether a sanitizer watches this build: AddressSanitizer and
// ThreadSanitizer must see every block go back to the heap, and reserve
// terabytes of address space for their shadow memory.
#pragma once

namespace os {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kSanitizerWatches = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
inline constexpr bool kSanitizerWatches = true;
#else
inline constexpr bool kSanitizerWatches = false;
#endif
#else
inline constexpr bool kSanitizerWatches = false;
#endif

}  // namespace os

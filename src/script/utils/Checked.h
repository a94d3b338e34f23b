// Size arithmetic for the script containers: every sum and product that
// decides an allocation is checked, so a huge request fails instead of wrapping.
#pragma once
#include <cstddef>
#include <cstdint>

namespace Utils {

inline bool CheckedAdd(std::size_t a, std::size_t b, std::size_t& out)
{
    return !__builtin_add_overflow(a, b, &out);
}

inline bool CheckedMul(std::size_t a, std::size_t b, std::size_t& out)
{
    return !__builtin_mul_overflow(a, b, &out);
}

// Rounds n up to a multiple of step (step > 0); false when that overflows.
inline bool RoundUp(std::size_t n, std::size_t step, std::size_t& out)
{
    std::size_t padded;
    if (!CheckedAdd(n, step - 1, padded)) return false;
    out = padded / step * step;
    return true;
}

// An address rounded up to a multiple of alignment; the caller reserved the slack.
inline std::uint8_t* AlignUp(std::uint8_t* p, std::size_t alignment)
{
    const std::uintptr_t at = reinterpret_cast<std::uintptr_t>(p);
    // Powers of two (every alignment the containers ask for) take a mask:
    // the two divisions cost more than the rest of a text allocation.
    if ((alignment & (alignment - 1)) == 0) return p + ((0 - at) & (alignment - 1));
    return p + ((alignment - at % alignment) % alignment);
}

}  // namespace Utils

// The engine's pseudo-random generator.
#pragma once
#include <cstdint>
#include <random>

namespace Ryn {

class Rand {
public:
    explicit Rand(uint32_t seed = 1) : engine_(seed) {}
    void Randomise();  // seed from the system's entropy
    int32_t NextInt() { return static_cast<int32_t>(engine_() & 0x7FFFFFFF); }
    // Uniform in [low, high].
    int32_t NextInt(int32_t low, int32_t high);

private:
    std::mt19937 engine_;
};

}  // namespace Ryn

/*
 * Seeds a Mersenne Twister and draws bounded integers from it; a reversed range yields low.
 */
#include "ryn/Rand.h"

namespace Ryn {

void Rand::Randomise() {
    std::random_device device;
    engine_.seed(device());
}

int32_t Rand::NextInt(int32_t low, int32_t high) {
    if (high < low) return low;
    std::uniform_int_distribution<int32_t> dist(low, high);
    return dist(engine_);
}

}  // namespace Ryn

/*
 * Clamps a bias to a whole level 0 to 16; NaN gives 0.
 */
#include "ryn/ViewPoint.h"

namespace Ryn {

int ViewPoint::CalcWantedMipLevelsForCull(const Particle&, float bias) const {
    if (!(bias > 0.0f)) return 0;
    return bias >= 16.0f ? 16 : static_cast<int>(bias);
}

}  // namespace Ryn

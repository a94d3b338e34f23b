/*
 * Turns a bounding sphere and a camera position into a scaled distance with FindLOD, and such a
 * measure into a detail level with FindLODIndex.
 */
#include "ryn/ObjectLOD.h"

#include <algorithm>

namespace Ryn {

void ObjectLOD::Init(const float* distances, uint32_t count, uint32_t calcPoint) {
    distances_.assign(distances, distances + std::min(count, kMaxLevels));
    calcPoint_ = calcPoint <= kFar ? calcPoint : kCenter;
    currentLOD_ = 0;
    currentMeasure_ = 0.0f;
}

void ObjectLOD::InitInstance(const ObjectLOD& source) {
    distances_ = source.distances_;
    calcPoint_ = source.calcPoint_;
    offset_ = source.offset_;
    multiplier_ = source.multiplier_;
    currentLOD_ = 0;
    currentMeasure_ = 0.0f;
}

float ObjectLOD::FindLOD(const Vector3& centre, float radius, const Vector3& camera) {
    float distance = (centre - camera).Length();
    // At distance 10 with radius 3 and multiplier 2, near gives 14, centre 20 and far 26. Inside
    // the sphere the near distance is negative and becomes 0.
    if (calcPoint_ == kNear) distance -= radius;
    if (calcPoint_ == kFar) distance += radius;
    currentMeasure_ = std::max(distance, 0.0f) * multiplier_;
    return currentMeasure_;
}

uint32_t ObjectLOD::FindLODIndex(float measure) {
    // The walk stops at the first distance not below the measure, so the table has to ascend. With
    // 10, 20, 30, a measure of 25 gives level 2, and 50 counts 3 but is held to 2.
    uint32_t below = 0;
    while (below < distances_.size() && distances_[below] < measure) ++below;
    currentLOD_ = distances_.empty() ? 0 : std::min<uint32_t>(below, GetLevelCount() - 1);
    return currentLOD_;
}

}  // namespace Ryn

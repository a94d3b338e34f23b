// The engine's LOD selector as the null kernel keeps it: a table of switch
// distances, a point of a bounding sphere to measure from, and the measure
// and level it found last. The measure is the camera's distance to the
// sphere's centre, near side or far side, times the multiplier. The offset is
// kept for the owner (the LOD instances use it as a band around their
// animation cut-off); it does not move the levels.
#pragma once
#include <cstdint>
#include <vector>

#include "ryn/Vector.h"

namespace Ryn {

class ObjectLOD {
public:
    // The most switch distances a selector keeps.
    static constexpr uint32_t kMaxLevels = 128;
    enum CalcPoint : uint32_t { kCenter = 0, kNear = 1, kFar = 2 };

    // Takes up to kMaxLevels distances; another calculation point measures from the centre.
    void Init(const float* distances, uint32_t count, uint32_t calcPoint);
    // The table and settings of another selector, with nothing found yet.
    void InitInstance(const ObjectLOD& source);

    // Measures the sphere from the camera and records the measure.
    float FindLOD(const Vector3& centre, float radius, const Vector3& camera);
    // The level for a measure: how many switch distances lie below it, at
    // most the last level; recorded as the current level.
    uint32_t FindLODIndex(float measure);

    uint32_t GetLevelCount() const { return static_cast<uint32_t>(distances_.size()); }
    uint32_t GetCurrentLOD() const { return currentLOD_; }
    float GetCurrentMeasure() const { return currentMeasure_; }
    float GetOffset() const { return offset_; }
    void SetOffset(float offset) { offset_ = offset; }
    float GetMultiplier() const { return multiplier_; }
    void SetMultiplier(float multiplier) { multiplier_ = multiplier; }

private:
    std::vector<float> distances_;
    uint32_t calcPoint_ = kCenter;
    float offset_ = 0.0f;
    float multiplier_ = 1.0f;
    uint32_t currentLOD_ = 0;
    float currentMeasure_ = 0.0f;
};

}  // namespace Ryn

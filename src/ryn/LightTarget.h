// Lights as the display keeps them, and something the engine's lights shine
// on: it keeps the lights that reach it and whether its lighting must be
// worked out again.
#pragma once
#include <cstdint>
#include <vector>

#include "ryn/Color.h"
#include "ryn/Vector.h"

namespace Ryn {

class Display;
class GeometryChunk;
class Material;
class ViewPort;

// Type codes of a light.
namespace LightType {
inline constexpr int kAmbient = 0;
inline constexpr int kPoint = 1;
inline constexpr int kSpot = 2;
inline constexpr int kParallel = 3;
}  // namespace LightType

struct Light {
    int type = LightType::kAmbient;
    Color ambient{0, 0, 0, 1};
    Color diffuse{1, 1, 1, 1};
    Color specular{0, 0, 0, 1};
    Vector3 direction = {0, 0, 1};  // world space, for spot and parallel lights
    Vector3 position;
    float spotAngle = 45.0f;  // degrees
    float range = 1000.0f;
};

// The lights that reach one chunk, in no particular order.
using LightList = std::vector<const Light*>;

class LightTarget {
public:
    virtual ~LightTarget() = default;

    const LightList& GetLightList() const { return lights_; }
    void AddLight(const Light* light) { lights_.push_back(light); }
    bool NeedsLightingRecalculation() const { return recalculate_; }
    void SetLightingRecalculation(bool recalculate) { recalculate_ = recalculate; }
    // How often lighting was worked out: the null kernel lights nothing.
    uint32_t GetLightingCount() const { return lightingCount_; }

    virtual void CalculateLightingIfNeeded(Display& display, ViewPort& viewPort, const Matrix4& matrix,
                                           bool force) = 0;

protected:
    void CalculateLighting(Display&, ViewPort&, const Matrix4&, uint32_t, GeometryChunk* const*, Material* const*) {
        ++lightingCount_;
    }
    void InitInstance(const LightTarget& source) { lights_ = source.lights_; }

private:
    LightList lights_;
    bool recalculate_ = true;
    uint32_t lightingCount_ = 0;
};

}  // namespace Ryn

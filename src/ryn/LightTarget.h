// Something the engine's lights shine on: it keeps the lights that reach it
// and whether its lighting must be worked out again.
#pragma once
#include <cstdint>
#include <vector>

#include "ryn/Vector.h"

namespace Ryn {

class Display;
class GeometryChunk;
class Material;
class ViewPort;

struct Light {
    Vector3 position;
    Vector3 colour = {1, 1, 1};
};

class LightTarget {
public:
    virtual ~LightTarget() = default;

    const std::vector<const Light*>& GetLightList() const { return lights_; }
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
    std::vector<const Light*> lights_;
    bool recalculate_ = true;
    uint32_t lightingCount_ = 0;
};

}  // namespace Ryn

// The null kernel's view of a frame: the view port a camera looks through and
// the view point that collects what culling found visible.
#pragma once
#include <cstdint>
#include <utility>
#include <vector>

#include "ryn/Display.h"
#include "ryn/Vector.h"

namespace Ryn {

class Particle;

class ViewPort {
public:
    const Matrix4& GetViewTransform() const { return view_; }
    void SetViewTransform(const Matrix4& view) { view_ = view; }

private:
    Matrix4 view_;
};

class ViewPoint {
public:
    ViewPoint(Display& display, ViewPort& viewPort) : display_(display), viewPort_(viewPort) {}

    Display& GetDisplay() const { return display_; }
    ViewPort& GetViewPort() const { return viewPort_; }

    // The mip level wanted for a particle drawn with the bias; the null
    // kernel has no screen, so the bias alone decides (rounded down, not below 0).
    int CalcWantedMipLevelsForCull(const Particle& particle, float bias) const;

    // Queues a particle to render with the matrix this frame.
    void Add(Particle* particle, const Matrix4& matrix) { added_.emplace_back(particle, matrix); }
    const std::vector<std::pair<Particle*, Matrix4>>& GetAdded() const { return added_; }

private:
    Display& display_;
    ViewPort& viewPort_;
    std::vector<std::pair<Particle*, Matrix4>> added_;
};

}  // namespace Ryn

// The engine's animation side of a mesh as far as the checks reach it: a
// skeleton modifier over a mesh and an animator that takes animation files
// by name. No animation format is read here, so an animation that exists is
// never taken for a good one.
#pragma once
#include <string_view>

namespace Ryn {

class Display;
class Particle;
class RenderKernel;
class ResourceDatabase;

class SkeletonModifier {
public:
    SkeletonModifier(Particle* mesh, RenderKernel* renderKernel, float blend)
        : mesh_(mesh), renderKernel_(renderKernel), blend_(blend) {}
    Particle* GetMesh() const { return mesh_; }
    RenderKernel* GetRenderKernel() const { return renderKernel_; }
    float GetBlend() const { return blend_; }

private:
    Particle* mesh_;
    RenderKernel* renderKernel_;
    float blend_;
};

class Animator {
public:
    // Answers of Add.
    static constexpr int kAdded = 0;
    static constexpr int kSkeletonMismatch = 2;
    static constexpr int kMissingResource = 3;
    static constexpr int kObserverFailed = 4;
    static constexpr int kUnreadableFormat = 5;  // the file is there; nothing here reads it

    Animator(Display* display, ResourceDatabase* database, SkeletonModifier* modifier)
        : display_(display), database_(database), modifier_(modifier) {}

    // Adds the named animation: kMissingResource when the database does not
    // hold it (or there is no database), else kUnreadableFormat.
    int Add(std::string_view name, SkeletonModifier** modifierOut, int type, float a, float b, float c, float d,
            float e, float f);

    SkeletonModifier* GetModifier() const { return modifier_; }

private:
    Display* display_;
    ResourceDatabase* database_;
    SkeletonModifier* modifier_;
};

}  // namespace Ryn

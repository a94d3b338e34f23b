// The engine's animation side of a mesh as far as the checks reach it: a
// skeleton modifier over a mesh and an animator that takes animation files
// by name from the mesh's resource database. The animation format is the
// engine's own; the stand-in reads none of it, so it asks of a file only that
// the database holds it and that it opens for reading as a regular file.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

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
    // The frame an added animation's modifier stands on: without the
    // animation data there is no other frame to know.
    static constexpr int32_t kStartFrame = 0;

    Animator(Display* display, ResourceDatabase* database, SkeletonModifier* modifier)
        : display_(display), database_(database), modifier_(modifier) {}

    // Adds the named animation: kMissingResource when there is no database,
    // the database does not hold the name, or what it holds is not a regular
    // file that opens for reading (a folder, a pipe, a device or a link is
    // refused without waiting on it); else kAdded. Nothing is read of the
    // file, so no skeleton or observer problem is ever found.
    int Add(std::string_view name, SkeletonModifier** modifierOut, int type, float a, float b, float c, float d,
            float e, float f);

    SkeletonModifier* GetModifier() const { return modifier_; }
    // The names added, in order.
    const std::vector<std::string>& GetAnimations() const { return animations_; }

private:
    Display* display_;
    ResourceDatabase* database_;
    SkeletonModifier* modifier_;
    std::vector<std::string> animations_;
};

}  // namespace Ryn

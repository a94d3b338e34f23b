// What the mesh checks ask of the engine's mesh system: every call that needs
// real mesh data goes through here. The default, in place until the mesh
// system is started, answers resource lookups from the files of the content
// folder; it loads no mesh, so no animation is ever added to one.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace DUZIri {

enum class MeshResourceKind { kNone, kProgressive, kGeometry, kOther };

enum class MeshLoadResult { kLoaded, kFailed };

// A texture a mesh's materials name, and whether the render kernel loaded it.
struct CheckMeshTexture {
    std::string name;  // relative to the content folder
    bool loaded = false;
};

// What a geometry load yields for the checks.
struct CheckMeshGeometry {
    std::vector<std::string> attachmentNames;  // as the mesh stores them
    std::vector<int32_t> lodPolygonCounts;     // one per LOD, the lowest detail last
    std::vector<std::string> particleNames;    // the particles below the mesh's root
    std::vector<CheckMeshTexture> textures;
    // Of a failed load of a text description: the file (as the mesh names
    // it, below the content folder) and what is wrong in it, with its line.
    std::string faultFile = {};
    std::string fault = {};
};

enum class AnimationResult { kAdded, kNoAnimator, kSkeleton, kResource, kObserver };

class CheckMeshSource {
public:
    virtual ~CheckMeshSource() = default;
    // The resource of `lowerName` (relative to the content folder `contentFolder`).
    virtual MeshResourceKind FindResource(const std::string& contentFolder, const std::string& lowerName) = 0;
    // Loads a geometry resource; `lod` asks for a LOD mesh. A failed load
    // fills only the fault of `out`, when its text is to blame.
    virtual MeshLoadResult LoadGeometry(const std::string& contentFolder, const std::string& lowerName, bool lod,
                                        CheckMeshGeometry* out) = 0;
    // Adds an animation to the animator of a mesh that LoadGeometry loaded;
    // when added, `frameValue` is the frame its modifier stands on.
    virtual AnimationResult AddAnimation(const std::string& meshName, const std::string& lowerAnimationName,
                                         int32_t* frameValue) = 0;
    // The checks are done with every mesh loaded so far.
    virtual void ReleaseMeshes() {}
};

// The source the checks use; never null.
CheckMeshSource& GetCheckMeshSource();
// Null restores the default.
void SetCheckMeshSource(CheckMeshSource* source);

// The resource type a file name has: ".pm" progressive; ".im", ".lm", ".lm.txt" geometry.
MeshResourceKind MeshResourceKindOf(const std::string& name);

}  // namespace DUZIri

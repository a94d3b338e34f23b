// The mesh checks' way into the mesh system: resources from the resource
// system over the content folder's database, loaded with the render kernel;
// each loaded mesh keeps its instance, skeleton modifier and animator until
// the checks release their meshes.
#pragma once
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "check/CheckMeshSource.h"

namespace Ryn {
class RenderKernel;
class Resource;
class ResourceSystem;
}  // namespace Ryn

class KorvexResourceDatabase;

class MeshCheckSource final : public DUZIri::CheckMeshSource {
public:
    MeshCheckSource(Ryn::ResourceSystem& resources, Ryn::RenderKernel& renderKernel);
    ~MeshCheckSource() override;
    MeshCheckSource(const MeshCheckSource&) = delete;
    MeshCheckSource& operator=(const MeshCheckSource&) = delete;

    DUZIri::MeshResourceKind FindResource(const std::string& contentFolder, const std::string& lowerName) override;
    DUZIri::MeshLoadResult LoadGeometry(const std::string& contentFolder, const std::string& lowerName, bool lod,
                                        DUZIri::CheckMeshGeometry* out) override;
    DUZIri::AnimationResult AddAnimation(const std::string& meshName, const std::string& lowerAnimationName,
                                         int32_t* frameValue) override;
    // Drops the meshes, the resources only they held and the databases.
    void ReleaseMeshes() override;

private:
    struct LoadedMesh;

    // The content folder's database, held until ReleaseMeshes; null when it cannot be opened.
    KorvexResourceDatabase* OpenDatabase(const std::string& contentFolder);

    Ryn::ResourceSystem& resources_;
    Ryn::RenderKernel& renderKernel_;
    std::map<std::string, std::unique_ptr<LoadedMesh>> meshes_;  // by lower-cased name
    std::map<std::string, KorvexResourceDatabase*> databases_;    // by content folder
};

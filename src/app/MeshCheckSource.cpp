/*
 * Loads mesh files from an asset's content folder and tells the mesh checks what they hold:
 * attachment points, polygon counts, particles and textures. Databases are opened on first need
 * and kept by folder, and loaded meshes are kept by lower-case name. LoadGeometry must have
 * succeeded for a mesh before AddAnimation can try an animation on it. ReleaseMeshes gives
 * everything back in order of dependence, meshes first and databases last, and the destructor runs
 * it too.
 */
#include "app/MeshCheckSource.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <set>

#include "mesh/KorvexIndexedMeshDefinition.h"
#include "mesh/KorvexIndexedMeshLODDefinition.h"
#include "mesh/KorvexMeshResource.h"
#include "mesh/ResourceDatabaseCache.h"
#include "ryn/Animator.h"
#include "ryn/Particle.h"
#include "ryn/RenderKernel.h"
#include "ryn/String.h"
#include "ryn/Texture.h"

using DUZIri::AnimationResult;
using DUZIri::CheckMeshGeometry;
using DUZIri::MeshLoadResult;
using DUZIri::MeshResourceKind;

namespace {

// What the checks add an animation with: its type and the six values of the call.
constexpr int kAnimationType = 5;
constexpr float kAnimationValues[6] = {1.0f, 0.0f, 1.0f, 0.0f, 0.0f, 1.0f};
// How much of the animation the skeleton modifier blends in.
constexpr float kModifierBlend = 0.5f;

// The names of every particle below the root, depth first.
void CollectParticleNames(const Ryn::Particle& root, std::vector<std::string>* names) {
    // The root's own name is not added. Names are not made unique, so two particles of the same
    // name give two entries.
    for (const Ryn::Particle* child : root.GetChildren()) {
        names->emplace_back(child->GetName().View());
        CollectParticleNames(*child, names);
    }
}

// The texture names of the materials, each once, in the order met.
void CollectTextureNames(const Ryn::Material* material, std::vector<std::string>* names, std::set<std::string>* seen) {
    // A null material or one without a texture list adds nothing, as `slots` is then null and the
    // loop does not start.
    const Ryn::TextureSlotList* slots = material ? material->GetTextureList() : nullptr;
    for (int t = 0; slots && t < slots->Count(); ++t) {
        const Ryn::Texture* texture = material->GetTexture(*slots->At(t));
        // The caller passes one `seen` set for all materials of a mesh, so a texture shared by
        // several of them is listed, and later loaded, once.
        if (texture && seen->insert(std::string(texture->GetName().View())).second)
            names->emplace_back(texture->GetName().View());
    }
}

// The textures the definition's materials could not load, each once.
void CollectFailedTextures(const KorvexIndexedMeshDefinition& definition, std::vector<std::string>* names,
                           std::set<std::string>* seen) {
    // These names join the same list, so LoadGeometry asks the texture manager for them as well
    // and reports the outcome.
    for (const KorvexMeshTextureEntry& failed : definition.GetFailedTextures())
        if (seen->insert(std::string(failed.fileName.View())).second) names->emplace_back(failed.fileName.View());
}

}  // namespace

struct MeshCheckSource::LoadedMesh {
    ~LoadedMesh() {
        // The animator uses the modifier, the modifier the instance.
        animator.reset();
        modifier.reset();
        instance.reset();
    }
    // Each member is built with a plain pointer to the one before it, so they are created in this
    // order and destroyed in the reverse.
    std::unique_ptr<Ryn::Particle> instance;
    std::unique_ptr<Ryn::SkeletonModifier> modifier;
    std::unique_ptr<Ryn::Animator> animator;
};

// Both arguments must outlive this object, since its destructor still uses them through
// ReleaseMeshes.
MeshCheckSource::MeshCheckSource(Ryn::ResourceSystem& resources, Ryn::RenderKernel& renderKernel)
    : resources_(resources), renderKernel_(renderKernel) {}

MeshCheckSource::~MeshCheckSource() { ReleaseMeshes(); }

// Splits the folder into a database name and its parent: "/content/abc" opens "abc" in "/content".
// With a slash at the end the last path component is empty, and the result is null. Callers must
// expect null.
KorvexResourceDatabase* MeshCheckSource::OpenDatabase(const std::string& contentFolder) {
    auto held = databases_.find(contentFolder);
    if (held != databases_.end()) return held->second;
    const std::filesystem::path path(contentFolder);
    const std::string name = path.filename().string();
    if (name.empty()) return nullptr;
    KorvexResourceDatabase* database =
        ResourceDatabaseCache::Open(Ryn::PString(name.c_str()), path.parent_path().string().c_str());
    // Only a database that opened is kept, so a failed folder is tried again on the next call.
    // Each kept entry stands for one hold, which ReleaseMeshes gives back.
    if (database) databases_[contentFolder] = database;
    return database;
}

// kNone means that the database did not open or has no such file. A file that exists but is of an
// unknown type, or of one that is no mesh, gives kOther.
MeshResourceKind MeshCheckSource::FindResource(const std::string& contentFolder, const std::string& lowerName) {
    KorvexResourceDatabase* database = OpenDatabase(contentFolder);
    std::string path;
    if (!database || !database->FindFile(lowerName, &path)) return MeshResourceKind::kNone;
    const Ryn::ResourceTypeBase* type = resources_.FindType(lowerName);
    if (!type) return MeshResourceKind::kOther;
    const char* kind = type->GetKind();
    // The kinds are C strings, so they are compared by content and not by address.
    if (std::strcmp(kind, kProgressiveMeshResourceType) == 0) return MeshResourceKind::kProgressive;
    if (std::strcmp(kind, kIndexedMeshResourceType) == 0 || std::strcmp(kind, kLODMeshResourceType) == 0 ||
        std::strcmp(kind, kLODMeshTextResourceType) == 0)
        return MeshResourceKind::kGeometry;
    return MeshResourceKind::kOther;
}

// Succeeds only when the resource is a geometry of the form `lod` asks for. On failure `out` stays
// as it was, except that a level-of-detail resource that gave no instance leaves its text fault
// there.
MeshLoadResult MeshCheckSource::LoadGeometry(const std::string& contentFolder, const std::string& lowerName, bool lod,
                                             CheckMeshGeometry* out) {
    KorvexResourceDatabase* database = OpenDatabase(contentFolder);
    if (!database) return MeshLoadResult::kFailed;
    // The reference that comes with the resource is released on each way out below, once nothing
    // here needs it any more.
    Ryn::Resource* resource = resources_.GetResource(Ryn::PString(lowerName.c_str()), database);
    auto* geometry = dynamic_cast<KorvexGeometryBaseResource*>(resource);
    auto* lodResource = dynamic_cast<KorvexIndexedMeshLODResource*>(resource);
    // A dynamic_cast of null gives null, so a resource that was not found ends here too, hence the
    // test before the release. Asking with `lod` true for a plain indexed mesh also fails.
    if (!geometry || lod != (lodResource != nullptr)) {
        if (resource) resource->ReleaseReference();
        return MeshLoadResult::kFailed;
    }
    geometry->ClearOptions();
    geometry->SetRenderKernel(&renderKernel_);
    const bool locked = geometry->Lock() == 0;
    // A Lock result other than 0 leaves the instance null, which skips the reading of the
    // definition and leads to the failure branch after Unlock.
    std::unique_ptr<Ryn::Particle> instance(locked ? geometry->CreateMeshInstance() : nullptr);

    CheckMeshGeometry loaded;
    std::vector<std::string> textureNames;
    std::set<std::string> seen;
    if (instance && lodResource) {
        const KorvexIndexedMeshLODDefinition& definition = *lodResource->GetDefinition();
        for (const KorvexMeshPoint& point : definition.Points()) loaded.attachmentNames.emplace_back(point.name.View());
        // Distance levels come first, the lowest detail last.
        const size_t levels = std::min(definition.Distances().size(), definition.Levels().size());
        // Only levels that have a distance are counted. With three distances and four levels the
        // fourth gives no polygon count, though its materials are still searched below.
        for (size_t i = 0; i < levels; ++i)
            loaded.lodPolygonCounts.push_back(int32_t(definition.Levels()[i].totalFaces));
        for (const Ryn::Material* material : definition.MaterialTable())
            CollectTextureNames(material, &textureNames, &seen);
        for (const LodLevel& level : definition.Levels())
            for (uint32_t i = 0; level.materials && i < level.materials->Count(); ++i)
                CollectTextureNames(level.materials->Get(i), &textureNames, &seen);
        CollectFailedTextures(definition, &textureNames, &seen);
    } else if (instance) {
        // The level-of-detail form was handled above, so the cast relies on every other geometry
        // resource being an indexed mesh.
        auto* indexed = static_cast<KorvexIndexedMeshResource*>(geometry);
        const KorvexIndexedMeshDefinition& definition = *indexed->GetDefinition();
        for (uint32_t p = 0; p < definition.GetPointCount(); ++p)
            loaded.attachmentNames.emplace_back(definition.GetPoint(p).name.View());
        // A plain mesh has a single level, so the list gets exactly one count.
        loaded.lodPolygonCounts.push_back(int32_t(definition.GetTotalFaces()));
        for (uint32_t i = 0; i < definition.GetChunkCount(); ++i)
            CollectTextureNames(definition.GetMaterial(i), &textureNames, &seen);
        CollectFailedTextures(definition, &textureNames, &seen);
    }
    geometry->Unlock();
    if (!instance) {
        if (lodResource) {
            out->faultFile = lodResource->GetTextFault().file;
            out->fault = lodResource->GetTextFault().fault;
        }
        resource->ReleaseReference();
        return MeshLoadResult::kFailed;
    }
    CollectParticleNames(*instance, &loaded.particleNames);
    // Each texture as the render kernel loads it from the asset's database.
    Ryn::TextureManager& textures = *renderKernel_.GetTextureManager();
    for (const std::string& name : textureNames) {
        Ryn::Texture* texture = textures.GetTexture(database, Ryn::PString(name.c_str()));
        loaded.textures.push_back({name, texture != nullptr});
        // Only whether the texture loaded is recorded, so its reference goes back at once.
        if (texture) texture->ReleaseReference();
    }

    auto mesh = std::make_unique<LoadedMesh>();
    mesh->instance = std::move(instance);
    mesh->modifier = std::make_unique<Ryn::SkeletonModifier>(mesh->instance.get(), &renderKernel_, kModifierBlend);
    mesh->animator = std::make_unique<Ryn::Animator>(renderKernel_.GetDisplay(), database, mesh->modifier.get());
    // The key has no folder in it: loading a mesh of the same name again, even from another
    // folder, destroys the earlier one together with its animator.
    meshes_[lowerName] = std::move(mesh);
    // The instance holds the resource for as long as it lives.
    resource->ReleaseReference();
    *out = std::move(loaded);
    return MeshLoadResult::kLoaded;
}

AnimationResult MeshCheckSource::AddAnimation(const std::string& meshName, const std::string& lowerAnimationName,
                                              int32_t* frameValue) {
    // The name is lower-cased to fit the keys LoadGeometry stores. A mesh that never loaded, or
    // that ReleaseMeshes has dropped, gives kNoAnimator.
    auto mesh = meshes_.find(Ryn::AsciiLowerCopy(meshName));
    if (mesh == meshes_.end() || !mesh->second->animator) return AnimationResult::kNoAnimator;
    const float* v = kAnimationValues;
    switch (mesh->second->animator->Add(lowerAnimationName, nullptr, kAnimationType, v[0], v[1], v[2], v[3], v[4],
                                        v[5])) {
        // Any result other than these three counts as added, and only then is *frameValue written.
        case Ryn::Animator::kSkeletonMismatch: return AnimationResult::kSkeleton;
        case Ryn::Animator::kMissingResource: return AnimationResult::kResource;
        case Ryn::Animator::kObserverFailed: return AnimationResult::kObserver;
        default:
            *frameValue = Ryn::Animator::kStartFrame;
            return AnimationResult::kAdded;
    }
}

void MeshCheckSource::ReleaseMeshes() {
    // The instances hold their resources, so they have to go before ReleaseUnused can let those
    // resources go.
    meshes_.clear();
    // Resources and textures are made per database: none may outlive the hold on it.
    resources_.ReleaseUnused();
    // The next check sees the files as they are then.
    for (auto& [folder, database] : databases_) {
        // The textures of a database are forgotten while this object still holds it, so Forget has
        // to stay ahead of Release.
        renderKernel_.GetTextureManager()->Forget(database);
        ResourceDatabaseCache::Release(database);
    }
    // The pointers are given up by now. Emptying the map makes the next OpenDatabase open afresh
    // and keeps a second call, such as the destructor's, from releasing a database twice.
    databases_.clear();
}

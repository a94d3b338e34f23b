/*
 * Turns mesh files into definitions, and definitions into instances for the scene. A load fills
 * the one definition a resource owns, the completion step then prepares it for the display, and
 * instance creation fills a new instance from it. The progressive resource keeps its derived
 * definition in the indexed resource's pointer, so it replaces only the load and the choice of
 * instance class. The LOD resource follows the same path with a definition made of levels. The
 * render kernel has to be set first, since loading, completion and instance creation all give up
 * without it.
 */
#include "mesh/KorvexMeshResource.h"

#include <string_view>

#include "mesh/KorvexDynamicIndexedMeshInstance.h"
#include "mesh/KorvexDynamicProgressiveMeshInstance.h"
#include "mesh/KorvexIndexedMeshInstance.h"
#include "mesh/KorvexIndexedMeshLODDefinition.h"
#include "mesh/KorvexIndexedMeshLODInstance.h"
#include "mesh/KorvexInfluenceMesh.h"
#include "mesh/KorvexProgressiveMeshDefinition.h"
#include "mesh/KorvexProgressiveMeshInstance.h"
#include "mesh/MeshMaterialLoading.h"
#include "ryn/String.h"

namespace {

// The engine's resource results.
constexpr int kLoaded = 0;
constexpr int kNotLoaded = 1;

// Fills a new instance from the resource and the definition: resource,
// definition, the influences of a skinned one on chunks of its own, a copy of
// the skeleton (bound to the skin, or giving each chunk its bone), attachment
// points. False when a skinned instance cannot have its own chunks.
bool InitialiseInstance(KorvexIndexedMeshInstance& instance, Ryn::Resource* resource,
                        KorvexIndexedMeshDefinition& definition) {
    instance.SetResource(resource);
    instance.SetDefinition(&definition);
    auto* skin = dynamic_cast<KorvexInfluenceMesh*>(&instance);
    // Null for an instance that is not skinned; the steps below use it as the skinned flag.
    if (skin) {
        // The instance needs its own chunks first, because the skin set-up below is handed that
        // chunk list. The argument is true when the definition does not use hardware animation.
        if (!instance.OwnChunksForSkinning(!definition.GetHardwareAnimation())) return false;
        skin->InitFromDefinition(definition.GetInfluenceCount(), definition.GetInfluenceByIndex(0),
                                 definition.GetHardwareAnimation(), instance.GetChunkCount(), instance.GetChunks());
    }
    if (const Ryn::ParticleBone* skeleton = definition.GetSkeleton()) {
        Ryn::Particle* bones = skeleton->CreateInstance();
        // When the instance refuses the skeleton copy, the copy is still ours to delete. The fill
        // goes on without bones, so the loop below then appends null for each chunk.
        if (!instance.Add(bones)) {
            delete bones;
            bones = nullptr;
        } else if (skin) {
            skin->BindToParticle(bones);
        }
        // A skinned instance skips this loop. Otherwise one entry is appended per chunk, null
        // included, so that entry i belongs to chunk i: bone names "a", "" and "b" give a's bone,
        // null, b's bone.
        for (uint32_t i = 0; !skin && i < definition.GetChunkCount(); ++i) {
            const Ryn::PString name = definition.GetChunkBoneName(i);
            Ryn::Particle* bone = nullptr;
            if (bones && !name.IsEmpty())
                bone = bones->GetName() == name ? bones : Ryn::Particle::FindByName(bones, name);
            instance.AppendChunkParticle(bone);
        }
    }
    definition.CreateAttachmentPoints(instance);
    return true;
}

// Only `text` is lowered, so `tail` must be given in lower case. The length test comes first to
// keep the subtraction from wrapping. For "Tree.LM.TXT" and ".txt", 11 - 4 = 7, and the part from
// index 7, ".TXT", matches once lowered.
bool EndsWithIgnoreCase(std::string_view text, std::string_view tail) {
    return text.size() >= tail.size() && Ryn::AsciiLowerCopy(text.substr(text.size() - tail.size())) == tail;
}

}  // namespace

bool KorvexGeometryBaseResource::LoadResource() {
    const bool loaded = Lock() == kLoaded;
    // Called after a failed lock too, so the two calls stay paired; the result was taken before.
    Unlock();
    return loaded;
}

bool KorvexIndexedMeshResource::LoadAll() {
    if (!LoadResource()) return false;
    return !definition_ || LoadMeshMaterials<Ryn::Material>(definition_->GetMaterials());
}

int32_t KorvexIndexedMeshResource::IsAllLoaded() {
    // A resource that has not been loaded yet also reports the failed state, not just one whose
    // load went wrong.
    if (!IsLoaded() || !definition_) return Ryn::LoadState::kFailed;
    return GetMeshMaterialsLoadState<Ryn::Material>(definition_->GetMaterials());
}

size_t KorvexIndexedMeshResource::CalculateDataSize() const { return definition_ ? definition_->GetMemorySize() : 0; }

int KorvexIndexedMeshResource::Load() {
    ClearMissingMaterials();
    if (!renderKernel_) return kNotLoaded;
    // Any earlier definition is destroyed here, before the new one is read.
    definition_ = std::make_unique<KorvexIndexedMeshDefinition>(options_);
    Ryn::Display* display = renderKernel_->GetDisplay();
    const char* name = GetName().c_str();
    // The read runs only if the open succeeded; either failure ends in the reset below, so no
    // half-read definition remains.
    int result = definition_->OpenFile(this, name);
    if (result == kMeshSuccess)
        result = definition_->Read(display, renderKernel_->GetMaterialManager(), this, name,
                                   display->GetDefaultVertexColor());
    if (result != kMeshSuccess) {
        // The definition's own code stays here: the engine knows loaded or not.
        definition_.reset();
        return kNotLoaded;
    }
    return kLoaded;
}

bool KorvexIndexedMeshResource::LoadComplete() {
    if (!definition_ || !renderKernel_) return false;
    definition_->ApplyTextures();
    definition_->PrepareChunks(*renderKernel_->GetDisplay());
    return true;
}

KorvexIndexedMeshInstance* KorvexIndexedMeshResource::MakeInstance(bool skinned) {
    if (skinned) return new KorvexDynamicIndexedMeshInstance(renderKernel_);
    return new KorvexIndexedMeshInstance(renderKernel_);
}

Ryn::Particle* KorvexIndexedMeshResource::CreateMeshInstance() {
    if (!renderKernel_ || !definition_) return nullptr;
    // Both counts must be non-zero: a mesh with 40 influences but 0 matrices per chunk gets the
    // plain instance.
    const bool skinned = definition_->GetInfluenceCount() != 0 && definition_->GetMaxMatricesPerChunk() != 0;
    if (skinned && !definition_->GetSkeleton()) return nullptr;
    KorvexIndexedMeshInstance* instance = MakeInstance(skinned);
    if (!instance) return nullptr;
    if (!InitialiseInstance(*instance, this, *definition_)) {
        // A failed fill does not free the instance, so it is deleted here.
        delete instance;
        return nullptr;
    }
    return instance;
}

KorvexProgressiveMeshDefinition* KorvexProgressiveMeshResource::GetProgressiveDefinition() const {
    // The cast holds because this class's own load puts nothing but a progressive definition in
    // the pointer; an override storing another kind would break it. Null stays null.
    return static_cast<KorvexProgressiveMeshDefinition*>(definition_.get());
}

int KorvexProgressiveMeshResource::Load() {
    ClearMissingMaterials();
    if (!renderKernel_) return kNotLoaded;
    // Steps rewrite the indices: unless told otherwise the index buffers are dynamic.
    MeshOptions options = options_;
    // Changes the local copy only, so the caller's options still read as unset on the next load. A
    // value the caller set to false counts as present and is kept.
    if (!options.dynamicIndex.present) options.dynamicIndex.Set(true);
    definition_ = std::make_unique<KorvexProgressiveMeshDefinition>(options);
    Ryn::Display* display = renderKernel_->GetDisplay();
    const int result = definition_->Read(display, renderKernel_->GetMaterialManager(), this, GetName().c_str(),
                                         display->GetDefaultVertexColor());
    if (result != kMeshSuccess) {
        definition_.reset();
        return kNotLoaded;
    }
    return kLoaded;
}

KorvexIndexedMeshInstance* KorvexProgressiveMeshResource::MakeInstance(bool skinned) {
    if (skinned) return new KorvexDynamicProgressiveMeshInstance(renderKernel_);
    return new KorvexProgressiveMeshInstance(renderKernel_);
}

KorvexIndexedMeshLODResource::KorvexIndexedMeshLODResource(const Ryn::PString& name, Ryn::ResourceDatabase* database)
    : KorvexGeometryBaseResource(name, database) {}

// Defined here, where the LOD definition is a complete type: the header only declares it, and the
// owning pointer needs the full type to delete it.
KorvexIndexedMeshLODResource::~KorvexIndexedMeshLODResource() = default;

bool KorvexIndexedMeshLODResource::LoadAll() {
    if (!LoadResource()) return false;
    if (!definition_) return true;
    bool loaded = true;
    // Goes on after a level fails, so the remaining levels still get their textures.
    for (const LodLevel& level : definition_->Levels())
        if (!LoadMeshMaterials<Ryn::Material>(level.materials)) loaded = false;
    return loaded;
}

int32_t KorvexIndexedMeshLODResource::IsAllLoaded() {
    if (!IsLoaded() || !definition_) return Ryn::LoadState::kFailed;
    for (const LodLevel& level : definition_->Levels()) {
        const int32_t state = GetMeshMaterialsLoadState<Ryn::Material>(level.materials);
        // The first level that is not loaded decides the answer, and later levels are not asked. A
        // definition with no levels counts as loaded.
        if (state != Ryn::LoadState::kLoaded) return state;
    }
    return Ryn::LoadState::kLoaded;
}

size_t KorvexIndexedMeshLODResource::CalculateDataSize() const {
    if (!definition_) return 0;
    size_t size = sizeof(*definition_);
    for (const LodLevel& level : definition_->Levels()) {
        for (uint32_t i = 0; level.chunks && i < level.chunks->Count(); ++i) {
            const Ryn::GeometryChunk* chunk = level.chunks->Get(i);
            // The casts make the products size_t. Indices count 2 bytes each: 100 vertices of 32
            // bytes with 300 indices add 3200 + 600 = 3800.
            if (chunk) size += chunk->GetVertexSize() * size_t(chunk->GetVertexCount()) + 2 * size_t(chunk->GetIndexCount());
        }
    }
    return size;
}

int KorvexIndexedMeshLODResource::Load() {
    // The name alone picks the reader, whichever resource type created the resource.
    return EndsWithIgnoreCase(GetName().View(), ".txt") ? LoadTxt() : LoadBinary();
}

int KorvexIndexedMeshLODResource::LoadBinary() {
    ClearMissingMaterials();
    if (!renderKernel_) return kNotLoaded;
    return ReadDefinition(false);
}

int KorvexIndexedMeshLODResource::LoadTxt() {
    if (!renderKernel_) return kNotLoaded;
    return ReadDefinition(true);
}

// Uses the render kernel unchecked; both callers test it first.
int KorvexIndexedMeshLODResource::ReadDefinition(bool text) {
    Ryn::MaterialManager* materials = renderKernel_->GetMaterialManager();
    if (!materials) return kNotLoaded;
    Ryn::Display* display = renderKernel_->GetDisplay();
    definition_ = std::make_unique<KorvexIndexedMeshLODDefinition>(options_);
    definition_->SetDisplayCapability(display->HasCapability(KorvexIndexedMeshDefinition::kSkinningCapability));
    const char* name = GetName().c_str();
    const uint32_t colour = display->GetDefaultVertexColor();
    const int result = text ? definition_->ParseText(display, materials, this, name, colour)
                            : definition_->Read(display, materials, this, name, colour);
    // Copied before the reset below destroys its source, and on success as well, so it replaces
    // the fault of an earlier load.
    textFault_ = definition_->GetTextFault();
    if (result != kMeshSuccess) {
        // Nothing comes from a failed load, from a description no more than from a file.
        definition_.reset();
        return kNotLoaded;
    }
    return kLoaded;
}

bool KorvexIndexedMeshLODResource::LoadComplete() {
    if (!definition_ || !renderKernel_) return false;
    definition_->CompleteLoading(*renderKernel_->GetDisplay());
    return true;
}

Ryn::Particle* KorvexIndexedMeshLODResource::CreateMeshInstance() {
    if (!renderKernel_ || !definition_) return nullptr;
    // The bone table holds the LOD mesh's influences.
    if (definition_->Bones().empty()) {
        auto* instance = new KorvexIndexedMeshLODInstance(renderKernel_);
        instance->Initialise(this, definition_.get());
        return instance;
    }
    if (!definition_->GetSkeleton()) return nullptr;
    auto* instance = new KorvexDynamicIndexedMeshLODInstance(renderKernel_);
    // Unlike the plain LOD instance above, the skinned one can refuse its set-up, and is then
    // deleted here.
    if (!instance->Initialise(this, definition_.get())) {
        delete instance;
        return nullptr;
    }
    return instance;
}

std::vector<Ryn::ResourceTypeBase*> CreateMeshResourceTypes() {
    // Shared by both LOD types below, so a change here alters the two together.
    constexpr char kLODTypeId[] = "8FCC40D7-8BDD-4d14-B528-65692F5DF710";
    return {
        new MeshResourceType<KorvexIndexedMeshResource>(kIndexedMeshResourceType,
                                                        "B9E68EA1-56A3-4a6d-9D5D-C5C020F944E6", ".im"),
        new MeshResourceType<KorvexProgressiveMeshResource>(kProgressiveMeshResourceType,
                                                            "2E8739F0-412F-48c2-9F71-912B659C58B6", ".pm"),
        new MeshResourceType<KorvexIndexedMeshLODResource>(kLODMeshTextResourceType, kLODTypeId, ".lm.txt"),
        new MeshResourceType<KorvexIndexedMeshLODResource>(kLODMeshResourceType, kLODTypeId, ".lm"),
    };
}

/*
 * Holds each level's chunks and materials in a record of lods_, lets culling pick a level by
 * distance and draws that record. Two indices are kept apart: selectedLOD_ is the level whose
 * arrays the base class works on, and renderLOD_ is the one that Cull chose for Render, or -1
 * without levels. Code that replaces the base arrays must store them back in the selected record,
 * because drawing reads the records. Cull has to run before Render for the choice to be current.
 * The dynamic kind takes ownership of its chunks for skinning and updates the skin just before
 * drawing.
 */
#include "mesh/KorvexIndexedMeshLODInstance.h"

#include <algorithm>

#include "os/Assert.h"
#include "ryn/ViewPoint.h"

using Ryn::GeometryChunk;
using Ryn::Material;
using Ryn::Matrix4;

KorvexIndexedMeshLODInstance::~KorvexIndexedMeshLODInstance() = default;

// Hands the level's arrays to the base class, so that methods without a level argument act on
// them. An index out of range is ignored and the earlier selection stays.
void KorvexIndexedMeshLODInstance::SelectLOD(uint32_t i) {
    if (i >= lods_.size()) return;
    const LodLevel& level = lods_[i].level;
    ReplaceArrays(level.chunks, level.materials, level.chunkCount);
    selectedLOD_ = i;
}

// The base class puts the new chunks in chunks_. The record has to follow, or Render would go on
// drawing the old ones.
void KorvexIndexedMeshLODInstance::MakeChunksUnique() {
    KorvexIndexedMeshInstance::MakeChunksUnique();
    if (selectedLOD_ < lods_.size()) SharedRefArray::Assign(lods_[selectedLOD_].level.chunks, chunks_);
}

void KorvexIndexedMeshLODInstance::MakeMaterialsUnique() {
    KorvexIndexedMeshInstance::MakeMaterialsUnique();
    if (selectedLOD_ < lods_.size()) MaterialArray::Assign(lods_[selectedLOD_].level.materials, materials_);
}

void KorvexIndexedMeshLODInstance::CloneChunk(uint32_t i) {
    // The record lets go of the block while it is rebuilt, then holds the new one.
    if (selectedLOD_ < lods_.size()) SharedRefArray::Release(lods_[selectedLOD_].level.chunks);
    KorvexIndexedMeshInstance::CloneChunk(i);
    if (selectedLOD_ < lods_.size()) SharedRefArray::Assign(lods_[selectedLOD_].level.chunks, chunks_);
}

// Prefers the level named "collision" and falls back on the last one. The comparison is
// case-sensitive, which suits names from ParseText, as that stores them in lower case.
uint32_t KorvexIndexedMeshLODInstance::FixedLOD() const {
    for (const LodNamedLevel& named : lodNames_) {
        if (named.name.View() == "collision") return named.level;
    }
    // With no levels this is beyond every record and selects nothing.
    return GetLevelCount() - 1;
}

// Replaces the level data as a whole; a null definition leaves everything as it was. Both
// Initialise methods go through here before they add particles or skinning.
void KorvexIndexedMeshLODInstance::SetLODDefinition(KorvexIndexedMeshLODDefinition* definition) {
    if (definition == nullptr) return;
    const std::vector<float>& distances = definition->Distances();
    Init(distances.data(), static_cast<uint32_t>(distances.size()), static_cast<uint32_t>(definition->CalcPoint()));
    lodNames_ = definition->NamedLevels();
    SetOffset(definition->Offset());
    SetMultiplier(definition->Multiplier());
    renderCutOff_ = definition->RenderCutOff();
    attachmentCutOff_ = definition->AttachmentCutOff();
    lodValue_ = definition->GetMipBias();
    lods_.clear();
    lightingDirty_.clear();
    // A level starts with no particles and with its lighting marked dirty. dirtyCount_, set below,
    // has to equal the number of nonzero entries in lightingDirty_.
    for (const LodLevel& level : definition->Levels()) {
        lods_.push_back({level, {}});
        lightingDirty_.push_back(1);
    }
    // SeparateUnsharedChunks works on the selected arrays, so each level is selected in turn. That
    // leaves the last one selected, and the SelectLOD call below moves on to the fixed level.
    for (uint32_t i = 0; i < lods_.size(); ++i) {
        SelectLOD(i);
        SeparateUnsharedChunks();
    }
    dirtyCount_ = static_cast<uint32_t>(lods_.size());
    SetDefinition(definition);
    SelectLOD(FixedLOD());
    renderLOD_ = lods_.empty() ? -1 : 0;
}

// With a skeleton, each record gets one particle per chunk bone name, and Render places the chunk
// by that particle. Without one the lists stay empty and chunks are drawn with the instance's own
// matrix.
void KorvexIndexedMeshLODInstance::Initialise(Ryn::Resource* resource, KorvexIndexedMeshLODDefinition* definition) {
    SetResource(resource);
    SetLODDefinition(definition);
    if (definition == nullptr) return;
    if (const Ryn::ParticleBone* skeleton = definition->GetSkeleton()) {
        Ryn::Particle* copy = skeleton->CreateInstance();
        // A copy that Add refuses still belongs to this method and is deleted. The particle
        // entries then all become null, and Render skips their chunks.
        if (!Add(copy)) {
            delete copy;
            copy = nullptr;
        }
        for (LodRecord& record : lods_) {
            record.particles.clear();
            for (const Ryn::PString& bone : record.level.chunkBoneNames) {
                Ryn::Particle* particle = nullptr;
                if (!bone.View().empty() && copy != nullptr)
                    particle = copy->GetName() == bone ? copy : Ryn::Particle::FindByName(copy, bone);
                record.particles.push_back(particle);
            }
        }
    }
    definition->CreateAttachmentPoints(*this);
    attachments_.clear();
    // Keeps the points whose names begin with a or A and that are found under this instance, which
    // is why CreateAttachmentPoints has to come first. Cull later sets or clears a flag on them.
    for (const KorvexMeshPoint& point : definition->Points()) {
        const std::string_view name = point.name.View();
        if (name.empty() || (name[0] != 'a' && name[0] != 'A')) continue;
        if (Ryn::Particle* found = Ryn::Particle::FindByName(this, point.name)) attachments_.push_back(found);
    }
}

void KorvexIndexedMeshLODInstance::InitLODInstance(const KorvexIndexedMeshLODInstance& source) {
    KorvexIndexedMeshInstance::InitInstance(source);
    Ryn::ObjectLOD::InitInstance(source);
    lodNames_ = source.lodNames_;
    selectedLOD_ = source.selectedLOD_;
    dirtyCount_ = source.dirtyCount_;
    renderCutOff_ = source.renderCutOff_;
    attachmentCutOff_ = source.attachmentCutOff_;
    lodValue_ = source.lodValue_;
    // This also copies pointers to the source's particles, which the loop below exchanges for
    // those of the same name under this instance. A name that is not found becomes null, and
    // Render skips that chunk.
    lods_ = source.lods_;
    lightingDirty_ = source.lightingDirty_;
    // The copy's particles are its own: find them again by name.
    for (LodRecord& record : lods_) {
        for (Ryn::Particle*& particle : record.particles) {
            if (particle != nullptr) particle = Ryn::Particle::FindByName(this, particle->GetName());
        }
    }
    // Passes the selection through each level to separate its chunks, then puts the source's
    // selection back.
    for (uint32_t i = 0; i < lods_.size(); ++i) {
        SelectLOD(i);
        SeparateUnsharedChunks();
    }
    SelectLOD(source.selectedLOD_);
    // The source's render level is not carried over; the copy starts at level 0 until its own Cull
    // chooses.
    renderLOD_ = lods_.empty() ? -1 : 0;
    for (const Ryn::Particle* attachment : source.attachments_) {
        if (Ryn::Particle* found = Ryn::Particle::FindByName(this, attachment->GetName()))
            attachments_.push_back(found);
    }
}

Ryn::Particle* KorvexIndexedMeshLODInstance::CreateInstance() const {
    auto* copy = new KorvexIndexedMeshLODInstance(renderKernel_);
    copy->InitLODInstance(*this);
    return copy;
}

// Reaches the chunks of every level and not just the drawn one, so a later switch of level keeps
// the same opacity. Without a display the chunks are left alone.
void KorvexIndexedMeshLODInstance::SetOpacity(float opacity) {
    opacity_ = opacity;
    if (Ryn::Display* display = GetDisplay()) {
        for (const LodRecord& record : lods_) {
            for (uint32_t j = 0; j < record.level.chunkCount; ++j)
                record.level.chunks->Get(j)->SetOpacity(*display, opacity);
        }
    }
    Particle::SetOpacity(opacity);
}

void KorvexIndexedMeshLODInstance::SetScale(const Ryn::Vector3& scale) {
    scale_ = scale;
    // Lets Render skip the scaling step when the scale is exactly (1, 1, 1).
    scaled_ = !(scale == Ryn::Vector3(1, 1, 1));
}

void KorvexIndexedMeshLODInstance::Cull(Ryn::ViewPoint& viewPoint, const Matrix4& matrix) {
    Ryn::Vector3 centre;
    float radius;
    GetGlobalBoundingSphere(centre, radius);
    Matrix4 camera;
    // The translation row of the inverted view transform is the camera's position. If the
    // transform has no inverse, the identity puts the camera at the origin.
    if (!viewPoint.GetViewPort().GetViewTransform().Invert(camera)) camera = Matrix4::Identity();
    const float measure =
        FindLOD(centre, radius + kCullRadiusMargin, Ryn::Vector3(camera.m[3][0], camera.m[3][1], camera.m[3][2]));
    // Done before Particle::Cull, so the flag already has its new value when the children are
    // culled. The bit is set while the measure is above attachmentCutOff_ and cleared otherwise;
    // the other flags are kept.
    for (Ryn::Particle* attachment : attachments_) {
        const uint32_t flags = attachment->GetFlags();
        attachment->SetFlags(attachmentCutOff_ < measure ? flags | kLodParticleCutOff : flags & ~kLodParticleCutOff);
    }
    Particle::Cull(viewPoint, matrix);
    // Children have been through Particle::Cull by now, so this and the following returns hold
    // back just the mesh's own drawing.
    if (opacity_ <= 0.0f) return;
    if (GetLastCulledFrame() != viewPoint.GetDisplay().GetFrameCount()) return;
    if (lods_.empty()) return;
    renderLOD_ = static_cast<int>(FindLODIndex(measure));
    // Larger measures are drawn: with a cut-off of 10, a measure of 8 stops here and one of 10
    // goes on. renderLOD_ has already been updated either way.
    if (renderCutOff_ > GetCurrentMeasure()) return;
    const LodLevel& level = lods_[renderLOD_].level;
    for (uint32_t j = 0; j < level.chunkCount; ++j) {
        if (Material* material = level.materials->Get(j)) material->Activate(-1);
    }
    viewPoint.Add(this, matrix);
    StoreMatrix(&viewPoint.GetViewPort(), matrix);
}

void KorvexIndexedMeshLODInstance::Render(Ryn::Display& display, Ryn::ViewPort& viewPort, const Matrix4& given) {
    if (renderLOD_ < 0) return;
    Matrix4 matrix = given;
    // Works on the local copy, so the caller's matrix keeps its values.
    if (scaled_) Ryn::ScaleRows(matrix, scale_);
    CalculateLODLighting(display, viewPort, matrix, GetCurrentLOD(), false);
    const LodRecord& record = lods_[renderLOD_];
    for (uint32_t i = 0; i < record.level.chunkCount; ++i) {
        GeometryChunk* chunk = record.level.chunks->Get(i);
        Material* material = record.level.materials->Get(i);
        if (chunk == nullptr || material == nullptr || chunk->GetFaceCount() == 0) continue;
        // A list that is not empty means that the level was set up with a skeleton. Its chunk is
        // drawn with the particle's world matrix, and only if that particle was culled in the
        // current frame.
        if (!record.particles.empty()) {
            const Ryn::Particle* particle = i < record.particles.size() ? record.particles[i] : nullptr;
            if (particle == nullptr || particle->GetLastCulledFrame() != display.GetFrameCount()) continue;
            material->CacheChunk(display, viewPort, *chunk, GetLightList(), particle->GetWorldMatrix());
        } else {
            material->CacheChunk(display, viewPort, *chunk, GetLightList(), matrix);
        }
    }
}

// Draws the bare geometry of the render level, without materials, lighting or particle matrices.
void KorvexIndexedMeshLODInstance::RenderGeometry(Ryn::Display& display, Ryn::ViewPort&, const Matrix4&, bool) {
    if (renderLOD_ < 0) return;
    const LodLevel& level = lods_[renderLOD_].level;
    for (uint32_t i = 0; i < level.chunkCount; ++i) {
        GeometryChunk* chunk = level.chunks->Get(i);
        if (chunk != nullptr && chunk->GetFaceCount() != 0) chunk->RenderGeometry(display);
    }
}

// Lights a level if it is dirty or if force is set. dirtyCount_ counts the dirty levels, so a
// forced pass over a level that is not dirty must leave it alone. With three dirty levels,
// recalculation is switched off once the third has been lit.
void KorvexIndexedMeshLODInstance::CalculateLODLighting(Ryn::Display& display, Ryn::ViewPort& viewPort,
                                                        const Matrix4& matrix, uint32_t lod, bool force) {
    if (lod >= lods_.size()) return;
    const bool dirty = lightingDirty_[lod] != 0;
    if (!dirty && !force) return;
    const LodLevel& level = lods_[lod].level;
    // CalculateLighting takes plain pointer arrays, so they are gathered from the record; the
    // selected level does not have to change.
    std::vector<GeometryChunk*> chunks(level.chunkCount);
    std::vector<Material*> materials(level.chunkCount);
    for (uint32_t i = 0; i < level.chunkCount; ++i) chunks[i] = level.chunks->Get(i), materials[i] = level.materials->Get(i);
    CalculateLighting(display, viewPort, matrix, level.chunkCount, chunks.data(), materials.data());
    if (!dirty) return;
    lightingDirty_[lod] = 0;
    KORVEX_ASSERT(dirtyCount_ > 0);
    if (--dirtyCount_ == 0) SetLightingRecalculation(false);
}

void KorvexIndexedMeshLODInstance::CalculateLightingIfNeeded(Ryn::Display& display, Ryn::ViewPort& viewPort,
                                                             const Matrix4& matrix, bool force) {
    // Lights the selected level, whereas Render passes the result of GetCurrentLOD.
    CalculateLODLighting(display, viewPort, matrix, selectedLOD_, force);
}

void KorvexIndexedMeshLODInstance::SetUpdateLighting(bool value) {
    // Flags and count change together, which keeps dirtyCount_ equal to the number of dirty
    // levels.
    std::fill(lightingDirty_.begin(), lightingDirty_.end(), value ? 1 : 0);
    SetLightingRecalculation(value);
    dirtyCount_ = value ? static_cast<uint32_t>(lods_.size()) : 0;
}

// ---- the dynamic kind ----

bool KorvexDynamicIndexedMeshLODInstance::Initialise(Ryn::Resource* resource,
                                                     KorvexIndexedMeshLODDefinition* definition) {
    SetResource(resource);
    SetLODDefinition(definition);
    if (definition == nullptr) return false;
    animationCutOff_ = definition->AnimationCutOff();
    // Every level's chunks are skinned: they become this instance's own first.
    for (uint32_t i = 0; i < lods_.size(); ++i) {
        SelectLOD(i);
        // The argument is true for a level without hardware animation. A failure ends the set-up
        // here, before influences or a skeleton are added.
        if (!OwnChunksForSkinning(!lods_[i].level.hardwareAnimation)) return false;
    }
    SelectLOD(FixedLOD());
    // One group of chunks per level.
    std::vector<InfluenceBoneSource> bones;
    for (const LodBone& bone : definition->Bones()) {
        InfluenceBoneSource source;
        source.name = Ryn::PString(bone.name.View());
        source.parentName = Ryn::PString(bone.parent.View());
        source.position = Ryn::Vector3(bone.position[0], bone.position[1], bone.position[2]);
        Ryn::Matrix3 rows;
        // The nine values are stored row by row, so row 1, column 2 is element 5.
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c) rows.m[r][c] = bone.orientation[r * 3 + c];
        source.orientation.Set(rows);
        // Groups are added in level order, so a group's position is the level's index, the number
        // that UpdateSkin passes to Update.
        for (const std::vector<LodInfluenceList>& lists : bone.levels) {
            std::vector<InfluenceChunkEntry> entries;
            for (const LodInfluenceList& list : lists) {
                InfluenceChunkEntry entry;
                entry.chunk = list.chunk;
                for (const LodInfluenceItem& item : list.items)
                    entry.influences.push_back({item.vertex, item.weight,
                                                Ryn::Vector3(item.offset[0], item.offset[1], item.offset[2])});
                entries.push_back(std::move(entry));
            }
            source.groups.push_back(std::move(entries));
        }
        bones.push_back(std::move(source));
    }
    std::vector<InfluenceGroupChunks> groups;
    for (const LodRecord& record : lods_)
        groups.push_back({record.level.hardwareAnimation, record.level.chunkCount, record.level.chunks});
    InitFromLODDefinition(static_cast<uint32_t>(bones.size()), bones.data(), groups);
    for (const LodNamedLevel& named : lodNames_) {
        // A level the records do not have is refused.
        if (!named.animated || named.level >= lods_.size()) continue;
        // Two names can share one level; it is listed once so that UpdateSkin does not skin it
        // twice.
        if (std::find(animated_.begin(), animated_.end(), named.level) == animated_.end())
            animated_.push_back(named.level);
    }
    if (const Ryn::ParticleBone* skeleton = definition->GetSkeleton()) {
        Ryn::Particle* copy = skeleton->CreateInstance();
        // Binding waits until Add has accepted the copy. A refused copy is deleted and nothing is
        // bound, but the method still returns true.
        if (Add(copy))
            BindToParticle(copy);
        else
            delete copy;
    }
    definition->CreateAttachmentPoints(*this);
    return true;
}

// Names are tested on direct children alone: "b.arm" qualifies, while "b." is too short. Below
// such a child the flag goes to the whole subtree, whatever the names there.
void KorvexDynamicIndexedMeshLODInstance::SetBoneFlags(bool value) {
    auto set = [&](auto&& self, Ryn::Particle* particle) -> void {
        const uint32_t flags = particle->GetFlags();
        particle->SetFlags(value ? flags | kLodParticleCutOff : flags & ~kLodParticleCutOff);
        for (Ryn::Particle* child : particle->GetChildren()) self(self, child);
    };
    for (Ryn::Particle* child : GetChildren()) {
        const std::string_view name = child->GetName().View();
        if (name.size() <= 2 || name.substr(0, 2) != "b.") continue;
        // The child's own flag stands for its subtree, so one already in the wanted state is not
        // walked again.
        if (((child->GetFlags() & kLodParticleCutOff) != 0) == value) continue;
        set(set, child);
    }
}

void KorvexDynamicIndexedMeshLODInstance::UpdateSkin(uint32_t frame) {
    const float measure = GetCurrentMeasure();
    const float band = GetOffset();
    // The offset forms a band around the cut-off that keeps animation from flickering on and off.
    // With a cut-off of 10 and an offset of 2, it starts above 12 and stops below 8; in between
    // the earlier state holds.
    if (measure - band > animationCutOff_) {
        skinFlags_ |= kAnimating;
        SetBoneFlags(true);
    } else if (animationCutOff_ > measure + band) {
        skinFlags_ &= static_cast<uint8_t>(~kAnimating);
        SetBoneFlags(false);
    }
    // kUpdateOnce lets a mesh that is not animating be skinned a single time, and is cleared as
    // soon as it is used.
    if ((skinFlags_ & (kUpdateOnce | kAnimating)) == 0) return;
    skinFlags_ &= static_cast<uint8_t>(~kUpdateOnce);
    const uint32_t drawn = GetCurrentLOD();
    if (renderLOD_ >= 0) {
        const LodLevel& level = lods_[renderLOD_].level;
        Update(level.chunkCount, level.chunks, frame, drawn);
    }
    // Levels named as animated are kept up to date even when they are not on screen. The drawn one
    // is passed over because it was handled above.
    for (uint32_t lod : animated_) {
        if (lod == drawn) continue;
        const LodLevel& level = lods_[lod].level;
        Update(level.chunkCount, level.chunks, frame, lod);
    }
}

void KorvexDynamicIndexedMeshLODInstance::Render(Ryn::Display& display, Ryn::ViewPort& viewPort,
                                                 const Matrix4& matrix) {
    // The skin has to be updated first, since the base class then draws the same chunks.
    UpdateSkin(display.GetFrameCount());
    KorvexIndexedMeshLODInstance::Render(display, viewPort, matrix);
}

void KorvexDynamicIndexedMeshLODInstance::RenderGeometry(Ryn::Display& display, Ryn::ViewPort& viewPort,
                                                         const Matrix4& matrix, bool lit) {
    UpdateSkin(display.GetFrameCount());
    KorvexIndexedMeshLODInstance::RenderGeometry(display, viewPort, matrix, lit);
}

// Builds the copy in steps that depend on each other: levels and influences first, then the
// binding to its own root particle, and last its own chunks for each level. If chunks cannot be
// owned, the copy is deleted and null is returned.
Ryn::Particle* KorvexDynamicIndexedMeshLODInstance::CreateInstance() const {
    auto* copy = new KorvexDynamicIndexedMeshLODInstance(renderKernel_);
    copy->InitLODInstance(*this);
    copy->CopyInfluencesFrom(*this);
    copy->animationCutOff_ = animationCutOff_;
    // Takes just the kUpdateOnce bit from the source; the copy's other bits keep their values.
    copy->skinFlags_ = static_cast<uint8_t>((copy->skinFlags_ & ~kUpdateOnce) | (skinFlags_ & kUpdateOnce));
    copy->animated_ = animated_;
    if (const Ryn::Particle* root = GetRootParticle()) {
        // The root is looked up by name under the copy, so that it follows its own particles and
        // not the source's.
        if (Ryn::Particle* own = Ryn::Particle::FindByName(copy, root->GetName())) copy->BindToParticle(own);
    }
    // Every level's hardware-skinned chunks become the copy's own, reading the copy's bones.
    for (uint32_t i = 0; i < copy->lods_.size(); ++i) {
        copy->SelectLOD(i);
        if (!copy->OwnChunksForSkinning(!copy->lods_[i].level.hardwareAnimation)) {
            delete copy;
            return nullptr;
        }
        // A software-skinned level's chunks carry no matrices: the skin is
        // computed on the copy's vertices instead.
        if (copy->lods_[i].level.hardwareAnimation) copy->AssignBoneMatrices(copy->chunkCount_, copy->chunks_);
    }
    // The loop leaves the last level selected, so the source's selection is put back.
    copy->SelectLOD(selectedLOD_);
    return copy;
}

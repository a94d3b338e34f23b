/*
 * Finishes a mesh of several detail levels after its tables are read, then again when its resource
 * completes loading. FinishRead builds the bone tree, applies the influences level by level,
 * measures the bounds, collects the cull points and makes the base part show the last distance
 * level. CompleteLoading later applies the textures, lets equal materials be shared between levels
 * and prepares the chunks for the display. Distance levels come first in levels_, so the last of
 * them sits at distances_.size() - 1. Levels hold their chunk and material arrays through counted
 * handles, which the base part shares.
 */
#include "mesh/KorvexIndexedMeshLODDefinition.h"

#include <algorithm>
#include <string>
#include <unordered_map>

#include "mesh/IndexedMeshParts.h"
#include "os/Assert.h"
#include "ryn/GeometryChunk.h"

using namespace LodMeshFormat;
using IndexedMeshParts::FilePart;

namespace {

// Ignores ASCII case, so ":CULL" counts as well. The length test must come first: on a shorter
// name the subtraction would wrap around and substr would throw.
bool EndsWithCullMark(std::string_view name) {
    if (name.size() < kCullSuffix.size()) return false;
    return Ryn::EqualsIgnoreCaseAscii(name.substr(name.size() - kCullSuffix.size()), kCullSuffix);
}

}  // namespace

// The two handles are missing from the initialiser list on purpose of order: their null defaults
// apply before the body runs, so Assign finds a null handle to replace and not an indeterminate
// one.
LodLevel::LodLevel(const LodLevel& other)
    : chunkCount(other.chunkCount), totalVertices(other.totalVertices), totalFaces(other.totalFaces),
      hardwareAnimation(other.hardwareAnimation), chunkBoneNames(other.chunkBoneNames),
      chunkFloats(other.chunkFloats) {
    SharedRefArray::Assign(chunks, other.chunks);
    SharedVRefArray<Ryn::Material>::Assign(materials, other.materials);
}

LodLevel& LodLevel::operator=(const LodLevel& other) {
    if (this == &other) return *this;
    chunkCount = other.chunkCount;
    totalVertices = other.totalVertices;
    totalFaces = other.totalFaces;
    hardwareAnimation = other.hardwareAnimation;
    chunkBoneNames = other.chunkBoneNames;
    chunkFloats = other.chunkFloats;
    SharedRefArray::Assign(chunks, other.chunks);
    SharedVRefArray<Ryn::Material>::Assign(materials, other.materials);
    return *this;
}

// Gives up this level's hold on both arrays; the base part or a copied level that shows the same
// arrays has a hold of its own.
LodLevel::~LodLevel() {
    SharedRefArray::Release(chunks);
    SharedVRefArray<Ryn::Material>::Release(materials);
}

KorvexIndexedMeshLODDefinition::KorvexIndexedMeshLODDefinition(const MeshOptions& options)
    : KorvexIndexedMeshDefinition(options) {}

KorvexIndexedMeshLODDefinition::~KorvexIndexedMeshLODDefinition() {
    for (Ryn::Material* material : materialTable_) ReleaseVRefIfSet(material);
}

// A skeleton failure returns before any influence is applied, with the name already set.
int KorvexIndexedMeshLODDefinition::FinishRead(std::string_view fileName) {
    name_ = Ryn::PString(FilePart(fileName));
    if (int r = BuildSkeleton()) return r;
    ApplyLevelInfluences();
    ComputeLevelBounds();
    CollectCullPoints();
    ShowLevel(levels_[distances_.size() - 1]);
    return kMeshSuccess;
}

// Takes over the level's handles as they are now. If a level is later given another array, the
// base part keeps the old one until this is called again, as CompleteLoading does.
void KorvexIndexedMeshLODDefinition::ShowLevel(const LodLevel& level) {
    chunkCount_ = level.chunkCount;
    totalVertices_ = level.totalVertices;
    totalFaces_ = level.totalFaces;
    KorvexChunkArray::Assign(chunks_, level.chunks);
    KorvexMaterialArray::Assign(materials_, level.materials);
    hardwareAnimation_ = level.hardwareAnimation;
}

void KorvexIndexedMeshLODDefinition::CollectCullPoints() {
    cullPoints_.clear();
    for (KorvexMeshPoint& point : points_) {
        // Every mark goes, those that taking one out brings together
        // included, so that the one the writer appends is the only one
        // read back. One pass: a mark is taken out as soon as it is complete.
        const std::string_view name = point.name.View();
        std::string kept;
        kept.reserve(name.size());
        bool marked = false;
        // With "Hat:Cu:Cullll", kept reaches "Hat:Cu:Cull" and is cut to "Hat:Cu"; the last two
        // letters make it "Hat:Cull", which is cut to "Hat". A mark in the middle goes too:
        // "A:CullB" becomes "AB".
        for (const char ch : name) {
            kept += ch;
            if (EndsWithCullMark(kept)) {
                kept.resize(kept.size() - kCullSuffix.size());
                marked = true;
            }
        }
        if (!marked) continue;
        point.name = Ryn::PString(kept);
        cullPoints_.push_back(point.name);
    }
}

// Checks the whole hierarchy on plain indexes before it makes a bone, so a refused table leaves
// skeleton_ untouched. A table that is empty or has no parentless bone succeeds without building a
// skeleton.
int KorvexIndexedMeshLODDefinition::BuildSkeleton() {
    if (bones_.empty()) return kMeshSuccess;
    // The first bone without a parent is the root; the others hang under
    // their parent (the first bone of that name) when it is found, else under the root.
    const size_t count = bones_.size();
    // The value count is no valid index and stands for "none" here and in up below.
    size_t root = count;
    for (size_t k = 0; k < count; ++k) {
        if (bones_[k].parent.IsEmpty()) {
            root = k;
            break;
        }
    }
    if (root == count) return kMeshSuccess;
    std::unordered_map<std::string_view, size_t> byName;
    byName.reserve(count);
    // emplace leaves an existing entry alone, which is what makes the first bone of a repeated
    // name win. The keys are views into bones_, so the names must not change while the map is in
    // use.
    for (size_t k = 0; k < count; ++k) byName.emplace(bones_[k].name.View(), k);
    // Parents in table order, as the tree takes them: a bone that would hang
    // under itself or a descendant goes under the root. Walks upwards stop
    // past the deepest nesting allowed, which such a bone would exceed anyway.
    std::vector<size_t> up(count, count);
    for (size_t k = 0; k < count; ++k) {
        if (k == root) continue;
        size_t parent = root;
        if (!bones_[k].parent.IsEmpty()) {
            const auto found = byName.find(bones_[k].parent.View());
            if (found != byName.end()) parent = found->second;
        }
        uint32_t steps = 0;
        size_t p = parent;
        // The walk ends at the root or a bone not yet placed (count), at k itself (a cycle), or
        // past the depth limit. Say bone 0 is the root and bones 1 and 2 name each other: bone 1
        // goes under 2, as up[2] is still count; for bone 2 the walk goes from 1 to 2, meets k,
        // and bone 2 goes under the root.
        for (; p != count && p != k && steps <= kMaxBoneDepth; p = up[p]) ++steps;
        if (steps > kMaxBoneDepth) return kMeshBadChunk;
        up[k] = p == k ? root : parent;
    }
    // Nesting beyond the deepest allowed is refused, as in indexed meshes.
    std::vector<uint32_t> depth(count, ~0u);
    depth[root] = 0;
    std::vector<size_t> path;
    // The walks above saw just the links placed so far, so depths are measured again on the
    // finished tree. Each walk climbs to a bone of known depth, then numbers the path from the top
    // down, so no bone is numbered twice. The root has depth 0, and the deepest bone accepted has
    // kMaxBoneDepth - 1.
    for (size_t k = 0; k < count; ++k) {
        size_t p = k;
        path.clear();
        while (depth[p] == ~0u) {
            path.push_back(p);
            p = up[p];
            // Holds because each bone but the root has a parent by now and no cycle was let in, so
            // a climb ends at the root at the latest.
            KORVEX_ASSERT(p != count);
        }
        uint32_t d = depth[p];
        for (auto it = path.rbegin(); it != path.rend(); ++it) {
            depth[*it] = ++d;
            if (d >= kMaxBoneDepth) return kMeshBadChunk;
        }
    }
    std::vector<std::unique_ptr<Ryn::ParticleBone>> owned(count);
    for (size_t k = 0; k < count; ++k) {
        owned[k] = std::make_unique<Ryn::ParticleBone>(Ryn::PString(bones_[k].name.View()));
        owned[k]->SetPosition(bones_[k].position);
        owned[k]->SetOrientation(bones_[k].orientation);
        owned[k]->SetBoundingVolume(std::make_unique<Ryn::ParticleVisibleBoundingBox>(
            Ryn::Vector3f{-0.01f, -0.01f, -0.01f}, Ryn::Vector3f{0.01f, 0.01f, 0.01f}));
    }
    // Plain pointers are kept apart because a parent may already have been released from owned
    // when its child is added.
    std::vector<Ryn::ParticleBone*> made(count);
    for (size_t k = 0; k < count; ++k) made[k] = owned[k].get();
    for (size_t k = 0; k < count; ++k) {
        if (k == root) continue;
        const bool added = made[up[k]]->Add(made[k]);
        KORVEX_ASSERT(added);
        static_cast<void>(added);
        // The parent holds the bone now, so the smart pointer must let go or the bone would be
        // deleted twice. The root is skipped in this loop and stays in owned until skeleton_ takes
        // it.
        static_cast<void>(owned[k].release());
    }
    skeleton_ = std::move(owned[root]);
    return kMeshSuccess;
}

// The position k in bones_ is the bone number passed on with the items. A bone may have entries
// for fewer levels than exist, and a list naming a chunk beyond the level is skipped.
void KorvexIndexedMeshLODDefinition::ApplyLevelInfluences() {
    for (uint32_t i = 0; i < levels_.size(); ++i) {
        const LodLevel& level = levels_[i];
        for (uint32_t k = 0; k < bones_.size(); ++k) {
            if (i >= bones_[k].levels.size()) continue;
            for (const LodInfluenceList& list : bones_[k].levels[i]) {
                if (list.chunk < level.chunkCount) ApplyInfluenceItems(*level.chunks->Get(list.chunk), k, list.items);
            }
        }
    }
}

// Measures the last distance level alone. The box stays zero when there are no distances or no
// chunk there has positions.
void KorvexIndexedMeshLODDefinition::ComputeLevelBounds() {
    boxMin_ = boxMax_ = {};
    if (distances_.empty()) return;
    const LodLevel& level = levels_[distances_.size() - 1];
    bool first = true;
    for (uint32_t j = 0; j < level.chunkCount; ++j) {
        Ryn::GeometryChunk* chunk = level.chunks->Get(j);
        const Ryn::StridedArray<const Ryn::Vector3> positions =
            static_cast<const Ryn::GeometryChunk*>(chunk)->GetVector3Array(Ryn::VertexItem::kPosition);
        if (positions.data == nullptr) continue;
        for (uint32_t i = 0; i < chunk->GetVertexCount(); ++i) {
            // The stride is in bytes, so the step is taken on a byte pointer.
            const Ryn::Vector3& p = *reinterpret_cast<const Ryn::Vector3*>(
                reinterpret_cast<const uint8_t*>(positions.data) + size_t{i} * positions.stride);
            // The first vertex sets both corners. Growing from the zero box would pull in the
            // origin: x values 2 and 5 would give 0 to 5 instead of 2 to 5.
            if (first) {
                boxMin_ = boxMax_ = p;
                first = false;
                continue;
            }
            boxMin_ = Ryn::Vector3(std::min(boxMin_.x, p.x), std::min(boxMin_.y, p.y), std::min(boxMin_.z, p.z));
            boxMax_ = Ryn::Vector3(std::max(boxMax_.x, p.x), std::max(boxMax_.y, p.y), std::max(boxMax_.z, p.z));
        }
    }
}

// Failed textures are copied out before the level definitions are destroyed, since the list
// belongs to them. With those gone, a further call adds no failures twice.
void KorvexIndexedMeshLODDefinition::CompleteLoading(Ryn::Display& display) {
    for (const auto& level : levelDefinitions_) {
        level->ApplyTextures();
        const std::vector<KorvexMeshTextureEntry>& failed = level->GetFailedTextures();
        failedTextures_.insert(failedTextures_.end(), failed.begin(), failed.end());
    }
    levelDefinitions_.clear();
    // A later level's material gives way to the first equal one of an earlier level.
    for (size_t i = 1; i < levels_.size(); ++i) {
        LodLevel& level = levels_[i];
        KorvexMaterialArray::Handle shared = nullptr;
        // When no array can be made, the level simply keeps its own materials.
        if (!KorvexMaterialArray::Create(shared, level.chunkCount)) continue;
        for (uint32_t j = 0; j < level.chunkCount; ++j) {
            Ryn::Material* material = level.materials->Get(j);
            Ryn::Material* equal = nullptr;
            // Levels are handled in ascending order, so equal materials in levels 0, 1 and 2 all
            // end as the one of level 0. Equal materials within one level stay separate unless an
            // earlier level has a match.
            for (size_t e = 0; e < i && equal == nullptr; ++e) {
                for (uint32_t k = 0; k < levels_[e].chunkCount && equal == nullptr; ++k) {
                    Ryn::Material* earlier = levels_[e].materials->Get(k);
                    if (earlier != nullptr && material != nullptr && earlier->GetKind() == material->GetKind() &&
                        material->Equals(*earlier))
                        equal = earlier;
                }
            }
            // Null entries are appended too, because chunk j draws with material j and a gap would
            // shift the rest.
            KorvexMaterialArray::Append(shared, equal != nullptr ? equal : material);
        }
        KorvexMaterialArray::Assign(level.materials, shared);
        KorvexMaterialArray::Release(shared);
    }
    // The base part still holds the material array from before the merge, so the level is shown
    // again.
    if (!distances_.empty()) ShowLevel(levels_[distances_.size() - 1]);
    PrepareAllLevels(display);
}

void KorvexIndexedMeshLODDefinition::PrepareAllLevels(Ryn::Display& display) {
    for (const LodLevel& level : levels_) {
        for (uint32_t j = 0; j < level.chunkCount; ++j) {
            // A chunk's refusal is the display's to report.
            if (Ryn::GeometryChunk* chunk = level.chunks->Get(j)) chunk->InitializeBuffers(display, true);
        }
    }
}

// The comparison is exact, relying on level names being kept in lower case. A "collision" entry
// whose index names no level is passed over. With three distances and no such entry the result is
// 2.
uint32_t KorvexIndexedMeshLODDefinition::FixedLevel() const {
    for (const LodNamedLevel& named : namedLevels_) {
        if (named.name.View() == "collision" && named.level < levels_.size()) return named.level;
    }
    return distances_.empty() ? 0 : static_cast<uint32_t>(distances_.size() - 1);
}

// Counts run across all bones: two items for vertex 7 from one bone and one from another give 3.
// The result is 0 when no item matches.
uint32_t KorvexIndexedMeshLODDefinition::MaxItemsPerVertex(uint32_t level, uint32_t chunk,
                                                           uint32_t vertexCount) const {
    std::vector<uint32_t> counts(vertexCount);
    uint32_t most = 0;
    for (const LodBone& bone : bones_) {
        if (level >= bone.levels.size()) continue;
        for (const LodInfluenceList& list : bone.levels[level]) {
            if (list.chunk != chunk) continue;
            for (const LodInfluenceItem& item : list.items) {
                // Items naming a vertex outside the chunk are skipped.
                if (item.vertex >= vertexCount) continue;
                most = std::max(most, ++counts[item.vertex]);
            }
        }
    }
    return most;
}

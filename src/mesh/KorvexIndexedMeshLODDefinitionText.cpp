// Assembling a LOD mesh from a ".lm.txt" description, which names one indexed mesh per level.
#include "mesh/KorvexIndexedMeshLODDefinition.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "mesh/IndexedMeshParts.h"
#include "os/Assert.h"
#include "ryn/ConfigParser.h"

using namespace LodMeshFormat;
using IndexedMeshParts::FolderPart;

namespace {

// There is no minus sign, exponent letter or space in this set, so a heading such as "-5" or "1e3"
// counts as a level name and not as a distance.
constexpr std::string_view kDistanceCharacters = "1234567890.";
// The version line's number times this, truncated.
constexpr int kTextVersion = 100;

// An empty text passes too, since it has no character outside the set. The distance loop then
// leaves it to GetFloat to accept or refuse, and the named loop refuses it.
bool OnlyDistanceCharacters(std::string_view text) {
    return text.find_first_not_of(kDistanceCharacters) == std::string_view::npos;
}

// The result is the squared length of the box diagonal. Results are compared with each other here,
// and squares keep the same order without a square root: sides of 3, 4 and 0 give 25, not 5.
float Diagonal(const Ryn::Vector3& min, const Ryn::Vector3& max) { return (max - min).LengthSquared(); }

// What each level made from the level definition holds: the geometry, and
// the influences that the bone table copies for every level.
uint64_t LoadedBytes(const KorvexIndexedMeshDefinition& level) {
    // Influences are charged at the size of the structures they are copied into, on top of the
    // level's own memory. A null influence adds nothing here, because AddLevel or
    // AddLevelInfluences refuses the level for it later.
    uint64_t bytes = level.GetMemorySize();
    for (uint32_t k = 0; k < level.GetInfluenceCount(); ++k) {
        if (const Ryn::InfluenceDefinition* influence = level.GetInfluenceByIndex(k)) {
            for (const Ryn::InfluenceList& list : influence->lists)
                bytes += sizeof(LodInfluenceList) + list.items.size() * sizeof(LodInfluenceItem);
        }
    }
    return bytes;
}

}  // namespace

// Working state for one ParseText call, handed to each AddLevel. files and levelBytes run parallel
// to levels_, so a position found in files is also a level index, and the three must grow
// together. A file shared by two distance levels is listed twice.
struct KorvexIndexedMeshLODDefinition::TextContext {
    Ryn::Display* display;
    Ryn::MaterialManager* materials;
    Ryn::Resource* resource;
    std::string folder;  // the description's folder: level files are beside it
    uint32_t defaultVertexColour;
    std::vector<std::string> files;  // the file of each level
    std::vector<uint64_t> levelBytes;  // what each level counts against kMaxDescribedBytes
    // Stays at or below kMaxDescribedBytes, so the room left can be found by subtraction without
    // wrapping below zero.
    uint64_t bytes = 0;                // their sum
};

// Walks the "mesh" entries once, with two loops: distance levels first, then named levels, the
// entry that ends the first loop being the first one of the second. Distance level i is therefore
// levels_[i], and files that only named levels use come after them. Members are filled during the
// walk, so a result other than kMeshSuccess can leave levels already added.
int KorvexIndexedMeshLODDefinition::ParseText(Ryn::Display* display, Ryn::MaterialManager* materials,
                                              Ryn::Resource* resource, const char* fileName,
                                              uint32_t defaultVertexColour) {
    if (fileName == nullptr) return kMeshNotMade;
    // A resource with a database has the description looked up there. Otherwise fileName is opened
    // directly and must be a regular file.
    Ryn::ResourceDatabase* database = resource != nullptr ? resource->GetDatabase() : nullptr;
    Ryn::File file;
    const int opened = database != nullptr ? database->OpenFile(fileName, file)
                                           : file.Open(fileName, Ryn::File::kRead | Ryn::File::kRegularOnly);
    Ryn::ConfigParser parser;
    if (opened != 0) return kMeshNoData;
    if (parser.Parse(file) != Ryn::ConfigParser::kOk) {
        textFault_ = {fileName, parser.GetError()};
        return kMeshNoData;
    }
    // Compared as a float: a number far beyond int's range is only a wrong
    // version, and truncated it gives kTextVersion exactly in [100, 101).
    const float version = parser.GetVersion() * 100.0f;
    // The negated range also refuses a NaN, for which both comparisons are false. A version of 1.0
    // gives 100 and passes, while 2.0 gives 200 and does not.
    if (!(version >= kTextVersion && version < kTextVersion + 1)) return kMeshBadVersion;
    const Ryn::ConfigData* root = parser.GetRoot();
    const uint32_t meshCount = root->Count("mesh");
    if (meshCount == 0) return kMeshBadChunk;
    // The count comes from the description, so the reservation is capped. The limits themselves
    // are enforced inside the loops.
    levels_.reserve(std::min(meshCount, kMaxDescribedLevels));
    namedLevels_.reserve(std::min(meshCount, kMaxDescribedLevels));

    // Level files are named relative to the description (or to the
    // resource, whose database finds them).
    const std::string_view base = resource != nullptr ? resource->GetName().View() : std::string_view(fileName);
    TextContext t{display, materials, resource, std::string(FolderPart(base)), defaultVertexColour, {}, {}, 0};
    const Ryn::ConfigData* entry = root->FindNext("mesh", nullptr);
    for (; entry != nullptr && OnlyDistanceCharacters(entry->GetValue(0)); entry = root->FindNext("mesh", entry)) {
        float distance;
        const Ryn::ConfigData* name = entry->Find("name");
        if (!entry->GetFloat(0, distance) || name == nullptr || name->GetValueCount() != 1) return kMeshBadChunk;
        // Each distance is beyond the one before.
        if (!distances_.empty() && !(distance > distances_.back())) return kMeshBadChunk;
        // Tested before AddLevel, so one distance too many is refused without loading its file.
        if (distances_.size() == kMaxDescribedLevels) return kMeshBadChunk;
        // The very first level is added with copyFirst set, as the pattern for the later ones. The
        // distance is stored after the level succeeds, which keeps distances_ and levels_ equally
        // long throughout this loop.
        if (int r = AddLevel(t, name->GetValue(0), levels_.empty())) return r;
        distances_.push_back(distance);
    }
    // At least one distance level is required. The named loop can then pass copyFirst as false,
    // and distances_.size() - 1 further down cannot wrap.
    if (distances_.empty()) return kMeshBadChunk;
    for (; entry != nullptr; entry = root->FindNext("mesh", entry)) {
        LodNamedLevel named;
        // Lower case makes the duplicate test ignore case, and lets FixedLOD in the instance find
        // "Collision" when it compares with "collision".
        named.name = Ryn::PString(Ryn::AsciiLowerCopy(entry->GetValue(0)));
        // Distance levels come first: a distance here is out of place.
        if (OnlyDistanceCharacters(named.name.View())) return kMeshBadChunk;
        if (namedLevels_.size() == kMaxDescribedLevels) return kMeshBadChunk;
        for (const LodNamedLevel& other : namedLevels_) {
            if (other.name == named.name) return kMeshBadChunk;
        }
        const Ryn::ConfigData* name = entry->Find("name");
        if (name == nullptr || name->GetValueCount() != 1) return kMeshBadChunk;
        if (const Ryn::ConfigData* animated = entry->Find("animated")) {
            uint32_t flag;
            if (!animated->GetUInt(0, flag) || animated->GetValueCount() != 1) return kMeshBadChunk;
            named.animated = flag != 0;
        }
        const std::string file(name->GetValue(0));
        // A name whose file is already in use points at that level instead of adding one. With
        // files a and b loaded, a name for b gets level 1 and levels_ stays at two.
        const auto used = std::find(t.files.begin(), t.files.end(), file);
        if (used != t.files.end()) {
            named.level = static_cast<uint32_t>(used - t.files.begin());
        } else {
            if (int r = AddLevel(t, file, false)) return r;
            named.level = static_cast<uint32_t>(levels_.size() - 1);
        }
        namedLevels_.push_back(std::move(named));
    }

    name_ = Ryn::PString(fileName);
    levelCount_ = static_cast<uint32_t>(levels_.size());
    offset_ = 0.0f;
    multiplier_ = 1.0f;
    calcPoint_ = LodCalcPoint::kCenter;
    animationCutOff_ = renderCutOff_ = attachmentCutOff_ = 0.0f;
    const std::pair<std::string_view, float*> floats[] = {{"offset", &offset_},
                                                          {"multiplier", &multiplier_},
                                                          {"animationCutOff", &animationCutOff_},
                                                          {"renderCutOff", &renderCutOff_},
                                                          {"attachmentCutOff", &attachmentCutOff_}};
    // Each key is optional and keeps its default when absent. A key that is present must hold
    // exactly one finite number, or the description is refused.
    for (const auto& [key, field] : floats) {
        const Ryn::ConfigData* value = root->Find(key);
        if (value != nullptr && (value->GetValueCount() != 1 || !value->GetFloat(0, *field) || !std::isfinite(*field)))
            return kMeshBadChunk;
    }
    // Text other than near or far, compared without regard to case, leaves the centre in place and
    // raises no error.
    if (const Ryn::ConfigData* value = root->Find("calcPoint")) {
        const std::string text = Ryn::AsciiLowerCopy(value->GetValue(0));
        if (text == "near") calcPoint_ = LodCalcPoint::kNear;
        else if (text == "far") calcPoint_ = LodCalcPoint::kFar;
    }
    // Shows the last distance level, even when named levels follow it: with three distances and
    // one extra file this is levels_[2], not levels_[3].
    ShowLevel(levels_[distances_.size() - 1]);
    CollectCullPoints();
    return kMeshSuccess;
}

// Adds one level, either by sharing a file already loaded or by loading it. On success levels_,
// t.files and t.levelBytes each grow by one; on failure none of them does.
int KorvexIndexedMeshLODDefinition::AddLevel(TextContext& t, std::string_view file, bool copyFirst) {
    // The name comes from the description and is joined to its folder below, so this test has to
    // come before a file is opened.
    if (file.empty() || !Ryn::File::StaysInside(std::string(file).c_str())) return kMeshBadChunk;
    const uint32_t index = static_cast<uint32_t>(levels_.size());
    KORVEX_ASSERT(t.files.size() == index && t.levelBytes.size() == index);
    // A file loaded before is not loaded again: the new level shares its geometry.
    const auto loaded = std::find(t.files.begin(), t.files.end(), file);
    if (loaded != t.files.end()) {
        const size_t from = static_cast<size_t>(loaded - t.files.begin());
        // A shared level is charged again, since its influences are copied once more for each
        // bone. Subtracting from the limit avoids an overflow that adding the two sums could
        // cause.
        if (t.levelBytes[from] > kMaxDescribedBytes - t.bytes) return kMeshBadChunk;
        for (LodBone& bone : bones_) {
            bone.levels.resize(size_t{index} + 1);
            bone.levels[index] = bone.levels[from];
        }
        LodLevel shared = levels_[from];
        levels_.push_back(std::move(shared));
        t.files.emplace_back(file);
        t.levelBytes.push_back(t.levelBytes[from]);
        t.bytes += t.levelBytes[from];
        return kMeshSuccess;
    }
    auto level = std::make_unique<KorvexIndexedMeshDefinition>(options_);
    // The first level gets no shared table because boneNames_ is filled from that level further
    // down.
    if (!copyFirst) level->SetSharedBoneTable(&boneNames_);
    const std::string path = t.folder.empty() ? std::string(file) : t.folder + "/" + std::string(file);
    // The last six characters, the length of ".imtxt", choose the loader. The size test keeps the
    // subtraction from wrapping on a shorter path.
    const bool text = path.size() >= 6 && Ryn::AsciiLowerCopy(std::string_view(path).substr(path.size() - 6)) == ".imtxt";
    int result;
    if (text) {
        result = level->LoadTextDescription(t.display, t.materials, t.resource, path.c_str(), t.defaultVertexColour);
    } else {
        result = level->OpenFile(t.resource, path.c_str());
        if (result == kMeshSuccess)
            result = level->Read(t.display, t.materials, t.resource, path.c_str(), t.defaultVertexColour);
    }
    if (result != kMeshSuccess) {
        textFault_ = level->GetTextFault();
        return result;
    }
    const uint64_t bytes = LoadedBytes(*level);
    if (bytes > kMaxDescribedBytes - t.bytes) return kMeshBadChunk;

    if (copyFirst) {
        position_ = level->GetPosition();
        orientation_ = level->GetOrientation();
        boxMin_ = level->GetBoxMin();
        boxMax_ = level->GetBoxMax();
        std::copy(level->GetOrientedBoxCorners(), level->GetOrientedBoxCorners() + 8, orientedBox_);
        points_.resize(level->GetPointCount());
        for (uint32_t p = 0; p < level->GetPointCount(); ++p) MeshDataRecord::Assign(points_[p], level->GetPoint(p));
        if (level->GetSkeleton() != nullptr)
            skeleton_.reset(static_cast<Ryn::ParticleBone*>(level->GetSkeleton()->CreateInstance()));
        // bones_ and boneNames_ are filled in influence order. AddLevelInfluences depends on that
        // order, as it pairs later levels with the bones by position.
        bones_.clear();
        boneNames_.clear();
        for (uint32_t k = 0; k < level->GetInfluenceCount(); ++k) {
            const Ryn::InfluenceDefinition* influence = level->GetInfluenceByIndex(k);
            if (influence == nullptr) return kMeshBadChunk;
            LodBone bone;
            bone.name = influence->boneName;
            bone.parent = influence->parentName;
            bone.position = {influence->position.x, influence->position.y, influence->position.z};
            bone.orientation = influence->orientation;
            bones_.push_back(std::move(bone));
            boneNames_.push_back(influence->boneName);
        }
        hasBoneTable_ = !bones_.empty();
    } else if (level->GetPointCount() != points_.size() || level->GetInfluenceCount() != bones_.size()) {
        return kMeshBadChunk;
    }

    LodLevel record;
    record.chunkCount = level->GetChunkCount();
    record.totalVertices = level->GetTotalVertices();
    record.totalFaces = level->GetTotalFaces();
    record.hardwareAnimation = level->GetHardwareAnimation();
    KorvexChunkArray::Assign(record.chunks, level->GetChunks());
    KorvexMaterialArray::Assign(record.materials, level->GetMaterials());
    // The box with the longer diagonal is taken whole; the boxes are not merged. For the first
    // level both sides are equal and nothing changes.
    if (Diagonal(level->GetBoxMin(), level->GetBoxMax()) > Diagonal(boxMin_, boxMax_)) {
        boxMin_ = level->GetBoxMin();
        boxMax_ = level->GetBoxMax();
    }
    if (!bones_.empty()) {
        if (int r = AddLevelInfluences(*level, index)) return r;
    }
    for (uint32_t j = 0; j < record.chunkCount; ++j) {
        record.chunkBoneNames.push_back(level->GetChunkBoneName(j));
        record.chunkFloats.push_back(0.0f);
    }
    levels_.push_back(std::move(record));
    levelDefinitions_.push_back(std::move(level));
    t.files.emplace_back(file);
    t.levelBytes.push_back(bytes);
    t.bytes += bytes;
    return kMeshSuccess;
}

// Influence k must carry the name of bones_[k], so the same bones in a different order are refused
// too. It runs before the level is in levels_; index is the place the level is about to take.
int KorvexIndexedMeshLODDefinition::AddLevelInfluences(const KorvexIndexedMeshDefinition& level, uint32_t index) {
    for (uint32_t k = 0; k < bones_.size(); ++k) {
        const Ryn::InfluenceDefinition* influence = level.GetInfluenceByIndex(k);
        if (influence == nullptr || influence->boneName != bones_[k].name) return kMeshBadChunk;
        LodBone& bone = bones_[k];
        if (bone.levels.size() <= index) bone.levels.resize(index + size_t{1});
        for (const Ryn::InfluenceList& list : influence->lists) {
            LodInfluenceList copy;
            copy.chunk = list.chunk;
            copy.items.reserve(list.items.size());
            for (const Ryn::InfluenceItem& item : list.items) {
                LodInfluenceItem i;
                i.vertex = item.vertex;
                i.weight = item.weight;
                std::copy(item.offset, item.offset + 3, i.offset);
                copy.items.push_back(i);
            }
            bone.levels[index].push_back(std::move(copy));
        }
    }
    return kMeshSuccess;
}

// Loading the meshes and animations that a configuration's tags name, for
// the checks: the rules of which files load, what is reported and which mesh
// an animation is checked against (the one loaded last, whoever asked for
// it). The mesh data comes from CheckMeshSource.
#include <algorithm>
#include <cstring>

#include "check/CheckMessages.h"
#include "check/CheckMeshSource.h"
#include "check/Container.h"
#include "check/ContentFiles.h"
#include "check/DataManager.h"
#include "check/ErrorHandler.h"
#include "core/InstallPaths.h"
#include "core/PathHelpers.h"
#include "ryn/File.h"

namespace DUZIri {
namespace {

// Kinds whose LOD meshes are not judged for their benefit.
const char* const kKindsWithoutLODChecks[] = {"traincar", "bogey", "interior", "pantograph", "drivercharacter"};
// The lowest LOD should not be cheaper than this.
constexpr int32_t kLowestLODMinimumPolygons = 300;

// The extension after the last dot of the last path component; empty when there is none.
std::string_view ExtensionOf(std::string_view path) {
    const size_t slash = path.rfind('/');
    const size_t dot = path.rfind('.');
    if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return {};
    return path.substr(dot + 1);
}

std::string LowerAscii(std::string text) {
    ToLowerAscii(text);
    return text;
}

// The path without its first component; the whole path when it has one only.
std::string WithoutFirstComponent(const std::string& path) {
    const size_t slash = path.find('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string AfterLastSlash(const std::string& name) {
    const size_t slash = name.find_last_of("/\\");
    return slash == std::string::npos ? name : name.substr(slash + 1);
}

// The kind of the configuration the container belongs to.
Ryn::PString ConfigurationKind(const Container& container) {
    const Container* node = &container;
    while (node->parent && !node->wholeConfiguration) node = node->parent;
    return node->name;
}

void File(bool error, const char* id, std::initializer_list<MessageArg> args, const Container* owner) {
    ErrorHandler* handler = ErrorHandler::Instance();
    if (!handler) return;
    if (error)
        handler->AddError(CheckMessage(id, args), owner);
    else
        handler->AddWarning(CheckMessage(id, args), owner);
}

// Descriptors are read a line at a time, at most this many bytes a line, and
// only this far: a descriptor is a few lines of settings.
constexpr int kDescriptorLineBytes = 512;
constexpr int64_t kMaxDescriptorBytes = 64 * 1024;
constexpr char kPrimaryKey[] = "Primary=";

// The lower-cased name on the descriptor's first "Primary=" line; false when
// the descriptor is not in the content folder or has no such line.
bool DescriptorPrimary(const std::string& contentFolder, const std::string& descriptor, std::string* image) {
    std::string path;
    if (!FindContentFile(contentFolder, descriptor, &path)) return false;
    Ryn::File file;
    if (file.Open(path.c_str(), Ryn::File::kRead | Ryn::File::kRegularOnly) != 0) return false;
    char line[kDescriptorLineBytes];
    while (file.Tell() < kMaxDescriptorBytes) {
        const char* read = file.ReadLine(line, sizeof line);
        if (!*read) return false;
        if (std::strncmp(read, kPrimaryKey, sizeof kPrimaryKey - 1) != 0) continue;
        *image = read + sizeof kPrimaryKey - 1;
        while (!image->empty() && std::strchr(" \t\r\n", image->back())) image->pop_back();
        *image = LowerAscii(*image);
        return true;
    }
    return false;
}

// Each texture: the image its descriptor names must be there, and the
// texture must have loaded.
void CheckTextures(const std::string& contentFolder, const std::vector<CheckMeshTexture>& textures,
                   const std::string& meshPath, const Container* owner) {
    const std::string shownMesh = WithoutFirstComponent(meshPath);
    for (const CheckMeshTexture& texture : textures) {
        const std::string shownTexture = WithoutFirstComponent(texture.name);
        std::string descriptor = texture.name;
        if (HasExtensionIgnoreCase(descriptor, "texture")) descriptor += ".txt";
        std::string image;
        if (HasExtensionIgnoreCase(descriptor, "txt") && DescriptorPrimary(contentFolder, descriptor, &image)) {
            const size_t slash = descriptor.rfind('/');
            const std::string beside = slash == std::string::npos ? image : descriptor.substr(0, slash + 1) + image;
            std::string found;
            if (!FindContentFile(contentFolder, beside, &found))
                File(true, "$tet_mesh_load_texture", {image.c_str(), shownTexture.c_str(), shownMesh.c_str()}, owner);
        }
        if (!texture.loaded)
            File(true, "$tet_mesh_load_texture",
                 {AfterLastSlash(texture.name).c_str(), shownTexture.c_str(), shownMesh.c_str()}, owner);
    }
}

}  // namespace

std::string DataManager::PathInAssetFolder(const std::string& path) const {
    if (assetFolder.empty() || path.size() <= assetFolder.size()) return path;
    size_t cut = assetFolder.size();
    while (cut < path.size() - 1 && (path[cut] == '/' || path[cut] == '\\')) ++cut;
    return path.substr(cut);
}

CheckMesh* DataManager::LoadMeshForCheck(const std::string& file, Container* container) {
    std::string path = file;
    std::replace(path.begin(), path.end(), '\\', '/');
    if (ExtensionOf(path).empty()) return nullptr;
    if (IsAbsolutePath(file.c_str())) {
        // Inside the content folder it names an asset file; outside it stays
        // absolute, which no resource lookup answers.
        std::string relative;
        const std::string contentFolder = GetContentFolderPath(assetName);
        if (!contentFolder.empty() &&
            MakeRelativeIfInside(NormalizeInstallPath(contentFolder), NormalizeInstallPath(path), &relative) &&
            !relative.empty())
            path = relative;
    }
    const std::string_view extension = ExtensionOf(path);
    // A failed load is a mesh problem of the asset; the load filed what it found.
    auto keep = [&](std::unique_ptr<CheckMesh> mesh) -> CheckMesh* {
        if (!mesh) {
            meshProblemReported = true;
            return nullptr;
        }
        return Store(container, std::move(mesh));
    };
    std::vector<int32_t> lods;
    if (EqualsIgnoreCaseAscii(extension, "im")) return keep(LoadIndexedMesh(path, container, &lods));
    if (EqualsIgnoreCaseAscii(extension, "lm")) {
        CheckMesh* mesh = keep(LoadLODMesh(path, container, &lods));
        if (mesh) CheckLODPerformance(*mesh, lods, container);
        return mesh;
    }
    if (EqualsIgnoreCaseAscii(extension, "txt")) {
        if (!EqualsIgnoreCaseAscii(ExtensionOf(std::string_view(path).substr(0, path.size() - 4)), "lm")) return nullptr;
        return keep(LoadLODMesh(path, container, &lods));
    }
    if (EqualsIgnoreCaseAscii(extension, "pm")) {
        meshProblemReported = true;
        File(ObsoleteBuildCode() >= kCurrentFormBuildCode, "$tet_dm_unsupportedformat", {}, container);
        // Loaded and dropped: a missing file is still reported.
        LoadIndexedMesh(path, container, &lods);
        return nullptr;
    }
    if (EqualsIgnoreCaseAscii(extension, "kin")) {
        if (currentMesh_ && currentMesh_->loaded) {
            CheckAnimation(*currentMesh_, path, container);
        } else if (!meshProblemReported && !aliasSeen) {
            meshProblemReported = true;
            File(true, "$tet_dm_animationfailed", {path.c_str()}, container);
        }
        return nullptr;
    }
    return nullptr;
}

std::unique_ptr<CheckMesh> DataManager::LoadIndexedMesh(const std::string& path, Container* container,
                                                        std::vector<int32_t>* lodPolygonCounts) {
    CheckMeshSource& source = GetCheckMeshSource();
    const std::string contentFolder = GetContentFolderPath(assetName);
    const std::string lower = LowerAscii(path);
    const MeshResourceKind kind = source.FindResource(contentFolder, lower);
    if (kind == MeshResourceKind::kProgressive) {
        auto mesh = std::make_unique<CheckMesh>();
        mesh->filePath = path;
        return mesh;
    }
    if (kind != MeshResourceKind::kGeometry) {
        if (!(kind == MeshResourceKind::kNone && (!container || aliasSeen)))
            File(true, "$tet_mesh_load_mesh", {PathInAssetFolder(path).c_str()}, container);
        return nullptr;
    }
    return LoadGeometry(path, lower, false, container, lodPolygonCounts);
}

std::unique_ptr<CheckMesh> DataManager::LoadLODMesh(const std::string& path, Container* container,
                                                    std::vector<int32_t>* lodPolygonCounts) {
    CheckMeshSource& source = GetCheckMeshSource();
    const std::string contentFolder = GetContentFolderPath(assetName);
    const std::string lower = LowerAscii(path);
    if (source.FindResource(contentFolder, lower) == MeshResourceKind::kNone) {
        if (container && !aliasSeen)
            File(true, "$tet_mesh_load_mesh", {WithoutFirstComponent(path).c_str()}, container);
        return nullptr;
    }
    return LoadGeometry(path, lower, true, container, lodPolygonCounts);
}

std::unique_ptr<CheckMesh> DataManager::LoadGeometry(const std::string& path, const std::string& lower, bool lod,
                                                     Container* container, std::vector<int32_t>* lodPolygonCounts) {
    CheckMeshGeometry geometry;
    const std::string contentFolder = GetContentFolderPath(assetName);
    const MeshLoadResult result = GetCheckMeshSource().LoadGeometry(contentFolder, lower, lod, &geometry);
    if (result != MeshLoadResult::kLoaded) {
        // A load without an owner is a builder's: the walk loads the file again and reports it.
        if (!container) return nullptr;
        File(true, "$tet_mesh_initialise_mesh", {WithoutFirstComponent(path).c_str()}, container);
        // Where a description is to blame, the file and line to mend.
        if (!geometry.faultFile.empty())
            File(true, "$tet_mesh_description_fault",
                 {WithoutFirstComponent(geometry.faultFile).c_str(), geometry.fault.c_str()}, container);
        return nullptr;
    }
    auto mesh = std::make_unique<CheckMesh>();
    mesh->filePath = path;
    mesh->loaded = true;
    for (const std::string& name : geometry.attachmentNames)
        mesh->attachmentNames.emplace_back(AfterLastSlash(name).c_str());
    mesh->particleNames = std::move(geometry.particleNames);
    *lodPolygonCounts = std::move(geometry.lodPolygonCounts);
    if (container) CheckTextures(contentFolder, geometry.textures, path, container);
    return mesh;
}

CheckMesh* DataManager::Store(const Container* container, std::unique_ptr<CheckMesh> mesh) {
    if (!mesh) return nullptr;
    if (currentMesh_) currentMesh_->current = false;
    auto& kept = loadedMeshes_[container];
    kept = std::move(mesh);
    kept->current = true;
    currentMesh_ = kept.get();
    return currentMesh_;
}

const CheckMesh* DataManager::KeepLoadedMesh(const Container* container, std::unique_ptr<CheckMesh> mesh) {
    return Store(container, std::move(mesh));
}

const CheckMesh* DataManager::FindLoadedMesh(const Container* container) const {
    auto it = loadedMeshes_.find(container);
    return it == loadedMeshes_.end() ? nullptr : it->second.get();
}

void DataManager::CheckLODPerformance(const CheckMesh& mesh, const std::vector<int32_t>& lodPolygonCounts,
                                      const Container* container) {
    if (!container || !container->parent) return;
    const Ryn::PString kind = ConfigurationKind(*container);
    for (const char* exempt : kKindsWithoutLODChecks)
        if (EqualsIgnoreCaseAscii(kind.c_str(), exempt)) return;
    const std::string shown = PathInAssetFolder(mesh.filePath);
    if (mesh.attachmentNames.empty() && mesh.animations.empty())
        File(false, "$tet_lm_performance_no_attachments", {shown.c_str()}, container);
    if (lodPolygonCounts.size() == 1) File(false, "$tet_lm_performance_single_lod", {shown.c_str()}, container);
    if (!lodPolygonCounts.empty() && lodPolygonCounts.back() < kLowestLODMinimumPolygons)
        File(false, "$tet_lm_performance_low_poly", {shown.c_str()}, container);
}

std::unique_ptr<CheckMesh> DataManager::LoadMeshWithoutOwner(const std::string& path) {
    std::vector<int32_t> lods;
    return LoadIndexedMesh(path, nullptr, &lods);
}

bool DataManager::LoadAnimationWithoutOwner(CheckMesh& mesh, const std::string& path) {
    return CheckAnimation(mesh, path, nullptr);
}

bool CheckMesh::HasAttachment(std::string_view name) const {
    return std::any_of(attachmentNames.begin(), attachmentNames.end(),
                       [&](const Ryn::PString& point) { return point.View() == name; });
}

bool CheckMesh::HasParticle(std::string_view name) const {
    return std::find(particleNames.begin(), particleNames.end(), name) != particleNames.end();
}

bool DataManager::CheckAnimation(CheckMesh& mesh, const std::string& path, Container* container) {
    int32_t frameValue = 0;
    const std::string lower = LowerAscii(path);
    const char* problem = nullptr;
    switch (GetCheckMeshSource().AddAnimation(mesh.filePath, lower, &frameValue)) {
        case AnimationResult::kAdded: mesh.animations.push_back({lower, frameValue}); return true;
        case AnimationResult::kNoAnimator: problem = "$tet_mesh_animationfailedmesh"; break;
        case AnimationResult::kSkeleton: problem = "$tet_mesh_animationfailedskeleton"; break;
        case AnimationResult::kResource: problem = "$tet_mesh_animationfailedres"; break;
        case AnimationResult::kObserver: problem = "$tet_mesh_animationfailedobserver"; break;
    }
    // Without an owner it is a builder's check: the walk checks the same file
    // on the same mesh and reports it, so filing it here would count it twice.
    if (container) File(true, problem, {path.c_str()}, container);
    return false;
}

}  // namespace DUZIri

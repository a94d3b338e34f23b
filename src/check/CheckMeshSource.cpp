/*
 * Gives the mesh checks a source that works from file names and the content folder alone, until
 * SetCheckMeshSource installs another. Lookups first confirm that the file exists, then classify
 * it by extension.
 */
#include "check/CheckMeshSource.h"

#include "check/ContentFiles.h"
#include "core/PathHelpers.h"

namespace DUZIri {
namespace {

class FileMeshSource final : public CheckMeshSource {
public:
    MeshResourceKind FindResource(const std::string& contentFolder, const std::string& lowerName) override {
        // A name that is absolute, climbs out of the folder or crosses a link is no resource.
        std::string found;
        if (!FindContentFile(contentFolder, lowerName, &found))
            return MeshResourceKind::kNone;
        // An existing file with an unlisted extension yields kOther; kNone is kept for files not
        // found.
        return MeshResourceKindOf(lowerName);
    }
    MeshLoadResult LoadGeometry(const std::string&, const std::string&, bool, CheckMeshGeometry*) override {
        return MeshLoadResult::kFailed;
    }
    AnimationResult AddAnimation(const std::string&, const std::string&, int32_t*) override {
        return AnimationResult::kNoAnimator;
    }
};

FileMeshSource g_fileSource;
CheckMeshSource* g_source = nullptr;

}  // namespace

// The installed source is borrowed, not owned, so it must outlive its use here or be replaced with
// null first.
CheckMeshSource& GetCheckMeshSource() { return g_source ? *g_source : g_fileSource; }

void SetCheckMeshSource(CheckMeshSource* source) { g_source = source; }

MeshResourceKind MeshResourceKindOf(const std::string& name) {
    if (HasExtensionIgnoreCase(name, "pm")) return MeshResourceKind::kProgressive;
    // "lm.txt" is tested as a whole, so other text files remain kOther.
    if (HasExtensionIgnoreCase(name, "im") || HasExtensionIgnoreCase(name, "lm") || HasExtensionIgnoreCase(name, "lm.txt"))
        return MeshResourceKind::kGeometry;
    return MeshResourceKind::kOther;
}

}  // namespace DUZIri

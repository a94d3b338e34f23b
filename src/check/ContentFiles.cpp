/*
 * Finds an asset's files on disk and tells whether its content folder is packed, taking the asset
 * under check from the DataManager. Both file searches share one index of folder listings, and the
 * packed state is remembered for the content folder asked about last. BeginAssetFileLookups has to
 * run when a new check starts, or answers from the check before would still be served.
 */
#include "check/ContentFiles.h"

#include "check/DataManager.h"
#include "core/InstallPaths.h"
#include "ryn/File.h"
#include "ryn/FileCase.h"

namespace DUZIri {

namespace {
Ryn::FileCaseIndex& AssetFileListings() {
    static Ryn::FileCaseIndex listings;
    return listings;
}

// Whether the content folder is packed, asked once per check and content
// folder: like the listings, it does not change while a check runs.
struct PackedAnswer {
    bool known = false;
    Ryn::PString contentFolder;
    bool packed = false;
};

PackedAnswer& LastPackedAnswer() {
    static PackedAnswer answer;
    return answer;
}
}  // namespace

bool AssetIsPacked(const DataManager& data) {
    if (data.assetName.IsEmpty()) return false;
    PackedAnswer& answer = LastPackedAnswer();
    // The remembered answer holds for one content folder name only, so another asset asks the disk
    // again.
    if (answer.known && answer.contentFolder == data.assetName) return answer.packed;
    const std::string folder = GetContentFolderPath(data.assetName);
    if (folder.empty()) return false;
    answer.packed = Ryn::File::Exists(WithExtension(folder.c_str(), kPackedArchiveExtension).c_str()) == 0;
    answer.contentFolder = data.assetName;
    answer.known = true;
    return answer.packed;
}

std::string WithExtension(const char* name, const char* extension) {
    std::string path(name ? name : "");
    for (char& c : path)
        if (c == '\\') c = '/';
    const size_t slash = path.rfind('/');
    const size_t dot = path.rfind('.');
    // A dot in a folder name is no extension: with ".gs", "a.b\c" gives "a.b/c.gs" and "a/c.im"
    // gives "a/c.gs".
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) path.resize(dot);
    return path + extension;
}

bool FindAssetFile(const DataManager& data, const std::string& name, std::string* found) {
    // The name is tested alone, before the asset's folder is put in front of it.
    if (data.assetName.IsEmpty() || !Ryn::File::StaysInside(name.c_str())) return false;
    const std::string contentFolder = GetContentFolderPath(data.assetName);
    if (contentFolder.empty()) return false;
    // The asset's folder is where the data manager placed it; the name is data.
    const std::string base = Ryn::File::Join(contentFolder.c_str(), data.assetFolder.c_str());
    std::string path;
    if (!AssetFileListings().Find(base, name, &path)) return false;
    if (found) *found = path;
    return true;
}

bool FindContentFile(const std::string& contentFolder, const std::string& name, std::string* found) {
    if (contentFolder.empty()) return false;
    return AssetFileListings().Find(contentFolder, name, found);
}

void BeginAssetFileLookups() {
    AssetFileListings().BeginRun();
    LastPackedAnswer().known = false;
}

}  // namespace DUZIri

// The store's folders under the user-data folder: an asset's folder name,
// copies of folder trees, and renames and removals addressed by paths
// relative to the user-data folder, so that nothing outside it is touched.
#pragma once
#include <atomic>
#include <string>
#include <string_view>
#include <vector>

#include "soup/KUID.h"

// <F>: the KUID's spaced text with blanks made '_' ("kuid2_5_10_1", "kuid_-3_1234").
std::string AssetFolderName(const KUID& kuid);
// The KUID whose folder name this is; false for any other name.
bool ParseAssetFolderName(std::string_view name, KUID* kuid);

// Staging folders are siblings of the folders they become, named with this
// prefix; any left over from an interrupted change is dropped at open.
inline constexpr std::string_view kStagingPrefix = ".staging-";

class AssetFolders {
public:
    AssetFolders() = default;
    AssetFolders(const AssetFolders&) = delete;
    AssetFolders& operator=(const AssetFolders&) = delete;

    // Set before the first use; not changed while others use the object.
    void SetRoot(std::string userDataFolder) { root_ = std::move(userDataFolder); }

    const std::string& Root() const { return root_; }
    // The absolute path of a relative one; empty when it would leave the root.
    std::string Path(std::string_view relative) const;

    bool Exists(std::string_view relative) const;
    bool IsFolder(std::string_view relative) const;
    bool MakeFolder(std::string_view relative) const;
    // Fails when the target exists (a folder is never merged into another).
    bool Rename(std::string_view from, std::string_view to) const;
    // A file or a whole tree; true when nothing is left.
    bool Remove(std::string_view relative) const;
    // The names in a folder (files and folders), sorted; empty when unreadable.
    std::vector<std::string> List(std::string_view relative) const;

    // Copies the tree at an absolute source path to a new folder below the
    // root: regular files and folders; links to folders are not followed.
    // False, with the partial copy removed, when anything fails.
    bool CopyTreeIn(const std::string& source, std::string_view target) const;

    // A new name "<folder>/.staging-<n>-<name>" that does not exist yet;
    // callers on different threads get different names.
    std::string NewStagingPath(std::string_view folder, std::string_view name);

private:
    std::string root_;
    std::atomic<unsigned> stagingCounter_{0};
};

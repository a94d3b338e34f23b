/*
 * Keeps at most one use of a cached database per handle: opening gives back the old one first, and
 * a failed open leaves the handle empty.
 */
#include "mesh/ResourceDatabaseHandle.h"

#include <string>

#include "core/InstallPaths.h"
#include "mesh/ResourceDatabaseCache.h"

bool ResourceDatabaseHandle::Open(const Ryn::PString& folderName) {
    Release();
    if (folderName.IsEmpty()) {
        opened_ = true;
        return true;
    }
    const std::string folder = ContentFolderBase(folderName);
    if (folder.empty()) return false;
    database_ = ResourceDatabaseCache::Open(folderName, folder.c_str());
    opened_ = database_ != nullptr;
    return opened_;
}

void ResourceDatabaseHandle::Release() {
    ResourceDatabaseCache::Release(database_);
    // Cleared so that a second Release, such as the destructor's, passes null, which the cache
    // ignores.
    database_ = nullptr;
    opened_ = false;
}

#include "mesh/ResourceDatabaseHandle.h"

#include <string>

#include "core/InstallPaths.h"
#include "mesh/ResourceDatabaseCache.h"

namespace {

// The folder that holds the named content folder: the user-data folder or
// the install folder. Empty for a name that is not one folder of it.
std::string ContainingFolder(const Ryn::PString& folderName) {
    const std::string path = GetContentFolderPath(folderName);
    const std::string_view name = folderName.View();
    if (path.size() <= name.size() + 1 || path.compare(path.size() - name.size(), name.size(), name) != 0 ||
        path[path.size() - name.size() - 1] != '/')
        return {};
    return path.substr(0, path.size() - name.size() - 1);
}

}  // namespace

bool ResourceDatabaseHandle::Open(const Ryn::PString& folderName) {
    Release();
    if (folderName.IsEmpty()) {
        opened_ = true;
        return true;
    }
    const std::string folder = ContainingFolder(folderName);
    if (folder.empty()) return false;
    database_ = ResourceDatabaseCache::Open(folderName, folder.c_str());
    opened_ = database_ != nullptr;
    return opened_;
}

void ResourceDatabaseHandle::Release() {
    ResourceDatabaseCache::Release(database_);
    database_ = nullptr;
    opened_ = false;
}

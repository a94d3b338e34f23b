// A resource database: the files of one asset or content folder, found and
// opened by names taken from content in any case, never outside the
// database's root. While it lives, its name also names its root for the
// engine's file calls.
// The root is a folder, or an archive file whose files cannot be read here:
// a lookup in an archive is logged and finds nothing.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "ryn/PString.h"
#include "ryn/Resource.h"

class KorvexResourceDatabase : public Ryn::ResourceDatabase {
public:
    // Registers the root under the name, a folder whether or not it exists;
    // the destructor removes it.
    KorvexResourceDatabase(const Ryn::PString& name, std::string mountedPath, bool archive = false);
    ~KorvexResourceDatabase() override;
    KorvexResourceDatabase(const KorvexResourceDatabase&) = delete;
    KorvexResourceDatabase& operator=(const KorvexResourceDatabase&) = delete;

    const Ryn::PString& GetName() const { return name_; }
    // The root: the folder's path, or the archive file's.
    const std::string& GetMountedPath() const { return mountedPath_; }
    bool IsArchive() const { return archive_; }
    // Read it only while no other thread opens or releases the name.
    int32_t GetUseCount() const { return uses_; }

    // Whether a file or folder of that name lies below the root.
    bool Exists(const char* name) const;
    // Its path on disk, empty when it does not lie below the root.
    std::string GetFileName(const char* name) const;
    // The engine's way to the same path: false when GetFileName finds nothing.
    bool FindFile(std::string_view name, std::string* realPath) const override;
    // Opens the file found so, walking down from the root again without
    // following a link on any step: a folder swapped for a link since the
    // lookup cannot lead the open outside the root.
    int OpenFile(std::string_view name, Ryn::File& file) const override;
    // The names, in name order, of the entries matching the pattern's last
    // part ("meshes/*.im") in its folder below the root. False, with no
    // names, when that folder is not below the root.
    bool List(const char* pattern, std::vector<std::string>* names) const;

private:
    friend class ResourceDatabaseCache;
    Ryn::PString name_;
    std::string mountedPath_;
    bool archive_;
    int32_t uses_ = 1;  // guarded by the cache's lock
};

// The cache of open resource databases: one database per content-folder
// name, shared by use count, at most 256 open at a time.
#pragma once
#include <cstdint>
#include <string>

#include "ryn/PString.h"

// A resource database mounted over one content folder. Only its record is
// kept so far: nothing reads files through it yet.
class KorvexResourceDatabase {
public:
    KorvexResourceDatabase(const Ryn::PString& name, std::string mountedPath)
        : name_(name), mountedPath_(std::move(mountedPath)) {}

    const Ryn::PString& GetName() const { return name_; }
    const std::string& GetMountedPath() const { return mountedPath_; }
    int32_t GetUseCount() const { return uses_; }

private:
    friend class ResourceDatabaseCache;
    Ryn::PString name_;
    std::string mountedPath_;
    int32_t uses_ = 1;
};

class ResourceDatabaseCache {
public:
    static constexpr int32_t kMaxOpen = 256;

    // Shares the database open under the name (one more use), else mounts a
    // new one over the folder of that name in the folder. Null when it cannot
    // be mounted, or when the table is full even after closing unused ones.
    static KorvexResourceDatabase* Open(const Ryn::PString& name, const char* folder);
    // One use less; null or an unknown database is ignored. The database
    // stays open until unused ones are closed.
    static void Release(KorvexResourceDatabase* database);
    // Closes the cached databases that nothing uses.
    static bool Flush();
    // How many databases are open now.
    static int32_t CountOpen();
};

// The cache of open resource databases: one database per content-folder
// name, shared by use count, at most 256 open at a time.
#pragma once
#include <cstdint>

#include "mesh/ResourceDatabase.h"
#include "ryn/PString.h"

class ResourceDatabaseCache {
public:
    static constexpr int32_t kMaxOpen = 256;

    // Shares the database open under the name (one more use), else opens a
    // new one in the folder: over the archive "<name>.ja" when that file
    // exists, else over the folder of that name, which need not exist. Null
    // for a name that is not a plain folder path or whose substitution
    // names something else, for an empty folder, and when the table is full
    // even after closing unused ones.
    static KorvexResourceDatabase* Open(const Ryn::PString& name, const char* folder);
    // One use less; null or an unknown database is ignored. The database
    // stays open until unused ones are closed.
    static void Release(KorvexResourceDatabase* database);
    // Closes the databases that nothing uses; the last open one takes each
    // place freed.
    static void PurgeUnused();
    // The shutdown purge: databases still in use stay open. Always true.
    static bool Flush();
    // How many databases are open now.
    static int32_t CountOpen();
    // The database at that place of the table; null past the open ones.
    static KorvexResourceDatabase* GetOpen(int32_t index);
};

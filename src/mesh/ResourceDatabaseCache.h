// The cache of open resource databases: one database per content-folder
// name, shared by use count, at most 256 open at a time.
#pragma once
#include <cstdint>

#include "mesh/ResourceDatabase.h"
#include "ryn/PString.h"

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
    // Closes the databases that nothing uses; the others keep their order.
    static void PurgeUnused();
    // The shutdown purge: databases still in use stay open. Always true.
    static bool Flush();
    // How many databases are open now.
    static int32_t CountOpen();
};

// The cache of open asset resource databases.
#pragma once

class ResourceDatabaseCache {
public:
    // Closes the cached databases that nothing uses.
    static bool Flush();
};

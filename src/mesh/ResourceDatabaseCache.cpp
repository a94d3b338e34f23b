#include "mesh/ResourceDatabaseCache.h"

// No database is opened yet, so there is nothing to close.
bool ResourceDatabaseCache::Flush() { return true; }

// Holds the resource database of one content folder open for as long as a
// piece of work reads through it.
#pragma once
#include "ryn/PString.h"

class KorvexResourceDatabase;

class ResourceDatabaseHandle {
public:
    ResourceDatabaseHandle() = default;
    ~ResourceDatabaseHandle() { Release(); }
    ResourceDatabaseHandle(const ResourceDatabaseHandle&) = delete;
    ResourceDatabaseHandle& operator=(const ResourceDatabaseHandle&) = delete;

    // Opens or shares the database of the content folder through the cache.
    // An empty name opens nothing and counts as opened. A handle that held a
    // database gives it back first.
    bool Open(const Ryn::PString& folderName);
    // Gives the database back to the cache; the handle is then not opened.
    void Release();

    bool IsOpened() const { return opened_; }
    KorvexResourceDatabase* Get() const { return database_; }

private:
    KorvexResourceDatabase* database_ = nullptr;
    bool opened_ = false;
};

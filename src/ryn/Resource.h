// The engine's resource system: databases that find files, resources made
// for a file name by the type registered for its extension, loaded on their
// first lock. Loading is synchronous: nothing here runs on another thread.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "ryn/Options.h"
#include "ryn/PString.h"
#include "ryn/Plugin.h"
#include "ryn/RefCount.h"

namespace Ryn {

class File;

// Finds files below a root. Names come from content files, so an
// implementation resolves nothing outside its root.
class ResourceDatabase {
public:
    ResourceDatabase() = default;
    // Tells every cache keyed by databases that this one is gone: a later
    // database may be given the same address.
    virtual ~ResourceDatabase();
    ResourceDatabase(const ResourceDatabase&) = delete;
    ResourceDatabase& operator=(const ResourceDatabase&) = delete;
    // The real path of the name; false when the database does not hold it.
    virtual bool FindFile(std::string_view name, std::string* realPath) const = 0;
    // Opens for reading the file FindFile finds for the name: a regular file
    // only, never waiting on a pipe; the real path is then the file's path.
    // 0, or an errno value (ENOENT when the database does not hold it).
    virtual int OpenFile(std::string_view name, File& file) const;
};

// A cache that keeps what it made per database, told when one closes.
class DatabaseCache {
public:
    DatabaseCache();
    virtual ~DatabaseCache();
    DatabaseCache(const DatabaseCache&) = delete;
    DatabaseCache& operator=(const DatabaseCache&) = delete;
    // Drops everything of the database; called while the database's
    // destructor runs, so the database must not be called.
    virtual void OnDatabaseClosed(const ResourceDatabase* database) = 0;
};

class Resource : public ReferenceCount {
public:
    Resource(const PString& name, ResourceDatabase* database) : name_(name), database_(database) {}

    const PString& GetName() const { return name_; }
    // Null once the database has closed: the resource then finds no files.
    ResourceDatabase* GetDatabase() const { return database_.load(std::memory_order_acquire); }
    void DetachDatabase() { database_.store(nullptr, std::memory_order_release); }
    const PString& GetOwnerName() const { return ownerName_; }
    void SetOwnerName(const PString& owner) { ownerName_ = owner; }

    // Handed to the materials loaded for this resource.
    float GetFloat() const { return float_; }
    void SetFloat(float value) { float_ = value; }
    // A mesh read found no material of the decorated name; mesh resources keep the list.
    virtual void AddMissingMaterial(const PString& decoratedName) { static_cast<void>(decoratedName); }

    // The first lock loads and completes the resource; the answer is the
    // load's result (0 loaded), kept for later locks. Every lock, failed or
    // not, is paired with an Unlock.
    int Lock();
    void Unlock();
    int GetLockCount() const;
    bool IsLoaded() const;

protected:
    virtual int Load() = 0;
    virtual bool LoadComplete() { return true; }
    virtual void Unload() {}

private:
    PString name_;
    PString ownerName_;
    std::atomic<ResourceDatabase*> database_;
    float float_ = 1.0f;
    mutable std::mutex lock_;
    int lockCount_ = 0;
    bool attempted_ = false;
    int loadResult_ = 0;
};

// Class identifier shared by every resource type.
inline constexpr std::string_view kResourceTypeClassId = "4C414E80-BBDA-11d4-9AD7-0001025364B8";

class ResourceTypeBase : public PluginBase {
public:
    // kind: the type's name; typeId: GUID text of the type; extension: the
    // file ending it serves, "." and the kind when not given.
    ResourceTypeBase(std::string_view kind, std::string_view typeId, std::string_view extension = {});
    const char* GetKind() const override { return kind_.c_str(); }
    const UId& GetTypeId() const { return typeId_; }
    const std::string& GetExtension() const { return extension_; }
    // A new resource of the type (one reference), or null. Runs under the
    // resource system's lock: it must not call back into the system.
    virtual Resource* Create(const PString& name, ResourceDatabase* database) = 0;

private:
    PString kind_;
    UId typeId_;
    std::string extension_;
};

class ResourceSystem : public DatabaseCache {
public:
    ResourceSystem() = default;
    ~ResourceSystem() override;
    ResourceSystem(const ResourceSystem&) = delete;
    ResourceSystem& operator=(const ResourceSystem&) = delete;

    bool Init(const Options& options);

    // Files whose name ends in the extension (any case; the longest
    // registered extension wins) are made by the type. Takes a reference;
    // false for an empty extension or one already registered.
    bool RegisterType(std::string_view extension, ResourceTypeBase* type);
    // The type for a file name, without a new reference; null when none fits.
    ResourceTypeBase* FindType(std::string_view fileName) const;

    // The resource of the name in the database, made on first use; one per
    // name and database. A new reference, or null when no type fits.
    Resource* GetResource(const PString& name, ResourceDatabase* database);

    // Releases the resources that nothing but the system holds; the count released.
    int ReleaseUnused();
    size_t GetResourceCount() const;

    // The database's resources leave the system and lose their database.
    void OnDatabaseClosed(const ResourceDatabase* database) override;

private:
    struct TypeEntry {
        std::string extension;  // lower case
        ResourceTypeBase* type;
    };
    struct ResourceEntry {
        PString key;  // lower-cased name
        ResourceDatabase* database;
        Resource* resource;
    };
    mutable std::mutex lock_;
    std::vector<TypeEntry> types_;
    std::vector<ResourceEntry> resources_;
};

}  // namespace Ryn

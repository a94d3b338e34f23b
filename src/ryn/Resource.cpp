/*
 * Maps file names to shared resources and ties them to the databases they come from. GetResource
 * picks a type by file ending and makes one resource per lower-cased name and database; the data
 * is loaded at the first Lock. The system holds one reference to each resource, which
 * ReleaseUnused and OnDatabaseClosed give up only after leaving the lock. Live caches stand in a
 * global list that a closing database walks to have its entries dropped.
 */
#include "ryn/Resource.h"

#include <algorithm>
#include <cerrno>

#include "os/Assert.h"
#include "ryn/File.h"
#include "ryn/String.h"

namespace Ryn {

namespace {

bool EndsWith(std::string_view text, std::string_view tail) {
    return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

}  // namespace

int Resource::Lock() {
    std::lock_guard<std::mutex> guard(lock_);
    ++lockCount_;
    // Loading runs once, with the lock held, so other threads wait for its result, and a failure
    // is kept rather than retried. The mutex is not recursive: Load, LoadComplete and Unload must
    // not call Lock, Unlock or IsLoaded on the same resource.
    if (!attempted_) {
        attempted_ = true;
        loadResult_ = Load();
        // A load that cannot be completed counts as failed with result 1 and is undone like any
        // other failure.
        if (loadResult_ == 0 && !LoadComplete()) loadResult_ = 1;
        if (loadResult_ != 0) Unload();
    }
    return loadResult_;
}

void Resource::Unlock() {
    std::lock_guard<std::mutex> guard(lock_);
    KORVEX_ASSERT(lockCount_ > 0);
    // Only the count falls; reaching zero unloads nothing here.
    if (lockCount_ > 0) --lockCount_;
}

int Resource::GetLockCount() const {
    std::lock_guard<std::mutex> guard(lock_);
    return lockCount_;
}

bool Resource::IsLoaded() const {
    std::lock_guard<std::mutex> guard(lock_);
    return attempted_ && loadResult_ == 0;
}

ResourceTypeBase::ResourceTypeBase(std::string_view kind, std::string_view typeId, std::string_view extension)
    : kind_(kind), extension_(extension.empty() ? "." + std::string(kind) : std::string(extension)) {
    UId::FromText(kResourceTypeClassId, &classId_);
    UId::FromText(typeId, &typeId_);
}

namespace {

// The caches alive now. Recursive: closing a database can release a resource
// whose destruction closes another.
std::recursive_mutex g_cachesLock;
std::vector<DatabaseCache*> g_caches;

}  // namespace

DatabaseCache::DatabaseCache() {
    std::lock_guard<std::recursive_mutex> guard(g_cachesLock);
    g_caches.push_back(this);
}

DatabaseCache::~DatabaseCache() {
    std::lock_guard<std::recursive_mutex> guard(g_cachesLock);
    g_caches.erase(std::find(g_caches.begin(), g_caches.end(), this));
}

int ResourceDatabase::OpenFile(std::string_view name, File& file) const {
    // Closed before the search, so a miss does not leave the caller with the file opened earlier.
    file.Close();
    std::string path;
    if (!FindFile(name, &path)) return ENOENT;
    return file.Open(path.c_str(), File::kRead | File::kRegularOnly);
}

ResourceDatabase::~ResourceDatabase() {
    std::lock_guard<std::recursive_mutex> guard(g_cachesLock);
    // Walks a copy, because a callback may destroy or create caches and so change the list. Each
    // cache is looked up again before its call, which skips those destroyed meanwhile.
    const std::vector<DatabaseCache*> caches = g_caches;
    for (DatabaseCache* cache : caches)
        if (std::find(g_caches.begin(), g_caches.end(), cache) != g_caches.end()) cache->OnDatabaseClosed(this);
}

ResourceSystem::~ResourceSystem() {
    for (ResourceEntry& entry : resources_) entry.resource->ReleaseReference();
    for (TypeEntry& entry : types_) entry.type->ReleaseReference();
}

bool ResourceSystem::Init(const Options&) { return true; }

bool ResourceSystem::RegisterType(std::string_view extension, ResourceTypeBase* type) {
    if (extension.empty() || !type) return false;
    // Stored in lower case, so ".TGA" is refused once ".tga" is registered.
    std::string lower = AsciiLowerCopy(extension);
    std::lock_guard<std::mutex> guard(lock_);
    for (const TypeEntry& entry : types_)
        if (entry.extension == lower) return false;
    type->AddReference();
    types_.push_back({std::move(lower), type});
    return true;
}

ResourceTypeBase* ResourceSystem::FindType(std::string_view fileName) const {
    const std::string lower = AsciiLowerCopy(fileName);
    std::lock_guard<std::mutex> guard(lock_);
    // The longest ending wins whatever the order of registration: with ".dds" and ".cube.dds"
    // held, "Sky.Cube.DDS" goes to the second.
    const TypeEntry* best = nullptr;
    for (const TypeEntry& entry : types_)
        if (EndsWith(lower, entry.extension) && (!best || entry.extension.size() > best->extension.size()))
            best = &entry;
    return best ? best->type : nullptr;
}

Resource* ResourceSystem::GetResource(const PString& name, ResourceDatabase* database) {
    if (name.IsEmpty()) return nullptr;
    // FindType takes the same non-recursive lock, so it has to finish before the guard below.
    ResourceTypeBase* type = FindType(name.View());
    if (!type) return nullptr;
    const PString key = name.Lower();
    std::lock_guard<std::mutex> guard(lock_);
    for (ResourceEntry& entry : resources_)
        if (entry.key == key && entry.database == database) {
            entry.resource->AddReference();
            return entry.resource;
        }
    // Made under the lock, so two threads asking for the same name cannot each make one.
    Resource* made = type->Create(name, database);
    if (!made) return nullptr;
    made->AddReference();  // the system's own reference
    resources_.push_back({key, database, made});
    return made;
}

int ResourceSystem::ReleaseUnused() {
    std::vector<Resource*> unused;
    {
        std::lock_guard<std::mutex> guard(lock_);
        auto kept = std::stable_partition(resources_.begin(), resources_.end(), [](const ResourceEntry& e) {
            // A count of 1 is the system's own reference. A resource held by another unused one
            // still counts 2 here and stays until a later call.
            return e.resource->GetReferenceCount() > 1;
        });
        for (auto it = kept; it != resources_.end(); ++it) unused.push_back(it->resource);
        resources_.erase(kept, resources_.end());
    }
    // Released outside the lock, since a destructor may call back into the system and would
    // otherwise deadlock.
    for (Resource* resource : unused) resource->ReleaseReference();
    return static_cast<int>(unused.size());
}

void ResourceSystem::OnDatabaseClosed(const ResourceDatabase* database) {
    std::vector<Resource*> gone;
    {
        std::lock_guard<std::mutex> guard(lock_);
        auto kept = std::stable_partition(resources_.begin(), resources_.end(),
                                          [database](const ResourceEntry& e) { return e.database != database; });
        for (auto it = kept; it != resources_.end(); ++it) {
            // Others may still hold the resource, so it must lose its pointer before the database
            // is gone.
            it->resource->DetachDatabase();
            gone.push_back(it->resource);
        }
        resources_.erase(kept, resources_.end());
    }
    for (Resource* resource : gone) resource->ReleaseReference();
}

size_t ResourceSystem::GetResourceCount() const {
    std::lock_guard<std::mutex> guard(lock_);
    return resources_.size();
}

}  // namespace Ryn

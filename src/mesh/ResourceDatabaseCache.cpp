// The process-wide table of open resource databases, under one lock.
#include "mesh/ResourceDatabaseCache.h"

#include <algorithm>
#include <memory>
#include <string_view>
#include <vector>

#include "ryn/File.h"
#include "ryn/Sync.h"

namespace {

struct CacheTable {
    Ryn::CriticalSection lock;
    std::vector<std::unique_ptr<KorvexResourceDatabase>> open;
};

// Never destroyed: databases may be released during static destruction.
CacheTable& Table() {
    static CacheTable* table = new CacheTable;
    return *table;
}

// Called with the table's lock held.
void CloseUnused(CacheTable& table) {
    auto& open = table.open;
    open.erase(std::remove_if(open.begin(), open.end(), [](const auto& db) { return db->GetUseCount() <= 0; }),
               open.end());
}

// An archive "<name>.ja" would be preferred, but archives cannot be read yet:
// only a folder of that name can be mounted.
// A database name is a folder path below its folder made of plain names:
// "." or an empty part would mount the folder itself.
bool IsPlainFolderPath(std::string_view name) {
    while (true) {
        const size_t end = name.find_first_of("/\\");
        const std::string_view part = name.substr(0, end);
        if (part.empty() || part == "." || part == "..") return false;
        if (end == std::string_view::npos) return true;
        name.remove_prefix(end + 1);
    }
}

std::string FindMountPath(const Ryn::PString& name, const char* folder) {
    if (name.IsEmpty() || !Ryn::File::StaysInside(name.c_str()) || !IsPlainFolderPath(name.View())) return {};
    // A database registers its name as a substitution: it must not take over
    // one that names another folder.
    if (Ryn::File::HasSubst(name.c_str())) return {};
    std::string path = Ryn::File::Join(folder, name.c_str());
    return Ryn::File::IsFolder(path.c_str()) ? path : std::string();
}

}  // namespace

KorvexResourceDatabase* ResourceDatabaseCache::Open(const Ryn::PString& name, const char* folder) {
    CacheTable& table = Table();
    Ryn::SingleLock<Ryn::CriticalSection> hold(table.lock);
    for (auto& db : table.open) {
        if (db->GetName() != name) continue;
        ++db->uses_;
        return db.get();
    }
    if (int32_t(table.open.size()) >= kMaxOpen) CloseUnused(table);
    if (int32_t(table.open.size()) >= kMaxOpen) return nullptr;

    std::string path = FindMountPath(name, folder);
    if (path.empty()) return nullptr;
    table.open.push_back(std::make_unique<KorvexResourceDatabase>(name, std::move(path)));
    return table.open.back().get();
}

void ResourceDatabaseCache::Release(KorvexResourceDatabase* database) {
    if (!database) return;
    CacheTable& table = Table();
    Ryn::SingleLock<Ryn::CriticalSection> hold(table.lock);
    for (auto& db : table.open) {
        if (db.get() != database) continue;
        if (db->uses_ > 0) --db->uses_;
        return;
    }
}

void ResourceDatabaseCache::PurgeUnused() {
    CacheTable& table = Table();
    Ryn::SingleLock<Ryn::CriticalSection> hold(table.lock);
    CloseUnused(table);
}

bool ResourceDatabaseCache::Flush() {
    PurgeUnused();
    return true;
}

int32_t ResourceDatabaseCache::CountOpen() {
    CacheTable& table = Table();
    Ryn::SingleLock<Ryn::CriticalSection> hold(table.lock);
    return int32_t(table.open.size());
}

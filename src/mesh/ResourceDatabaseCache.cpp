// The process-wide table of open resource databases, under one lock.
#include "mesh/ResourceDatabaseCache.h"

#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "core/InstallPaths.h"
#include "os/Assert.h"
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

void CloseUnused(CacheTable& table) {
    KORVEX_ASSERT(table.lock.IsHeldByCurrentThread());
    auto& open = table.open;
    size_t i = 0;
    while (i < open.size()) {
        if (open[i]->GetUseCount() > 0) {
            ++i;
            continue;
        }
        open[i].reset();
        // The last database takes the freed place, which is examined again.
        if (i + 1 < open.size()) open[i] = std::move(open.back());
        open.pop_back();
    }
}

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

bool CanOpen(const Ryn::PString& name, const char* folder) {
    // Without a folder the root would be taken relative to the working folder.
    if (!folder || !*folder) return false;
    if (name.IsEmpty() || !Ryn::File::StaysInside(name.c_str()) || !IsPlainFolderPath(name.View())) return false;
    // A database registers its name as a substitution: it must not take over
    // one that names another folder.
    return !Ryn::File::HasSubst(name.c_str());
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
    if (!CanOpen(name, folder)) return nullptr;
    if (int32_t(table.open.size()) >= kMaxOpen) CloseUnused(table);
    if (int32_t(table.open.size()) >= kMaxOpen) return nullptr;

    std::string root = Ryn::File::Join(folder, name.c_str());
    const std::string archive = root + kPackedArchiveExtension;
    // The archive wins over a folder beside it.
    const bool packed = Ryn::File::Exists(archive.c_str()) == 0 && !Ryn::File::IsFolder(archive.c_str());
    table.open.push_back(std::make_unique<KorvexResourceDatabase>(name, packed ? archive : std::move(root), packed));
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

KorvexResourceDatabase* ResourceDatabaseCache::GetOpen(int32_t index) {
    CacheTable& table = Table();
    Ryn::SingleLock<Ryn::CriticalSection> hold(table.lock);
    return index >= 0 && size_t(index) < table.open.size() ? table.open[size_t(index)].get() : nullptr;
}

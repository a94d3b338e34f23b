// The depot's catalogue: which assets its packages hold and what they need,
// read again only for packages whose size or time changed.
#include "qeldaemon/Depot.h"

#include <cstdint>
#include <set>
#include <system_error>
#include <utility>

#include "assetdb/ContentPackage.h"
#include "core/Diagnostics.h"
#include "qeldaemon/Store.h"
#include "soup/KUIDList.h"

namespace fs = std::filesystem;

namespace {

// A package URL's path ("/depot/<name>") must fit the client's URL field.
constexpr size_t kMaxPackageName = 200;

bool EndsWithCdp(const std::string& name) {
    if (name.size() < 4) return false;
    std::string extension = name.substr(name.size() - 4);
    for (char& c : extension)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return extension == ".cdp";
}

// The assets a package file holds; none when it is not a readable package.
std::vector<Depot::Asset> ReadPackage(const std::string& folder, const std::string& name, uintmax_t size) {
    const std::string path = folder + "/" + name;
    ContentPackage package;
    const Ryn::PString error = package.LoadFromFile(path.c_str());
    if (!error.IsEmpty()) {
        LogPrintf("qeldaemon> depot package \"%s\" left out: %s", path.c_str(), error.c_str());
        return {};
    }
    std::vector<Depot::Asset> assets;
    for (int32_t i = 0; i < package.CountAssets(); ++i) {
        const SoupPtr entry = package.GetAsset(i);
        const KUID kuid = ContentPackage::GetEntryKUID(entry);
        if (kuid == NullKUID || !kuid.IsValid()) continue;
        Depot::Asset asset;
        asset.kuid = kuid;
        asset.package = name;
        asset.packageSize = int64_t(size);
        asset.name = std::string(entry.GetNamedTag(Ryn::PString("username")).View());
        KUIDList references;
        CollectAssetReferences(kuid, entry, references);
        for (int32_t r = 0; r < references.Count(); ++r) asset.references.push_back(*references.At(r));
        assets.push_back(std::move(asset));
    }
    return assets;
}

}  // namespace

bool Depot::IsPackageName(const std::string& name) {
    return name.size() <= kMaxPackageName && EndsWithCdp(name) && IsValidContentFileName(name.c_str());
}

std::string Depot::FolderOf(Store& store) {
    return FolderFor(store.GetSettingText(kDepotSection, kDepotKey), store.InstallFolder());
}

std::string Depot::FolderFor(const std::string& setting, const std::string& installFolder) {
    fs::path folder(setting.empty() ? std::string("depot") : setting);
    if (folder.is_relative()) {
        if (installFolder.empty()) return {};  // never a folder of the working directory
        folder = fs::path(installFolder) / folder;
    }
    std::string text = folder.lexically_normal().string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return text;
}

void Depot::PublishLocked(bool looked) {
    std::lock_guard<std::mutex> hold(publishedLock_);
    publishedFolder_ = folder_;
    publishedListed_ = listed_;
    publishedTime_ = folderTime_;
    watchCovers_ = looked && watch_.Folder() == folder_ && !folder_.empty();
}

Depot::Watched Depot::WatchLocked(const std::string& folder) {
    std::lock_guard<std::mutex> hold(publishedLock_);
    if (!folder.empty() && watch_.Folder() == folder && !watch_.Changed()) return Watched::Unchanged;
    // What was published is not covered by the new watch: until this look
    // ends, IsCurrent compares time stamps.
    watchCovers_ = false;
    if (!folder.empty() && watch_.Watch(folder)) return Watched::Again;
    watch_.Stop();
    return Watched::Not;
}

bool Depot::IsCurrent(const std::string& folder) {
    {
        std::lock_guard<std::mutex> hold(publishedLock_);
        if (folder != publishedFolder_) return false;
        if (watchCovers_) return !watch_.Changed();
    }
    std::error_code error;
    const fs::file_time_type time = folder.empty() ? fs::file_time_type() : fs::last_write_time(folder, error);
    std::lock_guard<std::mutex> hold(publishedLock_);
    if (folder != publishedFolder_) return false;
    if (folder.empty() || error) return !publishedListed_;
    return publishedListed_ && time == publishedTime_;
}

void Depot::Refresh(Store& store, bool thorough) {
    const std::string folder = FolderOf(store);
    std::lock_guard<std::mutex> hold(lock_);
    // Watched before it is looked at: a change while it is looked at shows
    // at the next request.
    const Watched watch = WatchLocked(folder);
    const bool watched = watch != Watched::Not;
    bool looked = false;
    // Published on every way out, after what was found is recorded.
    struct Publish {
        Depot& depot;
        const bool& looked;
        ~Publish() { depot.PublishLocked(looked); }
    } publish{*this, looked};
    if (folder != folder_) {
        folder_ = folder;
        listed_ = false;
        packages_.clear();
    }
    std::error_code error;
    const fs::file_time_type folderTime = folder.empty() ? fs::file_time_type() : fs::last_write_time(folder, error);
    if (folder.empty() || error) {
        // No depot (yet): nothing is served; what was seen before stays known.
        packages_.clear();
        listed_ = false;
        looked = watched;
        return;
    }
    // After an event the folder is listed whatever its time stamp says: an
    // entry added within the time stamp's granularity leaves it unchanged.
    if (listed_ && !thorough && watch != Watched::Again && folderTime == folderTime_) {
        looked = watched;
        return;
    }

    std::map<std::string, Package> listed;
    std::vector<KnownAsset> seen;
    fs::directory_iterator it(folder, error);
    for (const fs::directory_iterator end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        std::error_code fileError;
        if (!IsPackageName(name) || !it->is_regular_file(fileError)) continue;
        const uintmax_t size = it->file_size(fileError);
        const fs::file_time_type time = it->last_write_time(fileError);
        if (fileError) continue;
        auto known = packages_.find(name);
        if (known != packages_.end() && known->second.size == size && known->second.time == time) {
            listed.emplace(name, std::move(known->second));
            continue;
        }
        Package package{size, time, ReadPackage(folder, name, size)};
        const int32_t downloadSize = size > uintmax_t(INT32_MAX) ? INT32_MAX : int32_t(size);
        for (const Asset& asset : package.assets) seen.push_back({asset.kuid, downloadSize});
        listed.emplace(name, std::move(package));
    }
    if (error) {
        LogPrintf("qeldaemon> unable to list the depot \"%s\": %s", folder.c_str(), error.message().c_str());
        return;  // the catalogue stays as it was; the next look tries again
    }
    packages_ = std::move(listed);
    folderTime_ = folderTime;
    listed_ = true;
    // Recorded before anyone can see the catalogue, so a request never finds
    // a depot asset that the store does not know yet.
    if (!seen.empty() && !store.RecordKnownAssets(seen)) {
        LogPrintf("qeldaemon> unable to record the depot's assets in the store");
        return;
    }
    looked = watched;
}

bool Depot::FindNewestLocked(const KUID& like, Asset* asset) const {
    bool found = false;
    for (const auto& [name, package] : packages_) {
        for (const Asset& candidate : package.assets) {
            if (candidate.kuid.userId != like.userId || candidate.kuid.contentId != like.contentId) continue;
            if (found && candidate.kuid.version <= asset->kuid.version) continue;
            *asset = candidate;
            found = true;
        }
    }
    return found;
}

std::vector<Depot::Found> Depot::Search(const KUID& kuid, int32_t level) {
    std::lock_guard<std::mutex> hold(lock_);
    std::vector<Found> out;
    Asset top;
    if (kuid == NullKUID || !FindNewestLocked(kuid, &top)) return out;
    std::set<std::pair<int32_t, int32_t>> seen{{kuid.userId, kuid.contentId}};
    out.push_back({kuid, top});
    std::vector<Asset> step{top};
    for (int32_t depth = 0; depth < level && !step.empty(); ++depth) {
        std::vector<Asset> next;
        for (const Asset& asset : step) {
            for (const KUID& reference : asset.references) {
                if (!seen.insert({reference.userId, reference.contentId}).second) continue;
                Asset found;
                if (!FindNewestLocked(reference, &found) || found.kuid.version < reference.version) continue;
                out.push_back({reference, found});
                next.push_back(found);
            }
        }
        step = std::move(next);
    }
    return out;
}

std::string Depot::PackagePath(Store& store, const std::string& name) {
    const std::string folder = FolderOf(store);
    if (folder.empty() || !IsPackageName(name)) return {};
    const std::string path = folder + "/" + name;
    std::error_code error;
    return fs::is_regular_file(path, error) ? path : std::string();
}

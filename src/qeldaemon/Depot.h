// The depot: a folder of content packages (".cdp") from which the daemon
// serves the download service (setting ("dpx", "folder"), by default the
// installation's "depot" folder). What it finds there is recorded in the
// store as known on the download service. Thread-safe.
#pragma once
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "os/FolderWatch.h"
#include "soup/KUID.h"

class Store;

// The depot folder's setting.
inline constexpr const char* kDepotSection = "dpx";
inline constexpr const char* kDepotKey = "folder";

class Depot {
public:
    struct Asset {
        KUID kuid = NullKUID;
        std::string package;  // the package file's name in the depot folder
        int64_t packageSize = 0;
        std::string name;              // the configuration's "username"
        std::vector<KUID> references;  // what the asset needs
    };

    // One entry of a search: the asset asked for (the searched KUID or a
    // dependency) and the depot's newest version of it.
    struct Found {
        KUID required = NullKUID;
        Asset asset;
    };

    // Brings the catalogue up to date with the folder and records newly seen
    // assets in the store. Not `thorough`: the packages are listed again only
    // when the folder's own time stamp changed (files added, removed,
    // renamed); thorough: every package's size and time are compared, so a
    // package rewritten in place is read again too.
    void Refresh(Store& store, bool thorough);
    // Whether a Refresh (not thorough) would find nothing new for this
    // folder: the catalogue's last update was for it, as it is now (for a
    // folder that is not there: nothing listed). While the folder is watched
    // that is "nothing happened to it or the path to it since", asked
    // without looking at the folder; else its time stamp is compared. Takes
    // no lock a caller could hold, so it may be asked under the store's locks.
    bool IsCurrent(const std::string& folder);
    // The depot folder for the setting's value (empty when unset) and the
    // installation folder; empty when there is none.
    static std::string FolderFor(const std::string& setting, const std::string& installFolder);

    // The newest depot version of `kuid`'s (user, content), then the depot's
    // newest versions of what it needs, `level` steps deep; each (user,
    // content) once, a dependency only when the depot holds that version or
    // a newer one. Empty when the depot does not hold the asset.
    std::vector<Found> Search(const KUID& kuid, int32_t level);

    // The absolute path of the depot package of that file name; empty when
    // the name is not a package name or the depot holds no such file.
    std::string PackagePath(Store& store, const std::string& name);

    // Whether a file name may name a depot package: a plain content file
    // name (no separators, nothing a URL would read otherwise) ending ".cdp".
    static bool IsPackageName(const std::string& name);

private:
    struct Package {
        uintmax_t size = 0;
        std::filesystem::file_time_type time;
        std::vector<Asset> assets;
    };

    std::string FolderOf(Store& store);
    bool FindNewestLocked(const KUID& like, Asset* asset) const;

    // What IsCurrent compares with: the state after the catalogue's last
    // update, once its assets were recorded; `looked`: the update looked at
    // the folder after the watch was set up. lock_ held.
    void PublishLocked(bool looked);
    // Makes sure the folder is watched from now on: set up again when it is
    // another folder or something happened to it. lock_ held.
    enum class Watched { Unchanged, Again, Not };
    Watched WatchLocked(const std::string& folder);

    std::mutex lock_;
    std::string folder_;
    bool listed_ = false;
    std::filesystem::file_time_type folderTime_;
    std::map<std::string, Package> packages_;  // by file name

    std::mutex publishedLock_;  // innermost: nothing is locked under it
    std::string publishedFolder_;
    bool publishedListed_ = false;
    std::filesystem::file_time_type publishedTime_;
    // Set up before the folder is looked at. It covers the published state
    // (watchCovers_) only from the end of a look made under it until an
    // event: any change of the folder, of the path to it, or a lost watch.
    os::FolderWatch watch_;
    bool watchCovers_ = false;
};

// The daemon's durable store of assets: the SQLite index in
// "UserData/assets.tdx" and the asset folders beside it ("local/<F>/",
// "editing/<F>/", "trash/<F>-<n>/"). Every change of an asset is atomic: new
// files are staged in a sibling folder, the index row and the folder moves
// the change owes are committed in one transaction, and the moves then
// follow (again at the next open when the process died first). Thread-safe:
// configurations are loaded and walked before the change lock is taken, so a
// large one never holds an unrelated change back.
#pragma once
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "assetdb/ContentPackage.h"
#include "assetdb/QelAssetInfo.h"
#include "qeldaemon/AssetFolders.h"
#include "qeldaemon/AssetIndex.h"
#include "soup/KUID.h"
#include "soup/SoupPtr.h"

class Depot;
class QelFilterElement;
class ResultsLog;
class TStream;

// Where an asset's files lie, as the client wants it: a content-folder name
// and a path relative to it with a trailing '/'.
struct AssetLocation {
    std::string folder;  // "local", "editing"; empty when none
    std::string path;    // "kuid2_5_10_1/"
};

// A private folder below "local" for an install's files, before the change
// that makes them an asset commits: as the content folder and relative path
// that file code addresses ("local", ".staging-<n>-<F>/"), and absolute.
struct InstallStaging {
    AssetLocation location;
    std::string path;
};

// One install whose files are staged: the config is the one to index.
struct StagedInstall {
    KUID kuid = NullKUID;
    SoupPtr config;
    InstallStaging staging;
    bool locallyModified = false;  // files not known to be a verified package's
    bool fromDownload = false;
};

class Store {
public:
    Store();
    ~Store();
    Store(const Store&) = delete;
    Store& operator=(const Store&) = delete;

    // Opens or creates the index at `databasePath` and reconciles it with
    // the folders under `userDataFolder`; `installFolder` is the parent of
    // "bin". False, with a line on the daemon's log, when it cannot.
    bool Open(const std::string& installFolder, const std::string& userDataFolder,
              const std::string& databasePath);
    void Close();

    const std::string& InstallFolder() const;
    const std::string& UserDataFolder() const;

    // ---- Asset queries ----
    bool FindAsset(const KUID& kuid, AssetRow* row);
    // The record of GetAssetInfo; valid false for an asset the store does not know.
    QelAssetInfo GetAssetInfo(const KUID& kuid);
    // The same record as WriteQelAssetInfo writes it, served from the
    // records kept since the index last changed.
    void WriteAssetInfo(const KUID& kuid, TStream& out);
    // The editing copy when open, else the committed one; none when neither.
    AssetLocation GetAssetLocation(const KUID& kuid);
    bool GetAssetConfig(const KUID& kuid, SoupPtr& config);
    // The KUID when installed, else the newest installed version of its
    // (user, content), else the null KUID.
    KUID ResolveKUIDLocal(const KUID& kuid);
    // The newest version of its (user, content) held or known from the
    // download service; the KUID itself when none is.
    KUID ResolveKUIDNewest(const KUID& kuid);
    std::string GetAssetDescription(const KUID& kuid);
    // A ".jpg" of the committed asset: the config's "thumbnail", else
    // "thumbnail.jpg"; location path "<F>/<file>". False when it has none.
    bool GetAssetThumbnail(const KUID& kuid, AssetLocation* location);
    // What the listed assets need, less the listed assets, each once.
    std::vector<KUID> GetAssetDependencies(const std::vector<KUID>& assets);
    std::vector<KUID> GetAssetObsoletes(const KUID& kuid);
    // The assets the filter matches (every asset for no filter), ordered by
    // (user, content, version) compared unsigned.
    std::vector<KUID> QueryAssets(const QelFilterElement* filter);

    // ---- Asset changes; messages go to the log with the asset as context ----
    // Opens the asset for edit, copying the committed files when it is not
    // open yet; the editing location. An asset known only from the download
    // service is opened as a created one (CreateAsset). False for an asset
    // it neither holds nor knows.
    bool OpenAssetForEdit(const KUID& kuid, ResultsLog& log, AssetLocation* location);
    // The editing copy becomes the committed asset. Flags bit 2: the files
    // are a verified package's, so the asset is not locally modified.
    bool CommitAsset(const KUID& kuid, int32_t flags, ResultsLog& log);
    // Drops the editing copy; an asset that was never committed goes.
    bool RevertAsset(const KUID& kuid, ResultsLog& log);
    // Moves the committed and editing folders to the trash; the row goes.
    bool DeleteAsset(const KUID& kuid, ResultsLog& log);
    // A new asset open for edit, holding only a "config.txt" with its "kuid"
    // and, for a non-empty name, "username". The null KUID asks for a fresh
    // one after the stored generator. False for a KUID already known.
    bool CreateAsset(const KUID& requested, const std::string& name, KUID* created, AssetLocation* location);
    // Installs the asset folder at an absolute path as a committed asset;
    // `staged` sees its copy before the change, and may refuse it (false:
    // the copy is dropped, having said why). False, and the null KUID, when
    // it cannot.
    bool InstallFromFolder(const std::string& path, ResultsLog& log, KUID* installed,
                           const std::function<bool(const StagedInstall&)>& staged = {});
    // A staging folder for an install of the asset; not created yet.
    InstallStaging NewInstallStaging(const KUID& kuid);
    // Removes a staging folder whose files will not be installed.
    void DropStaging(const InstallStaging& staging);
    // What one asset's files may take when they are written into the
    // staging folder (ExtractionLimits::ForInstall unless a test set others).
    ExtractionBudget NewExtractionBudget(const InstallStaging& staging) const;
    // Tests: other bounds for the files of an install. Set before other
    // threads use the store.
    void SetExtractionLimits(ExtractionLimits limits);
    // The staged installs become committed assets in one change (an asset
    // given twice ends as the later one). An asset open for edit is refused
    // and its staging dropped: its edits are never overwritten. Each asset
    // installed is noted "Installed"; their KUIDs, in the order given.
    std::vector<KUID> InstallStaged(const std::vector<StagedInstall>& installs, ResultsLog& log);
    // The committed asset's config and its files without the config files,
    // read while no change can move them. False when the asset is not
    // installed (`error` empty) or its files pass the limits or cannot be
    // read (`error` says why).
    bool ReadAssetFiles(const KUID& kuid, const FolderReadLimits& limits, SoupPtr& config,
                        std::vector<FolderTreeNode>* files, std::string* error);

    // Tests: called with an asset's KUID once the store has loaded one of
    // its configurations and is about to derive fields from it or answer it.
    // Set before other threads use the store.
    void SetConfigHook(std::function<void(const KUID&)> hook);

    // ---- Repair ----
    // Told of each asset folder before it is read: (done, total, <F>);
    // false stops the repair before anything changed.
    using RepairProgress = std::function<bool(size_t done, size_t total, const std::string& folderName)>;
    // Rebuilds the asset rows from the folders "local/<F>" and "editing/<F>":
    // every config read again, a row for each such folder, none for assets
    // without one; keywords, rating and marks kept. An unreadable config
    // gets an error note with the asset as context and a row without its
    // fields. All rows change in one transaction, after the whole scan. The
    // number of assets indexed, or -1 when nothing changed.
    int RepairIndex(const RepairProgress& progress, ResultsLog& log);

    // ---- Marks on assets ----
    bool SetAssetFavourite(const KUID& kuid, bool favourite);
    bool SetAssetKeywords(const KUID& kuid, const std::string& keywords);
    // What the asset's last validation found; false for an asset the store does not hold.
    bool SetValidationMarks(const KUID& kuid, bool faulty, bool warnings);
    bool ReportDownloadSize(const KUID& kuid, int32_t size);
    bool ReportLatestVersion(const KUID& asset, const KUID& newest);
    // Assets the depot holds, with their package sizes, in one transaction.
    bool RecordKnownAssets(const std::vector<KnownAsset>& assets);

    // The depot the download service is served from; the asset queries above
    // look at it first, so its assets are known on the download service.
    Depot& GetDepot();

    // ---- Settings, named soups, online local data, users ----
    // Empty when unset.
    std::string GetSettingText(const std::string& section, const std::string& key);
    bool SetSettingText(const std::string& section, const std::string& key, const std::string& value);
    // The soup's binary form; false when none is stored under the name.
    bool ReadNamedSoup(const std::string& name, std::string* bytes);
    bool WriteNamedSoup(const std::string& name, const std::string& bytes);
    bool ReadLocalData(const KUID& kuid, const std::string& name, std::string* bytes);
    bool WriteLocalData(const KUID& kuid, const std::string& name, const std::string& bytes);
    // The stored generator; the null KUID when unset.
    KUID GetKUIDGenerator();
    bool SetKUIDGenerator(const KUID& kuid);
    // The local user's online name for the generator's user, else the name
    // kept in the named soup "user-names"; false when there is none.
    bool LookUpUserName(int32_t userId, std::string* name);
    // The "internet" soup's "username".
    std::string GetOnlineUserName();
    // The online login credential, setting ("online", "login"); empty when
    // there is none.
    std::string GetOnlineLogin();
    bool ClearOnlineLogin();
    // The login service: copies ("online", "login-service") into the login
    // credential when it is set; false when it is not, or the copy failed.
    bool LogInThroughService();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// The setting that holds the KUID generator.
inline constexpr const char* kGeneratorSection = "kuid-generator";
inline constexpr const char* kGeneratorKey = "base-kuid";

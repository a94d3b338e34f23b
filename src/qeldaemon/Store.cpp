// The store: the index and the asset folders kept in agreement. Changes hold
// the change lock exclusively while they change the index and move folders;
// readers of asset folders hold it shared, so they never see a folder half
// moved. Loading and walking a configuration (seconds for a large one) is
// done before the lock: what was read stands when no change came between,
// which the generation, moved on as each exclusive hold ends, tells. The
// index has a lock of its own around every call.
#include "qeldaemon/Store.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <unordered_map>

#include "core/Diagnostics.h"
#include "core/InstallPaths.h"
#include "results/ResultsLog.h"
#include "qeldaemon/AssetFolders.h"
#include "qeldaemon/AssetRecordCache.h"
#include "qeldaemon/CategoryIndex.h"
#include "qeldaemon/Depot.h"
#include "qeldaemon/FilterEval.h"
#include "ryn/DynamicBuffer.h"
#include "ryn/File.h"
#include "ryn/Sync.h"
#include "soup/KUIDList.h"
#include "soup/BinarySoup.h"
#include "soup/Property.h"
#include "soup/Stream.h"

namespace {

constexpr const char* kLocal = "local";
constexpr const char* kEditing = "editing";
constexpr const char* kTrash = "trash";

// Commit flag: the files are a verified package's.
constexpr int32_t kCommitVerifiedPackage = 4;

// The online login: the credential the online client sends, and what the
// login service hands out.
constexpr const char* kOnlineSection = "online";
constexpr const char* kOnlineLoginKey = "login";
constexpr const char* kLoginServiceKey = "login-service";

int64_t NowSeconds() {
    using namespace std::chrono;
    return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

std::string In(const char* folder, const std::string& name) { return std::string(folder) + "/" + name; }

std::string ParentOf(const std::string& relative) {
    const size_t slash = relative.rfind('/');
    return slash == std::string::npos ? std::string() : relative.substr(0, slash);
}

std::string NameOf(const std::string& relative) {
    const size_t slash = relative.rfind('/');
    return slash == std::string::npos ? relative : relative.substr(slash + 1);
}

void AddNote(ResultsLog& log, Severity severity, const KUID& kuid, const std::string& text) {
    KorvexPropertyPtr context;
    if (kuid != NullKUID) context.Attach(new KorvexPropertyAssetID(Ryn::PString("AssetID"), kuid));
    log.AddMessage(severity, context, Ryn::String(text));
}

std::string Tag(const KUID& kuid) { return std::string(kuid.ToTagString().View()); }

bool SoupFromBytes(const std::string& bytes, SoupPtr& soup) {
    Ryn::DynamicBuffer buffer;
    if (!bytes.empty()) buffer.Write(bytes.data(), uint32_t(bytes.size()));
    buffer.SetPosition(0);
    TBuffer stream(&buffer, false);
    return ReadBinarySoup(soup, stream);
}

bool EndsWithJpg(const std::string& name) {
    if (name.size() < 4) return false;
    std::string ext = name.substr(name.size() - 4);
    for (char& c : ext)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return ext == ".jpg";
}

// An asset row's committed-folder fields from the folder's config; only the
// author when the config cannot be read.
void IndexFromFolder(AssetRow& row, const std::string& absoluteFolder) {
    SoupPtr config;
    if (LoadAssetConfig(absoluteFolder, config)) {
        row.fields = DeriveAssetFields(row.kuid, config);
    } else {
        row.fields = AssetFields();
        row.fields.author = row.kuid.userId;
    }
}

// A read transaction for the scope, when none is open yet.
class ReadScope {
public:
    explicit ReadScope(AssetIndex& index) : index_(index), began_(index.BeginRead()) {}
    ~ReadScope() {
        if (began_) index_.EndRead();
    }
    ReadScope(const ReadScope&) = delete;
    ReadScope& operator=(const ReadScope&) = delete;

    // False inside another transaction: the lookups then see its changes.
    bool Began() const { return began_; }

private:
    AssetIndex& index_;
    bool began_;
};

// What the store parses out of the generator setting and the "internet" and
// "user-names" soups, kept while the index file is unchanged.
struct ParsedSettings {
    bool valid = false;
    uint32_t dataVersion = 0;
    KUID generator = NullKUID;
    std::string onlineName;  // the "internet" soup's "username"
    SoupPtr userNames;       // empty when none is stored or it cannot be read
    std::string depotFolder;  // Depot::FolderFor the depot setting
    std::unordered_map<int32_t, std::string> names;  // looked up so far; "" for none
};

// Names a client may ask for with any user id: the lookups kept are bounded.
constexpr size_t kMaxRememberedNames = 4096;

// Reads without the lock that found a change between them and the check:
// after this many the read is made under the lock, so none waits for ever.
constexpr int kUnlockedReads = 3;

using ChangeLock = Ryn::CheckedLock<std::shared_mutex>;

// The change lock held exclusively. Its end moves the generation on before
// the lock is let go, so a reader that checks the generation under the lock
// sees every change that ended after it looked.
class ChangeHold {
public:
    ChangeHold(ChangeLock& lock, std::atomic<uint64_t>& generation) : generation_(&generation), lock_(lock) {}
    ChangeHold(ChangeHold&&) noexcept = default;
    ChangeHold& operator=(ChangeHold&&) = delete;
    ~ChangeHold() {
        if (lock_.owns_lock()) generation_->fetch_add(1, std::memory_order_release);
    }

private:
    std::atomic<uint64_t>* generation_;
    std::unique_lock<ChangeLock> lock_;
};

}  // namespace

struct Store::Impl {
    std::string installFolder;
    std::string userDataFolder;
    AssetFolders folders;
    // Installs leave the folders they replaced to the sweeper: a large
    // package's reply does not wait for the deletion of what it replaced.
    FolderSweeper sweeper{folders};
    // Change lock held: where the folders an install replaces go, for the
    // sweeper; none: they are removed at once.
    std::vector<std::string>* replaced = nullptr;
    AssetIndex index{&indexLock};
    ChangeLock changeLock;
    std::atomic<uint64_t> generation{0};  // exclusive holds ended
    AssetIndexLock indexLock;
    Depot depot;
    // Index lock held. Invalidated by the index's data version.
    AssetRecordCache records;
    std::function<void(const KUID&)> configHook;
    ExtractionLimits extractionLimits = ExtractionLimits::ForInstall();

    void ConfigLoaded(const KUID& kuid) const {
        if (configHook) configHook(kuid);
    }

    ChangeHold Hold() { return ChangeHold(changeLock, generation); }

    // `work` on the folders (loading configurations, deriving fields) done
    // before the exclusive hold; it stands when no change ended meanwhile and
    // no moves are owed, else it is done again, the last time under the hold
    // after the owed moves (the caller still checks that none is owed).
    ChangeHold HoldAfter(const std::function<void()>& work) {
        for (int attempt = 1; attempt < kUnlockedReads; ++attempt) {
            const uint64_t seen = generation.load(std::memory_order_acquire);
            work();
            ChangeHold hold = Hold();
            if (generation.load(std::memory_order_acquire) == seen && !HasPending()) return hold;
        }
        ChangeHold hold = Hold();
        ApplyPending();
        work();
        return hold;
    }

    // A reader's `read` of asset folders done without the lock; it stands
    // when no change ended meanwhile (checked under the shared lock, which
    // waits for a change in progress), else it is done again, the last time
    // under the shared lock.
    template <class Read>
    auto ReadSettled(Read read) -> decltype(read()) {
        for (int attempt = 1; attempt < kUnlockedReads; ++attempt) {
            const uint64_t seen = generation.load(std::memory_order_acquire);
            auto result = read();
            std::shared_lock reading(changeLock);
            if (generation.load(std::memory_order_acquire) == seen) return result;
        }
        std::shared_lock reading(changeLock);
        return read();
    }

    bool HasPending() {
        std::vector<PendingMove> moves;
        std::lock_guard hold(indexLock);
        return !index.ListPending(&moves) || !moves.empty();
    }

    std::string LocalOf(const KUID& kuid) const { return In(kLocal, AssetFolderName(kuid)); }
    // "local/.staging-<n>-<F>": the staging folder relative to the user-data folder.
    std::string StagingRelative(const InstallStaging& staging) const {
        std::string path = staging.location.path;
        if (!path.empty() && path.back() == '/') path.pop_back();
        return In(staging.location.folder.c_str(), path);
    }
    std::string EditingOf(const KUID& kuid) const { return In(kEditing, AssetFolderName(kuid)); }

    bool Find(const KUID& kuid, AssetRow* row) {
        std::lock_guard hold(indexLock);
        return index.FindAsset(kuid, row);
    }

    // ---- Folder moves owed by committed changes (change lock held) ----

    bool ApplyMove(const PendingMove& move) {
        switch (move.kind) {
            case PendingKind::Replace: {
                if (!folders.Exists(move.source)) return true;  // already in place
                if (!folders.Exists(move.target)) return folders.Rename(move.source, move.target);
                const std::string old = folders.NewStagingPath(ParentOf(move.target), NameOf(move.target));
                if (!folders.Rename(move.target, old) || !folders.Rename(move.source, move.target)) return false;
                if (replaced)
                    replaced->push_back(old);
                else
                    folders.Remove(old);  // else dropped at the next open
                return true;
            }
            case PendingKind::Remove: {
                if (!folders.Exists(move.source)) return true;
                const std::string old = folders.NewStagingPath(ParentOf(move.source), NameOf(move.source));
                if (!folders.Rename(move.source, old)) return false;
                folders.Remove(old);
                return true;
            }
            case PendingKind::Move: {
                if (!folders.Exists(move.source)) return true;
                std::string target = move.target;
                for (int n = 2; folders.Exists(target); ++n) target = move.target + "-" + std::to_string(n);
                return folders.Rename(move.source, target);
            }
        }
        return false;
    }

    // Applies every owed move, then forgets them; the moves left owed on failure.
    bool ApplyPending(std::vector<PendingMove>* left = nullptr) {
        std::vector<PendingMove> moves;
        {
            std::lock_guard hold(indexLock);
            if (!index.ListPending(&moves)) return false;
        }
        if (moves.empty()) return true;
        for (const PendingMove& move : moves) {
            if (ApplyMove(move)) continue;
            LogPrintf("Store::ApplyPending> unable to move \"%s\" to \"%s\"; left for the next start",
                      move.source.c_str(), move.target.c_str());
            if (left) *left = moves;
            return false;
        }
        std::lock_guard hold(indexLock);
        return index.ClearPending();
    }

    // One atomic change: the rows written by `write` and the owed moves in
    // one transaction, then the moves. False when the transaction failed
    // (nothing changed) or the moves could not all be made yet; `committed`
    // tells the two apart (the sources of owed moves must then stay).
    bool Change(const std::function<bool(AssetIndex&)>& write, const std::vector<PendingMove>& moves,
                bool* committed = nullptr) {
        if (committed) *committed = false;
        {
            std::lock_guard hold(indexLock);
            if (!index.Begin()) return false;
            bool written = write(index);
            for (const PendingMove& move : moves)
                written = written && index.AddPending(move.kind, move.source, move.target);
            if (!written) {
                index.Rollback();
                return false;
            }
            if (!index.Commit()) return false;
        }
        if (committed) *committed = true;
        return ApplyPending();
    }

    // A free "trash/<F>-<n>" not in `taken`.
    std::string FreeTrashPath(const KUID& kuid, std::set<std::string>& taken) {
        const std::string base = In(kTrash, AssetFolderName(kuid)) + "-";
        for (int n = 1;; ++n) {
            std::string candidate = base + std::to_string(n);
            if (!folders.Exists(candidate) && taken.insert(candidate).second) return candidate;
        }
    }

    // ---- Reconciling at open (no other thread yet) ----

    void DropStagingFolders(const std::set<std::string>& keep) {
        for (const char* folder : {kLocal, kEditing, kTrash}) {
            for (const std::string& name : folders.List(folder)) {
                if (name.rfind(kStagingPrefix, 0) != 0) continue;
                const std::string path = In(folder, name);
                if (keep.count(path)) continue;
                if (!folders.Remove(path)) LogPrintf("Store::Open> unable to remove \"%s\"", path.c_str());
            }
        }
    }

    // Rows and folders made to agree: the folders are what is on disk.
    bool MatchRowsToFolders() {
        std::vector<AssetRow> rows;
        std::lock_guard hold(indexLock);
        if (!index.ListAssets(&rows) || !index.Begin()) return false;
        bool ok = true;
        std::set<std::string> seen;
        for (AssetRow& row : rows) {
            seen.insert(AssetFolderName(row.kuid));
            const bool hasLocal = folders.IsFolder(LocalOf(row.kuid));
            const bool hasEditing = folders.IsFolder(EditingOf(row.kuid));
            if (!hasLocal && !hasEditing) {
                LogPrintf("Store::Open> %s has no folder; its row goes", Tag(row.kuid).c_str());
                ok = ok && index.DeleteAsset(row.kuid);
                continue;
            }
            if (row.installed == hasLocal && row.open == hasEditing) continue;
            LogPrintf("Store::Open> %s: row and folders disagree; the folders win", Tag(row.kuid).c_str());
            if (hasLocal && !row.installed) IndexFromFolder(row, folders.Path(LocalOf(row.kuid)));
            row.installed = hasLocal;
            row.open = hasEditing;
            row.created = !hasLocal;
            ok = ok && index.PutAsset(row);
        }
        for (const char* folder : {kLocal, kEditing}) {
            for (const std::string& name : folders.List(folder)) {
                KUID kuid;
                if (!ParseAssetFolderName(name, &kuid) || !seen.insert(name).second) continue;
                if (!folders.IsFolder(In(folder, name))) continue;
                LogPrintf("Store::Open> %s/%s has no row; indexed", folder, name.c_str());
                AssetRow row;
                row.kuid = kuid;
                row.installed = folders.IsFolder(LocalOf(kuid));
                row.open = folders.IsFolder(EditingOf(kuid));
                row.created = !row.installed;
                IndexFromFolder(row, folders.Path(row.installed ? LocalOf(kuid) : EditingOf(kuid)));
                row.installedTime = row.modifiedTime = NowSeconds();
                ok = ok && index.PutAsset(row);
            }
        }
        if (!ok) {
            index.Rollback();
            return false;
        }
        return index.Commit();
    }

    bool Reconcile() {
        std::vector<PendingMove> left;
        const bool applied = ApplyPending(&left);
        std::set<std::string> keep;
        for (const PendingMove& move : left) keep.insert(move.source);
        DropStagingFolders(keep);
        // With moves still owed the folders are not what the rows say yet:
        // the store opens, and every change first retries the moves.
        if (!applied) return true;
        return MatchRowsToFolders();
    }

    // ---- Users and the generator (index lock held) ----

    ParsedSettings parsed;

    ParsedSettings& ParsedLocked() {
        KORVEX_ASSERT(indexLock.IsHeldByCurrentThread());
        const uint32_t version = index.DataVersion();
        if (parsed.valid && parsed.dataVersion == version) return parsed;
        parsed = ParsedSettings();
        std::string text;
        bool found = false;
        if (index.GetSetting(kGeneratorSection, kGeneratorKey, &text, &found) && found)
            parsed.generator = KUID::Parse(text.c_str(), false);
        SoupPtr internet;
        if (ReadSoupLocked("internet", internet))
            parsed.onlineName = std::string(internet.GetNamedTag(Ryn::PString("username")).View());
        ReadSoupLocked("user-names", parsed.userNames);
        std::string depot;
        found = false;
        index.GetSetting(kDepotSection, kDepotKey, &depot, &found);
        parsed.depotFolder = Depot::FolderFor(found ? depot : std::string(), installFolder);
        parsed.dataVersion = version;
        parsed.valid = true;
        return parsed;
    }

    // Every writer of the generator or of a named soup calls this too, so
    // the cache never depends on the data version alone for our own writes.
    void ForgetParsedLocked() {
        KORVEX_ASSERT(indexLock.IsHeldByCurrentThread());
        parsed.valid = false;
    }

    bool ReadSoupLocked(const char* soupName, SoupPtr& soup) {
        KORVEX_ASSERT(indexLock.IsHeldByCurrentThread());
        std::string bytes;
        bool found = false;
        if (index.GetNamedSoup(soupName, &bytes, &found) && found && SoupFromBytes(bytes, soup)) return true;
        soup = SoupPtr();
        return false;
    }

    KUID GeneratorLocked() { return ParsedLocked().generator; }

    bool UserNameLocked(int32_t userId, std::string* name) {
        ParsedSettings& settings = ParsedLocked();
        if (settings.generator != NullKUID && settings.generator.userId == userId && !settings.onlineName.empty()) {
            *name = settings.onlineName;
            return true;
        }
        auto it = settings.names.find(userId);
        if (it == settings.names.end()) {
            if (settings.names.size() >= kMaxRememberedNames) settings.names.clear();
            const Ryn::PString tag(std::to_string(userId));
            it = settings.names.emplace(userId, std::string(settings.userNames.GetNamedTag(tag).View())).first;
        }
        *name = it->second;
        return !name->empty();
    }

    // The encoded record, kept or read now at the data version. `ownRead`:
    // the caller's read transaction is one of its own, begun before the
    // version was read; `failedBefore`: FailedSteps() then.
    void WriteRecordLocked(const KUID& kuid, uint32_t version, bool ownRead, uint64_t failedBefore, TStream& out);
    // The kept record, answered without a read transaction while the
    // index's commit mark is the one its version was read after and the
    // depot holds nothing new; false when it cannot be.
    bool WriteUnchangedRecordLocked(const KUID& kuid, TStream& out);

    // The record from the index; index lock held, in one read.
    QelAssetInfo AssetInfoLocked(const KUID& kuid) {
        KORVEX_ASSERT(indexLock.IsHeldByCurrentThread());
        QelAssetInfo info;
        info.asset = kuid;
        AssetRow row;
        KnownAsset known;
        const bool held = index.FindAsset(kuid, &row);
        const bool onDownload = index.FindKnown(kuid, &known);
        if (!held && !onDownload) return info;
        info.valid = true;
        if (onDownload) info.stateA |= kQelAssetStateAOnDownload;
        if (!held) return info;

        const AssetFields& f = row.fields;
        info.name = f.name;
        info.categoryRegion = f.region;
        info.keywords = row.keywords;
        if (row.locallyModified) info.stateA |= kQelAssetStateALocallyModified;
        if (row.installed) info.stateA |= kQelAssetStateAInstalled;
        if (row.builtin) info.stateA |= kQelAssetStateABuiltin;
        if (row.fromDownload) info.stateA |= kQelAssetStateAFromDownload;
        if (row.open) info.stateB |= kQelAssetStateBOpenForEdit;
        if (row.faulty) info.stateB |= kQelAssetStateBFaulty;
        for (const KUID& reference : f.references) {
            if (index.HasInstalledVersion(reference)) continue;
            info.stateB |= kQelAssetStateBMissingDependencies;
            break;
        }
        info.author = f.author;
        std::string creator;
        if (UserNameLocked(f.author, &creator)) info.creatorName = creator;
        info.categoryEra = f.era;
        info.categoryList = f.categories;
        info.rating = uint8_t(row.rating & 0xFF);
        info.build = f.build;
        info.installedTime = row.installedTime;
        info.modifiedTime = row.modifiedTime;
        info.parent = f.parent;
        return info;
    }

    bool IsKnownLocked(const KUID& kuid) {
        KORVEX_ASSERT(indexLock.IsHeldByCurrentThread());
        AssetRow row;
        KnownAsset known;
        return index.FindAsset(kuid, &row) || index.FindKnown(kuid, &known);
    }

    // The first identity after the generator that no version of is known,
    // in the generator's user range; null when the range is used up.
    KUID FreshKUIDLocked() {
        KORVEX_ASSERT(indexLock.IsHeldByCurrentThread());
        KUID generator = GeneratorLocked();
        if (generator == NullKUID) generator = KUID(-2, 1000, 127);
        const int32_t user = generator.userId;
        for (int64_t content = int64_t(generator.contentId) + 1; content <= INT32_MAX; ++content) {
            const KUID candidate(user, int32_t(content), user < 0 ? 127 : 0);
            KUID newest;
            if (!index.FindNewestVersion(candidate, false, &newest)) return candidate;
        }
        return NullKUID;
    }

    bool IsKnownOnDownload(const KUID& kuid) {
        std::lock_guard hold(indexLock);
        KnownAsset known;
        return index.FindKnown(kuid, &known);
    }

    // A created asset: open for edit, not installed, its editing folder
    // holding only a "config.txt" with its "kuid" and, for a non-empty name,
    // "username". `advanceGenerator`: the generator moves on to it in the
    // same change. Change lock held, owed moves applied.
    bool MakeCreated(const KUID& kuid, const std::string& name, bool advanceGenerator) {
        KORVEX_ASSERT(changeLock.IsHeldByCurrentThread());
        if (kuid == NullKUID || !kuid.IsValid()) return false;
        const std::string staging = folders.NewStagingPath(kEditing, AssetFolderName(kuid));
        SoupPtr config;
        config.EnsureSoup();
        config.SetNamedTag("kuid", kuid);
        if (!name.empty()) config.SetNamedTag("username", std::string_view(name));
        const std::string configPath = folders.Path(staging + "/config.txt");
        if (!folders.MakeFolder(staging) || !config.SaveToFile(nullptr, configPath.c_str(), "txt")) {
            folders.Remove(staging);
            LogPrintf("Store::CreateAsset> unable to write \"%s\"", configPath.c_str());
            return false;
        }

        AssetRow row;
        row.kuid = kuid;
        row.open = true;
        row.created = true;
        row.fields = DeriveAssetFields(kuid, config);
        row.modifiedTime = NowSeconds();
        const bool changed = Change(
            [&](AssetIndex& index) {
                if (!advanceGenerator) return index.PutAsset(row);
                ForgetParsedLocked();
                if (!index.SetSetting(kGeneratorSection, kGeneratorKey, Tag(kuid))) return false;
                return index.PutAsset(row);
            },
            {{0, PendingKind::Replace, staging, EditingOf(kuid)}});
        if (!changed) folders.Remove(staging);
        return changed;
    }
};

Store::Store() : impl_(std::make_unique<Impl>()) {}
Store::~Store() { Close(); }

bool Store::Open(const std::string& installFolder, const std::string& userDataFolder,
                 const std::string& databasePath) {
    Close();
    std::string relative;
    if (!MakeRelativeIfInside(userDataFolder, databasePath, &relative) || relative.empty()) {
        LogPrintf("Store::Open> the index \"%s\" does not lie in the user-data folder \"%s\"", databasePath.c_str(),
                  userDataFolder.c_str());
        return false;
    }
    impl_->installFolder = installFolder;
    impl_->userDataFolder = userDataFolder;
    impl_->folders.SetRoot(userDataFolder);
    for (const char* folder : {kLocal, kEditing, kTrash}) {
        if (!impl_->folders.MakeFolder(folder)) {
            LogPrintf("Store::Open> unable to create \"%s/%s\"", userDataFolder.c_str(), folder);
            return false;
        }
    }
    std::string error;
    bool notIndex = false;
    // Opening writes to the index too (its category codes): under its lock like every other use.
    std::unique_lock opening(impl_->indexLock);
    if (!impl_->index.Open(databasePath, &error, &notIndex) && notIndex) {
        // A file of another kind (an old installation's database, a damaged
        // file) must not keep the daemon from starting: it is kept aside and
        // a new index is built from the folders.
        std::string aside;
        for (int n = 1; aside.empty() || impl_->folders.Exists(aside); ++n)
            aside = relative + ".unreadable-" + std::to_string(n);
        if (impl_->folders.Rename(relative, aside)) {
            LogPrintf("Store::Open> \"%s\" holds no index; kept as \"%s\", a new one is built",
                      databasePath.c_str(), aside.c_str());
            impl_->index.Open(databasePath, &error);
        }
    }
    opening.unlock();
    if (!impl_->index.IsOpen()) {
        LogPrintf("Store::Open> unable to open the index \"%s\": %s", databasePath.c_str(), error.c_str());
        return false;
    }
    if (!impl_->Reconcile()) {
        LogPrintf("Store::Open> unable to reconcile the index with the folders under \"%s\"",
                  userDataFolder.c_str());
        impl_->index.Close();
        return false;
    }
    return true;
}

void Store::Close() {
    const ChangeHold change = impl_->Hold();
    impl_->sweeper.Stop();
    std::lock_guard hold(impl_->indexLock);
    impl_->index.Close();
    impl_->ForgetParsedLocked();
    // A reopened index counts its data versions afresh.
    impl_->records.Clear();
}

const std::string& Store::InstallFolder() const { return impl_->installFolder; }
const std::string& Store::UserDataFolder() const { return impl_->userDataFolder; }

// ---- Asset queries ----

bool Store::FindAsset(const KUID& kuid, AssetRow* row) { return impl_->Find(kuid, row); }

QelAssetInfo Store::GetAssetInfo(const KUID& kuid) {
    impl_->depot.Refresh(*this, false);
    std::lock_guard hold(impl_->indexLock);
    const ReadScope reading(impl_->index);
    return impl_->AssetInfoLocked(kuid);
}

void Store::WriteAssetInfo(const KUID& kuid, TStream& out) {
    Impl& impl = *impl_;
    {
        std::lock_guard hold(impl.indexLock);
        if (impl.WriteUnchangedRecordLocked(kuid, out)) return;
    }
    // What the depot holds is recorded in the index before the record is
    // read, so the data version covers it. Whether there is anything new to
    // list is asked in the record's own read; the last attempt refreshes
    // without asking.
    bool refresh = false;
    for (int attempt = 1;; ++attempt) {
        const bool last = attempt >= kUnlockedReads;
        if (refresh || last) impl.depot.Refresh(*this, false);
        std::lock_guard hold(impl.indexLock);
        // Read before the transaction begins: a commit between the two
        // leaves a mark that no later one equals.
        CommitMark mark;
        const bool marked = impl.index.ReadCommitMark(&mark);
        const ReadScope reading(impl.index);
        const uint64_t failedBefore = impl.index.FailedSteps();
        const uint32_t version = impl.index.DataVersion();
        if (!last && !impl.depot.IsCurrent(impl.ParsedLocked().depotFolder)) {
            refresh = true;
            continue;
        }
        impl.WriteRecordLocked(kuid, version, reading.Began(), failedBefore, out);
        if (marked && reading.Began() && impl.index.FailedSteps() == failedBefore) impl.records.SetMark(version, mark);
        return;
    }
}

bool Store::Impl::WriteUnchangedRecordLocked(const KUID& kuid, TStream& out) {
    KORVEX_ASSERT(indexLock.IsHeldByCurrentThread());
    uint32_t version = 0;
    if (!records.Marked(&version) || !parsed.valid || parsed.dataVersion != version) return false;
    if (index.InTransaction()) return false;
    CommitMark mark;
    if (!index.ReadCommitMark(&mark)) return false;
    const std::string* record = records.FindUnchanged(mark, kuid);
    // The depot records what it finds in the index (a commit) before it
    // publishes; under the index lock neither can happen meanwhile.
    if (!record || !depot.IsCurrent(parsed.depotFolder)) return false;
    out.WriteRaw(record->data(), uint32_t(record->size()));
    return true;
}

void Store::Impl::WriteRecordLocked(const KUID& kuid, uint32_t version, bool ownRead, uint64_t failedBefore,
                                    TStream& out) {
    if (const std::string* record = records.Find(version, kuid)) {
        out.WriteRaw(record->data(), uint32_t(record->size()));
        return;
    }
    Ryn::DynamicBuffer encoded;
    {
        TBuffer stream(&encoded, false);
        WriteQelAssetInfo(stream, AssetInfoLocked(kuid));
    }
    const std::string record(reinterpret_cast<const char*>(encoded.Data()), encoded.DataLength());
    out.WriteRaw(record.data(), uint32_t(record.size()));
    // Kept only when every lookup really read the index, in one view of it.
    if (ownRead && index.FailedSteps() == failedBefore) records.Put(version, kuid, record);
}

AssetLocation Store::GetAssetLocation(const KUID& kuid) {
    AssetRow row;
    if (!impl_->Find(kuid, &row) || (!row.open && !row.installed)) return {};
    return {row.open ? kEditing : kLocal, AssetFolderName(kuid) + "/"};
}

bool Store::GetAssetConfig(const KUID& kuid, SoupPtr& config) {
    return impl_->ReadSettled([&] {
        AssetRow row;
        if (!impl_->Find(kuid, &row) || (!row.open && !row.installed)) return false;
        const std::string folder = row.open ? impl_->EditingOf(kuid) : impl_->LocalOf(kuid);
        const bool loaded = LoadAssetConfig(impl_->folders.Path(folder), config);
        if (loaded) impl_->ConfigLoaded(kuid);
        return loaded;
    });
}

KUID Store::ResolveKUIDLocal(const KUID& kuid) {
    std::lock_guard hold(impl_->indexLock);
    const ReadScope reading(impl_->index);
    AssetRow row;
    if (impl_->index.FindAsset(kuid, &row) && row.installed) return kuid;
    KUID newest;
    return impl_->index.FindNewestVersion(kuid, true, &newest) ? newest : NullKUID;
}

KUID Store::ResolveKUIDNewest(const KUID& kuid) {
    impl_->depot.Refresh(*this, false);
    std::lock_guard hold(impl_->indexLock);
    KUID newest;
    return impl_->index.FindNewestVersion(kuid, false, &newest) ? newest : kuid;
}

std::string Store::GetAssetDescription(const KUID& kuid) {
    AssetRow row;
    return impl_->Find(kuid, &row) ? row.fields.description : std::string();
}

bool Store::GetAssetThumbnail(const KUID& kuid, AssetLocation* location) {
    return impl_->ReadSettled([&] {
        AssetRow row;
        if (!impl_->Find(kuid, &row) || !row.installed) return false;
        const std::string folder = impl_->LocalOf(kuid);
        SoupPtr config;
        if (LoadAssetConfig(impl_->folders.Path(folder), config)) impl_->ConfigLoaded(kuid);
        std::string named(config.GetNamedTag("thumbnail").View());
        std::replace(named.begin(), named.end(), '\\', '/');
        for (const std::string& name : {named, std::string("thumbnail.jpg")}) {
            if (name.empty() || name[0] == '/' || !EndsWithJpg(name)) continue;
            const std::string file = folder + "/" + name;
            if (impl_->folders.Path(file).empty() || !impl_->folders.Exists(file) || impl_->folders.IsFolder(file))
                continue;
            *location = {kLocal, AssetFolderName(kuid) + "/" + name};
            return true;
        }
        return false;
    });
}

std::vector<KUID> Store::GetAssetDependencies(const std::vector<KUID>& assets) {
    std::vector<KUID> out;
    // An asset may need hundreds of thousands: sets, not searches of the lists.
    KUIDHashSet listed, seen;
    for (const KUID& kuid : assets) listed.Insert(kuid);
    std::lock_guard hold(impl_->indexLock);
    const ReadScope reading(impl_->index);
    for (const KUID& kuid : assets) {
        AssetRow row;
        if (!impl_->index.FindAsset(kuid, &row)) continue;
        for (const KUID& reference : row.fields.references) {
            if (!listed.Contains(reference) && seen.Insert(reference)) out.push_back(reference);
        }
    }
    return out;
}

std::vector<KUID> Store::GetAssetObsoletes(const KUID& kuid) {
    AssetRow row;
    return impl_->Find(kuid, &row) ? row.fields.obsoletes : std::vector<KUID>();
}

std::vector<KUID> Store::QueryAssets(const QelFilterElement* filter) {
    impl_->depot.Refresh(*this, false);
    FilterSnapshot snapshot;
    {
        std::lock_guard hold(impl_->indexLock);
        const ReadScope reading(impl_->index);  // the rows and the known assets of one moment
        if (!ReadSearchSnapshot(impl_->index, filter, &snapshot)) return {};
    }
    return EvaluateFilter(filter, snapshot);
}

// ---- Asset changes ----

bool Store::OpenAssetForEdit(const KUID& kuid, ResultsLog& log, AssetLocation* location) {
    const ChangeHold changing = impl_->Hold();
    AssetRow row;
    const AssetLocation editing{kEditing, AssetFolderName(kuid) + "/"};
    if (!impl_->Find(kuid, &row)) {
        // Known only from the download service: opened as a created asset,
        // so that an install from a package can fill it. A commit installs
        // it; a revert leaves it known only from the service again.
        if (!impl_->IsKnownOnDownload(kuid)) return false;
        if (!impl_->ApplyPending() || !impl_->MakeCreated(kuid, std::string(), false)) {
            AddNote(log, Severity::Error, kuid, "Unable to open the asset for edit");
            return false;
        }
        *location = editing;
        return true;
    }
    if (!row.open && !row.installed) return false;
    if (row.open) {
        *location = editing;
        return true;
    }
    if (!impl_->ApplyPending()) {
        AddNote(log, Severity::Error, kuid, "Unable to open the asset for edit: earlier changes are unfinished");
        return false;
    }
    AssetFolders& folders = impl_->folders;
    const std::string staging = folders.NewStagingPath(kEditing, AssetFolderName(kuid));
    if (!folders.CopyTreeIn(folders.Path(impl_->LocalOf(kuid)), staging)) {
        AddNote(log, Severity::Error, kuid, "Unable to copy the asset for editing");
        return false;
    }
    row.open = true;
    const bool changed = impl_->Change([&](AssetIndex& index) { return index.PutAsset(row); },
                                       {{0, PendingKind::Replace, staging, impl_->EditingOf(kuid)}});
    if (!changed) {
        folders.Remove(staging);
        AddNote(log, Severity::Error, kuid, "Unable to open the asset for edit");
        return false;
    }
    *location = editing;
    return true;
}

bool Store::CommitAsset(const KUID& kuid, int32_t flags, ResultsLog& log) {
    const std::string editing = impl_->EditingOf(kuid);
    bool loaded = false;
    KUID declared = NullKUID;
    AssetFields fields;
    const ChangeHold changing = impl_->HoldAfter([&] {
        SoupPtr config;
        loaded = LoadAssetConfig(impl_->folders.Path(editing), config);
        declared = loaded ? GetConfigKUID(config) : NullKUID;
        if (!loaded || (declared != NullKUID && declared != kuid)) return;
        impl_->ConfigLoaded(kuid);
        fields = DeriveAssetFields(kuid, config);
    });
    AssetRow row;
    if (!impl_->Find(kuid, &row) || !row.open) {
        AddNote(log, Severity::Error, kuid, "The asset is not open for edit");
        return false;
    }
    if (!impl_->ApplyPending()) {
        AddNote(log, Severity::Error, kuid, "Unable to commit: earlier changes are unfinished");
        return false;
    }
    if (!loaded) {
        AddNote(log, Severity::Error, kuid,
                "Unable to read config at " + ContentLocationText(kEditing, AssetFolderName(kuid)));
        return false;
    }
    // The folder is named after the asset: a config naming another would
    // leave the index and the folders disagreeing.
    if (declared != NullKUID && declared != kuid) {
        AddNote(log, Severity::Error, kuid, "The config names another KUID: " + Tag(declared));
        return false;
    }
    const int64_t now = NowSeconds();
    if (!row.installed) row.installedTime = now;
    row.modifiedTime = now;
    row.fields = std::move(fields);
    row.installed = true;
    row.open = false;
    row.created = false;
    row.locallyModified = (flags & kCommitVerifiedPackage) == 0;
    const bool changed = impl_->Change([&](AssetIndex& index) { return index.PutAsset(row); },
                                       {{0, PendingKind::Replace, editing, impl_->LocalOf(kuid)}});
    if (!changed) {
        AddNote(log, Severity::Error, kuid, "Unable to commit the asset");
        return false;
    }
    AddNote(log, Severity::Note, kuid, "Committed");
    return true;
}

bool Store::RevertAsset(const KUID& kuid, ResultsLog& log) {
    const ChangeHold changing = impl_->Hold();
    AssetRow row;
    if (!impl_->Find(kuid, &row) || !row.open) {
        AddNote(log, Severity::Error, kuid, "The asset is not open for edit");
        return false;
    }
    if (!impl_->ApplyPending()) {
        AddNote(log, Severity::Error, kuid, "Unable to revert: earlier changes are unfinished");
        return false;
    }
    row.open = false;
    const bool changed = impl_->Change(
        [&](AssetIndex& index) { return row.installed ? index.PutAsset(row) : index.DeleteAsset(kuid); },
        {{0, PendingKind::Remove, impl_->EditingOf(kuid), ""}});
    if (!changed) {
        AddNote(log, Severity::Error, kuid, "Unable to revert the asset");
        return false;
    }
    AddNote(log, Severity::Note, kuid, "Reverted");
    return true;
}

bool Store::DeleteAsset(const KUID& kuid, ResultsLog& log) {
    const ChangeHold changing = impl_->Hold();
    AssetRow row;
    if (!impl_->Find(kuid, &row)) {
        AddNote(log, Severity::Error, kuid, "The asset is not in the database");
        return false;
    }
    if (!impl_->ApplyPending()) {
        AddNote(log, Severity::Error, kuid, "Unable to delete: earlier changes are unfinished");
        return false;
    }
    std::vector<PendingMove> moves;
    std::set<std::string> taken;
    for (const std::string& folder : {impl_->LocalOf(kuid), impl_->EditingOf(kuid)}) {
        if (impl_->folders.Exists(folder))
            moves.push_back({0, PendingKind::Move, folder, impl_->FreeTrashPath(kuid, taken)});
    }
    if (!impl_->Change([&](AssetIndex& index) { return index.DeleteAsset(kuid); }, moves)) {
        AddNote(log, Severity::Error, kuid, "Unable to delete the asset");
        return false;
    }
    AddNote(log, Severity::Note, kuid, "Deleted");
    return true;
}

bool Store::CreateAsset(const KUID& requested, const std::string& name, KUID* created, AssetLocation* location) {
    const ChangeHold changing = impl_->Hold();
    if (!impl_->ApplyPending()) return false;
    KUID kuid = requested;
    {
        std::lock_guard hold(impl_->indexLock);
        const ReadScope reading(impl_->index);
        if (kuid == NullKUID) kuid = impl_->FreshKUIDLocked();
        else if (impl_->IsKnownLocked(kuid)) return false;
    }
    if (!impl_->MakeCreated(kuid, name, requested == NullKUID)) return false;
    *created = kuid;
    *location = {kEditing, AssetFolderName(kuid) + "/"};
    return true;
}

bool Store::InstallFromFolder(const std::string& path, ResultsLog& log, KUID* installed,
                              const std::function<bool(const StagedInstall&)>& staged) {
    *installed = NullKUID;
    if (path.empty()) {
        AddNote(log, Severity::Error, NullKUID, "No folder to install from");
        return false;
    }
    if (path[0] != '/') {
        AddNote(log, Severity::Error, NullKUID, "Not an absolute path: " + path);
        return false;
    }
    StagedInstall install;
    if (!LoadAssetConfig(path, install.config)) {
        AddNote(log, Severity::Error, NullKUID, "Unable to read config at " + path);
        return false;
    }
    install.kuid = GetConfigKUID(install.config);
    if (install.kuid == NullKUID || !install.kuid.IsValid()) {
        AddNote(log, Severity::Error, NullKUID, "The config at " + path + " holds no valid KUID");
        return false;
    }
    // The copy is private until the change commits, so it needs no lock.
    install.staging = NewInstallStaging(install.kuid);
    if (!impl_->folders.CopyTreeIn(path, impl_->StagingRelative(install.staging))) {
        AddNote(log, Severity::Error, install.kuid, "Unable to copy the files from " + path);
        return false;
    }
    if (staged && !staged(install)) {
        DropStaging(install.staging);
        return false;
    }
    if (InstallStaged({install}, log).empty()) return false;
    *installed = install.kuid;
    return true;
}

InstallStaging Store::NewInstallStaging(const KUID& kuid) {
    AssetFolders& folders = impl_->folders;
    const std::string relative = folders.NewStagingPath(kLocal, AssetFolderName(kuid));
    const std::string inLocal = relative.substr(std::string_view(kLocal).size() + 1);
    return {{kLocal, inLocal + "/"}, folders.Path(relative)};
}

void Store::DropStaging(const InstallStaging& staging) { impl_->folders.Remove(impl_->StagingRelative(staging)); }

ExtractionBudget Store::NewExtractionBudget(const InstallStaging& staging) const {
    return ExtractionBudget(impl_->extractionLimits, staging.path);
}

void Store::SetExtractionLimits(ExtractionLimits limits) { impl_->extractionLimits = std::move(limits); }

std::vector<KUID> Store::InstallStaged(const std::vector<StagedInstall>& installs, ResultsLog& log) {
    // The configs are the installs' own: their fields are derived before the hold.
    std::vector<AssetFields> derived;
    derived.reserve(installs.size());
    for (const StagedInstall& install : installs) {
        impl_->ConfigLoaded(install.kuid);
        derived.push_back(DeriveAssetFields(install.kuid, install.config));
    }
    const ChangeHold changing = impl_->Hold();
    const bool ready = impl_->ApplyPending();
    const int64_t now = NowSeconds();
    std::vector<AssetRow> rows;
    std::vector<PendingMove> moves;
    std::vector<const StagedInstall*> taken;
    for (size_t i = 0; i < installs.size(); ++i) {
        const StagedInstall& install = installs[i];
        auto refuse = [&](const char* text) {
            DropStaging(install.staging);
            AddNote(log, Severity::Error, install.kuid, text);
        };
        AssetRow row;
        const bool held = impl_->Find(install.kuid, &row);
        if (held && row.open) {
            refuse("The asset is open for edit; commit or revert it first");
            continue;
        }
        if (!ready) {
            refuse("Unable to install: earlier changes are unfinished");
            continue;
        }
        if (!held) {
            row = AssetRow();
            row.kuid = install.kuid;
        }
        row.fields = std::move(derived[i]);
        row.installed = true;
        row.created = false;
        row.locallyModified = install.locallyModified;
        row.fromDownload = install.fromDownload;
        row.faulty = false;
        row.warnings = false;
        row.installedTime = now;
        row.modifiedTime = now;
        rows.push_back(row);
        moves.push_back({0, PendingKind::Replace, impl_->StagingRelative(install.staging), impl_->LocalOf(install.kuid)});
        taken.push_back(&install);
    }
    if (taken.empty()) return {};
    bool committed = false;
    // The sweeper starts once every folder is in place: its deletions would
    // only hold up the moves in the same folder.
    std::vector<std::string> replaced;
    impl_->replaced = &replaced;
    const bool changed = impl_->Change(
        [&](AssetIndex& index) {
            for (const AssetRow& row : rows)
                if (!index.PutAsset(row)) return false;
            return true;
        },
        moves, &committed);
    impl_->replaced = nullptr;
    impl_->sweeper.Add(std::move(replaced));
    std::vector<KUID> installed;
    for (const StagedInstall* install : taken) {
        if (!changed) {
            // Once committed, the staging folders are owed moves: the next change makes them.
            if (!committed) DropStaging(install->staging);
            AddNote(log, Severity::Error, install->kuid, "Unable to install the asset");
            continue;
        }
        AddNote(log, Severity::Note, install->kuid, "Installed");
        installed.push_back(install->kuid);
    }
    return installed;
}

namespace {

// What a repair read from the folders, to be indexed in one change.
struct RepairScan {
    std::set<std::string> names;          // KUID-named folders of local/ and editing/
    std::map<std::string, AssetRow> held;  // the rows before, by folder name
    std::vector<AssetRow> scanned;
    std::vector<std::pair<KUID, std::string>> unreadable;  // asset, its folder as messages name it
    bool indexRead = true;
};

}  // namespace

int Store::RepairIndex(const RepairProgress& progress, ResultsLog& log) {
    {
        const ChangeHold changing = impl_->Hold();
        if (!impl_->ApplyPending()) {
            AddNote(log, Severity::Error, NullKUID, "Unable to repair: earlier changes are unfinished");
            return -1;
        }
    }
    // The scan reads every config without the hold; it is made again when a
    // change ended meanwhile (a folder moved between its scan and the
    // transaction would be indexed wrongly).
    AssetFolders& folders = impl_->folders;
    RepairScan scan;
    bool stopped = false;
    const ChangeHold changing = impl_->HoldAfter([&] {
        scan = RepairScan();
        stopped = false;
        for (const char* folder : {kLocal, kEditing}) {
            for (const std::string& name : folders.List(folder)) {
                KUID kuid;
                if (ParseAssetFolderName(name, &kuid) && folders.IsFolder(In(folder, name))) scan.names.insert(name);
            }
        }
        std::vector<AssetRow> rows;
        {
            std::lock_guard hold(impl_->indexLock);
            scan.indexRead = impl_->index.ListAssets(&rows);
        }
        if (!scan.indexRead) return;
        for (AssetRow& row : rows) scan.held[AssetFolderName(row.kuid)] = std::move(row);

        const int64_t now = NowSeconds();
        for (const std::string& name : scan.names) {
            if (progress && !progress(scan.scanned.size(), scan.names.size(), name)) {
                stopped = true;
                return;
            }
            AssetRow row;
            auto it = scan.held.find(name);
            if (it != scan.held.end()) {
                row = it->second;
            } else {
                ParseAssetFolderName(name, &row.kuid);
                row.installedTime = row.modifiedTime = now;
            }
            row.installed = folders.IsFolder(In(kLocal, name));
            row.open = folders.IsFolder(In(kEditing, name));
            row.created = !row.installed;
            const std::string folder = row.installed ? In(kLocal, name) : In(kEditing, name);
            SoupPtr config;
            if (LoadAssetConfig(folders.Path(folder), config)) {
                impl_->ConfigLoaded(row.kuid);
                row.fields = DeriveAssetFields(row.kuid, config);
            } else {
                row.fields = AssetFields();
                row.fields.author = row.kuid.userId;
                scan.unreadable.emplace_back(row.kuid, ContentLocationText(row.installed ? kLocal : kEditing, name));
            }
            scan.scanned.push_back(std::move(row));
        }
    });
    if (!impl_->ApplyPending()) {
        AddNote(log, Severity::Error, NullKUID, "Unable to repair: earlier changes are unfinished");
        return -1;
    }
    if (!scan.indexRead) {
        AddNote(log, Severity::Error, NullKUID, "Unable to read the asset index");
        return -1;
    }
    if (stopped) return -1;
    for (const auto& [kuid, location] : scan.unreadable)
        AddNote(log, Severity::Error, kuid, "Unable to read config at " + location);
    if (progress && !progress(scan.scanned.size(), scan.names.size(), std::string())) return -1;

    const bool changed = impl_->Change(
        [&](AssetIndex& index) {
            for (const auto& [name, row] : scan.held)
                if (!scan.names.count(name) && !index.DeleteAsset(row.kuid)) return false;
            for (const AssetRow& row : scan.scanned)
                if (!index.PutAsset(row)) return false;
            return true;
        },
        {});
    if (!changed) {
        AddNote(log, Severity::Error, NullKUID, "Unable to rebuild the asset index");
        return -1;
    }
    return int(scan.scanned.size());
}

bool Store::ReadAssetFiles(const KUID& kuid, const FolderReadLimits& limits, SoupPtr& config,
                           std::vector<FolderTreeNode>* files, std::string* error) {
    return impl_->ReadSettled([&] {
        error->clear();
        files->clear();
        AssetRow row;
        if (!impl_->Find(kuid, &row) || !row.installed) return false;
        const std::string folder = impl_->LocalOf(kuid);
        if (!LoadAssetConfig(impl_->folders.Path(folder), config)) {
            *error = "Unable to read config at " + ContentLocationText(kLocal, AssetFolderName(kuid));
            return false;
        }
        impl_->ConfigLoaded(kuid);
        return impl_->folders.ReadTree(folder, limits, {"config.chump", "config.txt"}, files, error);
    });
}

void Store::SetConfigHook(std::function<void(const KUID&)> hook) { impl_->configHook = std::move(hook); }

// ---- Marks ----

bool Store::SetAssetFavourite(const KUID& kuid, bool favourite) {
    const ChangeHold changing = impl_->Hold();
    std::lock_guard hold(impl_->indexLock);
    AssetRow row;
    if (!impl_->index.FindAsset(kuid, &row)) return false;
    const bool isFavourite = row.rating == 4 || row.rating == 5;
    if (favourite == isFavourite) return true;
    row.rating = favourite ? 5 : 255;
    return impl_->index.PutAsset(row);
}

bool Store::SetAssetKeywords(const KUID& kuid, const std::string& keywords) {
    const ChangeHold changing = impl_->Hold();
    std::lock_guard hold(impl_->indexLock);
    AssetRow row;
    if (!impl_->index.FindAsset(kuid, &row)) return false;
    row.keywords = keywords;
    return impl_->index.PutAsset(row);
}

bool Store::SetValidationMarks(const KUID& kuid, bool faulty, bool warnings) {
    const ChangeHold changing = impl_->Hold();
    std::lock_guard hold(impl_->indexLock);
    AssetRow row;
    if (!impl_->index.FindAsset(kuid, &row)) return false;
    if (row.faulty == faulty && row.warnings == warnings) return true;
    row.faulty = faulty;
    row.warnings = warnings;
    return impl_->index.PutAsset(row);
}

bool Store::ReportDownloadSize(const KUID& kuid, int32_t size) {
    if (kuid == NullKUID) return false;
    std::lock_guard hold(impl_->indexLock);
    return impl_->index.PutKnown(kuid, size);
}

bool Store::ReportLatestVersion(const KUID& asset, const KUID& newest) {
    if (asset == NullKUID || newest == NullKUID) return false;
    std::lock_guard hold(impl_->indexLock);
    if (!impl_->index.Begin()) return false;
    if (!impl_->index.PutKnown(asset, -1) || !impl_->index.PutKnown(newest, -1)) {
        impl_->index.Rollback();
        return false;
    }
    return impl_->index.Commit();
}

bool Store::RecordKnownAssets(const std::vector<KnownAsset>& assets) {
    std::lock_guard hold(impl_->indexLock);
    if (!impl_->index.Begin()) return false;
    for (const KnownAsset& known : assets) {
        if (impl_->index.PutKnown(known.kuid, known.size)) continue;
        impl_->index.Rollback();
        return false;
    }
    return impl_->index.Commit();
}

Depot& Store::GetDepot() { return impl_->depot; }

// ---- Settings, soups, users ----

std::string Store::GetSettingText(const std::string& section, const std::string& key) {
    std::lock_guard hold(impl_->indexLock);
    std::string value;
    bool found = false;
    impl_->index.GetSetting(section, key, &value, &found);
    return value;
}

bool Store::SetSettingText(const std::string& section, const std::string& key, const std::string& value) {
    std::lock_guard hold(impl_->indexLock);
    impl_->ForgetParsedLocked();  // the generator is a setting like any other
    return impl_->index.SetSetting(section, key, value);
}

bool Store::ReadNamedSoup(const std::string& name, std::string* bytes) {
    std::lock_guard hold(impl_->indexLock);
    bool found = false;
    return impl_->index.GetNamedSoup(name, bytes, &found) && found;
}

bool Store::WriteNamedSoup(const std::string& name, const std::string& bytes) {
    std::lock_guard hold(impl_->indexLock);
    impl_->ForgetParsedLocked();
    return impl_->index.PutNamedSoup(name, bytes);
}

bool Store::ReadLocalData(const KUID& kuid, const std::string& name, std::string* bytes) {
    std::lock_guard hold(impl_->indexLock);
    bool found = false;
    return impl_->index.GetLocalData(kuid, name, bytes, &found) && found;
}

bool Store::WriteLocalData(const KUID& kuid, const std::string& name, const std::string& bytes) {
    std::lock_guard hold(impl_->indexLock);
    return impl_->index.PutLocalData(kuid, name, bytes);
}

KUID Store::GetKUIDGenerator() {
    std::lock_guard hold(impl_->indexLock);
    return impl_->GeneratorLocked();
}

bool Store::SetKUIDGenerator(const KUID& kuid) {
    if (kuid == NullKUID) return false;
    const ChangeHold changing = impl_->Hold();
    std::lock_guard hold(impl_->indexLock);
    impl_->ForgetParsedLocked();
    return impl_->index.SetSetting(kGeneratorSection, kGeneratorKey, Tag(kuid));
}

bool Store::LookUpUserName(int32_t userId, std::string* name) {
    std::lock_guard hold(impl_->indexLock);
    return impl_->UserNameLocked(userId, name);
}

std::string Store::GetOnlineUserName() {
    std::lock_guard hold(impl_->indexLock);
    return impl_->ParsedLocked().onlineName;
}

std::string Store::GetOnlineLogin() { return GetSettingText(kOnlineSection, kOnlineLoginKey); }

bool Store::ClearOnlineLogin() { return SetSettingText(kOnlineSection, kOnlineLoginKey, std::string()); }

bool Store::LogInThroughService() {
    std::lock_guard hold(impl_->indexLock);
    std::string credential;
    bool found = false;
    if (!impl_->index.GetSetting(kOnlineSection, kLoginServiceKey, &credential, &found) || credential.empty())
        return false;
    return impl_->index.SetSetting(kOnlineSection, kOnlineLoginKey, credential);
}

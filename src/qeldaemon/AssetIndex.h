// The store's SQLite index ("UserData/assets.tdx"): the asset rows and their
// references, the settings, named soups and online local data, the assets
// known from the download service, and the journal of folder moves that a
// change still owes. Not thread-safe: the store serialises every call.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "qeldaemon/AssetConfig.h"
#include "ryn/Sync.h"
#include "soup/KUID.h"

struct sqlite3;
struct sqlite3_stmt;

// One asset the store holds: committed ("installed", local/<F>), open for
// edit (editing/<F>), or both.
struct AssetRow {
    KUID kuid = NullKUID;
    bool installed = false;
    bool open = false;
    bool created = false;  // made by a create and never committed
    AssetFields fields;
    std::string keywords;
    int32_t rating = 255;  // 255: none
    bool locallyModified = false;
    bool builtin = false;
    bool fromDownload = false;
    bool faulty = false;
    bool warnings = false;
    int64_t installedTime = 0;  // Unix seconds
    int64_t modifiedTime = 0;
};

// An asset known on the download service (from the depot or reports).
struct KnownAsset {
    KUID kuid = NullKUID;
    int32_t size = -1;  // download size in bytes; -1 when not reported
};

// A folder move a change owes after its transaction: applied at once, and
// again (they are idempotent) at the next open when the process died first.
enum class PendingKind : int32_t {
    Replace = 0,  // the source folder takes the target's place; an old target goes
    Remove = 1,   // the source folder goes
    Move = 2,     // the source folder moves to a free target
};

struct PendingMove {
    int64_t id = 0;
    PendingKind kind = PendingKind::Replace;
    std::string source;  // relative to the user-data folder
    std::string target;
};

// The lock the store serialises the index's calls with.
using AssetIndexLock = Ryn::CheckedLock<std::mutex>;

// The header of the file's write-ahead-log index as it stands: every commit,
// by any connection of any process, rewrites it (its change counter, frame
// count and checksums move), and nothing else writes to the file while the
// index is open (in WAL mode each connection keeps a shared lock on it, so no
// one can leave the mode or write without the log). Equal marks read at two
// moments: no commit came between them.
struct CommitMark {
    std::array<uint32_t, 12> words{};
    bool operator==(const CommitMark&) const = default;
};

class AssetIndex {
public:
    // With a lock, every statement checks that the calling thread holds it.
    explicit AssetIndex(const AssetIndexLock* serialiser = nullptr) : serialiser_(serialiser) {}
    ~AssetIndex();
    AssetIndex(const AssetIndex&) = delete;
    AssetIndex& operator=(const AssetIndex&) = delete;

    // Opens or creates the index file and its tables; the error text on failure.
    // `notIndex` is set when the file is there but holds no index at all.
    bool Open(const std::string& path, std::string* error, bool* notIndex = nullptr);
    void Close();
    bool IsOpen() const { return db_ != nullptr; }

    // One transaction; Commit false means nothing of it took effect.
    bool Begin();
    bool Commit();
    void Rollback();
    // One read transaction over several lookups: they see one state of the
    // file and take the file's read lock once. False inside another
    // transaction (the lookups then belong to that one); EndRead only
    // after a BeginRead that returned true.
    bool BeginRead();
    void EndRead();
    // A transaction of this connection is open: its lookups see its own
    // changes, which no commit mark shows yet.
    bool InTransaction() const;

    // Changes whenever the file changes, by this connection or any other
    // process.
    uint32_t DataVersion();
    // The commit mark as it stands, read the way SQLite's readers read the
    // header (its two copies, equal once a writer is done), without a
    // transaction or a system call. False when it cannot be read: the log
    // index is not mapped yet, or a writer is midway.
    bool ReadCommitMark(CommitMark* mark);
    // Statements of the calling thread that could not be prepared or ended in
    // an error, counted: equal before and after a series of lookups, their
    // "not found" answers are real and not a failed read.
    uint64_t FailedSteps() const;

    bool FindAsset(const KUID& kuid, AssetRow* row);
    // Every asset, ordered by (user, content, version) as stored.
    bool ListAssets(std::vector<AssetRow>* rows);
    // The same without the fields no filter asks about (kind, description,
    // build, parent, keeping author at the KUID's user): less to read when
    // the rows only feed a search.
    bool ListAssetsForSearch(std::vector<AssetRow>* rows);
    // The same rows, installed ones only, in no particular order and without
    // their references and obsoletes: for a search that asks about neither.
    bool ListInstalledForSearch(std::vector<AssetRow>* rows);
    // As ListInstalledForSearch, the assets whose category list holds the
    // code (CategoryIndex.h), installed ones or all; rows whose codes are not
    // written yet come too, so the caller must still test the list.
    bool ListAssetsWithCode(const std::string& code, bool installedOnly, std::vector<AssetRow>* rows);
    // How many assets hold the code, counting no further than `limit` when
    // it is not negative.
    bool CountAssetsWithCode(const std::string& code, int64_t* count, int64_t limit = -1);
    // Inserts or replaces the row and its references.
    bool PutAsset(const AssetRow& row);
    bool DeleteAsset(const KUID& kuid);

    // The newest version of the KUID's (user, content): installed ones only,
    // or every one the store holds or knows from the download service.
    bool FindNewestVersion(const KUID& like, bool installedOnly, KUID* newest);
    // Whether that version or a newer one of its (user, content) is installed.
    bool HasInstalledVersion(const KUID& minimum);

    bool FindKnown(const KUID& kuid, KnownAsset* known);
    bool ListKnown(std::vector<KnownAsset>* known);
    // Adds the asset; a size other than -1 replaces the stored one.
    bool PutKnown(const KUID& kuid, int32_t size);

    // Found false when unset.
    bool GetSetting(const std::string& section, const std::string& key, std::string* value, bool* found);
    bool SetSetting(const std::string& section, const std::string& key, const std::string& value);
    bool GetNamedSoup(const std::string& name, std::string* bytes, bool* found);
    bool PutNamedSoup(const std::string& name, const std::string& bytes);
    bool GetLocalData(const KUID& kuid, const std::string& name, std::string* bytes, bool* found);
    bool PutLocalData(const KUID& kuid, const std::string& name, const std::string& bytes);

    bool AddPending(PendingKind kind, const std::string& source, const std::string& target);
    bool ListPending(std::vector<PendingMove>* moves);
    bool ClearPending();

private:
    bool Exec(const char* sql);
    bool ReadRows(const char* sql, std::vector<AssetRow>* rows);
    // The category-code table made, filled for rows written without it,
    // inside one transaction.
    bool OpenCategoryCodes();
    // Replaces the asset's "not written yet" mark with its codes.
    bool WriteCategoryCodes(const KUID& kuid, const std::string& categories);
    // The statement for the text, prepared on first use and kept until
    // Close; null when it cannot be prepared. `sql` must outlive the index
    // (a literal or a static): the cache is keyed by its address.
    sqlite3_stmt* Prepared(const char* sql);

    const AssetIndexLock* serialiser_;
    sqlite3* db_ = nullptr;
    std::unordered_map<const char*, sqlite3_stmt*> statements_;
    // The first region of the log index, mapped by SQLite for this
    // connection until it closes.
    const volatile uint32_t* logIndex_ = nullptr;
};

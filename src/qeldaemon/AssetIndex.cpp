// The SQLite tables of the store and the statements over them.
#include "qeldaemon/AssetIndex.h"

#include <sqlite3.h>

#include <atomic>
#include <tuple>

#include "qeldaemon/AssetFolders.h"
#include "qeldaemon/CategoryIndex.h"

namespace {

// Keeps the store's asset rows, their references, settings, soups and pending moves in one SQLite
// connection. A method asks Prepared for a cached statement, wraps it in a Statement that resets
// it at scope end, binds the values in placeholder order and steps it. Open has to succeed first;
// without a connection Prepared gives null, and Statement turns that into a failed step. PutAsset
// and DeleteAsset run several statements and open no transaction themselves, so their changes land
// together only between Begin and Commit. Reads that span two statements likewise share one view
// only inside BeginRead and EndRead.
constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS assets(
  user INTEGER NOT NULL, content INTEGER NOT NULL, version INTEGER NOT NULL,
  folder TEXT NOT NULL,
  installed INTEGER NOT NULL DEFAULT 0, open INTEGER NOT NULL DEFAULT 0, created INTEGER NOT NULL DEFAULT 0,
  name TEXT NOT NULL DEFAULT '', kind TEXT NOT NULL DEFAULT '', categories TEXT NOT NULL DEFAULT '',
  region TEXT NOT NULL DEFAULT '', era TEXT NOT NULL DEFAULT '', description TEXT NOT NULL DEFAULT '',
  build REAL NOT NULL DEFAULT 0, author INTEGER NOT NULL DEFAULT 0, has_script INTEGER NOT NULL DEFAULT 0,
  parent_user INTEGER NOT NULL DEFAULT -1, parent_content INTEGER NOT NULL DEFAULT -1,
  parent_version INTEGER NOT NULL DEFAULT 127,
  keywords TEXT NOT NULL DEFAULT '', rating INTEGER NOT NULL DEFAULT 255,
  locally_modified INTEGER NOT NULL DEFAULT 0, builtin INTEGER NOT NULL DEFAULT 0,
  from_download INTEGER NOT NULL DEFAULT 0, faulty INTEGER NOT NULL DEFAULT 0,
  warnings INTEGER NOT NULL DEFAULT 0,
  installed_ts INTEGER NOT NULL DEFAULT 0, modified_ts INTEGER NOT NULL DEFAULT 0,
  PRIMARY KEY(user, content, version)) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS refs(
  user INTEGER NOT NULL, content INTEGER NOT NULL, version INTEGER NOT NULL,
  relation INTEGER NOT NULL, seq INTEGER NOT NULL,
  ref_user INTEGER NOT NULL, ref_content INTEGER NOT NULL, ref_version INTEGER NOT NULL,
  PRIMARY KEY(user, content, version, relation, seq)) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS settings(
  section TEXT NOT NULL, key TEXT NOT NULL, value TEXT NOT NULL, PRIMARY KEY(section, key));
CREATE TABLE IF NOT EXISTS named_soups(name TEXT PRIMARY KEY NOT NULL, soup BLOB NOT NULL);
CREATE TABLE IF NOT EXISTS local_data(
  user INTEGER NOT NULL, content INTEGER NOT NULL, version INTEGER NOT NULL, name TEXT NOT NULL,
  soup BLOB NOT NULL, PRIMARY KEY(user, content, version, name));
CREATE TABLE IF NOT EXISTS dpx_known(
  user INTEGER NOT NULL, content INTEGER NOT NULL, version INTEGER NOT NULL,
  size INTEGER NOT NULL DEFAULT -1, PRIMARY KEY(user, content, version)) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS pending(
  id INTEGER PRIMARY KEY AUTOINCREMENT, kind INTEGER NOT NULL, source TEXT NOT NULL, target TEXT NOT NULL);
)sql";

// Steps that failed on this thread (see AssetIndex::FailedSteps).
thread_local uint64_t tFailedSteps = 0;

// The category codes of each asset's list (CategoryIndex.h), so a search
// reads only the assets holding a code. The code '' marks an asset whose
// codes are not written yet: the triggers set it on every insert or change
// of a row, by any program, in that statement's transaction; PutAsset then
// writes the codes in place of it, and Open does it for rows others wrote.
// A search takes the marked rows as candidates, so the table is never stale.
constexpr const char* kCodesTable = "asset_codes";
// The insert trigger deletes old codes itself because INSERT OR REPLACE drops the replaced row
// without firing the delete trigger, unless recursive_triggers is on. The update trigger clears
// both the old and the new key, as the update may have moved the row to another key. Open counts
// these five objects by their common name prefix, so adding or renaming one means changing that
// count.
constexpr const char* kCodesSchema = R"sql(
CREATE TABLE IF NOT EXISTS asset_codes(
  code TEXT NOT NULL, user INTEGER NOT NULL, content INTEGER NOT NULL, version INTEGER NOT NULL,
  PRIMARY KEY(code, user, content, version)) WITHOUT ROWID;
CREATE INDEX IF NOT EXISTS asset_codes_of_asset ON asset_codes(user, content, version);
CREATE TRIGGER IF NOT EXISTS asset_codes_on_insert AFTER INSERT ON assets BEGIN
  DELETE FROM asset_codes WHERE user = NEW.user AND content = NEW.content AND version = NEW.version;
  INSERT INTO asset_codes VALUES('', NEW.user, NEW.content, NEW.version);
END;
CREATE TRIGGER IF NOT EXISTS asset_codes_on_update AFTER UPDATE OF user, content, version, categories ON assets BEGIN
  DELETE FROM asset_codes WHERE user = OLD.user AND content = OLD.content AND version = OLD.version;
  DELETE FROM asset_codes WHERE user = NEW.user AND content = NEW.content AND version = NEW.version;
  INSERT INTO asset_codes VALUES('', NEW.user, NEW.content, NEW.version);
END;
CREATE TRIGGER IF NOT EXISTS asset_codes_on_delete AFTER DELETE ON assets BEGIN
  DELETE FROM asset_codes WHERE user = OLD.user AND content = OLD.content AND version = OLD.version;
END;
)sql";
// Rows of an index made before the table: marked for their codes.
constexpr const char* kMarkUncodedSql =
    "INSERT INTO asset_codes SELECT '', user, content, version FROM assets a WHERE NOT EXISTS "
    "(SELECT 1 FROM asset_codes c WHERE c.user = a.user AND c.content = a.content AND c.version = a.version)";
// Key first, then the category list: OpenCategoryCodes reads columns 0 to 2 as the KUID and column
// 3 as text.
constexpr const char* kMarkedAssetsSql =
    "SELECT user, content, version, categories FROM assets WHERE (user, content, version) IN "
    "(SELECT user, content, version FROM asset_codes WHERE code = '')";
// Removes the mark alone; the codes already listed for the asset stay.
constexpr const char* kClearMarkSql =
    "DELETE FROM asset_codes WHERE code = '' AND user = ? AND content = ? AND version = ?";
// OR IGNORE lets a code that comes twice for one asset end as a single entry instead of a key
// conflict.
constexpr const char* kAddCodeSql = "INSERT OR IGNORE INTO asset_codes VALUES(?,?,?,?)";

// These two values are stored in refs.relation, so changing them would give existing rows another
// meaning.
constexpr int kRelationReference = 0;
constexpr int kRelationObsolete = 1;

// One use of a cached prepared statement: reset, and its bindings cleared,
// when it goes out of scope, so it holds no read lock and no stale value.
class Statement {
public:
    // The handle is borrowed from the cache and may be null; a null one makes every bind do
    // nothing and Step fail.
    explicit Statement(sqlite3_stmt* stmt) : stmt_(stmt) {}
    // The statement is reset, not finalized, because the cache still owns it. A Statement must
    // therefore be gone before Close finalizes the cache.
    ~Statement() {
        if (!stmt_) return;
        sqlite3_reset(stmt_);
        sqlite3_clear_bindings(stmt_);
    }
    // A copy would reset the shared handle while the other object was still stepping it.
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    sqlite3_stmt* Handle() const { return stmt_; }

    // Each bind takes the next parameter number, so the order of the calls must follow the
    // placeholders in the SQL. A numbered parameter used twice, such as ?1, is bound once.
    Statement& Bind(int64_t v) {
        if (stmt_) sqlite3_bind_int64(stmt_, ++bound_, v);
        return *this;
    }
    Statement& BindReal(double v) {
        if (stmt_) sqlite3_bind_double(stmt_, ++bound_, v);
        return *this;
    }
    Statement& Bind(const std::string& text) {
        // SQLITE_TRANSIENT makes SQLite copy the text at once, so a temporary string, such as the
        // folder name in PutAsset, may be gone by the time the statement runs.
        if (stmt_) sqlite3_bind_text(stmt_, ++bound_, text.data(), int(text.size()), SQLITE_TRANSIENT);
        return *this;
    }
    Statement& BindBlob(const std::string& bytes) {
        // A zero-length blob still is a blob, never NULL.
        if (stmt_) sqlite3_bind_blob(stmt_, ++bound_, bytes.empty() ? "" : bytes.data(), int(bytes.size()),
                                     SQLITE_TRANSIENT);
        return *this;
    }
    // Takes three parameters in the order user, content, version, the order in which the SQL here
    // names its key columns.
    Statement& Bind(const KUID& kuid) { return Bind(kuid.userId).Bind(kuid.contentId).Bind(kuid.version); }

    // True for a row; done set when the statement has finished without error.
    bool Step(bool* failed = nullptr) {
        // Lets callers chain onto Prepared without testing for null: a failed prepare or a closed
        // connection is reported like any other failed step.
        if (!stmt_) {
            ++tFailedSteps;
            if (failed) *failed = true;
            return false;
        }
        const int rc = sqlite3_step(stmt_);
        // A row leaves failed as it was, so callers that loop set it to false beforehand.
        if (rc == SQLITE_ROW) return true;
        if (rc != SQLITE_DONE) ++tFailedSteps;
        if (failed) *failed = rc != SQLITE_DONE;
        return false;
    }
    // Runs a statement that returns no rows.
    bool Run() {
        bool failed = false;
        Step(&failed);
        return !failed;
    }

    // The column readers are valid only after Step has returned true and until the next Step or
    // the reset.
    int64_t Int(int col) const { return sqlite3_column_int64(stmt_, col); }
    double Real(int col) const { return sqlite3_column_double(stmt_, col); }
    std::string Text(int col) const {
        const unsigned char* text = sqlite3_column_text(stmt_, col);
        // The length comes from SQLite and not from a terminator, so text with an embedded zero
        // byte is kept whole. NULL becomes an empty string.
        return text ? std::string(reinterpret_cast<const char*>(text), size_t(sqlite3_column_bytes(stmt_, col)))
                    : std::string();
    }
    std::string Blob(int col) const {
        const void* data = sqlite3_column_blob(stmt_, col);
        const int size = sqlite3_column_bytes(stmt_, col);
        // SQLite gives a null pointer for a zero-length blob as well as for NULL; both come back
        // as an empty string.
        return data ? std::string(static_cast<const char*>(data), size_t(size)) : std::string();
    }
    // Reads three neighbouring columns starting at col, so a SELECT must keep user, content and
    // version side by side.
    KUID Kuid(int col) const { return KUID(int32_t(Int(col)), int32_t(Int(col + 1)), int32_t(Int(col + 2))); }

private:
    sqlite3_stmt* stmt_ = nullptr;
    int bound_ = 0;
};

// The order is a contract: ReadAssetRow reads these columns by position and PutAsset binds them in
// the same sequence. A new column needs a change in both, in kSearchColumns and in
// kAssetColumnCount.
constexpr const char* kAssetColumns =
    "user, content, version, installed, open, created, name, kind, categories, region, era, description, "
    "build, author, has_script, parent_user, parent_content, parent_version, keywords, rating, "
    "locally_modified, builtin, from_download, faulty, warnings, installed_ts, modified_ts";

constexpr int kAssetColumnCount = 27;

// The columns of kAssetColumns a search reads; the rest as their defaults.
constexpr const char* kSearchColumns =
    "user, content, version, installed, open, created, name, '', categories, region, era, '', "
    "0, user, has_script, -1, -1, 127, keywords, rating, "
    "locally_modified, builtin, from_download, faulty, warnings, installed_ts, modified_ts";

// The rest is appended as it stands, so it must begin with a blank.
std::string SelectAssets(const char* columns, const char* rest) {
    return std::string("SELECT ") + columns + " FROM assets" + rest;
}

const std::string kFindAssetSql = SelectAssets(kAssetColumns, " WHERE user = ? AND content = ? AND version = ?");
// The key order is needed by ReadRows, which pairs these rows with the references in a single
// forward walk.
const std::string kListAssetsSql = SelectAssets(kAssetColumns, " ORDER BY user, content, version");
// Sorted as well, since ListAssetsForSearch also goes through ReadRows.
const std::string kListSearchSql = SelectAssets(kSearchColumns, " ORDER BY user, content, version");
// Unsorted, because ListInstalledForSearch reads no references and has nothing to pair.
const std::string kListInstalledSearchSql = SelectAssets(kSearchColumns, " WHERE installed = 1");
// The rows holding the code, or not yet given their codes. A join walked
// from the code's entries: a subquery of keys would first be copied into a
// table of its own. A row listed under both codes comes twice (AddCandidates
// keeps one).
const std::string kListWithCodeSql = SelectAssets(
    kSearchColumns,
    " JOIN (SELECT user AS code_user, content AS code_content, version AS code_version FROM asset_codes"
    " WHERE code IN (?1, '')) ON user = code_user AND content = code_content AND version = code_version"
    " WHERE installed >= ?2");

std::string PutAssetSql() {
    std::string sql = std::string("INSERT OR REPLACE INTO assets(") + kAssetColumns + ", folder) VALUES(?";
    // One placeholder is already in the text; the loop adds 27 more, which makes 28: the 27
    // columns of kAssetColumns and the folder.
    for (int i = 1; i < kAssetColumnCount + 1; ++i) sql += ",?";
    return sql + ")";
}
const std::string kPutAssetSql = PutAssetSql();

// Ordering by seq gives each list back in the order PutAsset wrote it.
constexpr const char* kRefsOfAssetSql =
    "SELECT relation, ref_user, ref_content, ref_version FROM refs "
    "WHERE user = ? AND content = ? AND version = ? ORDER BY relation, seq";
// The asset's key leads the order so that it runs in step with kListAssetsSql.
constexpr const char* kAllRefsSql =
    "SELECT user, content, version, relation, ref_user, ref_content, ref_version FROM refs "
    "ORDER BY user, content, version, relation, seq";
constexpr const char* kDeleteRefsSql = "DELETE FROM refs WHERE user = ? AND content = ? AND version = ?";

// Positions follow kAssetColumns. The parent takes columns 15 to 17, which is why the keywords are
// read from 18. The reference and obsolete lists stay empty here; FindAsset and ReadRows fill them
// from refs.
AssetRow ReadAssetRow(const Statement& s) {
    AssetRow row;
    row.kuid = s.Kuid(0);
    row.installed = s.Int(3) != 0;
    row.open = s.Int(4) != 0;
    row.created = s.Int(5) != 0;
    row.fields.name = s.Text(6);
    row.fields.kind = s.Text(7);
    row.fields.categories = s.Text(8);
    row.fields.region = s.Text(9);
    row.fields.era = s.Text(10);
    row.fields.description = s.Text(11);
    row.fields.build = float(s.Real(12));
    row.fields.author = int32_t(s.Int(13));
    row.fields.hasScript = s.Int(14) != 0;
    row.fields.parent = s.Kuid(15);
    row.keywords = s.Text(18);
    row.rating = int32_t(s.Int(19));
    row.locallyModified = s.Int(20) != 0;
    row.builtin = s.Int(21) != 0;
    row.fromDownload = s.Int(22) != 0;
    row.faulty = s.Int(23) != 0;
    row.warnings = s.Int(24) != 0;
    row.installedTime = s.Int(25);
    row.modifiedTime = s.Int(26);
    return row;
}

using KUIDKey = std::tuple<int32_t, int32_t, int32_t>;
// Tuples compare field by field as signed numbers, the same order as ORDER BY user, content,
// version: a user of -3 comes before 5 in both. The walk in ReadRows relies on this.
KUIDKey KeyOf(const KUID& k) { return {k.userId, k.contentId, k.version}; }

// Any relation other than kRelationObsolete counts as a reference.
std::vector<KUID>& RelationList(AssetRow& row, int64_t relation) {
    return relation == kRelationObsolete ? row.fields.obsoletes : row.fields.references;
}

}  // namespace

AssetIndex::~AssetIndex() { Close(); }

// May be called on an open index, which it closes first. On failure the connection is closed again
// and error holds the reason.
bool AssetIndex::Open(const std::string& path, std::string* error, bool* notIndex) {
    Close();
    if (notIndex) *notIndex = false;
    // The store's index lock already serialises every use of the connection;
    // SQLite's own per-call mutex would only be taken again for each column read.
    const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
    // SQLite usually hands out a connection even when opening fails; its message is copied first,
    // because Close frees it.
    if (sqlite3_open_v2(path.c_str(), &db_, flags, nullptr) != SQLITE_OK) {
        *error = db_ ? sqlite3_errmsg(db_) : "out of memory";
        Close();
        return false;
    }
    // Waits up to ten seconds for a lock held by another process before a statement fails as busy.
    sqlite3_busy_timeout(db_, 10000);
    // FULL: a commit is on disk before the folder moves it announces begin.
    if (!Exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL;") || !Exec(kSchema)) {
        *error = sqlite3_errmsg(db_);
        // Opening does not read the file yet, so one that is not a database shows only at these
        // first statements. The code is taken before Close drops the connection.
        if (notIndex) *notIndex = sqlite3_errcode(db_) == SQLITE_NOTADB;
        Close();
        return false;
    }
    // Comes after the schema, because the triggers are attached to the assets table.
    if (!OpenCategoryCodes()) {
        *error = sqlite3_errmsg(db_);
        Close();
        return false;
    }
    return true;
}

// Brings asset_codes to the state searches expect: the table and triggers exist and no asset is
// still marked. The quick check comes first; otherwise all the work is done in one write
// transaction, so a failure leaves the file as it was.
bool AssetIndex::OpenCategoryCodes() {
    // Most opens find the table, its index and triggers whole and no mark:
    // nothing to write, so no write lock is taken.
    {
        // The underscore is escaped because LIKE takes a bare one for any character. When the
        // table does not exist yet the statement cannot be prepared, Step fails, and control goes
        // on to the creation below.
        Statement parts(Prepared(
            "SELECT (SELECT count(*) FROM sqlite_master WHERE name LIKE 'asset\\_codes%' ESCAPE '\\') = 5 AND "
            "NOT EXISTS (SELECT 1 FROM asset_codes WHERE code = '')"));
        if (parts.Step() && parts.Int(0) == 1) return true;
    }
    if (!Begin()) return false;
    // Looked up again under the write lock, since another process may have created the table after
    // the check above. Only a table made now has older assets without a mark; in an existing one,
    // an asset without a mark is taken to have its codes.
    bool existed = false;
    {
        Statement s(Prepared("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?"));
        existed = s.Bind(std::string(kCodesTable)).Step();
    }
    bool ok = Exec(kCodesSchema) && (existed || Exec(kMarkUncodedSql));
    if (ok) {
        // The marked rows are collected before the first write: WriteCategoryCodes changes the
        // very table this query reads, and changing it in mid-walk could skip or repeat rows.
        std::vector<std::pair<KUID, std::string>> marked;
        {
            Statement s(Prepared(kMarkedAssetsSql));
            bool failed = false;
            while (s.Step(&failed)) marked.emplace_back(s.Kuid(0), s.Text(3));
            // A list cut short by an error must not be committed as if it were complete.
            ok = !failed;
        }
        for (size_t i = 0; ok && i < marked.size(); ++i) ok = WriteCategoryCodes(marked[i].first, marked[i].second);
    }
    if (!ok) {
        Rollback();
        return false;
    }
    return Commit();
}

// Swaps the asset's mark for its codes. Between the two steps the asset is listed under neither,
// so other connections are kept from seeing that only by a surrounding transaction.
bool AssetIndex::WriteCategoryCodes(const KUID& kuid, const std::string& categories) {
    if (!Statement(Prepared(kClearMarkSql)).Bind(kuid).Run()) return false;
    for (const std::string& code : HeldCategoryCodes(categories.c_str())) {
        if (!Statement(Prepared(kAddCodeSql)).Bind(code).Bind(kuid).Run()) return false;
    }
    return true;
}

// Can be called at any time, also when nothing is open. The log index pointer refers to memory
// mapped by the connection, so it is dropped with it. The statements are finalized first, since
// sqlite3_close_v2 would otherwise keep the connection alive behind them.
void AssetIndex::Close() {
    logIndex_ = nullptr;
    for (auto& [sql, stmt] : statements_) sqlite3_finalize(stmt);
    statements_.clear();
    if (db_) sqlite3_close_v2(db_);
    db_ = nullptr;
}

// Each SQL text is compiled once and then shared. Two live Statements over the same text would
// step and reset one handle, so a statement must leave its scope before the same SQL is used
// again.
sqlite3_stmt* AssetIndex::Prepared(const char* sql) {
    KORVEX_ASSERT(!serialiser_ || serialiser_->IsHeldByCurrentThread());
    if (!db_) return nullptr;
    auto it = statements_.find(sql);
    if (it != statements_.end()) return it->second;
    sqlite3_stmt* stmt = nullptr;
    // The persistent flag tells SQLite that the statement will be kept for long. Finalizing the
    // null left by a failed prepare does nothing.
    if (sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &stmt, nullptr) != SQLITE_OK) {
        sqlite3_finalize(stmt);
        return nullptr;  // not kept: the next call tries again
    }
    statements_.emplace(sql, stmt);
    return stmt;
}

// Runs several statements separated by semicolons and stops at the first error. Nothing is cached,
// and a failure here is not counted in FailedSteps.
bool AssetIndex::Exec(const char* sql) { return db_ && sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }

// IMMEDIATE takes the write lock at the start, so waiting for another writer happens here and not
// halfway through the changes.
bool AssetIndex::Begin() { return Statement(Prepared("BEGIN IMMEDIATE")).Run(); }
bool AssetIndex::Commit() {
    // A COMMIT that fails, for instance because the file is busy, can leave the transaction open;
    // the rollback ensures that false means nothing was kept.
    if (Statement(Prepared("COMMIT")).Run()) return true;
    Rollback();
    return false;
}
void AssetIndex::Rollback() {
    // After some errors, such as a full disk, SQLite has already rolled back by itself, and a
    // second ROLLBACK would be an error.
    if (db_ && !sqlite3_get_autocommit(db_)) Statement(Prepared("ROLLBACK")).Run();
}

// Refused inside a transaction, as SQLite does not nest them. Call EndRead only after this
// returned true: otherwise it would roll back the transaction that was already open. The view is
// fixed by the first read, not by BEGIN.
bool AssetIndex::BeginRead() { return db_ && sqlite3_get_autocommit(db_) && Statement(Prepared("BEGIN")).Run(); }
void AssetIndex::EndRead() {
    // A read transaction changed nothing: ending it either way is the same.
    if (db_ && !sqlite3_get_autocommit(db_)) Statement(Prepared("ROLLBACK")).Run();
}

bool AssetIndex::InTransaction() const { return db_ && !sqlite3_get_autocommit(db_); }

uint32_t AssetIndex::DataVersion() {
    if (!db_) return 0;
    // Another process's commit is noticed when a read begins: a read of our
    // own makes the version current (inside a read transaction it starts
    // the transaction's view; after one it costs a cookie read).
    Statement(Prepared("PRAGMA data_version")).Step();
    unsigned int version = 0;
    sqlite3_file_control(db_, "main", SQLITE_FCNTL_DATA_VERSION, &version);
    return version;
}

// Reads the newest commit's header straight from the shared log index, without running a
// statement. On false the mark must not be used, although its words may already have been
// overwritten.
bool AssetIndex::ReadCommitMark(CommitMark* mark) {
    KORVEX_ASSERT(!serialiser_ || serialiser_->IsHeldByCurrentThread());
    // The log index's layout (two copies of a 48-byte header at its start,
    // in 32 KiB regions) is part of the file format every SQLite shares.
    constexpr int kRegionSize = 32 * 1024;
    // The second copy is read from index kWords on, so the mark's array has to span one whole
    // header: 48 bytes are 12 words.
    constexpr size_t kWords = std::tuple_size_v<decltype(mark->words)>;
    if (!db_) return false;
    if (!logIndex_) {
        sqlite3_file* file = nullptr;
        // The memory-mapping method exists only from version 2 of the file methods, so the version
        // is tested before the pointer is read.
        if (sqlite3_file_control(db_, "main", SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK || !file ||
            !file->pMethods || file->pMethods->iVersion < 2 || !file->pMethods->xShmMap)
            return false;
        volatile void* region = nullptr;
        // The zero before the last argument asks for an existing region only; when there is none
        // the result is null and the call returns false. A region once found is kept until Close.
        if (file->pMethods->xShmMap(file, 0, kRegionSize, 0, &region) != SQLITE_OK || !region) return false;
        logIndex_ = static_cast<const volatile uint32_t*>(region);
    }
    // A writer writes the second copy, then the first: read in the other
    // order, equal copies are one writer's whole header.
    CommitMark second;
    for (size_t i = 0; i < kWords; ++i) mark->words[i] = logIndex_[i];
    // Keeps the reads of the second copy from moving ahead of those of the first.
    std::atomic_thread_fence(std::memory_order_acquire);
    for (size_t i = 0; i < kWords; ++i) second.words[i] = logIndex_[kWords + i];
    // Two copies that are still all zero would also be equal, so equality alone proves nothing.
    // The flag is byte 12 of the header, the first byte of word 3, and is read as a byte so that
    // byte order does not matter.
    const bool initialised = reinterpret_cast<const uint8_t*>(&mark->words[3])[0] != 0;
    return *mark == second && initialised;
}

// The count belongs to the calling thread, not to this index. Comparing it before and after a call
// tells a failed read from a missing row where the method returns false for both.
uint64_t AssetIndex::FailedSteps() const { return tFailedSteps; }

// False for an unknown asset and for a failed step alike. The row is replaced whole, so its lists
// start empty before the references are added; an error among those shows only in FailedSteps.
bool AssetIndex::FindAsset(const KUID& kuid, AssetRow* row) {
    {
        Statement s(Prepared(kFindAssetSql.c_str()));
        s.Bind(kuid);
        if (!s.Step()) return false;
        *row = ReadAssetRow(s);
    }
    Statement refs(Prepared(kRefsOfAssetSql));
    refs.Bind(kuid);
    while (refs.Step()) RelationList(*row, refs.Int(0)).push_back(refs.Kuid(1));
    return true;
}

bool AssetIndex::ListAssets(std::vector<AssetRow>* rows) { return ReadRows(kListAssetsSql.c_str(), rows); }

// The kind, description, build and parent of these rows are only defaults, so writing one back
// with PutAsset would erase the stored values.
bool AssetIndex::ListAssetsForSearch(std::vector<AssetRow>* rows) { return ReadRows(kListSearchSql.c_str(), rows); }

// Gives the reduced search rows without references and in no set order.
bool AssetIndex::ListInstalledForSearch(std::vector<AssetRow>* rows) {
    rows->clear();
    Statement s(Prepared(kListInstalledSearchSql.c_str()));
    bool failed = false;
    while (s.Step(&failed)) rows->push_back(ReadAssetRow(s));
    return !failed;
}

bool AssetIndex::ListAssetsWithCode(const std::string& code, bool installedOnly, std::vector<AssetRow>* rows) {
    rows->clear();
    Statement s(Prepared(kListWithCodeSql.c_str()));
    // The flag becomes the lower bound of the installed column: 0 lets every row through, 1 only
    // installed ones. Assets still marked come back too, so a row is a candidate and its
    // categories have to be checked.
    s.Bind(code).Bind(int64_t(installedOnly));
    bool failed = false;
    while (s.Step(&failed)) rows->push_back(ReadAssetRow(s));
    return !failed;
}

// Stops counting at the limit: with 5000 entries and a limit of 1000 the count is 1000. Assets
// still marked are not included, unlike in ListAssetsWithCode.
bool AssetIndex::CountAssetsWithCode(const std::string& code, int64_t* count, int64_t limit) {
    // A negative limit is none.
    Statement s(Prepared("SELECT count(*) FROM (SELECT 1 FROM asset_codes WHERE code = ? LIMIT ?)"));
    if (!s.Bind(code).Bind(limit).Step()) return false;
    *count = s.Int(0);
    return true;
}

// The given SQL must sort by user, content and version, or references would miss their assets.
bool AssetIndex::ReadRows(const char* sql, std::vector<AssetRow>* rows) {
    rows->clear();
    bool failed = false;
    {
        Statement s(Prepared(sql));
        while (s.Step(&failed)) rows->push_back(ReadAssetRow(s));
    }
    if (failed) return false;
    // Both come in key order: one walk pairs each reference with its asset.
    Statement refs(Prepared(kAllRefsSql));
    size_t at = 0;
    // The position only moves forward. With assets (5,10,0) and (5,11,0), a reference of (5,11,0)
    // skips the first and stays on the second for its next references. A reference whose asset is
    // not in the list is passed over, since its key matches no row.
    while (refs.Step(&failed)) {
        const KUIDKey key = KeyOf(refs.Kuid(0));
        while (at < rows->size() && KeyOf((*rows)[at].kuid) < key) ++at;
        if (at < rows->size() && KeyOf((*rows)[at].kuid) == key)
            RelationList((*rows)[at], refs.Int(3)).push_back(refs.Kuid(4));
    }
    return !failed;
}

bool AssetIndex::PutAsset(const AssetRow& row) {
    Statement s(Prepared(kPutAssetSql.c_str()));
    const AssetFields& f = row.fields;
    s.Bind(row.kuid).Bind(row.installed).Bind(row.open).Bind(row.created);
    s.Bind(f.name).Bind(f.kind).Bind(f.categories).Bind(f.region).Bind(f.era).Bind(f.description);
    s.BindReal(f.build).Bind(f.author).Bind(f.hasScript).Bind(f.parent).Bind(row.keywords).Bind(row.rating);
    s.Bind(row.locallyModified).Bind(row.builtin).Bind(row.fromDownload).Bind(row.faulty).Bind(row.warnings);
    s.Bind(row.installedTime).Bind(row.modifiedTime).Bind(AssetFolderName(row.kuid));
    // The row has to go in before the codes: its trigger deletes the asset's codes and sets the
    // mark, which would undo codes written earlier.
    if (!s.Run() || !WriteCategoryCodes(row.kuid, f.categories)) return false;

    Statement clear(Prepared(kDeleteRefsSql));
    // The old references go first, as a shorter new list would leave the tail of the old one
    // behind.
    if (!clear.Bind(row.kuid).Run()) return false;
    for (int relation : {kRelationReference, kRelationObsolete}) {
        const std::vector<KUID>& list = relation == kRelationObsolete ? f.obsoletes : f.references;
        for (size_t i = 0; i < list.size(); ++i) {
            // Declared inside the loop so that the shared statement is reset, and its parameters
            // start at one again, for each entry.
            Statement add(Prepared("INSERT INTO refs VALUES(?,?,?,?,?,?,?,?)"));
            if (!add.Bind(row.kuid).Bind(relation).Bind(int64_t(i)).Bind(list[i]).Run()) return false;
        }
    }
    return true;
}

// The delete trigger removes the category codes. Local data and the entry in dpx_known stay.
// Deleting an asset that is not there also returns true.
bool AssetIndex::DeleteAsset(const KUID& kuid) {
    Statement row(Prepared("DELETE FROM assets WHERE user = ? AND content = ? AND version = ?"));
    Statement refs(Prepared(kDeleteRefsSql));
    return row.Bind(kuid).Run() && refs.Bind(kuid).Run();
}

// Only the user and content of the given KUID matter. With versions 1 and 3 in assets, 1
// installed, and 5 in dpx_known, the answer is 5, or 1 when only installed ones count.
bool AssetIndex::FindNewestVersion(const KUID& like, bool installedOnly, KUID* newest) {
    Statement rows(Prepared(
                   installedOnly ? "SELECT MAX(version) FROM assets WHERE user = ? AND content = ? AND installed = 1"
                                 : "SELECT MAX(version) FROM (SELECT version FROM assets WHERE user = ?1 AND "
                                   "content = ?2 UNION ALL SELECT version FROM dpx_known WHERE user = ?1 AND "
                                   "content = ?2)"));
    if (!rows.Bind(like.userId).Bind(like.contentId).Step()) return false;
    // MAX over no rows still returns one row, holding NULL, so a missing asset is recognised here
    // and not by Step.
    if (sqlite3_column_type(rows.Handle(), 0) == SQLITE_NULL) return false;
    *newest = KUID(like.userId, like.contentId, int32_t(rows.Int(0)));
    return true;
}

// The version given counts as well: for a minimum of 2, an installed 2 or 3 is enough. A failed
// step also gives false.
bool AssetIndex::HasInstalledVersion(const KUID& minimum) {
    Statement s(Prepared(
        "SELECT 1 FROM assets WHERE user = ? AND content = ? AND version >= ? AND installed = 1 LIMIT 1"));
    return s.Bind(minimum).Step();
}

bool AssetIndex::FindKnown(const KUID& kuid, KnownAsset* known) {
    Statement s(Prepared("SELECT size FROM dpx_known WHERE user = ? AND content = ? AND version = ?"));
    if (!s.Bind(kuid).Step()) return false;
    known->kuid = kuid;
    known->size = int32_t(s.Int(0));
    return true;
}

bool AssetIndex::ListKnown(std::vector<KnownAsset>* known) {
    known->clear();
    Statement s(Prepared("SELECT user, content, version, size FROM dpx_known ORDER BY user, content, version"));
    bool failed = false;
    while (s.Step(&failed)) known->push_back({s.Kuid(0), int32_t(s.Int(3))});
    return !failed;
}

// Adds the asset or updates its size, but a size of -1 never replaces a stored one: after 500, a
// call with -1 leaves 500 and one with 700 stores 700.
bool AssetIndex::PutKnown(const KUID& kuid, int32_t size) {
    Statement s(Prepared(
        "INSERT INTO dpx_known(user, content, version, size) VALUES(?,?,?,?) "
        "ON CONFLICT(user, content, version) DO UPDATE SET size = excluded.size WHERE excluded.size != -1"));
    return s.Bind(kuid).Bind(size).Run();
}

// The return value says whether the query worked, found whether there is such a row; this keeps a
// stored empty value apart from a missing one.
bool AssetIndex::GetSetting(const std::string& section, const std::string& key, std::string* value, bool* found) {
    Statement s(Prepared("SELECT value FROM settings WHERE section = ? AND key = ?"));
    bool failed = false;
    *found = s.Bind(section).Bind(key).Step(&failed);
    *value = *found ? s.Text(0) : std::string();
    return !failed;
}

bool AssetIndex::SetSetting(const std::string& section, const std::string& key, const std::string& value) {
    Statement s(Prepared("INSERT OR REPLACE INTO settings(section, key, value) VALUES(?,?,?)"));
    return s.Bind(section).Bind(key).Bind(value).Run();
}

// Reports like GetSetting: a missing soup is found false with a true return, and bytes is then
// empty.
bool AssetIndex::GetNamedSoup(const std::string& name, std::string* bytes, bool* found) {
    Statement s(Prepared("SELECT soup FROM named_soups WHERE name = ?"));
    bool failed = false;
    *found = s.Bind(name).Step(&failed);
    *bytes = *found ? s.Blob(0) : std::string();
    return !failed;
}

bool AssetIndex::PutNamedSoup(const std::string& name, const std::string& bytes) {
    Statement s(Prepared("INSERT OR REPLACE INTO named_soups(name, soup) VALUES(?,?)"));
    return s.Bind(name).BindBlob(bytes).Run();
}

bool AssetIndex::GetLocalData(const KUID& kuid, const std::string& name, std::string* bytes, bool* found) {
    Statement s(Prepared("SELECT soup FROM local_data WHERE user = ? AND content = ? AND version = ? AND name = ?"));
    bool failed = false;
    *found = s.Bind(kuid).Bind(name).Step(&failed);
    *bytes = *found ? s.Blob(0) : std::string();
    return !failed;
}

// The name is part of the key, so each asset can hold several soups, and writing one under the
// same name replaces it.
bool AssetIndex::PutLocalData(const KUID& kuid, const std::string& name, const std::string& bytes) {
    Statement s(Prepared("INSERT OR REPLACE INTO local_data(user, content, version, name, soup) VALUES(?,?,?,?,?)"));
    return s.Bind(kuid).Bind(name).BindBlob(bytes).Run();
}

// The kind is stored as its number, so the values of PendingKind are part of the file format.
bool AssetIndex::AddPending(PendingKind kind, const std::string& source, const std::string& target) {
    Statement s(Prepared("INSERT INTO pending(kind, source, target) VALUES(?,?,?)"));
    return s.Bind(int64_t(kind)).Bind(source).Bind(target).Run();
}

// Ids grow with each insert and are not reused, so the moves come back in the order in which they
// were added.
bool AssetIndex::ListPending(std::vector<PendingMove>* moves) {
    moves->clear();
    Statement s(Prepared("SELECT id, kind, source, target FROM pending ORDER BY id"));
    bool failed = false;
    while (s.Step(&failed)) moves->push_back({s.Int(0), PendingKind(s.Int(1)), s.Text(2), s.Text(3)});
    return !failed;
}

// Drops the whole list at once, so moves still to be done have to be dealt with before this call.
bool AssetIndex::ClearPending() { return Exec("DELETE FROM pending"); }

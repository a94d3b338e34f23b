// Asset handles, the information getters and the cached spec lookup.
#include "assetdb/QelAssetHandle.h"

#include <map>
#include <mutex>
#include <tuple>

#include "assetdb/QelAssetInfo.h"
#include "assetdb/QelSettings.h"
#include "assetdb/SpecCache.h"
#include "core/Diagnostics.h"
#include "soup/SoupPtr.h"

// ---- Handles ----

struct QelAssetHandle::Record {
    // Starts at one for the handle that creates the record, so only copies add to it.
    int32_t references = 1;
    QelHandlePair handle;
    KUID asset = NullKUID;
    Ryn::PString locationName;
    Ryn::String folderPath;
    // False sends the next OpenAssetForEdit to the daemon. A location with an empty folder path
    // still counts as located and is not asked for again.
    bool located = false;
};

// Both callers check that the acquired handle is set before they get here. The location that came
// with it is kept, so the first OpenAssetForEdit needs no request.
QelAssetHandle::QelAssetHandle(const QelAcquiredHandle& acquired, const KUID& kuid, uint8_t mode) : mode_(mode) {
    record_ = new Record;
    record_->handle = acquired.handle;
    record_->asset = kuid;
    record_->locationName = acquired.location.name;
    record_->folderPath = acquired.location.folderPath;
    record_->located = true;
}

// The record is shared but the mode is each handle's own, so a later mode change on one copy does
// not show on the others.
QelAssetHandle::QelAssetHandle(const QelAssetHandle& other) : record_(other.record_), mode_(other.mode_) {
    if (record_) ++record_->references;
}

QelAssetHandle& QelAssetHandle::operator=(const QelAssetHandle& other) {
    // The new record gains its reference first, so self-assignment keeps it.
    Record* record = other.record_;
    const uint8_t mode = other.mode_;
    if (record) ++record->references;
    Release();
    record_ = record;
    mode_ = mode;
    return *this;
}

QelAssetHandle::~QelAssetHandle() { Release(); }

// Drops this handle's reference and leaves it unset, so a second call does nothing. With two
// handles on a record, the first release takes the count from 2 to 1 and returns; the second
// reaches 0, gives the daemon handle back and deletes the record.
void QelAssetHandle::Release() {
    Record* record = record_;
    record_ = nullptr;
    if (!record || --record->references > 0) return;
    QelRequestReleaseAssetHandle(record->handle);
    delete record;
}

KUID QelAssetHandle::GetKUID() const { return record_ ? record_->asset : NullKUID; }

QelHandlePair QelAssetHandle::GetHandlePair() const { return record_ ? record_->handle : QelHandlePair(); }

QelAssetHandle AcquireAssetHandle(const KUID& kuid, int32_t mode, ResultsLog* log) {
    QelAcquiredHandle acquired = QelRequestAcquireAssetHandle(kuid, mode, log);
    if (!acquired.handle.IsSet()) return QelAssetHandle();
    // The handle reports the KUID that was asked for, whereas CreateAsset takes it from the reply
    // because its caller may have passed the null KUID.
    return QelAssetHandle(acquired, kuid, uint8_t(mode));
}

QelAssetHandle CreateAsset(const KUID& kuid, bool flag, const Ryn::String& text) {
    QelAcquiredHandle acquired = QelRequestCreateAsset(kuid, flag, text);
    if (!acquired.handle.IsSet()) return QelAssetHandle();
    return QelAssetHandle(acquired, acquired.kuid, kHandleModeEdit);
}

bool OpenAssetForEdit(const QelAssetHandle& handle, Ryn::PString& name, Ryn::String& folderPath) {
    // Cleared before the first return, so that every false answer leaves both outputs empty.
    name = Ryn::PString();
    folderPath = Ryn::String();
    QelAssetHandle::Record* record = handle.record_;
    if (!record) return false;
    if (!record->located) {
        // The answer goes into the shared record, so copies of this handle find it there without
        // another request.
        QelAssetLocation location = QelRequestOpenAssetForEdit(record->handle);
        record->locationName = location.name;
        record->folderPath = location.folderPath;
        record->located = true;
    }
    if (record->folderPath.IsEmpty()) return false;
    name = record->locationName;
    folderPath = record->folderPath;
    return true;
}

bool CommitAsset(QelAssetHandle& handle, int32_t flags, ResultsLog* log, bool* second) {
    QelAssetHandle::Record* record = handle.record_;
    if (!record) return false;
    bool committed = QelRequestCommitAsset(record->handle, flags, log, second);
    // The committed files moved: the next edit asks for a location again.
    record->located = false;
    // Only the handle passed in changes its mode; other copies on the same record keep theirs.
    if (committed) handle.mode_ = kHandleModeRead;
    return committed;
}

bool RevertAsset(QelAssetHandle handle, ResultsLog* log) {
    if (!handle.record_) return false;
    return QelRequestRevertAsset(handle.record_->handle, log);
}

// ---- Asset information ----

namespace {

// The record of the parts asked for; false when the asset is unknown.
bool Info(const KUID& kuid, int32_t parts, QelAssetInfo& info) { return GetAssetInfo(kuid, info, parts); }

Ryn::String NameOf(const KUID& kuid) {
    QelAssetInfo info;
    return Info(kuid, kQelAssetInfoName, info) ? info.name : Ryn::String();
}

// One of the texts asked with kQelAssetInfoTexts; empty when the asset is unknown.
Ryn::String TextOf(const KUID& kuid, Ryn::String QelAssetInfo::*field) {
    QelAssetInfo info;
    // The member pointer lets one function serve region, keywords and era, which the same part
    // mask asks for.
    return Info(kuid, kQelAssetInfoTexts, info) ? info.*field : Ryn::String();
}

}  // namespace

Ryn::String GetAssetName(const KUID& kuid) { return NameOf(kuid); }

Ryn::String GetAssetCategoryRegion(const KUID& kuid) { return TextOf(kuid, &QelAssetInfo::categoryRegion); }

Ryn::String GetAssetKeywords(const KUID& kuid) { return TextOf(kuid, &QelAssetInfo::keywords); }

Ryn::String GetAssetCategoryEra(const KUID& kuid) { return TextOf(kuid, &QelAssetInfo::categoryEra); }

Ryn::PString GetAssetAuthorName(int32_t authorId) { return GetUserName(authorId); }

// True also covers an asset whose record cannot be had, here and in the state queries below, so a
// true answer does not prove that the asset is known.
bool IsAssetLocallyModified(const KUID& kuid) {
    QelAssetInfo info;
    return !Info(kuid, kQelAssetInfoState, info) || info.IsLocallyModified();
}

bool IsAssetFaulty(const KUID& kuid) {
    QelAssetInfo info;
    return !Info(kuid, kQelAssetInfoState, info) || info.IsFaulty();
}

bool IsAssetInstalled(const KUID& kuid) {
    QelAssetInfo info;
    return !Info(kuid, kQelAssetInfoState, info) || info.IsInstalled();
}

bool HasMissingDependencies(const KUID& kuid, bool onlyIfInstalled) {
    QelAssetInfo info;
    if (!Info(kuid, kQelAssetInfoState, info)) return true;
    // Answers before the dependency flag is looked at, so for an asset that is not installed the
    // flag has no influence.
    if (onlyIfInstalled && !info.IsInstalled()) return true;
    return info.HasMissingDependencies();
}

// ---- Script information ----

namespace {

// The position of the extension's '.' in the last component; npos when none.
size_t ExtensionDot(const std::string& path) {
    const size_t dot = path.rfind('.');
    const size_t separator = path.find_last_of("/\\");
    if (dot == std::string::npos) return dot;
    // A dot in a folder name is no extension: "a.b/main" has its dot at 1 and its separator at 3,
    // so the answer is npos. "scripts/main.gs" has them at 12 and 7, so the answer is 12.
    if (separator != std::string::npos && dot < separator) return std::string::npos;
    return dot;
}

// Without an extension the count is npos, for which substr returns the whole path.
std::string WithoutExtension(const std::string& path) { return path.substr(0, ExtensionDot(path)); }

Ryn::String TagText(const SoupPtr& soup, const char* first, const char* second) {
    Ryn::PString text = soup.GetNamedTag(first);
    // A first tag that is present but empty falls through to the second as well.
    if (text.IsEmpty()) text = soup.GetNamedTag(second);
    return Ryn::String(text.View());
}

}  // namespace

bool GetAssetScriptInfo(const KUID& kuid, Ryn::String& scriptPath, Ryn::String& scriptClass) {
    return GetConfigScriptInfo(GetAssetConfig(kuid), scriptPath, scriptClass);
}

bool GetConfigScriptInfo(const SoupPtr& config, Ryn::String& scriptPath, Ryn::String& scriptClass) {
    scriptPath = Ryn::String();
    scriptClass = Ryn::String();
    if (config.IsNull() || config.CountTags() == 0) return false;
    std::string path = TagText(config, "script", "scriptlibrary").Std();
    // "main.gse" and "main" both become "main.gs". An empty path must stay empty, since a bare
    // ".gs" would pass the final check.
    if (!path.empty()) path = WithoutExtension(path) + ".gs";
    scriptPath = Ryn::String(path);
    scriptClass = TagText(config, "class", "scriptclass");
    // The fallback keeps the folders: "scripts/main.gs" gives the class "scripts/main".
    if (scriptClass.IsEmpty()) scriptClass = Ryn::String(WithoutExtension(path));
    // The outputs are not cleared on false: a configuration with a class but no script leaves
    // scriptClass set and scriptPath empty.
    return !scriptPath.IsEmpty() && !scriptClass.IsEmpty();
}

// ---- Spec lookup ----

namespace {

struct KUIDOrder {
    bool operator()(const KUID& a, const KUID& b) const {
        // Compares user, then content, then version, so two versions of one asset are separate
        // entries in the map.
        return std::tie(a.userId, a.contentId, a.version) < std::tie(b.userId, b.contentId, b.version);
    }
};

// Asked KUID -> the KUID it resolved to; the null KUID for "no usable spec".
struct SpecResolutions {
    std::mutex lock;
    std::map<KUID, KUID, KUIDOrder> resolved;
    bool clear = false;
};

SpecResolutions& Resolutions() {
    // Never deleted, so the mutex and the map outlive the destruction of static objects at exit.
    static SpecResolutions* resolutions = new SpecResolutions;
    return *resolutions;
}

void Remember(const KUID& asked, const KUID& resolved) {
    SpecResolutions& r = Resolutions();
    std::lock_guard<std::mutex> guard(r.lock);
    r.resolved[asked] = resolved;
}

// Whether the KUID was seen before, and what it resolved to.
bool Recall(const KUID& asked, KUID& resolved) {
    SpecResolutions& r = Resolutions();
    std::lock_guard<std::mutex> guard(r.lock);
    // The clearing asked for by ClearAssetSpecResolutions happens here, under the same lock. It
    // also drops what Remember stored between that call and this one.
    if (r.clear) {
        r.resolved.clear();
        r.clear = false;
    }
    auto it = r.resolved.find(asked);
    if (it == r.resolved.end()) return false;
    resolved = it->second;
    return true;
}

}  // namespace

void ClearAssetSpecResolutions() {
    SpecResolutions& r = Resolutions();
    std::lock_guard<std::mutex> guard(r.lock);
    r.clear = true;
}

namespace {

// The acceptance test, first-use preparation and usability test of a found
// or created spec; the spec's reference is given back when it fails.
PlovendrikSpec* AcceptSpec(PlovendrikSpec* spec, const QelSpecAcceptance& accept, bool& rejected) {
    // Takes over the caller's reference: it is either passed on with the returned spec or
    // released. The flag tells a refusal by the caller's own test from a spec that is unusable.
    rejected = false;
    // An empty function admits every spec. The test precedes the first-use step, so a refused spec
    // is neither activated nor retired by this call.
    if (accept && !accept(spec)) {
        rejected = true;
        ReleaseAssetSpec(spec);
        return nullptr;
    }
    if (spec->TakeFirstUse()) {
        spec->Activate();
        if (SpecCache* cache = SpecCache::Current()) cache->RetireSpec(spec);
    }
    // Judged after activation, so a spec in its first use is tested in its prepared state.
    if (spec->IsValid() && !spec->HasNullIdentity()) return spec;
    ReleaseAssetSpec(spec);
    return nullptr;
}

}  // namespace

PlovendrikSpec* LookupAssetSpecCached(const KUID& kuid, const QelSpecAcceptance& accept, int32_t option) {
    if (kuid == NullKUID) return nullptr;
    KUID resolved = NullKUID;
    if (Recall(kuid, resolved)) {
        // A remembered failure ends the lookup here, with neither the cache nor the daemon asked.
        if (resolved == NullKUID) return nullptr;
    } else {
        resolved = ResolveKUIDLocal(kuid);
    }
    SpecCache* cache = SpecCache::Current();
    if (PlovendrikSpec* found = cache ? cache->FindSpec(resolved) : nullptr) {
        bool rejected = false;
        PlovendrikSpec* spec = AcceptSpec(found, accept, rejected);
        // A refusal depends on this caller's test, so the resolution is kept and another caller
        // may still get the spec. An unusable spec is remembered as null, and later lookups fail
        // at once until the memory is cleared.
        if (!spec) Remember(kuid, rejected ? resolved : NullKUID);
        return spec;
    }
    QelAssetLocation location = GetAssetLocation(resolved, option != 0);
    if (location.folderPath.IsEmpty()) {
        Remember(kuid, NullKUID);
        return nullptr;
    }
    PlovendrikSpec* spec = ReloadAssetSpecFromFolder(resolved, location.name, location.folderPath, accept, option);
    // A null result is not remembered, because it may stem from a refusal or an absent cache as
    // well as from a bad configuration. The next lookup tries the folder again.
    if (spec) Remember(kuid, resolved);
    return spec;
}

bool LoadAssetConfig(const Ryn::PString& name, const std::string& folder, SoupPtr& config) {
    for (const char* candidate : {kChumpConfigName, kTextConfigName}) {
        // A fresh object for each candidate, so a failed load leaves nothing behind for the next
        // one and config stays untouched when both fail.
        SoupPtr loaded;
        if (loaded.LoadFromFile(name.c_str(), (folder + candidate).c_str(), nullptr)) {
            config = loaded;
            return true;
        }
    }
    return false;
}

PlovendrikSpec* ReloadAssetSpecFromFolder(const KUID& kuid, const Ryn::PString& locationName,
                                          const Ryn::String& folderPath, const QelSpecAcceptance& accept,
                                          int32_t option) {
    SpecCache* cache = SpecCache::Current();
    if (!cache) return nullptr;
    // Trailing separators are removed because the split below takes the name from behind the last
    // one: "local/abc/" gives the root "local" and the name "abc", where the untrimmed path would
    // give an empty name.
    std::string path(folderPath.c_str());
    while (!path.empty() && (path.back() == '/' || path.back() == '\\')) path.pop_back();
    if (path.empty()) return nullptr;
    SoupPtr config;
    if (!LoadAssetConfig(locationName, path + "/", config) || config.IsNull() || config.CountTags() == 0) {
        return nullptr;
    }
    const std::size_t split = path.find_last_of("/\\");
    const std::string root = split == std::string::npos ? std::string() : path.substr(0, split);
    const std::string name = split == std::string::npos ? path : path.substr(split + 1);
    PlovendrikSpec* created =
        cache->CreateSpec(locationName, Ryn::String(root), Ryn::String(name), kuid, config);
    if (!created) return nullptr;
    bool rejected = false;
    // The reason for a failure is dropped here; the caller sees only null.
    return AcceptSpec(created, accept, rejected);
}

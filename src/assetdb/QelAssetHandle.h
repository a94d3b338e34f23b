// Counted handles on assets held open in the daemon, and the small asset
// queries built on the asset-information record and on the spec cache.
#pragma once
#include <cstdint>
#include <functional>
#include <string>

#include "assetdb/QelRequests.h"
#include "ryn/PString.h"
#include "ryn/String.h"
#include "soup/KUID.h"
#include "soup/SoupPtr.h"

class PlovendrikSpec;
class ResultsLog;

// How a handle holds its asset (AcquireAssetHandle's mode): where it stands, or
// opened for edit.
enum QelHandleMode : int32_t {
    kHandleModeRead = 0,
    kHandleModeEdit = 1,
};

// A value object on a shared record of one daemon handle. The last handle
// on a record gives the daemon handle back (ReleaseAssetHandle). The count is plain:
// a record stays on the thread that acquired it.
class QelAssetHandle {
public:
    QelAssetHandle() = default;
    QelAssetHandle(const QelAssetHandle& other);
    QelAssetHandle& operator=(const QelAssetHandle& other);
    ~QelAssetHandle();

    bool IsSet() const { return record_ != nullptr; }
    // The null KUID, (-1, -1) and 0 for an unset handle.
    KUID GetKUID() const;
    QelHandlePair GetHandlePair() const;
    uint8_t GetMode() const { return mode_; }

private:
    struct Record;

    QelAssetHandle(const QelAcquiredHandle& acquired, const KUID& kuid, uint8_t mode);
    void Release();

    Record* record_ = nullptr;
    uint8_t mode_ = 0;

    friend QelAssetHandle AcquireAssetHandle(const KUID& kuid, int32_t mode, ResultsLog* log);
    friend QelAssetHandle CreateAsset(const KUID& kuid, bool flag, const Ryn::String& text);
    friend bool OpenAssetForEdit(const QelAssetHandle& handle, Ryn::PString& name, Ryn::String& folderPath);
    friend bool CommitAsset(QelAssetHandle& handle, int32_t flags, ResultsLog* log, bool* second);
    friend bool RevertAsset(QelAssetHandle handle, ResultsLog* log);
};

// Request AcquireAssetHandle: an unset handle when the daemon answers (-1, -1)
// or cannot be asked.
QelAssetHandle AcquireAssetHandle(const KUID& kuid, int32_t mode, ResultsLog* log);
// Request CreateAsset: the null KUID asks for a fresh one; the handle carries
// the created asset's KUID and the mode 1.
QelAssetHandle CreateAsset(const KUID& kuid, bool flag, const Ryn::String& text);
// Request OpenAssetForEdit only when the record holds no location; true with
// the location when it has a folder path, else false with both empty.
bool OpenAssetForEdit(const QelAssetHandle& handle, Ryn::PString& name, Ryn::String& folderPath);
// Request CommitAsset: the record loses its location; on success the handle's
// mode is cleared.
bool CommitAsset(QelAssetHandle& handle, int32_t flags, ResultsLog* log, bool* second);
// Request RevertAsset: the copy taken here is released when it returns.
bool RevertAsset(QelAssetHandle handle, ResultsLog* log);

// ---- Asset information (GetAssetInfo) ----
// An unknown asset answers empty texts, and true for every state query.

Ryn::String GetAssetName(const KUID& kuid);
Ryn::String GetAssetCategoryRegion(const KUID& kuid);
Ryn::String GetAssetKeywords(const KUID& kuid);
Ryn::String GetAssetCategoryEra(const KUID& kuid);
// The author's user name through the user-name cache.
Ryn::PString GetAssetAuthorName(int32_t authorId);
bool IsAssetLocallyModified(const KUID& kuid);
bool IsAssetFaulty(const KUID& kuid);
bool IsAssetInstalled(const KUID& kuid);
// True as well when only-if-installed is set and the asset is not installed.
bool HasMissingDependencies(const KUID& kuid, bool onlyIfInstalled);

// The script path ("script", else "scriptlibrary", with the extension "gs")
// and class ("class", else "scriptclass", else the path without its
// extension) of the asset's configuration; true when both are non-empty.
bool GetAssetScriptInfo(const KUID& kuid, Ryn::String& scriptPath, Ryn::String& scriptClass);
// The same read from a configuration in hand.
bool GetConfigScriptInfo(const SoupPtr& config, Ryn::String& scriptPath, Ryn::String& scriptClass);

// ---- Spec lookup through the daemon ----

using QelSpecAcceptance = std::function<bool(PlovendrikSpec*)>;

// The asset's spec with one added reference, or null. Remembers which KUID
// each asked KUID resolves to (null for one without a usable spec), so a
// KUID is resolved through the daemon once until the memory is cleared.
PlovendrikSpec* LookupAssetSpecCached(const KUID& kuid, const QelSpecAcceptance& accept, int32_t option);
// Makes the next lookup forget what it remembered.
void ClearAssetSpecResolutions();
// "config.chump", else "config.txt", in the folder (ending in '/') inside
// the content folder; false when neither loads.
inline constexpr const char* kChumpConfigName = "config.chump";
inline constexpr const char* kTextConfigName = "config.txt";
bool LoadAssetConfig(const Ryn::PString& name, const std::string& folder, SoupPtr& config);
// Loads the asset's configuration from its folder inside the content folder
// and creates its spec in the spec cache; the spec, accepted, prepared and
// usable, with one reference, or null.
PlovendrikSpec* ReloadAssetSpecFromFolder(const KUID& kuid, const Ryn::PString& locationName,
                                          const Ryn::String& folderPath, const QelSpecAcceptance& accept,
                                          int32_t option);

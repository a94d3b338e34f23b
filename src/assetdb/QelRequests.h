// The request catalogue: one operation per request code the program sends
// the asset-database daemon, each writing its payload, sending it as one
// transaction and reading the reply's fields in order. A failed request
// leaves every out value at its default; a short reply leaves the fields it
// did not reach at the reader's default (0, false, empty, the null KUID)
// unless an operation says otherwise.
#pragma once
#include <cstdint>

#include "assetdb/QelClient.h"
#include "assetdb/QelPayloads.h"
#include "ryn/PString.h"
#include "ryn/String.h"
#include "soup/KUID.h"
#include "soup/KUIDList.h"
#include "soup/SoupPtr.h"

class QelFilterElement;
class ResultsLog;
struct QelAssetInfo;

// ---- Asset queries and identity ----

// 2: the KUIDs of the matching assets, appended in the order received.
bool QueryAssets(const QelFilterElement* filter, KUIDList& list);
// 20: the configuration; the spec cache's spec answers first. Null when the
// reply holds no soup.
SoupPtr GetAssetConfig(const KUID& kuid);
// 21: the record's fields for the parts of the mask; the record's valid flag.
// `answered` tells a reply from a request that failed.
bool GetAssetInfo(const KUID& kuid, QelAssetInfo& info, int32_t partMask, bool* answered = nullptr);
// 23: both empty on failure.
QelAssetLocation GetAssetLocation(const KUID& kuid, bool flag);
// 26: null when none.
KUID ResolveKUIDLocal(const KUID& kuid);
// 27: the newest known version; the asked KUID itself when no other is
// known; null when the request fails.
KUID ResolveKUIDNewest(const KUID& kuid);
// 28.
Ryn::String GetAssetDescription(const KUID& kuid);
// 29: the int32 result (0 on failure); the name and the file path go out.
int32_t GetAssetThumbnail(const KUID& kuid, int32_t size, Ryn::PString& name, Ryn::String& filePath);
// 42: what the listed assets depend on, appended to `dependencies`.
bool GetAssetDependencies(const KUIDList& assets, KUIDList& dependencies);
bool GetAssetDependencies(const KUID& kuid, KUIDList& dependencies);
// 43.
bool GetAssetObsoletes(const KUID& kuid, KUIDList& obsoletes);
// 48: a soup holding "compression" = "LZSS", replaced by the reply's soup
// when one comes.
SoupPtr GetAssetDataSoup(const KUID& kuid, ResultsLog* log, int32_t option);
// 253.
Ryn::PString ListInstalledBuilds();

// ---- Asset handles and editing ----
// The raw requests; counted asset handles are built on them.

struct QelAcquiredHandle {
    QelHandlePair handle;
    KUID kuid;  // 35 only: the created asset
    QelAssetLocation location;
};

// 30: a handle of (-1, -1) means failure. The mode byte is 1 for any
// non-zero mode.
QelAcquiredHandle QelRequestAcquireAssetHandle(const KUID& kuid, int32_t mode, ResultsLog* log);
// 31.
bool QelRequestReleaseAssetHandle(const QelHandlePair& handle);
// 32.
QelAssetLocation QelRequestOpenAssetForEdit(const QelHandlePair& handle);
// 33: true when the edits were discarded.
bool QelRequestRevertAsset(const QelHandlePair& handle, ResultsLog* log);
// 34: the success flag; the second flag goes out.
bool QelRequestCommitAsset(const QelHandlePair& handle, int32_t flags, ResultsLog* log, bool* second);
// 35: the null KUID asks for a fresh one; (-1, -1) means failure.
QelAcquiredHandle QelRequestCreateAsset(const KUID& kuid, bool flag, const Ryn::String& text);
// 36: true when the asset was deleted.
bool DeleteAsset(const KUID& kuid, bool flag, ResultsLog* log);
// 38: the daemon validates the asset in a command host; its messages go to the log.
bool ValidateAssetRemote(const Ryn::PString& locationName, const Ryn::String& folderPath, ResultsLog* log);
// 39: the installed asset's KUID (null when none); the flag goes out.
KUID InstallFromFolder(const Ryn::String& folderPath, ResultsLog* log, int32_t mode, bool* flag,
                       QelPromptHandler* promptHandler);
// 40: the result (0 on failure); the flag goes out.
int32_t InstallFromFile(const Ryn::String& filePath, ResultsLog* log, int32_t mode, bool* flag,
                        QelPromptHandler* promptHandler);
// 50.
bool SetAssetFavourite(const KUID& kuid, bool favourite);
// 54.
bool SetAssetKeywords(const KUID& kuid, const Ryn::String& keywords);
// 41.
bool ReportDownloadSize(const KUID& kuid, int32_t size);
// 47: nothing is sent when either KUID is null or both are equal.
bool ReportLatestVersion(const KUID& kuid, const KUID& newest);

// ---- Maintenance, settings, identity generation ----

// 3: the log stays registered after the reply, for the repair's messages.
bool StartRepairDatabase(int32_t level, ResultsLog* log);
// 4: the running flag; progress (0 to 1) and status go out. `answered`
// tells a daemon that answered "not running" from one that could not be asked.
bool GetRepairProgress(float* progress, Ryn::String* status, bool* answered = nullptr);
// 256.
bool NotifyPatcherRepairDone();
// 93: tells the daemon the last generated KUID.
bool QelRequestSetKUIDGenerator(const KUID& kuid);
// 106: the stored generator; null when none.
KUID GetKUIDGeneratorSetting(const Ryn::PString& section, const Ryn::PString& key);
// 100: the soup is replaced only when the request succeeds; false when it
// failed (the daemon could not be asked).
bool ReadNamedSoup(const Ryn::PString& name, SoupPtr& soup);
// 101: an empty soup when none is given; false when the request failed.
bool WriteNamedSoup(const Ryn::PString& name, const SoupPtr& soup);
// 103: false when the request failed.
bool SetSettingText(const Ryn::PString& section, const Ryn::PString& key, const Ryn::PString& value);
// 90: the value kept with the user's name (default -1); the name goes out.
int32_t QelRequestUserName(int32_t userId, Ryn::PString& name);

// ---- Command host, connection ----

// 0.
bool SendKeepAlive();
// 140.
bool BecomeCommandHost();
// 181: true when the reply is empty.
bool QueryDaemonOption();

// ---- Downloads through the daemon ----

// 230: (-1, -1) when the request fails or the reply is short.
QelHandlePair QelRequestStartDownload(const Ryn::PString& url, int32_t mode);
// 231.
bool QelRequestReleaseDownload(const QelHandlePair& handle);
// 232: an empty reply reads as done.
bool QelRequestDownloadStatus(const QelHandlePair& handle, QelDownloadStatus& status);

// ---- Online access ----

// 121: the stored soup, read into `soup` when the request succeeds.
bool ReadOnlineLocalData(const KUID& kuid, const Ryn::PString& name, SoupPtr& soup);
// 122.
bool WriteOnlineLocalData(const KUID& kuid, const Ryn::PString& name, const SoupPtr& soup);
// 240: the profile name; empty when not set.
Ryn::String GetOnlineProfileName();
// 241.
bool ClearOnlineSession();
// 242: empty means the default server.
Ryn::String GetOnlineServerAddress();

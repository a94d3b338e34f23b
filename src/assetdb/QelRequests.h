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

// QueryAssets: the KUIDs of the matching assets, appended in the order received.
bool QueryAssets(const QelFilterElement* filter, KUIDList& list);
// GetAssetConfig: the configuration; the spec cache's spec answers first. Null
// when the reply holds no soup.
SoupPtr GetAssetConfig(const KUID& kuid);
// GetAssetInfo: the record's fields for the parts of the mask; the record's
// valid flag. `answered` tells a reply from a request that failed.
bool GetAssetInfo(const KUID& kuid, QelAssetInfo& info, int32_t partMask, bool* answered = nullptr);
// GetAssetLocation: both empty on failure.
QelAssetLocation GetAssetLocation(const KUID& kuid, bool flag);
// ResolveKUIDLocal: null when none.
KUID ResolveKUIDLocal(const KUID& kuid);
// ResolveKUIDNewest: the newest known version; the asked KUID itself when no other is
// known; null when the request fails.
KUID ResolveKUIDNewest(const KUID& kuid);
// GetAssetDescription.
Ryn::String GetAssetDescription(const KUID& kuid);
// GetAssetThumbnail: the int32 result (0 on failure); the name and the file
// path go out.
int32_t GetAssetThumbnail(const KUID& kuid, int32_t size, Ryn::PString& name, Ryn::String& filePath);
// GetAssetDependencies: what the listed assets depend on, appended to `dependencies`.
bool GetAssetDependencies(const KUIDList& assets, KUIDList& dependencies);
bool GetAssetDependencies(const KUID& kuid, KUIDList& dependencies);
// GetAssetObsoletes.
bool GetAssetObsoletes(const KUID& kuid, KUIDList& obsoletes);
// GetAssetDataSoup: a soup holding "compression" = "LZSS", replaced by the
// reply's soup when one comes.
SoupPtr GetAssetDataSoup(const KUID& kuid, ResultsLog* log, int32_t option);
// ListInstalledBuilds.
Ryn::PString ListInstalledBuilds();

// ---- Asset handles and editing ----
// The raw requests; counted asset handles are built on them.

struct QelAcquiredHandle {
    QelHandlePair handle;
    KUID kuid;  // CreateAsset only: the created asset
    QelAssetLocation location;
};

// AcquireAssetHandle: a handle of (-1, -1) means failure. The mode byte is 1 for any
// non-zero mode.
QelAcquiredHandle QelRequestAcquireAssetHandle(const KUID& kuid, int32_t mode, ResultsLog* log);
// ReleaseAssetHandle.
bool QelRequestReleaseAssetHandle(const QelHandlePair& handle);
// OpenAssetForEdit.
QelAssetLocation QelRequestOpenAssetForEdit(const QelHandlePair& handle);
// RevertAsset: true when the edits were discarded.
bool QelRequestRevertAsset(const QelHandlePair& handle, ResultsLog* log);
// CommitAsset: the success flag; the second flag goes out.
bool QelRequestCommitAsset(const QelHandlePair& handle, int32_t flags, ResultsLog* log, bool* second);
// CreateAsset: the null KUID asks for a fresh one; (-1, -1) means failure.
QelAcquiredHandle QelRequestCreateAsset(const KUID& kuid, bool flag, const Ryn::String& text);
// DeleteAsset: true when the asset was deleted.
bool DeleteAsset(const KUID& kuid, bool flag, ResultsLog* log);
// ValidateAssetRemote: the daemon validates the asset in a command host; its
// messages go to the log.
bool ValidateAssetRemote(const Ryn::PString& locationName, const Ryn::String& folderPath, ResultsLog* log);
// InstallFromFolder: the installed asset's KUID (null when none); the flag goes out.
KUID InstallFromFolder(const Ryn::String& folderPath, ResultsLog* log, int32_t mode, bool* flag,
                       QelPromptHandler* promptHandler);
// InstallFromFile: the result (0 on failure); the flag goes out.
int32_t InstallFromFile(const Ryn::String& filePath, ResultsLog* log, int32_t mode, bool* flag,
                        QelPromptHandler* promptHandler);
// SetAssetFavourite.
bool SetAssetFavourite(const KUID& kuid, bool favourite);
// SetAssetKeywords.
bool SetAssetKeywords(const KUID& kuid, const Ryn::String& keywords);
// ReportDownloadSize.
bool ReportDownloadSize(const KUID& kuid, int32_t size);
// ReportLatestVersion: nothing is sent when either KUID is null or both are equal.
bool ReportLatestVersion(const KUID& kuid, const KUID& newest);

// ---- Maintenance, settings, identity generation ----

// StartRepairDatabase: the log stays registered after the reply, for the
// repair's messages.
bool StartRepairDatabase(int32_t level, ResultsLog* log);
// GetRepairProgress: the running flag; progress (0 to 1) and status go out.
// `answered` tells a daemon that answered "not running" from one that could not
// be asked.
bool GetRepairProgress(float* progress, Ryn::String* status, bool* answered = nullptr);
// NotifyPatcherRepairDone.
bool NotifyPatcherRepairDone();
// SetKUIDGenerator: tells the daemon the last generated KUID.
bool QelRequestSetKUIDGenerator(const KUID& kuid);
// GetKUIDGeneratorSetting: the stored generator; null when none.
KUID GetKUIDGeneratorSetting(const Ryn::PString& section, const Ryn::PString& key);
// ReadNamedSoup: the soup is replaced only when the request succeeds; false when it
// failed (the daemon could not be asked).
bool ReadNamedSoup(const Ryn::PString& name, SoupPtr& soup);
// WriteNamedSoup: an empty soup when none is given; false when the request failed.
bool WriteNamedSoup(const Ryn::PString& name, const SoupPtr& soup);
// SetSettingText: false when the request failed.
bool SetSettingText(const Ryn::PString& section, const Ryn::PString& key, const Ryn::PString& value);
// LookUpUserName: the value kept with the user's name (default -1); the name
// goes out.
int32_t QelRequestUserName(int32_t userId, Ryn::PString& name);

// ---- Command host, connection ----

// KeepAlive.
bool SendKeepAlive();
// BecomeCommandHost.
bool BecomeCommandHost();
// QueryDaemonOption: true when the reply is empty.
bool QueryDaemonOption();

// ---- Downloads through the daemon ----

// StartDownload: (-1, -1) when the request fails or the reply is short.
QelHandlePair QelRequestStartDownload(const Ryn::PString& url, int32_t mode);
// ReleaseDownload.
bool QelRequestReleaseDownload(const QelHandlePair& handle);
// GetDownloadStatus: an empty reply reads as done.
bool QelRequestDownloadStatus(const QelHandlePair& handle, QelDownloadStatus& status);

// ---- Online access ----

// ReadOnlineLocalData: the stored soup, read into `soup` when the request succeeds.
bool ReadOnlineLocalData(const KUID& kuid, const Ryn::PString& name, SoupPtr& soup);
// WriteOnlineLocalData.
bool WriteOnlineLocalData(const KUID& kuid, const Ryn::PString& name, const SoupPtr& soup);
// GetOnlineProfileName: the profile name; empty when not set.
Ryn::String GetOnlineProfileName();
// ClearOnlineSession.
bool ClearOnlineSession();
// GetOnlineLoginCredential: the stored login credential; empty when there is
// none, and the online client then logs in through the login service.
Ryn::String GetOnlineLoginCredential();

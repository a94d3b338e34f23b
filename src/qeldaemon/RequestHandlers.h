// The daemon's request handlers, by the file that holds them. Which code runs
// which handler is said once, in RequestCatalogue.cpp.
#pragma once
#include "qeldaemon/Requests.h"

namespace Serve {

// SystemRequests.cpp: requests that need no store.
void EmptyReply(RequestContext& context);
void ListInstalledBuilds(RequestContext& context);
void NotifyPatcherRepairDone(RequestContext& context);
void ShutdownDaemon(RequestContext& context);

// CommandHosts.cpp: the command-host pool.
void ValidateAssetRemote(RequestContext& context);
void BecomeCommandHost(RequestContext& context);
void CommandHostAnswer(RequestContext& context);

// AssetRequests.cpp: assets, settings, named soups, users, the KUID
// generator, online local data and the online login, all on the store.
void QueryAssets(RequestContext& ctx);
void GetAssetConfig(RequestContext& ctx);
void GetAssetInfo(RequestContext& ctx);
void GetAssetLocation(RequestContext& ctx);
void ResolveKUIDLocal(RequestContext& ctx);
void ResolveKUIDNewest(RequestContext& ctx);
void GetAssetDescription(RequestContext& ctx);
void GetAssetThumbnail(RequestContext& ctx);
void GetAssetDependencies(RequestContext& ctx);
void GetAssetObsoletes(RequestContext& ctx);
void AcquireAssetHandle(RequestContext& ctx);
void ReleaseAssetHandle(RequestContext& ctx);
void OpenAssetForEdit(RequestContext& ctx);
void RevertAsset(RequestContext& ctx);
void CommitAsset(RequestContext& ctx);
void CreateAsset(RequestContext& ctx);
void DeleteAsset(RequestContext& ctx);
void InstallFromFolder(RequestContext& ctx);
void ReportDownloadSize(RequestContext& ctx);
void ReportLatestVersion(RequestContext& ctx);
void SetAssetFavourite(RequestContext& ctx);
void SetAssetKeywords(RequestContext& ctx);
void LookUpUserName(RequestContext& ctx);
void SetKUIDGenerator(RequestContext& ctx);
void GetKUIDGeneratorSetting(RequestContext& ctx);
void ReadNamedSoup(RequestContext& ctx);
void WriteNamedSoup(RequestContext& ctx);
void GetSettingText(RequestContext& ctx);
void SetSettingText(RequestContext& ctx);
void ReadLocalData(RequestContext& ctx);
void WriteLocalData(RequestContext& ctx);
void GetOnlineProfileName(RequestContext& ctx);
void ClearOnlineSession(RequestContext& ctx);
void GetOnlineLoginCredential(RequestContext& ctx);

// PackageRequests.cpp: content packages.
void GetAssetDataSoup(RequestContext& ctx);
void InstallFromFile(RequestContext& ctx);

// DownloadRequests.cpp: the download service, emulated from the depot.
void StartDownload(RequestContext& ctx);
void ReleaseDownload(RequestContext& ctx);
void GetDownloadStatus(RequestContext& ctx);

// RepairRequests.cpp: the repair job.
void StartRepairDatabase(RequestContext& context);
void GetRepairProgress(RequestContext& context);

}  // namespace Serve

// The daemon's request table: every request code it answers and the handler
// that answers it, in one place. A code missing here gets an empty reply.
#include <initializer_list>
#include <iterator>

#include "qeldaemon/Connection.h"
#include "qeldaemon/RequestHandlers.h"

namespace {

// Tests serve a family or two without the rest (no store, say).
enum class Family { System, CommandHost, Asset, Package, Download, Repair };

struct RequestEntry {
    QelRequest code;
    RequestHandler handler;
    Family family;
};

using F = Family;
using R = QelRequest;

constexpr RequestEntry kRequests[] = {
    // The connection and the daemon itself; no store needed.
    {R::KeepAlive, &Serve::EmptyReply, F::System},
    {R::AnswerPrompt, &Serve::EmptyReply, F::System},          // the daemon never prompts
    {R::QueryDaemonOption, &Serve::EmptyReply, F::System},     // an empty reply reads as true
    {R::ListInstalledBuilds, &Serve::ListInstalledBuilds, F::System},
    {R::NotifyPatcherRepairDone, &Serve::NotifyPatcherRepairDone, F::System},
    {R::ShutdownDaemon, &Serve::ShutdownDaemon, F::System},

    // The command-host pool: validation through a host, hosts registering
    // and answering.
    {R::ValidateAssetRemote, &Serve::ValidateAssetRemote, F::CommandHost},
    {R::BecomeCommandHost, &Serve::BecomeCommandHost, F::CommandHost},
    {R::CommandHostAnswer, &Serve::CommandHostAnswer, F::CommandHost},

    // Assets: searching and reading.
    {R::QueryAssets, &Serve::QueryAssets, F::Asset},
    {R::GetAssetConfig, &Serve::GetAssetConfig, F::Asset},
    {R::GetAssetInfo, &Serve::GetAssetInfo, F::Asset},
    {R::GetAssetLocation, &Serve::GetAssetLocation, F::Asset},
    {R::ResolveKUIDLocal, &Serve::ResolveKUIDLocal, F::Asset},
    {R::ResolveKUIDNewest, &Serve::ResolveKUIDNewest, F::Asset},
    {R::GetAssetDescription, &Serve::GetAssetDescription, F::Asset},
    {R::GetAssetThumbnail, &Serve::GetAssetThumbnail, F::Asset},

    // Assets: handles, editing and installing from a folder.
    {R::AcquireAssetHandle, &Serve::AcquireAssetHandle, F::Asset},
    {R::ReleaseAssetHandle, &Serve::ReleaseAssetHandle, F::Asset},
    {R::OpenAssetForEdit, &Serve::OpenAssetForEdit, F::Asset},
    {R::RevertAsset, &Serve::RevertAsset, F::Asset},
    {R::CommitAsset, &Serve::CommitAsset, F::Asset},
    {R::CreateAsset, &Serve::CreateAsset, F::Asset},
    {R::DeleteAsset, &Serve::DeleteAsset, F::Asset},
    {R::InstallFromFolder, &Serve::InstallFromFolder, F::Asset},

    // Assets: what the download service knows, and the user's marks.
    {R::ReportDownloadSize, &Serve::ReportDownloadSize, F::Asset},
    {R::GetAssetDependencies, &Serve::GetAssetDependencies, F::Asset},
    {R::GetAssetObsoletes, &Serve::GetAssetObsoletes, F::Asset},
    {R::ReportLatestVersion, &Serve::ReportLatestVersion, F::Asset},
    {R::SetAssetFavourite, &Serve::SetAssetFavourite, F::Asset},
    {R::SetAssetKeywords, &Serve::SetAssetKeywords, F::Asset},

    // Users, the KUID generator, named soups, text settings, online local
    // data, the online profile and login.
    {R::LookUpUserName, &Serve::LookUpUserName, F::Asset},
    {R::SetKUIDGenerator, &Serve::SetKUIDGenerator, F::Asset},
    {R::GetKUIDGeneratorSetting, &Serve::GetKUIDGeneratorSetting, F::Asset},
    {R::ReadNamedSoup, &Serve::ReadNamedSoup, F::Asset},
    {R::WriteNamedSoup, &Serve::WriteNamedSoup, F::Asset},
    {R::GetSettingText, &Serve::GetSettingText, F::Asset},
    {R::SetSettingText, &Serve::SetSettingText, F::Asset},
    {R::ReadOnlineLocalData, &Serve::ReadLocalData, F::Asset},
    {R::WriteOnlineLocalData, &Serve::WriteLocalData, F::Asset},
    {R::GetOnlineProfileName, &Serve::GetOnlineProfileName, F::Asset},
    {R::ClearOnlineSession, &Serve::ClearOnlineSession, F::Asset},
    {R::GetOnlineLoginCredential, &Serve::GetOnlineLoginCredential, F::Asset},

    // Content packages: installing a package file, packing an asset.
    {R::InstallFromFile, &Serve::InstallFromFile, F::Package},
    {R::GetAssetDataSoup, &Serve::GetAssetDataSoup, F::Package},

    // The download service, emulated from the depot.
    {R::StartDownload, &Serve::StartDownload, F::Download},
    {R::ReleaseDownload, &Serve::ReleaseDownload, F::Download},
    {R::GetDownloadStatus, &Serve::GetDownloadStatus, F::Download},

    // The repair job.
    {R::StartRepairDatabase, &Serve::StartRepairDatabase, F::Repair},
    {R::GetRepairProgress, &Serve::GetRepairProgress, F::Repair},
};

// A code listed twice would be answered by whichever entry came last.
constexpr bool EachCodeOnce() {
    for (size_t i = 0; i < std::size(kRequests); ++i)
        for (size_t j = i + 1; j < std::size(kRequests); ++j)
            if (kRequests[i].code == kRequests[j].code) return false;
    return true;
}
static_assert(EachCodeOnce(), "a request code appears twice in the daemon's request table");

void Register(RequestTable& table, std::initializer_list<Family> families) {
    for (const RequestEntry& entry : kRequests)
        for (Family family : families)
            if (entry.family == family) table.Add(entry.code, entry.handler);
}

}  // namespace

void RegisterRequests(RequestTable& table) {
    for (const RequestEntry& entry : kRequests) table.Add(entry.code, entry.handler);
}

void RegisterSystemRequests(RequestTable& table) { Register(table, {F::System, F::CommandHost}); }
void RegisterAssetRequests(RequestTable& table) { Register(table, {F::Asset, F::Package, F::Download, F::Repair}); }
void RegisterPackageRequests(RequestTable& table) { Register(table, {F::Package}); }
void RegisterDownloadRequests(RequestTable& table) { Register(table, {F::Download}); }
void RegisterRepairRequests(RequestTable& table) { Register(table, {F::Repair}); }

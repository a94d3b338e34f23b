// Downloads through the daemon and the install from the Depotrix download
// service: search the service for an asset, read the search result, fetch
// the packages whose newest version is missing and install them.
#include "assetdb/QelDownload.h"

#include <algorithm>
#include <new>
#include <string>
#include <vector>

#include "assetdb/DownloadService.h"
#include "assetdb/QelAssetHandle.h"
#include "assetdb/QelPayloads.h"
#include "assetdb/QelRequestOptions.h"
#include "core/CallbackQueue.h"
#include "results/ResultsLog.h"
#include "ryn/Time.h"
#include "soup/Soup.h"
#include "soup/SoupPtr.h"

namespace {

// Upper bound on one pause in WaitForDownload, so the download's status is asked for again after
// at most about this long, plus the time the pumped work takes.
constexpr uint32_t kMainThreadWaitMs = 50;

void AddError(ResultsLog* log, const char* text) {
    if (log) log->AddMessage(Severity::Error, KorvexPropertyPtr(), Ryn::String(text));
}

// The text with "$(assetid)" filled with the KUID's tag form.
void AddAssetError(ResultsLog* log, const char* text, const KUID& kuid) {
    // Without a log there is nobody to tell, so the parameter soup isn't built either.
    if (!log) return;
    SoupPtr parameters;
    parameters.EnsureSoup();
    parameters.SetNamedTag("assetid", kuid.ToTagString().View());
    log->AddMessage(Severity::Error, KorvexPropertyPtr(), Ryn::String(text), &parameters);
}

// Linear search by exact version; ParseDepotrixSearchResult uses it to keep one entry per
// latestVersion.
bool ListsVersion(DPXSearchResultList& results, const KUID& version) {
    for (auto it = results.Begin(); !it.IsEnd(); it.Next())
        if (it.Get()->latestVersion == version) return true;
    return false;
}

// Runs the search for the KUID; false, with the error filed, when it yields
// no readable result.
bool SearchDepotrix(const KUID& kuid, ResultsLog* log, DPXSearchResultList& results) {
    QelDownloadRequest* search = QelDownloadRequest::Start(MakeDepotrixSearchURL(kuid), kDownloadModePage);
    if (!search) return false;
    WaitForDownload(*search);
    Ryn::String path;
    Ryn::PString archive;
    SoupPtr soup;
    // A result file that cannot be read is a failed search, not an empty one.
    if (!search->GetFilePath(path, archive) || !soup.LoadFromFile(nullptr, path.c_str(), "txt")) {
        AddAssetError(log, "Failed to query DPX for $(assetid)", kuid);
        QelDownloadRequest::Destroy(search);
        return false;
    }
    // The soup is already loaded into memory here, so the request can be destroyed right after
    // parsing. A result that lists nothing still counts as a successful search and leaves the list
    // as it was.
    ParseDepotrixSearchResult(soup, results);
    QelDownloadRequest::Destroy(search);
    return true;
}

// Downloads the entry's package and installs it; true when the daemon
// installed something from it.
bool InstallSearchResult(const DPXSearchResult& entry, ResultsLog* log) {
    ParsedURL url;
    url.Parse(entry.downloadURL.Format().c_str());
    QelDownloadRequest* download = QelDownloadRequest::Start(url, kDownloadModePackage);
    if (!download) return false;
    WaitForDownload(*download);
    bool installed = false;
    Ryn::String file;
    Ryn::PString archive;
    // Also the path for a download that was lost or timed out: the result of the wait isn't
    // checked, and an empty file path is what marks the failure.
    if (!download->GetFilePath(file, archive)) {
        AddAssetError(log, "Failed to resolve download path for $(assetid)", entry.latestVersion);
    } else if (!archive.IsEmpty()) {
        AddError(log, "Internal error: GetFilePath returned archive");
    } else {
        // InstallFromFile is given a log even when the caller has none; messages put in the
        // temporary one vanish with it.
        ResultsLog temporary;
        bool flag = false;
        installed = InstallFromFile(file, log ? log : &temporary, kInstallModeBinaryConfig | kInstallModeFromDownload, &flag, nullptr) != 0;
    }
    // Released only after the install has finished with the downloaded file. Every path past a
    // successful Start must reach this call.
    QelDownloadRequest::Destroy(download);
    return installed;
}

}  // namespace

// ---- QelDownloadRequest ----

QelDownloadRequest* QelDownloadRequest::Start(const ParsedURL& url, int32_t mode) {
    // The caller owns the result and must hand it to Destroy, which also releases the daemon's
    // handle. Null means only that the allocation failed; trouble with the download itself shows
    // up later through the status.
    auto* request = new (std::nothrow) QelDownloadRequest;
    if (!request) return nullptr;
    request->url_ = url;
    request->handle_ = QelRequestStartDownload(url.Format(), mode);
    return request;
}

void QelDownloadRequest::Destroy(QelDownloadRequest* request) {
    if (!request) return;
    request->Release();
    delete request;
}

// Asks the daemon on each call until a status comes back done; that one is kept in final_ and
// answers all later calls without another request. A failed request sets lost_, which
// WaitForDownload checks so that it doesn't poll until the time limit.
QelDownloadStatus QelDownloadRequest::GetStatus() {
    if (final_.done) return final_;
    QelDownloadStatus status;
    if (!QelRequestDownloadStatus(handle_, status)) {
        lost_ = true;
        return status;
    }
    if (status.done) final_ = status;
    return status;
}

bool QelDownloadRequest::IsDone() { return GetStatus().done; }

int32_t QelDownloadRequest::GetResult() { return GetStatus().result; }

// Both outputs are overwritten even when the answer is false. A true result may still come with a
// non-empty archive, which the caller has to check for itself.
bool QelDownloadRequest::GetFilePath(Ryn::String& filePath, Ryn::PString& archive) {
    const QelDownloadStatus status = GetStatus();
    filePath = status.filePath;
    archive = status.archive;
    return !filePath.IsEmpty();
}

// Repeat calls do nothing, so the handle is given back once even if Release was called before
// Destroy.
void QelDownloadRequest::Release() {
    if (released_) return;
    released_ = true;
    QelRequestReleaseDownload(handle_);
}

// Blocks the caller but keeps pumping main-thread work, so queued callbacks still run in the
// meantime and may change state the caller relies on. False means the status could not be fetched
// or the limit passed; true means finished, not succeeded.
bool WaitForDownload(QelDownloadRequest& request) {
    const uint64_t start = Ryn::Time::NowMs();
    while (!request.IsDone()) {
        if (request.IsLost()) return false;
        WaitForMainThreadWork(kMainThreadWaitMs);
        PumpMainThread();
        // The limit is checked after the pump, and the status is asked for one last time so that a
        // download finishing during the final pause still counts.
        if (Ryn::Time::NowMs() - start >= kDownloadWaitLimitMs) return request.IsDone();
    }
    return true;
}

// ---- The download service ----

ParsedURL MakeDepotrixSearchURL(const KUID& kuid) {
    Ryn::AnsiString text;
    text.Setf("https://%s%s?Banners=1&SearchCriteria=%s&textsearchID=1&DependencyLevel=5", kDepotrixHost,
              kDepotrixSearchPath, kuid.ToString().c_str());
    ParsedURL url;
    url.Parse(text.c_str());
    return url;
}

// Appends to results and never clears it. Every entry found has its latest version reported, but
// those with no missing dependencies go no further: they are neither listed nor given a download
// size.
void ParseDepotrixSearchResult(const SoupPtr& soup, DPXSearchResultList& results) {
    ReadDepotSearchSoup(soup, [&](const QelDepotSearchEntry& found) {
        DPXSearchResult entry;
        entry.required = found.required;
        entry.latestVersion = found.latestVersion;
        entry.size = found.size;
        entry.downloadURL.Parse(found.path.c_str());
        entry.bannerURL.Parse(found.bannerURI.c_str());
        entry.result = Ryn::PString(found.result.View());
        entry.assetName = Ryn::PString(found.assetName.View());

        ReportLatestVersion(entry.required, entry.latestVersion);
        if (!HasMissingDependencies(entry.latestVersion, true)) return;
        // Copied out first because the entry may be moved into the list before the size is
        // reported. A version already listed is not added again, yet its size is still reported.
        const KUID version = entry.latestVersion;
        const int32_t size = entry.size;
        if (!ListsVersion(results, version)) results.PushBack(std::move(entry));
        ReportDownloadSize(version, size);
    });
}

// True only when at least one package was installed by this call. False therefore also covers an
// asset whose newest version is already present, not just a failed search or download.
bool InstallFromDepotrix(const KUID& asked, ResultsLog* log) {
    if (!GetDownloadService()) return false;
    const KUID kuid = ResolveKUIDNewest(asked);
    if (IsAssetInstalled(kuid)) return false;

    DPXSearchResultList results;
    if (!SearchDepotrix(kuid, log, results)) return false;
    bool installed = false;
    for (auto it = results.Begin(); !it.IsEnd(); it.Next()) {
        const DPXSearchResult& entry = *it.Get();
        // Installed state is checked again for each entry, since a package installed earlier in
        // this loop may have brought this version along.
        if (!entry.downloadURL.HasSchemeAndHost() || IsAssetInstalled(entry.latestVersion)) continue;
        if (InstallSearchResult(entry, log)) installed = true;
    }
    return installed;
}

// Repeats until a pass installs nothing, because a newly installed package can change the
// dependency list. If the first pass tries B and installs it, the second reads the list again,
// skips B and tries only what is new, say C.
void InstallMissingDependencies(const KUID& kuid) {
    if (!GetDownloadService()) return;
    // Each dependency is tried once: a package that does not hold the version
    // the search named installs "something" every time, and retrying it
    // would never end.
    std::vector<KUID> tried;
    for (bool installedSome = true; installedSome;) {
        installedSome = false;
        KUIDList dependencies;
        GetAssetDependencies(kuid, dependencies);
        for (int32_t i = 0; i < dependencies.Count(); ++i) {
            const KUID dependency = *dependencies.At(i);
            if (std::find(tried.begin(), tried.end(), dependency) != tried.end()) continue;
            // Recorded before the attempt, so failures aren't retried either. Another pass needs
            // an install, and an install needs a KUID not yet tried, which is what ends the outer
            // loop.
            tried.push_back(dependency);
            if (InstallFromDepotrix(dependency, nullptr)) installedSome = true;
        }
    }
}

// Downloads through the daemon (the program never opens a web connection
// itself) and, on top of them, the install of an asset and its dependencies
// from the Depotrix download service.
#pragma once
#include <cstdint>

#include "assetdb/QelRequests.h"
#include "core/BlockList.h"
#include "core/ParsedURL.h"
#include "ryn/PString.h"
#include "ryn/String.h"
#include "soup/KUID.h"

class ResultsLog;
class SoupPtr;

// The download service's web host. The name is ours and never resolves: our
// daemon serves this host's pages from its depot folder.
inline constexpr const char* kDepotrixHost = "depotrix.invalid";
// The service's search page; its query names the KUID and the dependency depth.
inline constexpr const char* kDepotrixSearchPath = "/korvex/DPXT_Search_Text.php";

// The login service: a download of this URL has the daemon hand out the
// online login credential (GetOnlineLoginCredential); result 0 when it did.
inline constexpr const char* kLoginServiceURL = "zqlogin://";

// Download modes of StartDownload.
inline constexpr int32_t kDownloadModePackage = 0;
inline constexpr int32_t kDownloadModePage = 2;

// How long a wait for one download may last on the engine clock: a daemon
// that never reports the download done must not hold the program forever.
inline constexpr uint64_t kDownloadWaitLimitMs = 10 * 60 * 1000;

// One download the daemon runs for us, from StartDownload to ReleaseDownload.
class QelDownloadRequest {
public:
    // Null only when the object cannot be made; a failed start yields the
    // handle (-1, -1), whose status the daemon then answers.
    static QelDownloadRequest* Start(const ParsedURL& url, int32_t mode);
    // Releases the download, then frees the object; null does nothing.
    static void Destroy(QelDownloadRequest* request);

    // Once a status says done it is kept and answered without asking again.
    QelDownloadStatus GetStatus();
    bool IsDone();
    // 0: success.
    int32_t GetResult();
    // The file and, when it lies inside one, the archive; true when there is a file.
    bool GetFilePath(Ryn::String& filePath, Ryn::PString& archive);
    // Tells the daemon to forget the download (sent once).
    void Release();

    // The last status query could not be sent or went unanswered: the
    // daemon that holds the download is gone, so waiting is pointless.
    bool IsLost() const { return lost_; }
    const QelHandlePair& GetHandle() const { return handle_; }
    const ParsedURL& GetURL() const { return url_; }

private:
    QelDownloadRequest() = default;

    QelHandlePair handle_;
    QelDownloadStatus final_;
    ParsedURL url_;
    bool lost_ = false;
    bool released_ = false;
};

// Until the download is done, keeps the main thread's queued calls running
// (waiting at most 50 ms for them each time). False when it stopped first:
// the daemon was lost or kDownloadWaitLimitMs passed.
bool WaitForDownload(QelDownloadRequest& request);

// One entry of a search result.
struct DPXSearchResult {
    KUID required = NullKUID;  // the asset the entry answers for ("requires")
    KUID latestVersion = NullKUID;
    ParsedURL downloadURL;
    int32_t size = 0;
    ParsedURL bannerURL;
    Ryn::PString assetName;
    Ryn::PString result;
};

using DPXSearchResultList = BlockList<DPXSearchResult, 13>;

// The search URL for the KUID.
ParsedURL MakeDepotrixSearchURL(const KUID& kuid);

// Appends the entries whose newest version is missing or incomplete, one per
// newest version, and reports the versions and sizes to the daemon.
void ParseDepotrixSearchResult(const SoupPtr& soup, DPXSearchResultList& results);

// Searches the service for the asset and installs every listed package whose
// newest version is not installed. True when at least one install succeeded.
bool InstallFromDepotrix(const KUID& kuid, ResultsLog* log);

// Installs from the service what the asset depends on, again for what those
// installs bring in, until a pass installs nothing new.
void InstallMissingDependencies(const KUID& kuid);

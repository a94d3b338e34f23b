// The download service, emulated from the depot: no connection is ever opened.
// StartDownload accepts a URL on the service's host (the search page or a
// package under "/depot/") or the login service's, the first GetDownloadStatus
// does the work, ReleaseDownload forgets the download. Downloads live in their
// connection's memory.
#include <algorithm>
#include <atomic>
#include <charconv>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "assetdb/QelDownload.h"
#include "assetdb/QelPayloads.h"
#include "core/Diagnostics.h"
#include "core/ParsedURL.h"
#include "qeldaemon/Depot.h"
#include "qeldaemon/RequestHandlers.h"
#include "qeldaemon/Store.h"
#include "soup/SoupPtr.h"
#include "soup/Stream.h"

namespace fs = std::filesystem;

// One download of a connection.
struct DaemonDownload {
    enum class Kind { Search, Package, Login };

    Kind kind = Kind::Search;
    KUID criteria = NullKUID;  // search: the asset asked for
    int32_t level = 0;         // search: how deep dependencies go
    std::string package;       // package: the file name in the depot

    std::mutex lock;  // the work, done once, and the outcome
    bool done = false;
    int32_t result = 1;
    std::string filePath;
    std::string resultFile;  // a search result written for this download

    DaemonDownload() = default;
    DaemonDownload(const DaemonDownload&) = delete;
    DaemonDownload& operator=(const DaemonDownload&) = delete;
    // The search result is the download's alone: it goes with it.
    ~DaemonDownload() {
        std::error_code error;
        if (!resultFile.empty()) fs::remove(resultFile, error);
    }
};

namespace {

constexpr int32_t kDownloadSucceeded = 0;
constexpr int32_t kDownloadFailed = 1;
// Downloads one connection may hold unreleased.
constexpr size_t kMaxDownloadsPerConnection = 1024;
constexpr std::string_view kPackagePrefix = "/depot/";
constexpr const char* kSearchFolder = "cache/dpx";

std::atomic<uint32_t> g_searchCounter{0};

int64_t HandleKey(int32_t first, int32_t second) { return int64_t(uint64_t(uint32_t(first)) << 32 | uint32_t(second)); }

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
        return lower(x) == lower(y);
    });
}

// The value of a query parameter ("?a=1&b=2"); empty when absent.
std::string QueryValue(std::string_view query, std::string_view name) {
    if (!query.empty() && query.front() == '?') query.remove_prefix(1);
    while (!query.empty()) {
        const size_t amp = query.find('&');
        const std::string_view part = query.substr(0, amp);
        query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
        const size_t equals = part.find('=');
        if (equals != std::string_view::npos && part.substr(0, equals) == name)
            return std::string(part.substr(equals + 1));
    }
    return {};
}

// "5:10" or "5:10:1", the KUID's text form in the search URL.
KUID ParseCriteria(const std::string& text) {
    const auto colons = std::count(text.begin(), text.end(), ':');
    if (colons == 1) return KUID::Parse(("<kuid:" + text + ">").c_str(), true);
    if (colons == 2) return KUID::Parse(("<kuid2:" + text + ">").c_str(), true);
    return NullKUID;
}

int32_t ParseLevel(const std::string& text) {
    int32_t level = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), level);
    return error == std::errc() && level > 0 ? level : 0;
}

// The login service's URL, whatever the case of its scheme.
bool IsLoginService(const ParsedURL& url) {
    ParsedURL service;
    service.Parse(kLoginServiceURL);
    return EqualsIgnoreCase(url.Format().View(), service.Format().View());
}

// What the URL asks for; null for a URL the service does not serve.
std::shared_ptr<DaemonDownload> Describe(const std::string& text) {
    ParsedURL url;
    url.Parse(text.c_str());
    if (IsLoginService(url)) {
        auto download = std::make_shared<DaemonDownload>();
        download->kind = DaemonDownload::Kind::Login;
        return download;
    }
    const bool web = EqualsIgnoreCase(url.scheme, "https") || EqualsIgnoreCase(url.scheme, "http");
    if (!web || !EqualsIgnoreCase(url.host, kDepotrixHost)) return nullptr;
    const std::string_view path(url.path);
    auto download = std::make_shared<DaemonDownload>();
    if (path == kDepotrixSearchPath) {
        download->kind = DaemonDownload::Kind::Search;
        download->criteria = ParseCriteria(QueryValue(url.query, "SearchCriteria"));
        download->level = ParseLevel(QueryValue(url.query, "DependencyLevel"));
        return download;
    }
    if (path.substr(0, kPackagePrefix.size()) == kPackagePrefix) {
        download->kind = DaemonDownload::Kind::Package;
        download->package = std::string(path.substr(kPackagePrefix.size()));
        return Depot::IsPackageName(download->package) ? download : nullptr;
    }
    return nullptr;
}

std::string PackageURL(const std::string& name) {
    return std::string("https://") + kDepotrixHost + std::string(kPackagePrefix) + name;
}

SoupPtr MakeSearchResult(const std::vector<Depot::Found>& found) {
    std::vector<QelDepotSearchEntry> entries;
    entries.reserve(found.size());
    for (const Depot::Found& one : found) {
        QelDepotSearchEntry& entry = entries.emplace_back();
        entry.required = one.required;
        entry.latestVersion = one.asset.kuid;
        entry.size = int32_t(std::min<int64_t>(one.asset.packageSize, INT32_MAX));
        entry.path = Ryn::String(PackageURL(one.asset.package));
        entry.assetName = Ryn::String(one.asset.name);
        entry.result = Ryn::String("ok");
    }
    return MakeDepotSearchSoup(entries);
}

// Writes the search result as "cache/dpx/search-<n>.txt"; empty when it cannot.
std::string WriteSearchResult(Store& store, const SoupPtr& soup) {
    const fs::path folder = fs::path(store.UserDataFolder()) / kSearchFolder;
    std::error_code error;
    fs::create_directories(folder, error);
    for (int tries = 0; tries < 1000; ++tries) {
        const std::string path = (folder / ("search-" + std::to_string(++g_searchCounter) + ".txt")).string();
        if (fs::exists(path, error) || error) continue;
        if (soup.SaveToFile(nullptr, path.c_str(), "txt")) return path;
        LogPrintf("qeldaemon> unable to write the search result \"%s\"", path.c_str());
        return {};
    }
    return {};
}

void Perform(Store& store, DaemonDownload& download) {
    download.done = true;
    download.result = kDownloadFailed;
    if (download.kind == DaemonDownload::Kind::Login) {
        // No file: the result alone says whether a credential was handed out.
        if (store.LogInThroughService()) download.result = kDownloadSucceeded;
        return;
    }
    if (download.kind == DaemonDownload::Kind::Package) {
        download.filePath = store.GetDepot().PackagePath(store, download.package);
    } else {
        Depot& depot = store.GetDepot();
        depot.Refresh(store, true);
        download.resultFile = WriteSearchResult(store, MakeSearchResult(depot.Search(download.criteria, download.level)));
        download.filePath = download.resultFile;
    }
    if (!download.filePath.empty()) download.result = kDownloadSucceeded;
}

std::shared_ptr<DaemonDownload> TakeDownload(RequestContext& ctx, bool forget) {
    TStream& in = ctx.Payload();
    const QelHandlePair handle = ReadHandlePair(in, 0);
    if (in.GetError() != 0) return nullptr;
    ConnectionState& connection = ctx.Connection();
    std::lock_guard<std::mutex> hold(connection.mutex);
    auto found = connection.downloads.find(HandleKey(handle.first, handle.second));
    if (found == connection.downloads.end()) return nullptr;
    std::shared_ptr<DaemonDownload> download = found->second;
    if (forget) connection.downloads.erase(found);
    return download;
}

}  // namespace

namespace Serve {

// StartDownload: byte, URL, mode, int32, soup; the handle, (-1, -1) for a URL the
// service does not serve.
void StartDownload(RequestContext& ctx) {
    TStream& in = ctx.Payload();
    bool flag = false;
    Ryn::PString url;
    in.ReadBool(flag, false);
    in.ReadString(url);
    std::shared_ptr<DaemonDownload> download = in.GetError() == 0 ? Describe(url.c_str()) : nullptr;
    int32_t first = kQelNoHandle;
    int32_t second = kQelNoHandle;
    if (download) {
        ConnectionState& connection = ctx.Connection();
        std::lock_guard<std::mutex> hold(connection.mutex);
        if (connection.downloads.size() < kMaxDownloadsPerConnection) {
            first = connection.nextDownload++;
            if (first == kQelNoHandle) first = connection.nextDownload++;
            second = 0;
            connection.downloads[HandleKey(first, second)] = std::move(download);
        }
    }
    WriteHandlePair(ctx.Reply(), {first, second});
}

// ReleaseDownload.
void ReleaseDownload(RequestContext& ctx) { TakeDownload(ctx, true); }

// GetDownloadStatus: always done; result 0 with the file, or 1 with none; never
// in an archive.
void GetDownloadStatus(RequestContext& ctx) {
    std::shared_ptr<DaemonDownload> download = TakeDownload(ctx, false);
    int32_t result = kDownloadFailed;
    std::string path;
    if (download) {
        std::lock_guard<std::mutex> hold(download->lock);
        if (!download->done) Perform(ctx.GetStore(), *download);
        result = download->result;
        path = download->filePath;
    }
    QelDownloadStatus status;
    status.done = true;
    status.result = result;
    status.filePath = Ryn::String(path);
    WriteDownloadStatus(ctx.Reply(), status);
}

}  // namespace Serve

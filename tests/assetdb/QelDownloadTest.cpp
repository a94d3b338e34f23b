// Downloads through the daemon and the install from the download service,
// against a fake daemon: the requests the client sends (hex written from the
// field forms) for each way a search and a package download can go, the
// bound on a wait for a download, and the end of the dependency install.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "assetdb/DownloadService.h"
#include "assetdb/QelClient.h"
#include "assetdb/QelAssetInfo.h"
#include "assetdb/QelDownload.h"
#include "assetdb/QelRequests.h"
#include "core/CallbackQueue.h"
#include "results/ResultsLog.h"
#include "ryn/Time.h"
#include "soup/Soup.h"
#include "soup/SoupPtr.h"
#include "support/ClientInstall.h"
#include "support/DepotPackages.h"
#include "support/FakeDaemon.h"
#include "support/ScriptedSteps.h"

namespace {

// <kuid:5:10>: content 10, packed word user 5, version 0.
const KUID kShed(5, 10, 0);
const Bytes kShedBytes = Hex("0A 00 00 00  05 00 00 00");
// <kuid2:5:10:1> and <kuid2:5:10:2>: version 1 << 25, 2 << 25.
const Bytes kShed1Bytes = Hex("0A 00 00 00  05 00 00 02");
const Bytes kShed2Bytes = Hex("0A 00 00 00  05 00 00 04");
const Bytes kNullKUIDBytes = Hex("FF FF FF FF  FF FF FF FF");
const Bytes kEmptySoup = Hex("41 43 53 24  01 00 00 00  00 00 00 00  00 00 00 00");
const Bytes kSearchHandle = Hex("03 00 00 00  00 00 00 00");
const Bytes kPackageHandle = Hex("04 00 00 00  00 00 00 00");

constexpr uint8_t kKnownOnService = 0x41;  // initial bit, known on the download service
constexpr uint8_t kInstalled = 0x09;       // initial bit, installed

const char kSearchURL[] =
    "https://depotrix.invalid/korvex/DPXT_Search_Text.php?Banners=1&SearchCriteria=5:10&textsearchID=1&"
    "DependencyLevel=5";
const char kPackageURL[] = "https://depotrix.invalid/depot/shed.cdp";

// Interned-string form: n + 1, the bytes, a NUL; the empty string is 0 alone.
Bytes Name(const std::string& text) {
    if (text.empty()) return LE32(0);
    return Concat({LE32(int32_t(text.size() + 1)), TextBytes(text), Hex("00")});
}
// Plain-string form: n, the bytes.
Bytes Text(const std::string& text) { return Concat({LE32(int32_t(text.size())), TextBytes(text)}); }

// A reply of request 21 that matters here for its state bits and valid flag.
Bytes Record(const Bytes& kuid, uint8_t stateA, bool valid = true) {
    Bytes flags;
    for (int i = 0; i < 8; ++i) flags.push_back((stateA >> i) & 1);
    return Concat({kuid, Text(""), Text(""), Text(""), flags, Hex("00 00 00 00 00 00 00 00  00 00"), LE32(5),
                   Name(""), Text(""), LE32(-1), Name(""), Text(""), Hex("00 00 00"), LE32(255), Hex("00 00 00 00"),
                   Hex("00 00 00 00 00 00 00 00  00 00 00 00 00 00 00 00"), kNullKUIDBytes,
                   Hex(valid ? "01" : "00")});
}

Bytes InfoPayload(const Bytes& kuid) { return Concat({kuid, LE32(8)}); }  // the state part

Bytes StartPayload(const std::string& url, int32_t mode) {
    return Concat({Hex("00"), Name(url), LE32(mode), Hex("FF FF FF FF"), kEmptySoup});
}

// Done, the result code, the file and the archive.
Bytes DoneStatus(int32_t result, const std::string& path, const std::string& archive = "") {
    return Concat({Hex("01  00 00 00 00"), LE32(result), Hex("00 00 00 00"), Text(path), Name(archive)});
}

std::vector<std::string> Messages(ResultsLog& log) {
    std::vector<std::string> out;
    log.Lock();
    for (auto it = log.GetEntries().Begin(); !it.IsEnd(); it.Next())
        out.push_back(std::to_string(it.Get()->severity) + " " + it.Get()->text.Std());
    log.Unlock();
    return out;
}

// A search result entry, as the service writes it.
std::string Entry(int index, const std::string& required, const std::string& latest, const std::string& path) {
    return std::to_string(index) + "\r\n{\r\n  requires " + required + "\r\n  latest-version " + latest +
           "\r\n  latest-version-size 1000\r\n  latest-version-path \"" + path +
           "\"\r\n  asset-name \"Shed\"\r\n  result \"ok\"\r\n  banner-uri \"\"\r\n}\r\n";
}

class DownloadFake : public ScriptedStepsTest {
protected:
    void SetUp() override {
        SetMainThread();
        SetDownloadService(&service_);
    }
    void TearDown() override {
        SetDownloadService(nullptr);
        ScriptedStepsTest::TearDown();
    }

    // A search result file in the fake's tree; its path.
    std::string WriteResult(const std::string& text) {
        const std::string path = daemon_.Root() + "/search-1.txt";
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }

    // <kuid:5:10> is known but not installed; the search yields `status`.
    static std::vector<Step> SearchSteps(const Bytes& status) {
        return {
            {27, kShedBytes, kShedBytes},
            {21, InfoPayload(kShedBytes), Record(kShedBytes, kKnownOnService)},
            {230, StartPayload(kSearchURL, 2), kSearchHandle},
            {232, kSearchHandle, status},
        };
    }

    // Steps for one entry of the result whose newest version <kuid2:5:10:2>
    // is missing: the version report when it answers for another KUID, the
    // state query, the size report.
    static std::vector<Step> ParseSteps(const Bytes& required) {
        std::vector<Step> steps;
        if (required != kShed2Bytes) steps.push_back({47, Concat({required, kShed2Bytes}), {}});
        steps.push_back({21, InfoPayload(kShed2Bytes), Record(kShed2Bytes, kKnownOnService)});
        steps.push_back({41, Concat({kShed2Bytes, LE32(1000)}), {}});
        return steps;
    }

    // The package download of <kuid2:5:10:2> up to its status.
    static std::vector<Step> PackageSteps(const Bytes& status) {
        return {
            {21, InfoPayload(kShed2Bytes), Record(kShed2Bytes, kKnownOnService)},
            {230, StartPayload(kPackageURL, 0), kPackageHandle},
            {232, kPackageHandle, status},
        };
    }

    static void Append(std::vector<Step>& steps, const std::vector<Step>& more) {
        steps.insert(steps.end(), more.begin(), more.end());
    }

    // The install of <kuid:5:10> against the steps: its result and messages.
    void ExpectInstall(const std::vector<Step>& steps, bool installed, const std::vector<std::string>& messages = {}) {
        Serve(steps);
        ResultsLog log;
        EXPECT_EQ(InstallFromDepotrix(kShed, &log), installed);
        EXPECT_EQ(Messages(log), messages);
        Done();
    }

    DownloadService service_;
};

}  // namespace

// Without the download service nothing is asked; an installed asset is not
// searched for: only 27 and 21 go.
TEST_F(DownloadFake, AnInstalledAssetIsNotSearchedFor) {
    Serve({
        {27, kShedBytes, kShed2Bytes},
        {21, InfoPayload(kShed2Bytes), Record(kShed2Bytes, kInstalled)},
    });
    SetDownloadService(nullptr);
    ResultsLog log;
    EXPECT_FALSE(InstallFromDepotrix(kShed, &log));
    SetDownloadService(&service_);
    EXPECT_FALSE(InstallFromDepotrix(kShed, &log));
    EXPECT_TRUE(Messages(log).empty());
    Done();
}

TEST_F(DownloadFake, NoResultsInstallNothing) {
    std::vector<Step> steps = SearchSteps(DoneStatus(0, WriteResult("\xEF\xBB\xBF\r\nnone 1\r\n")));
    steps.push_back({231, kSearchHandle, {}});
    ExpectInstall(steps, false);
}

// Two entries naming one newest version: both report it, one package is
// downloaded and installed with the mode of the download service.
TEST_F(DownloadFake, EntriesOfOneVersionDownloadOnce) {
    const std::string result = WriteResult(Entry(0, "<kuid:5:10>", "<kuid2:5:10:2>", kPackageURL) +
                                           Entry(1, "<kuid2:5:10:1>", "<kuid2:5:10:2>", kPackageURL));
    std::vector<Step> steps = SearchSteps(DoneStatus(0, result));
    Append(steps, ParseSteps(kShedBytes));
    Append(steps, ParseSteps(kShed1Bytes));
    steps.push_back({231, kSearchHandle, {}});
    Append(steps, PackageSteps(DoneStatus(0, "/cache/shed.cdp")));
    steps.push_back({40, Concat({Text("/cache/shed.cdp"), LE32(6)}), Hex("01 00 00 00  01")});
    steps.push_back({231, kPackageHandle, {}});
    ExpectInstall(steps, true);
}

// An entry whose package URL names no host is reported but never downloaded.
TEST_F(DownloadFake, AnEntryWithoutHostIsSkipped) {
    const std::string result = WriteResult(Entry(0, "<kuid2:5:10:2>", "<kuid2:5:10:2>", "/depot/shed.cdp"));
    std::vector<Step> steps = SearchSteps(DoneStatus(0, result));
    Append(steps, ParseSteps(kShed2Bytes));
    steps.push_back({231, kSearchHandle, {}});
    ExpectInstall(steps, false);
}

// A package that cannot be fetched, or that lands inside an archive, is not
// installed; the error names what went wrong.
TEST_F(DownloadFake, APackageThatIsNotAFileIsNotInstalled) {
    struct Case {
        const char* what;
        Bytes status;
        std::string error;
    };
    const Case cases[] = {
        {"no file", DoneStatus(1, ""), "3 Failed to resolve download path for <kuid2:5:10:2>"},
        {"in an archive", DoneStatus(0, "/cache/shed.cdp", "pack.kar"), "3 Internal error: GetFilePath returned archive"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string result = WriteResult(Entry(0, "<kuid2:5:10:2>", "<kuid2:5:10:2>", kPackageURL));
        std::vector<Step> steps = SearchSteps(DoneStatus(0, result));
        Append(steps, ParseSteps(kShed2Bytes));
        steps.push_back({231, kSearchHandle, {}});
        Append(steps, PackageSteps(c.status));
        steps.push_back({231, kPackageHandle, {}});
        ExpectInstall(steps, false, {c.error});
    }
}

// A search that yields no file, or a file that cannot be read, is a failed
// query, not an empty result.
TEST_F(DownloadFake, AnUnreadableSearchResultIsAFailedQuery) {
    const std::string missing = daemon_.Root() + "/no-such-result.txt";
    for (const Bytes& status : {DoneStatus(1, ""), DoneStatus(0, missing)}) {
        std::vector<Step> steps = SearchSteps(status);
        steps.push_back({231, kSearchHandle, {}});
        ExpectInstall(steps, false, {"3 Failed to query DPX for <kuid:5:10>"});
    }
}

namespace {

// A clock that moves a second each time it is read, so a wait of minutes
// passes in a few hundred polls; the real clock again at the end.
class RacingClock : public Ryn::Clock {
public:
    uint64_t NowMs() override { return now_.fetch_add(1000) + 1000; }
    void SleepMs(uint32_t) override {}
    uint32_t RealWaitSlice(uint32_t remainingMs) override { return remainingMs < 1 ? remainingMs : 1; }

private:
    std::atomic<uint64_t> now_{0};
};

// A daemon that answers each request through `answer` until the client
// stops; the codes it was asked, in order.
struct AnsweringDaemon {
    FakeDaemon fake;
    std::vector<int32_t> codes;
    std::vector<Bytes> payloads;

    void Run(std::function<Bytes(const FakeDaemon::Request&)> answer) {
        fake.Run([this, answer](FakeDaemon& d) {
            if (!d.AcceptHandshake()) return;
            FakeDaemon::Request request;
            while (d.ReadRequest(request)) {
                codes.push_back(request.code);
                payloads.push_back(request.payload);
                if (!d.Write(ReplyFrame(request.transactionId, answer(request)))) break;
            }
        });
    }
    int Count(int32_t code) const { return int(std::count(codes.begin(), codes.end(), code)); }
};

}  // namespace

// A daemon that never reports the search done: the wait ends after its
// limit on the engine clock, the download is released and the query failed.
TEST(DownloadWait, ADownloadNeverDoneEndsTheWait) {
    SetMainThread();
    DownloadService service;
    SetDownloadService(&service);
    AnsweringDaemon daemon;
    daemon.Run([](const FakeDaemon::Request& r) -> Bytes {
        switch (r.code) {
            case 27: return kShedBytes;
            case 21: return Record(kShedBytes, kKnownOnService);
            case 230: return kSearchHandle;
            case 232: return Hex("00  00 00 00 00  00 00 00 00  00 00 00 00  00 00 00 00  00 00 00 00");
            default: return {};
        }
    });
    ASSERT_TRUE(QelClient::Start(FakeDaemonOptions()));
    static RacingClock clock;  // outlives every read of it
    Ryn::Time::SetClock(&clock);
    ResultsLog log;
    bool installed = true;
    const bool returned = RunWithin([&] { installed = InstallFromDepotrix(kShed, &log); });
    Ryn::Time::SetClock(nullptr);
    ASSERT_TRUE(returned) << "the wait did not end";
    EXPECT_FALSE(installed);
    EXPECT_EQ(Messages(log), std::vector<std::string>{"3 Failed to query DPX for <kuid:5:10>"});
    QelClient::Stop();
    ASSERT_TRUE(daemon.fake.Finish());
    SetDownloadService(nullptr);
    EXPECT_GT(daemon.Count(232), 10);  // it did wait and poll
    ASSERT_FALSE(daemon.codes.empty());
    EXPECT_EQ(daemon.codes.back(), 231);
}

// A daemon that goes away while the client waits: the wait stops at once
// instead of polling a daemon that no longer holds the download.
TEST(DownloadWait, ALostDaemonEndsTheWait) {
    SetMainThread();
    DownloadService service;
    SetDownloadService(&service);
    AnsweringDaemon daemon;
    daemon.fake.Run([&daemon](FakeDaemon& d) {
        if (!d.AcceptHandshake()) return;
        FakeDaemon::Request request;
        while (d.ReadRequest(request)) {
            daemon.codes.push_back(request.code);
            Bytes body;
            if (request.code == 27) body = kShedBytes;
            if (request.code == 21) body = Record(kShedBytes, kKnownOnService);
            if (request.code == 230) body = kSearchHandle;
            if (request.code == 232) break;  // gone without a word
            if (!d.Write(ReplyFrame(request.transactionId, body))) return;
        }
        d.Withdraw();
        d.Close();
    });
    ASSERT_TRUE(QelClient::Start(FakeDaemonOptions()));
    ResultsLog log;
    bool installed = true;
    ASSERT_TRUE(RunWithin([&] { installed = InstallFromDepotrix(kShed, &log); }, std::chrono::seconds(60)))
        << "the wait did not end";
    EXPECT_FALSE(installed);
    EXPECT_EQ(Messages(log), std::vector<std::string>{"3 Failed to query DPX for <kuid:5:10>"});
    QelClient::Stop();
    ASSERT_TRUE(daemon.fake.Finish());
    SetDownloadService(nullptr);
    EXPECT_EQ(daemon.codes, (std::vector<int32_t>{27, 21, 230, 232}));
}

// Every install "succeeds" but never brings the dependency the search named
// (the package holds another version): each dependency is tried once and
// the passes end, where repeating while installs succeed would never end.
TEST(DownloadDependencies, APackageWithoutTheNamedVersionIsFetchedOnce) {
    SetMainThread();
    DownloadService service;
    SetDownloadService(&service);
    AnsweringDaemon daemon;
    const std::string result = daemon.fake.Root() + "/search-1.txt";
    std::ofstream(result, std::ios::binary) << Entry(0, "<kuid2:5:10:2>", "<kuid2:5:10:2>", kPackageURL);
    std::atomic<int32_t> lastMode{-1};
    daemon.Run([&](const FakeDaemon::Request& r) -> Bytes {
        switch (r.code) {
            case 42: return Concat({LE32(1), kShed2Bytes});  // the asset needs <kuid2:5:10:2>
            case 27: return kShed2Bytes;
            case 21: return Record(kShed2Bytes, kKnownOnService);
            case 230:
                // The mode follows the URL's name: byte, length, text, NUL.
                lastMode = r.payload.size() >= kEmptySoup.size() + 8 ? r.payload[r.payload.size() - kEmptySoup.size() - 8] : -1;
                return lastMode == 2 ? kSearchHandle : kPackageHandle;
            case 232: return lastMode == 2 ? DoneStatus(0, result) : DoneStatus(0, "/cache/other.cdp");
            case 40: return Hex("01 00 00 00  01");
            default: return {};
        }
    });
    ASSERT_TRUE(QelClient::Start(FakeDaemonOptions()));
    ASSERT_TRUE(RunWithin([] { InstallMissingDependencies(KUID(5, 20, 0)); })) << "the passes did not end";
    QelClient::Stop();
    ASSERT_TRUE(daemon.fake.Finish());
    SetDownloadService(nullptr);
    EXPECT_EQ(daemon.Count(40), 1);
    EXPECT_EQ(daemon.Count(230), 2);  // one search, one package
    EXPECT_EQ(daemon.Count(42), 2);   // a second pass finds nothing new to try
}

// ---- The daemon's download service, served from the depot ----

namespace {

class DepotService : public ClientInstallTest {
protected:
    std::string Depot(const std::string& name) const { return tree.Root() + "/depot/" + name; }

    // The search result for the KUID at that depth; its file goes with the download.
    SoupPtr Search(const KUID& kuid, int level) {
        Ryn::AnsiString url;
        url.Setf("https://depotrix.invalid/korvex/DPXT_Search_Text.php?SearchCriteria=%s&DependencyLevel=%d",
                 kuid.ToString().c_str(), level);
        const QelHandlePair handle = QelRequestStartDownload(Ryn::PString(url.c_str()), 2);
        EXPECT_TRUE(handle.IsSet());
        QelDownloadStatus status;
        EXPECT_TRUE(QelRequestDownloadStatus(handle, status));
        EXPECT_TRUE(status.done);
        EXPECT_EQ(status.result, 0);
        EXPECT_TRUE(status.archive.IsEmpty());
        const std::string path = status.filePath.Std();
        EXPECT_EQ(path.rfind(UserData("cache/dpx/search-"), 0), 0u) << path;
        SoupPtr soup;
        EXPECT_TRUE(soup.LoadFromFile(nullptr, path.c_str(), "txt")) << path;
        EXPECT_TRUE(QelRequestReleaseDownload(handle));
        EXPECT_FALSE(std::filesystem::exists(path)) << "the result outlived its download";
        return soup;
    }

    // Where a package URL leads: the file, or "" with result 1.
    std::string Fetch(const std::string& url) {
        const QelHandlePair handle = QelRequestStartDownload(Ryn::PString(url.c_str()), 0);
        EXPECT_TRUE(handle.IsSet()) << url;
        QelDownloadStatus status;
        EXPECT_TRUE(QelRequestDownloadStatus(handle, status));
        EXPECT_TRUE(status.done);
        EXPECT_EQ(status.result, status.filePath.IsEmpty() ? 1 : 0);
        EXPECT_TRUE(QelRequestReleaseDownload(handle));
        return status.filePath.Std();
    }
};

// One search entry as "requires > latest-version @ path size name".
std::string Describe(const SoupPtr& entry) {
    return std::string(entry.GetNamedTagAsKUID("requires", NullKUID).ToTagString().View()) + " > " +
           std::string(entry.GetNamedTagAsKUID("latest-version", NullKUID).ToTagString().View()) + " @ " +
           std::string(entry.GetNamedTag("latest-version-path").View()) + " " +
           std::to_string(entry.GetNamedTagAsInt("latest-version-size", -1)) + " " +
           std::string(entry.GetNamedTag("asset-name").View());
}

std::vector<std::string> Entries(const SoupPtr& soup) {
    std::vector<std::string> out;
    for (int i = 0; soup.GetNamedTagType(Ryn::PString(std::to_string(i))) == kTagContainer; ++i)
        out.push_back(Describe(soup.GetNamedSoup(Ryn::PString(std::to_string(i)))));
    return out;
}

std::string Size(const std::string& path) { return std::to_string(std::filesystem::file_size(path)); }

}  // namespace

// The newest depot version of the asset, then what it needs as deep as
// asked: each asset once, a dependency only in the version asked or newer.
TEST_F(DepotService, SearchListsTheNewestVersionAndItsDependencies) {
    WritePackage(Depot("shed1.cdp"), {{KUID(5, 10, 1), "Old shed", {}}});
    WritePackage(Depot("shed2.cdp"), {{KUID(5, 10, 2), "Shed", {KUID(5, 11, 0), KUID(5, 12, 3)}}});
    WritePackage(Depot("door.cdp"), {{KUID(5, 11, 0), "Door", {KUID(5, 13, 0), KUID(5, 10, 0)}}});
    WritePackage(Depot("gate.cdp"), {{KUID(5, 12, 1), "Gate", {}}});  // older than needed
    WritePackage(Depot("lamp.cdp"), {{KUID(5, 13, 0), "Lamp", {}}});
    const std::string shed = "<kuid:5:10> > <kuid2:5:10:2> @ https://depotrix.invalid/depot/shed2.cdp " +
                             Size(Depot("shed2.cdp")) + " Shed";
    const std::string door = "<kuid:5:11> > <kuid:5:11> @ https://depotrix.invalid/depot/door.cdp " +
                             Size(Depot("door.cdp")) + " Door";
    const std::string lamp = "<kuid:5:13> > <kuid:5:13> @ https://depotrix.invalid/depot/lamp.cdp " +
                             Size(Depot("lamp.cdp")) + " Lamp";
    EXPECT_EQ(Entries(Search(KUID(5, 10, 0), 0)), std::vector<std::string>{shed});
    EXPECT_EQ(Entries(Search(KUID(5, 10, 0), 1)), (std::vector<std::string>{shed, door}));
    EXPECT_EQ(Entries(Search(KUID(5, 10, 0), 5)), (std::vector<std::string>{shed, door, lamp}));
    const SoupPtr none = Search(KUID(5, 77, 0), 5);
    EXPECT_TRUE(none.HasNamedTag("none"));
    EXPECT_TRUE(Entries(none).empty());

    // The depot's assets are known on the download service, not installed.
    EXPECT_EQ(ResolveKUIDNewest(KUID(5, 10, 0)), KUID(5, 10, 2));
    QelAssetInfo info;
    ASSERT_TRUE(GetAssetInfo(KUID(5, 13, 0), info, kQelAssetInfoState));
    EXPECT_EQ(info.stateA, kQelAssetStateAInitial | kQelAssetStateAOnDownload);
}

// Package URLs lead into the depot folder and nowhere else; other URLs get
// no download at all.
TEST_F(DepotService, PackageURLsStayInTheDepot) {
    WritePackage(Depot("shed.cdp"), {{KUID(5, 10, 0), "Shed", {}}});
    EXPECT_EQ(Fetch("https://depotrix.invalid/depot/shed.cdp"), Depot("shed.cdp"));
    EXPECT_EQ(Fetch("http://DEPOTRIX.invalid/depot/shed.cdp"), Depot("shed.cdp"));
    EXPECT_EQ(Fetch("https://depotrix.invalid/depot/gone.cdp"), "");
    for (const char* url : {"https://depotrix.invalid/depot/../UserData/assets.cdp",
                            "https://depotrix.invalid/depot/sub/shed.cdp", "https://depotrix.invalid/depot/.cdp",
                            "https://depotrix.invalid/depot/shed.txt", "https://elsewhere.example/depot/shed.cdp",
                            "ftp://depotrix.invalid/depot/shed.cdp", "https://depotrix.invalid/korvex/other.php",
                            "depot/shed.cdp"}) {
        EXPECT_FALSE(QelRequestStartDownload(Ryn::PString(url), 0).IsSet()) << url;
    }
}

// The depot folder is a setting, taken from the installation when relative.
TEST_F(DepotService, TheDepotFolderIsASetting) {
    WritePackage(Depot("shed.cdp"), {{KUID(5, 10, 1), "Shed", {}}});
    WritePackage(tree.Root() + "/other/shed.cdp", {{KUID(5, 10, 2), "Other shed", {}}});
    ASSERT_TRUE(SetSettingText("dpx", "folder", "other"));
    const std::vector<std::string> entries = Entries(Search(KUID(5, 10, 0), 5));
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_NE(entries[0].find("<kuid2:5:10:2> @ https://depotrix.invalid/depot/shed.cdp"), std::string::npos)
        << entries[0];
    EXPECT_EQ(Fetch("https://depotrix.invalid/depot/shed.cdp"), tree.Root() + "/other/shed.cdp");
}

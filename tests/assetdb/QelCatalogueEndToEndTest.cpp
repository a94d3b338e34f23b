// The request catalogue end to end: this process starts the client as
// program start-up does, against a temporary installation whose real
// qeldaemon the client launches itself. Every request code goes through the
// client's own operation, and its effect is read back through another
// operation or from the folders on disk. Also: a daemon killed while a
// request waits fails that request at once, and the next command starts a
// new daemon.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "assetdb/QelAssetInfo.h"
#include "assetdb/QelClient.h"
#include "assetdb/QelFilter.h"
#include "assetdb/QelIPC.h"
#include "assetdb/QelProtocol.h"
#include "assetdb/QelRequests.h"
#include "core/InstallPaths.h"
#include "core/Network.h"
#include "results/ResultsLog.h"
#include "ryn/DynamicBuffer.h"
#include "soup/Property.h"
#include "soup/Stream.h"
#include "support/ClientInstall.h"
#include "support/DaemonProcesses.h"
#include "support/FakeDaemon.h"
#include "support/InstallTree.h"
#include "support/Waiting.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const KUID kBox(5, 10, 1);  // <kuid2:5:10:1>, folder "kuid2_5_10_1"
const std::string kBoxFolder = "kuid2_5_10_1";

std::string Tag(const KUID& kuid) { return std::string(kuid.ToTagString().View()); }

std::string Config(const KUID& kuid, const std::string& more = "") { return "kuid " + Tag(kuid) + "\r\n" + more; }

std::string Text(const Ryn::String& text) { return text.Std(); }
std::string Text(const Ryn::PString& text) { return std::string(text.View()); }

// Task-log entries as "<severity> <text>", then " @<kuid>" for an asset context.
std::vector<std::string> Notes(ResultsLog& log) {
    std::vector<std::string> out;
    log.Lock();
    for (auto it = log.GetEntries().Begin(); !it.IsEnd(); it.Next()) {
        const ResultsLogEntry& entry = *it.Get();
        std::string line = std::to_string(entry.severity) + " " + entry.text.Std();
        if (KorvexProperty* context = entry.context.Get()) line += " @" + Text(context->GetText());
        out.push_back(line);
    }
    log.Unlock();
    return out;
}

std::vector<KUID> ToVector(KUIDList& list) {
    std::vector<KUID> out;
    for (auto it = list.Begin(); !it.IsEnd(); it.Next()) out.push_back(*it.Get());
    return out;
}

std::vector<KUID> Sorted(std::vector<KUID> list) {
    std::sort(list.begin(), list.end(), QelKUIDOrder());
    return list;
}

// Every file below a folder as "relative path=content", sorted; empty when
// the folder is missing.
std::vector<std::string> Tree(const std::string& folder) {
    std::vector<std::string> out;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        if (!it->is_regular_file()) continue;
        out.push_back(fs::relative(it->path(), folder).generic_string() + "=" + ReadWholeFile(it->path().string()));
    }
    std::sort(out.begin(), out.end());
    return out;
}

// The daemon's clock: time() reads a coarse clock that can still show the
// last second a few milliseconds after the daemon's precise one moved on.
int64_t NowSeconds() {
    using namespace std::chrono;
    return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

// ---- Filter elements in their wire form (tags as little-endian words) ----

Bytes Le64(int64_t value) {
    Bytes out;
    for (int i = 0; i < 8; ++i) out.push_back(uint8_t(uint64_t(value) >> (8 * i)));
    return out;
}

Bytes Flag(bool value) { return {uint8_t(value ? 1 : 0)}; }

Bytes BoolElement(int32_t field) { return Concat({Hex("6C 6F 6F 62"), LE32(field)}); }  // 'bool'

Bytes NameElement(const std::string& text, bool exact) {  // 'strn', field asset-name
    return Concat({Hex("6E 72 74 73"), LE32(kQelStringAssetName), LE32(int32_t(text.size() + 1)), TextBytes(text),
                   Hex("00"), Flag(exact)});
}

Bytes IntElement(int32_t field, int32_t low, int32_t high, bool lowClosed, bool highClosed) {  // 'inte'
    return Concat({Hex("65 74 6E 69"), LE32(field), LE32(low), LE32(high), Flag(lowClosed), Flag(highClosed)});
}

Bytes TimeElement(int32_t field, int64_t low, int64_t high) {  // 'time', both ends closed
    return Concat({Hex("65 6D 69 74"), LE32(field), Le64(low), Le64(high), Flag(true), Flag(true)});
}

Bytes IdElement(const std::vector<KUID>& kuids) {  // 'asst', field asset-id
    Bytes out = Concat({Hex("74 73 73 61"), LE32(kQelAssetIDAssetID), LE32(int32_t(kuids.size()))});
    for (const KUID& k : kuids) {
        out = Concat({out, LE32(k.contentId), LE32(int32_t(uint32_t(k.version) << 25 | (uint32_t(k.userId) & 0x1FFFFFF)))});
    }
    return out;
}

Bytes Group(bool all, bool negate, const std::vector<Bytes>& children) {  // 'grup'
    Bytes out = Concat({Hex("70 75 72 67"), Flag(all), Flag(negate), LE32(int32_t(children.size()))});
    for (const Bytes& child : children) out = Concat({out, child});
    return out;
}

QelFilterElementPtr Filter(const Bytes& bytes) {
    Memory memory(bytes);
    return ReadFilterElement(memory.stream);
}

// ---- The daemon's side of the connection ----

// Bytes waiting unread in the receive queue of the daemon's end of a
// loopback connection to `port`; -1 when there is no such connection.
long QueuedAtDaemon(int32_t port) {
    std::ifstream table("/proc/net/tcp");
    std::string line;
    std::getline(table, line);  // the heading
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues;
        fields >> slot >> local >> remote >> state >> queues;
        if (state != "01" || local.size() < 5) continue;  // established only
        if (std::stol(local.substr(local.find(':') + 1), nullptr, 16) != port) continue;
        return std::stol(queues.substr(queues.find(':') + 1), nullptr, 16);
    }
    return -1;
}

int32_t RecordPort(const std::string& databasePath) {
    if (!IPCOpen(databasePath)) return 0;
    const int32_t port = IPCGetField(IPCField::daemonPort);
    IPCClose();
    return port;
}

// ---- The fixture ----

// Each test has its own installation; the client starts as start-up starts
// it and launches that installation's daemon. Every test ends the daemon
// with request 270 and fails when one is left.
class CatalogueEndToEnd : public ClientInstallTest {
protected:
    void SetUp() override {
        InitInstallPaths(tree.Root());
        ASSERT_EQ(GetAssetDatabasePath(), DatabasePath());
        ASSERT_NO_FATAL_FAILURE(StartClient());
        ASSERT_EQ(tree.RunningDaemons(), std::vector<int>{daemon});
    }

    void TearDown() override {
        EndDaemon();
        EXPECT_TRUE(tree.RunningDaemons().empty());
        CleanUp();
    }

    std::string Source(const std::string& name) const { return tree.Root() + "/sources/" + name; }

    // 39 on a folder; the installed KUID, or null.
    KUID Install(const std::string& folder, ResultsLog* log = nullptr, bool* flag = nullptr) {
        return InstallFromFolder(Ryn::String(folder), log, 0, flag, nullptr);
    }

    KUID InstallNew(const std::string& name, const std::string& configText,
                    const std::vector<std::pair<std::string, std::string>>& files = {}) {
        WriteAssetFolder(Source(name), configText, files);
        return Install(Source(name));
    }

    static QelAssetInfo Info(const KUID& kuid) {
        QelAssetInfo info;
        GetAssetInfo(kuid, info, kQelAssetInfoAll);
        return info;
    }
};

// ---- Settings, soups, users and the generator ----

TEST_F(CatalogueEndToEnd, SettingsAndNamedSoupsAreStored) {
    // 103 and 102.
    EXPECT_EQ(Text(GetSettingText("internet", "language")), "");
    ASSERT_TRUE(SetSettingText("internet", "language", "de"));
    ASSERT_TRUE(SetSettingText("dpx", "folder", "/srv/depot"));
    EXPECT_EQ(Text(GetSettingText("internet", "language")), "de");
    EXPECT_EQ(Text(GetSettingText("dpx", "folder")), "/srv/depot");
    ASSERT_TRUE(SetSettingText("internet", "language", "fr"));
    EXPECT_EQ(Text(GetSettingText("internet", "language")), "fr");
    EXPECT_EQ(Text(GetSettingText("dpx", "language")), "") << "a key belongs to its section";

    // 101 and 100: nested soups and KUID tags come back.
    SoupPtr layout;
    layout.SetNamedTag("count", 3);
    layout.SetNamedTag("title", "Yard");
    SoupPtr inner;
    inner.SetNamedTag("asset", kBox);
    layout.SetNamedSoup("inner", inner);
    ASSERT_TRUE(WriteNamedSoup("layout", layout));
    SoupPtr read;
    ASSERT_TRUE(ReadNamedSoup("layout", read));
    EXPECT_EQ(read.GetNamedTagAsInt("count", -1), 3);
    EXPECT_EQ(Text(read.GetNamedTag("title")), "Yard");
    EXPECT_EQ(read.GetNamedSoup("inner").GetNamedTagAsKUID("asset", NullKUID), kBox);

    // An empty soup is stored too: it replaces the one before. A name never
    // written leaves the caller's soup as it was.
    ASSERT_TRUE(WriteNamedSoup("blank", layout));
    ASSERT_TRUE(WriteNamedSoup("blank", SoupPtr()));
    SoupPtr emptied;
    ASSERT_TRUE(ReadNamedSoup("blank", emptied));
    EXPECT_EQ(emptied.CountTags(), 0);
    SoupPtr kept;
    kept.SetNamedTag("x", 1);
    ASSERT_TRUE(ReadNamedSoup("never-written", kept));
    EXPECT_EQ(kept.GetNamedTagAsInt("x", 0), 1);

    // 122 and 121: per KUID, the name in any case.
    SoupPtr progress;
    progress.SetNamedTag("score", 42);
    ASSERT_TRUE(WriteOnlineLocalData(kBox, "Progress", progress));
    SoupPtr back;
    ASSERT_TRUE(ReadOnlineLocalData(kBox, "PROGRESS", back));
    EXPECT_EQ(back.GetNamedTagAsInt("score", -1), 42);
    SoupPtr other;
    ASSERT_TRUE(ReadOnlineLocalData(KUID(5, 11, 1), "progress", other));
    EXPECT_TRUE(other.IsNull());

    // 240 names the "internet" soup's user; 241 and 242 have nothing to do.
    EXPECT_EQ(Text(GetOnlineProfileName()), "");
    SoupPtr internet;
    internet.SetNamedTag("username", "alice");
    ASSERT_TRUE(WriteNamedSoup("internet", internet));
    EXPECT_EQ(Text(GetOnlineProfileName()), "alice");
    EXPECT_TRUE(ClearOnlineSession());
    EXPECT_EQ(Text(GetOnlineLoginCredential()), "");

    // Everything above is in the index, not in the daemon's memory.
    QelClient::ShutdownDaemon();
    ASSERT_TRUE(AwaitProcessEnd(daemon));
    QelClient::Stop();
    ASSERT_TRUE(QelClient::Start(StartupOptions()));
    daemon = RecordOwner(DatabasePath());
    EXPECT_EQ(Text(GetSettingText("internet", "language")), "fr");
    SoupPtr again;
    ASSERT_TRUE(ReadNamedSoup("layout", again));
    EXPECT_EQ(again.GetNamedTagAsInt("count", -1), 3);
    EXPECT_EQ(Text(GetOnlineProfileName()), "alice");
}

TEST_F(CatalogueEndToEnd, GeneratorAndUserNames) {
    // 106 before and after 93; the setting's text is the KUID's tag.
    EXPECT_EQ(GetKUIDGeneratorSetting("kuid-generator", "base-kuid"), NullKUID);
    ASSERT_TRUE(QelRequestSetKUIDGenerator(KUID(400, 7, 0)));
    EXPECT_EQ(GetKUIDGeneratorSetting("kuid-generator", "base-kuid"), KUID(400, 7, 0));
    EXPECT_EQ(Text(GetSettingText("kuid-generator", "base-kuid")), "<kuid:400:7>");

    // 35 with the null KUID takes the next identity after the generator that
    // no version of is known, and the generator moves on to it.
    ASSERT_EQ(InstallNew("taken", Config(KUID(400, 8, 2))), KUID(400, 8, 2));
    QelAcquiredHandle created = QelRequestCreateAsset(NullKUID, false, Ryn::String());
    ASSERT_TRUE(created.handle.IsSet());
    EXPECT_EQ(created.kuid, KUID(400, 9, 0));
    EXPECT_EQ(GetKUIDGeneratorSetting("kuid-generator", "base-kuid"), KUID(400, 9, 0));

    // 90: names from the "user-names" soup; the generator's user is the
    // "internet" soup's user. The value is always -1.
    Ryn::PString name;
    EXPECT_EQ(QelRequestUserName(77, name), -1);
    EXPECT_EQ(Text(name), "");
    SoupPtr names;
    names.SetNamedTag("77", "bob");
    names.SetNamedTag("400", "not used");
    ASSERT_TRUE(WriteNamedSoup("user-names", names));
    EXPECT_EQ(QelRequestUserName(77, name), -1);
    EXPECT_EQ(Text(name), "bob");
    EXPECT_EQ(QelRequestUserName(78, name), -1);
    EXPECT_EQ(Text(name), "");
    SoupPtr internet;
    internet.SetNamedTag("username", "alice");
    ASSERT_TRUE(WriteNamedSoup("internet", internet));
    EXPECT_EQ(QelRequestUserName(400, name), -1);
    EXPECT_EQ(Text(name), "alice");
    // 21's creator name is the same lookup.
    EXPECT_EQ(Text(Info(KUID(400, 8, 2)).creatorName), "alice");
}

// ---- An asset installed from a folder (39) and what reads it ----

TEST_F(CatalogueEndToEnd, InstalledAssetReadsBackEverywhere) {
    const std::string config = Config(kBox,
                                      "username \"Red Box\"\r\nkind scenery\r\ncategory-region DE\r\n"
                                      "category-era 1950s\r\ndescription \"A red box\"\r\nparent <kuid:5:9>\r\n"
                                      "thumbnail art/pic.jpg\r\n"
                                      "kuid-table\r\n{\r\n0 <kuid:5:20>\r\n1 <kuid2:5:30:2>\r\n}\r\n"
                                      "obsolete-table\r\n{\r\n0 <kuid:5:8>\r\n}\r\n");
    WriteAssetFolder(Source("box"), config, {{"box.pm", "mesh-1"}, {"art/pic.jpg", "jpeg-1"}});
    const int64_t before = NowSeconds();
    ResultsLog log;
    bool flag = false;
    ASSERT_EQ(Install(Source("box"), &log, &flag), kBox);
    const int64_t after = NowSeconds();
    EXPECT_TRUE(flag);
    EXPECT_EQ(Notes(log), std::vector<std::string>{"1 Installed @<kuid2:5:10:1>"});
    EXPECT_EQ(Tree(UserData("local/" + kBoxFolder)), Tree(Source("box")));

    // 20, 23, 28, 29.
    SoupPtr read = GetAssetConfig(kBox);
    EXPECT_EQ(Text(read.GetNamedTag("username")), "Red Box");
    EXPECT_EQ(read.GetNamedTagAsKUID("kuid", NullKUID), kBox);
    QelAssetLocation location = GetAssetLocation(kBox, false);
    EXPECT_EQ(Text(location.name), "local");
    EXPECT_EQ(Text(location.folderPath), kBoxFolder + "/");
    EXPECT_EQ(Text(GetAssetDescription(kBox)), "A red box");
    Ryn::PString thumbName;
    Ryn::String thumbPath;
    EXPECT_EQ(GetAssetThumbnail(kBox, 240, thumbName, thumbPath), 1);
    EXPECT_EQ(Text(thumbName), "local");
    EXPECT_EQ(Text(thumbPath), kBoxFolder + "/art/pic.jpg");

    // 21: the whole record.
    QelAssetInfo info = Info(kBox);
    EXPECT_TRUE(info.valid);
    EXPECT_EQ(info.asset, kBox);
    EXPECT_EQ(Text(info.name), "Red Box");
    EXPECT_EQ(Text(info.categoryRegion), "DE");
    EXPECT_EQ(Text(info.categoryEra), "1950s");
    EXPECT_EQ(Text(info.keywords), "");
    EXPECT_EQ(info.stateA, kQelAssetStateAInitial | kQelAssetStateAInstalled);
    EXPECT_EQ(info.stateB, kQelAssetStateBMissingDependencies);
    EXPECT_EQ(info.author, 5);
    EXPECT_EQ(info.value1, -1);
    EXPECT_EQ(info.rating, 255);
    EXPECT_EQ(info.parent, KUID(5, 9, 0));
    EXPECT_GE(info.installedTime, before);
    EXPECT_LE(info.installedTime, after);
    EXPECT_EQ(info.modifiedTime, info.installedTime);

    // 42 and 43; the dependencies once installed (a newer version counts).
    KUIDList dependencies;
    ASSERT_TRUE(GetAssetDependencies(kBox, dependencies));
    // Every KUID the config names counts, the parent too; not the obsoleted one.
    EXPECT_EQ(Sorted(ToVector(dependencies)), (std::vector<KUID>{KUID(5, 9, 0), KUID(5, 20, 0), KUID(5, 30, 2)}));
    KUIDList obsoletes;
    ASSERT_TRUE(GetAssetObsoletes(kBox, obsoletes));
    EXPECT_EQ(ToVector(obsoletes), std::vector<KUID>{KUID(5, 8, 0)});
    ASSERT_EQ(InstallNew("dep-a", Config(KUID(5, 20, 0), "kuid-table\r\n{\r\n0 <kuid:6:1>\r\n}\r\n")), KUID(5, 20, 0));
    ASSERT_EQ(InstallNew("dep-b", Config(KUID(5, 30, 3))), KUID(5, 30, 3));
    EXPECT_TRUE(Info(kBox).HasMissingDependencies()) << "the parent is missing";
    ASSERT_EQ(InstallNew("parent", Config(KUID(5, 9, 0))), KUID(5, 9, 0));
    EXPECT_FALSE(Info(kBox).HasMissingDependencies());
    KUIDList assets;
    assets.PushBack(kBox);
    assets.PushBack(KUID(5, 20, 0));
    KUIDList both;
    ASSERT_TRUE(GetAssetDependencies(assets, both));
    EXPECT_EQ(Sorted(ToVector(both)), (std::vector<KUID>{KUID(5, 9, 0), KUID(5, 30, 2), KUID(6, 1, 0)}))
        << "the listed assets are left out";

    // 26 and 27.
    struct Resolve {
        KUID asked;
        KUID local;
        KUID newest;
    };
    const Resolve resolves[] = {
        {kBox, kBox, kBox},
        {KUID(5, 10, 0), kBox, kBox},          // another version: the installed one
        {KUID(5, 10, 7), kBox, kBox},          // even a newer one that is not there
        {KUID(6, 1, 0), NullKUID, KUID(6, 1, 0)},  // unknown: null, itself
    };
    for (const Resolve& r : resolves) {
        EXPECT_EQ(ResolveKUIDLocal(r.asked), r.local) << Tag(r.asked);
        EXPECT_EQ(ResolveKUIDNewest(r.asked), r.newest) << Tag(r.asked);
    }

    // 47 and 41: known from the download service without being installed.
    ASSERT_TRUE(ReportLatestVersion(kBox, KUID(5, 10, 4)));
    EXPECT_EQ(ResolveKUIDNewest(kBox), KUID(5, 10, 4));
    EXPECT_EQ(ResolveKUIDLocal(KUID(5, 10, 4)), kBox);
    QelAssetInfo newest = Info(KUID(5, 10, 4));
    EXPECT_TRUE(newest.valid);
    EXPECT_EQ(newest.stateA, kQelAssetStateAInitial | kQelAssetStateAOnDownload);
    EXPECT_EQ(Info(kBox).stateA, kQelAssetStateAInitial | kQelAssetStateAInstalled | kQelAssetStateAOnDownload);
    EXPECT_FALSE(Info(KUID(7, 1, 0)).valid);
    ASSERT_TRUE(ReportDownloadSize(KUID(7, 1, 0), 2048));
    EXPECT_TRUE(Info(KUID(7, 1, 0)).valid);
    EXPECT_FALSE(Info(KUID(7, 1, 0)).IsInstalled());

    // 50 and 54; 54 ignores the null KUID.
    ASSERT_TRUE(SetAssetFavourite(kBox, true));
    EXPECT_EQ(Info(kBox).rating, 5);
    ASSERT_TRUE(SetAssetFavourite(kBox, false));
    EXPECT_EQ(Info(kBox).rating, 255);
    ASSERT_TRUE(SetAssetKeywords(kBox, "red;box"));
    EXPECT_TRUE(SetAssetKeywords(NullKUID, "lost"));
    EXPECT_EQ(Text(Info(kBox).keywords), "red;box");

    // 21's creator name follows the users table.
    SoupPtr names;
    names.SetNamedTag("5", "carol");
    ASSERT_TRUE(WriteNamedSoup("user-names", names));
    EXPECT_EQ(Text(Info(kBox).creatorName), "carol");

    // Installing again replaces the files whole and keeps the marks.
    ASSERT_TRUE(SetAssetFavourite(kBox, true));
    fs::remove_all(Source("box"));
    WriteAssetFolder(Source("box"), Config(kBox, "username \"Red Box II\"\r\n"), {{"box.pm", "mesh-2"}});
    ASSERT_EQ(Install(Source("box")), kBox);
    EXPECT_EQ(Tree(UserData("local/" + kBoxFolder)), Tree(Source("box")));
    info = Info(kBox);
    EXPECT_EQ(Text(info.name), "Red Box II");
    EXPECT_EQ(Text(info.keywords), "red;box");
    EXPECT_EQ(info.rating, 5);
    EXPECT_EQ(Text(GetAssetDescription(kBox)), "");
    EXPECT_EQ(GetAssetThumbnail(kBox, 240, thumbName, thumbPath), 0);
    EXPECT_EQ(Text(thumbName), "");
    EXPECT_EQ(Text(thumbPath), "");
}

TEST_F(CatalogueEndToEnd, InstallRefusalsAnswerAnErrorNote) {
    WriteAssetFolder(Source("box"), Config(kBox, "username \"Red Box\"\r\n"), {{"box.pm", "mesh-1"}});
    fs::create_directories(Source("empty"));
    WriteAssetFolder(Source("no-kuid"), "username \"Nameless\"\r\n");
    WriteAssetFolder(Source("null-kuid"), "kuid <NULL>\r\nusername \"Null\"\r\n");

    struct Case {
        const char* what;
        std::string path;
        const char* note;  // the start of the one error note
    };
    const Case cases[] = {
        {"no config", Source("empty"), "Unable to read config at "},
        {"no kuid", Source("no-kuid"), "The config at "},
        {"null kuid", Source("null-kuid"), "The config at "},
        {"relative path", "sources/box", "Not an absolute path"},
        {"missing folder", Source("missing"), "Unable to read config at "},
        {"empty path", "", "No folder to install from"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ResultsLog log;
        bool flag = true;
        EXPECT_EQ(Install(c.path, &log, &flag), NullKUID);
        EXPECT_FALSE(flag);
        const std::vector<std::string> notes = Notes(log);
        ASSERT_EQ(notes.size(), 1u);
        EXPECT_EQ(notes[0].rfind(std::string("3 ") + c.note, 0), 0u) << notes[0];
    }
    KUIDList all;
    ASSERT_TRUE(QueryAssets(nullptr, all));
    EXPECT_EQ(all.Count(), 0);
    EXPECT_TRUE(fs::is_empty(UserData("local")));

    // An asset open for edit is not replaced under the editor.
    ASSERT_EQ(Install(Source("box")), kBox);
    QelAcquiredHandle open = QelRequestAcquireAssetHandle(kBox, 1, nullptr);
    ASSERT_TRUE(open.handle.IsSet());
    WriteAssetFolder(Source("box"), Config(kBox, "username \"Replacement\"\r\n"));
    ResultsLog log;
    EXPECT_EQ(Install(Source("box"), &log), NullKUID);
    EXPECT_EQ(Notes(log), std::vector<std::string>{
                              "3 The asset is open for edit; commit or revert it first @<kuid2:5:10:1>"});
    EXPECT_EQ(ReadWholeFile(UserData("local/" + kBoxFolder + "/box.pm")), "mesh-1");
    EXPECT_EQ(Text(Info(kBox).name), "Red Box");
}

// ---- Handles and editing: 30 to 36 ----

TEST_F(CatalogueEndToEnd, EditCommitRevertAndDeleteThroughHandles) {
    WriteAssetFolder(Source("box"), Config(kBox, "username \"Red Box\"\r\n"), {{"box.pm", "mesh-1"}});
    ASSERT_EQ(Install(Source("box")), kBox);
    const std::string local = UserData("local/" + kBoxFolder);
    const std::string editing = UserData("editing/" + kBoxFolder);

    // 30: mode 0 names the committed files; an unknown asset gets no handle.
    ResultsLog acquireLog;
    QelAcquiredHandle viewing = QelRequestAcquireAssetHandle(kBox, 0, &acquireLog);
    ASSERT_TRUE(viewing.handle.IsSet());
    EXPECT_EQ(viewing.kuid, kBox);
    EXPECT_EQ(Text(viewing.location.name), "local");
    EXPECT_EQ(Text(viewing.location.folderPath), kBoxFolder + "/");
    EXPECT_TRUE(Notes(acquireLog).empty());
    EXPECT_FALSE(fs::exists(editing));
    QelAcquiredHandle unknown = QelRequestAcquireAssetHandle(KUID(5, 99, 0), 1, nullptr);
    EXPECT_EQ(unknown.handle, (QelHandlePair{-1, -1}));
    EXPECT_EQ(Text(unknown.location.name), "");
    EXPECT_EQ(Text(unknown.location.folderPath), "");

    // 32 opens the handle's asset: a copy in "editing" that 20, 21 and 23 now name.
    QelAssetLocation opened = QelRequestOpenAssetForEdit(viewing.handle);
    EXPECT_EQ(Text(opened.name), "editing");
    EXPECT_EQ(Text(opened.folderPath), kBoxFolder + "/");
    EXPECT_EQ(Tree(editing), Tree(local));
    EXPECT_TRUE(Info(kBox).IsOpenForEdit());
    EXPECT_EQ(Text(GetAssetLocation(kBox, false).name), "editing");
    WriteAssetFolder(editing, Config(kBox, "username \"Blue Box\"\r\n"), {{"extra.pm", "mesh-x"}});
    EXPECT_EQ(Text(GetAssetConfig(kBox).GetNamedTag("username")), "Blue Box");
    EXPECT_EQ(Text(Info(kBox).name), "Red Box") << "the index describes the committed files";

    // 34: the editing copy becomes the asset.
    ResultsLog commitLog;
    bool second = true;
    ASSERT_TRUE(QelRequestCommitAsset(viewing.handle, 0, &commitLog, &second));
    EXPECT_FALSE(second);
    EXPECT_EQ(Notes(commitLog), std::vector<std::string>{"1 Committed @<kuid2:5:10:1>"});
    EXPECT_FALSE(fs::exists(editing));
    EXPECT_EQ(ReadWholeFile(local + "/extra.pm"), "mesh-x");
    EXPECT_EQ(ReadWholeFile(local + "/box.pm"), "mesh-1");
    QelAssetInfo info = Info(kBox);
    EXPECT_EQ(Text(info.name), "Blue Box");
    EXPECT_TRUE(info.IsLocallyModified());
    EXPECT_FALSE(info.IsOpenForEdit());
    EXPECT_EQ(Text(GetAssetLocation(kBox, false).name), "local");

    // 30 with mode 1 opens at once; 33 throws the edits away.
    QelAcquiredHandle editor = QelRequestAcquireAssetHandle(kBox, 1, nullptr);
    ASSERT_TRUE(editor.handle.IsSet());
    EXPECT_NE(editor.handle, viewing.handle) << "a new handle per call";
    EXPECT_EQ(Text(editor.location.name), "editing");
    WriteAssetFolder(editing, Config(kBox, "username \"Green Box\"\r\n"), {{"gone.pm", "x"}});
    ResultsLog revertLog;
    ASSERT_TRUE(QelRequestRevertAsset(editor.handle, &revertLog));
    EXPECT_EQ(Notes(revertLog), std::vector<std::string>{"1 Reverted @<kuid2:5:10:1>"});
    EXPECT_FALSE(fs::exists(editing));
    EXPECT_FALSE(fs::exists(local + "/gone.pm"));
    EXPECT_EQ(Text(GetAssetConfig(kBox).GetNamedTag("username")), "Blue Box");
    ResultsLog notOpenLog;
    EXPECT_FALSE(QelRequestRevertAsset(editor.handle, &notOpenLog));
    EXPECT_EQ(Notes(notOpenLog), std::vector<std::string>{"3 The asset is not open for edit @<kuid2:5:10:1>"});

    // Commit flag 4: a verified package's files are not a local change.
    ASSERT_EQ(Text(QelRequestOpenAssetForEdit(editor.handle).name), "editing");
    ASSERT_TRUE(QelRequestCommitAsset(editor.handle, 4, nullptr, nullptr));
    EXPECT_FALSE(Info(kBox).IsLocallyModified());

    // 31 forgets a handle; 32 and 34 on a handle the daemon does not hold fail.
    ASSERT_TRUE(QelRequestReleaseAssetHandle(editor.handle));
    ResultsLog releasedLog;
    EXPECT_FALSE(QelRequestCommitAsset(editor.handle, 0, &releasedLog, nullptr));
    EXPECT_EQ(Notes(releasedLog), std::vector<std::string>{"3 Unknown asset handle"});
    QelAssetLocation none = QelRequestOpenAssetForEdit(QelHandlePair{99, 0});
    EXPECT_EQ(Text(none.name), "");
    EXPECT_EQ(Text(none.folderPath), "");
    EXPECT_FALSE(fs::exists(editing));

    // 36: both folders to the trash, the row gone.
    ASSERT_EQ(Text(QelRequestOpenAssetForEdit(viewing.handle).name), "editing");
    const std::vector<std::string> committed = Tree(local);
    const std::vector<std::string> edited = Tree(editing);
    ResultsLog deleteLog;
    ASSERT_TRUE(DeleteAsset(kBox, false, &deleteLog));
    EXPECT_EQ(Notes(deleteLog), std::vector<std::string>{"1 Deleted @<kuid2:5:10:1>"});
    EXPECT_FALSE(fs::exists(local));
    EXPECT_FALSE(fs::exists(editing));
    std::vector<std::vector<std::string>> trashed;
    for (const fs::directory_entry& entry : fs::directory_iterator(UserData("trash")))
        trashed.push_back(Tree(entry.path().string()));
    EXPECT_EQ(trashed.size(), 2u);
    EXPECT_NE(std::find(trashed.begin(), trashed.end(), committed), trashed.end());
    EXPECT_NE(std::find(trashed.begin(), trashed.end(), edited), trashed.end());
    EXPECT_TRUE(fs::exists(UserData("trash/" + kBoxFolder + "-1")));
    EXPECT_FALSE(Info(kBox).valid);
    ResultsLog againLog;
    EXPECT_FALSE(DeleteAsset(kBox, false, &againLog));
    EXPECT_EQ(Notes(againLog), std::vector<std::string>{"3 The asset is not in the database @<kuid2:5:10:1>"});
}

TEST_F(CatalogueEndToEnd, CreatedAssetsLiveInEditingUntilCommitted) {
    const KUID shed(5, 40, 0);
    const std::string editing = UserData("editing/kuid_5_40");

    // 35: open for edit, not installed, not "local"; a known KUID is refused.
    QelAcquiredHandle created = QelRequestCreateAsset(shed, false, Ryn::String("New Shed"));
    ASSERT_TRUE(created.handle.IsSet());
    EXPECT_EQ(created.kuid, shed);
    EXPECT_EQ(Text(created.location.name), "editing");
    EXPECT_EQ(Text(created.location.folderPath), "kuid_5_40/");
    SoupPtr config;
    ASSERT_TRUE(config.LoadFromFile(nullptr, (editing + "/config.txt").c_str(), nullptr));
    EXPECT_EQ(config.GetNamedTagAsKUID("kuid", NullKUID), shed);
    EXPECT_EQ(Text(config.GetNamedTag("username")), "New Shed");
    QelAssetInfo info = Info(shed);
    EXPECT_TRUE(info.valid);
    EXPECT_TRUE(info.IsOpenForEdit());
    EXPECT_FALSE(info.IsInstalled());
    KUIDList local;
    QelFilterElementBool isLocal(kQelBoolLocal);
    ASSERT_TRUE(QueryAssets(&isLocal, local));
    EXPECT_EQ(local.Count(), 0);
    QelAcquiredHandle twice = QelRequestCreateAsset(shed, false, Ryn::String());
    EXPECT_EQ(twice.handle, (QelHandlePair{-1, -1}));
    EXPECT_EQ(twice.kuid, NullKUID);

    // Reverting a never committed asset drops it.
    ASSERT_TRUE(QelRequestRevertAsset(created.handle, nullptr));
    EXPECT_FALSE(Info(shed).valid);
    EXPECT_FALSE(fs::exists(editing));

    // Created again and committed, it is installed.
    created = QelRequestCreateAsset(shed, false, Ryn::String());
    ASSERT_TRUE(created.handle.IsSet());
    WriteAssetFolder(editing, Config(shed, "username \"Shed\"\r\n"), {{"shed.pm", "mesh"}});
    ASSERT_TRUE(QelRequestCommitAsset(created.handle, 0, nullptr, nullptr));
    EXPECT_EQ(ReadWholeFile(UserData("local/kuid_5_40/shed.pm")), "mesh");
    info = Info(shed);
    EXPECT_TRUE(info.IsInstalled());
    EXPECT_FALSE(info.IsOpenForEdit());
    EXPECT_EQ(Text(info.name), "Shed");
    ASSERT_TRUE(QueryAssets(&isLocal, local));
    EXPECT_EQ(ToVector(local), std::vector<KUID>{shed});
}

// ---- Queries (2) ----

TEST_F(CatalogueEndToEnd, FilterQueriesSelectAndOrder) {
    const KUID a(5, 1, 0), b(5, 2, 1), c(-3, 1234, 127), d(900, 1, 0), e(900, 2, 0), f(77, 1, 0);
    const int64_t before = NowSeconds();
    ASSERT_EQ(InstallNew("a", Config(a, "username \"Alpha Loco\"\r\n")), a);
    ASSERT_EQ(InstallNew("b", Config(b, "username \"Beta Wagon\"\r\n")), b);
    ASSERT_EQ(InstallNew("c", Config(c, "username \"Gamma\"\r\n")), c);
    ASSERT_EQ(InstallNew("d", Config(d, "username \"alpha yard\"\r\n")), d);
    const int64_t after = NowSeconds();
    ASSERT_TRUE(QelRequestAcquireAssetHandle(d, 1, nullptr).handle.IsSet());   // open for edit
    ASSERT_TRUE(QelRequestCreateAsset(e, false, Ryn::String("Echo")).handle.IsSet());  // never committed
    ASSERT_TRUE(ReportDownloadSize(f, 100));                                       // only known

    struct Case {
        const char* what;
        Bytes filter;
        std::vector<KUID> expected;  // in (user, content, version) order, compared unsigned
    };
    const std::vector<Case> cases = {
        {"no filter: every asset", Hex("00 00 00 00"), {a, b, f, d, e, c}},
        {"a bare element as the root", BoolElement(kQelBoolLocal), {a, b, d, c}},
        {"name, any case, part of it", NameElement("ALPHA", false), {a, d}},
        {"name, exact", NameElement("alpha loco", true), {a}},
        {"author range, closed", IntElement(kQelIntAuthor, 5, 77, true, true), {a, b, f}},
        {"author range, open", IntElement(kQelIntAuthor, 5, 77, false, false), {}},
        {"version", IntElement(kQelIntVersion, 1, 127, true, false), {b}},
        {"installed in the run", TimeElement(kQelTimestampInstallation, before, after), {a, b, d, c}},
        {"open for edit", BoolElement(kQelBoolOpenForEdit), {d, e}},
        {"on the download service", BoolElement(kQelBoolDepotrix), {f}},
        {"asset ids", IdElement({b, KUID(1, 1, 0), c}), {b, c}},
        {"all of", Group(true, false, {BoolElement(kQelBoolLocal), NameElement("alpha", false)}), {a, d}},
        {"any of", Group(false, false, {IdElement({a}), BoolElement(kQelBoolDepotrix)}), {a, f}},
        {"not", Group(true, true, {BoolElement(kQelBoolLocal)}), {f, e}},
        {"empty all-group", Group(true, false, {}), {a, b, f, d, e, c}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QelFilterElementPtr filter = Filter(c.filter);
        ASSERT_TRUE(filter || c.filter == Hex("00 00 00 00"));
        KUIDList found;
        ASSERT_TRUE(QueryAssets(filter.get(), found));
        EXPECT_EQ(ToVector(found), c.expected);
    }
}

// ---- Staged codes and the connection's own codes ----

TEST_F(CatalogueEndToEnd, StagedCodesAnswerTheirErrorNoteAndFailureValues) {
    ASSERT_EQ(InstallNew("box", Config(kBox)), kBox);
    struct Case {
        const char* what;
        std::function<void(ResultsLog&)> callAndCheck;
        std::vector<std::string> notes;
    };
    const std::vector<Case> cases = {
        // The repair job runs (RepairRequestsTest); its notes come with the polls.
        {"3, 4 repair",
         [](ResultsLog& log) {
             // The repair's log stays registered after the reply, for the
             // job's later notes: it must outlive the test.
             static ResultsLog* repairLog = new ResultsLog;
             EXPECT_TRUE(StartRepairDatabase(100, repairLog));
             bool running = true;
             for (int poll = 0; running && poll < 2000; ++poll) {
                 float progress = -1;
                 Ryn::String status;
                 running = GetRepairProgress(&progress, &status);
                 if (running) {
                     std::this_thread::sleep_for(std::chrono::milliseconds(5));
                     continue;
                 }
                 EXPECT_EQ(progress, 1.0f);
             }
             EXPECT_FALSE(running);
             log.CopyFrom(*repairLog);
         },
         {"1 Repaired 1 assets"}},
        // Through a command host; the configuration names no kind.
        {"38 validate",
         [](ResultsLog& log) { EXPECT_FALSE(ValidateAssetRemote("local", Ryn::String(kBoxFolder + "/"), &log)); },
         {"3 The configuration has no kind @<kuid2:5:10:1>"}},
        {"230-232 downloads",
         [](ResultsLog&) {
             const QelHandlePair handle = QelRequestStartDownload("https://depotrix.invalid/korvex/x.php", 0);
             EXPECT_EQ(handle, (QelHandlePair{-1, -1}));
             QelDownloadStatus status;
             ASSERT_TRUE(QelRequestDownloadStatus(QelHandlePair{0, 0}, status));
             EXPECT_TRUE(status.done);
             EXPECT_EQ(status.result, 1);
             EXPECT_EQ(Text(status.filePath), "");
             EXPECT_TRUE(QelRequestReleaseDownload(handle));
         },
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ResultsLog log;
        c.callAndCheck(log);
        EXPECT_EQ(Notes(log), c.notes);
    }
}

int g_hostCalls = 0;

void AnswerHostCall(TStream& call, TStream& answer) {
    int32_t word = 0;
    call.ReadInt32(word, 0);
    ++g_hostCalls;
    answer.WriteInt32(word + 1);
}

TEST_F(CatalogueEndToEnd, ConnectionCodes) {
    // 0, 181, 253, 256, 140; an unknown code gets an empty reply.
    EXPECT_TRUE(SendKeepAlive());
    EXPECT_TRUE(QueryDaemonOption());
    EXPECT_EQ(Text(ListInstalledBuilds()), "43434");
    EXPECT_TRUE(NotifyPatcherRepairDone());
    Ryn::DynamicBuffer requestBytes, replyBytes;
    TBuffer request(&requestBytes, false), reply(&replyBytes, false);
    request.WriteInt32(7);
    request.Rewind();
    EXPECT_TRUE(QelClient::Request(999, request, reply, nullptr, nullptr, false));
    EXPECT_EQ(replyBytes.DataLength(), 0u);
    int32_t first = 0, second = 0;
    QelClient::GetDaemonHandshake(&first, &second);
    EXPECT_EQ(first, 330);
    EXPECT_EQ(second, 43434);
    EXPECT_TRUE(BecomeCommandHost());

    // 141 and 150 as the client sends them: a host's answer to a call, the
    // answer to a prompt. Both wait for their (empty) reply.
    SetCommandHostHandler(&AnswerHostCall);
    Memory call(LE32(41));
    QelClient::DispatchNotification(call.stream, kQelNoteCommandHostCall);
    SetCommandHostHandler(nullptr);
    EXPECT_EQ(g_hostCalls, 1);
    QelClient::AnswerPrompt(12345, 1);
    EXPECT_TRUE(SendKeepAlive()) << "the connection survives both";

    // 1: the closing word ends the connection, not the daemon: the next
    // request connects anew to the same daemon, where the ended
    // connection's handle means nothing.
    ASSERT_EQ(InstallNew("box", Config(kBox)), kBox);
    QelAcquiredHandle handle = QelRequestAcquireAssetHandle(kBox, 0, nullptr);
    ASSERT_TRUE(handle.handle.IsSet());
    QelClient::Disconnect(false);
    EXPECT_FALSE(QelClient::IsConnected());
    EXPECT_EQ(Text(QelRequestOpenAssetForEdit(handle.handle).name), "");
    EXPECT_TRUE(QelClient::IsConnected());
    EXPECT_FALSE(Info(kBox).IsOpenForEdit());
    EXPECT_EQ(RecordOwner(DatabasePath()), daemon);

    // 270: the daemon ends and releases the record; nothing restarts it.
    QelClient::ShutdownDaemon();
    EXPECT_FALSE(QelClient::IsConnected());
    EXPECT_TRUE(AwaitProcessEnd(daemon));
    EXPECT_EQ(RecordOwner(DatabasePath()), -1);
    EXPECT_FALSE(SendKeepAlive());
    EXPECT_TRUE(tree.RunningDaemons().empty());
}

// The daemon writes a request's task-log notes and its reply in one go. A
// note written on its own made the reply behind it wait for the client's
// delayed acknowledgement: some 40 ms on every install, commit and delete.
// Seen on a raw connection: once the answer starts to arrive, all of it is
// there.
TEST_F(CatalogueEndToEnd, NotesArriveTogetherWithTheirReply) {
    const int32_t port = RecordPort(DatabasePath());
    ASSERT_GT(port, 0);
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(uint16_t(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);

    auto sendAll = [fd](const Bytes& bytes) { return send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == ssize_t(bytes.size()); };
    // Waits for the first bytes, then takes what has arrived.
    auto receiveArrived = [fd](Bytes* out) {
        pollfd ready{fd, POLLIN, 0};
        int available = 0;
        if (poll(&ready, 1, 10000) != 1 || ioctl(fd, FIONREAD, &available) != 0 || available <= 0) return false;
        out->resize(size_t(available));
        return recv(fd, out->data(), out->size(), 0) == ssize_t(available);
    };
    // 'QELC', version 330, build 43434, client flag 1, the database path.
    const std::string path = DatabasePath();
    ASSERT_TRUE(sendAll(Concat({Hex("43 4C 45 51  4A 01 00 00  AA A9 00 00  01 00 00 00"), LE32(int32_t(path.size())),
                                TextBytes(path)})));
    Bytes answer;
    ASSERT_TRUE(receiveArrived(&answer));
    ASSERT_EQ(answer, Hex("44 4C 45 51  4A 01 00 00  AA A9 00 00"));

    // Request 36 for <kuid:5:99>, which is not there: an error note, then false.
    for (int32_t id = 1; id <= 20; ++id) {
        SCOPED_TRACE(id);
        ASSERT_TRUE(sendAll(Concat({LE32(36), LE32(id), LE32(9), Hex("63 00 00 00  05 00 00 00  00")})));
        ASSERT_TRUE(receiveArrived(&answer));
        ASSERT_GE(answer.size(), 12u);
        ASSERT_EQ(Bytes(answer.begin(), answer.begin() + 8), Hex("65 74 6F 6E  03 00 00 00"));  // 'note', type 3
        const size_t noteLength = size_t(answer[8] | answer[9] << 8 | answer[10] << 16 | answer[11] << 24);
        ASSERT_EQ(answer.size(), 12 + noteLength + 13) << "the reply did not come with its note";
        EXPECT_EQ(Bytes(answer.begin() + 12 + long(noteLength), answer.end()),
                  Concat({Hex("6C 70 65 72"), LE32(id), Hex("01 00 00 00  00")}));
    }
    close(fd);
}

// ---- A daemon killed mid-request ----

TEST_F(CatalogueEndToEnd, DaemonKilledMidRequestFailsItAndTheNextCommandStartsAnother) {
    ASSERT_TRUE(SetSettingText("kept", "key", "value"));
    const int32_t port = RecordPort(DatabasePath());
    ASSERT_GT(port, 0);

    // The daemon stops reading; the request's frame waits in its queue.
    ASSERT_TRUE(StopProcess(daemon));
    auto result = std::make_shared<std::atomic<int>>(-1);
    std::thread requester([result] { result->store(SendKeepAlive() ? 1 : 0); });
    EXPECT_TRUE(WaitUntil([&] { return QueuedAtDaemon(port) > 0; })) << "the request never reached the daemon";
    EXPECT_EQ(result->load(), -1) << "the request returned before the daemon could answer";

    ASSERT_EQ(kill(daemon, SIGKILL), 0);
    const bool returned = WaitUntil([&] { return result->load() != -1; }, 5s);
    if (returned) {
        requester.join();
    } else {
        requester.detach();
    }
    ASSERT_TRUE(returned) << "the request still waits for a dead daemon";
    EXPECT_EQ(result->load(), 0);
    EXPECT_FALSE(QelClient::IsConnected());
    ASSERT_TRUE(AwaitProcessEnd(daemon));
    const pid_t killed = daemon;

    // The next command finds no daemon and starts a new one; on its way it
    // clears the dead owner from the record, with a console line.
    RunResult version = tree.Run({"version"});
    EXPECT_EQ(version.out, "IPCIdle> clearing dead database owner (owner processID was " + std::to_string(killed) +
                               ")\n\nBuild 43434\nOK (0 Errors, 0 Warnings)\n");
    EXPECT_EQ(version.status, 0);
    daemon = RecordOwner(DatabasePath());
    EXPECT_GT(daemon, 0);
    EXPECT_NE(daemon, killed);
    EXPECT_EQ(tree.RunningDaemons(), std::vector<int>{daemon});

    // This client, which may not start daemons, meets its closed connection
    // once more; the request after that reaches the new daemon, and the store
    // kept its data.
    EXPECT_FALSE(SendKeepAlive());
    EXPECT_EQ(Text(GetSettingText("kept", "key")), "value");
}

}  // namespace

// The request catalogue against a fake daemon: for a selection of codes,
// the payload the client writes (hex written from the field forms) and what
// it makes of the reply, including the defaults of short and empty replies.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "assetdb/QelAssetInfo.h"
#include "assetdb/QelClient.h"
#include "assetdb/QelDownload.h"
#include "assetdb/QelRequests.h"
#include "core/CallbackQueue.h"
#include "results/ResultsLog.h"
#include "ryn/DynamicBuffer.h"
#include "soup/Stream.h"
#include "support/FakeDaemon.h"
#include "support/Waiting.h"

namespace {

// KUIDs in their stream form: content id, then (version << 25 | user id).
const Bytes kKUID5_10_1 = Hex("0A 00 00 00  05 00 00 02");
// Content id 11 is 0x0B. The second word is (1 << 25 | 5) = 0x02000005, stored low byte first, so
// the version shows up in the last byte.
const Bytes kKUID5_11_1 = Hex("0B 00 00 00  05 00 00 02");
// Version 0 leaves the top bits clear, so the second word is simply user id 1234 = 0x4D2, after
// content id 1000 = 0x3E8.
const Bytes kKUID1234_1000 = Hex("E8 03 00 00  D2 04 00 00");
// Both words are all ones. A null KUID is still written out in full, as the payload of the create
// request shows.
const Bytes kNullKUID = Hex("FF FF FF FF  FF FF FF FF");

// Binary soups: the header alone, and one int tag "a" = 5.
const Bytes kEmptySoup = Hex("41 43 53 24  01 00 00 00  00 00 00 00  00 00 00 00");
// The header's last word, 0x0C = 12, counts the bytes after it: a 4-byte length of 8, then the 8
// bytes of the tag. Those are the name size 2 (NUL included), "a" and its NUL, the type byte 1,
// and 5 as an int32.
const Bytes kSoupA5 = Hex("41 43 53 24  01 00 00 00  00 00 00 00  0C 00 00 00  08 00 00 00 02 61 00 01 05 00 00 00");

// Interned-string form: n + 1, the bytes, a NUL.
Bytes Name(const std::string& text) { return Concat({LE32(int32_t(text.size() + 1)), TextBytes(text), Hex("00")}); }
// Plain-string form: n, the bytes.
Bytes Text(const std::string& text) { return Concat({LE32(int32_t(text.size())), TextBytes(text)}); }

// One exchange: the client call, the request it must produce and the scripted reply. The order of
// the cases matters, because the daemon answers by position and not by code.
struct Case {
    const char* what;
    int32_t code;
    // Expected request body without the frame header, compared only after all the calls have run.
    Bytes payload;
    // Body the daemon sends back whatever the request was; an empty one still makes a valid,
    // answered request.
    Bytes reply;
    // Must send exactly one request. With none or two, every later case would get its neighbour's
    // reply and be compared with the wrong payload.
    std::function<void()> callAndCheck;
};

// The fallback of -1 keeps a missing tag apart from a stored 5 or 0.
int32_t ASoupsTagA(const SoupPtr& soup) { return soup.GetNamedTagAsInt("a", -1); }

// The lambdas capture the KUID and the handle by value because they run after this function has
// returned.
std::vector<Case> Cases() {
    const KUID k(5, 10, 1);
    const QelHandlePair handle{7, 9};
    return {
        {"GetSettingText", 102, Concat({Name("internet"), Name("language")}), Name("US"),
         [] { EXPECT_EQ(GetSettingText("internet", "language"), Ryn::String("US")); }},
        {"GetSettingText, empty reply", 102, Concat({Name("internet"), Name("language")}), {},
         [] { EXPECT_TRUE(GetSettingText("internet", "language").IsEmpty()); }},
        {"SetSettingText", 103, Concat({Name("internet"), Name("language"), Name("de")}), {},
         [] { EXPECT_TRUE(SetSettingText("internet", "language", "de")); }},
        {"ResolveKUIDLocal", 26, kKUID5_10_1, kKUID5_11_1, [k] { EXPECT_EQ(ResolveKUIDLocal(k), KUID(5, 11, 1)); }},
        {"ResolveKUIDNewest, empty reply", 27, kKUID5_10_1, {}, [k] { EXPECT_EQ(ResolveKUIDNewest(k), NullKUID); }},
        {"GetAssetLocation", 23, Concat({kKUID5_10_1, Hex("01")}), Concat({Name("editing"), Text("kuid2_5_10_1/")}),
         [k] {
             // The true argument is the 01 byte that follows the KUID in the payload.
             QelAssetLocation location = GetAssetLocation(k, true);
             EXPECT_EQ(location.name, Ryn::PString("editing"));
             EXPECT_EQ(location.folderPath, Ryn::String("kuid2_5_10_1/"));
         }},
        {"GetAssetThumbnail", 29, Concat({kKUID5_10_1, Hex("F0 00 00 00")}),
         Concat({Name("local"), Text("kuid2_5_10_1/thumbnail.jpg"), Hex("01 00 00 00")}),
         [k] {
             // 240 goes out as F0 00 00 00. The return value is the last field of the reply, so
             // the name and the path have to be read before it.
             Ryn::PString name;
             Ryn::String path;
             EXPECT_EQ(GetAssetThumbnail(k, 240, name, path), 1);
             EXPECT_EQ(name, Ryn::PString("local"));
             EXPECT_EQ(path, Ryn::String("kuid2_5_10_1/thumbnail.jpg"));
         }},
        {"QueryAssets without a filter, a count past the reply", 2, Hex("00 00 00 00"),
         Concat({Hex("03 00 00 00"), kKUID5_10_1, kKUID1234_1000, Hex("0C 00")}),
         [] {
             // The reply claims three KUIDs but holds two and two stray bytes. Reading ends at the
             // last whole one, and the call still succeeds. The list starts with one entry, so the
             // expected 3 is that entry plus the two that were read: results are appended and the
             // list is not cleared.
             KUIDList list;
             list.PushBack(KUID(1, 1, 0));
             EXPECT_TRUE(QueryAssets(nullptr, list));
             ASSERT_EQ(list.Count(), 3);
             // Steps over the entry that was there before the call.
             auto it = list.Begin();
             it.Next();
             EXPECT_EQ(*it.Get(), KUID(5, 10, 1));
             it.Next();
             EXPECT_EQ(*it.Get(), KUID(1234, 1000, 0));
         }},
        {"GetAssetDependencies", 42, Concat({Hex("02 00 00 00"), kKUID5_10_1, kKUID1234_1000}),
         Concat({Hex("01 00 00 00"), kKUID5_11_1}),
         [k] {
             // The request carries the count 2 and then both assets in list order; the reply has
             // the same count-then-KUIDs form.
             KUIDList assets, dependencies;
             assets.PushBack(k);
             assets.PushBack(KUID(1234, 1000, 0));
             EXPECT_TRUE(GetAssetDependencies(assets, dependencies));
             ASSERT_EQ(dependencies.Count(), 1);
             EXPECT_EQ(*dependencies.Begin().Get(), KUID(5, 11, 1));
         }},
        {"GetAssetConfig", 20, kKUID5_10_1, kSoupA5, [k] { EXPECT_EQ(ASoupsTagA(GetAssetConfig(k)), 5); }},
        {"GetAssetConfig, empty reply", 20, kKUID5_10_1, {}, [k] { EXPECT_TRUE(GetAssetConfig(k).IsNull()); }},
        {"GetAssetDataSoup, empty reply", 48, Concat({kKUID5_10_1, Hex("03 00 00 00")}), {},
         [k] {
             // With nothing to read, the result is not a null soup, as it is for GetAssetConfig,
             // but one that carries a default compression tag. The null second argument adds
             // nothing to the payload, which is the KUID and the 3.
             SoupPtr soup = GetAssetDataSoup(k, nullptr, 3);
             EXPECT_EQ(soup.GetNamedTag("compression"), Ryn::PString("LZSS"));
         }},
        {"GetAssetDataSoup", 48, Concat({kKUID5_10_1, Hex("00 00 00 00")}), kSoupA5,
         [k] {
             // The compression tag belongs to the empty-reply default only; a soup that did arrive
             // is passed on without it.
             SoupPtr soup = GetAssetDataSoup(k, nullptr, 0);
             EXPECT_EQ(ASoupsTagA(soup), 5);
             EXPECT_FALSE(soup.HasNamedTag("compression"));
         }},
        {"GetAssetInfo, empty reply", 21, Concat({kKUID5_10_1, Hex("FF FF FF FF")}), {},
         [k] {
             // The -1 is sent as FF FF FF FF. The asset field ends up null even though the caller
             // named a KUID, so it must not be relied on after a false return.
             QelAssetInfo info;
             EXPECT_FALSE(GetAssetInfo(k, info, -1));
             EXPECT_EQ(info.stateA, 0);  // the reader's default, not the initial 1
             EXPECT_EQ(info.asset, NullKUID);
         }},
        {"acquire a handle", 30, Concat({kKUID5_10_1, Hex("01")}),
         Concat({Hex("07 00 00 00  09 00 00 00"), Name("editing"), Text("kuid2_5_10_1/")}),
         [k] {
             // Mode 5 is sent as the single byte 01, and mode 0 in the next case as 00. This reply
             // has no KUID between the handle and the location, so the one in the result is the
             // KUID that was asked for.
             QelAcquiredHandle acquired = QelRequestAcquireAssetHandle(k, 5, nullptr);
             EXPECT_EQ(acquired.handle, (QelHandlePair{7, 9}));
             EXPECT_EQ(acquired.kuid, k);
             EXPECT_EQ(acquired.location.name, Ryn::PString("editing"));
             EXPECT_EQ(acquired.location.folderPath, Ryn::String("kuid2_5_10_1/"));
         }},
        {"acquire a handle, mode 0, empty reply", 30, Concat({kKUID5_10_1, Hex("00")}), {},
         [k] {
             // A short reply reads as (0, 0): only (-1, -1) tells failure.
             EXPECT_EQ(QelRequestAcquireAssetHandle(k, 0, nullptr).handle, (QelHandlePair{0, 0}));
         }},
        {"commit", 34, Hex("07 00 00 00  09 00 00 00  04 00 00 00"), Hex("01 01"),
         [handle] {
             // Starts as the opposite of the expected value, so the check proves that the call
             // wrote it.
             bool second = false;
             EXPECT_TRUE(QelRequestCommitAsset(handle, 4, nullptr, &second));
             EXPECT_TRUE(second);
         }},
        {"commit, the second flag cut off", 34, Hex("07 00 00 00  09 00 00 00  00 00 00 00"), Hex("01"),
         [handle] {
             // Starts true for the same reason: a flag missing from the reply must be written as
             // false, not left as the caller had it.
             bool second = true;
             EXPECT_TRUE(QelRequestCommitAsset(handle, 0, nullptr, &second));
             EXPECT_FALSE(second);
         }},
        {"create a fresh asset", 35, Concat({kNullKUID, Hex("01"), Text("bob")}),
         Concat({Hex("07 00 00 00  09 00 00 00"), kKUID1234_1000, Name("editing"), Text("kuid_1234_1000/")}),
         [] {
             // Unlike the acquire reply, this one has a KUID between the handle and the location,
             // since the daemon picks the new asset's id.
             QelAcquiredHandle created = QelRequestCreateAsset(NullKUID, true, "bob");
             EXPECT_EQ(created.handle, (QelHandlePair{7, 9}));
             EXPECT_EQ(created.kuid, KUID(1234, 1000, 0));
             EXPECT_EQ(created.location.folderPath, Ryn::String("kuid_1234_1000/"));
         }},
        {"release a handle", 31, Hex("07 00 00 00  09 00 00 00"), {},
         [handle] { EXPECT_TRUE(QelRequestReleaseAssetHandle(handle)); }},
        {"ValidateAssetRemote", 38, Concat({Name("editing"), Text("kuid2_5_10_1/")}), Hex("00"),
         [] { EXPECT_FALSE(ValidateAssetRemote("editing", "kuid2_5_10_1/", nullptr)); }},
        {"InstallFromFile", 40, Concat({Text("/p/a.cdp"), Hex("02 00 00 00")}), Hex("03 00 00 00  01"),
         [] {
             // The reply is the int32 result 3 followed by the flag byte. The two null arguments
             // leave no trace in the payload, which is the path and the 2.
             bool flag = false;
             EXPECT_EQ(InstallFromFile("/p/a.cdp", nullptr, 2, &flag, nullptr), 3);
             EXPECT_TRUE(flag);
         }},
        {"InstallFromFolder", 39, Concat({Text("/p/a"), Hex("00 00 00 00")}), Concat({kKUID5_10_1, Hex("01")}),
         [] {
             // Same shape as the file install, except that a KUID takes the place of the int32
             // before the flag.
             bool flag = false;
             EXPECT_EQ(InstallFromFolder("/p/a", nullptr, 0, &flag, nullptr), KUID(5, 10, 1));
             EXPECT_TRUE(flag);
         }},
        {"SetAssetKeywords with a text too long for its length", 54, Concat({kKUID5_10_1, Hex("00 00 00 00")}), {},
         [k] { EXPECT_TRUE(SetAssetKeywords(k, Ryn::String(std::string(70000, 'x')))); }},
        {"ReportLatestVersion", 47, Concat({kKUID5_10_1, kKUID5_11_1}), {},
         [k] { EXPECT_TRUE(ReportLatestVersion(k, KUID(5, 11, 1))); }},
        {"GetRepairProgress", 4, {}, Concat({Hex("01  00 00 00 3F"), Text("Scan")}),
         [] {
             // The bytes 00 00 00 3F are the float 0x3F000000, which is exactly 0.5, so an exact
             // comparison is fine.
             float progress = 0;
             Ryn::String status;
             EXPECT_TRUE(GetRepairProgress(&progress, &status));
             EXPECT_EQ(progress, 0.5f);
             EXPECT_EQ(status, Ryn::String("Scan"));
         }},
        {"GetKUIDGeneratorSetting", 106, Concat({Name("kuid-generator"), Name("base-kuid")}), kKUID1234_1000,
         [] { EXPECT_EQ(GetKUIDGeneratorSetting("kuid-generator", "base-kuid"), KUID(1234, 1000, 0)); }},
        {"ReadNamedSoup", 100, Name("internet"), kSoupA5,
         [] {
             SoupPtr soup;
             EXPECT_TRUE(ReadNamedSoup("internet", soup));
             EXPECT_EQ(ASoupsTagA(soup), 5);
         }},
        {"WriteNamedSoup without a soup", 101, Concat({Name("internet"), kEmptySoup}), {},
         [] { EXPECT_TRUE(WriteNamedSoup("internet", SoupPtr())); }},
        {"WriteNamedSoup", 101, Concat({Name("internet"), kSoupA5}), {},
         [] {
             // Setting a tag on an empty SoupPtr is enough to create the soup, and its written
             // form must match kSoupA5 byte for byte.
             SoupPtr soup;
             soup.SetNamedTag("a", 5);
             EXPECT_TRUE(WriteNamedSoup("internet", soup));
         }},
        {"user name", 90, Hex("2A 00 00 00"), Concat({Hex("05 00 00 00"), Name("Bob")}),
         [] {
             Ryn::PString name;
             EXPECT_EQ(QelRequestUserName(42, name), 5);
             EXPECT_EQ(name, Ryn::PString("Bob"));
         }},
        {"user name, empty reply", 90, Hex("2A 00 00 00"), {},
         [] {
             // The old text shows that an empty reply clears the name as well as giving -1.
             Ryn::PString name("stale");
             EXPECT_EQ(QelRequestUserName(42, name), -1);
             EXPECT_TRUE(name.IsEmpty());
         }},
        {"QueryDaemonOption, empty reply", 181, {}, {}, [] { EXPECT_TRUE(QueryDaemonOption()); }},
        {"QueryDaemonOption", 181, {}, Hex("00"), [] { EXPECT_FALSE(QueryDaemonOption()); }},
        {"start a download", 230,
         Concat({Hex("00"), Name("https://h/x"), Hex("02 00 00 00  FF FF FF FF"), kEmptySoup}),
         Hex("03 00 00 00  04 00 00 00"),
         [] { EXPECT_EQ(QelRequestStartDownload("https://h/x", 2), (QelHandlePair{3, 4})); }},
        {"start a download, empty reply", 230,
         Concat({Hex("00"), Name("https://h/x"), Hex("02 00 00 00  FF FF FF FF"), kEmptySoup}), {},
         [] { EXPECT_FALSE(QelRequestStartDownload("https://h/x", 2).IsSet()); }},
        {"download status, empty reply", 232, Hex("03 00 00 00  04 00 00 00"), {},
         [] {
             // A missing first byte reads as done, so an empty reply looks like a finished
             // download. Without any reply, the call returns false and done stays false.
             QelDownloadStatus status;
             EXPECT_TRUE(QelRequestDownloadStatus({3, 4}, status));
             EXPECT_TRUE(status.done);
         }},
        {"download status", 232, Hex("03 00 00 00  04 00 00 00"),
         Concat({Hex("00  07 00 00 00  00 00 00 00  09 00 00 00"), Text("a/b"), Hex("00 00 00 00")}),
         [] {
             // In stream order: the done byte 00, the int32 values 7, 0 and 9, the path as plain
             // text, and a zero length for the archive.
             QelDownloadStatus status;
             EXPECT_TRUE(QelRequestDownloadStatus({3, 4}, status));
             EXPECT_FALSE(status.done);
             EXPECT_EQ(status.first, 7);
             EXPECT_EQ(status.result, 0);
             EXPECT_EQ(status.third, 9);
             EXPECT_EQ(status.filePath, Ryn::String("a/b"));
             EXPECT_TRUE(status.archive.IsEmpty());
         }},
        {"GetOnlineProfileName", 240, {},
         Concat({Text("bob"), Text(""), Text(""), Hex("00 00"), Text(""), Hex("00 00")}),
         [] { EXPECT_EQ(GetOnlineProfileName(), Ryn::String("bob")); }},
        {"ClearOnlineSession", 241, {}, {}, [] { EXPECT_TRUE(ClearOnlineSession()); }},
        {"GetOnlineLoginCredential", 242, {}, Hex("03 00 00 00  74 6F 6B"),
         [] { EXPECT_EQ(GetOnlineLoginCredential(), Ryn::String("tok")); }},
        {"GetOnlineLoginCredential, empty reply", 242, {}, {},
         [] { EXPECT_EQ(GetOnlineLoginCredential(), Ryn::String()); }},
        {"start the login service", 230,
         Hex("00  0B 00 00 00  7A 71 6C 6F 67 69 6E 3A 2F 2F 00  02 00 00 00  FF FF FF FF"
             "  41 43 53 24  01 00 00 00  00 00 00 00  00 00 00 00"),
         Hex("05 00 00 00  00 00 00 00"),
         [] {
             // The URL is spelled out in bytes rather than built from the constant, so a change to
             // either constant shows up here. Its length 0B = 11 includes the NUL, and the mode is
             // sent as 2.
             EXPECT_EQ(QelRequestStartDownload(Ryn::PString(kLoginServiceURL), kDownloadModePage),
                       (QelHandlePair{5, 0}));
         }},
        {"write online local data", 122, Concat({kKUID5_10_1, Name("prefs"), kSoupA5}), {},
         [k] {
             SoupPtr soup;
             soup.SetNamedTag("a", 5);
             EXPECT_TRUE(WriteOnlineLocalData(k, "prefs", soup));
         }},
        {"NotifyPatcherRepairDone", 256, {}, {}, [] { EXPECT_TRUE(NotifyPatcherRepairDone()); }},
    };
}

// Each test gets a new fixture and with it its own fake daemon.
class QelClientRequestsTest : public ::testing::Test {
protected:
    void SetUp() override {
        TestClock();
        SetMainThread();
    }
    void TearDown() override {
        // The client goes first so that a script still talking to it can come to an end before
        // Finish. Stop also runs here after tests that never started the client or have already
        // stopped it, so it has to tolerate both.
        QelClient::Stop();
        EXPECT_TRUE(daemon_.Finish());
    }

    FakeDaemon daemon_;
};

}  // namespace

TEST_F(QelClientRequestsTest, PayloadsAndReplies) {
    const std::vector<Case> cases = Cases();
    // Sized in full beforehand, because the script keeps pointers to its elements while the calls
    // are running.
    std::vector<FakeDaemon::Request> seen(cases.size());
    // The script runs alongside the test body and has to be in place before Start, whose handshake
    // it accepts. An ASSERT inside it ends only the script, not the test.
    daemon_.Run([&](FakeDaemon& d) {
        ASSERT_TRUE(d.AcceptHandshake());
        for (size_t i = 0; i < cases.size(); ++i) ASSERT_TRUE(d.Answer(cases[i].reply, &seen[i])) << cases[i].what;
    });
    ASSERT_TRUE(QelClient::Start(FakeDaemonOptions()));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The calls are made one at a time, so the requests reach the daemon in the order of the
        // cases.
        c.callAndCheck();
    }
    QelClient::Stop();
    // The recorded requests may be read only once the script has ended, hence an ASSERT before the
    // loop.
    ASSERT_TRUE(daemon_.Finish());
    // The requests are compared here and not in the script, so a wrong payload is reported under
    // its case name and the later cases still get their replies.
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].what);
        EXPECT_EQ(seen[i].code, cases[i].code);
        EXPECT_EQ(seen[i].payload, cases[i].payload);
    }
}

// Operations fail to their defaults when the daemon cannot be reached.
TEST_F(QelClientRequestsTest, WithoutAConnectionEveryOperationAnswersItsDefault) {
    // No script is run and the client is never started, so every call below has to fail without
    // any reply to read.
    const KUID k(5, 10, 1);
    EXPECT_TRUE(GetSettingText("internet", "language").IsEmpty());
    EXPECT_EQ(ResolveKUIDNewest(k), NullKUID);
    QelAssetInfo info;
    EXPECT_FALSE(GetAssetInfo(k, info, -1));
    // With no reply the reader never runs and the initial state stays, whereas an empty reply sets
    // it to 0.
    EXPECT_EQ(info.stateA, kQelAssetStateAInitial);
    EXPECT_FALSE(QelRequestAcquireAssetHandle(k, 1, nullptr).handle.IsSet());
    EXPECT_FALSE(QelRequestStartDownload("https://h/x", 2).IsSet());
    Ryn::PString name;
    // The same -1 as for an empty reply, so the return value does not tell the two apart.
    EXPECT_EQ(QelRequestUserName(42, name), -1);
    EXPECT_TRUE(GetAssetConfig(k).IsNull());
    SoupPtr soup;
    // Filled in first to show that a failed read leaves the caller's soup alone; the failed write
    // below then uses it too.
    soup.SetNamedTag("a", 5);
    EXPECT_FALSE(ReadNamedSoup("internet", soup));
    EXPECT_EQ(ASoupsTagA(soup), 5);
    EXPECT_FALSE(WriteNamedSoup("internet", soup));
    QelDownloadStatus status;
    EXPECT_FALSE(QelRequestDownloadStatus({3, 4}, status));
    // Differs from the empty reply, which reads as done. A caller has to look at the return value
    // before this field.
    EXPECT_FALSE(status.done);
    // Confirms that the failures came from the client itself, without a connection attempt that
    // the daemon accepted.
    EXPECT_EQ(daemon_.AcceptCount(), 0);
}

// ReportLatestVersion with a null KUID or two equal ones sends nothing: the
// next frame the daemon sees is the keep-alive after them.
TEST_F(QelClientRequestsTest, ReportLatestVersionSkipsNullAndEqualKUIDs) {
    daemon_.Run([](FakeDaemon& d) {
        ASSERT_TRUE(d.AcceptHandshake());
        FakeDaemon::Request request;
        // Takes exactly one frame. If any of the three skipped reports were sent, it would arrive
        // first and show code 47 instead of 0.
        ASSERT_TRUE(d.Answer({}, &request));
        EXPECT_EQ(request.code, 0);
    });
    ASSERT_TRUE(QelClient::Start(FakeDaemonOptions()));
    const KUID k(5, 10, 1);
    // False here means that nothing was sent, although the connection is up.
    EXPECT_FALSE(ReportLatestVersion(NullKUID, k));
    EXPECT_FALSE(ReportLatestVersion(k, NullKUID));
    EXPECT_FALSE(ReportLatestVersion(k, k));
    // Gives the script the frame it waits for, and its success shows that the three false results
    // were not due to a lost connection.
    EXPECT_TRUE(SendKeepAlive());
}

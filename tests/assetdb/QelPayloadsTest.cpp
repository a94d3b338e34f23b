// The payload shapes both sides of the daemon protocol share, against
// hand-written bytes: written byte for byte, read back, and a KUID list
// whose count lies.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "assetdb/QelPayloads.h"
#include "soup/TextSoup.h"
#include "support/Bytes.h"

namespace {

// KUID 5:10:1: content id, then the packed word.
const Bytes kKUID = Hex("0A 00 00 00  05 00 00 02");

TEST(QelPayloads, HandlePairAndLocationBothWays) {
    const Bytes bytes = Concat({Hex("07 00 00 00  00 00 00 00  06 00 00 00"), TextBytes("local"), Hex("00"),
                                Hex("0D 00 00 00"), TextBytes("kuid2_5_10_1/")});
    Memory in(bytes);
    const QelHandlePair handle = ReadHandlePair(in.stream, -1);
    const QelAssetLocation location = ReadAssetLocation(in.stream);
    ASSERT_EQ(in.stream.GetError(), 0);
    EXPECT_EQ(in.stream.Tell(), int32_t(bytes.size()));
    EXPECT_EQ(handle, (QelHandlePair{7, 0}));
    EXPECT_EQ(location.name.View(), "local");
    EXPECT_EQ(location.folderPath.Std(), "kuid2_5_10_1/");

    Memory out;
    WriteHandlePair(out.stream, handle);
    WriteAssetLocation(out.stream, location);
    EXPECT_EQ(out.Written(), bytes);
}

TEST(QelPayloads, HandlePairCutShortReadsTheDefault) {
    Memory in(Hex("07 00 00 00  00 00"));
    EXPECT_EQ(ReadHandlePair(in.stream, -1), (QelHandlePair{7, -1}));
}

TEST(QelPayloads, KUIDListBothWaysAndLyingCounts) {
    struct Case {
        const char* name;
        Bytes bytes;
        QelRead status;
        size_t kuids;  // read before the status
    } cases[] = {
        {"empty", Hex("00 00 00 00"), QelRead::Ok, 0},
        {"two", Concat({Hex("02 00 00 00"), kKUID, kKUID}), QelRead::Ok, 2},
        {"count past the end", Concat({Hex("03 00 00 00"), kKUID, Hex("0A 00")}), QelRead::Short, 1},
        {"huge count", Concat({Hex("FF FF FF 7F"), kKUID}), QelRead::Short, 1},
        {"negative count", Concat({Hex("FF FF FF FF"), kKUID}), QelRead::Bad, 0},
        {"count cut short", Hex("01 00"), QelRead::Short, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Memory in(c.bytes);
        std::vector<KUID> kuids;
        EXPECT_EQ(ReadKUIDList(in.stream, [&](const KUID& kuid) { kuids.push_back(kuid); }), c.status);
        ASSERT_EQ(kuids.size(), c.kuids);
        for (const KUID& kuid : kuids) EXPECT_EQ(kuid, KUID(5, 10, 1));
        if (c.status != QelRead::Ok) continue;
        Memory out;
        WriteKUIDList(out.stream, kuids);
        EXPECT_EQ(out.Written(), c.bytes);
    }
    // Where a reader takes a negative count for none, the list is empty and whole.
    Memory in(Concat({Hex("FF FF FF FF"), kKUID}));
    int read = 0;
    EXPECT_EQ(ReadKUIDList(in.stream, [&](const KUID&) { ++read; }, QelNegativeCount::None), QelRead::Ok);
    EXPECT_EQ(read, 0);
    EXPECT_EQ(in.stream.Tell(), 4);
}

// The binary-soup format: magic 'ACS$', version 1, a zero word, the body's
// length, then the tags. {a: 5} is one record: its length, name size 2, "a",
// NUL, type 1 (int32), the value.
const Bytes kEmptySoup = Hex("41 43 53 24  01 00 00 00  00 00 00 00  00 00 00 00");
const Bytes kSoupA5 = Hex("41 43 53 24  01 00 00 00  00 00 00 00  0C 00 00 00"
                          "08 00 00 00  02 61 00  01  05 00 00 00");

Bytes Written(const std::function<void(TStream&)>& write) {
    Memory out;
    write(out.stream);
    return out.Written();
}

// A request's soup is always there (the empty soup for none); a reply's is
// left out when there is none.
TEST(QelPayloads, SoupOrEmptyAndSoupOrNothing) {
    SoupPtr soup;
    soup.SetNamedTag("a", 5);
    struct Case {
        const char* name;
        SoupPtr soup;
        Bytes orEmpty;
        Bytes orNothing;
    };
    const std::vector<Case> cases = {
        {"a soup", soup, kSoupA5, kSoupA5},
        {"none", SoupPtr(), kEmptySoup, Bytes()},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Written([&](TStream& s) { WriteSoupOrEmpty(s, c.soup); }), c.orEmpty) << c.name;
        EXPECT_EQ(Written([&](TStream& s) { WriteSoupOrNothing(s, c.soup); }), c.orNothing) << c.name;
    }
}

// Either form reads back; bytes that are not a whole soup read as false and
// leave no soup.
TEST(QelPayloads, SoupReadFromEitherForm) {
    struct Case {
        const char* name;
        Bytes bytes;
        bool read;
        Bytes rewritten;
    };
    const std::vector<Case> cases = {
        {"a soup", kSoupA5, true, kSoupA5},
        {"the empty soup", kEmptySoup, true, kEmptySoup},
        {"nothing", Bytes(), false, kEmptySoup},
        {"cut in the record", Bytes(kSoupA5.begin(), kSoupA5.begin() + 22), false, kEmptySoup},
        {"wrong magic", Hex("41 43 53 25  01 00 00 00  00 00 00 00  00 00 00 00"), false, kEmptySoup},
    };
    for (const Case& c : cases) {
        Memory in(c.bytes);
        SoupPtr soup;
        soup.SetNamedTag("stale", 1);
        EXPECT_EQ(ReadSoupOrEmpty(in.stream, soup), c.read) << c.name;
        if (!c.read) {
            EXPECT_TRUE(soup.IsNull()) << c.name;
        }
        EXPECT_EQ(Written([&](TStream& s) { WriteSoupOrEmpty(s, soup); }), c.rewritten) << c.name;
    }
}

// Running, progress 0.5 (float 3F000000), status "ok" as a plain string.
const Bytes kRepairProgress = Hex("01  00 00 00 3F  02 00 00 00 6F 6B");
// Done, 0, result 1, 0, path "/p", no archive (an interned string of count 0).
const Bytes kDownloadStatus = Hex("01  00 00 00 00  01 00 00 00  00 00 00 00  02 00 00 00 2F 70  00 00 00 00");

TEST(QelPayloads, RepairProgressAndDownloadStatusBothWays) {
    Memory repair(kRepairProgress);
    const QelRepairProgress progress = ReadRepairProgress(repair.stream);
    EXPECT_EQ(repair.stream.GetError(), 0);
    EXPECT_TRUE(progress.running);
    EXPECT_EQ(progress.progress, 0.5f);
    EXPECT_EQ(progress.status.Std(), "ok");
    EXPECT_EQ(Written([&](TStream& s) { WriteRepairProgress(s, progress); }), kRepairProgress);

    Memory download(kDownloadStatus);
    QelDownloadStatus status;
    ReadDownloadStatus(download.stream, status);
    EXPECT_EQ(download.stream.GetError(), 0);
    EXPECT_TRUE(status.done);
    EXPECT_EQ(status.result, 1);
    EXPECT_EQ(status.filePath.Std(), "/p");
    EXPECT_TRUE(status.archive.IsEmpty());
    EXPECT_EQ(Written([&](TStream& s) { WriteDownloadStatus(s, status); }), kDownloadStatus);
}

// A reply cut short keeps what was whole; the rest reads as its default.
TEST(QelPayloads, RepairProgressAndDownloadStatusCutShort) {
    Memory repair(Bytes(kRepairProgress.begin(), kRepairProgress.begin() + 5));
    const QelRepairProgress progress = ReadRepairProgress(repair.stream);
    EXPECT_TRUE(progress.running);
    EXPECT_EQ(progress.progress, 0.5f);
    EXPECT_TRUE(progress.status.Std().empty());

    Memory download(Bytes(kDownloadStatus.begin(), kDownloadStatus.begin() + 9));
    QelDownloadStatus status;
    status.filePath = Ryn::String("stale");
    ReadDownloadStatus(download.stream, status);
    EXPECT_TRUE(status.done);
    EXPECT_EQ(status.result, 1);
    EXPECT_EQ(status.third, 0);
    EXPECT_TRUE(status.filePath.Std().empty());
}

// A depot search's result as a text soup, written by hand: one entry, or
// "none" when nothing was found. A value stands in column 40.
std::string Line(const std::string& tag, const std::string& value) {
    return tag + std::string(40 - tag.size(), ' ') + value + "\r\n";
}
std::string Field(const std::string& name, const std::string& value) { return Line("  " + name, value); }
const std::string kSearchEntryText = "\xEF\xBB\xBF\r\n0\r\n{\r\n" + Field("requires", "<kuid:5:10>") +
                                     Field("latest-version", "<kuid2:5:10:2>") + Field("latest-version-size", "1000") +
                                     Field("latest-version-path", "\"https://depot/shed2.cdp\"") +
                                     Field("asset-name", "\"Shed\"") + Field("result", "\"ok\"") +
                                     Field("banner-uri", "") + "}\r\n";
const std::string kSearchNoneText = "\xEF\xBB\xBF\r\n" + Line("none", "1");

std::string TextOf(const SoupPtr& soup) {
    const Bytes bytes = Written([&](TStream& s) { WriteTextSoup(soup, s); });
    return std::string(bytes.begin(), bytes.end());
}

std::vector<QelDepotSearchEntry> ReadSearch(const std::string& text) {
    Memory in(TextBytes(text));
    SoupPtr soup;
    ReadTextSoup(soup, in.stream, false);
    std::vector<QelDepotSearchEntry> entries;
    ReadDepotSearchSoup(soup, [&](const QelDepotSearchEntry& entry) { entries.push_back(entry); });
    return entries;
}

TEST(QelPayloads, DepotSearchSoupBothWays) {
    QelDepotSearchEntry shed;
    shed.required = KUID(5, 10, 0);
    shed.latestVersion = KUID(5, 10, 2);
    shed.size = 1000;
    shed.path = "https://depot/shed2.cdp";
    shed.assetName = "Shed";
    shed.result = "ok";
    EXPECT_EQ(TextOf(MakeDepotSearchSoup(std::vector<QelDepotSearchEntry>{shed})), kSearchEntryText);
    EXPECT_EQ(TextOf(MakeDepotSearchSoup({})), kSearchNoneText);

    const std::vector<QelDepotSearchEntry> read = ReadSearch(kSearchEntryText);
    ASSERT_EQ(read.size(), 1u);
    EXPECT_EQ(read[0].required, shed.required);
    EXPECT_EQ(read[0].latestVersion, shed.latestVersion);
    EXPECT_EQ(read[0].size, 1000);
    EXPECT_EQ(read[0].path.Std(), "https://depot/shed2.cdp");
    EXPECT_EQ(read[0].assetName.Std(), "Shed");
    EXPECT_EQ(read[0].result.Std(), "ok");
    EXPECT_EQ(read[0].bannerURI.Std(), "");
    EXPECT_TRUE(ReadSearch(kSearchNoneText).empty());
    // Entries end at the first index that is no sub-soup; missing fields read as defaults.
    const std::vector<QelDepotSearchEntry> gap = ReadSearch("0\r\n{\r\n}\r\n2\r\n{\r\n  latest-version-size 7\r\n}\r\n");
    ASSERT_EQ(gap.size(), 1u);
    EXPECT_EQ(gap[0].latestVersion, NullKUID);
    EXPECT_EQ(gap[0].size, 0);
}

}  // namespace

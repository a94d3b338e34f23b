// The payload shapes both sides of the daemon protocol share, against
// hand-written bytes: written byte for byte, read back, and a KUID list
// whose count lies.
#include <gtest/gtest.h>

#include <vector>

#include "assetdb/QelPayloads.h"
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
}

}  // namespace

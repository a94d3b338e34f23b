// The world list: even indices and their reuse, map positions, both stream
// formats against hand-written bytes, the records a load must skip or stop
// at, and the items a factory makes from a stream.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "natives/WorldList.h"
#include "ryn/DynamicBuffer.h"
#include "soup/Stream.h"

namespace {

// Checks a list of world items by driving it with small recording items and a factory that makes
// them. The early tests call the list directly; the later ones feed it hand-written bytes through
// an in-memory stream, then look at the items, the stream position and the bytes saved back. Items
// left in a list are deleted by it, so stack items are declared after their list and are destroyed
// first. The deletion counter is shared by the tests, and those that read it set it to zero at
// their start.
constexpr uint32_t kTestKey = FourCC('t', 's', 't', 'i');

// Saves and loads one int32 in each record kind; its flags are settable.
class TestItem : public WorldListItem {
public:
    // The default flags hold just bit 0, which message delivery asks for in addition to the
    // caller's bits.
    TestItem(uint32_t key, int32_t value, uint32_t flags = 1) : value(value), key_(key), flags_(flags) {}
    ~TestItem() override { ++deleted; }

    uint32_t GetFactoryKey() override { return key_; }
    uint32_t GetFlags() override { return flags_; }
    // Fixed, so that a saved format B record has the same KUID bytes as the hand-written one: 678
    // is a6 02 00 00, and (3 << 25) | 12345 is 0x06003039, stored as 39 30 00 06.
    KUID GetKUID() override { return KUID(12345, 678, 3); }
    WorldBounds GetBounds() override { return bounds; }
    void Step() override { ++steps; }
    void OnMessage(int32_t a, int32_t b) override { messages.push_back({a, b}); }
    void LoadRecordA(TStream& stream) override { stream.ReadInt32(value, -1); }
    void SaveRecordA(TStream& stream) override { stream.WriteInt32(value); }
    void LoadRecordB(TStream& stream) override { stream.ReadInt32(value, -1); }
    void SaveRecordB(TStream& stream) override { stream.WriteInt32(value); }
    // Kept in a field apart from value, so a test can tell what the state section loaded from what
    // the item's own record loaded.
    void LoadPartial(TStream& stream) override { stream.ReadInt32(partial, -1); }
    void SavePartial(TStream& stream) override { stream.WriteInt32(partial); }

    static inline int deleted = 0;
    int32_t value;
    int32_t partial = 0;
    int steps = 0;
    std::vector<std::pair<int32_t, int32_t>> messages;
    // Set this before AddItem in a list with a grid, since the tiles are expected to be filled as
    // soon as the item is added.
    WorldBounds bounds;

private:
    uint32_t key_;
    uint32_t flags_;
};

// Makes TestItems of its key from a record's int32; remembers the
// stamp and KUID the list showed it.
class TestFactory : public WorldItemFactory {
public:
    // No test hands the factory to a list: constructing it is enough for a load to find it by key,
    // so it has to be alive while the stream is read. The flags go to the items it makes.
    explicit TestFactory(uint32_t key = kTestKey, uint32_t flags = 1)
        : WorldItemFactory(key, Ryn::PString("test")), flags_(flags) {}
    WorldBaseItem* CreateItem(uintptr_t factoryContext, TStream& stream) override {
        // The stream state has to be copied here, during the call, because the stamp reads 0 again
        // once the load is over.
        seenStamp = CurrentWorldListStreamState().listStamp;
        seenKUID = CurrentWorldListStreamState().kuid;
        seenContext = factoryContext;
        int32_t value = -1;
        stream.ReadInt32(value, -1);
        // The new item passes to the list, which deletes it when the list itself goes.
        return new TestItem(GetKey(), value, flags_);
    }
    uint32_t seenStamp = 0;
    KUID seenKUID;
    uintptr_t seenContext = 0;

private:
    uint32_t flags_;
};

// Drops whatever is not a hex digit, so fixtures can be spaced by field, then pairs the digits. A
// lone last digit is ignored: "0c 1" gives the single byte 0x0c.
std::vector<uint8_t> Hex(const std::string& text) {
    std::vector<uint8_t> bytes;
    std::string digits;
    for (char c : text) {
        // The cast matters because isxdigit is undefined for negative char values other than EOF.
        if (std::isxdigit(static_cast<unsigned char>(c))) digits += c;
    }
    // Comparing i + 1 with the size, rather than i with size - 1, keeps an empty text from
    // wrapping round to a huge limit.
    for (std::size_t i = 0; i + 1 < digits.size(); i += 2) bytes.push_back(uint8_t(std::stoul(digits.substr(i, 2), nullptr, 16)));
    return bytes;
}

std::string ToHex(const std::vector<uint8_t>& bytes) {
    std::string text;
    // Room for a space, two digits and the terminating NUL.
    char byte[4];
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // Lower case with single spaces and none in front, so the result can be compared with a
        // literal as text; a mismatch then prints as readable bytes.
        std::snprintf(byte, sizeof byte, i ? " %02x" : "%02x", bytes[i]);
        text += byte;
    }
    return text;
}

template <class Fn>
std::vector<uint8_t> Written(Fn&& write) {
    Ryn::DynamicBuffer buffer;
    {
        // The stream lives in an inner scope so that it is finished with the buffer before the
        // bytes are copied out.
        TBuffer stream(&buffer, false);
        write(stream);
    }
    return std::vector<uint8_t>(buffer.Data(), buffer.Data() + buffer.DataLength());
}

// Reads bytes through a stream and gives where it stopped.
template <class Fn>
int32_t ReadFrom(const std::vector<uint8_t>& bytes, Fn&& read) {
    Ryn::DynamicBuffer buffer;
    buffer.Write(bytes.data(), uint32_t(bytes.size()));
    // Writing leaves the position after the last byte; without the rewind the stream would have
    // nothing to read. Starting from 0 also makes the returned position a plain count of bytes
    // consumed.
    buffer.SetPosition(0);
    TBuffer stream(&buffer, false);
    read(stream);
    return stream.Tell();
}

TEST(WorldListTest, AddsAtEvenIndicesAndReusesTheLowestFreed) {
    WorldList list;
    TestItem a(kTestKey, 0), b(kTestKey, 0), c(kTestKey, 0), d(kTestKey, 0);
    EXPECT_EQ(list.AddItem(&a), 0);
    EXPECT_EQ(list.AddItem(&b), 2);
    EXPECT_EQ(list.AddItem(&c), 4);
    EXPECT_EQ(list.AddItem(&a), -1) << "an item in a list already";
    list.RemoveItem(&b);
    EXPECT_EQ(b.GetList(), nullptr);
    EXPECT_EQ(b.GetIndex(), -1);
    // Index 2 was freed by b, so d takes it instead of going on to 6.
    EXPECT_EQ(list.AddItem(&d), 2);
    EXPECT_EQ(list.At(2), &d);
    // Odd slots are the placer's; the adder skips them and taken even ones.
    EXPECT_FALSE(list.PlaceItem(2, &b)) << "the slot is taken";
    EXPECT_TRUE(list.PlaceItem(7, &b));
    EXPECT_EQ(list.At(7), &b);
    for (TestItem* item : {&a, &b, &c, &d}) list.RemoveItem(item);
    // With the list emptied, numbering starts at 0 again; the earlier item at 7 leaves no trace.
    EXPECT_EQ(list.AddItem(&a), 0);
    list.RemoveItem(&a);
}

TEST(WorldListTest, ItemsLeaveTheListWhenDeletedAndTheListDeletesTheRest) {
    TestItem::deleted = 0;
    {
        WorldList list;
        auto* gone = new TestItem(kTestKey, 0);
        list.AddItem(new TestItem(kTestKey, 0));
        list.AddItem(gone);
        list.AddItem(new TestItem(kTestKey, 0));
        delete gone;
        EXPECT_EQ(list.At(2), nullptr);
        EXPECT_EQ(TestItem::deleted, 1);
    }
    // One from the explicit delete and two from the list's destructor. The item deleted by hand
    // had already left its slot, so it is not deleted twice.
    EXPECT_EQ(TestItem::deleted, 3);
}

TEST(WorldListTest, StepsMessagesAndDeletesByFlags) {
    TestItem::deleted = 0;
    WorldList list;
    auto* plain = new TestItem(kTestKey, 0, 1);
    auto* flagged = new TestItem(kTestKey, 0, 1 | 8);
    auto* noBit0 = new TestItem(kTestKey, 0, 8);
    list.AddItem(plain);
    list.AddItem(flagged);
    list.AddItem(noBit0);
    list.Step();
    // Stepping ignores flags: even the item without bit 0 is stepped.
    EXPECT_EQ(plain->steps + flagged->steps + noBit0->steps, 3);
    list.OnMessage(5, 8);
    EXPECT_TRUE(plain->messages.empty());
    // The wanted flags 8 reach the item as 8 | 1 = 9. An item needs both bits: plain has 1 and
    // noBit0 has 8, so neither matches.
    EXPECT_EQ(flagged->messages, (std::vector<std::pair<int32_t, int32_t>>{{5, 9}}));
    EXPECT_TRUE(noBit0->messages.empty()) << "bit 0 is always wanted";
    // Here bit 0 is not added to the request, so noBit0 goes together with flagged. Both pointers
    // dangle from now on; only plain may still be used.
    list.DeleteMatching(8, 8);
    EXPECT_EQ(TestItem::deleted, 2);
    EXPECT_EQ(list.At(0), plain);
}

// The tile step carries an epsilon: just below an edge is the next tile.
TEST(WorldListTest, NormalisesPositionsIntoTiles) {
    struct Case {
        const char* name;
        int16_t tile;
        float offset;
        int16_t wantTile;
        float wantOffset;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // Tiles are 720 wide: -10 becomes tile -1 with 710, and 1500 becomes tile 2 with 1500 - 1440 =
    // 60. A value that is not finite keeps its tile and gets offset 0. At the ends of the int16
    // range the tile stops and the offset keeps the rest: from 32765 with 7200, two steps reach
    // 32767 and leave 5760.
    const Case cases[] = {
        {"negative", 0, -10.0f, -1, 710.0f},
        {"below an edge", 0, 719.95f, 1, -0.05f},
        {"inside", 3, 100.0f, 3, 100.0f},
        {"several tiles", 0, 1500.0f, 2, 60.0f},
        {"exactly on an edge", 0, -720.0f, -1, 0.0f},
        {"not a number", 4, nan, 4, 0.0f},
        {"infinite", 4, inf, 4, 0.0f},
        {"minus infinite", 4, -inf, 4, 0.0f},
        {"top tile", 32767, 2160.0f, 32767, 2160.0f},
        {"bottom tile", -32768, -10.0f, -32768, -10.0f},
        {"past the top", 32765, 7200.0f, 32767, 7200.0f - 2 * 720.0f},
        {"far beyond", 0, 3.0e30f, 32767, 3.0e30f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MapPosition position;
        // Both axes get the same input, so a mistake in just one of them shows.
        position.tileX = c.tile;
        position.x = c.offset;
        position.tileY = c.tile;
        position.y = c.offset;
        position.Normalise();
        EXPECT_EQ(position.tileX, c.wantTile);
        EXPECT_EQ(position.tileY, c.wantTile);
        // The tolerance grows with the value: a fixed one would be far below float precision at
        // 3.0e30, while the added 1e-3 covers expected offsets of 0.
        EXPECT_NEAR(position.x, c.wantOffset, std::abs(c.wantOffset) * 1e-6f + 1e-3f);
        EXPECT_NEAR(position.y, c.wantOffset, std::abs(c.wantOffset) * 1e-6f + 1e-3f);
        EXPECT_EQ(position.dirty, 1);
    }
}

TEST(WorldListTest, GridFindsItemsByEveryTileTheyTouch) {
    WorldList list(true);
    TestItem wide(kTestKey, 0), point(kTestKey, 0);
    wide.bounds.minX = -10.0f;   // tile -1
    wide.bounds.maxX = 800.0f;   // tile 1
    wide.bounds.maxY = 719.95f;  // tile 1
    list.AddItem(&wide);
    list.AddItem(&point);
    ASSERT_NE(list.Grid(), nullptr);
    // Three tiles across (-1 to 1) times two down (0 and 1) make 6; the point item lies on (0, 0),
    // which is already among them.
    EXPECT_EQ(list.Grid()->TileCount(), 6u);
    ASSERT_NE(list.Grid()->ItemsAt(0, 0), nullptr);
    EXPECT_EQ(list.Grid()->ItemsAt(0, 0)->size(), 2u);
    ASSERT_NE(list.Grid()->ItemsAt(-1, 1), nullptr);
    EXPECT_EQ(list.Grid()->ItemsAt(-1, 1)->count(&wide), 1u);
    // A tile without items gives null rather than an empty set, so callers must test the pointer
    // first.
    EXPECT_EQ(list.Grid()->ItemsAt(2, 0), nullptr);
    list.RemoveItem(&wide);
    // Tiles emptied by the removal are dropped; (0, 0) stays because the point item is still on
    // it.
    EXPECT_EQ(list.Grid()->TileCount(), 1u);
    list.RemoveItem(&point);
    EXPECT_EQ(list.Grid()->TileCount(), 0u);
}

TEST(WorldListTest, EmptyFormatAIsTheBareBlock) {
    WorldList list;
    // The length 0x0c does not count its own four bytes: 4 for the marker, 4 for the version and 4
    // for the closing -1.
    EXPECT_EQ(ToHex(Written([&](TStream& s) { list.SaveRecordA(s); })), "0c 00 00 00 eb ce ed fe 01 00 00 00 ff ff ff ff");
}

// Block length 0x18; record: index 0, length 4, the item's int; then -1.
const char* const kFormatAOne = "18 00 00 00 eb ce ed fe 01 00 00 00  00 00 00 00 04 00 00 00 44 33 22 11  ff ff ff ff";

TEST(WorldListTest, FormatARoundTripsByteForByte) {
    WorldList list;
    // Format A fills items that are already in the list, so the item must be at index 0, with the
    // format's own key, before the load.
    TestItem item(WorldList::kFormatAKey, 0);
    ASSERT_EQ(list.AddItem(&item), 0);
    const std::vector<uint8_t> bytes = Hex(kFormatAOne);
    EXPECT_EQ(ReadFrom(bytes, [&](TStream& s) { list.LoadRecordA(s); }), int32_t(bytes.size()));
    EXPECT_EQ(item.value, 0x11223344);
    EXPECT_EQ(ToHex(Written([&](TStream& s) { list.SaveRecordA(s); })), ToHex(bytes));
    // Items of other keys are not saved.
    TestItem other(kTestKey, 5);
    list.AddItem(&other);
    EXPECT_EQ(ToHex(Written([&](TStream& s) { list.SaveRecordA(s); })), ToHex(bytes));
    list.RemoveItem(&other);
    list.RemoveItem(&item);
}

// A record whose index holds another key's item is skipped whole, the next
// one is read, and the stream ends up past the block whatever the records.
TEST(WorldListTest, FormatASkipsRecordsOfOtherKeysAndStopsAtBadOnes) {
    struct Case {
        const char* name;
        const char* records;  // after the version
        int32_t want0;
        int32_t want2;
    };
    // The list holds another key's item at 0 and a format A item at 2. Apart from the first case,
    // a bad record comes first and ends the load, so a good record for index 2 behind it leaves
    // the value at 0. The bad indices include -2, which is negative but not the -1 that closes a
    // list, and the bad lengths are 64, beyond the block, and -4.
    const Case cases[] = {
        {"other key skipped", "00 00 00 00 08 00 00 00 01 00 00 00 01 00 00 00  02 00 00 00 04 00 00 00 07 00 00 00 ff ff ff ff", 0, 7},
        {"index at the count ends", "06 00 00 00 04 00 00 00 09 00 00 00  02 00 00 00 04 00 00 00 07 00 00 00 ff ff ff ff", 0, 0},
        {"negative index ends", "fe ff ff ff 04 00 00 00 09 00 00 00  02 00 00 00 04 00 00 00 07 00 00 00 ff ff ff ff", 0, 0},
        {"huge index ends", "ff ff ff 7f 04 00 00 00 09 00 00 00  02 00 00 00 04 00 00 00 07 00 00 00 ff ff ff ff", 0, 0},
        {"record past the block ends", "02 00 00 00 40 00 00 00 07 00 00 00  ff ff ff ff 00 00 00 00 00 00 00 00", 0, 0},
        {"negative length ends", "02 00 00 00 fc ff ff ff 07 00 00 00  ff ff ff ff 00 00 00 00 00 00 00 00", 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WorldList list;
        TestItem other(kTestKey, 0), mine(WorldList::kFormatAKey, 0);
        list.AddItem(&other);
        list.AddItem(&mine);
        std::vector<uint8_t> records = Hex(c.records);
        std::vector<uint8_t> bytes = Hex("00 00 00 00 eb ce ed fe 01 00 00 00");
        bytes.insert(bytes.end(), records.begin(), records.end());
        // Taken before the trailing bytes are added, and without the length field itself: the
        // first case has 12 + 32 = 44 bytes, so its length is 40. Patching the lowest byte is
        // enough while the blocks stay under 256 bytes.
        const uint32_t length = uint32_t(bytes.size() - 4);
        bytes[0] = uint8_t(length);
        bytes.insert(bytes.end(), {0xaa, 0xbb, 0xcc, 0xdd});  // what follows the block
        // The size now includes the four bytes that follow the block, so this position is exactly
        // the block's end, also when a record stopped the load early.
        EXPECT_EQ(ReadFrom(bytes, [&](TStream& s) { list.LoadRecordA(s); }), int32_t(bytes.size() - 4));
        EXPECT_EQ(other.value, c.want0);
        EXPECT_EQ(mine.value, c.want2);
        list.RemoveItem(&other);
        list.RemoveItem(&mine);
    }
}

// Version 5, stamp 7; the item at 2 with its KUID <kuid:12345:678:3> and
// int; then the state section with the item's partial int.
const char* const kFormatBOne =
    "05 00 00 00 07 00 00 00"
    " 02 00 00 00 69 74 73 74 a6 02 00 00 39 30 00 06 04 00 00 00 44 33 22 11"
    " ff ff ff ff"
    " 20 00 00 00 eb ce ed fe 05 00 00 00 07 00 00 00"
    " 02 00 00 00 69 74 73 74 04 00 00 00 88 77 66 55"
    " ff ff ff ff";

TEST(WorldListTest, FormatBCreatesThroughTheFactoryAndRoundTripsByteForByte) {
    // The state flag on the made items is what lets the save below select them and write the state
    // section too.
    TestFactory factory(kTestKey, 1 | WorldList::kStateFlag);
    WorldList list(false, 0x5150);
    // The key appears as 69 74 73 74 because FourCC puts its first character in the highest byte
    // and the stream stores the lowest first. The state block's length 0x20 is marker, version and
    // stamp (12), one record (16) and the closing -1 (4).
    const std::vector<uint8_t> bytes = Hex(kFormatBOne);
    EXPECT_EQ(ReadFrom(bytes, [&](TStream& s) { list.LoadFormatB(s, true, WorldList::kStateFlag); }),
              int32_t(bytes.size()));
    auto* item = dynamic_cast<TestItem*>(list.At(2));
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->value, 0x11223344);
    // This value comes from the state section, the one above from the item's record, so both parts
    // were read into the same item.
    EXPECT_EQ(item->partial, 0x55667788);
    EXPECT_EQ(factory.seenStamp, 7u);
    EXPECT_EQ(factory.seenKUID, KUID(12345, 678, 3));
    EXPECT_EQ(factory.seenContext, 0x5150u);
    EXPECT_EQ(list.GetListStamp(), 7u);
    EXPECT_EQ(CurrentWorldListStreamState().listStamp, 0u) << "visible only while an item loads";
    const uint32_t state = WorldList::kStateFlag;
    // Matching bytes also show that the stamp 7 and the item's index 2 were kept from the load.
    EXPECT_EQ(ToHex(Written([&](TStream& s) { list.SaveMatching(s, state, state); })), ToHex(bytes));

    // Loaded again, the item of the same key reads the record itself.
    ReadFrom(bytes, [&](TStream& s) { list.LoadFormatB(s, false, 0); });
    // The same pointer as before: the item was reused, not deleted and made anew.
    EXPECT_EQ(list.At(2), item);
}

TEST(WorldListTest, FormatBVersionsOutsideOneToFiveReadNothingFurther) {
    for (const char* version : {"06 00 00 00", "00 00 00 00", "ff ff ff ff"}) {
        SCOPED_TRACE(version);
        TestFactory factory;
        WorldList list;
        std::vector<uint8_t> bytes = Hex(kFormatBOne);
        const std::vector<uint8_t> v = Hex(version);
        // Everything after the version stays well formed, so an empty list can be due to nothing
        // but the version.
        std::copy(v.begin(), v.end(), bytes.begin());
        // Four bytes is the version alone; the stamp behind it is not taken either, so the list's
        // stamp stays 0.
        EXPECT_EQ(ReadFrom(bytes, [&](TStream& s) { list.LoadFormatB(s, true, 0); }), 4);
        EXPECT_EQ(list.Count(), 0);
        EXPECT_EQ(list.GetListStamp(), 0u);
    }
}

// A bad index ends the load: the record after it is not read.
TEST(WorldListTest, FormatBStopsAtIndicesOutsideTheTable) {
    // As int32 these are -2, 0x100000 (the limit itself), the largest value and the most negative
    // one.
    for (const char* index : {"fe ff ff ff", "00 00 10 00", "ff ff ff 7f", "00 00 00 80"}) {
        SCOPED_TRACE(index);
        TestFactory factory;
        WorldList list;
        // The second record is a valid one for index 0; had the load gone on, the count would not
        // be 0.
        const std::string text = std::string("05 00 00 00 07 00 00 00 ") + index +
                                 " 69 74 73 74 a6 02 00 00 39 30 00 06 04 00 00 00 44 33 22 11"
                                 " 00 00 00 00 69 74 73 74 a6 02 00 00 39 30 00 06 04 00 00 00 44 33 22 11"
                                 " ff ff ff ff";
        ReadFrom(Hex(text), [&](TStream& s) { list.LoadFormatB(s, true, 0); });
        EXPECT_EQ(list.Count(), 0);
    }
}

// Below the limit a far index is placed (the table grows to it).
TEST(WorldListTest, FormatBPlacesAnIndexJustBelowTheLimit) {
    TestFactory factory;
    WorldList list;
    const std::string text =
        "05 00 00 00 07 00 00 00 ff ff 0f 00 69 74 73 74 a6 02 00 00 39 30 00 06 04 00 00 00 44 33 22 11 ff ff ff ff";
    ReadFrom(Hex(text), [&](TStream& s) { list.LoadFormatB(s, true, 0); });
    // Count is one past the highest index, not the number of items: a single item at 0xfffff gives
    // 0x100000.
    EXPECT_EQ(list.Count(), WorldList::kMaxIndex);
    ASSERT_NE(list.At(WorldList::kMaxIndex - 1), nullptr);
}

TEST(WorldListTest, FormatBReplacesAnItemOfAnotherKeyAndSkipsUnknownKeys) {
    TestItem::deleted = 0;
    TestFactory factory;
    WorldList list;
    // The list owns the placed item from here on, and deletes it when the record for index 2 turns
    // out to have another key.
    ASSERT_TRUE(list.PlaceItem(2, new TestItem(WorldList::kFormatAKey, 0)));
    const std::string text =
        "05 00 00 00 07 00 00 00"
        " 02 00 00 00 69 74 73 74 a6 02 00 00 39 30 00 06 04 00 00 00 44 33 22 11"
        " 04 00 00 00 6e 6f 6e 65 a6 02 00 00 39 30 00 06 04 00 00 00 00 00 00 00"
        " 06 00 00 00 69 74 73 74 ff ff ff ff ff ff ff ff 04 00 00 00 05 00 00 00"
        " ff ff ff ff";
    ReadFrom(Hex(text), [&](TStream& s) { list.LoadFormatB(s, false, 0); });
    // Just the replaced item; the unknown key at 4 made nothing that would need deleting.
    EXPECT_EQ(TestItem::deleted, 1);
    ASSERT_NE(list.At(2), nullptr);
    EXPECT_EQ(list.At(2)->GetFactoryKey(), kTestKey);
    EXPECT_EQ(list.At(4), nullptr) << "no factory has that key";
    // The record after the unknown key is still read, because the data length tells the load how
    // far to step over.
    ASSERT_NE(list.At(6), nullptr);
    EXPECT_EQ(static_cast<TestItem*>(list.At(6))->value, 5);
}

TEST(WorldListTest, FormatBDataLengthsAreBounded) {
    // As int32 these are 16777216, -1 and 64, while only 8 bytes follow the length: the item's int
    // and the closing -1.
    for (const char* length : {"00 00 00 01", "ff ff ff ff", "40 00 00 00"}) {
        SCOPED_TRACE(length);
        TestFactory factory;
        WorldList list;
        const std::string text = std::string("05 00 00 00 07 00 00 00 00 00 00 00 69 74 73 74 a6 02 00 00 39 30 00 06 ") +
                                 length + " 44 33 22 11 ff ff ff ff";
        ReadFrom(Hex(text), [&](TStream& s) { list.LoadFormatB(s, true, 0); });
        // The key has a factory and the index is valid, so the length alone keeps an item from
        // being placed.
        EXPECT_EQ(list.Count(), 0);
    }
}

}  // namespace

// The chained hash tables: the text hash written out by hand, first-entry-wins
// inserts, random runs against std::map, and the intrusive table's walk.
#include "script/utils/FrameMemory.h"
#include "script/utils/HashTable.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

// The hash starts at 0 and for each character multiplies by 3 and adds it as a signed byte: "ab"
// gives 97 * 3 + 98 = 389. Plain char is unsigned on some platforms, so bytes from 0x80 up are
// what pins the sign: "a\x80" gives 291 - 128 = 163.
TEST(HashTableTest, TextHashTakesCharactersAsSignedBytes)
{
    struct {
        const char* text;
        std::uint32_t hash;
    } cases[] = {
        {"", 0},
        {"a", 97},
        {"ab", 97 * 3 + 98},
        {"Init", ((73u * 3 + 110) * 3 + 105) * 3 + 116},
        {"\xFF", 0xFFFFFFFFu},               // -1
        {"a\x80", 97u * 3 - 128},            // -128
    };
    for (const auto& c : cases) EXPECT_EQ(Utils::HashText(c.text), c.hash) << c.text;
}

TEST(HashTableTest, ExistingTextKeyKeepsTheFirstEntry)
{
    Utils::HashTable<int> table(61);
    std::string again = "Foo";  // equal text at another address
    EXPECT_TRUE(table.InsertString("Foo", 1));
    EXPECT_FALSE(table.InsertString(again.c_str(), 2));
    ASSERT_NE(table.FindString("Foo"), nullptr);
    // The refused insert must not have replaced the value either.
    EXPECT_EQ(*table.FindString("Foo"), 1);
    EXPECT_EQ(table.Count(), 1u);
    EXPECT_EQ(table.FindString("foo"), nullptr);  // keys compare byte by byte
    // A null key is refused on insert and simply not found on lookup, without being hashed.
    EXPECT_FALSE(table.InsertString(nullptr, 3));
    EXPECT_EQ(table.FindString(nullptr), nullptr);
}

TEST(HashTableTest, ClearAndFreeLeaveAReusableTable)
{
    Utils::HashTable<int> table(31);
    EXPECT_EQ(table.FindInt(4), nullptr);  // no buckets yet
    // 100 keys in 31 buckets, so Clear has to empty chains and not just single entries.
    for (std::uint32_t k = 0; k < 100; ++k) ASSERT_TRUE(table.InsertInt(k, int(k)));
    table.Clear();
    EXPECT_EQ(table.Count(), 0u);
    EXPECT_EQ(table.FindInt(4), nullptr);
    ASSERT_TRUE(table.InsertInt(4, 40));
    table.Free();
    EXPECT_EQ(table.FindInt(4), nullptr);
    // After Free the buckets are gone, and the next insert has to create them again.
    ASSERT_TRUE(table.InsertInt(4, 41));
    EXPECT_EQ(*table.FindInt(4), 41);

    // With no buckets there is no place for a key, and taking a remainder by 0 must be avoided.
    Utils::HashTable<int> none(0);
    EXPECT_FALSE(none.InsertInt(1, 1));
    EXPECT_EQ(none.FindInt(1), nullptr);
}

// Short keys over a small alphabet so chains hold several keys each.
TEST(HashTableTest, RandomTextRunMatchesMap)
{
    std::mt19937 random(61);
    // key dies at the end of each round, so inserted keys are copied here, where they last as long
    // as the table needs them.
    Utils::FrameMemory keys;
    Utils::HashTable<int> table(61);
    std::map<std::string, int> model;
    for (int i = 0; i < 20000; ++i) {
        std::string key;
        // One to four characters out of four give 340 possible keys for 61 buckets. The hex escape
        // ends before z, which is no hex digit, so \x80 is one negative byte.
        for (std::size_t n = 1 + random() % 4; n > 0; --n) key += "ab\x80z"[random() % 4];
        const unsigned op = random() % 5;
        if (op < 2) {
            // emplace also keeps the first entry, so both sides must agree on whether the key was
            // new.
            bool fresh = model.emplace(key, i).second;
            ASSERT_EQ(table.InsertString(keys.StrDup(key.c_str()), i), fresh) << key;
        } else if (op == 2) {
            ASSERT_EQ(table.RemoveString(key.c_str()), model.erase(key) == 1) << key;
            ASSERT_EQ(table.FindString(key.c_str()), nullptr) << key;
        } else {
            auto it = model.find(key);
            int* found = table.FindString(key.c_str());
            ASSERT_EQ(found != nullptr, it != model.end()) << key;
            if (found) {
                ASSERT_EQ(*found, it->second);
            }
        }
        ASSERT_EQ(table.Count(), model.size());
    }
}

TEST(HashTableTest, RandomIntegerRunMatchesMap)
{
    std::mt19937 random(97);
    Utils::HashTable<const void*> table(97);
    std::map<std::uint32_t, const void*> model;
    for (int i = 0; i < 20000; ++i) {
        // Neighbouring keys share a bucket (key / 2); some use the top bit.
        std::uint32_t key = random() % 600 + (random() % 4 == 0 ? 0x80000000u : 0);
        const void* value = &model + i;
        const unsigned op = random() % 5;
        if (op < 2) {
            bool fresh = model.emplace(key, value).second;
            ASSERT_EQ(table.InsertInt(key, value), fresh) << key;
        } else if (op == 2) {
            ASSERT_EQ(table.RemoveInt(key), model.erase(key) == 1) << key;
            ASSERT_EQ(table.FindInt(key), nullptr) << key;
        } else {
            auto it = model.find(key);
            // The result points at the stored value, so a missing key and a stored null can be
            // told apart.
            const void** found = table.FindInt(key);
            ASSERT_EQ(found != nullptr, it != model.end()) << key;
            if (found) {
                ASSERT_EQ(*found, it->second);
            }
        }
    }
    EXPECT_EQ(table.Count(), model.size());
}

// A node ordered by its key. Compare casts without a check, so it must only meet other Symbols; it
// compares instead of subtracting, which cannot overflow.
class Symbol : public Utils::IHashNode {
public:
    explicit Symbol(int key) : key(key) {}
    std::uint32_t HashValue() const override { return static_cast<std::uint32_t>(key) * 7; }
    int Compare(const IHashNode& other) const override
    {
        int o = static_cast<const Symbol&>(other).key;
        return key < o ? -1 : key > o ? 1 : 0;
    }
    int key;
};

TEST(HashTableTest, IntrusiveTableWalksBucketsInOrder)
{
    constexpr std::uint32_t kBuckets = 13;
    std::mt19937 random(31);
    // Owns the nodes, while the table links to them by address. Growing the vector moves the
    // owners and not the nodes.
    std::vector<std::unique_ptr<Symbol>> symbols;
    Utils::IntrusiveHashTable table(kBuckets);
    // The set sorts by bucket and then key, as the table is expected to walk. With 13 buckets,
    // keys 2 and 15 hash to 14 and 105, both in bucket 1, and 2 comes first.
    std::set<std::pair<std::uint32_t, int>> model;  // (bucket, key): the walk order
    for (int i = 0; i < 3000; ++i) {
        int key = static_cast<int>(random() % 500);
        symbols.push_back(std::make_unique<Symbol>(key));
        bool fresh = model.emplace(static_cast<std::uint32_t>(key) * 7 % kBuckets, key).second;
        ASSERT_EQ(table.Insert(symbols.back().get()), fresh) << key;
        // A refused duplicate was not linked, so it can be destroyed at once.
        if (!fresh) symbols.pop_back();
    }
    EXPECT_EQ(table.Count(), model.size());

    std::vector<std::pair<std::uint32_t, int>> walked;
    for (auto it = table.Begin(); !it.AtEnd(); table.Next(it))
        walked.emplace_back(static_cast<std::uint32_t>(it.bucket), static_cast<Symbol*>(it.Node())->key);
    EXPECT_EQ(walked, (std::vector<std::pair<std::uint32_t, int>>(model.begin(), model.end())));

    for (int key = 0; key < 500; ++key) {
        // The probe is only compared against and never inserted, so it may live on the stack.
        Symbol probe(key);
        auto it = table.Find(probe);
        bool present = model.count({static_cast<std::uint32_t>(key) * 7 % kBuckets, key}) > 0;
        ASSERT_EQ(!it.AtEnd(), present) << key;
        if (present) {
            EXPECT_EQ(static_cast<Symbol*>(it.Node())->key, key);
        } else {
            // A failed search gives the same end position as a finished walk, with bucket -1.
            EXPECT_EQ(it.bucket, -1);
        }
    }
}

TEST(HashTableTest, EmptyIntrusiveTableHasOnlyTheEnd)
{
    Utils::IntrusiveHashTable table(31);
    auto it = table.Begin();
    EXPECT_TRUE(it.AtEnd());
    EXPECT_EQ(it.bucket, -1);
    // Advancing from the end has to stay there and not start over at bucket 0.
    table.Next(it);
    EXPECT_TRUE(it.AtEnd());
    Symbol probe(1);
    EXPECT_TRUE(table.Find(probe).AtEnd());
    EXPECT_FALSE(table.Insert(nullptr));
}

}  // namespace

// Intrusive list links: insertion at the front, unlinking, and the links'
// behaviour when their objects or their list go away.
#include "core/ListLink.h"

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <vector>

namespace {

// The link is built with its item's own address, which GetOwner hands back, and the list points at
// the link inside the item. An item must therefore stay at one address while it is linked.
struct Item {
    int id;
    ListLink<Item> link{this};
    explicit Item(int i) : id(i) {}
};

// Walks the list both ways, checking every link against its neighbours, and
// gives the ids front to back.
std::vector<int> Ids(const ListHead<Item>& list) {
    std::vector<int> ids;
    // Trails one link behind the walk, so each Previous can be compared with the link just
    // visited. It starts as null because the first link has nothing before it.
    const ListLink<Item>* previous = nullptr;
    for (ListLink<Item>* l = list.First(); l; l = l->Next()) {
        EXPECT_EQ(l->List(), &list);
        EXPECT_EQ(l->Previous(), previous);
        ids.push_back(l->GetOwner()->id);
        previous = l;
    }
    // After the loop this is the final link visited, or null if the list was empty, so Last is
    // checked in both cases.
    EXPECT_EQ(list.Last(), previous);
    return ids;
}

void ExpectUnlinked(const ListLink<Item>& link) {
    EXPECT_FALSE(link.IsLinked());
    EXPECT_EQ(link.Previous(), nullptr);
    EXPECT_EQ(link.Next(), nullptr);
    EXPECT_EQ(link.List(), nullptr);
}

TEST(ListLink, InsertFrontPutsTheNewestFirst) {
    ListHead<Item> list;
    Item a(1), b(2), c(3);
    InsertFront(list, a.link);
    EXPECT_EQ(list.First(), &a.link);
    EXPECT_EQ(list.Last(), &a.link);
    InsertFront(list, b.link);
    InsertFront(list, c.link);
    EXPECT_EQ(Ids(list), std::vector<int>({3, 2, 1}));
    EXPECT_EQ(list.Last(), &a.link);
}

struct UnlinkCase {
    const char* name;
    int count;   // items inserted, ids 1..count (so the list reads count..1)
    int unlink;  // id to unlink
    std::vector<int> after;
};

// GoogleTest finds this by argument-dependent lookup and shows the case's name when it prints the
// parameter.
void PrintTo(const UnlinkCase& c, std::ostream* os) { *os << c.name; }

class ListLinkUnlink : public ::testing::TestWithParam<UnlinkCase> {};

TEST_P(ListLinkUnlink, KeepsTheRestChained) {
    const UnlinkCase& c = GetParam();
    ListHead<Item> list;
    // Held by pointer because a growing vector would relocate items stored by value, while the
    // list keeps the addresses of their links.
    std::vector<std::unique_ptr<Item>> items;
    for (int id = 1; id <= c.count; ++id) {
        items.push_back(std::make_unique<Item>(id));
        InsertFront(list, items.back()->link);
    }
    // Ids start at 1, so id n sits at index n - 1, and unlink must lie in 1..count. For "Middle",
    // id 2 is items[1]; taking it out of 3, 2, 1 leaves 3, 1.
    ListLink<Item>& target = items[c.unlink - 1]->link;
    target.Unlink();
    ExpectUnlinked(target);
    EXPECT_EQ(Ids(list), c.after);
    EXPECT_EQ(list.IsEmpty(), c.after.empty());
}

// The names give the place in the list, not the order of insertion: with three items "First"
// unlinks id 3, the newest.
const UnlinkCase kUnlinkCases[] = {
    {"OnlyLink", 1, 1, {}},
    {"First", 3, 3, {2, 1}},
    {"Middle", 3, 2, {3, 1}},
    {"Last", 3, 1, {3, 2}},
};

// The name becomes part of the test's name, so it must be unique here and hold only letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P(Cases, ListLinkUnlink, ::testing::ValuesIn(kUnlinkCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ListLink, UnlinkingAnUnlinkedLinkChangesNothing) {
    ListHead<Item> list;
    Item a(1), b(2), loose(9);
    InsertFront(list, a.link);
    InsertFront(list, b.link);
    loose.link.Unlink();
    ExpectUnlinked(loose.link);
    EXPECT_EQ(Ids(list), std::vector<int>({2, 1}));

    a.link.Unlink();
    // The second call finds the link already out of its list and must leave b chained.
    a.link.Unlink();
    EXPECT_EQ(Ids(list), std::vector<int>({2}));
    EXPECT_EQ(loose.link.GetOwner(), &loose);
}

// Inserting a chained link moves it; its old list stays whole.
TEST(ListLink, InsertingAChainedLinkMovesIt) {
    ListHead<Item> one, two;
    Item a(1), b(2), c(3);
    InsertFront(one, a.link);
    InsertFront(one, b.link);
    InsertFront(one, c.link);

    // Here a is the last link of 3, 2, 1, so the move also has to give the list a new last link,
    // b.
    InsertFront(one, a.link);
    EXPECT_EQ(Ids(one), std::vector<int>({1, 3, 2}));

    // Now c sits between a and b, and moving it to the other list must join those two.
    InsertFront(two, c.link);
    EXPECT_EQ(Ids(one), std::vector<int>({1, 2}));
    EXPECT_EQ(Ids(two), std::vector<int>({3}));
}

TEST(ListLink, ObjectLeavesItsListWhenDestroyed) {
    ListHead<Item> list;
    Item a(1), c(3);
    InsertFront(list, a.link);
    {
        // Scoped so that b is destroyed while it is chained between c and a, which must then
        // become neighbours.
        Item b(2);
        InsertFront(list, b.link);
        InsertFront(list, c.link);
        EXPECT_EQ(Ids(list), std::vector<int>({3, 2, 1}));
    }
    EXPECT_EQ(Ids(list), std::vector<int>({3, 1}));
}

TEST(ListLink, LinksOutliveTheirList) {
    // Declared outside the block so that the links are still alive when the list's destructor
    // runs.
    Item a(1), b(2);
    {
        ListHead<Item> list;
        InsertFront(list, a.link);
        InsertFront(list, b.link);
    }
    ExpectUnlinked(a.link);
    ExpectUnlinked(b.link);
    a.link.Unlink();  // must not touch the gone head
}

}  // namespace

// Soup objects: NoTag, value cores, the container's entries (lookups, index,
// duplicates, swap, sort), the deep copy and reference counting of trees.
#include "soup/Soup.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

using Ryn::PString;

// A value node whose life the test can watch.
class Probe : public ACSChunk {
public:
    // The int belongs to the test and must outlive each probe that points at it. Construction adds
    // one and destruction takes one away, so the int always reads as the number of probes still
    // alive.
    explicit Probe(int* alive) : alive_(alive) { ++*alive_; }
    ~Probe() override { --*alive_; }
    int32_t GetType() override { return kTagRaw; }

private:
    int* alive_;
};

// The size counts the closing NUL, so Text("12") is a core of 3 bytes. TextOf depends on that NUL
// to find the end.
MPPtr<ACSRawDataCore> Text(const char* text) {
    return ACSRawDataCore::CreateCopy(uint32_t(std::strlen(text) + 1), text);
}

// The node is the only holder of its core here, and the returned pointer is the only holder of the
// node. Tests that check reference counts start from that 1.
MPPtr<ACSChunk> Value(const char* text) { return MakeMP<TDBDataTag>(kTagText, Text(text)); }

// Reads up to the first NUL and ignores GetDataSize, so it suits terminated text only. A node with
// no bytes gives an empty string, the same answer as a node holding just a NUL.
std::string TextOf(const MPPtr<ACSChunk>& node) {
    const uint8_t* data = node->GetData();
    return data ? std::string(reinterpret_cast<const char*>(data)) : std::string();
}

// GetTagAt overwrites name and node on each pass. The last node reference is dropped when the
// function returns, so calling this does not disturb later reference counts.
std::vector<std::string> Names(ACSChunk* container) {
    std::vector<std::string> names;
    PString name;
    MPPtr<ACSChunk> node;
    for (int32_t i = 0; i < container->CountTags(); ++i) {
        container->GetTagAt(i, name, node);
        names.emplace_back(name.c_str());
    }
    return names;
}

// "name=value" for each entry of a container of text values.
std::vector<std::string> Entries(ACSChunk* container) {
    // Order, duplicates and the pairing of name and value all show in the result, so one vector
    // comparison checks the three together.
    std::vector<std::string> entries;
    PString name;
    MPPtr<ACSChunk> node;
    for (int32_t i = 0; i < container->CountTags(); ++i) {
        container->GetTagAt(i, name, node);
        entries.push_back(std::string(name.c_str()) + "=" + TextOf(node));
    }
    return entries;
}

TEST(NoTag, IsOneSharedUntypedNode) {
    MPPtr<ACSChunk> a = NoTag::Get();
    MPPtr<ACSChunk> b = NoTag::Get();
    ASSERT_TRUE(a);
    EXPECT_EQ(a, b);
    EXPECT_TRUE(NoTag::Is(a.Get()));
    EXPECT_FALSE(NoTag::Is(nullptr));
    EXPECT_EQ(a->GetType(), kTagNone);

    // The shared node has holders besides a and b, so the test compares against the count it finds
    // instead of expecting a fixed number.
    const int32_t before = a->GetRefCount();
    MPPtr<ACSChunk> c = NoTag::Get();
    EXPECT_EQ(a->GetRefCount(), before + 1);
    // Releasing by hand drops the reference now. Left to the end of the scope, it would still be
    // counted in the next check.
    c.Release();
    EXPECT_EQ(a->GetRefCount(), before);

    TDBContainerTag other;
    EXPECT_FALSE(NoTag::Is(&other));
}

// Every lookup that finds nothing answers NoTag, never null.
TEST(ACSChunk, LookupsThatFindNothingGiveNoTag) {
    MPPtr<ACSChunk> container = MakeMP<TDBContainerTag>();
    MPPtr<ACSChunk> filled = MakeMP<TDBContainerTag>();
    // The entry is a lower-case "x" while the table below asks for "X", so the row also checks
    // that lookups do not fold case.
    filled->AddTag(PString("x"), Value("1"));
    MPPtr<ACSChunk> data = Value("v");
    MPPtr<ACSChunk> bare = MakeMP<ACSChunk>();
    MPPtr<ACSChunk> none = NoTag::Get();

    struct Case {
        const char* what;
        // Plain pointers: the MPPtr variables above keep the nodes alive while the table is in
        // use.
        ACSChunk* node;
        const char* name;
    } cases[] = {
        {"empty container", container.Get(), "a"}, {"other name", filled.Get(), "X"},
        {"empty name", filled.Get(), ""},          {"data tag", data.Get(), "a"},
        {"bare chunk", bare.Get(), "a"},           {"NoTag", none.Get(), "a"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Both lookups are run into a list of owning pointers, so the same three checks apply to
        // each result.
        for (MPPtr<ACSChunk> found : {c.node->GetNamedTag(PString(c.name)), c.node->FindNamedTag(PString(c.name))}) {
            ASSERT_TRUE(found);
            EXPECT_TRUE(NoTag::Is(found.Get()));
            EXPECT_EQ(found->GetType(), kTagNone);
        }
        // A container lends NoTag too; other nodes send the reader to GetNamedTag.
        ACSChunk* lent = c.node->LendNamedTag(PString(c.name));
        // The first three rows are containers and must lend a node that is NoTag. The data tag,
        // the bare chunk and NoTag itself must lend null, so a caller has to tell null apart from
        // NoTag.
        EXPECT_EQ(lent != nullptr, c.node->GetType() == kTagContainer);
        EXPECT_TRUE(!lent || NoTag::Is(lent));
    }
}

TEST(ACSChunk, GetTagAtOutOfRangeGivesEmptyNameAndNoTag) {
    // With two entries the valid indexes are 0 and 1, so index 2 is the first one past the end.
    // The INT32 extremes catch index arithmetic that would wrap.
    MPPtr<ACSChunk> container = MakeMP<TDBContainerTag>();
    container->AddTag(PString("a"), Value("1"));
    container->AddTag(PString("b"), Value("2"));
    MPPtr<ACSChunk> data = Value("v");
    MPPtr<ACSChunk> bare = MakeMP<ACSChunk>();

    struct Case {
        ACSChunk* node;
        int32_t index;
    } cases[] = {
        {container.Get(), 2}, {container.Get(), -1},      {container.Get(), INT32_MIN},
        {container.Get(), INT32_MAX}, {data.Get(), 0}, {bare.Get(), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.index);
        // Both outputs start with a leftover value, because a failed read has to overwrite them
        // and not merely return false. A caller that ignores the result then sees an empty name
        // and NoTag, not the entry of an earlier read.
        PString name("stale");
        MPPtr<ACSChunk> node = Value("stale");
        EXPECT_FALSE(c.node->GetTagAt(c.index, name, node));
        EXPECT_TRUE(name.IsEmpty());
        EXPECT_TRUE(NoTag::Is(node.Get()));
    }
}

TEST(ACSChunk, BareAndDataNodesHaveNoEntriesAndIgnoreEdits) {
    MPPtr<ACSChunk> data = Value("v");
    MPPtr<ACSChunk> child = Value("c");
    data->AddTag(PString("a"), child);
    EXPECT_EQ(data->CountTags(), 0);
    EXPECT_TRUE(NoTag::Is(data->CreateTag(kTagContainer, nullptr).Get()));
    EXPECT_TRUE(NoTag::Is(data->CreateTag(kTagInts, Text("x")).Get()));
    // A count of 1 shows that the ignored AddTag kept no reference to the child.
    EXPECT_EQ(child->GetRefCount(), 1);

    MPPtr<ACSChunk> bare = MakeMP<ACSChunk>();
    EXPECT_EQ(bare->GetData(), nullptr);
    EXPECT_EQ(bare->GetDataSize(), 0u);
    // A bare chunk has nowhere to put a value, so SetData is ignored and the type stays kTagNone
    // instead of becoming kTagInts.
    bare->SetData(kTagInts, Text("x"));
    EXPECT_EQ(bare->GetType(), kTagNone);
    EXPECT_TRUE(NoTag::Is(bare->CreateTag(kTagText, nullptr).Get()));
}

TEST(TDBContainerTag, KeepsInsertionOrderAcrossBlocks) {
    MPPtr<ACSChunk> c = MakeMP<TDBContainerTag>();
    std::vector<std::string> expected;
    for (int i = 0; i < 30; ++i) {  // more than two blocks of 13
        std::string name = "t" + std::to_string(i);
        c->AddTag(PString(name), Value(name.c_str()));
        expected.push_back(name);
    }
    EXPECT_EQ(c->CountTags(), 30);
    EXPECT_EQ(Names(c.Get()), expected);
    EXPECT_EQ(TextOf(c->GetNamedTag(PString("t27"))), "t27");

    // Removing from the middle of a block and a whole block's worth keeps the others in order.
    for (int i : {14, 0, 13, 29}) {
        // With 13 entries to a block, t13 and t14 are the first two of the second block, t0 opens
        // the first and t29 ends the last. RemoveTag takes a node, so each name is looked up
        // first, and the local pointer keeps the node alive during the call.
        MPPtr<ACSChunk> node = c->GetNamedTag(PString("t" + std::to_string(i)));
        c->RemoveTag(node.Get());
        std::erase(expected, "t" + std::to_string(i));
    }
    EXPECT_EQ(Names(c.Get()), expected);
}

TEST(TDBContainerTag, NullNodeAddsNothing) {
    MPPtr<ACSChunk> c = MakeMP<TDBContainerTag>();
    // A null node is dropped, not stored as an empty entry or as NoTag, so the name "a" does not
    // appear either.
    c->AddTag(PString("a"), nullptr);
    EXPECT_EQ(c->CountTags(), 0);
}

TEST(TDBContainerTag, DuplicateNamesStayAndLookupFindsTheFirst) {
    MPPtr<ACSChunk> c = MakeMP<TDBContainerTag>();
    MPPtr<ACSChunk> first = Value("1");
    MPPtr<ACSChunk> second = Value("2");
    c->AddTag(PString("a"), first);
    c->AddTag(PString("b"), Value("b"));
    c->AddTag(PString("a"), second);
    EXPECT_EQ(c->CountTags(), 3);
    EXPECT_EQ(c->GetNamedTag(PString("a")), first);
    EXPECT_EQ(c->FindNamedTag(PString("a")), first);

    // RemoveTag matches the node, not the name. The third entry goes although the first has the
    // same name, which a removal by name would have taken instead.
    c->RemoveTag(second.Get());
    EXPECT_EQ(Entries(c.Get()), (std::vector<std::string>{"a=1", "b=b"}));
    EXPECT_EQ(second->GetRefCount(), 1);  // the entry's reference went with it

    // Names are exact: interned strings, case-sensitive.
    EXPECT_TRUE(NoTag::Is(c->GetNamedTag(PString("A")).Get()));
}

TEST(TDBContainerTag, RemoveTagOfAForeignNodeChangesNothing) {
    MPPtr<ACSChunk> c = MakeMP<TDBContainerTag>();
    c->AddTag(PString("a"), Value("1"));
    // Same text as the stored value but another node, which shows that entries are matched by
    // address and not by content.
    MPPtr<ACSChunk> foreign = Value("1");
    c->RemoveTag(foreign.Get());
    // NoTag is a real node, so the result of a failed lookup can be passed straight to RemoveTag
    // with no check, and nothing is removed.
    c->RemoveTag(NoTag::Get().Get());
    c->RemoveTag(nullptr);
    EXPECT_EQ(Entries(c.Get()), std::vector<std::string>{"a=1"});
}

TEST(TDBContainerTag, RemoveNamedEntryGoesByName) {
    MPPtr<TDBContainerTag> c = MakeMP<TDBContainerTag>();
    // One node sits under two names, so only the name can say which entry to drop. The first "b"
    // goes, "a" keeps the shared node, and the second "b" stays because one call removes one
    // entry.
    MPPtr<ACSChunk> shared = Value("s");
    c->AddTag(PString("a"), shared);
    c->AddTag(PString("b"), shared);
    c->AddTag(PString("b"), Value("2"));
    EXPECT_TRUE(c->RemoveNamedEntry(PString("b")));
    EXPECT_EQ(Entries(c.Get()), (std::vector<std::string>{"a=s", "b=2"}));
    EXPECT_FALSE(c->RemoveNamedEntry(PString("zz")));
}

TEST(TDBContainerTag, SwapTags) {
    struct Case {
        const char* what;
        const char* a;  // name of the entry whose node is a, or null for a foreign node
        const char* b;
        // Names keep their places and only the nodes trade: swapping the nodes of x and z in x=1,
        // y=2, z=3 gives x=3, y=2, z=1. If either node is not in the container, nothing moves.
        std::vector<std::string> expected;
    } cases[] = {
        {"both present", "x", "z", {"x=3", "y=2", "z=1"}},
        {"adjacent", "y", "x", {"x=2", "y=1", "z=3"}},
        {"b not present", "x", nullptr, {"x=1", "y=2", "z=3"}},
        {"a not present", nullptr, "y", {"x=1", "y=2", "z=3"}},
        {"same node", "y", "y", {"x=1", "y=2", "z=3"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MPPtr<ACSChunk> container = MakeMP<TDBContainerTag>();
        container->AddTag(PString("x"), Value("1"));
        container->AddTag(PString("y"), Value("2"));
        container->AddTag(PString("z"), Value("3"));
        MPPtr<ACSChunk> foreign = Value("9");
        // A null name in the table selects the foreign node, which is never added to the
        // container.
        MPPtr<ACSChunk> a = c.a ? container->GetNamedTag(PString(c.a)) : foreign;
        MPPtr<ACSChunk> b = c.b ? container->GetNamedTag(PString(c.b)) : foreign;
        container->SwapTags(a.Get(), b.Get());
        EXPECT_EQ(Entries(container.Get()), c.expected);
    }
}

// A node in several entries: the last entry holding it is the one swapped.
TEST(TDBContainerTag, SwapTagsTakesTheLastEntryOfARepeatedNode) {
    MPPtr<ACSChunk> container = MakeMP<TDBContainerTag>();
    MPPtr<ACSChunk> a = Value("A");
    MPPtr<ACSChunk> b = Value("B");
    container->AddTag(PString("p"), a);
    container->AddTag(PString("q"), b);
    container->AddTag(PString("r"), a);
    // The entries are p=A, q=B, r=A. The last one holding A is r, so q and r trade nodes. Taking
    // the first match would have given p=B, q=A, r=A.
    container->SwapTags(a.Get(), b.Get());
    EXPECT_EQ(Entries(container.Get()), (std::vector<std::string>{"p=A", "q=A", "r=B"}));
}

TEST(TDBContainerTag, SortTagsOrdersNamesByUnsignedBytes) {
    MPPtr<ACSChunk> c = MakeMP<TDBContainerTag>();
    // The byte 0xC3 is negative where char is signed and would then sort before "A"; compared as
    // unsigned it comes last. "a", "ab" and "abc" check that a prefix sorts ahead of the longer
    // name.
    for (const char* name : {"abc", "\xC3\xA9", "a", "B", "ab", "", "z", "A"}) {
        c->AddTag(PString(name), Value((std::string("v") + name).c_str()));
    }
    c->SortTags();
    // The empty name first; each value still under its own name.
    EXPECT_EQ(Entries(c.Get()), (std::vector<std::string>{"=v", "A=vA", "B=vB", "a=va", "ab=vab", "abc=vabc", "z=vz",
                                                          "\xC3\xA9=v\xC3\xA9"}));
}

TEST(TDBContainerTag, SortTagsAcrossBlocksKeepsEveryEntry) {
    MPPtr<ACSChunk> c = MakeMP<TDBContainerTag>();
    std::vector<std::string> expected;
    for (int i = 40; i > 0; --i) {
        // Adding 1000 gives each name four digits, from "1040" down to "1001", so byte order
        // equals numeric order. Without it "9" would sort after "10".
        std::string name = std::to_string(1000 + i);
        c->AddTag(PString(name), Value(name.c_str()));
        // Names arrive in descending order, so inserting each at the front builds the ascending
        // list the sort must produce. The 40 entries fill three blocks of 13 and one slot of a
        // fourth.
        expected.insert(expected.begin(), name + "=" + name);
    }
    c->SortTags();
    EXPECT_EQ(Entries(c.Get()), expected);
}

TEST(TDBContainerTag, CreateTagMakesContainersAndValues) {
    MPPtr<ACSChunk> c = MakeMP<TDBContainerTag>();
    MPPtr<ACSRawDataCore> core = Text("12");

    // The requested type decides what is made: kTagContainer gives an empty container even when a
    // core is passed along.
    MPPtr<ACSChunk> sub = c->CreateTag(kTagContainer, core);
    EXPECT_EQ(sub->GetType(), kTagContainer);
    EXPECT_EQ(sub->CountTags(), 0);
    EXPECT_EQ(sub->GetData(), nullptr);  // the core is ignored

    MPPtr<ACSChunk> value = c->CreateTag(kTagText, core);
    EXPECT_EQ(value->GetType(), kTagText);
    EXPECT_EQ(value->GetData(), core->Data());  // shared, not copied
    EXPECT_EQ(value->GetDataSize(), 3u);

    // A null core is accepted and gives a node with no bytes, so both the pointer and the size
    // have to read as empty.
    MPPtr<ACSChunk> untyped = c->CreateTag(kTagNone, nullptr);
    EXPECT_EQ(untyped->GetType(), kTagNone);
    EXPECT_EQ(untyped->GetData(), nullptr);
    EXPECT_EQ(untyped->GetDataSize(), 0u);
    EXPECT_EQ(c->CountTags(), 0);  // creating does not add
}

TEST(TDBDataTag, SetDataReplacesTypeAndCore) {
    MPPtr<ACSRawDataCore> core = Text("abc");
    TDBDataTag tag(kTagNone, nullptr);
    tag.SetData(kTagText, core);
    EXPECT_EQ(tag.GetType(), kTagText);
    EXPECT_EQ(tag.GetData(), core->Data());
    // Two holders: the local pointer and the tag. Setting a null core afterwards makes the tag let
    // go of its reference, which brings the count back to 1.
    EXPECT_EQ(core->GetRefCount(), 2);
    tag.SetData(kTagRaw, nullptr);
    EXPECT_EQ(tag.GetDataSize(), 0u);
    EXPECT_EQ(core->GetRefCount(), 1);
}

// A node holding its own bytes (after itself, or carved from an arena)
// rewrites them in place until it takes a core, which it then holds and
// gives back like a node made with one.
TEST(TDBDataTag, OwnBytesGiveWayToACore) {
    SoupArena arena;
    const std::string nine("123456789", 9);  // longer than a pointer
    const std::function<MPPtr<ACSChunk>(const std::string&)> makers[] = {
        [](const std::string& b) { return TDBDataTag::NewInline(kTagRaw, b.data(), uint32_t(b.size())); },
        [&arena](const std::string& b) { return arena.NewValue(kTagRaw, b.data(), b.size(), false); },
    };
    for (const auto& make : makers) {
        // Four bytes fit in the space of a pointer and nine do not, even where pointers are 8
        // bytes wide. Two makers with two sizes each give four runs.
        for (const std::string& bytes : {std::string("\x01\x02\x03\x04", 4), nine}) {
            MPPtr<ACSChunk> node = make(bytes);
            ASSERT_EQ(node->GetDataSize(), bytes.size());
            const std::string other(bytes.size(), 'z');
            // The replacement has exactly the length of the bytes it overwrites, so the node needs
            // no new storage.
            EXPECT_TRUE(node->RewriteValue(kTagRaw, other.data(), uint32_t(other.size())));
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(node->GetData()), node->GetDataSize()), other);

            MPPtr<ACSRawDataCore> core = Text("abc");
            node->SetData(kTagText, core);
            node->SetData(kTagText, core);  // the same core again
            // One reference is the local's and one the node's. Setting the same core a second time
            // must leave the count at 2: a 3 would mean a leaked reference, a 1 a lost one.
            EXPECT_EQ(core->GetRefCount(), 2);
            EXPECT_EQ(node->GetData(), core->Data());
            EXPECT_EQ(node->GetDataSize(), 4u);
            // Bytes of a core are shared: never rewritten.
            EXPECT_FALSE(node->RewriteValue(kTagText, "xyz", 4));
            EXPECT_EQ(TextOf(node), "abc");

            // Taking the core away does not bring back the bytes the node first held: data is null
            // and size is 0 from here on.
            node->SetData(kTagInts, nullptr);
            EXPECT_EQ(core->GetRefCount(), 1);
            EXPECT_EQ(node->GetData(), nullptr);
            EXPECT_EQ(node->GetDataSize(), 0u);
            // The node is given the core once more so that its own destruction, and not another
            // SetData, has to release it.
            node->SetData(kTagText, core);
            node.Release();
            EXPECT_EQ(core->GetRefCount(), 1);
        }
    }
}

TEST(ACSRawDataCore, CreateRefusesEmptyInput) {
    const uint8_t byte = 7;
    // Refusal is a null pointer, so a caller must test the result before using it. A zero size and
    // a null source are each enough to be refused.
    EXPECT_FALSE(ACSRawDataCore::Create(0, nullptr));
    EXPECT_FALSE(ACSRawDataCore::Create(4, nullptr));
    EXPECT_FALSE(ACSRawDataCore::Create(0, new uint8_t[4]));  // freed, not leaked (sanitizer build)
    EXPECT_FALSE(ACSRawDataCore::CreateCopy(0, &byte));
    EXPECT_FALSE(ACSRawDataCore::CreateCopy(1, nullptr));
    MPPtr<ACSChunk> owner = Value("x");
    EXPECT_FALSE(ACSRawDataCore::CreateBorrowed(0, &byte, owner));
    EXPECT_FALSE(ACSRawDataCore::CreateBorrowed(1, nullptr, owner));
    // A refused borrow must not keep the reference to the owner that a successful one would take.
    EXPECT_EQ(owner->GetRefCount(), 1);
}

TEST(ACSRawDataCore, CopyOwnsItsBytes) {
    char source[] = "abc";
    MPPtr<ACSRawDataCore> core = ACSRawDataCore::CreateCopy(4, source);
    // Changing the source after the copy is what tells the two apart: a core that pointed at the
    // array would now read "Xbc".
    source[0] = 'X';
    ASSERT_TRUE(core);
    EXPECT_EQ(core->Size(), 4u);
    EXPECT_NE(core->Data(), reinterpret_cast<const uint8_t*>(source));
    EXPECT_STREQ(reinterpret_cast<const char*>(core->Data()), "abc");
    EXPECT_EQ(core->GetRefCount(), 1);
}

TEST(ACSRawDataCore, BorrowedBytesKeepTheirOwnerAlive) {
    int alive = 0;
    MPPtr<ACSChunk> owner = MakeMP<Probe>(&alive);
    // The bytes are a local array and not part of the probe. The owner is simply what the core
    // keeps alive, so the test watches that reference alone.
    const uint8_t bytes[3] = {1, 2, 3};
    MPPtr<ACSRawDataCore> core = ACSRawDataCore::CreateBorrowed(3, bytes, owner);
    EXPECT_EQ(core->Data(), bytes);
    EXPECT_EQ(owner->GetRefCount(), 2);
    // The core is now the only holder of the probe, which is why alive stays 1 until the core goes
    // as well.
    owner.Release();
    EXPECT_EQ(alive, 1);
    core.Release();
    EXPECT_EQ(alive, 0);
}

TEST(ACSChunk, GetRawDataBorrowsTheNodesBytes) {
    MPPtr<ACSChunk> node = Value("hello");
    // The core points into the node's own bytes and holds a reference to the node in return. The
    // count of 2 is the local pointer plus the core.
    MPPtr<ACSRawDataCore> core = ACSChunk::GetRawData(node.Get());
    ASSERT_TRUE(core);
    EXPECT_EQ(core->Data(), node->GetData());
    EXPECT_EQ(core->Size(), 6u);
    EXPECT_EQ(node->GetRefCount(), 2);
    core.Release();
    EXPECT_EQ(node->GetRefCount(), 1);

    MPPtr<ACSChunk> empty = MakeMP<TDBDataTag>(kTagText, nullptr);
    // Where there are no bytes to borrow the answer is null, whether the node is an empty value, a
    // container or null itself, and no reference is taken.
    EXPECT_FALSE(ACSChunk::GetRawData(empty.Get()));
    EXPECT_EQ(empty->GetRefCount(), 1);
    EXPECT_FALSE(ACSChunk::GetRawData(MakeMP<TDBContainerTag>().Get()));
    EXPECT_FALSE(ACSChunk::GetRawData(nullptr));
}

TEST(CopyTree, ReplacesTheTargetsEntriesWithTheSources) {
    MPPtr<ACSChunk> source = MakeMP<TDBContainerTag>();
    source->AddTag(PString("b"), Value("1"));
    source->AddTag(PString("a"), Value("2"));
    source->AddTag(PString("b"), Value("3"));  // duplicates copy as they stand
    MPPtr<ACSChunk> target = MakeMP<TDBContainerTag>();
    // Twenty old entries take more than one block, so the copy has to clear all the target's
    // blocks and not only the first.
    for (int i = 0; i < 20; ++i) target->AddTag(PString("old" + std::to_string(i)), Value("x"));

    ACSChunk::CopyTree(target.Get(), source.Get());
    EXPECT_EQ(Entries(target.Get()), (std::vector<std::string>{"b=1", "a=2", "b=3"}));
}

TEST(CopyTree, IsDeepForContainersAndShallowForBytes) {
    MPPtr<ACSChunk> source = MakeMP<TDBContainerTag>();
    MPPtr<ACSChunk> sub = MakeMP<TDBContainerTag>();
    MPPtr<ACSChunk> leaf = Value("leaf");
    sub->AddTag(PString("leaf"), leaf);
    source->AddTag(PString("sub"), sub);
    source->AddTag(PString("empty"), MakeMP<TDBDataTag>(kTagText, nullptr));
    source->AddTag(PString("untyped"), MakeMP<TDBDataTag>(kTagNone, nullptr));
    MPPtr<ACSChunk> target = MakeMP<TDBContainerTag>();

    ACSChunk::CopyTree(target.Get(), source.Get());
    MPPtr<ACSChunk> copiedSub = target->GetNamedTag(PString("sub"));
    MPPtr<ACSChunk> copiedLeaf = copiedSub->GetNamedTag(PString("leaf"));
    // Both nodes are new objects in the copy, while the leaf's data pointer below is the same
    // address. Structure is duplicated and bytes are shared.
    EXPECT_NE(copiedSub, sub);
    EXPECT_EQ(copiedSub->GetType(), kTagContainer);
    EXPECT_NE(copiedLeaf, leaf);
    EXPECT_EQ(copiedLeaf->GetType(), kTagText);
    EXPECT_EQ(copiedLeaf->GetData(), leaf->GetData());  // the bytes are borrowed
    EXPECT_EQ(target->GetNamedTag(PString("empty"))->GetType(), kTagText);
    EXPECT_EQ(target->GetNamedTag(PString("empty"))->GetDataSize(), 0u);
    EXPECT_EQ(target->GetNamedTag(PString("untyped"))->GetType(), kTagNone);

    // Edits of the source's sub-soup do not reach the copy.
    sub->AddTag(PString("more"), Value("m"));
    EXPECT_EQ(copiedSub->CountTags(), 1);

    // The borrowed bytes keep the source's leaf alive after the source goes.
    const uint8_t* bytes = leaf->GetData();
    // The source holds sub and sub holds the leaf, and each also has a local pointer, so all three
    // must be released. After that the copied leaf's borrowed core is the last thing keeping the
    // original leaf alive.
    source.Release();
    sub.Release();
    leaf.Release();
    EXPECT_EQ(copiedLeaf->GetData(), bytes);
    EXPECT_EQ(TextOf(copiedLeaf), "leaf");
}

TEST(CopyTree, CopiesAValueIntoAValueNode) {
    MPPtr<ACSChunk> source = Value("v");
    MPPtr<ACSChunk> target = MakeMP<TDBDataTag>(kTagNone, nullptr);
    ACSChunk::CopyTree(target.Get(), source.Get());
    EXPECT_EQ(target->GetType(), kTagText);
    EXPECT_EQ(TextOf(target), "v");

    // An untyped source leaves the target's value alone.
    MPPtr<ACSChunk> untyped = MakeMP<TDBDataTag>(kTagNone, nullptr);
    // A source of type kTagNone with no value is skipped here, so the target stays a text node. As
    // an entry of a copied container, such a node still gets an entry of its own, as "untyped"
    // does in the deep copy test.
    ACSChunk::CopyTree(target.Get(), untyped.Get());
    EXPECT_EQ(target->GetType(), kTagText);
}

TEST(CopyTree, OntoItselfKeepsTheTree) {
    MPPtr<ACSChunk> tree = MakeMP<TDBContainerTag>();
    tree->AddTag(PString("a"), Value("1"));
    tree->AddTag(PString("b"), Value("2"));
    // Copying replaces the target's entries, so emptying the target first would also empty the
    // source here and leave nothing to copy.
    ACSChunk::CopyTree(tree.Get(), tree.Get());
    EXPECT_EQ(Entries(tree.Get()), (std::vector<std::string>{"a=1", "b=2"}));
}

// The source may be a child that only the target holds; emptying the target
// must not free it before it is read.
TEST(CopyTree, SourceHeldOnlyByTheTarget) {
    MPPtr<ACSChunk> target = MakeMP<TDBContainerTag>();
    {
        // The inner scope ends the local reference, so from then on the entry in target is the
        // child's only holder.
        MPPtr<ACSChunk> child = MakeMP<TDBContainerTag>();
        child->AddTag(PString("x"), Value("1"));
        target->AddTag(PString("child"), child);
    }
    // A plain pointer on purpose: the temporary from GetNamedTag is gone after this line, and an
    // MPPtr would keep the child alive and hide the case being tested.
    ACSChunk* child = target->GetNamedTag(PString("child")).Get();
    ACSChunk::CopyTree(target.Get(), child);
    // The child's entries take the place of the entry that held the child, so "x" remains and
    // "child" is gone.
    EXPECT_EQ(Entries(target.Get()), std::vector<std::string>{"x=1"});
}

TEST(CopyTree, NullSourceEmptiesTheTarget) {
    MPPtr<ACSChunk> target = MakeMP<TDBContainerTag>();
    target->AddTag(PString("a"), Value("1"));
    // A null source acts like an empty one, so the old entries are removed and not kept.
    ACSChunk::CopyTree(target.Get(), nullptr);
    EXPECT_EQ(target->CountTags(), 0);
    ACSChunk::CopyTree(nullptr, target.Get());  // no target: nothing
}

TEST(SoupLifetime, LastReleaseFreesTheTreeButNotASharedSubSoup) {
    int alive = 0;
    // Declared outside the block so that it outlives root and still holds the shared sub-soup when
    // the tree goes.
    MPPtr<ACSChunk> other = MakeMP<TDBContainerTag>();
    {
        MPPtr<ACSChunk> root = MakeMP<TDBContainerTag>();
        MPPtr<ACSChunk> own = MakeMP<TDBContainerTag>();
        MPPtr<ACSChunk> shared = MakeMP<TDBContainerTag>();
        own->AddTag(PString("p1"), MakeMP<Probe>(&alive));
        own->AddTag(PString("p2"), MakeMP<Probe>(&alive));
        shared->AddTag(PString("p3"), MakeMP<Probe>(&alive));
        root->AddTag(PString("own"), own);
        root->AddTag(PString("shared"), shared);
        root->AddTag(PString("again"), shared);  // one node in two entries
        other->AddTag(PString("shared"), shared);
        EXPECT_EQ(alive, 3);
        // The four holders are the local pointer, the two entries in root and the one in other.
        // When the block ends, the local and both root entries let go, which leaves one.
        EXPECT_EQ(shared->GetRefCount(), 4);
    }
    // p1 and p2 went with the tree; the sub-soup shared with `other` survives.
    EXPECT_EQ(alive, 1);
    MPPtr<ACSChunk> shared = other->GetNamedTag(PString("shared"));
    // The entry in other plus the pointer just returned by the lookup.
    EXPECT_EQ(shared->GetRefCount(), 2);
    EXPECT_EQ(shared->CountTags(), 1);
    // This pointer goes first so that releasing other drops the last reference and frees p3.
    shared.Release();
    other.Release();
    EXPECT_EQ(alive, 0);
}

TEST(SoupLifetime, LookupsAndIndexReadsLeaveNoReferenceBehind) {
    MPPtr<ACSChunk> root = MakeMP<TDBContainerTag>();
    MPPtr<ACSChunk> value = Value("v");
    root->AddTag(PString("a"), value);
    // Three rounds make a leak add up: one reference left behind per round would end at 5 instead
    // of 2.
    for (int i = 0; i < 3; ++i) {
        root->GetNamedTag(PString("a"));
        root->FindNamedTag(PString("a"));
        // LendNamedTag returns a plain pointer and leaves the count alone, so the result is only
        // good while the container still holds the entry.
        EXPECT_EQ(root->LendNamedTag(PString("a")), value.Get());
        PString name;
        MPPtr<ACSChunk> node;
        root->GetTagAt(0, name, node);
        root->GetTagAt(5, name, node);
        root->SortTags();
    }
    // The local pointer and the single entry are the two holders, just as before the loop.
    EXPECT_EQ(value->GetRefCount(), 2);
    EXPECT_EQ(root->GetRefCount(), 1);
}

// ---- Reading entries by index ----

TEST(TDBContainerTag, IndexesReadInAnyOrderThroughEdits) {
    MPPtr<ACSChunk> c = MakeMP<TDBContainerTag>();
    std::vector<std::string> expected;
    for (int i = 0; i < 40; ++i) {  // four blocks of 13
        expected.push_back("t" + std::to_string(i));
        c->AddTag(PString(expected.back()), Value(expected.back().c_str()));
    }
    // Compares the container with expected, the plain vector that each edit updates in step. The
    // ASSERT leaves only this lambda, so after a failed read the loops go on and report the other
    // indexes too.
    const auto expectAt = [&](int32_t i) {
        PString name;
        MPPtr<ACSChunk> node;
        ASSERT_TRUE(c->GetTagAt(i, name, node)) << i;
        EXPECT_EQ(name.View(), expected[size_t(i)]) << i;
        EXPECT_EQ(TextOf(node), expected[size_t(i)]) << i;
    };
    // A fixed seed repeats the same random reads on each run, so a failure can be reproduced.
    std::mt19937 rng(7);
    // Each edit is followed by reads in order, backwards and at random.
    const std::vector<std::function<void()>> edits = {
        [] {},
        [&] {
            c->RemoveTag(c->GetNamedTag(PString("t14")).Get());
            std::erase(expected, "t14");
        },
        [&] {
            // RemoveNamedEntry is called on TDBContainerTag, while c is held as the base type,
            // hence the cast.
            static_cast<TDBContainerTag*>(c.Get())->RemoveNamedEntry(PString("t0"));
            expected.erase(expected.begin());
        },
        [&] {
            c->AddTag(PString("a"), Value("a"));
            expected.push_back("a");
        },
        [&] {
            c->SortTags();
            std::sort(expected.begin(), expected.end());
        },
    };
    // The edits build on one another: the counts are 40, 39, 38, 39 and 39.
    for (const auto& edit : edits) {
        expectAt(3);  // a cursor left in the middle before the edit
        edit();
        const int32_t count = c->CountTags();
        // Must hold before the loops below, which use count to index expected.
        ASSERT_EQ(size_t(count), expected.size());
        for (int32_t i = 0; i < count; ++i) expectAt(i);
        for (int32_t i = count - 1; i >= 0; --i) expectAt(i);
        for (int n = 0; n < 50; ++n) expectAt(int32_t(rng() % uint32_t(count)));
        PString name;
        MPPtr<ACSChunk> node;
        // Reads just outside both ends fail, and the valid read after them shows that a failed
        // read does not spoil later ones.
        EXPECT_FALSE(c->GetTagAt(count, name, node));
        EXPECT_FALSE(c->GetTagAt(-1, name, node));
        expectAt(count - 1);
    }
}

TEST(TDBContainerTag, AppendEntryTakesOverTheReferences) {
    MPPtr<TDBContainerTag> c = MakeMP<TDBContainerTag>();
    MPPtr<ACSChunk> node = Value("v");
    // The move empties node, so the address is kept here for checking the entry and its count.
    ACSChunk* raw = node.Get();
    PString name("a");
    // Both arguments are moved in, so the count stays at 1. AddTag leaves the caller its own
    // pointer and would bring it to 2.
    c->AppendEntry(std::move(name), std::move(node));
    EXPECT_FALSE(node);
    EXPECT_TRUE(name.IsEmpty());
    EXPECT_EQ(raw->GetRefCount(), 1);  // the entry's, and no other
    EXPECT_EQ(c->GetNamedTag(PString("a")).Get(), raw);
    c->AppendEntry(PString("b"), MPPtr<ACSChunk>());
    EXPECT_EQ(c->CountTags(), 1);
}

TEST(TDBContainerTag, KeepEntriesKeepsTheChosenInOrderAndReleasesTheRest) {
    int alive = 0;
    MPPtr<TDBContainerTag> c = MakeMP<TDBContainerTag>();
    std::vector<std::string> expected;
    for (int i = 0; i < 30; ++i) {  // across three blocks
        c->AddTag(PString("t" + std::to_string(i)), MakeMP<Probe>(&alive));
        // Keeps 1, 4, 7 and so on to 28, which is ten entries, plus the last one, 29: eleven in
        // all.
        if (i % 3 == 1 || i == 29) expected.push_back("t" + std::to_string(i));
    }
    PString name;
    MPPtr<ACSChunk> node;
    ASSERT_TRUE(c->GetTagAt(2, name, node));  // where an index read was must not outlive the change
    // A pointer left in node would keep probe t2 alive after its entry is dropped, and alive would
    // read 12 instead of 11.
    node.Release();
    std::vector<int32_t> asked;
    // The predicate gets the index each entry had before the call, so earlier removals do not
    // shift what it sees. It is asked once for each of the 30 entries, in ascending order.
    c->KeepEntries([&](int32_t index) {
        asked.push_back(index);
        return index % 3 == 1 || index == 29;
    });
    // The kept entries begin t1, t4, t7, t10, so index 3 now means t10. A position remembered from
    // the earlier read of index 2 would give the wrong entry.
    ASSERT_TRUE(c->GetTagAt(3, name, node));
    EXPECT_STREQ(name.c_str(), "t10");
    node.Release();
    EXPECT_EQ(asked.size(), 30u);
    EXPECT_TRUE(std::is_sorted(asked.begin(), asked.end()));
    EXPECT_EQ(Names(c.Get()), expected);
    EXPECT_EQ(alive, int(expected.size()));

    c->KeepEntries([](int32_t) { return false; });
    EXPECT_EQ(c->CountTags(), 0);
    EXPECT_EQ(alive, 0);
}

// ---- Nodes carved from an arena ----

struct ArenaValueCase {
    int32_t type;
    std::string bytes;
    // Asks NewValue to store a closing NUL after the bytes, and that NUL counts in the size: "abc"
    // becomes 4 bytes.
    bool nul;
    std::string expected;  // the node's bytes; empty: none at all
};

TEST(SoupArena, ValuesHoldACopyOfTheirBytes) {
    const std::string large(3000, 'x');  // beyond what a slab takes
    // Strings containing zero bytes are given an explicit length, since building them from the
    // bare literal would stop at the first NUL.
    const ArenaValueCase cases[] = {
        {kTagInts, std::string("\x05\0\0\0", 4), false, std::string("\x05\0\0\0", 4)},
        {kTagKUID, std::string("\x01\x02\x03\x04\x05\x06\x07\x08", 8), false, std::string("\x01\x02\x03\x04\x05\x06\x07\x08", 8)},
        {kTagFloats, std::string(12, '\x3F'), false, std::string(12, '\x3F')},
        {kTagText, "abc", true, std::string("abc", 4)},
        {kTagText, "", false, ""},
        {kTagNone, "", false, ""},
        {kTagText, large, true, large + '\0'},
        {kTagRaw, std::string(1024, 'r'), false, std::string(1024, 'r')},
    };
    SoupArena arena;
    for (const ArenaValueCase& c : cases) {
        std::string source = c.bytes;
        MPPtr<ACSChunk> node = arena.NewValue(c.type, source.data(), source.size(), c.nul);
        std::fill(source.begin(), source.end(), '?');  // a copy, not the caller's bytes
        EXPECT_EQ(node->GetType(), c.type);
        ASSERT_EQ(node->GetDataSize(), c.expected.size());
        // An empty value has a null data pointer, not a pointer to zero bytes.
        if (c.expected.empty()) {
            EXPECT_EQ(node->GetData(), nullptr);
        } else {
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(node->GetData()), node->GetDataSize()), c.expected);
        }
        // The arena gives the same class as the value nodes made on the heap, so code that expects
        // a TDBDataTag works with either.
        EXPECT_NE(dynamic_cast<TDBDataTag*>(node.Get()), nullptr);
    }
}

TEST(SoupArena, ValuesOfEverySmallSizeHoldTheirBytes) {
    SoupArena arena;
    // One arena serves all 82 nodes, two for each of the 41 sizes, so odd lengths are followed by
    // further nodes in the same storage.
    for (size_t size = 0; size <= 40; ++size) {
        std::string source;
        for (size_t i = 0; i < size; ++i) source.push_back(char('a' + i % 26));
        for (const bool nul : {false, true}) {
            const MPPtr<ACSChunk> node = arena.NewValue(kTagText, source.data(), source.size(), nul);
            const std::string expected = nul ? source + '\0' : source;
            ASSERT_EQ(node->GetDataSize(), expected.size()) << size;
            // Only size 0 without a NUL comes here, and its data pointer is null. Size 0 with a
            // NUL is a value of one byte and is compared.
            if (expected.empty()) continue;
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(node->GetData()), expected.size()), expected) << size;
        }
    }
}

// Arena nodes outlive the arena and each other in any order, on any thread,
// and are edited like any other node.
TEST(SoupArena, NodesLiveByTheirOwnReferences) {
    // These three are declared outside the block so that they are still holding nodes after the
    // arena is destroyed.
    MPPtr<ACSChunk> root;
    MPPtr<ACSRawDataCore> borrowed;
    std::vector<MPPtr<ACSChunk>> values;
    {
        SoupArena arena;
        MPPtr<TDBContainerTag> container = arena.NewContainer();
        for (int i = 0; i < 5000; ++i) {  // many slabs
            const std::string text = "value " + std::to_string(i);
            MPPtr<ACSChunk> node = arena.NewValue(kTagText, text.data(), text.size(), true);
            // The vector takes its own reference before the move below hands the first one to the
            // container, so each value has two holders.
            values.push_back(node);
            container->AppendEntry(PString("v" + std::to_string(i)), std::move(node));
        }
        root = MPPtr<ACSChunk>(std::move(container));
        borrowed = ACSChunk::GetRawData(values[10].Get());
    }
    EXPECT_EQ(root->CountTags(), 5000);
    EXPECT_EQ(TextOf(root->GetNamedTag(PString("v4999"))), "value 4999");

    // An arena node accepts a heap core like any other node. The tree shows the change because its
    // entry holds this same node, not a copy.
    values[20]->SetData(kTagInts, ACSRawDataCore::CreateCopy(4, "\x07\0\0\0"));
    EXPECT_EQ(root->GetNamedTag(PString("v20"))->GetType(), kTagInts);
    EXPECT_EQ(root->GetNamedTag(PString("v20"))->GetDataSize(), 4u);

    // Half the values go on another thread, then the tree; the rest last.
    std::vector<MPPtr<ACSChunk>> odd;
    // Moving leaves empty pointers at the odd places. Clearing odd drops those nodes from two
    // holders to one, and root.Release() then frees them. The even ones last until values.clear(),
    // except node 10, which the borrowed core still holds.
    for (size_t i = 1; i < values.size(); i += 2) odd.push_back(std::move(values[i]));
    std::thread other([&odd] { odd.clear(); });
    other.join();
    root.Release();
    values.clear();
    // The core holds the last reference to its node and its slab.
    ASSERT_TRUE(borrowed);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(borrowed->Data())), "value 10");
}

// Slabs given back are handed to later reads on any thread: a slab is
// reused only once its last node is gone, and a node that outlives its tree
// keeps its bytes while other trees are built and freed.
TEST(SoupArena, SlabsGivenBackServeLaterReadsOnAnyThread) {
    // Returns false if any value reads back wrong. A non-null survivor receives one node that
    // stays alive after the arena and the other values are gone.
    auto build = [](int round, MPPtr<ACSChunk>* survivor) {
        SoupArena arena;
        std::vector<MPPtr<ACSChunk>> values;
        for (int i = 0; i < 6000; ++i) {  // beyond the first slabs, into full-size ones
            const std::string text = "r" + std::to_string(round) + " v" + std::to_string(i);
            values.push_back(arena.NewValue(kTagText, text.data(), text.size(), true));
        }
        if (survivor) *survivor = values[5000];
        // Reading starts only after all 6000 values are written, so a value overwritten by a later
        // one is noticed.
        for (int i = 0; i < 6000; ++i) {
            const std::string text = "r" + std::to_string(round) + " v" + std::to_string(i);
            if (TextOf(values[size_t(i)]) != text) return false;
        }
        return true;
    };
    MPPtr<ACSChunk> survivor;
    // Runs to its end before any thread starts, so the threads build while the survivor's slab
    // still has a living node in it.
    ASSERT_TRUE(build(0, &survivor));
    std::vector<std::thread> threads;
    std::atomic<int> bad{0};
    for (int t = 1; t <= 4; ++t) {
        threads.emplace_back([&, t] {
            // The rounds are numbered 100 to 109 for the first thread and 400 to 409 for the last,
            // so no two builds write the same text and bytes from another build cannot pass as
            // correct. Each failed build adds one to bad.
            for (int round = 0; round < 10; ++round) bad += !build(t * 100 + round, nullptr);
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(bad.load(), 0);
    EXPECT_EQ(TextOf(survivor), "r0 v5000");
}

// Entry blocks carved while filling live beside heap blocks of later edits:
// erases free either kind, in any order, on any thread, after the arena is gone.
TEST(SoupArena, ContainerBlocksComeFromTheArenaOnlyWhileFilling) {
    MPPtr<TDBContainerTag> filled;
    MPPtr<TDBContainerTag> outside;
    {
        SoupArena arena;
        // Both containers come from the arena. What differs is where their entry blocks come from,
        // which depends on whether a Filling scope is active when they grow.
        filled = arena.NewContainer();
        outside = arena.NewContainer();
        {
            const SoupArena::Filling scope(arena);
            {
                SoupArena inner;
                const SoupArena::Filling nested(inner);  // the innermost scope wins, then the outer is back
            }
            for (int i = 0; i < 40; ++i) filled->AppendEntry(PString("a" + std::to_string(i)), Value("arena"));
        }
        // The scope has ended, so this container grows with heap blocks although the arena is
        // still alive and made the container itself.
        for (int i = 0; i < 40; ++i) outside->AddTag(PString("h" + std::to_string(i)), Value("heap"));
    }
    // Heap blocks after arena blocks in one ring.
    for (int i = 0; i < 30; ++i) filled->AddTag(PString("b" + std::to_string(i)), Value("later"));
    ASSERT_EQ(filled->CountTags(), 70);
    // Emptying whole blocks from the front frees arena blocks first, then heap ones.
    for (int i = 0; i < 40; ++i) ASSERT_TRUE(filled->RemoveNamedEntry(PString("a" + std::to_string(i))));
    // With a0 to a39 gone, the entries added after the arena's end move to the front in their old
    // order.
    EXPECT_EQ(Names(filled.Get()).front(), "b0");
    EXPECT_EQ(filled->CountTags(), 30);
    EXPECT_EQ(TextOf(filled->GetNamedTag(PString("b29"))), "later");
    EXPECT_EQ(TextOf(outside->GetNamedTag(PString("h39"))), "heap");

    // The last reference goes on a thread that built none of this. Capturing by reference is fine
    // because join waits for the thread before filled leaves its scope.
    std::thread other([&filled] { filled.Release(); });
    other.join();
    outside.Release();
}

}  // namespace

// Properties: the asset-id property, the counted pointer's references and
// the stream form against hand-written bytes.
#include "soup/Property.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "ryn/DynamicBuffer.h"
#include "soup/Stream.h"
#include "support/Bytes.h"

namespace {


// "AssetID" with <kuid:1:2>: type 8, the name with its NUL, the tag text with its NUL.
const char* const kAssetIdHex =
    "08 00 00 00"
    "08 00 00 00 41 73 73 65 74 49 44 00"
    "0B 00 00 00 3C 6B 75 69 64 3A 31 3A 32 3E 00";

// The new property starts with one reference that no holder owns yet, so the result has to go to
// Attach, which takes that reference over. Passing it to FromAssetID instead would add a second
// one and leak the first.
KorvexPropertyAssetID* NewAssetID(const char* name, const KUID& kuid) {
    return new KorvexPropertyAssetID(Ryn::PString(name), kuid);
}

// The cast gives null both for an empty pointer and for a property of another class, so tests
// assert on it before they read a value. The result is borrowed and stays valid only while some
// holder keeps the property.
const KorvexPropertyAssetID* AsAssetID(const KorvexPropertyPtr& p) {
    return dynamic_cast<const KorvexPropertyAssetID*>(p.Get());
}

TEST(AssetIDProperty, TextIsTheTagFormAndSetTextParsesLeniently) {
    KorvexPropertyPtr p;
    p.Attach(NewAssetID("kuid", KUID(5, 10, 1)));
    EXPECT_EQ(p.Get()->GetType(), kPropertyTypeAssetID);
    EXPECT_EQ(p.Get()->GetName(), Ryn::PString("kuid"));
    // A third number other than zero selects the "kuid2" form with three numbers; KUID(1, 2, 0) in
    // the stream fixture gives the shorter "<kuid:1:2>".
    EXPECT_EQ(p.GetText(), Ryn::PString("<kuid2:5:10:1>"));
    // Neither the angle brackets nor the "kuid" prefix is required, and a missing third number
    // becomes 0.
    p.Get()->SetText("12:34");
    EXPECT_EQ(AsAssetID(p)->GetValue(), KUID(12, 34, 0));
    // Text that does not parse replaces the value with the null one; 12:34 is not kept.
    p.Get()->SetText("not a kuid");
    EXPECT_EQ(p.GetText(), Ryn::PString("<NULL>"));
}

TEST(PropertyPtr, NullPointerHasEmptyText) {
    KorvexPropertyPtr p;
    EXPECT_EQ(p.Get(), nullptr);
    EXPECT_TRUE(p.GetText().IsEmpty());
    p.FromAssetID(nullptr);
    EXPECT_EQ(p.Get(), nullptr);
}

// Each holder owns one reference; the extra one held here shows the count,
// and the address sanitizer shows a release too many or too few.
TEST(PropertyPtr, CopiesAssignmentsAndReleasesKeepTheCount) {
    KorvexPropertyAssetID* raw = NewAssetID("AssetID", KUID(1, 2, 0));
    EXPECT_EQ(raw->GetReferenceCount(), 1);
    KorvexPropertyPtr keep;
    // Attach adopts the creator's reference without adding to it, so the count stays at 1.
    keep.Attach(raw);
    EXPECT_EQ(raw->GetReferenceCount(), 1);
    {
        KorvexPropertyPtr copy(keep);
        EXPECT_EQ(raw->GetReferenceCount(), 2);
        KorvexPropertyPtr assigned;
        // The target was empty, so nothing is released and the count goes from 2 to 3.
        assigned = copy;
        EXPECT_EQ(raw->GetReferenceCount(), 3);
        KorvexPropertyPtr& self = assigned;
        assigned = self;  // self-assignment keeps the reference
        EXPECT_EQ(raw->GetReferenceCount(), 3);
        // A move hands the reference over and empties its source, which then has nothing to
        // release at the end of the scope.
        KorvexPropertyPtr moved(std::move(assigned));
        EXPECT_EQ(raw->GetReferenceCount(), 3);
        EXPECT_EQ(assigned.Get(), nullptr);
        KorvexPropertyPtr from;
        // Unlike Attach, FromAssetID adds a reference of its own, because the raw pointer still
        // belongs to the other holders.
        from.FromAssetID(raw);
        EXPECT_EQ(raw->GetReferenceCount(), 4);
        from.Release();
        EXPECT_EQ(from.Get(), nullptr);
        EXPECT_EQ(raw->GetReferenceCount(), 3);
        copy.Clear();
        EXPECT_EQ(raw->GetReferenceCount(), 2);
    }
    // Of the holders in the block only "moved" still had a reference at its end; the one left is
    // "keep".
    EXPECT_EQ(raw->GetReferenceCount(), 1);

    // Assigning another property releases the one held before.
    KorvexPropertyPtr other;
    other.Attach(NewAssetID("kuid", NullKUID));
    KorvexPropertyPtr target(keep);
    EXPECT_EQ(raw->GetReferenceCount(), 2);
    // The target gives up its reference to raw, from 2 to 1, and then shares the second property
    // with "other".
    target = other;
    EXPECT_EQ(raw->GetReferenceCount(), 1);
    EXPECT_EQ(target.Get(), other.Get());
}

TEST(PropertyStream, AssetIDFixture) {
    KorvexPropertyPtr p;
    p.Attach(NewAssetID("AssetID", KUID(1, 2, 0)));
    Memory m;
    WriteKorvexProperty(m.stream, p);
    EXPECT_EQ(m.Written(), Hex(kAssetIdHex));

    Memory in(Hex(kAssetIdHex));
    KorvexPropertyPtr back;
    ReadKorvexProperty(in.stream, back);
    EXPECT_EQ(in.stream.GetError(), 0);
    ASSERT_NE(AsAssetID(back), nullptr);
    EXPECT_EQ(back.Get()->GetName(), Ryn::PString("AssetID"));
    EXPECT_EQ(AsAssetID(back)->GetValue(), KUID(1, 2, 0));
    // The reader creates the property itself, so a count of 2 here would mean its creation
    // reference was never handed over.
    EXPECT_EQ(static_cast<const KorvexPropertyAssetID*>(back.Get())->GetReferenceCount(), 1);
}

TEST(PropertyStream, NullPropertyIsFourZeroBytes) {
    Memory m;
    WriteKorvexProperty(m.stream, KorvexPropertyPtr());
    EXPECT_EQ(m.Written(), Hex("00 00 00 00"));

    // Reading drops what the pointer held.
    KorvexPropertyAssetID* held = NewAssetID("kuid", KUID(1, 2, 0));
    KorvexPropertyPtr keep;
    keep.Attach(held);
    // The second holder keeps the property alive, so its count can still be read after p has
    // dropped it.
    KorvexPropertyPtr p(keep);
    EXPECT_EQ(held->GetReferenceCount(), 2);
    Memory in(Hex("00 00 00 00"));
    ReadKorvexProperty(in.stream, p);
    EXPECT_EQ(p.Get(), nullptr);
    EXPECT_EQ(held->GetReferenceCount(), 1);
    EXPECT_EQ(in.stream.GetError(), 0);
}

TEST(PropertyStream, NullTextReadsAsTheNullKUID) {
    // The last length is 7: the six characters of "<NULL>" and the NUL.
    Memory in(Hex("08 00 00 00  08 00 00 00 41 73 73 65 74 49 44 00  07 00 00 00 3C 4E 55 4C 4C 3E 00"));
    KorvexPropertyPtr p;
    ReadKorvexProperty(in.stream, p);
    ASSERT_NE(AsAssetID(p), nullptr);
    EXPECT_EQ(AsAssetID(p)->GetValue(), NullKUID);
    EXPECT_EQ(p.GetText(), Ryn::PString("<NULL>"));
}

TEST(PropertyStream, OtherTypesAreReadOver) {
    // Type 3, name "x", value "y", then a word that follows the property.
    Memory in(Hex("03 00 00 00  02 00 00 00 78 00  02 00 00 00 79 00  55 00 00 00"));
    KorvexPropertyPtr p;
    // The pointer starts filled to show that a type which is read over also empties it.
    p.Attach(NewAssetID("kuid", KUID(1, 2, 0)));
    ReadKorvexProperty(in.stream, p);
    EXPECT_EQ(p.Get(), nullptr);
    int32_t next = 0;
    // This lands on 0x55 only if both strings were consumed; a reader that stopped after the name
    // would return 2, the length of the value.
    in.stream.ReadInt32(next, -1);
    EXPECT_EQ(next, 0x55);
    EXPECT_EQ(in.stream.GetError(), 0);
}

TEST(PropertyStream, ShortTypeRecordsError4) {
    // Only two of the four bytes of the type word are there, so the read ends before any property
    // can be made.
    Memory in(Hex("08 00"));
    KorvexPropertyPtr p;
    ReadKorvexProperty(in.stream, p);
    EXPECT_EQ(p.Get(), nullptr);
    EXPECT_EQ(in.stream.GetError(), kStreamErrorShortRead);
}

}  // namespace

// The library writer: images compared byte for byte with libraries derived
// by hand from the layout, the layout of derived classes, the virtual table
// with overrides, the refused override, and the file that is written whole
// or not at all.
#include "script/compiler/LibraryWriter.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <iterator>
#include <string>

#include "script/compiler/CompiledLibrary.h"
#include "script/compiler/Crc32.h"
#include "support/TestPaths.h"

namespace {

using namespace GSCompiler;

class LibraryWriterTest : public CompiledLibraryTest {};

const std::string kGolden = std::string(testpaths::kTestData) + "/gs/golden/";

std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

Bytes Le32(uint32_t v) { return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; }

// Equal images, or the first byte where they part and the bytes around it.
void ExpectSameBytes(const Bytes& actual, const Bytes& expected) {
    EXPECT_EQ(actual.size(), expected.size());
    const size_t common = std::min(actual.size(), expected.size());
    for (size_t i = 0; i < common; ++i) {
        if (actual[i] == expected[i]) continue;
        std::string around;
        for (size_t k = i >= 8 ? i - 8 : 0; k < std::min(common, i + 8); ++k)
            around += k == i ? Gsl::Formatted("[%02X %02X] ", actual[k], expected[k]) : Gsl::Formatted("%02X ", actual[k]);
        ADD_FAILURE() << "byte " << i << " differs (actual expected): " << around;
        return;
    }
}

TEST_F(LibraryWriterTest, SmallSourceGivesTheGoldenLibrary) {
    Bytes golden;
    std::string error;
    ASSERT_TRUE(Gsl::ParseHexListing(ReadText(kGolden + "small.gsl.hex"), golden, error)) << error;
    Write("small.gs", TextBytes(ReadText(kGolden + "small.gs")));
    const Compiled compiled = CompileFile("small.gs");
    ASSERT_EQ(compiled.result, 0) << testing::PrintToString(compiled.log);
    EXPECT_TRUE(compiled.log.empty());
    ExpectSameBytes(compiled.image, golden);
}

// class E { }; as the file "e.gs": no bases, no members, no functions.
TEST_F(LibraryWriterTest, EmptyClassByTheLayout) {
    const std::string source = "class E { };\n";
    const Compiled compiled = Compile(source, "e.gs");
    ASSERT_EQ(compiled.result, 0) << testing::PrintToString(compiled.log);
    const Bytes expected = Concat({
        Le32(0),  // the total length, patched below
        Hex("5D 57 62 F7  5C 8F 82 3F"),
        Le32(Crc32(source.data(), source.size())), Le32(Crc32NoCase("e.gs")),
        Hex("05 00 00 00  65 2E 67 73 00"),  // N = 5, "e.gs"
        // dependencies: length 20, the library itself
        Hex("14 00 00 00  02 00 00 00  01 00 00 00"),
        Le32(Crc32(source.data(), source.size())), Le32(Crc32NoCase("e.gs")),
        // string pool: 0 "E" (class reference) and 1 "::E()" (initialiser);
        // "::E()" hashes to bucket 31, "E" to bucket 8
        Hex("1C 00 00 00  03 00 00 00  02 00 00 00"
            "00 00 00 00  02 00 00 00"  // offsets by index: "E" at 0, "::E()" at 2
            "45 00  3A 3A 45 28 29 00"  // 8 text bytes, no padding
            ),
        Hex("14 00 00 00  04 00 00 00  01 00 00 00  00 00 00 00  00 00 00 00"),  // class ref 0: E
        Hex("0C 00 00 00  05 00 00 00  00 00 00 00"),                            // no function references
        Hex("A4 00 00 00  06 00 00 00  01 00 00 00"),                            // classes: 1
        Hex("98 00 00 00  07 00 00 00"  // class record, 152 bytes
            "00 00 00 00  00 00 00 00  00 00 00 00"  // name "E", flags 0, no bases
            "4C 00 00 00  08 00 00 00  01 00 00 00"  // functions: the initialiser only
            "40 00 00 00  09 00 00 00  01 00 00 00"  // initialiser record, 64 bytes, name "::E()"
            "00 00 00 00  FF FF FF FF  20 00 00 00  FF FF FF FF"  // void, no class, 0x20, no slot
            "04 00 00 00  00 00 00 00  01 00 00 00  04 00 00 00"  // T + 4, 0, T + 1, D + T + 4
            "01 00 00 00  00 00 00 00  00 00 00 00  00 00 00 00"  // 1, 0, T, R
            "00 00 00 00"                                         // C = 0, no marker
            "0C 00 00 00  0A 00 00 00  00 00 00 00"  // no members
            "0C 00 00 00  0B 00 00 00  00 00 00 00"  // empty virtual table
            "20 00 00 00  0C 00 00 00  05 00 00 00"  // layout: instance 2 words + 3
            "01 00 00 00  01 00 00 00  01 00 00 00  00 00 00 00"  // K = 1: {1, 1, 0}
            "00 00 00 00"),                                       // no reference members
    });
    Bytes withLength = expected;
    const Bytes total = Le32(uint32_t(expected.size()));
    std::copy(total.begin(), total.end(), withLength.begin());
    ExpectSameBytes(compiled.image, withLength);
    EXPECT_TRUE(compiled.reading.violations.empty()) << Violations(compiled.reading);
}

// The entries of a virtual table as "function name@block offset".
Lines TableOf(const Gsl::Library& library, const Gsl::Class& c) {
    Lines entries;
    for (const Gsl::VirtualEntry& e : c.virtualTable)
        entries.push_back(library.FunctionReferenceName(e.functionReference) + "@" + std::to_string(e.blockOffset));
    return entries;
}

Lines AncestorsOf(const Gsl::Library& library, const Gsl::Class& c) {
    Lines entries;
    for (const Gsl::Ancestor& a : c.ancestors) {
        entries.push_back(library.ClassReferenceName(a.classReference) + "@" + std::to_string(a.offset) +
                          (a.direct ? " direct" : ""));
    }
    return entries;
}

std::vector<int32_t> LayoutOf(const Gsl::Class& c) {
    std::vector<int32_t> words;
    for (const Gsl::LayoutEntry& e : c.layout) words.insert(words.end(), {e.kind, e.index, e.value});
    return words;
}

TEST_F(LibraryWriterTest, BaseBlocksSlotsAndOverridesOfDerivedClasses) {
    const Compiled compiled = Compile(
        "class B { public int b1; public int b2; public void f() { } public void g() { } };\n"
        "class C { public int c1; public int h() { return 1; } };\n"
        "class D isclass B, C { int d1; string d2; void g() { } int h() { return 2; } void k() { } };\n"
        "class E isclass D { void f() { } };\n");
    ASSERT_EQ(compiled.result, 0) << testing::PrintToString(compiled.log);
    EXPECT_TRUE(compiled.reading.violations.empty()) << Violations(compiled.reading);
    const Gsl::Library& library = compiled.reading.library;
    const Gsl::Class* d = FindClass(library, "D");
    const Gsl::Class* e = FindClass(library, "E");
    ASSERT_TRUE(d && e);

    // B's block at word 2 (two header words and two members), C's at 6, D's
    // own members from 9.
    EXPECT_EQ(AncestorsOf(library, *d), (Lines{"B@2 direct", "C@6 direct"}));
    ASSERT_EQ(d->members.size(), 2u);
    std::vector<int32_t> slots{d->members[0].slot, d->members[1].slot};
    std::sort(slots.begin(), slots.end());
    EXPECT_EQ(slots, (std::vector<int32_t>{9, 10}));
    EXPECT_EQ(d->instanceWord, 11 + 3);
    EXPECT_EQ(LayoutOf(*d), (std::vector<int32_t>{0, 2, -2, 1, 3, 0, 0, 6, -6, 1, 7, 2, 1, 1, 0}));
    EXPECT_EQ(d->referenceMembers, std::vector<int32_t>{10});
    EXPECT_EQ(TableOf(library, *d), (Lines{
                                         "$void@B::f()@2",
                                         "$void@D::g()@0",  // overrides B::g in B's slot
                                         "$int@D::h()@0",   // overrides C::h in C's slot
                                         "$void@D::g()@0",
                                         "$int@D::h()@0",
                                         "$void@D::k()@0",
                                     }));

    // E sees D's ancestors through D's block, depth first.
    EXPECT_EQ(AncestorsOf(library, *e), (Lines{"D@2 direct", "B@4", "C@8"}));
    EXPECT_EQ(e->instanceWord, 2 + 11 + 3);
    EXPECT_EQ(LayoutOf(*e),
              (std::vector<int32_t>{0, 2, -2, 1, 3, 0, 0, 4, -4, 1, 5, 0, 0, 8, -8, 1, 9, 2, 1, 1, 0}));
    EXPECT_EQ(TableOf(library, *e), (Lines{
                                         "$void@E::f()@0",
                                         "$void@D::g()@2",
                                         "$int@D::h()@2",
                                         "$void@D::g()@2",
                                         "$int@D::h()@2",
                                         "$void@D::k()@2",
                                         "$void@E::f()@0",
                                     }));
}

TEST_F(LibraryWriterTest, AnOverrideWithAnotherReturnTypeIsRefused) {
    const Compiled compiled = Compile(
        "class B { public int f() { return 1; } };\n"
        "class D isclass B { public float f() { return 1.0; } };\n");
    EXPECT_EQ(compiled.result, 1);
    EXPECT_EQ(compiled.log, (Lines{"Wrong return type on function: ", "$float@D::f()", "\n"}));
    EXPECT_TRUE(compiled.image.empty());
}

TEST_F(LibraryWriterTest, AStreamThatCannotGrowFailsTheImage) {
    ASSERT_EQ(Compile("class A { int n = 1; };\n").result, 0);
    Utils::ByteStream unusable;  // no storage: every write is refused
    CompileLog log;
    EXPECT_FALSE(WriteLibrary(unusable, context_, &log, "x.gs"));
    EXPECT_EQ(log.Count(), 0u);
}

TEST_F(LibraryWriterTest, AFileIsReplacedOnlyByAWholeNewOne) {
    const Bytes image(1000, 0xAB);
    const Bytes old = TextBytes("old library");
    const auto files = [this] {
        Lines names;
        for (const auto& entry : fs::directory_iterator(root_)) names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    };

    Write("x.gsl", old);
    ASSERT_TRUE(WriteLibraryFile(image.data(), image.size(), Path("x.gsl")));
    EXPECT_EQ(Read("x.gsl"), image);
    EXPECT_EQ(files(), Lines{"x.gsl"});

    // A folder that is not there: nothing is made.
    EXPECT_FALSE(WriteLibraryFile(image.data(), image.size(), Path("no/such/x.gsl")));
    EXPECT_EQ(files(), Lines{"x.gsl"});

    // Writes that fail part way (here the file-size limit) keep the old file
    // and leave no partial one behind.
    Write("x.gsl", old);
    const auto previous = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &limit), 0);
    rlimit small = limit;
    small.rlim_cur = 100;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const bool written = WriteLibraryFile(image.data(), image.size(), Path("x.gsl"));
    setrlimit(RLIMIT_FSIZE, &limit);
    std::signal(SIGXFSZ, previous);
    EXPECT_FALSE(written);
    EXPECT_EQ(Read("x.gsl"), old);
    EXPECT_EQ(files(), Lines{"x.gsl"});
}

}  // namespace

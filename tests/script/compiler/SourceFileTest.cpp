// GS source files: the ".gse" layout against hand-written fixtures, the
// refusals of malformed packed files, saving, and the pending prefix.
#include "script/compiler/SourceFile.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "script/compiler/SourceFixtures.h"

namespace {

// GetText comes first because it unpacks a packed source, and GetDataLength has to be read after
// that to fit the text. The "<null>" keeps a refused source apart from an empty one.
std::string TextOf(GSSourceFile& source) {
    const char* text = source.GetText();
    return text ? std::string(text, source.GetDataLength()) : std::string("<null>");
}

// Hand-made files of short texts, which level 9 still stores as they are:
// length word, block header 00, the text; then XOR with the key.
struct Fixture {
    const char* text;
    const char* file;
};

// The third word counts the bytes behind the 16-byte header: for "abc" 4 of length, 1 of block
// header and 3 of text make 8; for "hello!" 4 + 1 + 6 make 11, written 0b. The length byte 03 XOR
// the first key byte 7f gives 7c, and 'a' (61) XOR the sixth key byte b9 gives d8.
const Fixture kFixtures[] = {
    {"abc",
     "01000000 00000000 08000000 00000000"
     "7c2a44b3 c1 d84f11"},
    {"hello!",
     "01000000 00000000 0b000000 00000000"
     "792a44b3 c1 d1481ea9d992"},
};

class SourceFileTest : public TempFolder {};

TEST_F(SourceFileTest, KeyScramblesFromTheBlockStartAndWrapsAt32) {
    // Zero bytes XOR the key show the key itself. Forty of them pass its 32 bytes by eight, so the
    // last eight must repeat the first eight.
    Bytes zeros(40, 0);
    GSSourceFile::Scramble(zeros.data(), uint32_t(zeros.size()));
    EXPECT_EQ(zeros, Hex("7f2a44b3c1b92d72c5b6b3312e7e0c962d81d1c9a4e481d77f8d0c73c9c9c019"
                         "7f2a44b3c1b92d72"));
    // XOR with the same key twice restores the data, so one function serves both for packing and
    // for unpacking.
    GSSourceFile::Scramble(zeros.data(), uint32_t(zeros.size()));
    EXPECT_EQ(zeros, Bytes(40, 0));
}

TEST_F(SourceFileTest, HandMadeFilesLoadToTheirTextAndPackToTheirBytes) {
    for (const Fixture& f : kFixtures) {
        SCOPED_TRACE(f.text);
        Write("hand.gse", Hex(f.file));
        GSSourceFile packed;
        ASSERT_TRUE(packed.Load(nullptr, Path("hand.gse").c_str()));
        // Must be asked before TextOf, because reading the text unpacks the source.
        EXPECT_TRUE(packed.IsPacked());
        EXPECT_EQ(TextOf(packed), f.text);
        // The length counts the text alone, with no terminator: 3 for "abc".
        EXPECT_EQ(packed.GetUnpackedLength(), std::strlen(f.text));

        Write("plain.gs", std::string(f.text));
        GSSourceFile plain;
        ASSERT_TRUE(plain.Load(nullptr, Path("plain.gs").c_str()));
        // The target's extension decides the form: a plain source saved under ".gse" is packed on
        // the way out.
        ASSERT_TRUE(plain.Save(nullptr, Path("out.gse").c_str()));
        EXPECT_EQ(Read("out.gse"), Hex(f.file));
        // A finished save leaves no ".tmp" file beside its target.
        EXPECT_FALSE(Exists("out.gse.tmp"));
    }
}

TEST_F(SourceFileTest, LongTextRoundTripsCompressed) {
    std::string text;
    // The lines differ in just one digit from 0 to 6, so the text repeats heavily and the packer
    // must store it compressed, unlike the short fixtures.
    for (int i = 0; i < 400; ++i) text += "void Init(void) { Sleep(" + std::to_string(i % 7) + "); }\r\n";
    Write("long.gs", text);
    GSSourceFile source;
    ASSERT_TRUE(source.Load(nullptr, Path("long.gs").c_str()));
    ASSERT_TRUE(source.Save(nullptr, Path("long.gse").c_str()));

    Bytes file = Read("long.gse");
    ASSERT_GT(file.size(), 16u);
    // The header is four words, 16 bytes, and the third word must equal the size of what follows
    // it.
    const uint32_t n = uint32_t(file.size() - 16);
    EXPECT_EQ(Bytes(file.begin(), file.begin() + 16), Concat({Word(1), Word(0), Word(n), Word(0)}));
    EXPECT_LT(n, text.size() / 4);
    // The length word leads the scrambled data.
    Bytes head = XorWithKey(Bytes(file.begin() + 16, file.begin() + 20));
    EXPECT_EQ(head, Word(uint32_t(text.size())));

    GSSourceFile back;
    ASSERT_TRUE(back.Load(nullptr, Path("long.gse").c_str()));
    EXPECT_EQ(TextOf(back), text);
    ASSERT_TRUE(back.Save(nullptr, Path("again.gs").c_str()));
    // A packed source saved as ".gs" comes out as text, with its "\r\n" line ends unchanged.
    EXPECT_EQ(Read("again.gs"), TextBytes(text));
}

// Each malformed file is refused at load or at unpacking; after a refused
// unpacking nothing is left that a save could write out.
struct Refusal {
    const char* name;
    Bytes file;
    // False where the header or the count N already gives the fault away, true where it shows only
    // once the data is unpacked.
    bool loads;
};

TEST_F(SourceFileTest, MalformedPackedFilesAreRefused) {
    // GseFile writes N as it is told, whatever the data's size, so a row can announce 9 bytes and
    // hold 8. The limits are tested one step past the edge: 0x02000001 is 32 MiB plus one, and the
    // length bytes 01000004 read as 0x04000001, 64 MiB plus one. The smallest N that loads here is
    // 5, a length word and a block header.
    const Refusal cases[] = {
        {"N = 0", GseFile(0, {}), false},
        {"N = 3, no whole length word", GseFile(3, Hex("030000")), false},
        {"N = 4, no block header", GseFile(4, Word(3)), false},
        {"N above 32 MiB", GseFile(0x02000001, Hex("03000000 00 616263")), false},
        {"N = 0xFFFFFFFF", GseFile(0xFFFFFFFF, Hex("03000000 00 616263")), false},
        {"data shorter than N", GseFile(9, Hex("03000000 00 616263")), false},
        {"header cut short", Hex("01000000 00000000 0800"), false},
        {"L = 0", GseFile(8, Hex("00000000 00 616263")), true},
        {"L above 64 MiB", GseFile(8, Hex("01000004 00 616263")), true},
        {"block decompresses to more than L", GseFile(8, Hex("02000000 00 616263")), true},
        {"block decompresses to less than L", GseFile(8, Hex("04000000 00 616263")), true},
        {"empty stored block for L = 1", GseFile(5, Hex("01000000 00")), true},
        {"block header unknown", GseFile(8, Hex("03000000 3f 616263")), true},
    };
    for (const Refusal& c : cases) {
        SCOPED_TRACE(c.name);
        Write("bad.gse", c.file);
        // A new object for each row, so that the empty state checked below comes from this refusal
        // and not from an earlier one.
        GSSourceFile source;
        ASSERT_EQ(source.Load(nullptr, Path("bad.gse").c_str()), c.loads);
        if (c.loads) {
            EXPECT_FALSE(source.Unpack());
            EXPECT_EQ(source.GetText(), nullptr);
            EXPECT_EQ(source.GetUnpackedLength(), 0u);
        }
        // From here on both kinds of refusal must look the same: not packed, no data, length zero.
        EXPECT_FALSE(source.IsPacked());
        EXPECT_EQ(source.GetData(), nullptr);
        EXPECT_EQ(source.GetDataLength(), 0u);
        // With nothing held, a save must fail in both forms and create no file, not even an empty
        // one.
        EXPECT_FALSE(source.Save(nullptr, Path("resaved.gse").c_str()));
        EXPECT_FALSE(source.Save(nullptr, Path("resaved.gs").c_str()));
        EXPECT_FALSE(Exists("resaved.gse"));
        EXPECT_FALSE(Exists("resaved.gs"));
    }
}

TEST_F(SourceFileTest, ModeWordIsKeptThroughLoadAndSave) {
    // The mode is 7, not the helper's usual 1, so a save that wrote a fixed mode would be caught.
    Write("mode.gse", GseFile(8, Hex("03000000 00 616263"), 7));
    GSSourceFile source;
    ASSERT_TRUE(source.Load(nullptr, Path("mode.gse").c_str()));
    EXPECT_EQ(source.GetMode(), 7);
    ASSERT_TRUE(source.Save(nullptr, Path("copy.gse").c_str()));
    EXPECT_EQ(Read("copy.gse"), GseFile(8, Hex("03000000 00 616263"), 7));
}

TEST_F(SourceFileTest, OnlyGsAndGseLoadAndSave) {
    Write("a.txt", std::string("abc"));
    Write("UPPER.GS", std::string("abc"));
    // A folder with a source's extension: the name is acceptable and the path exists, yet there is
    // no file to read.
    fs::create_directories(Path("folder.gs"));
    GSSourceFile source;
    EXPECT_FALSE(source.Load(nullptr, Path("a.txt").c_str()));
    EXPECT_FALSE(source.Load(nullptr, Path("missing.gs").c_str()));
    EXPECT_FALSE(source.Load(nullptr, ""));
    EXPECT_FALSE(source.Load(nullptr, Path("folder.gs").c_str()));
    EXPECT_FALSE(source.Load("archive", Path("UPPER.GS").c_str()));
    // The extension is matched in any case. The same object is used after five refused loads, so a
    // refusal must not spoil it for the next load.
    ASSERT_TRUE(source.Load(nullptr, Path("UPPER.GS").c_str()));
    EXPECT_EQ(TextOf(source), "abc");
    EXPECT_FALSE(source.Save(nullptr, Path("b.txt").c_str()));
    EXPECT_FALSE(source.Save("archive", Path("b.gse").c_str()));
    EXPECT_FALSE(Exists("b.txt"));
    EXPECT_FALSE(Exists("b.gse"));
}

TEST_F(SourceFileTest, EmptySourceIsNotPacked) {
    Write("empty.gs", std::string());
    GSSourceFile source;
    // An empty plain file is a valid source of length zero, unlike a refused one, although it
    // cannot be packed.
    ASSERT_TRUE(source.Load(nullptr, Path("empty.gs").c_str()));
    EXPECT_EQ(source.GetDataLength(), 0u);
    // A length word of 0 would make a file that no load accepts.
    EXPECT_FALSE(source.Save(nullptr, Path("empty.gse").c_str()));
    EXPECT_FALSE(Exists("empty.gse"));
}

TEST_F(SourceFileTest, FailedSaveKeepsTheOldFile) {
    Write("x.gs", std::string("abc"));
    Write("x.gse", std::string("old contents"));
    GSSourceFile source;
    ASSERT_TRUE(source.Load(nullptr, Path("x.gs").c_str()));

    // A folder has the name: nothing is written, nothing is left beside it.
    fs::create_directories(Path("folder.gse/inside"));
    EXPECT_FALSE(source.Save(nullptr, Path("folder.gse").c_str()));
    EXPECT_TRUE(fs::is_directory(Path("folder.gse/inside")));
    // The three entries are x.gs, x.gse and folder.gse; a fourth would be a leftover of the
    // refused save.
    EXPECT_EQ(std::distance(fs::directory_iterator(Path("")), fs::directory_iterator()), 3);

    // A target folder that does not exist.
    EXPECT_FALSE(source.Save(nullptr, Path("nowhere/x.gse").c_str()));

    // The refused saves must leave the loaded text in place. This one then replaces the old
    // contents of x.gse completely.
    ASSERT_TRUE(source.Save(nullptr, Path("x.gse").c_str()));
    EXPECT_EQ(Read("x.gse"), Hex(kFixtures[0].file));
}

TEST_F(SourceFileTest, PathsLongerThan260CharactersAreUsedWhole) {
    // Each round of the loop adds 61 characters, sixty letters and a slash, so five rounds give
    // 305. Splitting the path into folders keeps every single name within the usual limit of 255
    // bytes.
    std::string folder;
    while (folder.size() < 300) folder += std::string(60, 'd') + "/";
    const std::string name = folder + "long.gs";
    Write(name, std::string("abc"));
    ASSERT_GT(Path(name).size(), 300u);
    GSSourceFile source;
    ASSERT_TRUE(source.Load(nullptr, Path(name).c_str()));
    ASSERT_TRUE(source.Save(nullptr, Path(folder + "long.gse").c_str()));
    EXPECT_EQ(Read(folder + "long.gse"), Hex(kFixtures[0].file));
}

TEST_F(SourceFileTest, PendingPrefixIsUsedOnce) {
    Write("p.gs", std::string("body"));
    Write("p.gse", Hex(kFixtures[0].file));

    // The prefix is static and shared by all sources: the next text to be made ready takes it,
    // whichever object that is.
    GSSourceFile::PendingPrefix = Ryn::PString("PRE\n");
    GSSourceFile plain;
    ASSERT_TRUE(plain.Load(nullptr, Path("p.gs").c_str()));
    EXPECT_EQ(TextOf(plain), "PRE\nbody");
    EXPECT_EQ(plain.GetPrefixLength(), 4u);
    // Both parts count: 4 characters of prefix and 4 of "body".
    EXPECT_EQ(plain.GetUnpackedLength(), 8u);
    EXPECT_TRUE(GSSourceFile::PendingPrefix.IsEmpty());
    // The second load finds no prefix waiting and starts over, so neither the old prefix nor its
    // length may remain.
    ASSERT_TRUE(plain.Load(nullptr, Path("p.gs").c_str()));
    EXPECT_EQ(TextOf(plain), "body");
    EXPECT_EQ(plain.GetPrefixLength(), 0u);

    // Loading a packed file leaves the prefix for its unpacking.
    GSSourceFile::PendingPrefix = Ryn::PString("//\n");
    GSSourceFile packed;
    ASSERT_TRUE(packed.Load(nullptr, Path("p.gse").c_str()));
    EXPECT_FALSE(GSSourceFile::PendingPrefix.IsEmpty());
    // Reading the text unpacks the file, and that is the moment the prefix is put in front and
    // used up.
    EXPECT_EQ(TextOf(packed), "//\nabc");
    EXPECT_EQ(packed.GetPrefixLength(), 3u);
    // The emptied prefix matters beyond this test, since a static value left behind would turn up
    // in the next source loaded.
    EXPECT_TRUE(GSSourceFile::PendingPrefix.IsEmpty());
}

}  // namespace

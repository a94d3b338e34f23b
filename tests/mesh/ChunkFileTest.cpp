// The mesh file chunk container: the bytes the writer produces, padded
// strings, and how a reader's walk turns damaged files into result codes
// without its cursor leaving the image or stepping back over what it read.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "mesh/MeshChunkFile.h"
#include "ryn/MemoryFile.h"
#include "ryn/MeshFileSupport.h"
#include "support/Bytes.h"

namespace fs = std::filesystem;

namespace {

// The smallest file: "RIRF", size 16, "IDXM", chunk "ABCD" of 4 bytes holding version 1.
const char* const kMinimalFile =
    "52 49 52 46  10 00 00 00  49 44 58 4D"  // RIRF, 16, IDXM
    " 41 42 43 44  04 00 00 00  01 00 00 00";  // ABCD, 4, version 1

// A walk over a small form that uses every reading rule: a required chunk
// "ABCD" (version 1) with an optional nested "NAME" holding a padded string
// and ending exactly, then an optional "GEOM" that reads a count and moves to
// its end whatever it read, then the final end check.
struct Walk {
    int result = kMeshSuccess;
    uint64_t position = 0;
    std::string name;
};

// Stops at the first nonzero code, so the cursor stays where the damage was noticed, and the tests
// check that position along with the code. This relies on success being zero.
int WalkForm(MeshChunkReader& reader, std::string& name) {
    MeshChunk file, abcd;
    uint32_t version;
    if (int r = reader.OpenFile(kIndexedMeshForm, file)) return r;
    if (int r = reader.OpenVersioned("ABCD", file, 1, 1, abcd, version)) return r;
    if (reader.PeekChunk("NAME")) {
        MeshChunk chunk;
        Ryn::String text;
        // A successful peek has taken the tag already, so reading goes on with the size. The
        // parent is passed along to bound the new chunk's end.
        if (int r = reader.ReadChunkEnd(abcd, chunk)) return r;
        if (int r = reader.ReadString(chunk, text)) return r;
        // Demands that the cursor stands exactly at the end: a string shorter or longer than its
        // chunk is an error and is not skipped.
        if (int r = reader.EndChunk(chunk)) return r;
        name = text.Std();
    }
    if (int r = reader.EndChunk(abcd)) return r;
    // The position is tested first, so a file that ends after its required chunk is complete, and
    // bytes behind the outer end are not taken for a geometry chunk.
    if (reader.Image().Position() < file.end && reader.PeekChunk("GEOM")) {
        MeshChunk geom;
        uint32_t count = 0;
        if (int r = reader.ReadChunkEnd(file, geom)) return r;
        // The result is not looked at. If the count lies beyond the chunk's end, SkipToEnd finds
        // that end behind the cursor and refuses to step back.
        reader.Image().Read(count);
        if (int r = reader.SkipToEnd(geom)) return r;
    }
    return reader.EndChunk(file);
}

// The image reads from the caller's bytes, which stay alive through the walk. The position is
// taken after a failure too, since the damaged cases are mostly about where the cursor stops.
Walk WalkBytes(const Bytes& bytes) {
    Ryn::MemoryFile image(bytes.data(), bytes.size());
    MeshChunkReader reader(image);
    Walk walk;
    walk.result = WalkForm(reader, walk.name);
    walk.position = image.Position();
    return walk;
}

struct WalkCase {
    const char* what;
    const char* hex;
    int result;
    uint64_t position;  // where the cursor stands after the walk
};

// A chunk ends at the byte after its size field plus that size: in the smallest file 8 + 16 = 24
// for the outer chunk and 20 + 4 = 24 for "ABCD". A wrong required tag stays taken, leaving the
// cursor at 4, 12 or 16, while a peeked tag is given back. A refused string also gives back its
// length, hence 32 for the bad names.
const WalkCase kWalkCases[] = {
    {"the smallest file", kMinimalFile, kMeshSuccess, 24},
    {"a name and a geometry chunk",
     "52 49 52 46 30 00 00 00 49 44 58 4D"  // RIRF, 48, IDXM
     " 41 42 43 44 14 00 00 00 01 00 00 00"  // ABCD, 20, version 1
     " 4E 41 4D 45 08 00 00 00 02 00 00 00 61 62 00 00"  // NAME, 8, "ab"
     " 47 45 4F 4D 08 00 00 00 05 00 00 00 FF FF FF FF",  // GEOM, 8, count 5, unread rest
     kMeshSuccess, 56},
    {"an image without data", "", kMeshNoData, 0},
    {"fewer than 4 bytes", "52 49 52", kMeshBadChunk, 0},
    {"first tag not RIRF", "52 49 52 58 10 00 00 00 49 44 58 4D 41 42 43 44 04 00 00 00 01 00 00 00",
     kMeshBadChunk, 4},
    {"the wrong form", "52 49 52 46 10 00 00 00 4C 4F 44 4D 41 42 43 44 04 00 00 00 01 00 00 00",
     kMeshBadChunk, 12},
    {"a required chunk's tag wrong", "52 49 52 46 10 00 00 00 49 44 58 4D 41 42 43 45 04 00 00 00 01 00 00 00",
     kMeshBadChunk, 16},
    {"a version not accepted", "52 49 52 46 10 00 00 00 49 44 58 4D 41 42 43 44 04 00 00 00 02 00 00 00",
     kMeshBadVersion, 24},
    {"a version cut off by its chunk's size",
     "52 49 52 46 10 00 00 00 49 44 58 4D 41 42 43 44 00 00 00 00 01 00 00 00", kMeshBadChunk, 20},
    {"an outer size smaller than the content",
     "52 49 52 46 0C 00 00 00 49 44 58 4D 41 42 43 44 04 00 00 00 01 00 00 00", kMeshBadChunk, 20},
    {"an outer size larger than the content",
     "52 49 52 46 14 00 00 00 49 44 58 4D 41 42 43 44 04 00 00 00 01 00 00 00 00 00 00 00", kMeshBadChunk, 24},
    {"an outer size beyond the image",
     "52 49 52 46 20 00 00 00 49 44 58 4D 41 42 43 44 04 00 00 00 01 00 00 00", kMeshBadChunk, 8},
    {"a chunk end past its parent inside the image",
     "52 49 52 46 10 00 00 00 49 44 58 4D 41 42 43 44 08 00 00 00 01 00 00 00 00 00 00 00", kMeshBadChunk, 20},
    {"a chunk size that wraps 32 bits",  // 20 + 0xFFFFFFF0 = 4 in 32 bits
     "52 49 52 46 10 00 00 00 49 44 58 4D 41 42 43 44 F0 FF FF FF 01 00 00 00", kMeshBadChunk, 20},
    {"a chunk size of 2^32 - 1", "52 49 52 46 10 00 00 00 49 44 58 4D 41 42 43 44 FF FF FF FF 01 00 00 00",
     kMeshBadChunk, 20},
    {"a geometry chunk ending before its count",  // the seek would step back over the count
     "52 49 52 46 1C 00 00 00 49 44 58 4D 41 42 43 44 04 00 00 00 01 00 00 00"
     " 47 45 4F 4D 00 00 00 00 05 00 00 00",
     kMeshBadChunk, 36},
    {"a geometry size that wraps 32 bits",  // 32 + 0xFFFFFFF0 = 16 in 32 bits: behind the cursor
     "52 49 52 46 1C 00 00 00 49 44 58 4D 41 42 43 44 04 00 00 00 01 00 00 00"
     " 47 45 4F 4D F0 FF FF FF 05 00 00 00",
     kMeshBadChunk, 32},
    {"a geometry chunk ending beyond the image",
     "52 49 52 46 18 00 00 00 49 44 58 4D 41 42 43 44 04 00 00 00 01 00 00 00 47 45 4F 4D 00 01 00 00",
     kMeshBadChunk, 32},
    {"two bytes after the last chunk",  // the peek takes no tag and gives none back
     "52 49 52 46 12 00 00 00 49 44 58 4D 41 42 43 44 04 00 00 00 01 00 00 00 47 45", kMeshBadChunk, 24},
    {"an unknown optional chunk is left for the end check",
     "52 49 52 46 18 00 00 00 49 44 58 4D 41 42 43 44 04 00 00 00 01 00 00 00 58 58 58 58 00 00 00 00",
     kMeshBadChunk, 24},
    {"a name longer than its chunk, inside the image",
     "52 49 52 46 1C 00 00 00 49 44 58 4D 41 42 43 44 10 00 00 00 01 00 00 00"
     " 4E 41 4D 45 04 00 00 00 05 00 00 00 61 62 63 64 65 00 00 00",
     kMeshBadChunk, 32},
    {"a name without its NUL",
     "52 49 52 46 20 00 00 00 49 44 58 4D 41 42 43 44 14 00 00 00 01 00 00 00"
     " 4E 41 4D 45 08 00 00 00 04 00 00 00 61 62 63 64",
     kMeshBadChunk, 32},
    {"a name of length 2^32 - 1",
     "52 49 52 46 20 00 00 00 49 44 58 4D 41 42 43 44 14 00 00 00 01 00 00 00"
     " 4E 41 4D 45 08 00 00 00 FF FF FF FF 61 62 00 00",
     kMeshBadChunk, 32},
    {"a name chunk shorter than its string",
     "52 49 52 46 20 00 00 00 49 44 58 4D 41 42 43 44 14 00 00 00 01 00 00 00"
     " 4E 41 4D 45 04 00 00 00 02 00 00 00 61 62 00 00",
     kMeshBadChunk, 32},
};

class ChunkWalkTest : public ::testing::TestWithParam<WalkCase> {};

TEST_P(ChunkWalkTest, ResultAndCursor) {
    const WalkCase& c = GetParam();
    Bytes bytes = Hex(c.hex);
    Walk walk = WalkBytes(bytes);
    EXPECT_EQ(walk.result, c.result) << c.what;
    EXPECT_EQ(walk.position, c.position) << c.what;
    // Holds the cursor inside the image independently of the table, so an expected position
    // entered too large cannot hide an overrun.
    EXPECT_LE(walk.position, bytes.size()) << c.what;
}

// Test names may hold only letters, digits and underscores, so other characters are dropped and
// the next letter is raised: "a name without its NUL" becomes ANameWithoutItsNUL. Descriptions
// must stay distinct after this, because the names have to be unique.
std::string CaseName(const ::testing::TestParamInfo<WalkCase>& info) {
    std::string name;
    bool upper = true;
    for (const char* p = info.param.what; *p; ++p) {
        char ch = *p;
        // The character functions are undefined for negative values other than EOF, and char may
        // be signed, hence the casts.
        if (std::isalnum(static_cast<unsigned char>(ch))) {
            name += upper ? char(std::toupper(static_cast<unsigned char>(ch))) : ch;
            upper = false;
        } else {
            upper = true;
        }
    }
    return name;
}

INSTANTIATE_TEST_SUITE_P(Files, ChunkWalkTest, ::testing::ValuesIn(kWalkCases), CaseName);

TEST(ChunkWalkTest, TheNameIsDelivered) {
    // Entry 1 is the case with the name and the geometry chunk. It is picked by its place, so
    // cases added before it would change what is tested.
    Walk walk = WalkBytes(Hex(kWalkCases[1].hex));
    ASSERT_EQ(walk.result, kMeshSuccess);
    EXPECT_EQ(walk.name, "ab");
}

// Short reads take nothing; a peek gives back only a tag it took.
TEST(MemoryFileTest, ShortReadsAndPeeksLeaveTheCursor) {
    // One whole tag and then two bytes, too few for another tag or a 32-bit value.
    Bytes bytes = Hex("41 42 43 44 01 02");
    Ryn::MemoryFile image(bytes.data(), bytes.size());
    EXPECT_FALSE(image.PeekTag("WXYZ"));
    EXPECT_EQ(image.Position(), 0u);
    EXPECT_TRUE(image.PeekTag("ABCD"));
    EXPECT_EQ(image.Position(), 4u);
    uint32_t value = 7;
    EXPECT_FALSE(image.Read(value));
    // A failed read leaves the variable as it was and does not fill it with the two bytes that
    // were left.
    EXPECT_EQ(value, 7u);
    EXPECT_FALSE(image.PeekTag("WXYZ"));  // two bytes left: nothing taken, nothing given back
    EXPECT_EQ(image.Position(), 4u);
    // The first two characters match the bytes that remain and the others are zero. A reader that
    // padded a short read with zeros would wrongly accept this tag.
    EXPECT_FALSE(image.ReadTag("\x01\x02\0\0"));
    EXPECT_EQ(image.Position(), 4u);
    EXPECT_FALSE(image.AdvanceTo(2));  // behind the cursor
    EXPECT_FALSE(image.AdvanceTo(7));  // beyond the image
    // The end of the image itself is a valid position; only going past it is refused.
    EXPECT_TRUE(image.AdvanceTo(6));
    EXPECT_EQ(image.Remaining(), 0u);
}

class ChunkWriterTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test processes that run at the same time from writing to one file.
        path_ = fs::temp_directory_path() / ("korvex-chunks-" + std::to_string(getpid()) + ".im");
        ASSERT_EQ(file_.Open(path_.c_str(), Ryn::File::kWrite | Ryn::File::kCreate), 0);
    }
    void TearDown() override {
        // After Written the file is closed already. This call serves tests that stopped earlier,
        // and its result is not examined.
        file_.Close();
        fs::remove(path_);
    }
    // Closes the file before reading it back, so that everything written is there to be read. Call
    // it after the last write of a test. The stream buffer iterators keep whitespace bytes, which
    // formatted reading would skip.
    Bytes Written() {
        EXPECT_EQ(file_.Close(), 0);
        std::ifstream in(path_, std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(in), {});
    }
    fs::path path_;
    Ryn::File file_;
};

TEST_F(ChunkWriterTest, TheSmallestFile) {
    MeshChunkWriter writer(file_);
    // The returned mark is the offset of the chunk's size field. CloseChunk needs it to fill in
    // the size, which is not known until the content has been written.
    int64_t outer = writer.OpenFile(kIndexedMeshForm);
    int64_t chunk = writer.OpenChunk("ABCD");
    writer.WriteUInt32(1);
    writer.CloseChunk(chunk);
    writer.CloseChunk(outer);
    EXPECT_TRUE(writer.Ok());
    EXPECT_EQ(Written(), Hex(kMinimalFile));
}

TEST_F(ChunkWriterTest, AnEmptyChunkIsItsTagAndSizeZero) {
    MeshChunkWriter writer(file_);
    // Closing at once leaves no bytes between the size field and the end.
    writer.CloseChunk(writer.OpenChunk("EMPT"));
    EXPECT_TRUE(writer.Ok());
    EXPECT_EQ(Written(), Hex("45 4D 50 54 00 00 00 00"));
}

// Nested chunks closed innermost first: a reader computes the ends the writer's marks stand for.
TEST_F(ChunkWriterTest, NestedChunksEndWhereTheWriterClosedThem) {
    MeshChunkWriter writer(file_);
    int64_t outer = writer.OpenFile(kLodMeshForm);
    int64_t parent = writer.OpenChunk("PRNT");
    writer.WriteUInt32(3);
    int64_t child = writer.OpenChunk("CHLD");
    // The child holds 4 bytes of float and 12 of string, 16 in all. The parent holds 4 + (8 + 16)
    // + 4 = 32, and the outer chunk 4 for the form and 8 + 32 for the parent, which makes 44.
    writer.WriteFloat(1.5f);
    writer.WriteString("mesh");
    writer.CloseChunk(child);
    writer.WriteUInt32(9);
    writer.CloseChunk(parent);
    writer.CloseChunk(outer);
    ASSERT_TRUE(writer.Ok());
    Bytes bytes = Written();
    EXPECT_EQ(bytes, Hex("52 49 52 46 2C 00 00 00 4C 4F 44 4D"  // RIRF, 44, LODM
                         " 50 52 4E 54 20 00 00 00 03 00 00 00"  // PRNT, 32, 3
                         " 43 48 4C 44 10 00 00 00 00 00 C0 3F"  // CHLD, 16, 1.5f
                         " 04 00 00 00 6D 65 73 68 00 00 00 00"  // "mesh"
                         " 09 00 00 00"));                      // 9

    Ryn::MemoryFile image(bytes.data(), bytes.size());
    MeshChunkReader reader(image);
    MeshChunk file, prnt, chld;
    uint32_t version, tail;
    float value;
    Ryn::String text;
    ASSERT_EQ(reader.OpenFile(kLodMeshForm, file), kMeshSuccess);
    // The mark points at the size field, 4 bytes long, so the end is mark + 4 + size: 4 + 4 + 44 =
    // 52. The parent is the last thing in the file and ends there too.
    EXPECT_EQ(file.end, uint64_t(outer + 4 + 44));
    ASSERT_EQ(reader.OpenChunk("PRNT", file, prnt), kMeshSuccess);
    EXPECT_EQ(prnt.end, 52u);
    // The number written first into the parent is read here as its version, with 3 as both the
    // lowest and the highest accepted value.
    ASSERT_EQ(reader.ReadVersion(prnt, 3, 3, version), kMeshSuccess);
    ASSERT_EQ(reader.OpenChunk("CHLD", prnt, chld), kMeshSuccess);
    EXPECT_EQ(chld.end, uint64_t(child + 4 + 16));
    // The reader works on this same image, so direct reads and chunk calls move one cursor and can
    // be mixed.
    ASSERT_TRUE(image.Read(value));
    EXPECT_EQ(value, 1.5f);
    ASSERT_EQ(reader.ReadString(chld, text), kMeshSuccess);
    EXPECT_EQ(text.Std(), "mesh");
    EXPECT_EQ(reader.EndChunk(chld), kMeshSuccess);
    ASSERT_TRUE(image.Read(tail));
    EXPECT_EQ(tail, 9u);
    EXPECT_EQ(reader.EndChunk(prnt), kMeshSuccess);
    EXPECT_EQ(reader.EndChunk(file), kMeshSuccess);
}

struct PaddedCase {
    const char* text;
    const char* hex;
};

// Each entry is a 4-byte length, the text and at least one NUL, filled up to a multiple of four.
// "abc" fits into 8 bytes, while "abcd" needs 12 because its NUL starts a new group.
const PaddedCase kPaddedCases[] = {
    {"", "00 00 00 00 00 00 00 00"},
    {"ab", "02 00 00 00 61 62 00 00"},
    {"abc", "03 00 00 00 61 62 63 00"},
    {"abcd", "04 00 00 00 61 62 63 64 00 00 00 00"},
    {"abcde", "05 00 00 00 61 62 63 64 65 00 00 00"},
};

TEST_F(ChunkWriterTest, PaddedStringsWriteAndReadBackInEveryForm) {
    for (const PaddedCase& c : kPaddedCases) {
        Bytes expected = Hex(c.hex);
        EXPECT_EQ(Ryn::MeshFileSupport::PaddedStringSize(std::strlen(c.text)), expected.size()) << c.text;
        // Followed by a marker, so a reader that takes too much or too little shows.
        Bytes bytes = Concat({expected, Hex("7E 7E 7E 7E")});
        Ryn::String s;
        Ryn::PString p;
        std::unique_ptr<char[]> a;
        // Every form reads from an image of its own, so each starts at the first byte and must
        // stop right before the marker.
        for (int form = 0; form < 3; ++form) {
            Ryn::MemoryFile image(bytes.data(), bytes.size());
            bool read = form == 0   ? Ryn::MeshFileSupport::ReadPaddedString(image, bytes.size(), s)
                        : form == 1 ? Ryn::MeshFileSupport::ReadPaddedString(image, bytes.size(), p)
                                    : Ryn::MeshFileSupport::ReadPaddedString(image, bytes.size(), a);
            ASSERT_TRUE(read) << c.text << " form " << form;
            EXPECT_EQ(image.Position(), expected.size()) << c.text << " form " << form;
        }
        EXPECT_EQ(s.Std(), c.text);
        EXPECT_STREQ(p.c_str(), c.text);
        EXPECT_STREQ(a.get(), c.text);
    }
    for (const PaddedCase& c : kPaddedCases) EXPECT_TRUE(Ryn::MeshFileSupport::WritePaddedString(file_, c.text));
    // Each padded string has a length that is a multiple of four, so written one after another
    // they are simply the cases' bytes joined, with nothing in between.
    Bytes all;
    for (const PaddedCase& c : kPaddedCases) all = Concat({all, Hex(c.hex)});
    EXPECT_EQ(Written(), all);
}

// A string the limit or the image cuts short, or without its NUL, is refused
// and nothing is taken.
TEST(PaddedStringTest, RefusedWhole) {
    struct Case {
        const char* what;
        const char* hex;
        uint64_t limit;
    } cases[] = {
        {"limit inside the padding", "02 00 00 00 61 62 00 00", 7},
        {"limit before the length ends", "02 00 00 00", 3},
        {"image ends in the text", "05 00 00 00 61 62 63", 100},
        {"no NUL", "03 00 00 00 61 62 63 64", 8},
        {"length 2^32 - 1", "FF FF FF FF 61 62 00 00", 8},
        {"length 2^32 - 4 wraps to a small end in 32 bits", "FC FF FF FF 61 62 00 00", 8},
    };
    // For the length of 2^32 - 4, adding the 4 bytes of the length field gives 2^32, which is 0 in
    // 32 bits and would seem to lie within the limit of 8. The sum has to be formed in a wider
    // type.
    for (const Case& c : cases) {
        Bytes bytes = Hex(c.hex);
        Ryn::MemoryFile image(bytes.data(), bytes.size());
        // Filled beforehand so that a refused read which cleared or partly wrote its target would
        // show.
        Ryn::String text("kept");
        EXPECT_FALSE(Ryn::MeshFileSupport::ReadPaddedString(image, c.limit, text)) << c.what;
        EXPECT_EQ(text.Std(), "kept") << c.what;
        EXPECT_EQ(image.Position(), 0u) << c.what;
    }
}

}  // namespace

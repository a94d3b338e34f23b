// Byte streams: the primitive encoding against hand-written bytes, the
// read-ahead cache and its window, errors, and the memory, file and
// sub-window backends.
#include "soup/Stream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "os/Process.h"
#include "ryn/DynamicBuffer.h"
#include "ryn/File.h"
#include "ryn/Log.h"
#include "ryn/Options.h"
#include "soup/KUID.h"
#include "support/Bytes.h"

namespace {


// Byte i of the test pattern; not periodic at 16 or 4096, so a byte from the
// wrong place shows.
uint8_t PatternByte(size_t i) { return uint8_t((i * 7 + i / 251) & 0xFF); }

// Fills n bytes so that a test can name the expected value at absolute offset k as PatternByte(k).
// The low byte of i * 7 alone would repeat every 256 bytes; the i / 251 term breaks that, so
// offset 0 gives 0 while offset 256 gives (1792 + 1) & 0xFF = 1.
Bytes Pattern(size_t n) {
    Bytes out(n);
    for (size_t i = 0; i < n; ++i) out[i] = PatternByte(i);
    return out;
}


// Binary mode keeps line-end bytes as they are. A path that cannot be opened gives an empty result
// rather than a failure, so callers compare the result with the bytes they expect.
Bytes ReadAll(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Replaces earlier content. The local stream closes when the function returns, so the bytes are
// written out before the test opens the same path through TFile.
void WriteAll(const std::filesystem::path& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// A folder of its own per test, removed afterwards.
class TempFolderTest : public testing::Test {
protected:
    void SetUp() override {
        const auto* info = testing::UnitTest::GetInstance()->current_test_info();
        // Process id, suite and test name together keep test processes running at the same time,
        // and tests within one process, out of each other's folders.
        folder_ = std::filesystem::temp_directory_path() /
                  ("korvex-stream-" + std::to_string(os::GetProcessId()) + "-" + info->test_suite_name() + "-" +
                   info->name());
        // Clears what an interrupted run with the same process id may have left, so that each test
        // starts from an empty folder.
        std::filesystem::remove_all(folder_);
        std::filesystem::create_directories(folder_);
    }
    // The log goes first because StringLimit tests put its file inside the folder, and some
    // platforms refuse to delete a file that is still open. After LogText this is a second
    // Shutdown, so Shutdown has to tolerate being repeated.
    void TearDown() override {
        Ryn::Log::Shutdown();
        std::filesystem::remove_all(folder_);
    }
    // Kept alive in the fixture so callers can pass the text on.
    const char* PathOf(const char* name) {
        paths_.push_back((folder_ / name).string());
        return paths_.back().c_str();
    }

    std::filesystem::path folder_;
    // A deque because push_back leaves references to existing elements valid. A vector could move
    // the strings when it grows, and pointers returned earlier by PathOf would dangle.
    std::deque<std::string> paths_;
};

// ---- Writing the primitives ----

struct WriteCase {
    // Becomes the last part of the test's name, so it must be unique within the table and hold
    // only letters, digits and underscores.
    const char* name;
    // Runs against a fresh, empty memory stream, so the positions it sees count from 0.
    std::function<void(TStream&)> write;
    const char* hex;
};

// GoogleTest prints a parameter through this operator when a case fails; without it the report
// would fall back to a dump of the struct's bytes.
std::ostream& operator<<(std::ostream& os, const WriteCase& c) { return os << c.name; }

class PrimitiveWrite : public testing::TestWithParam<WriteCase> {};

// The error check matters as much as the bytes: a write that recorded an error but happened to
// leave the right output would still fail here.
TEST_P(PrimitiveWrite, ProducesTheBytes) {
    Memory m;
    GetParam().write(m.stream);
    EXPECT_EQ(m.Written(), Hex(GetParam().hex));
    EXPECT_EQ(m.stream.GetError(), 0);
}

// Numbers are stored low byte first. An interned string counts its terminating NUL, so "abc" has
// count 4, while the plain form has count 3 and no NUL; both write an empty text as a bare zero
// count. A KUID stores its second argument first (678 = 0x2A6), then a word with the first
// argument in the low 25 bits and the third above them: 3 << 25 | 12345 = 0x06003039.
const WriteCase kWrites[] = {
    {"Int32", [](TStream& s) { s.WriteInt32(0x12345678); }, "78 56 34 12"},
    {"Int32Negative", [](TStream& s) { s.WriteInt32(-2); }, "FE FF FF FF"},
    {"UInt32", [](TStream& s) { s.WriteUInt32(0xFEEDCEEBu); }, "EB CE ED FE"},
    {"Int64LowWordFirst", [](TStream& s) { s.WriteInt64(0x0000000100000002LL); }, "02 00 00 00 01 00 00 00"},
    {"Int64", [](TStream& s) { s.WriteInt64(0x1122334455667788LL); }, "88 77 66 55 44 33 22 11"},
    {"Int64MinusOne", [](TStream& s) { s.WriteInt64(-1); }, "FF FF FF FF FF FF FF FF"},
    {"FloatOne", [](TStream& s) { s.WriteFloat(1.0f); }, "00 00 80 3F"},
    {"FloatMinusTwoAndAHalf", [](TStream& s) { s.WriteFloat(-2.5f); }, "00 00 20 C0"},
    {"BoolTrue", [](TStream& s) { s.WriteBool(true); }, "01"},
    {"BoolFalse", [](TStream& s) { s.WriteBool(false); }, "00"},
    {"ByteLowEightBits", [](TStream& s) { s.WriteByte(0x1A5); }, "A5"},
    {"InternedString", [](TStream& s) { s.WriteString(Ryn::PString("abc")); }, "04 00 00 00 61 62 63 00"},
    {"InternedEmpty", [](TStream& s) { s.WriteString(Ryn::PString()); }, "00 00 00 00"},
    {"PlainString", [](TStream& s) { s.WriteAnsiString(Ryn::String("abc")); }, "03 00 00 00 61 62 63"},
    {"PlainEmpty", [](TStream& s) { s.WriteAnsiString(Ryn::String()); }, "00 00 00 00"},
    {"KUID", [](TStream& s) { s.WriteKUID(KUID(12345, 678, 3)); }, "A6 02 00 00 39 30 00 06"},
    {"NullKUID", [](TStream& s) { s.WriteKUID(NullKUID); }, "FF FF FF FF FF FF FF FF"},
    {"Int32Array",
     [](TStream& s) {
         // The output is 12 bytes for three values: the array carries no count of its own, so a
         // reader has to know the length from elsewhere.
         const int32_t values[] = {1, -1, 0x01020304};
         s.WriteInt32Array(values, 3);
     },
     "01 00 00 00 FF FF FF FF 04 03 02 01"},
    {"EndMarker", [](TStream& s) { s.WriteEndMarker(); }, "EB CE ED FE"},
    {"Block",
     [](TStream& s) {
         // Puts the block at offset 4 instead of 0, so that a patch which confuses the block's
         // start with the stream's start writes the wrong length.
         s.WriteInt32(7);  // a header before the block
         int32_t start = s.Tell();
         s.WriteInt32(-1);  // placeholder
         for (int i = 0; i < 5; ++i) s.WriteInt32(i);
         // The stream stands at 28 here and the block started at 4. The patched value leaves out
         // the length field itself: 28 - 4 - 4 = 20, or 0x14. The AA written next must land at 28,
         // which shows that patching restores the position.
         s.PatchBlockLength(start);
         s.WriteByte(0xAA);
     },
     "07 00 00 00 14 00 00 00 00 00 00 00 01 00 00 00 02 00 00 00 03 00 00 00 04 00 00 00 AA"},
};

// The generator names each test after its case, as in ProducesTheBytes/Int32, instead of numbering
// it.
INSTANTIATE_TEST_SUITE_P(Stream, PrimitiveWrite, testing::ValuesIn(kWrites),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(StreamWrite, EndMarkerReturnsItsPositionAndCanBeOverwritten) {
    Memory m;
    m.stream.WriteInt32(0x6B617263);
    int32_t marker = m.stream.WriteEndMarker();
    EXPECT_EQ(marker, 4);
    m.stream.WriteInt32(9);
    // Replaces the marker at 4 with the current position, 12, which is why 0C follows the first
    // word. WriteInt32At must return to where it was, or the Tell below would give 8.
    m.stream.WriteInt32At(marker, m.stream.Tell());
    EXPECT_EQ(m.stream.Tell(), 12);
    EXPECT_EQ(m.Written(), Hex("63 72 61 6B 0C 00 00 00 09 00 00 00"));
}

// ---- Reading the primitives ----

TEST(StreamRead, PrimitivesFromHandWrittenBytes) {
    // The bytes add up to 38, exactly what the eight reads below consume, so the final Eof check
    // also catches a reader that takes too few.
    Memory m(Hex("78 56 34 12  EB CE ED FE  02 00 00 00 01 00 00 00  00 00 20 C0  7F 00  "
                 "A6 02 00 00 39 30 00 06  05 00 00 00 00 00 00 01"));
    int32_t i32 = 0;
    uint32_t u32 = 0;
    int64_t i64 = 0;
    float f = 0;
    // Each flag starts at the opposite of its expected value and is read with that same opposite
    // as default, so neither a read that does nothing nor one that falls back to the default can
    // pass.
    bool yes = false, no = true;
    KUID k, unpacked;
    m.stream.ReadInt32(i32, -1);
    m.stream.ReadUInt32(u32, 0);
    m.stream.ReadInt64(i64, 0);
    m.stream.ReadFloat(f, 0);
    m.stream.ReadBool(yes, false);  // any non-zero byte is true
    m.stream.ReadBool(no, true);
    m.stream.ReadKUID(k);
    m.stream.ReadKUID(unpacked);
    EXPECT_EQ(i32, 0x12345678);
    EXPECT_EQ(u32, BlockEndMarker);
    EXPECT_EQ(i64, 0x0000000100000002LL);
    EXPECT_EQ(f, -2.5f);
    EXPECT_TRUE(yes);
    EXPECT_FALSE(no);
    EXPECT_EQ(k, KUID(12345, 678, 3));
    // The packed word is 0x01000000. Its low 25 bits are sign-extended, so with just bit 24 set
    // they mean -2^24 = -16777216, and the top seven bits give 0.
    EXPECT_EQ(unpacked, KUID(-16777216, 5, 0));  // bit 24 is the sign
    EXPECT_EQ(m.stream.GetError(), 0);
    EXPECT_TRUE(m.stream.Eof());
}

// Nine bytes hold two whole elements and one byte of a third. That third element becomes 0, not a
// partial 3, and the fourth is cleared too, so no element keeps its old 9.
TEST(StreamRead, Int32ArrayGoesOnAfterAShortElement) {
    Memory m(Hex("01 00 00 00 02 00 00 00 03"));
    int32_t values[4] = {9, 9, 9, 9};
    m.stream.ReadInt32Array(values, 4);
    EXPECT_EQ(values[0], 1);
    EXPECT_EQ(values[1], 2);
    EXPECT_EQ(values[2], 0);
    EXPECT_EQ(values[3], 0);
    EXPECT_EQ(m.stream.GetError(), kStreamErrorShortRead);
}

struct StringReadCase {
    const char* name;
    const char* hex;
    // The text both readers must leave in the target, also when the read records an error.
    const char* text;
    int32_t error;
};

std::ostream& operator<<(std::ostream& os, const StringReadCase& c) { return os << c.name; }

class StringRead : public testing::TestWithParam<StringReadCase> {};

// Both readers read both forms the same way.
TEST_P(StringRead, BothReaders) {
    const StringReadCase& c = GetParam();
    Memory interned(Hex(c.hex));
    // The old content shows that a failed read replaces the target: the cases expecting an empty
    // text would fail if "previous" were left in place.
    Ryn::PString p("previous");
    interned.stream.ReadString(p);
    EXPECT_EQ(std::string(p.c_str()), c.text);
    EXPECT_EQ(interned.stream.GetError(), c.error);

    Memory plain(Hex(c.hex));
    Ryn::String s("previous");
    plain.stream.ReadAnsiString(s);
    EXPECT_EQ(s.Std(), c.text);
    EXPECT_EQ(plain.stream.GetError(), c.error);
}

// The two forms differ just in whether the count covers a NUL, and text is cut at the first NUL,
// so one decoding serves both. In the last case the body is short as well, yet the error is
// overflow: the count is judged before the body, and the first error stays.
const StringReadCase kStringReads[] = {
    {"InternedForm", "04 00 00 00 61 62 63 00", "abc", 0},
    {"PlainForm", "03 00 00 00 61 62 63", "abc", 0},
    {"Empty", "00 00 00 00", "", 0},
    {"TextEndsAtFirstNul", "04 00 00 00 61 00 62 63", "a", 0},
    {"ShortCount", "02 00", "", kStreamErrorShortRead},
    {"ShortBodyYieldsWhatWasRead", "06 00 00 00 61 62", "ab", kStreamErrorShortRead},
    {"CountTooLargeWithNoBody", "FF FF FF FF 61 62", "", kStreamErrorOverflow},
};

INSTANTIATE_TEST_SUITE_P(Stream, StringRead, testing::ValuesIn(kStringReads),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(StreamRead, LongShortBodyYieldsOnlyTheBytesRead) {
    // Longer than the local buffer, so the heap path is taken.
    Bytes body(600, 'x');
    // E8 03 00 00 is 1000, so 400 of the announced bytes do not exist. The comparison with exactly
    // 600 characters catches leftover buffer content appended to the text.
    Memory m(Concat({Hex("E8 03 00 00"), body}));  // announces 1000
    Ryn::String s;
    m.stream.ReadAnsiString(s);
    EXPECT_EQ(s.Std(), std::string(600, 'x'));
    EXPECT_EQ(m.stream.GetError(), kStreamErrorShortRead);
}

// 65536 is the smallest count that is refused, one above the largest the writers produce. The body
// is stepped over instead of being left in the stream, so what follows can still be decoded.
TEST(StreamRead, CountOf65536IsSkippedWithError3) {
    for (bool interned : {true, false}) {
        SCOPED_TRACE(interned ? "interned" : "plain");
        Memory m(Concat({Hex("00 00 01 00"), Bytes(65536, 'a'), Hex("2A 00 00 00")}));
        Ryn::String plain("x");
        Ryn::PString text("x");
        if (interned) m.stream.ReadString(text);
        else m.stream.ReadAnsiString(plain);
        // Each check applies to the reader that ran in this pass; for the other target, which
        // still holds "x", the second operand makes it true.
        EXPECT_TRUE(text.IsEmpty() || !interned);
        EXPECT_TRUE(plain.IsEmpty() || interned);
        // Four count bytes plus the whole skipped body. If the position stayed at 4, the next
        // ReadInt32 would return four 'a' bytes instead of 42.
        EXPECT_EQ(m.stream.Tell(), 4 + 65536);
        EXPECT_EQ(m.stream.GetError(), kStreamErrorOverflow);
        int32_t after = 0;
        m.stream.ReadInt32(after, -1);
        EXPECT_EQ(after, 42);
    }
}

// ---- String length limits ----

class StringLimit : public TempFolderTest {
protected:
    // Has to run before the writes whose messages the test wants to find. The log file lies in the
    // test's own folder, so TearDown removes it.
    void StartLog() { Ryn::Log::Init(Ryn::Options(std::string("-LogFile=") + PathOf("log.txt"))); }
    // Ends logging before it reads the file, so call it after the last write under test; a later
    // message would not be in the returned text.
    std::string LogText() {
        Ryn::Log::Shutdown();
        Bytes b = ReadAll(folder_ / "log.txt");
        return std::string(b.begin(), b.end());
    }
};

// The stored count includes the NUL: 65534 + 1 = 65535, or FF FF 00 00. One more character would
// make it 65536, which the readers refuse.
TEST_F(StringLimit, InternedTextOf65534BytesIsTheLongestWritten) {
    std::string text(65534, 'q');
    Memory m;
    m.stream.WriteString(Ryn::PString(text));
    EXPECT_EQ(m.Written(), Concat({Hex("FF FF 00 00"), TextBytes(text), Hex("00")}));
    m.stream.Rewind();
    Ryn::PString back;
    m.stream.ReadString(back);
    EXPECT_EQ(back, Ryn::PString(text));
    EXPECT_EQ(m.stream.GetError(), 0);
}

// Without a NUL to count, the plain form can hold one character more than the interned form before
// it reaches the same stored count of 65535.
TEST_F(StringLimit, PlainTextOf65535BytesIsTheLongestWritten) {
    std::string text(65535, 'r');
    Memory m;
    m.stream.WriteAnsiString(Ryn::String(text));
    EXPECT_EQ(m.Written(), Concat({Hex("FF FF 00 00"), TextBytes(text)}));
    m.stream.Rewind();
    Ryn::String back;
    m.stream.ReadAnsiString(back);
    EXPECT_EQ(back.Std(), text);
    EXPECT_EQ(m.stream.GetError(), 0);
}

// Each text is one byte over its own limit. Both shrink to a zero count, four bytes each, so the
// output stays readable and later fields keep their place. The stream records no error; the log is
// where the loss shows.
TEST_F(StringLimit, TooLongTextIsWrittenEmptyAndLogged) {
    StartLog();
    Memory m;
    m.stream.WriteString(Ryn::PString(std::string(65535, 's')));
    m.stream.WriteAnsiString(Ryn::String(std::string(65536, 't')));
    EXPECT_EQ(m.Written(), Hex("00 00 00 00 00 00 00 00"));
    EXPECT_EQ(m.stream.GetError(), 0);
    std::string log = LogText();
    EXPECT_NE(log.find("TStream::WriteString> text of 65535 bytes"), std::string::npos) << log;
    EXPECT_NE(log.find("TStream::WriteAnsiString> text of 65536 bytes"), std::string::npos) << log;
    // The message also quotes the beginning of the text, which helps to find the string that was
    // dropped.
    EXPECT_NE(log.find("\"ssss"), std::string::npos) << log;
}

// ---- Errors ----

TEST(StreamError, ShortTypedReadsGiveTheDefaultAndError4) {
    struct Case {
        const char* name;
        const char* hex;
        // Reads one value and tells whether it equals the default passed in. The target starts
        // with a different value, so an untouched target counts as a failure.
        std::function<bool(TStream&)> readGivesDefault;
    };
    // The seven bytes for the int64 include a complete low word, yet the whole value falls back to
    // -9. The KUID is treated per word: the first word gives 5, and the short second word becomes
    // all ones, which unpacks to -1 in the signed 25 bits and 127 in the upper seven.
    const Case cases[] = {
        {"int32", "01 02", [](TStream& s) { int32_t v = 0; s.ReadInt32(v, 77); return v == 77; }},
        {"uint32", "01 02 03", [](TStream& s) { uint32_t v = 0; s.ReadUInt32(v, 78); return v == 78; }},
        {"float", "", [](TStream& s) { float v = 0; s.ReadFloat(v, 1.5f); return v == 1.5f; }},
        {"bool", "", [](TStream& s) { bool v = false; s.ReadBool(v, true); return v; }},
        {"int64", "01 02 03 04 05 06 07", [](TStream& s) { int64_t v = 0; s.ReadInt64(v, -9); return v == -9; }},
        {"kuid", "05 00 00 00 01", [](TStream& s) { KUID k(1, 2, 3); s.ReadKUID(k); return k == KUID(-1, 5, 127); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Memory m(Hex(c.hex));
        EXPECT_TRUE(c.readGivesDefault(m.stream));
        EXPECT_EQ(m.stream.GetError(), kStreamErrorShortRead);
    }
}

TEST(StreamError, FirstErrorWins) {
    Memory m(Hex("01 02"));
    int32_t v = 0;
    m.stream.ReadInt32(v, 5);
    EXPECT_EQ(v, 5);
    EXPECT_EQ(m.stream.GetError(), kStreamErrorShortRead);
    // Setting a different code over an existing one has no effect, so GetError tells what went
    // wrong first, not last.
    m.stream.SetError(kStreamErrorOverflow);
    Ryn::PString text;
    m.stream.ReadString(text);  // a later failure
    EXPECT_EQ(m.stream.GetError(), kStreamErrorShortRead);
}

TEST(StreamError, BufferWriteThatCannotGrowRecordsError3) {
    uint8_t byte = 1;
    // Small buffer: the engine buffer itself refuses to pass 4 GiB.
    Memory small;
    small.stream.WriteInt32(1);
    // Just one byte lies behind the pointer, so the stream must refuse the length before it copies
    // anything. The four bytes already written plus 0xFFFFFFFF pass the 32-bit range.
    EXPECT_EQ(small.stream.WriteRaw(&byte, 0xFFFFFFFFu), 0u);
    EXPECT_EQ(small.stream.GetError(), kStreamErrorOverflow);
    EXPECT_EQ(small.Written(), Hex("01 00 00 00"));
    // Large buffer: the growth step itself does not fit.
    Memory large(Bytes(0x5000, 0));
    // This length fits 32 bits by itself, but adding a growth step of 0x10000 gives 0x10000FF00,
    // which does not. A wrapped sum would allocate far too little for the copy.
    EXPECT_EQ(large.stream.WriteRaw(&byte, 0xFFFFFF00u), 0u);
    EXPECT_EQ(large.stream.GetError(), kStreamErrorOverflow);
}

TEST(StreamError, LargeBufferGrowsInBigSteps) {
    Memory m(Bytes(0x5000, 0));
    // The buffer has to be written at its end; at position 0 the byte would replace an existing
    // one and nothing would grow.
    m.stream.Seek(0, kSeekEnd);
    uint32_t before = m.buffer.SizeLimit();
    m.stream.WriteByte(1);
    // A single byte raises the limit by at least 64 KiB, so a long run of small writes to a large
    // buffer does not reallocate each time.
    EXPECT_GE(m.buffer.SizeLimit(), before + 0x10000);
    EXPECT_EQ(m.stream.Tell(), 0x5001);
}

// ---- The cache and its window ----

TEST(StreamCache, WriteAfterReadsLandsAtTheLogicalPosition) {
    Memory m(Pattern(8192));
    uint8_t ten[10];
    // Ten bytes are delivered, but the cache has taken 4096 from the buffer, which therefore
    // stands well past the logical position. The write that follows must go to 10, not to 4096.
    ASSERT_EQ(m.stream.Read(ten, 10), 10u);
    m.stream.WriteInt32(-1);
    EXPECT_EQ(m.stream.Tell(), 14);
    uint8_t next = 0;
    // Cached bytes from before the write must not shift: the next byte comes from offset 14, right
    // behind the four written ones.
    m.stream.Read(&next, 1);
    EXPECT_EQ(next, PatternByte(14));
    Bytes expected = Pattern(8192);
    std::memset(expected.data() + 10, 0xFF, 4);
    EXPECT_EQ(m.Written(), expected);
}

// Reads in odd chunk sizes deliver the data in order, across refills,
// direct reads and the end of the data.
void ExpectChunkedReadsDeliver(TStream& s, const Bytes& expected, size_t offset) {
    // Several sizes sit next to 4096, the read-ahead size, and next to 4080, which is 4096 less
    // the 16 look-behind bytes, to hit the refill boundaries. They add up to 26296, so the data
    // after offset may not be longer than that or the closing check fails.
    const uint32_t chunks[] = {1, 7, 4095, 3, 4080, 13, 4079, 16, 5000, 2, 9000};
    size_t at = 0;
    for (uint32_t chunk : chunks) {
        Bytes got(chunk);
        uint32_t n = s.Read(got.data(), chunk);
        // The last request passes the end: over 20000 bytes, 17296 are gone by then, so 9000 asked
        // must give 2704.
        size_t want = std::min<size_t>(chunk, expected.size() - offset - at);
        // A failed ASSERT leaves this helper but not the calling test, which then goes on to its
        // own Eof check.
        ASSERT_EQ(n, want) << "at " << at;
        ASSERT_TRUE(std::equal(got.begin(), got.begin() + n, expected.begin() + long(offset + at))) << "at " << at;
        at += n;
        EXPECT_EQ(s.Tell(), int32_t(at));
    }
    EXPECT_EQ(offset + at, expected.size());
}

TEST(StreamCache, ChunkedReadsOverMemory) {
    Bytes data = Pattern(20000);
    Memory m(data);
    ExpectChunkedReadsDeliver(m.stream, data, 0);
    EXPECT_TRUE(m.stream.Eof());
}

TEST(StreamCache, ChunkedReadsOverAWindow) {
    Bytes data = Pattern(30000);
    Memory m(data);
    // A window takes its position from the inner stream, so the inner stream must stand at the
    // window's start for the helper to see positions counted from 0.
    m.stream.MoveTo(1234);
    // The inner data goes on for 8766 bytes after the window's end at 21234, so read-ahead that
    // ignored the end would deliver too much.
    TSubFile sub(&m.stream, 1234, 1234 + 20000);
    Bytes window(data.begin() + 1234, data.begin() + 1234 + 20000);
    ExpectChunkedReadsDeliver(sub, window, 0);
    EXPECT_TRUE(sub.Eof());
}

TEST(StreamCache, MovesBackIntoTheLookBehindGiveTheRightBytes) {
    // Move targets relative to the position after each read sequence.
    struct Case {
        // Sizes of the reads made in turn; a size may ask for more than is left.
        std::vector<uint32_t> reads;
        // How far to step back from the position reached, and also how many bytes are then read,
        // so each case ends where its reads ended.
        int32_t back;
    };
    const Case cases[] = {
        {{10}, 10},                  // inside the first window
        {{1, 4095, 4}, 20},          // into the 16 bytes kept from the previous window
        {{1, 4095, 4, 96, 4}, 6},    // after a refill that met the end of the data
        {{1, 4095, 4, 96, 4}, 100},  // beyond the look-behind: a real seek
        {{1, 4095, 4, 100}, 6},      // the last read asked beyond the end of the data
        {{5000}, 4},                 // after a direct read, nothing is cached
    };
    // One full read-ahead of 4096 and a second of just 100 bytes. In the second case the reads end
    // at 4100, and 20 back is 4080 = 4096 - 16, the oldest byte still kept from the previous
    // window.
    const Bytes data = Pattern(4196);
    for (const Case& c : cases) {
        Memory m(data);
        size_t at = 0;
        for (uint32_t r : c.reads) {
            Bytes scratch(r);
            // Adds what was delivered, not what was asked: in the case ending with 100, just 96
            // bytes are left, so the position is 4196.
            at += m.stream.Read(scratch.data(), r);
        }
        int32_t target = int32_t(at) - c.back;
        m.stream.MoveTo(target);
        ASSERT_EQ(m.stream.Tell(), target);
        Bytes got(size_t(c.back));
        EXPECT_EQ(m.stream.Read(got.data(), uint32_t(c.back)), uint32_t(c.back));
        EXPECT_TRUE(std::equal(got.begin(), got.end(), data.begin() + target))
            << "reads ending at " << at << ", back " << c.back;
    }
}

TEST(StreamCache, RewindAfterReadsAndAfterWrites) {
    Memory m(Pattern(100));
    uint8_t b[30];
    m.stream.Read(b, 30);
    m.stream.Rewind();
    EXPECT_EQ(m.stream.Tell(), 0);
    m.stream.Read(b, 1);
    EXPECT_EQ(b[0], PatternByte(0));

    // Writes turn into reads on the same stream with nothing but Rewind between them; getting 1
    // and not 2 shows that reading starts at the front.
    Memory w;
    w.stream.WriteInt32(1);
    w.stream.WriteInt32(2);
    w.stream.Rewind();
    int32_t first = 0;
    w.stream.ReadInt32(first, -1);
    EXPECT_EQ(first, 1);
}

TEST(StreamCache, SeekEmptiesTheCache) {
    Memory m(Pattern(100));
    uint8_t b[4];
    m.stream.Read(b, 4);  // the rest is cached now
    m.stream.Seek(50, kSeekStart);
    EXPECT_EQ(m.stream.Tell(), 50);
    // Fetching this byte reads ahead to the end at 100. The relative seek below must still start
    // at 51; counted from the underlying position it would end at 89.
    m.stream.Read(b, 1);
    EXPECT_EQ(b[0], PatternByte(50));
    m.stream.Seek(-11, kSeekCurrent);  // counts from the logical position 51
    EXPECT_EQ(m.stream.Tell(), 40);
    m.stream.Read(b, 1);
    EXPECT_EQ(b[0], PatternByte(40));
}

// Bytes handed out where they lie start at the logical position, whether or
// not the cache read them ahead; the reads after them go on from their end.
TEST(StreamCache, InPlaceReadsStartAtTheLogicalPosition) {
    const Bytes data = Pattern(10000);
    struct Case {
        uint32_t before;  // bytes read first, through the cache
        uint32_t n;
        // Whether the whole request can be handed out. It is all or nothing: from 4, a request for
        // 9996 ends exactly at 10000 and succeeds, while 9997 gives null instead of a shorter run.
        bool held;
    };
    const Case cases[] = {
        {0, 10000, true}, {4, 100, true}, {4, 9996, true}, {5000, 5000, true}, {4, 9997, false}, {10000, 1, false},
    };
    for (const Case& c : cases) {
        Memory m(data);
        Bytes first(c.before);
        ASSERT_EQ(m.stream.Read(first.data(), c.before), c.before);
        const uint8_t* in = m.stream.ReadInPlace(c.n);
        ASSERT_EQ(in != nullptr, c.held) << c.before << " " << c.n;
        if (!in) {
            // Nothing was read: the next byte is the one after the first reads.
            EXPECT_EQ(m.stream.Tell(), int32_t(c.before));
            continue;
        }
        EXPECT_TRUE(std::equal(in, in + c.n, data.begin() + c.before));
        EXPECT_EQ(m.stream.Tell(), int32_t(c.before + c.n));
        uint8_t next = 0;
        // Cases that run up to the last byte have no next byte to check.
        if (c.before + c.n < data.size()) {
            EXPECT_EQ(m.stream.Read(&next, 1), 1u);
            EXPECT_EQ(next, PatternByte(c.before + c.n));
        }
    }
    // A window onto another stream does not hand out its bytes in place.
    Memory m(data);
    // Even a window over a memory stream, with the bytes well inside it, answers null, so callers
    // need a copying path for this backend.
    TSubFile sub(&m.stream, 0, 10000);
    EXPECT_EQ(sub.ReadInPlace(10), nullptr);
    EXPECT_EQ(sub.Tell(), 0);
}

TEST(StreamCache, GetSizeIsTheWholeSizeAndKeepsThePosition) {
    Memory m(Pattern(8192));
    uint8_t b[10];
    m.stream.Read(b, 10);  // 4086 bytes read ahead
    // Neither the 8182 bytes left nor a size measured from the read-ahead position. Finding the
    // end must not disturb the logical position, which the next read confirms.
    EXPECT_EQ(m.stream.GetSize(), 8192);
    EXPECT_EQ(m.stream.Tell(), 10);
    m.stream.Read(b, 1);
    EXPECT_EQ(b[0], PatternByte(10));
}

// ---- TBuffer ----

TEST(BufferStream, SeekFromTheEndCountsBackAndClampsToTheSizeLimit) {
    Memory m(Pattern(100));
    // For a memory stream a positive offset from the end counts backwards: 100 - 10 = 90. TSubFile
    // has the opposite sign, where -10 gives 90 in a 100-byte window, so a caller cannot swap the
    // two backends without looking at this.
    m.stream.Seek(10, kSeekEnd);
    EXPECT_EQ(m.stream.Tell(), 90);
    // The bound is the buffer's SizeLimit, not its data length, so a seek may legally stand behind
    // the last data byte.
    m.stream.Seek(int32_t(m.buffer.SizeLimit()) + 5, kSeekStart);
    EXPECT_EQ(uint32_t(m.stream.Tell()), m.buffer.SizeLimit());
    // Before the start is an unsigned comparison: it ends at the size limit.
    m.stream.Seek(-1, kSeekStart);
    EXPECT_EQ(uint32_t(m.stream.Tell()), m.buffer.SizeLimit());
    EXPECT_TRUE(m.stream.Eof());
}

TEST(BufferStream, TruncateForgetsTheData) {
    Memory m(Pattern(100));
    uint8_t b[4];
    m.stream.Read(b, 4);
    // The 96 bytes still cached must go together with the buffer's data, or a later read would
    // deliver content that no longer exists.
    m.stream.Truncate();
    EXPECT_EQ(m.stream.Tell(), 0);
    EXPECT_EQ(m.stream.GetSize(), 0);
    m.stream.WriteInt32(3);
    EXPECT_EQ(m.Written(), Hex("03 00 00 00"));
}

TEST(BufferStream, OwnedBufferDiesWithTheStream) {
    auto* buffer = new Ryn::DynamicBuffer();
    {
        // Passing true hands the buffer to the stream, which deletes it at the end of the scope;
        // the test must neither delete it nor touch it afterwards.
        TBuffer s(buffer, true);
        s.WriteInt32(1);
        EXPECT_EQ(s.GetBuffer(), buffer);
        EXPECT_TRUE(s.IsOpen());
    }
    // The address sanitizer reports a leak here if the buffer was kept.
}

TEST(BufferStream, HostilePositionsStaySane) {
    Memory m(Pattern(64));
    // None of these four moves has its result checked one by one. They feed the position
    // arithmetic with values that would overflow a signed 32-bit sum, and Rewind must then still
    // lead back to 0.
    m.stream.Seek(INT32_MIN, kSeekCurrent);
    m.stream.Seek(INT32_MAX, kSeekCurrent);
    m.stream.MoveTo(INT32_MAX);
    m.stream.MoveTo(INT32_MIN);
    m.stream.Rewind();
    EXPECT_EQ(m.stream.Tell(), 0);
    m.stream.WriteInt32(0);
    m.stream.PatchBlockLength(INT32_MIN);  // the value wraps like the int32 field
    m.stream.WriteInt32At(INT32_MAX, 1);
    // Compares with the buffer itself instead of a fixed number: the two extreme writes may or may
    // not have grown it, but stream and buffer must agree.
    EXPECT_EQ(m.stream.GetSize(), int32_t(m.buffer.DataLength()));
}

// ---- TFile ----

class FileStream : public TempFolderTest {};

TEST_F(FileStream, WritesAndReadsBackTheBytes) {
    TFile out;
    // OpenIn joins the folder and the name, as the later ReadAll on the joined path confirms.
    ASSERT_TRUE(out.OpenIn(folder_.string().c_str(), "a.bin", TFile::kModeWrite));
    out.WriteInt32(0x6B617263);
    int32_t marker = out.WriteEndMarker();
    out.WriteString(Ryn::PString("abc"));
    // The end of the file is 4 + 4 + 8 = 16: magic, marker and the string with its count and NUL.
    // That is the 10 00 00 00 in the second word.
    out.WriteInt32At(marker, out.Tell());
    EXPECT_EQ(out.GetError(), 0);
    // Close returns 1 when it had a file to close and 0 on a repeated call, which does no harm.
    EXPECT_EQ(out.Close(), 1);
    EXPECT_EQ(out.Close(), 0);
    EXPECT_EQ(ReadAll(folder_ / "a.bin"), Hex("63 72 61 6B 10 00 00 00 04 00 00 00 61 62 63 00"));

    TFile in;
    ASSERT_TRUE(in.Open(PathOf("a.bin"), TFile::kModeRead));
    EXPECT_EQ(in.GetSize(), 16);
    int32_t magic = 0, end = 0;
    Ryn::PString text;
    in.ReadInt32(magic, 0);
    in.ReadInt32(end, 0);
    in.ReadString(text);
    EXPECT_EQ(magic, 0x6B617263);
    EXPECT_EQ(end, 16);
    EXPECT_EQ(text, Ryn::PString("abc"));
    EXPECT_TRUE(in.Eof());
}

TEST_F(FileStream, ReadAheadThatMeetsTheEndRecordsError1) {
    WriteAll(folder_ / "eight.bin", Hex("01 00 00 00 02 00 00 00"));
    TFile in;
    ASSERT_TRUE(in.Open(PathOf("eight.bin"), TFile::kModeRead));
    int32_t v = 0;
    in.ReadInt32(v, -1);
    EXPECT_EQ(v, 1);  // delivered all the same
    // Filling the cache asked for more than the eight bytes there are, and that alone records the
    // file error. For short files a set error therefore does not mean that the last value is
    // wrong.
    EXPECT_EQ(in.GetError(), kStreamErrorFile);
    // The file has been read to its end, but Eof follows the logical position, which is 4 with
    // four cached bytes to go.
    EXPECT_FALSE(in.Eof());
    in.ReadInt32(v, -1);
    EXPECT_EQ(v, 2);
    EXPECT_TRUE(in.Eof());
}

TEST_F(FileStream, ShortReadRecordsError1BeforeError4) {
    WriteAll(folder_ / "two.bin", Hex("01 02"));
    TFile in;
    ASSERT_TRUE(in.Open(PathOf("two.bin"), TFile::kModeRead));
    int32_t v = 0;
    in.ReadInt32(v, 33);
    EXPECT_EQ(v, 33);
    // The refill meets the end of the file and records its error before the typed read notices
    // that two bytes are lacking. As the first error stays, a file reports kStreamErrorFile where
    // a memory stream reports kStreamErrorShortRead.
    EXPECT_EQ(in.GetError(), kStreamErrorFile);
    EXPECT_EQ(in.Close(), 1);
    EXPECT_EQ(in.GetError(), 0);  // closing clears it
}

TEST_F(FileStream, WithoutAFileEveryTransferFailsWithError1) {
    TFile none;
    EXPECT_FALSE(none.IsOpen());
    // Without a file the stream counts as being at its end, so a loop that reads until Eof stops
    // at once.
    EXPECT_TRUE(none.Eof());
    EXPECT_EQ(none.Tell(), 0);
    uint8_t b[4] = {};
    EXPECT_EQ(none.WriteRaw(b, 4), 0u);
    EXPECT_EQ(none.GetError(), kStreamErrorFile);
    // A fresh stream for each operation: the first error sticks, so on a shared one the later
    // checks would pass without proving anything.
    TFile none2;
    EXPECT_EQ(none2.ReadRaw(b, 4), 0u);
    EXPECT_EQ(none2.GetError(), kStreamErrorFile);
    TFile none3;
    none3.Seek(0, kSeekStart);
    EXPECT_EQ(none3.GetError(), kStreamErrorFile);
}

TEST_F(FileStream, OpeningAMissingFileFails) {
    TFile in;
    EXPECT_FALSE(in.Open(PathOf("missing.bin"), TFile::kModeRead));
    EXPECT_FALSE(in.IsOpen());
    // The stream can still be read after the failed open; it gives the caller's default, as any
    // failed typed read does.
    int32_t v = 0;
    in.ReadInt32(v, 4);
    EXPECT_EQ(v, 4);
    EXPECT_EQ(in.GetError(), kStreamErrorFile);
}

TEST_F(FileStream, WriteAfterReadsLandsAtTheLogicalPosition) {
    WriteAll(folder_ / "p.bin", Pattern(8192));
    TFile f;
    // Read and write together keep the existing content; the later size of 8192 and the comparison
    // of the whole file depend on that.
    ASSERT_TRUE(f.Open(PathOf("p.bin"), Ryn::File::kRead | Ryn::File::kWrite));
    uint8_t ten[10];
    ASSERT_EQ(f.Read(ten, 10), 10u);
    f.WriteInt32(-1);
    EXPECT_EQ(f.Tell(), 14);
    uint8_t next = 0;
    f.Read(&next, 1);
    EXPECT_EQ(next, PatternByte(14));
    EXPECT_EQ(f.GetSize(), 8192);
    // The file is closed before ReadAll opens it a second time, so that the comparison sees what
    // was written.
    f.Close();
    Bytes expected = Pattern(8192);
    std::memset(expected.data() + 10, 0xFF, 4);
    EXPECT_EQ(ReadAll(folder_ / "p.bin"), expected);
}

TEST_F(FileStream, WriteAfterTheCacheIsUsedUpFollowsTheReadBytes) {
    WriteAll(folder_ / "q.bin", Pattern(5000));
    TFile f;
    ASSERT_TRUE(f.Open(PathOf("q.bin"), Ryn::File::kRead | Ryn::File::kWrite));
    Bytes first(4096);
    // One byte fills the cache with 4096, and the next read takes the remaining 4095. Logical and
    // file position then agree at 4096, so a write that still stepped back for read-ahead would
    // overwrite bytes already read.
    ASSERT_EQ(f.Read(first.data(), 1), 1u);
    ASSERT_EQ(f.Read(first.data(), 4095), 4095u);  // the cache is used up exactly
    f.WriteInt32(0);
    EXPECT_EQ(f.Tell(), 4100);
    f.Close();
    Bytes expected = Pattern(5000);
    std::memset(expected.data() + 4096, 0, 4);
    EXPECT_EQ(ReadAll(folder_ / "q.bin"), expected);
}

// The same sequence as over memory, now with a backend whose read-ahead records an error at the
// end of the file; the counts and the bytes delivered must not suffer from it.
TEST_F(FileStream, ChunkedReads) {
    Bytes data = Pattern(20000);
    WriteAll(folder_ / "c.bin", data);
    TFile f;
    ASSERT_TRUE(f.Open(PathOf("c.bin"), TFile::kModeRead));
    ExpectChunkedReadsDeliver(f, data, 0);
    EXPECT_TRUE(f.Eof());
}

TEST_F(FileStream, TruncateEmptiesTheFileAndClearsTheError) {
    TFile f;
    ASSERT_TRUE(f.Open(PathOf("t.bin"), TFile::kModeCopyTarget));
    f.WriteInt64(5);
    f.SetError(kStreamErrorOverflow);
    // Drops the eight bytes, the error and the position while the file stays open. The four bytes
    // written next are the whole file; a position left at 8 would have put them behind a gap.
    f.Truncate();
    EXPECT_EQ(f.GetError(), 0);
    EXPECT_TRUE(f.IsOpen());
    f.WriteInt32(7);
    f.Close();
    EXPECT_EQ(ReadAll(folder_ / "t.bin"), Hex("07 00 00 00"));
}

TEST_F(FileStream, ClosingABorrowedFileLeavesItAtTheLogicalPosition) {
    WriteAll(folder_ / "b.bin", Pattern(100));
    Ryn::File file;
    // Ryn::File::Open returns 0 on success, unlike TFile::Open, which returns true.
    ASSERT_EQ(file.Open(PathOf("b.bin"), Ryn::File::kRead), 0);
    {
        // Passing false lends the file: closing or destroying the stream must leave it open for
        // its owner.
        TFile s(&file, false);
        uint8_t b[4];
        ASSERT_EQ(s.Read(b, 4), 4u);  // the whole file was read ahead
        EXPECT_EQ(s.Close(), 1);
    }
    EXPECT_TRUE(file.IsOpen());
    // Reading ahead had moved the file to 100. Close moves it back over the 96 bytes nobody asked
    // for, so the owner goes on exactly after the four that were delivered.
    EXPECT_EQ(file.Tell(), 4);
    uint8_t next = 0;
    ASSERT_EQ(file.Read(&next, 1), 1u);
    EXPECT_EQ(next, PatternByte(4));
}

TEST_F(FileStream, AttachAndEnsureFile) {
    WriteAll(folder_ / "e.bin", Hex("2A 00 00 00"));
    TFile s;
    // The first call creates a file object that is not open yet, and later calls return the same
    // one. The stream owns it, and IsOpen follows the state the test gives it by opening it
    // directly.
    Ryn::File* made = s.EnsureFile();
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(s.EnsureFile(), made);
    EXPECT_FALSE(s.IsOpen());
    ASSERT_EQ(made->Open(PathOf("e.bin"), Ryn::File::kRead), 0);
    EXPECT_TRUE(s.IsOpen());

    auto* other = new Ryn::File();
    ASSERT_EQ(other->Open(PathOf("e.bin"), Ryn::File::kRead), 0);
    // From here on the pointer in made is dead and must not be used. Ownership of the new file
    // passes to the stream through the true argument.
    s.Attach(other, true);  // the file made before is released, not leaked
    int32_t v = 0;
    s.ReadInt32(v, -1);
    EXPECT_EQ(v, 42);
}

// ---- TSubFile ----

TEST(SubFileStream, WindowOfAHundredBytesFromTheMiddle) {
    Bytes data = Pattern(300);
    Memory m(data);
    // The window does not move the inner stream when it is made; it takes over where that stands,
    // so 150 becomes position 50 in the window from 100.
    m.stream.MoveTo(150);
    TSubFile sub(&m.stream, 100, 200);
    EXPECT_EQ(sub.Tell(), 50);
    EXPECT_TRUE(sub.IsOpen());
    Bytes got(80);
    // The end bound is exclusive: from 150 to 200 there are 50 bytes, and the other 30 asked for
    // are not taken from the data behind the window.
    EXPECT_EQ(sub.Read(got.data(), 80), 50u);
    EXPECT_TRUE(std::equal(got.begin(), got.begin() + 50, data.begin() + 150));
    EXPECT_EQ(sub.Tell(), 100);
    EXPECT_TRUE(sub.Eof());
    EXPECT_EQ(sub.GetSize(), 100);

    sub.Seek(0, kSeekStart);
    EXPECT_EQ(sub.Tell(), 0);
    uint8_t b = 0;
    sub.Read(&b, 1);
    EXPECT_EQ(b, PatternByte(100));
    sub.Seek(-1000, kSeekCurrent);  // clamped to the window
    EXPECT_EQ(sub.Tell(), 0);
    // Here the offset is added to the end, 100 - 10 = 90, so a positive one points past the window
    // and is clamped to 100, as the last seek shows.
    sub.Seek(-10, kSeekEnd);
    EXPECT_EQ(sub.Tell(), 90);
    sub.Read(&b, 1);
    EXPECT_EQ(b, PatternByte(190));
    sub.Seek(10, kSeekEnd);
    EXPECT_EQ(sub.Tell(), 100);
    // The window keeps no independent place: seeking it to its end leaves the inner stream at 200.
    EXPECT_EQ(m.stream.Tell(), 200);
}

TEST(SubFileStream, GetSizeIsTheWindowLengthWherEverItStands) {
    Memory m(Pattern(300));
    m.stream.MoveTo(120);
    TSubFile sub(&m.stream, 100, 250);
    uint8_t b[3];
    sub.Read(b, 3);
    EXPECT_EQ(sub.GetSize(), 150);
    // Inner position 120 is 20 in the window, and three bytes were read. Asking for the size must
    // not lose that place, although the cache has read ahead.
    EXPECT_EQ(sub.Tell(), 23);
    sub.Read(b, 1);
    EXPECT_EQ(b[0], PatternByte(123));
}

TEST(SubFileStream, EndBeforeStartIsAnEmptyWindow) {
    Memory m(Pattern(300));
    m.stream.MoveTo(150);
    // The inner stream stands between the swapped bounds. The size must come out as 0, not as 100
    // - 200 = -100, and a read must not treat the difference as a huge unsigned length.
    TSubFile sub(&m.stream, 200, 100);
    uint8_t b[8];
    EXPECT_EQ(sub.Read(b, 8), 0u);
    EXPECT_TRUE(sub.Eof());
    EXPECT_EQ(sub.GetSize(), 0);
}

TEST(SubFileStream, NothingBeforeTheWindowIsDelivered) {
    Memory m(Pattern(300));
    m.stream.MoveTo(50);  // the inner stream stands before the window
    TSubFile sub(&m.stream, 100, 200);
    uint8_t b[8];
    // Position 50 lies outside the window, so nothing is delivered, not even the window's own
    // bytes further on. A seek to 0 brings the inner stream to 100, and reading works from there.
    EXPECT_EQ(sub.Read(b, 8), 0u);
    sub.Seek(0, kSeekStart);
    EXPECT_EQ(sub.Read(b, 1), 1u);
    EXPECT_EQ(b[0], PatternByte(100));
}

TEST(SubFileStream, WritesGoThroughTheInnerStreamAtItsLogicalPosition) {
    Memory m(Pattern(300));
    uint8_t b[10];
    // The inner stream has cached data beyond its logical position 10. Writing through the window
    // must land at 10, not where the inner read-ahead stopped.
    m.stream.Read(b, 10);  // the inner stream has read ahead
    TSubFile sub(&m.stream, 10, 50);
    sub.WriteInt32(-1);
    EXPECT_EQ(sub.Tell(), 4);
    EXPECT_EQ(m.stream.Tell(), 14);
    Bytes expected = Pattern(300);
    std::memset(expected.data() + 10, 0xFF, 4);
    EXPECT_EQ(m.Written(), expected);
}

TEST(SubFileStream, InnerStreamEndingInsideTheWindowDeliversWhatItHas) {
    Bytes data = Pattern(120);
    Memory m(data);
    m.stream.MoveTo(100);
    TSubFile sub(&m.stream, 100, 200);
    Bytes got(50, 0xEE);
    // The window promises 100 bytes but the inner data ends at 120, so 20 arrive and the position
    // advances by just those 20.
    EXPECT_EQ(sub.Read(got.data(), 50), 20u);
    EXPECT_TRUE(std::equal(got.begin(), got.begin() + 20, data.begin() + 100));
    EXPECT_EQ(sub.Tell(), 20);
    int32_t v = 0;
    sub.ReadInt32(v, 6);
    EXPECT_EQ(v, 6);
    EXPECT_EQ(sub.GetError(), kStreamErrorShortRead);
}

TEST(SubFileStream, HostileBoundsDoNotOverflow) {
    Memory m(Pattern(64));
    TSubFile sub(&m.stream, INT32_MIN, INT32_MAX);
    // The inner stream stands at 0, so the position in the window would be 0 - INT32_MIN =
    // 2147483648, one more than an int32 can hold.
    EXPECT_EQ(sub.Tell(), INT32_MAX);  // clamped: the window starts far before
    sub.Seek(INT32_MAX, kSeekCurrent);
    sub.Seek(INT32_MIN, kSeekEnd);
    sub.Seek(INT32_MAX, kSeekEnd);
    // A one-byte window far behind the 64 bytes of data. Wherever the seek ends, the read must
    // give 0 instead of wrapping round to a low offset.
    TSubFile high(&m.stream, INT32_MAX - 1, INT32_MAX);
    high.Seek(INT32_MAX, kSeekCurrent);
    uint8_t b[4];
    EXPECT_EQ(high.Read(b, 4), 0u);
}

}  // namespace

// The binary soup format: the writer against hand-written bytes, the reader's
// header rules and record types, and the validation that keeps every later
// walk of a loaded body inside it.
#include "soup/BinarySoup.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "os/Process.h"
#include "ryn/Log.h"
#include "ryn/Options.h"
#include "soup/BinarySoupView.h"
#include "soup/SoupPtr.h"
#include "support/Bytes.h"

namespace {

// Lowest byte first whatever the host's byte order, because the shifts pick the bytes out by
// value: Le32(12) gives 0C 00 00 00.
Bytes Le32(uint32_t v) { return Bytes{uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; }

// "ACS$", the version, the reserved word and the body length.
Bytes Header(int32_t version, int32_t length) {
    // The length is a parameter of its own, so a case can state a negative one or one that
    // disagrees with the bytes that follow.
    return Concat({Hex("41 43 53 24"), Le32(uint32_t(version)), Hex("00 00 00 00"), Le32(uint32_t(length))});
}

// The length field is taken from the body, so it matches here; cases about a wrong length join
// Header and the bytes themselves.
Bytes FileOf(const Bytes& body, int32_t version = 1) { return Concat({Header(version, int32_t(body.size())), body}); }

Bytes Written(const SoupPtr& soup) {
    Memory out;
    WriteBinarySoup(out.stream, soup);
    return out.Written();
}

// The two are kept apart because the reader can return true and still leave the handle empty, as
// it does for a refused body.
struct Loaded {
    bool result = false;
    SoupPtr soup;
};

// The stream is gone when this returns, so whatever a test reads from the soup afterwards has to
// come from memory the soup itself holds.
Loaded Load(const Bytes& file) {
    Memory in(file);
    Loaded loaded;
    loaded.soup.SetNamedTag("stale", 1);  // a load replaces whatever the handle held
    loaded.result = ReadBinarySoup(loaded.soup, in.stream);
    return loaded;
}

// The node of the named tag of a loaded root.
MPPtr<ACSChunk> NodeOf(const SoupPtr& soup, const char* name) {
    // A handle without a soup has no root to ask. NoTag is also what a lookup gives for a missing
    // name, so callers can call methods on the result either way.
    if (!soup.GetRoot()) return NoTag::Get();
    return soup.GetRoot()->GetNamedTag(name);
}

// Null data becomes an empty array, so a value without data and one of zero bytes compare as
// equal.
Bytes DataOf(ACSChunk* node) {
    const uint8_t* data = node->GetData();
    return data ? Bytes(data, data + node->GetDataSize()) : Bytes();
}

// Goes to the root's AddTag instead of the handle's setters, so the tag gets exactly this type and
// these bytes, even ones no setter would produce. A null name stands for the empty name.
// EnsureSoup comes first because a fresh handle has no root.
void AddRaw(SoupPtr& soup, const char* name, int32_t type, const Bytes& bytes) {
    soup.EnsureSoup();
    ACSChunk* root = soup.GetRoot();
    MPPtr<ACSRawDataCore> core = ACSRawDataCore::CreateCopy(uint32_t(bytes.size()), bytes.data());
    root->AddTag(name ? Ryn::PString(name) : Ryn::PString(), root->CreateTag(type, core));
}

// ---- Writing ----

TEST(BinarySoupWrite, EmptySoupIsTheHeaderAlone) {
    // Magic, version 1, reserved word and a body length of zero. A handle without a soup and a
    // soup without tags give the same 16 bytes, so the difference is lost in the file.
    const Bytes expected = Hex("41 43 53 24  01 00 00 00  00 00 00 00  00 00 00 00");
    EXPECT_EQ(Written(SoupPtr()), expected);
    SoupPtr empty;
    empty.EnsureSoup();
    EXPECT_EQ(Written(empty), expected);
}

TEST(BinarySoupWrite, IntTag) {
    SoupPtr soup;
    soup.SetNamedTag("a", 5);
    // A record's size counts what follows the size field: 1 for the name length, 2 for "a" and its
    // NUL, 1 for the type and 4 for the value make 8. The body length also counts the field
    // itself, 4 + 8 = 0C.
    EXPECT_EQ(Written(soup), Hex("41 43 53 24 01 00 00 00 00 00 00 00 0C 00 00 00"
                                 "08 00 00 00 02 61 00 01 05 00 00 00"));
}

TEST(BinarySoupWrite, NestedContainer) {
    SoupPtr inner;
    inner.SetNamedTag("x", 1);
    SoupPtr soup;
    soup.SetNamedSoup("c", inner);
    // A container's payload is simply its records, with no count or end mark. The inner record
    // takes 12 bytes, so the outer size is 4 + 12 = 10 hex, and the body is 4 more, 14 hex.
    EXPECT_EQ(Written(soup), Hex("41 43 53 24 01 00 00 00 00 00 00 00 14 00 00 00"
                                 "10 00 00 00 02 63 00 00"
                                 "08 00 00 00 02 78 00 01 01 00 00 00"));
}

struct RecordCase {
    const char* what;
    std::function<void(SoupPtr&)> build;
    const char* body;
};

class BinarySoupWriteRecord : public testing::TestWithParam<RecordCase> {};

// The cases give the body alone; FileOf adds a version 1 header with the matching length, so the
// header is compared as well.
TEST_P(BinarySoupWriteRecord, Body) {
    SoupPtr soup;
    GetParam().build(soup);
    const Bytes body = Hex(GetParam().body);
    EXPECT_EQ(Written(soup), FileOf(body)) << GetParam().what;
}

// A text carries its NUL, but an empty text has no payload at all. An empty name has length 0 and
// no NUL, so its int record has size 1 + 1 + 4 = 6. A KUID is two words, user and content; version
// 127 of the negative user leaves no trace in them. Tag type 5 goes out as record type 3, and a
// type the format doesn't know as record type 5 with its bytes kept.
const RecordCase kRecordCases[] = {
    {"float", [](SoupPtr& s) { s.SetNamedTag("f", 1.5f); }, "08 00 00 00 02 66 00 02 00 00 C0 3F"},
    {"float list", [](SoupPtr& s) { s.SetNamedTag("l", std::vector<float>{1.0f, 2.0f}); },
     "0C 00 00 00 02 6C 00 02 00 00 80 3F 00 00 00 40"},
    {"text", [](SoupPtr& s) { s.SetNamedTag("t", "hi"); }, "07 00 00 00 02 74 00 03 68 69 00"},
    {"empty text", [](SoupPtr& s) { s.SetNamedTag("t", ""); }, "04 00 00 00 02 74 00 03"},
    {"untyped", [](SoupPtr& s) { s.SetNamedUntypedTag("u"); }, "04 00 00 00 02 75 00 05"},
    {"kuid", [](SoupPtr& s) { s.SetNamedTag("k", KUID(5, 10, 0)); },
     "0C 00 00 00 02 6B 00 0D 05 00 00 00 0A 00 00 00"},
    {"kuid negative user, version 127", [](SoupPtr& s) { s.SetNamedTag("k", KUID(-5, 10, 127)); },
     "0C 00 00 00 02 6B 00 0D FB FF FF FF 0A 00 00 00"},
    {"raw", [](SoupPtr& s) { AddRaw(s, "r", kTagRaw, Hex("AA BB CC")); }, "07 00 00 00 02 72 00 04 AA BB CC"},
    {"type 5 as text", [](SoupPtr& s) { AddRaw(s, "x", kTagText5, Hex("71 00")); }, "06 00 00 00 02 78 00 03 71 00"},
    {"unknown type keeps its bytes", [](SoupPtr& s) { AddRaw(s, "z", 9, Hex("01 02")); },
     "06 00 00 00 02 7A 00 05 01 02"},
    {"empty name", [](SoupPtr& s) { AddRaw(s, nullptr, kTagInts, Hex("07 00 00 00")); },
     "06 00 00 00 00 01 07 00 00 00"},
    {"longer name", [](SoupPtr& s) { s.SetNamedTag("name", 2); },
     "0B 00 00 00 05 6E 61 6D 65 00 01 02 00 00 00"},
};

INSTANTIATE_TEST_SUITE_P(Types, BinarySoupWriteRecord, testing::ValuesIn(kRecordCases));

// A folder of its own per test for the log file.
class BinarySoupLogTest : public testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test runs going on at the same time apart. Tests within one process
        // share the path, which is why the folder is emptied before it is made again.
        folder_ = std::filesystem::temp_directory_path() /
                  ("korvex-binarysoup-" + std::to_string(os::GetProcessId()));
        std::filesystem::remove_all(folder_);
        std::filesystem::create_directories(folder_);
        logPath_ = (folder_ / "log.txt").string();
        Ryn::Log::Init(Ryn::Options("-LogFile=" + logPath_));
    }
    // The log is shut down before the folder goes: Windows usually refuses to delete a file that
    // is still open, and this form of remove_all throws on an error.
    void TearDown() override {
        Ryn::Log::Shutdown();
        std::filesystem::remove_all(folder_);
    }
    // Read while the log is still running, so a test relies on the message having reached the file
    // by the time the writer returns. A file that can't be opened gives an empty string.
    std::string LogText() {
        std::ifstream in(logPath_, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    std::filesystem::path folder_;
    std::string logPath_;
};

TEST_F(BinarySoupLogTest, NameOf254CharactersIsWrittenAnd255IsLeftOutAndLogged) {
    // Different letters keep the shorter name from being found inside the longer one when the log
    // is searched.
    const std::string name254(254, 'n');
    const std::string name255(255, 'm');
    SoupPtr soup;
    soup.SetNamedTag(Ryn::PString(name254), 1);
    soup.SetNamedTag(Ryn::PString(name255), 2);
    soup.SetNamedTag("b", 3);

    // The one-byte name length counts the NUL, so 254 characters give FF and 255 would need 256.
    // The size is 1 + 255 + 1 + 4 = 261, or 0105 hex. The tag "b" after the left-out one shows
    // that writing goes on.
    const Bytes body = Concat({Hex("05 01 00 00 FF"), TextBytes(name254), Hex("00 01 01 00 00 00"),
                               Hex("08 00 00 00 02 62 00 01 03 00 00 00")});
    EXPECT_EQ(Written(soup), FileOf(body));

    const std::string log = LogText();
    EXPECT_NE(log.find("WriteBinarySoupTag> "), std::string::npos) << log;
    EXPECT_NE(log.find(name255), std::string::npos) << log;
    EXPECT_EQ(log.find(name254 + "\""), std::string::npos) << "only the left-out tag is logged";
}

// ---- Reading ----

TEST(BinarySoupRead, IntTag) {
    Loaded loaded = Load(Hex("41 43 53 24 01 00 00 00 00 00 00 00 0C 00 00 00"
                             "08 00 00 00 02 61 00 01 05 00 00 00"));
    EXPECT_TRUE(loaded.result);
    EXPECT_EQ(loaded.soup.CountTags(), 1);
    EXPECT_EQ(loaded.soup.GetNamedTagType("a"), kTagInts);
    EXPECT_EQ(loaded.soup.GetNamedTagAsInt("a", 0), 5);
    // Load put this tag into the handle beforehand, so its absence shows that reading replaces the
    // old soup and doesn't merge into it.
    EXPECT_FALSE(loaded.soup.HasNamedTag("stale"));
}

TEST(BinarySoupRead, NestedContainerAndKUID) {
    // The container's size is 4 for its name and type, 12 for the int record and 16 for the KUID
    // record: 32, or 20 hex.
    Loaded loaded = Load(FileOf(Hex("20 00 00 00 02 63 00 00"
                                    "08 00 00 00 02 78 00 01 01 00 00 00"
                                    "0C 00 00 00 02 6B 00 0D FB FF FF FF 0A 00 00 00")));
    ASSERT_TRUE(loaded.result);
    SoupPtr c = loaded.soup.GetNamedSoup("c");
    EXPECT_EQ(c.CountTags(), 2);
    EXPECT_EQ(c.GetNamedTagAsInt("x", 0), 1);
    // The record holds just the user and the content. For this negative user the version comes
    // back as 127, and the text form leaves it out.
    EXPECT_EQ(c.GetNamedTagAsKUID("k", NullKUID), KUID(-5, 10, 127));
    EXPECT_EQ(c.GetNamedTag("k"), Ryn::PString("<kuid:-5:10>"));
}

struct TypeCase {
    uint8_t fileType;
    int32_t tagType;
    const char* bytes;  // the value's bytes as read
};

class BinarySoupReadType : public testing::TestWithParam<TypeCase> {};

TEST_P(BinarySoupReadType, RecordTypeGivesTagType) {
    const TypeCase& c = GetParam();
    // Size 7 is 1 + 2 + 1 and three payload bytes. Three bytes are neither a whole int nor a whole
    // float and have no NUL, so the cases also show that the reader passes a value on without
    // checking its length against its type.
    const Bytes body = Concat({Hex("07 00 00 00 02 76 00"), Bytes{c.fileType}, Hex("AB CD EF")});
    Loaded loaded = Load(FileOf(body));
    ASSERT_TRUE(loaded.result);
    MPPtr<ACSChunk> node = NodeOf(loaded.soup, "v");
    ASSERT_FALSE(NoTag::Is(node.Get()));
    EXPECT_EQ(node->GetType(), c.tagType) << int(c.fileType);
    EXPECT_EQ(DataOf(node.Get()), Hex(c.bytes)) << int(c.fileType);
}

// Types 5, 6, 7 and 255 read as an untyped tag and their three bytes are dropped. Types 0 and 12
// are absent because their payload isn't taken as it stands: one holds records and the other
// starts with padding.
const TypeCase kTypeCases[] = {
    {1, kTagInts, "AB CD EF"},   {2, kTagFloats, "AB CD EF"}, {3, kTagText, "AB CD EF"},
    {4, kTagRaw, "AB CD EF"},    {13, kTagKUID, "AB CD EF"},  {5, kTagNone, ""},
    {6, kTagNone, ""},           {7, kTagNone, ""},           {255, kTagNone, ""},
};

INSTANTIATE_TEST_SUITE_P(Types, BinarySoupReadType, testing::ValuesIn(kTypeCases));

struct AlignedCase {
    const char* what;
    const char* body;
    int32_t size;  // of the raw value read
    const char* bytes;
};

class BinarySoupReadAligned : public testing::TestWithParam<AlignedCase> {};

// The body starts at file offset 16, so a payload at body offset 8 needs 8
// bytes of padding and one at offset 16 none.
TEST_P(BinarySoupReadAligned, PaddingFollowsTheFileOffset) {
    Loaded loaded = Load(FileOf(Hex(GetParam().body)));
    ASSERT_TRUE(loaded.result) << GetParam().what;
    ASSERT_EQ(loaded.soup.CountTags(), 1) << GetParam().what;
    // The name is asked for by index because the cases use names of different lengths to move the
    // payload.
    Ryn::PString name = loaded.soup.GetIndexedTagName(0);
    MPPtr<ACSChunk> node = NodeOf(loaded.soup, name.c_str());
    EXPECT_EQ(node->GetType(), kTagRaw) << GetParam().what;
    EXPECT_EQ(int32_t(node->GetDataSize()), GetParam().size) << GetParam().what;
    EXPECT_EQ(DataOf(node.Get()), Hex(GetParam().bytes)) << GetParam().what;
}

// With the name "r" the payload starts at 4 + 1 + 2 + 1 = 8, which is file offset 24, and 8 bytes
// lead to 32. With nine letters it starts at 4 + 1 + 10 + 1 = 16, file offset 32, which is aligned
// already. A payload shorter than its padding reads as empty; the body is not refused for it.
const AlignedCase kAlignedCases[] = {
    {"eight bytes of padding", "0E 00 00 00 02 72 00 0C 00 00 00 00 00 00 00 00 AA BB", 2, "AA BB"},
    {"payload is the padding", "0C 00 00 00 02 72 00 0C 00 00 00 00 00 00 00 00", 0, ""},
    {"payload shorter than the padding", "07 00 00 00 02 72 00 0C 01 02 03", 0, ""},
    {"no padding at offset 16", "0E 00 00 00 0A 61 62 63 64 65 66 67 68 69 00 0C 01 02", 2, "01 02"},
};

INSTANTIATE_TEST_SUITE_P(Padding, BinarySoupReadAligned, testing::ValuesIn(kAlignedCases));

struct FileCase {
    const char* what;
    Bytes file;
    // False for a wrong magic, a negative length or a body cut short. A body that is complete but
    // refused, or has a version other than 0 and 1, still gives true, with an empty handle.
    bool result;
    int32_t count;  // tags of the loaded soup; 0 for an empty handle
};

class BinarySoupReadFile : public testing::TestWithParam<FileCase> {};

TEST_P(BinarySoupReadFile, ResultAndContent) {
    const FileCase& c = GetParam();
    Loaded loaded = Load(c.file);
    EXPECT_EQ(loaded.result, c.result) << c.what;
    EXPECT_EQ(loaded.soup.CountTags(), c.count) << c.what;
    // No tags has to mean no soup at all, not an empty container, so callers see a refused body
    // and an empty one alike.
    if (c.count == 0) {
        EXPECT_TRUE(loaded.soup.IsNull()) << c.what;
    }
}

// Filled in at run time, so it has to stay above kFileCases, which copies it: globals of one
// source file are initialised from top to bottom.
const Bytes kIntBody = Hex("08 00 00 00 02 61 00 01 05 00 00 00");

// A chain of `depth` containers named "c", the innermost holding the int tag a = 5.
Bytes NestedBody(int depth) {
    Bytes body = kIntBody;
    for (int i = 0; i < depth; ++i) {
        // The 4 counts the name length, "c", its NUL and the container type. With the size field a
        // level adds 8 bytes, so NestedBody(1) has 20 and NestedBody(0) is kIntBody itself.
        body = Concat({Le32(uint32_t(body.size() + 4)), Hex("02 63 00 00"), body});
    }
    return body;
}

// A record needs at least 6 bytes: size, name length and type. Four or five bytes left at the end
// of a body are therefore passed over, while six are read as a record and their size of FF FF FF
// FF refuses the whole body. The same holds inside a container. The sizes near the top of 32 bits
// check the bounds arithmetic: 0xFFFFFFFC plus the 4 of its own field would wrap to 0.
const FileCase kFileCases[] = {
    {"empty stream", Bytes(), false, 0},
    {"magic in the wrong byte order", Concat({Hex("24 53 43 41 01 00 00 00 00 00 00 00 0C 00 00 00"), kIntBody}),
     false, 0},
    {"text file", TextBytes("kuid <kuid:1:2>\r\n"), false, 0},
    {"magic alone", Hex("41 43 53 24"), true, 0},
    {"no tags", Header(1, 0), true, 0},
    {"negative length", Concat({Header(1, -12), kIntBody}), false, 0},
    {"body cut short", Concat({Header(1, 12), Bytes(kIntBody.begin(), kIntBody.end() - 1)}), false, 0},
    {"version 0", FileOf(kIntBody, 0), true, 1},
    {"version 2", FileOf(kIntBody, 2), true, 0},
    {"version -1", FileOf(kIntBody, -1), true, 0},
    {"record overruns the body", FileOf(Hex("09 00 00 00 02 61 00 01 05 00 00 00")), true, 0},
    {"four stray bytes", FileOf(Concat({kIntBody, Hex("01 02 03 04")})), true, 1},
    {"five stray bytes", FileOf(Concat({kIntBody, Hex("FF FF FF FF FF")})), true, 1},
    {"six stray bytes", FileOf(Concat({kIntBody, Hex("FF FF FF FF FF FF")})), true, 0},
    {"trailing bytes after the body", Concat({FileOf(kIntBody), Hex("DE AD BE EF")}), true, 1},
    // Shapes that would send a walk outside its buffer.
    {"name without its NUL", FileOf(Hex("08 00 00 00 02 61 62 01 05 00 00 00")), true, 0},
    {"size shorter than name and type", FileOf(Hex("02 00 00 00 02 61 00 01 05 00 00 00")), true, 0},
    {"size of zero", FileOf(Hex("00 00 00 00 00 01 05 00 00 00")), true, 0},
    {"size 0xFFFFFFFF", FileOf(Hex("FF FF FF FF 02 61 00 01 05 00 00 00")), true, 0},
    {"size 0x7FFFFFFF", FileOf(Hex("FF FF FF 7F 02 61 00 01 05 00 00 00")), true, 0},
    {"size 0xFFFFFFFC", FileOf(Hex("FC FF FF FF 02 61 00 01 05 00 00 00")), true, 0},
    {"name runs past the body", FileOf(Hex("08 00 00 00 C8 61 00 01 05 00 00 00")), true, 0},
    {"type byte just past the body", FileOf(Hex("02 00 00 00 02 61 00")), true, 0},
    {"nested record overruns its container",
     FileOf(Hex("0C 00 00 00 02 63 00 00 08 00 00 00 02 78 00 01 01 00 00 00")), true, 0},
    {"nested name without its NUL",
     FileOf(Hex("10 00 00 00 02 63 00 00 08 00 00 00 02 78 79 01 01 00 00 00")), true, 0},
    {"five stray bytes inside a container",
     FileOf(Concat({Le32(uint32_t(kIntBody.size() + 9)), Hex("02 63 00 00"), kIntBody, Hex("FF FF FF FF FF")})), true, 1},
    {"six stray bytes inside a container",
     FileOf(Concat({Le32(uint32_t(kIntBody.size() + 10)), Hex("02 63 00 00"), kIntBody, Hex("FF FF FF FF FF FF")})),
     true, 0},
    {"256 levels of nesting", FileOf(NestedBody(256)), true, 1},
    {"257 levels of nesting", FileOf(NestedBody(257)), true, 0},
};

INSTANTIATE_TEST_SUITE_P(Files, BinarySoupReadFile, testing::ValuesIn(kFileCases));

TEST(BinarySoupRead, DeepestAllowedTagIsReachable) {
    Loaded loaded = Load(FileOf(NestedBody(256)));
    SoupPtr level = loaded.soup;
    // A missing level would end in the fallback value 0 below, so the 5 shows that the whole chain
    // is there.
    for (int i = 0; i < 256; ++i) level = level.GetNamedSoup("c");
    EXPECT_EQ(level.GetNamedTagAsInt("a", 0), 5);
}

TEST(BinarySoupRead, StreamStandsAfterTheBodyOrTheHeader) {
    // Two soups and a trailing word in one stream.
    Memory in(Concat({FileOf(kIntBody), FileOf(NestedBody(1)), Hex("2A 00 00 00")}));
    SoupPtr first, second;
    EXPECT_TRUE(ReadBinarySoup(first, in.stream));
    EXPECT_TRUE(ReadBinarySoup(second, in.stream));
    int32_t word = 0;
    in.stream.ReadInt32(word, 0);
    EXPECT_EQ(word, 42);
    EXPECT_EQ(first.GetNamedTagAsInt("a", 0), 5);
    EXPECT_EQ(second.GetNamedSoup("c").GetNamedTagAsInt("a", 0), 5);

    // A refused header leaves the stream after its 16 bytes.
    Memory bad(Concat({Header(1, -1), Hex("2A 00 00 00")}));
    SoupPtr none;
    EXPECT_FALSE(ReadBinarySoup(none, bad.stream));
    bad.stream.ReadInt32(word, 0);
    EXPECT_EQ(word, 42);
}

TEST(BinarySoupRead, BodyIsAlignedAndOutlivesTheHandle) {
    Loaded loaded = Load(FileOf(Hex("0E 00 00 00 02 72 00 0C 00 00 00 00 00 00 00 00 AA BB")));
    MPPtr<ACSChunk> node = NodeOf(loaded.soup, "r");
    auto* view = dynamic_cast<TDBBinarySoup*>(loaded.soup.GetRoot());
    ASSERT_NE(view, nullptr);
    // Padding is worked out from file offsets, and the body starts at file offset 16. With the
    // body on a 16-byte boundary in memory, a payload aligned in the file is aligned in memory
    // too.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(view->GetFile()->GetBody()) % 16, 0u);
    loaded.soup.Clear();
    // The node keeps the file image alive.
    EXPECT_EQ(DataOf(node.Get()), Hex("AA BB"));
}

TEST(BinarySoupValidate, ChecksEveryNestedBody) {
    const Bytes good = NestedBody(3);
    EXPECT_TRUE(TDBBinaryFile::ValidateBody(good.data(), uint32_t(good.size())));
    EXPECT_TRUE(TDBBinaryFile::ValidateBody(good.data(), 0));
    Bytes bad = good;
    // The size goes from 8 to 9 while the containers around it still fit, so the fault shows only
    // if the check goes down through all three levels.
    bad[bad.size() - kIntBody.size()] = 0x09;  // the innermost record overruns
    EXPECT_FALSE(TDBBinaryFile::ValidateBody(bad.data(), uint32_t(bad.size())));
}

// A body of more than a megabyte, read from memory while it is copied:
// damage anywhere in it, before or after a long record the walk skips,
// empties the handle, as the check of the whole body refuses it, and a sound
// one is copied whole.
TEST(BinarySoupValidate, LongBodyIsCheckedWhereverItIsDamaged) {
    // Builds a record of a given type. The added 2 is the name length byte and the type byte; the
    // NUL is already in nameBytes.
    const auto record = [](const char* name, uint8_t type, const Bytes& payload) {
        const Bytes nameBytes = TextBytes(std::string(name) + '\0');
        return Concat({Le32(uint32_t(nameBytes.size() + 2 + payload.size())), Bytes{uint8_t(nameBytes.size())},
                       nameBytes, Bytes{type}, payload});
    };
    Bytes ints;
    // 90000 records of 12 bytes make 1,080,000, just over a megabyte.
    for (int i = 0; i < 90000; ++i) ints.insert(ints.end(), kIntBody.begin(), kIntBody.end());
    const Bytes raw(6000, 0xAB);
    const Bytes body = Concat({record("r", kRecordRaw, raw), record("c", kRecordContainer, ints), kIntBody});
    // Where the container's first record starts: 8 bytes of head and 6000 of payload for "r", then
    // 8 bytes of head for "c", which gives 6016.
    const size_t intsAt = 4 + 1 + 2 + 1 + raw.size() + 4 + 1 + 2 + 1;

    Loaded whole = Load(FileOf(body));
    ASSERT_TRUE(whole.result);
    EXPECT_EQ(whole.soup.CountTags(), 3);
    EXPECT_EQ(DataOf(NodeOf(whole.soup, "r").Get()), raw);
    EXPECT_EQ(whole.soup.GetNamedSoup("c").CountTags(), 90000);
    EXPECT_EQ(Written(whole.soup), FileOf(body));

    // Offsets of size fields and name NULs: early, late, inside the
    // container and in the last record.
    const size_t damaged[] = {0, intsAt, intsAt + 12 * 45000, intsAt + 12 * 89999 + 6, body.size() - 12, body.size() - 6};
    for (const size_t at : damaged) {
        Bytes bad = body;
        // One flipped bit is enough. An int record's size 08 becomes 48 hex, and a NUL becomes
        // "@". The size of "r" drops from 6004 to 5940, so the next record would start among the
        // AB bytes, whose size field overruns the body.
        bad[at] ^= 0x40;
        const bool refused = !TDBBinaryFile::ValidateBody(bad.data(), uint32_t(bad.size()));
        EXPECT_TRUE(refused) << at;
        Loaded loaded = Load(FileOf(bad));
        EXPECT_TRUE(loaded.result) << at;
        EXPECT_TRUE(loaded.soup.IsNull()) << at;
    }
}

// ---- Writing what was read ----

TEST(BinarySoupRoundTrip, LoadedSoupWritesItsOwnBytes) {
    const Bytes file = FileOf(Concat({NestedBody(2), Hex("0C 00 00 00 02 6B 00 0D 05 00 00 00 0A 00 00 00"),
                                      Hex("06 00 00 00 00 01 07 00 00 00"), Hex("04 00 00 00 02 74 00 03")}));
    Loaded loaded = Load(file);
    ASSERT_TRUE(loaded.result);
    // The container chain, the KUID, the record without a name and the empty text. Each has a type
    // that is written back under its own number, which is why the bytes can match.
    EXPECT_EQ(loaded.soup.CountTags(), 4);
    EXPECT_EQ(Written(loaded.soup), file);
}

TEST(BinarySoupRoundTrip, UnknownAndAlignedRecordsAreWrittenAsWhatTheyRead) {
    // Type 7 reads as an untyped tag, type 12 as raw bytes after its padding.
    Loaded loaded = Load(FileOf(Hex("0E 00 00 00 02 72 00 0C 00 00 00 00 00 00 00 00 AA BB"
                                    "07 00 00 00 02 75 00 07 AB CD EF")));
    // The 8 bytes of padding are gone, so the size falls from 0E to 06, and the untyped tag has
    // lost its three bytes. Such a file changes when it is written again.
    EXPECT_EQ(Written(loaded.soup), FileOf(Hex("06 00 00 00 02 72 00 04 AA BB"
                                               "04 00 00 00 02 75 00 05")));
}

}  // namespace

// A library file is untrusted: every truncation and every damaged field that
// would lead the loader outside the image or its tables fails the load with
// -1, and nothing of it is kept.
#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "ryn/PackedHeap.h"
#include "script/runtime/Instructions.h"
#include "script/runtime/LibraryFixture.h"

namespace {

using GSRuntime::GSMachine;

// Compiles one small script, breaks its image in one place at a time and checks that the loader
// refuses each broken copy. kRich gives the image a base class, a class-typed member, a string, a
// loop and an allocation, so that the tables and operands to be damaged exist. FieldOffsets turns
// field names into byte offsets, and LoadsAsFile loads one copy on a fresh machine. Both tests
// load the whole image first, so that a later refusal comes from the damage. FieldOffsets follows
// lengths without checking them and must only be given the undamaged image.
const char* const kRich =
    "class Base {\n"
    "  public int n;\n"
    "  public string s;\n"
    "  public void Hello() { }\n"
    "};\n"
    "class Rich isclass Base {\n"
    "  public int m;\n"
    "  public Rich other;\n"
    "  public int f(int a, string t) {\n"
    "    int i;\n"
    "    int k = 0;\n"
    "    for (i = 0; i < a; i++) k = k + i;\n"
    "    s = \"text\" + t;\n"
    "    other = new Rich();\n"
    "    if (k > 3) return k;\n"
    "    return 0;\n"
    "  }\n"
    "};\n";

// Where each field of the image lies: the tables, the last class (Rich) and
// its first function (f), written out here from the format.
std::map<std::string, size_t> FieldOffsets(const Bytes& image) {
    std::map<std::string, size_t> at;
    // Five header words come first: total length, magic, version and the two ids. The name's
    // length word and the name follow without padding, so later offsets need not be multiples of
    // four.
    size_t p = 20;
    at["name length"] = p;
    p += 4 + WordAt(image, p);
    // Records the header words of the section at p, moves p to the next section and returns where
    // the entries start. The length word counts its own 12 header bytes, so an empty section has
    // length 12.
    auto section = [&](const std::string& name) {
        at[name + ".length"] = p;
        at[name + ".tag"] = p + 4;
        at[name + ".count"] = p + 8;
        const size_t body = p + 12;
        p += WordAt(image, p);
        return body;
    };
    section("dependencies");
    at["string.offset"] = section("strings");
    at["classref.dependency"] = section("classrefs");
    at["classref.name"] = at["classref.dependency"] + 4;
    at["funcref.class"] = section("funcrefs");
    at["funcref.name"] = at["funcref.class"] + 4;
    // Each class record starts with its own length. Counting from 1 stops on the last class
    // instead of after it: with two classes there is one step, from Base to Rich.
    size_t q = section("classes");
    for (uint32_t c = 1; c < WordAt(image, at["classes.count"]); ++c) q += WordAt(image, q);

    at["class.tag"] = q + 4;
    at["class.name"] = q + 8;
    at["class.bases"] = q + 16;
    at["base.reference"] = q + 20;
    at["base.offset"] = q + 24;
    // Twenty bytes precede the bases and each base takes 12, so with one base the functions
    // section starts 32 bytes into the class.
    q += 20 + 12 * WordAt(image, q + 16);
    at["functions.tag"] = q + 4;
    at["functions.count"] = q + 8;
    const size_t functionsEnd = q + WordAt(image, q);
    size_t r = q + 12;
    // The words stand in file order after the record's length and tag: name at r + 8, flags at r +
    // 20, slots at r + 56. The loop derives each offset from the position here, so the order
    // matters.
    const char* const words[] = {"name", "resultType", "resultClass", "flags", "slot", "frameAdvance", "baseOffset",
                                 "recordOffset", "stackNeed", "argumentWords", "locals", "temporaries", "slots"};
    at["function.tag"] = r + 4;
    for (size_t w = 0; w < std::size(words); ++w) at[std::string("function.") + words[w]] = r + 8 + 4 * w;
    at["function.slot0"] = r + 60;
    // The slots word says how many words lie between the fixed part and the code length: three
    // slots would put it at r + 72.
    const size_t codeLengthAt = r + 60 + 4 * WordAt(image, r + 56);
    at["function.codeLength"] = codeLengthAt;
    const size_t code = codeLengthAt + 4;
    const size_t codeLength = WordAt(image, codeLengthAt);
    at["code.opcode"] = code;
    size_t last = 0;
    // Operands can only be found by stepping over whole instructions, since the opcode decides how
    // many bytes follow it. Afterwards last is the start of the final instruction.
    for (size_t i = 0; i < codeLength;) {
        last = i;
        const GSRuntime::InstructionInfo* info = GSRuntime::GetInstructionInfo(image[code + i]);
        size_t operand = code + i + 1;
        for (int k = 0; k < info->operandCount; ++k) {
            // Indexed by the numeric value of the operand kind, so the order must match that
            // enumeration.
            const char* names[] = {"imm", "code.target", "code.local", "member", "code.class", "code.string",
                                   "at", "slot", "wait", "switch"};
            // emplace keeps the first operand of each kind; a later one does not replace it.
            at.emplace(names[int(info->operands[k])], operand);
            operand += GSRuntime::OperandWidth(info->operands[k]);
        }
        i += GSRuntime::InstructionLength(&image[code + i], codeLength - i);
    }
    // A last instruction of one byte (a return), which another of one byte
    // can replace without moving anything.
    if (GSRuntime::InstructionLength(&image[code + last], codeLength - last) == 1) at["code.last"] = code + last;
    // The code is padded to a multiple of four counted from its own start, so 13 bytes take up 16.
    // One word is passed over before the line count.
    const size_t marker = code + ((codeLength + 3) & ~size_t(3));
    at["lines.count"] = marker + 4;
    at["lines.offset"] = marker + 8;
    // The initialiser, the last record.
    for (size_t next = r; next < functionsEnd; next += WordAt(image, next)) r = next;
    // r now stands on the last record, and flags is the fourth word after length and tag: 8 + 4 *
    // 3 = 20.
    at["initialiser.flags"] = r + 20;

    q = functionsEnd;
    at["members.count"] = q + 8;
    at["member.name"] = q + 12;
    at["member.slot"] = q + 28;
    // A member takes 20 bytes, and its third word is -1 when its type is no class. The last
    // class-typed member wins.
    for (uint32_t m = 0; m < WordAt(image, q + 8); ++m) {
        if (int32_t(WordAt(image, q + 12 + 20 * m + 8)) != -1) at["member.typeclass"] = q + 12 + 20 * m + 8;
    }
    q += WordAt(image, q);
    at["vtable.count"] = q + 8;
    at["vtable.function"] = q + 12;
    at["vtable.offset"] = q + 16;
    q += WordAt(image, q);
    at["layout.tag"] = q + 4;
    at["layout.size"] = q + 8;
    at["layout.triples"] = q + 12;
    at["layout.word"] = q + 20;
    const uint32_t triples = WordAt(image, q + 12);
    // Picks the third word of the last triple whose first word is not 0.
    for (uint32_t t = 0; t < triples; ++t) {
        if (WordAt(image, q + 16 + 12 * t) != 0) at["layout.pointer"] = q + 16 + 12 * t + 8;
    }
    // A second count follows the triples, then its entries: with two triples the count is at q +
    // 40 and the first entry at q + 44.
    at["layout.objects"] = q + 16 + 12 * triples;
    at["layout.object"] = q + 20 + 12 * triples;
    return at;
}

class LibraryDamageTest : public LibraryTest {
protected:
    // Loads the image as t.gsl on a machine of its own: the library or null,
    // and nothing of a failed load left in the machine heap.
    bool LoadsAsFile(const Bytes& image, const std::string& what) {
        Ryn::PackedHeap& heap = Ryn::PackedHeap::GSMachine();
        const size_t before = heap.BytesInUse();
        Write("t.gsl", image);
        log_.clear();
        GSMachine machine;
        // Damaged copies must still be announced, because their first 20 bytes are intact. If this
        // failed, the loader would never have run.
        EXPECT_TRUE(machine.AddLibrary(root_.c_str(), "", "t.gsl")) << what;
        const bool loaded = machine.GetLibraryByName("t.gsl") != nullptr;
        if (!loaded) {
            EXPECT_EQ(machine.Libraries().Count(), 0u) << what;
            // The entry outlives the failed load, just without a library. The ids are read from
            // the image, which therefore needs at least 20 bytes.
            EXPECT_EQ(machine.FindEntry(WordAt(image, 12), WordAt(image, 16))->library, nullptr) << what;
            // The machine is still alive here, so the failed load itself must have given the
            // memory back, not the machine's destructor.
            EXPECT_EQ(heap.BytesInUse(), before) << what;
        }
        return loaded;
    }
};

TEST_F(LibraryDamageTest, EveryTruncationPastTheHeaderFails) {
    const Bytes image = CompileLibrary("rich.gs", kRich);
    ASSERT_TRUE(LoadsAsFile(image, "whole")) << testing::PrintToString(log_);
    // Starts at 20 because a shorter file is not even announced. Going byte by byte cuts inside
    // words as well as between them.
    for (size_t length = 20; length < image.size(); ++length) {
        const std::string what = "cut at " + std::to_string(length);
        ASSERT_FALSE(LoadsAsFile(Bytes(image.begin(), image.begin() + std::ptrdiff_t(length)), what)) << what;
        ASSERT_EQ(LastLog().rfind("GSMachine: Error -1 loading library t.gsl (", 0), 0u) << what << ": " << LastLog();
    }
}

TEST_F(LibraryDamageTest, EveryDamagedFieldFails) {
    const Bytes image = CompileLibrary("rich.gs", kRich);
    ASSERT_TRUE(LoadsAsFile(image, "whole")) << testing::PrintToString(log_);
    const std::map<std::string, size_t> at = FieldOffsets(image);

    struct Case {
        const char* field;
        int width;  // bytes of the field
        std::function<uint32_t(uint32_t old)> value;
    };
    const auto set = [](uint32_t v) { return [v](uint32_t) { return v; }; };
    // The sum is signed and then cast back, so add(-1) turns 20 into 19.
    const auto add = [](int32_t d) { return [d](uint32_t old) { return uint32_t(int32_t(old) + d); }; };
    // Each case changes one field and leaves the rest consistent. Many fields get a value near a
    // 32-bit limit, where size arithmetic could overflow: 0x10000000 dependencies of 8 bytes make
    // 0x80000000, more than a signed word holds.
    const Case cases[] = {
        {"name length", 4, set(0)},
        {"name length", 4, set(0x7fffffff)},
        {"dependencies.length", 4, set(8)},
        {"dependencies.length", 4, set(0x7fffffff)},
        {"dependencies.tag", 4, set(3)},
        {"dependencies.count", 4, set(0x10000000)},
        {"dependencies.count", 4, set(0xffffffff)},
        {"strings.tag", 4, set(2)},
        {"strings.count", 4, set(0x7fffffff)},
        {"string.offset", 4, set(0x7fffffff)},
        {"string.offset", 4, set(0xffffffff)},
        {"classrefs.count", 4, set(0x20000000)},
        {"classref.dependency", 4, set(1)},
        {"classref.dependency", 4, set(0xffffffff)},
        {"classref.name", 4, set(0x7fff)},
        {"funcrefs.count", 4, add(1000)},
        {"funcref.class", 4, set(999)},
        {"funcref.name", 4, set(0xfffffffb)},
        {"classes.count", 4, set(0x7fffffff)},
        {"classes.count", 4, add(1)},
        {"class.tag", 4, set(8)},
        {"class.name", 4, set(9999)},
        {"class.bases", 4, set(0x7fffffff)},
        {"base.reference", 4, set(999)},
        {"base.offset", 4, set(0xffffffff)},
        {"base.offset", 4, set(100000)},
        {"functions.tag", 4, set(9)},
        {"functions.count", 4, set(0)},
        {"functions.count", 4, set(0x7fffffff)},
        {"function.tag", 4, set(8)},
        {"function.name", 4, set(9999)},
        {"function.resultType", 4, set(14)},
        {"function.resultClass", 4, set(999)},
        {"function.frameAdvance", 4, add(1)},
        {"function.baseOffset", 4, add(-1)},
        {"function.recordOffset", 4, add(1)},
        {"function.stackNeed", 4, set(2000)},
        {"function.stackNeed", 4, set(1)},
        {"function.argumentWords", 4, set(0)},
        {"function.locals", 4, set(0xffffffff)},
        {"function.slots", 4, set(0x7fffffff)},
        {"function.slot0", 4, set(1000)},
        {"function.codeLength", 4, set(0x7fffffff)},
        {"function.codeLength", 4, set(0xffffffff)},
        {"function.flags", 4, [](uint32_t old) { return old | GSRuntime::kFunctionNative; }},
        {"code.opcode", 1, set(200)},
        // Code that would run on into the bytes after it.
        {"code.last", 1, set(GSRuntime::OP_PushZero)},
        {"code.target", 4, add(1)},
        {"code.target", 4, set(0x7fffffff)},
        {"code.local", 2, set(1000)},
        {"code.class", 2, set(999)},
        {"code.string", 2, set(9999)},
        {"lines.count", 4, set(0x7fffffff)},
        {"lines.offset", 4, set(100000)},
        {"initialiser.flags", 4, set(0)},
        {"members.count", 4, set(0x7fffffff)},
        {"member.name", 4, set(9999)},
        {"member.typeclass", 4, set(999)},
        {"member.slot", 4, set(100000)},
        {"vtable.count", 4, set(0x7fffffff)},
        {"vtable.function", 4, set(999)},
        {"vtable.offset", 4, set(100000)},
        {"layout.tag", 4, set(13)},
        {"layout.size", 4, set(4)},
        {"layout.size", 4, set(0x7fffffff)},
        {"layout.triples", 4, set(0x7fffffff)},
        {"layout.word", 4, set(100000)},
        {"layout.pointer", 4, set(999)},
        {"layout.objects", 4, set(0x7fffffff)},
        {"layout.object", 4, set(100000)},
    };
    for (const Case& c : cases) {
        // A label only: value(0) shows a relative change as its unsigned delta, so add(-1) reads
        // 4294967295.
        const std::string what = std::string(c.field) + " of " + std::to_string(c.value(0));
        // Some fields are recorded only if the compiled code has them, such as code.last. This
        // reports a missing one by name, where at.at would throw.
        ASSERT_EQ(at.count(c.field), 1u) << c.field;
        const size_t offset = at.at(c.field);
        Bytes damaged = image;
        const uint32_t old = c.width == 4 ? WordAt(image, offset)
                             : c.width == 2 ? uint32_t(image[offset] | image[offset + 1] << 8)
                                            : image[offset];
        const uint32_t value = c.value(old);
        // Low byte first, and only the field's own bytes: 9999 in a two-byte operand becomes 0x0f,
        // 0x27.
        for (int b = 0; b < c.width; ++b) damaged[offset + size_t(b)] = uint8_t(value >> (8 * b));
        EXPECT_FALSE(LoadsAsFile(damaged, what)) << what;
        EXPECT_EQ(LastLog().rfind("GSMachine: Error -1 loading library t.gsl (", 0), 0u) << what << ": " << LastLog();
    }
}

}  // namespace

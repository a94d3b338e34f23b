// The test-side reader and disassembler of script libraries on images and
// code written by hand from the layout: a valid two-class library, its
// corruptions, and the golden library of tests/data/gs/golden/small.gs.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "script/compiler/CompileLog.h"
#include "script/compiler/Crc32.h"
#include "script/compiler/Parser.h"
#include "script/compiler/SourceUnit.h"
#include "script/compiler/SyntaxDump.h"
#include "support/Bytes.h"
#include "support/ScriptLibraryReader.h"
#include "support/TestPaths.h"

namespace {

using Lines = std::vector<std::string>;

// The text need only occur somewhere inside one reported message, so an expected string may be the
// middle of a longer violation. Further violations in the same reading don't matter, which suits a
// single changed byte that breaks several rules at once.
bool HasViolation(const Gsl::Reading& reading, const std::string& text) {
    for (const std::string& v : reading.violations) {
        if (v.find(text) != std::string::npos) return true;
    }
    return false;
}

// Puts each violation on an indented line of its own, to be streamed into a failed expectation. An
// empty reading gives an empty string.
std::string Listed(const Gsl::Reading& reading) {
    std::string all;
    for (const std::string& v : reading.violations) all += "  " + v + "\n";
    return all;
}

// The library of
//   class A { public int f(string t) { return 1; } };
//   class B isclass A { string s; int g(string t) { if (t) return 2; return 0; } };
// as the file "ab.gs", in labelled pieces so that corruptions can name a field.
struct Piece {
    // The name by which a mutation finds its piece. Labels must stay unique, because OffsetOf
    // stops at the first match.
    const char* label;
    Bytes bytes;
};

// The pieces are laid end to end, but the records they spell are nested. A section's length counts
// its own length and tag words (deps: 4 + 4 + 4 + 8 = 20), and the length of an outer record also
// covers the pieces after it: "classes" holds 12 bytes itself but says 608 = 12 + 248 for A + 348
// for B. Whoever resizes a piece must correct each enclosing length, the total in the header and
// the offsets the mutations use.
std::vector<Piece> TwoClassPieces() {
    // Numbers are little-endian. Padding differs by place: code is filled with FF to a multiple of
    // four (17 bytes of B::g plus 3), while the pool's texts are filled with zeros. The pool
    // numbers texts by first use but stores them by bucket, so its offsets don't rise with the
    // index: text 0 starts at 6 and text 5 at 0.
    return {
        {"header", Hex("32 03 00 00"               // total length 818
                       "5D 57 62 F7"               // magic
                       "5C 8F 82 3F"               // version 1.02
                       "44 33 22 11"               // id1
                       "88 77 66 55"               // id2
                       "06 00 00 00"               // N
                       "61 62 2E 67 73 00")},      // "ab.gs"
        {"deps", Hex("14 00 00 00 02 00 00 00"     // length 20, tag 2
                     "01 00 00 00"                 // count
                     "44 33 22 11 88 77 66 55")},  // the library itself
        {"pool", Hex("60 00 00 00 03 00 00 00"     // length 96, tag 3
                     "07 00 00 00"                 // count
                     // offsets by index: 0 "A", 1 "B", 2 "$int@A::f(string)",
                     // 3 "$int@B::g(string)", 4 "::A()", 5 "::B()", 6 "s"
                     "06 00 00 00 08 00 00 00 1C 00 00 00 0A 00 00 00"
                     "30 00 00 00 00 00 00 00 2E 00 00 00"
                     "3A 3A 42 28 29 00"                                      // bucket 4 "::B()"
                     "41 00"                                                  // bucket 4 "A"
                     "42 00"                                                  // bucket 5 "B"
                     "24 69 6E 74 40 42 3A 3A 67 28 73 74 72 69 6E 67 29 00"  // bucket 19 B::g
                     "24 69 6E 74 40 41 3A 3A 66 28 73 74 72 69 6E 67 29 00"  // bucket 43 A::f
                     "73 00"                                                  // bucket 54 "s"
                     "3A 3A 41 28 29 00"                                      // bucket 56 "::A()"
                     "00 00")},                                               // 54 bytes padded to 56
        {"classrefs", Hex("1C 00 00 00 04 00 00 00 02 00 00 00"               // length 28, tag 4, 2 entries
                          "00 00 00 00 00 00 00 00"                           // A: library 0, string 0
                          "00 00 00 00 01 00 00 00")},                        // B: library 0, string 1
        {"funcrefs", Hex("24 00 00 00 05 00 00 00 02 00 00 00"                // length 36, tag 5, 2 entries
                         "00 00 00 00 02 00 00 00 00 00 00 00"                // A::f, slot 0
                         "01 00 00 00 03 00 00 00 01 00 00 00")},             // B::g, slot 1
        {"classes", Hex("60 02 00 00 06 00 00 00 02 00 00 00")},              // length 608, 2 classes
        {"A", Hex("F8 00 00 00 07 00 00 00"                                   // length 248, tag 7
                  "00 00 00 00 00 00 00 00"                                   // name "A", flags
                  "00 00 00 00")},                                            // no ancestors
        {"A.functions", Hex("A4 00 00 00 08 00 00 00 02 00 00 00")},        // length 164, tag 8, f and the initialiser
        {"A.f", Hex("58 00 00 00 09 00 00 00"                               // length 88, tag 9
                    "02 00 00 00 02 00 00 00 FF FF FF FF"                   // name, int, no class
                    "01 00 00 00 00 00 00 00"                               // public, slot 0
                    "04 00 00 00 FF FF FF FF 01 00 00 00 05 00 00 00"       // L+T+4, -P, L+T+1, D+L+T+4 (D 1)
                    "02 00 00 00 00 00 00 00 00 00 00 00"                   // P+1, L, T
                    "01 00 00 00 01 00 00 00"                               // R 1: slot 1 (t)
                    "02 00 00 00 0B 6E FF FF"                               // C 2: OP_PushOne, OP_ReturnValue
                    "6C 67 62 64 01 00 00 00 00 00 00 00 01 00 00 00")},    // lines {0, 1}
        {"A.init", Hex("40 00 00 00 09 00 00 00"                            // length 64, tag 9
                       "04 00 00 00"                                        // name "::A()"
                       "00 00 00 00 FF FF FF FF"                            // returns void, no class
                       "20 00 00 00 FF FF FF FF"                            // flags 0x20, slot -1
                       "04 00 00 00 00 00 00 00 01 00 00 00 04 00 00 00"    // T+4, 0, T+1, D+T+4 (T 0, D 0)
                       "01 00 00 00 00 00 00 00 00 00 00 00"                // 1, 0, T
                       "00 00 00 00 00 00 00 00")},                         // R 0; C 0, no line table
        {"A.members", Hex("0C 00 00 00 0A 00 00 00 00 00 00 00")},          // length 12, tag 10, no members
        {"A.vtable", Hex("14 00 00 00 0B 00 00 00 01 00 00 00"              // length 1 x 8 + 12, tag 11
                         "00 00 00 00 00 00 00 00")},                       // slot 0: A::f, block 0
        {"A.layout", Hex("20 00 00 00 0C 00 00 00 05 00 00 00"              // instance 2 words + 3
                         "01 00 00 00 01 00 00 00 01 00 00 00 00 00 00 00"  // K 1: {1, 1, 0}
                         "00 00 00 00")},                                   // no reference members
        {"B", Hex("5C 01 00 00 07 00 00 00"                                 // length 348
                  "01 00 00 00 00 00 00 00"                                 // name "B", flags
                  "01 00 00 00"                                             // one ancestor
                  "00 00 00 00 02 00 00 00 01 00 00 00")},                  // A at word 2, direct
        {"B.functions", Hex("C4 00 00 00 08 00 00 00 02 00 00 00")},        // length 196, tag 8, g and the initialiser
        {"B.g", Hex("78 00 00 00 09 00 00 00"                               // length 120, tag 9
                    "03 00 00 00 02 00 00 00 FF FF FF FF"                   // name, int, no class
                    "00 00 00 00 01 00 00 00"                               // flags 0, slot 1 (after A's one)
                    "04 00 00 00 FF FF FF FF 01 00 00 00 05 00 00 00"       // L+T+4, -P, L+T+1, D+L+T+4 (D 1)
                    "02 00 00 00 00 00 00 00 00 00 00 00"                   // P+1, L, T
                    "01 00 00 00 01 00 00 00"                               // R 1: slot 1 (t)
                    "11 00 00 00"                                           // C 17
                    "20 01 00"                                              // 0000 OP_LoadLocalRef 1
                    "5D"                                                    // 0003 OP_NotNull
                    "2C 0F 00 00 00"                                        // 0004 OP_JumpIfZero 000F
                    "1E 02 00 00 00"                                        // 0009 OP_PushImm 2
                    "6E"                                                    // 000E OP_ReturnValue
                    "0A"                                                    // 000F OP_PushZero
                    "6E"                                                    // 0010 OP_ReturnValue
                    "FF FF FF"                                              // padding
                    "6C 67 62 64 03 00 00 00"                               // "lgbd", 3 entries
                    "00 00 00 00 02 00 00 00 09 00 00 00 03 00 00 00"       // {0000, 2}, {0009, 3}
                    "0F 00 00 00 04 00 00 00")},                            // {000F, 4}
        {"B.init", Hex("40 00 00 00 09 00 00 00"                            // length 64, tag 9
                       "05 00 00 00"                                        // name "::B()"
                       "00 00 00 00 FF FF FF FF"                            // returns void, no class
                       "20 00 00 00 FF FF FF FF"                            // flags 0x20, slot -1
                       "04 00 00 00 00 00 00 00 01 00 00 00 04 00 00 00"    // T+4, 0, T+1, D+T+4
                       "01 00 00 00 00 00 00 00 00 00 00 00"                // 1, 0, T
                       "00 00 00 00 00 00 00 00")},                         // R 0; C 0 (s has no initialiser)
        {"B.members", Hex("20 00 00 00 0A 00 00 00 01 00 00 00"             // length 32, tag 10, one member
                          "06 00 00 00 04 00 00 00 FF FF FF FF"             // name "s", string, no class
                          "00 00 00 00 04 00 00 00")},                      // not public, word 4 (after A's block)
        {"B.vtable", Hex("1C 00 00 00 0B 00 00 00 02 00 00 00"              // length 2 x 8 + 12, tag 11
                         "00 00 00 00 02 00 00 00"                          // slot 0: A::f on A's block
                         "01 00 00 00 00 00 00 00")},                       // slot 1: B::g
        {"B.layout", Hex("3C 00 00 00 0C 00 00 00 08 00 00 00"              // instance 5 words + 3
                         "03 00 00 00"                                      // K = 2 x 1 + 1
                         "00 00 00 00 02 00 00 00 FE FF FF FF"              // {0, 2, -2}
                         "01 00 00 00 03 00 00 00 00 00 00 00"              // {1, 3, 0}
                         "01 00 00 00 01 00 00 00 00 00 00 00"              // {1, 1, 0}
                         "01 00 00 00 04 00 00 00")},                       // reference member: word 4
    };
}

// Concatenates in list order without separators or gaps. OffsetOf depends on this, since it adds
// up the same sizes in the same order.
Bytes Join(const std::vector<Piece>& pieces) {
    Bytes out;
    for (const Piece& p : pieces) out.insert(out.end(), p.bytes.begin(), p.bytes.end());
    return out;
}

size_t OffsetOf(const std::vector<Piece>& pieces, const std::string& label) {
    size_t offset = 0;
    for (const Piece& p : pieces) {
        if (label == p.label) return offset;
        offset += p.bytes.size();
    }
    // The function returns a value, so it can't use a fatal ASSERT. It records the failure and
    // goes on with 0, and a misspelt label thus fails the test even though the write then lands in
    // the header.
    ADD_FAILURE() << "no piece " << label;
    return 0;
}

// The baseline for the corruption tests: if the unchanged image already gave violations, a
// mutation could seem to be caught for the wrong reason.
TEST(LibraryReaderTest, HandWrittenTwoClassLibraryIsValid) {
    const Bytes image = Join(TwoClassPieces());
    // Checks the hand-made pieces themselves before the reader sees them: 30 + 20 + 96 + 28 + 36 +
    // 608 = 818, the 32 03 00 00 of the header.
    ASSERT_EQ(image.size(), 818u);
    const Gsl::Reading reading = Gsl::ReadLibrary(image);
    EXPECT_TRUE(reading.complete);
    EXPECT_TRUE(reading.violations.empty()) << Listed(reading);

    const Gsl::Library& lib = reading.library;
    EXPECT_EQ(lib.sourceName, "ab.gs");
    // The stored bytes 44 33 22 11 must come back as 0x11223344, which shows that the reader takes
    // the low byte first.
    EXPECT_EQ(lib.id1, 0x11223344u);
    // The order is that of first use, not of storage: the class references, then the function
    // references, then the names met inside the class records, where functions and their
    // initialisers come before members. Hence "s" is last.
    EXPECT_EQ(lib.strings, (Lines{"A", "B", "$int@A::f(string)", "$int@B::g(string)", "::A()", "::B()", "s"}));
    // Fatal, because the next line indexes the second class. The size checks on ancestors and
    // functions below are fatal for the same reason.
    ASSERT_EQ(lib.classes.size(), 2u);
    const Gsl::Class& b = lib.classes[1];
    EXPECT_EQ(lib.Text(b.name), "B");
    ASSERT_EQ(b.ancestors.size(), 1u);
    EXPECT_EQ(lib.ClassReferenceName(b.ancestors[0].classReference), "A");
    ASSERT_EQ(b.functions.size(), 2u);
    // Slot 0 holds the object itself and the parameters start at 1, so the string t is slot 1 and
    // the one reference in the frame.
    EXPECT_EQ(b.functions[0].referenceSlots, std::vector<int32_t>{1});
    EXPECT_EQ(b.functions[0].lines.size(), 3u);
    // B does not override f, so its slot 0 still names A's function, and B's own g follows in slot
    // 1.
    EXPECT_EQ(lib.FunctionReferenceName(b.virtualTable[0].functionReference), "$int@A::f(string)");
    // Two header words, two words of A's block and one for s make 5, and the stored word is 3
    // more. The member s therefore sits at word 4, the value expected in the reference members
    // below.
    EXPECT_EQ(b.instanceWord, 8);
    EXPECT_EQ(b.referenceMembers, std::vector<int32_t>{4});
    // Offsets and jump targets are printed in hexadecimal, plain operands in decimal. The jump
    // skips "return 2" and lands on 000F, where "return 0" starts. The FF padding must not show up
    // as instructions after 0010.
    EXPECT_EQ(Gsl::Disassemble(b.functions[0].code, &lib),
              (Lines{"0000 OP_LoadLocalRef 1", "0003 OP_NotNull", "0004 OP_JumpIfZero 000F", "0009 OP_PushImm 2",
                     "000E OP_ReturnValue", "000F OP_PushZero", "0010 OP_ReturnValue"}));
}

// The image with the bytes of `hex` written over it at `at`.
Bytes Patched(Bytes image, size_t at, const char* hex) {
    // The image is taken by value, so the caller's copy keeps its bytes and can serve for the next
    // case.
    const Bytes bytes = Hex(hex);
    // Overwrites without inserting, so the image keeps its size and everything behind the patch
    // keeps its offset. The patch has to end within the image, as nothing here extends it.
    std::copy(bytes.begin(), bytes.end(), image.begin() + long(at));
    return image;
}

// One overwrite, with `at` counted from the start of the named piece rather than of the image. A
// mutation thus stays right when a piece before it changes size.
struct Write {
    const char* piece;
    size_t at;
    const char* hex;
};

// Several writes are needed where one change alone would break another rule first. Swapping the
// numbers of "::A()" and "::B()" also changes the names in both initialiser records, so that what
// is left wrong is the order of first use.
struct Mutation {
    std::vector<Write> writes;
    const char* expected;
};

// Starts from the valid image, breaks it in one way per row and asks for the message that names
// the broken rule.
TEST(LibraryReaderTest, EachBrokenRuleIsReported) {
    // The rows follow the image from the header to the line tables. To check an offset, count
    // within the piece: in B.g the stack need is at 40, the count of reference slots at 56 and the
    // code at 68. The write at 73 is therefore code byte 0005, the low byte of the jump target at
    // 0004. 0A points it into the operand of the OP_PushImm at 0009, and 11 points it at 17, just
    // past the last instruction. The row that writes OP_GetMyMember 9 fills the five bytes of that
    // OP_PushImm exactly, so later instructions keep their places.
    const Mutation mutations[] = {
        {{{"header", 0, "33 03 00 00"}}, "header: total length 819, image size 818"},
        {{{"header", 4, "5E"}}, "header: magic 0xF762575E"},
        {{{"header", 8, "00 00 80 3F"}}, "header: version bits 0x3F800000"},
        {{{"header", 20, "00 00 01 00"}}, "source name length 65536 does not fit"},
        {{{"header", 29, "78"}}, "is not one text ending in its NUL"},
        {{{"deps", 12, "45"}}, "section 2: dependency 0 is {0x11223345, 0x55667788}"},
        {{{"deps", 4, "03"}}, "section 2: expected tag 2"},
        {{{"pool", 4, "04"}}, "section 3: expected tag 3"},
        {{{"classrefs", 4, "05"}}, "section 4: expected tag 4"},
        {{{"classes", 4, "07"}}, "section 6: expected tag 6"},
        {{{"A", 4, "08"}}, "class record 0: expected tag 7"},
        {{{"B.vtable", 4, "0C"}}, "class record 1 section 11: expected tag 11"},
        // The string pool.
        {{{"pool", 8, "FF FF FF FF"}}, "section 3: count 4294967295 does not fit the section"},
        {{{"pool", 12, "07"}}, "section 3: text 0 starts at 7"},
        {{{"pool", 48, "41"}}, "section 3: text \"A\" stored twice"},  // "B" becomes "A"
        {{{"pool", 86, "7A"}}, "not in bucket order"},                 // "s" becomes "z", bucket 0
        {{{"pool", 95, "01"}}, "section 3: padding byte at 55 is not zero"},
        {{{"B.members", 12, "04"}}, "section 3: text 6 \"s\" is used by nothing"},
        // "::A()" and "::B()" numbered the other way round.
        {{{"pool", 28, "00 00 00 00 30"}, {"A.init", 8, "05"}, {"B.init", 8, "04"}},
         "text 5 \"::A()\" is numbered out of the order of first use (expected 4)"},
        // The reference tables.
        {{{"classrefs", 16, "09"}}, "section 4 entry 0: string index 9 outside the pool of 7"},
        {{{"classrefs", 12, "01"}}, "section 4 entry 0: dependency index 1 outside the 1 dependencies"},
        {{{"funcrefs", 24, "02"}}, "section 5 entry 1: class reference 2 outside the 2 class references"},
        {{{"funcrefs", 16, "03"}}, "section 5 entry 0: $int@B::g(string) is not a link name of a function of class A"},
        {{{"funcrefs", 20, "01"}}, "section 5 entry 0: slot 1, the function's record says 0"},
        // Classes.
        {{{"A", 12, "01"}}, "class A: class flags 0x1 outside 0x14C"},
        {{{"B", 24, "03"}}, "class B ancestor 0: direct base block at word 3, expected 2"},
        {{{"B", 28, "00"}}, "class B ancestor 0: the first ancestor is not a direct base"},
        {{{"B.members", 28, "05"}}, "class B: member slots are not the words 4 to 4"},
        {{{"B.layout", 56, "03"}}, "class B: reference members of section 12 differ"},
        {{{"B.vtable", 8, "01"}}, "class record 1 section 11: length 28, expected count 1 x 8 + 12"},
        {{{"B.vtable", 16, "00"}}, "class B virtual slot 0: block 0 holds a function of another class"},
        {{{"B.vtable", 20, "00"}}, "class B: virtual slot 1 does not hold its own function $int@B::g(string)"},
        {{{"B.layout", 24, "FD"}}, "class B: layout triple 0 is {0, 2, -3}, expected {0, 2, -2}"},
        {{{"B.layout", 36, "02"}}, "class B: layout triple 1 is {1, 3, 2}, expected {1, 3, a slot base 0 to 1}"},
        {{{"B.layout", 48, "01"}}, "class B: last layout triple is {1, 1, 1}, expected {1, 1, 0}"},
        {{{"B.layout", 12, "02"}}, "class B: 2 layout triples, expected 2 x 1 + 1"},
        {{{"A.layout", 8, "06"}}, "class A: instance word 6 with 0 members leaves a base block of 3 words"},
        // Functions.
        {{{"A.f", 20, "21"}}, "class A, $int@A::f(string): flags 0x20 on a record before the last"},
        {{{"A.init", 20, "21"}}, "class A, ::A(): initialiser words flags 0x21"},
        {{{"A.init", 8, "05"}}, "class A, ::B(): the initialiser is not named ::A()"},
        {{{"A.f", 12, "03"}}, "class A, $int@A::f(string): return type 3/-1 does not match the link name"},
        {{{"A.f", 24, "01"}}, "class A: own function slots are not 0 to 0"},
        {{{"A.f", 70, "00"}}, "class record 0 function record 0: code padding byte 0 is 0x00, not 0xFF"},
        {{{"A.f", 72, "6D"}}, "class A, $int@A::f(string): no line-table marker after the code"},
        {{{"A.f", 60, "00"}}, "parameter slot 1 (string) missing from the reference slots"},
        {{{"B.g", 28, "05"}}, "class B, $int@B::g(string): frame advance 5, expected L + T + 4 = 4"},
        {{{"B.g", 32, "00 00 00 00"}}, "base offset 0, expected -P = -1"},
        {{{"B.g", 36, "02"}}, "record offset 2, expected L + T + 1 = 1"},
        {{{"B.g", 40, "06"}}, "class B, $int@B::g(string): stack need 6 gives D = 2, the code reaches 1"},
        {{{"B.g", 44, "03"}}, "P + 1 = 3 for 1 parameters"},
        {{{"B.g", 52, "09"}}, "P+1 2, L 0, T 9"},
        {{{"B.g", 60, "02"}}, "reference slot 2 outside the parameters and locals 1 to 1"},
        {{{"B.g", 64, "F0 FF FF FF"}},
         "class record 1 function record 0: code length 4294967280 does not fit the record"},
        {{{"B.g", 68, "74"}}, "class B, $int@B::g(string): code at 0000: illegal opcode 116"},
        {{{"B.g", 68, "1F 09"}}, "code at 0000 OP_LoadLocal: frame slot 9 beyond P + L + T = 1"},
        {{{"B.g", 73, "11"}}, "code at 0004: target 0011 is not an instruction of the code"},
        {{{"B.g", 73, "0A"}}, "code at 0004: target 000A is not an instruction of the code"},
        {{{"B.g", 82, "6D"}}, "code at 000E OP_Return: does not match the return type 2"},
        {{{"B.g", 84, "25"}}, "the code can run past its end (last instruction OP_Pop)"},
        {{{"B.g", 77, "67 09 00 0B 25"}}, "member word 9 outside the instance's words 2 to 4"},
        {{{"B.g", 104, "0A"}}, "line entry 1 at 10 is not an instruction"},
        {{{"B.g", 108, "02"}}, "line entry 1 repeats line 2"},
    };
    // Kept apart from the joined image because OffsetOf needs the labels and sizes, which are lost
    // in joining.
    const std::vector<Piece> pieces = TwoClassPieces();
    const Bytes original = Join(pieces);
    for (const Mutation& m : mutations) {
        // A fresh copy for each row, so that corruptions don't pile up and hide one another.
        Bytes image = original;
        // Offsets are taken from the untouched pieces. They hold for the patched image too, since
        // a write never moves bytes.
        for (const Write& w : m.writes) image = Patched(image, OffsetOf(pieces, w.piece) + w.at, w.hex);
        const Gsl::Reading reading = Gsl::ReadLibrary(image);
        // Non-fatal, so one run lists each row that misses its message, together with what the
        // reader said instead.
        EXPECT_TRUE(HasViolation(reading, m.expected)) << m.expected << "\nreported:\n" << Listed(reading);
    }
}

// Tries each length from 0 to 817. A cut image with its old total length is already wrong in the
// header, so the second attempt corrects the length to make the reader go on and meet the cut
// inside a section.
TEST(LibraryReaderTest, CutOrExtendedImagesAreReportedWithoutReadingPastThem) {
    const Bytes image = Join(TwoClassPieces());
    for (size_t n = 0; n < image.size(); ++n) {
        // Each prefix once as it is and once with a total length that matches it.
        Bytes cut(image.begin(), image.begin() + long(n));
        Gsl::Reading reading = Gsl::ReadLibrary(cut);
        EXPECT_FALSE(reading.violations.empty()) << n;
        // The total length takes the first four bytes, and a shorter prefix has no room for it.
        if (n >= 4) {
            // Two bytes are enough for lengths below 818: 600 is 0x0258 and is written as 58 02 00
            // 00.
            cut[0] = uint8_t(n), cut[1] = uint8_t(n >> 8), cut[2] = 0, cut[3] = 0;
            reading = Gsl::ReadLibrary(cut);
            EXPECT_FALSE(reading.violations.empty()) << n;
        }
    }
    // The opposite case: the total length is corrected to 819, so it agrees with the image, and
    // what remains to be reported is the one byte that belongs to no section.
    Bytes longer = image;
    longer.push_back(0);
    // Only the low two bytes are written; the upper two are already zero in the valid image.
    longer[0] = uint8_t(longer.size()), longer[1] = uint8_t(longer.size() >> 8);
    EXPECT_TRUE(HasViolation(Gsl::ReadLibrary(longer), "1 bytes follow the last section"));
    EXPECT_TRUE(HasViolation(Gsl::ReadLibrary(Bytes{}), "image of 0 bytes is shorter than the 24-byte header"));
}

// Listings without a library to look names up in, so operands appear as bare numbers.
TEST(LibraryReaderTest, DisassemblesEachOperandForm) {
    // Widths and signs show in the results: FE FF is -2 as the receiver of OP_Call, but FF FF is
    // 65535 as a member word. A switch stores its count, then all case values, then all targets,
    // then the default. With three cases it takes 1 + 2 + 12 + 12 + 4 = 31 bytes, which is why the
    // next instruction is at 001F. An error is the last line of a listing: in 0B 74 0B the second
    // OP_PushOne is not shown, as the length of an unknown instruction can't be told.
    const struct {
        const char* code;
        Lines lines;
    } cases[] = {
        {"1F 01 00", {"0000 OP_LoadLocal 1"}},
        {"1E FF FF FF FF", {"0000 OP_PushImm -1"}},
        {"2B 10 00 00 00", {"0000 OP_Jump 0010"}},
        {"67 FF FF", {"0000 OP_GetMyMember 65535"}},
        {"5E FE FF 03 00 60 00 00 01 00", {"0000 OP_Call -2 3", "0005 OP_StartThread 0 1"}},
        {"72 FF FF 73", {"0000 OP_CallInherited -1", "0003 OP_ToBool"}},
        {"49 05 00 58 01 00", {"0000 OP_PushString 5", "0003 OP_NewObject 1"}},
        {"00 09 1D 2A 56 5D 6D",
         {"0000 OP_AddInt", "0001 OP_CmpInt", "0002 OP_NotFloat", "0003 OP_Swap", "0004 OP_StringConcat",
          "0005 OP_NotNull", "0006 OP_Return"}},
        // A switch on -5, 0 and 9; then one with no case at all.
        {"71 03 00 FB FF FF FF 00 00 00 00 09 00 00 00 20 00 00 00 21 00 00 00 22 00 00 00 23 00 00 00"
         "71 00 00 30 00 00 00",
         {"0000 OP_Switch 3", "     case -5 -> 0020", "     case 0 -> 0021", "     case 9 -> 0022",
          "     default -> 0023", "001F OP_Switch 0", "     default -> 0030"}},
        {"70 01 00 02 00 03 00 0B 00 00 00 26", {"0000 OP_Wait 1", "     on 2, 3 -> 000B", "000B OP_PopRef"}},
        // Decoding stops at what is no instruction or is cut off.
        {"0B 74 0B", {"0000 OP_PushOne", "0001 error: illegal opcode 116"}},
        {"FF", {"0000 error: illegal opcode 255"}},
        {"1E 01 02", {"0000 error: OP_PushImm runs past the end of the code"}},
        {"71 02 00 01 00 00 00", {"0000 error: OP_Switch runs past the end of the code"}},
        {"70 FF FF", {"0000 error: OP_Wait with a negative count -1"}},
    };
    // The code string is printed on failure, as the rows have no names.
    for (const auto& c : cases) EXPECT_EQ(Gsl::Disassemble(Hex(c.code)), c.lines) << c.code;
}

// The anchors pin the two ends of each group, so an opcode added or dropped inside a group moves
// the ones behind it and shows up here. The loop below then checks the table for gaps.
TEST(LibraryReaderTest, OpcodeTableFollowsTheInstructionSet) {
    // The first and last instruction of each group of the instruction set.
    const std::pair<const char*, int> anchors[] = {
        {"OP_AddInt", 0},     {"OP_CmpInt", 9},
        {"OP_PushZero", 10},  {"OP_Shr", 18},
        {"OP_AddFloat", 19},  {"OP_NotFloat", 29},
        {"OP_PushImm", 30},   {"OP_Swap", 42},
        {"OP_Jump", 43},      {"OP_JumpIfGreaterEqual", 51},
        {"OP_SetLess", 52},   {"OP_SetGreaterEqual", 55},
        {"OP_NewArray", 56},  {"OP_RefArrayStoreRange", 71},
        {"OP_NewString", 72}, {"OP_StringConcat", 86},
        {"OP_IsClass", 87},   {"OP_NotNull", 93},
        {"OP_Call", 94},      {"OP_StartThread", 96},
        {"OP_GetMember", 97}, {"OP_StoreMyMemberRef", 108},
        {"OP_Return", 109},   {"OP_Wait", 112},
        {"OP_Switch", 113},   {"OP_CallInherited", 114},
        {"OP_ToBool", 115},
    };
    // Looks up by name, the opposite direction to the loop below, which starts from the number.
    for (const auto& [name, number] : anchors) EXPECT_EQ(Gsl::OpcodeNumber(name), number) << name;
    // Covers every byte value. The counter is an int because a uint8_t would wrap from 255 to 0
    // and never end the loop.
    for (int op = 0; op < 256; ++op) {
        const Gsl::OpcodeInfo* info = Gsl::FindOpcode(uint8_t(op));
        // An entry must exist exactly for 0 to 115. This checks both directions at once: 115
        // without an entry fails, and so does 116 with one.
        ASSERT_EQ(info != nullptr, op <= 115) << op;
        if (info) {
            // Going from number to name and back must return the same number, which fails if two
            // opcodes share a name.
            EXPECT_EQ(Gsl::OpcodeNumber(info->name), op) << info->name;
        }
    }
}

// The golden image is kept as such a listing, so an error in this parser would look like an error
// in the library.
TEST(LibraryReaderTest, HexListingsTakeCommentsAndRefuseOtherText) {
    Bytes bytes;
    std::string error;
    // The comments hold "fade" and "cafe", which are hexadecimal digits throughout: a parser that
    // merely skipped other characters would add bytes from them. The comment must also end with
    // its line, or 1b would be lost.
    EXPECT_TRUE(Gsl::ParseHexListing("0a FF # a comment: fade\n\t1b # cafe\n", bytes, error));
    EXPECT_EQ(bytes, Hex("0A FF 1B"));
    EXPECT_FALSE(Gsl::ParseHexListing("0a\nzz\n", bytes, error));
    // Lines count from 1, and the message names the first bad character.
    EXPECT_EQ(error, "line 2: 'z' is not a hexadecimal digit");
    // A single digit left at the end is refused rather than read as 0F.
    EXPECT_FALSE(Gsl::ParseHexListing("0a f", bytes, error));
}

// ---- the golden library of small.gs ------------------------------------

std::string ReadFile(const std::string& path) {
    // Binary mode keeps the line ends as they are in the file, which matters because a checksum is
    // taken over the text. A file that can't be opened gives an empty string, not an error, so
    // callers have to check for that.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Ends in a slash, so file names are appended directly.
const std::string kGolden = std::string(testpaths::kTestData) + "/gs/golden/";

// Parses the listing anew on each call, which keeps the tests independent of each other.
Bytes GoldenImage() {
    Bytes image;
    std::string error;
    // A non-fatal check, because ASSERT can't be used in a function that returns a value. After a
    // failure the image may be incomplete, so the callers check its size of 649 before they use
    // it.
    EXPECT_TRUE(Gsl::ParseHexListing(ReadFile(kGolden + "small.gsl.hex"), image, error)) << error;
    return image;
}

TEST(LibraryReaderTest, GoldenSmallLibraryIsValidAndReadsAsDerived) {
    const std::string source = ReadFile(kGolden + "small.gs");
    // Stops here if the source is missing; otherwise the checksum below would be compared with
    // that of an empty text.
    ASSERT_FALSE(source.empty());
    const Bytes image = GoldenImage();
    ASSERT_EQ(image.size(), 649u);

    const Gsl::Reading reading = Gsl::ReadLibrary(image);
    EXPECT_TRUE(reading.complete);
    EXPECT_TRUE(reading.violations.empty()) << Listed(reading);
    const Gsl::Library& lib = reading.library;
    // The first id is the checksum of the source text and the second that of its file name without
    // regard to case. Any edit to small.gs, even to a space, changes id1, and the golden listing
    // must be changed with it.
    EXPECT_EQ(lib.id1, Crc32(source.data(), source.size()));
    EXPECT_EQ(lib.id2, Crc32NoCase("small.gs"));
    EXPECT_EQ(lib.sourceName, "small.gs");
    // Again the order of first use: class, linked functions, initialiser name, member name.
    EXPECT_EQ(lib.strings,
              (Lines{"Small", "$int@Small::Twice(int)", "$int@Small::Compute(int)", "::Small()", "count"}));

    ASSERT_EQ(lib.classes.size(), 1u);
    const Gsl::Class& small = lib.classes[0];
    // Two functions are written in the source; the third is the initialiser, which stands last in
    // the list.
    ASSERT_EQ(small.functions.size(), 3u);
    const Gsl::Function& twice = small.functions[0];
    const Gsl::Function& compute = small.functions[1];
    const Gsl::Function& initialiser = small.functions[2];
    EXPECT_EQ(Gsl::Disassemble(twice.code, &lib),
              (Lines{"0000 OP_LoadLocal 1", "0003 OP_PushImm 2", "0008 OP_MulInt", "0009 OP_ReturnValue"}));
    // For the call, the object (slot 0) and then the argument (slot 1) are pushed, so the receiver
    // lies one below the top, at -1, and virtual slot 0 is Twice. The result goes to local slot 2,
    // while the 2 of OP_GetMyMember is a word of the instance, the member count. The jump to 001F
    // skips "return b".
    EXPECT_EQ(Gsl::Disassemble(compute.code, &lib),
              (Lines{"0000 OP_LoadLocalRef 0", "0003 OP_LoadLocal 1", "0006 OP_Call -1 0", "000B OP_PopLocal 2",
                     "000E OP_LoadLocal 2", "0011 OP_GetMyMember 2", "0014 OP_CmpInt", "0015 OP_SetGreater",
                     "0016 OP_JumpIfZero 001F", "001B OP_LoadLocal 2", "001E OP_ReturnValue", "001F OP_GetMyMember 2",
                     "0022 OP_ReturnValue"}));
    // The initial value 3 of count is stored by code in the initialiser, at word 2, the first word
    // after the two header words.
    EXPECT_EQ(Gsl::Disassemble(initialiser.code, &lib),
              (Lines{"0000 OP_PushImm 3", "0005 OP_PopMyMember 2", "0008 OP_Return"}));

    // Turns the entries into plain pairs, which gtest can compare with a literal and print when
    // they differ.
    const auto lines = [](const Gsl::Function& f) {
        std::vector<std::pair<int32_t, int32_t>> out;
        for (const Gsl::LineEntry& e : f.lines) out.push_back({e.offset, e.line});
        return out;
    };
    EXPECT_EQ(lines(twice), (std::vector<std::pair<int32_t, int32_t>>{{0, 7}}));
    EXPECT_EQ(lines(compute), (std::vector<std::pair<int32_t, int32_t>>{{0, 12}, {14, 13}, {31, 14}}));
    EXPECT_FALSE(initialiser.hasLineTable);
}

// Depths through calls on me are checked from the callee's link name.
TEST(LibraryReaderTest, GoldenCallsAreFollowedThroughTheVirtualTable) {
    // One image serves all cases, since Patched works on a copy.
    const Bytes golden = GoldenImage();
    ASSERT_EQ(golden.size(), 649u);
    // Absolute offsets into the golden image. The record of Compute starts at 349, so its stack
    // need is at 349 + 40 = 389, and its code starts at 413. The call at 0006 then has its
    // receiver at 420 and its slot at 422. These numbers must be worked out again if the golden
    // image changes. In the first case one local makes L + T + 4 = 5, so a need of 6 leaves a
    // depth of 1, while the call has the object and its argument on the stack.
    const struct {
        size_t at;
        const char* hex;
        const char* expected;
    } cases[] = {
        {389, "06", "$int@Small::Compute(int): stack need 6 gives D = 1, the code reaches 2"},
        {422, "02", "code at 0006 OP_Call: slot 2 beyond the virtual table of 2"},
        {420, "FE", "code at 0006 OP_Call: receiver at -2 outside the 2 words on the stack"},
    };
    for (const auto& c : cases) {
        const Gsl::Reading reading = Gsl::ReadLibrary(Patched(golden, c.at, c.hex));
        EXPECT_TRUE(HasViolation(reading, c.expected)) << c.expected << "\nreported:\n" << Listed(reading);
    }
}

// The golden line table rests on the lines the parser gives the nodes: the
// if of line 13 is made once "return" of line 14 has been read.
TEST(LibraryReaderTest, GoldenSourceNodesCarryTheLinesTheTableAssumes) {
    using namespace GSCompiler;
    // Declared before the unit, which is given its address, so that the log is destroyed after it.
    CompileLog log;
    SourceUnit unit(nullptr, &log);
    unit.SetFileName("small.gs");
    ASSERT_EQ(ParseText(unit, ReadFile(kGolden + "small.gs")), kParsed);
    // In the dump each node is followed by @ and its line, so the expectations below can test
    // structure and lines in one string.
    const std::string dump = DumpSyntax(unit.topLevel, DumpOptions{true, false});
    // Searches for parts of the dump, so other nodes of the file may change without breaking this
    // test. The whole dump is printed on failure.
    EXPECT_NE(dump.find("(return (* n@7 2@7)@7)@7"), std::string::npos) << dump;
    EXPECT_NE(dump.find("(var int@12 (b@12 (call Twice@12 a@12)@12)@12)@12"), std::string::npos) << dump;
    EXPECT_NE(dump.find("(if (> b@13 count@13)@13 (return b@13)@13)@14 (return count@14)@14"), std::string::npos)
        << dump;
}

}  // namespace

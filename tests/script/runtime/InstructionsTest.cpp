// The instruction table against the opcode list written out here by hand,
// length decoding of every operand form on hand-written code (whole and cut
// short), and a small disassembler walk that tracks the stack depth.
#include "script/runtime/Instructions.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "support/Bytes.h"

namespace {

using namespace GSRuntime;

// Operands as the forms' names joined by blanks; the stack as "pops pushes",
// or "call" / "thread" for the callee-dependent ones.
struct Expected {
    // Kept as a plain int: the test narrows it to uint8_t for the lookup and widens the record's
    // own opcode back to int before comparing the two.
    int opcode;
    const char* name;
    // In encoding order, one name for each operand: "at slot" stands for two operands of two bytes
    // each, and the empty string for an instruction that is its opcode byte alone.
    const char* operands;
    // "3 1" means three slots taken and one left, a net change of -2. The two words replace the
    // numbers where the effect can only be known once the callee is.
    const char* stack;
};

// Rows are looked up by their opcode field and not by position, so each number has to appear
// exactly once: a repeated row would keep the size right while another opcode went unchecked. A
// new instruction needs a row here, or the size assertion stops the test.
const Expected kExpected[] = {
    {0, "OP_AddInt", "", "2 1"},
    {1, "OP_SubInt", "", "2 1"},
    {2, "OP_MulInt", "", "2 1"},
    {3, "OP_DivInt", "", "2 1"},
    {4, "OP_ModInt", "", "2 1"},
    {5, "OP_NegInt", "", "1 1"},
    {6, "OP_IncInt", "", "1 1"},
    {7, "OP_DecInt", "", "1 1"},
    {8, "OP_IntToFloat", "", "1 1"},
    {9, "OP_CmpInt", "", "2 1"},
    {10, "OP_PushZero", "", "0 1"},
    {11, "OP_PushOne", "", "0 1"},
    {12, "OP_Not", "", "1 1"},
    {13, "OP_And", "", "2 1"},
    {14, "OP_Or", "", "2 1"},
    {15, "OP_Xor", "", "2 1"},
    {16, "OP_BitNot", "", "1 1"},
    {17, "OP_Shl", "", "2 1"},
    {18, "OP_Shr", "", "2 1"},
    {19, "OP_AddFloat", "", "2 1"},
    {20, "OP_SubFloat", "", "2 1"},
    {21, "OP_MulFloat", "", "2 1"},
    {22, "OP_DivFloat", "", "2 1"},
    {23, "OP_ModFloat", "", "2 1"},
    {24, "OP_NegFloat", "", "1 1"},
    {25, "OP_IncFloat", "", "1 1"},
    {26, "OP_DecFloat", "", "1 1"},
    {27, "OP_FloatToInt", "", "1 1"},
    {28, "OP_CmpFloat", "", "2 1"},
    {29, "OP_NotFloat", "", "1 1"},
    {30, "OP_PushImm", "imm32", "0 1"},
    {31, "OP_LoadLocal", "local", "0 1"},
    {32, "OP_LoadLocalRef", "local", "0 1"},
    {33, "OP_PopLocal", "local", "1 0"},
    {34, "OP_StoreLocal", "local", "1 1"},
    {35, "OP_PopLocalRef", "local", "1 0"},
    {36, "OP_StoreLocalRef", "local", "1 1"},
    {37, "OP_Pop", "", "1 0"},
    {38, "OP_PopRef", "", "1 0"},
    {39, "OP_Dup", "", "1 2"},
    {40, "OP_DupRef", "", "1 2"},
    {41, "OP_Dup2Ref", "", "2 4"},
    {42, "OP_Swap", "", "2 2"},
    {43, "OP_Jump", "target", "0 0"},
    {44, "OP_JumpIfZero", "target", "1 0"},
    {45, "OP_JumpIfNotZero", "target", "1 0"},
    // The Keep jumps test the top and leave it.
    {46, "OP_JumpIfZeroKeep", "target", "1 1"},
    {47, "OP_JumpIfNotZeroKeep", "target", "1 1"},
    {48, "OP_JumpIfLess", "target", "1 0"},
    {49, "OP_JumpIfLessEqual", "target", "1 0"},
    {50, "OP_JumpIfGreater", "target", "1 0"},
    {51, "OP_JumpIfGreaterEqual", "target", "1 0"},
    {52, "OP_SetLess", "", "1 1"},
    {53, "OP_SetLessEqual", "", "1 1"},
    {54, "OP_SetGreater", "", "1 1"},
    {55, "OP_SetGreaterEqual", "", "1 1"},
    {56, "OP_NewArray", "", "1 1"},
    {57, "OP_NewRefArray", "", "1 1"},
    {58, "OP_ArraySize", "", "1 1"},
    {59, "OP_ArrayCopy", "", "1 1"},
    {60, "OP_ArrayGet", "", "2 1"},
    {61, "OP_ArrayPop", "", "3 0"},
    {62, "OP_ArrayStore", "", "3 1"},
    {63, "OP_ArrayGetRef", "", "2 1"},
    {64, "OP_ArrayPopRef", "", "3 0"},
    {65, "OP_ArrayStoreRef", "", "3 1"},
    {66, "OP_ArraySlice", "", "3 1"},
    {67, "OP_ArrayPopRange", "", "4 0"},
    {68, "OP_ArrayStoreRange", "", "4 1"},
    {69, "OP_RefArraySlice", "", "3 1"},
    {70, "OP_RefArrayPopRange", "", "4 0"},
    {71, "OP_RefArrayStoreRange", "", "4 1"},
    {72, "OP_NewString", "", "0 1"},
    {73, "OP_PushString", "string", "0 1"},
    {74, "OP_IntToString", "", "1 1"},
    {75, "OP_BoolToString", "", "1 1"},
    {76, "OP_FloatToString", "", "1 1"},
    {77, "OP_StringCopy", "", "1 1"},
    {78, "OP_StringSize", "", "1 1"},
    {79, "OP_StringGetChar", "", "2 1"},
    {80, "OP_StringPopChar", "", "3 0"},
    {81, "OP_StringStoreChar", "", "3 1"},
    {82, "OP_StringSlice", "", "3 1"},
    {83, "OP_StringPopRange", "", "4 0"},
    {84, "OP_StringStoreRange", "", "4 1"},
    {85, "OP_StringCompare", "", "2 1"},
    {86, "OP_StringConcat", "", "2 1"},
    {87, "OP_IsClass", "class", "1 1"},
    {88, "OP_NewObject", "class", "0 1"},
    {89, "OP_PushStatic", "class", "0 1"},
    {90, "OP_Cast", "class", "1 1"},
    {91, "OP_CompareRef", "", "2 1"},
    {92, "OP_IsNull", "", "1 1"},
    {93, "OP_NotNull", "", "1 1"},
    {94, "OP_Call", "at slot", "call"},
    {95, "OP_CallNative", "at slot", "call"},
    {96, "OP_StartThread", "at slot", "thread"},
    {97, "OP_GetMember", "member", "1 1"},
    {98, "OP_GetMemberRef", "member", "1 1"},
    {99, "OP_PopMember", "member", "2 0"},
    {100, "OP_StoreMember", "member", "2 1"},
    {101, "OP_PopMemberRef", "member", "2 0"},
    {102, "OP_StoreMemberRef", "member", "2 1"},
    {103, "OP_GetMyMember", "member", "0 1"},
    {104, "OP_GetMyMemberRef", "member", "0 1"},
    {105, "OP_PopMyMember", "member", "1 0"},
    {106, "OP_PopMyMemberRef", "member", "1 0"},
    {107, "OP_StoreMyMember", "member", "1 1"},
    {108, "OP_StoreMyMemberRef", "member", "1 1"},
    {109, "OP_Return", "", "0 0"},
    {110, "OP_ReturnValue", "", "1 0"},
    {111, "OP_ReturnRef", "", "1 0"},
    {112, "OP_Wait", "wait table", "0 0"},
    {113, "OP_Switch", "switch table", "1 0"},
    {114, "OP_CallInherited", "at", "call"},
    {115, "OP_ToBool", "", "1 1"},
};

// Builds the text that the operands column is compared with, taking the forms in the order the
// record holds them. For OP_Call that gives "at slot"; an operandCount of zero gives the empty
// string.
std::string OperandsOf(const InstructionInfo& info)
{
    std::string text;
    for (int i = 0; i < info.operandCount; ++i) {
        // The blank goes before each name but the first, so the text never ends in one; a trailing
        // blank would break the comparison with the table.
        if (i > 0) text += ' ';
        text += OperandFormName(info.operands[i]);
    }
    return text;
}

// Looks at the rule before the numbers: for the two callee-dependent rules the record's pops and
// pushes are left out of the text, so this table makes no claim about them.
std::string StackOf(const InstructionInfo& info)
{
    // There is no default label, so a compiler that warns about unhandled enumerators can point
    // here when a rule is added. Fixed leaves the switch for the numeric text below.
    switch (info.rule) {
    case StackRule::Call: return "call";
    case StackRule::StartThread: return "thread";
    case StackRule::Fixed: break;
    }
    return std::to_string(info.pops) + " " + std::to_string(info.pushes);
}

TEST(InstructionsTest, EveryOpcodeHasItsNameOperandsAndStackEffect)
{
    // Comes first because the loop only visits rows that exist; without it an opcode added to the
    // runtime but not to the table would go unnoticed.
    ASSERT_EQ(std::size(kExpected), size_t(kOpcodeCount));
    for (const Expected& e : kExpected) {
        SCOPED_TRACE(e.name);
        const InstructionInfo* info = GetInstructionInfo(uint8_t(e.opcode));
        // An assertion and not an expectation, because the lines below dereference the pointer.
        ASSERT_NE(info, nullptr);
        // The record has to name the opcode it was found under, which catches an entry placed at
        // the wrong index even when its other fields look plausible.
        EXPECT_EQ(int(info->opcode), e.opcode);
        // EXPECT_STREQ compares characters; EXPECT_EQ on two const char pointers would compare
        // addresses. The next two checks can use EXPECT_EQ because one side is a std::string.
        EXPECT_STREQ(info->name, e.name);
        EXPECT_EQ(OperandsOf(*info), e.operands);
        EXPECT_EQ(StackOf(*info), e.stack);
    }
    // The enumerators carry the same numbers.
    EXPECT_EQ(OP_NotFloat, 29);
    EXPECT_EQ(OP_Wait, 112);
    EXPECT_EQ(OP_Switch, 113);
    EXPECT_EQ(OP_CallInherited, 114);
    EXPECT_EQ(OP_ToBool, 115);
}

TEST(InstructionsTest, BytesFrom116AreNoInstruction)
{
    // The counter is an int because a uint8_t would wrap from 255 to 0 and the loop would never
    // end.
    for (int op = kOpcodeCount; op <= 255; ++op) {
        EXPECT_EQ(GetInstructionInfo(uint8_t(op)), nullptr) << op;
        // The other seven bytes are zero-filled, so there is ample code after the opcode, and a
        // length of 0 can only come from the opcode itself and not from running short.
        const uint8_t code[8] = {uint8_t(op)};
        EXPECT_EQ(InstructionLength(code, sizeof code), 0u) << op;
    }
}

TEST(InstructionsTest, OperandWidths)
{
    // For the two table forms the width covers only the part that is always there: 2 bytes of
    // count for a wait table, 2 of count plus 4 of default target for a switch table. The entries
    // come on top of it.
    const struct {
        OperandForm form;
        size_t width;
    } cases[] = {
        {OperandForm::Imm32, 4}, {OperandForm::Target, 4}, {OperandForm::Local, 2},
        {OperandForm::Member, 2}, {OperandForm::Class, 2}, {OperandForm::String, 2},
        {OperandForm::At, 2}, {OperandForm::Slot, 2}, {OperandForm::WaitTable, 2},
        {OperandForm::SwitchTable, 6},
    };
    for (const auto& c : cases) EXPECT_EQ(OperandWidth(c.form), c.width) << OperandFormName(c.form);
    // Three clauses of 8 bytes after the 2-byte count give 2 + 3 * 8 = 26; three switch cases of 4
    // value and 4 target bytes give 6 + 3 * 8 = 30. Neither figure includes the opcode byte.
    EXPECT_EQ(WaitTableLength(3), 26u);
    EXPECT_EQ(SwitchTableLength(3), 30u);
}

TEST(InstructionsTest, CallEffectsComeFromTheCallee)
{
    // A call takes one slot more than its parameters, so three parameters pop 4, and it pushes 1
    // only when the callee returns a value.
    const struct {
        Opcode op;
        int parameters;
        bool returnsValue;
        int pops;
        int pushes;
    } cases[] = {
        {OP_Call, 0, false, 1, 0},
        {OP_Call, 3, true, 4, 1},
        {OP_CallNative, 2, true, 3, 1},
        {OP_CallInherited, 1, false, 2, 0},
        {OP_CallInherited, 1, true, 2, 1},
        // A started thread takes the slots along and leaves no result.
        {OP_StartThread, 2, true, 3, 0},
        // Fixed effects ignore the callee arguments.
        {OP_AddInt, 5, true, 2, 1},
        {OP_Dup2Ref, 5, true, 2, 4},
    };
    for (const auto& c : cases) {
        const StackEffect effect = GetStackEffect(*GetInstructionInfo(c.op), c.parameters, c.returnsValue);
        EXPECT_EQ(effect.pops, c.pops) << GetInstructionInfo(c.op)->name << " " << c.parameters;
        EXPECT_EQ(effect.pushes, c.pushes) << GetInstructionInfo(c.op)->name << " " << c.parameters;
        // Delta is the net change, pushes less pops: a call with three parameters and a result
        // gives 1 - 4 = -3.
        EXPECT_EQ(effect.Delta(), c.pushes - c.pops);
    }
}

// The bytes in a heap block of exactly their size, so that a read past the
// end is caught by the address sanitizer.
size_t LengthOf(const Bytes& code, size_t available)
{
    // The caller must not ask for more than code holds, as the copy reads that many bytes from it.
    // A request for zero still allocates one byte, which stays outside the length passed on.
    std::unique_ptr<uint8_t[]> exact(new uint8_t[available ? available : 1]);
    std::memcpy(exact.get(), code.data(), available);
    return InstructionLength(exact.get(), available);
}

TEST(InstructionsTest, LengthOfEachFormWholeAndCutShort)
{
    // Each string has to be exactly one whole instruction, opcode byte first in hexadecimal (1E is
    // 30, OP_PushImm), because its own size serves as the expected length. The three-case switch
    // is 1 + 2 + 12 + 12 + 4 = 31 bytes.
    const struct {
        const char* what;
        const char* hex;
    } cases[] = {
        {"no operand", "00"},
        {"imm32", "1E 78 56 34 12"},
        {"target", "2B 10 00 00 00"},
        {"local", "1F 01 00"},
        {"string", "49 FF FF"},
        {"class", "58 02 00"},
        {"member", "61 07 00"},
        {"at slot", "5E FE FF 03 00"},
        {"at", "72 FF FF"},
        // Three values -5, 0, 9; their targets; the default.
        {"switch table", "71 03 00  FB FF FF FF 00 00 00 00 09 00 00 00"
                         "  10 00 00 00 20 00 00 00 30 00 00 00  40 00 00 00"},
        {"empty switch table", "71 00 00  05 00 00 00"},
        // One clause: major and minor pool indices, then the handler offset.
        {"wait table", "70 01 00  03 00 04 00  0B 00 00 00"},
        {"empty wait table", "70 00 00"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Bytes code = Hex(c.hex);
        EXPECT_EQ(LengthOf(code, code.size()), code.size());
        // Every shorter prefix, the empty one included, must give 0 and not a partial length. For
        // the tables this cuts inside the count, between entries and inside an entry, so the
        // decoder has to check the room both before reading the count and after it.
        for (size_t cut = 0; cut < code.size(); ++cut) EXPECT_EQ(LengthOf(code, cut), 0u) << cut;
        // Bytes after the instruction do not count.
        Bytes longer = code;
        // 0x25 is OP_Pop, so valid instructions follow, as they do in real code; the decoder must
        // stop at the end of the first one.
        longer.insert(longer.end(), {0x25, 0x25, 0x25});
        EXPECT_EQ(LengthOf(longer, longer.size()), code.size());
    }
}

TEST(InstructionsTest, TableCountsAreNotTrustedBeyondTheCode)
{
    // A switch claiming 65,535 cases, or a wait with a negative count, in a
    // few bytes.
    const Bytes hugeSwitch = Hex("71 FF FF 00 00 00 00");
    // The count asks for 1 + 6 + 8 * 65535 = 524,287 bytes and the code has seven.
    EXPECT_EQ(LengthOf(hugeSwitch, hugeSwitch.size()), 0u);
    const Bytes negativeWait = Hex("70 FF FF 00 00 00 00 00 00 00 00");
    // Eleven bytes are just enough for one clause, 1 + 2 + 8, so the block is not simply too short
    // for any table; the count FF FF is what must be refused.
    EXPECT_EQ(LengthOf(negativeWait, negativeWait.size()), 0u);

    Bytes fullSwitch = Hex("71 FF FF");
    // The resize fills the values, targets and default with zeros. That is enough, since the
    // length depends on the count alone.
    fullSwitch.resize(1 + SwitchTableLength(65535));
    // The sum is written out instead of calling SwitchTableLength again, so the helper that sized
    // the buffer is checked as well. It also shows that the largest count is accepted when the
    // bytes are really there.
    EXPECT_EQ(LengthOf(fullSwitch, fullSwitch.size()), 1 + 6 + 8 * 65535u);
    Bytes fullWait = Hex("70 FF 7F");
    // FF 7F is 32,767, the largest count that is still positive in a signed 16-bit field, and
    // gives an instruction of 262,139 bytes.
    fullWait.resize(1 + WaitTableLength(32767));
    EXPECT_EQ(LengthOf(fullWait, fullWait.size()), 1 + 2 + 8 * 32767u);
    // A null pointer gives 0 even when the length claims that four bytes are available.
    EXPECT_EQ(InstructionLength(nullptr, 4), 0u);
}

TEST(InstructionsTest, OperandsReadLittleEndianAtAnyAlignment)
{
    // The leading AA only shifts the operands to offsets 1 and 5, where a read through an int32_t
    // or uint16_t pointer could be misaligned. 00 00 00 80 is 0x80000000, the least int; FE FF is
    // 65,534 unsigned and -2 signed.
    const Bytes bytes = Hex("AA 00 00 00 80 FE FF");
    EXPECT_EQ(ReadOperandInt32(bytes.data() + 1), INT32_MIN);
    EXPECT_EQ(ReadOperandU16(bytes.data() + 5), 0xFFFEu);
    EXPECT_EQ(ReadOperandS16(bytes.data() + 5), -2);
}

// Walks a function's code, naming each instruction and following the depth;
// calls are taken as void calls without parameters.
struct Walk {
    // One entry for each instruction decoded before the walk ended.
    std::vector<std::string> lines;
    int depth = 0;
    int greatest = 0;
    // Turns false for two reasons: code that cannot be decoded, which ends the walk, and an
    // instruction popping more than the depth holds, which does not.
    bool ok = true;
};

// Goes through the code in address order and does not follow jumps. The depth is therefore right
// only for code where each branch target is reached with the same depth as the instruction placed
// before it leaves.
Walk Disassemble(const Bytes& code)
{
    Walk walk;
    size_t at = 0;
    while (at < code.size()) {
        const size_t length = InstructionLength(code.data() + at, code.size() - at);
        // The walk has to end here: with a length of zero the offset would not advance and the
        // loop would never finish.
        if (length == 0) {
            walk.ok = false;
            break;
        }
        // Dereferenced without a check because a byte that is no instruction has length 0 and has
        // already left the loop.
        const InstructionInfo& info = *GetInstructionInfo(code[at]);
        std::string line = info.name;
        const uint8_t* operand = code.data() + at + 1;
        for (int i = 0; i < info.operandCount; ++i) {
            const OperandForm form = info.operands[i];
            // Immediates and targets are four bytes and read as signed; the remaining forms are
            // printed from their first two bytes, which for a table are its count.
            if (form == OperandForm::Imm32 || form == OperandForm::Target)
                line += " " + std::to_string(ReadOperandInt32(operand));
            else if (form == OperandForm::SwitchTable || form == OperandForm::WaitTable)
                line += " n=" + std::to_string(ReadOperandU16(operand));
            else
                line += " " + std::to_string(ReadOperandU16(operand));
            // For a table this steps over the fixed part only. Nothing is read after it, as a
            // table is the sole operand of its instruction, and the outer loop moves on by the
            // full length.
            operand += OperandWidth(form);
        }
        const StackEffect effect = GetStackEffect(info);
        // Tested before the effect is applied, because afterwards a shortage could be hidden by
        // the pushes: OP_Dup on an empty stack would end at depth 1.
        if (walk.depth < effect.pops) walk.ok = false;
        walk.depth += effect.Delta();
        walk.greatest = std::max(walk.greatest, walk.depth);
        walk.lines.push_back(line);
        at += length;
    }
    return walk;
}

// The depth runs 1, 2, 2, 1, 0 through the increment, 1, 0 through the load and the switch, and
// returns to 0 at the end of each case, so walking straight through gives the same depths as the
// real branches. The peak of 2 comes from OP_Dup.
TEST(InstructionsTest, DisassemblesAFunctionAndFollowsItsDepth)
{
    // i++ on local 1 as a statement, then a switch on local 2 with cases 1
    // and 2 and a default, each case storing a constant, then the return.
    const Bytes code = Hex(
        "1F 01 00  27  06  21 01 00  25"        // 0: LoadLocal 1, Dup, IncInt, PopLocal 1, Pop
        "1F 02 00"                              // 9: LoadLocal 2
        "71 02 00  01 00 00 00 02 00 00 00"     // 12: Switch, values 1, 2
        "  23 00 00 00 2C 00 00 00  34 00 00 00"  //     targets 35, 44, default 52
        "0B  21 03 00  2B 34 00 00 00"          // 35: PushOne, PopLocal 3, Jump 52 (case 1)
        "1E 07 00 00 00  21 03 00"              // 44: PushImm 7, PopLocal 3 (case 2)
        "6D");                                  // 52: Return
    const Walk walk = Disassemble(code);
    EXPECT_TRUE(walk.ok);
    const std::vector<std::string> expected = {
        "OP_LoadLocal 1", "OP_Dup", "OP_IncInt", "OP_PopLocal 1", "OP_Pop", "OP_LoadLocal 2",
        "OP_Switch n=2", "OP_PushOne", "OP_PopLocal 3", "OP_Jump 52", "OP_PushImm 7",
        "OP_PopLocal 3", "OP_Return",
    };
    EXPECT_EQ(walk.lines, expected);
    EXPECT_EQ(walk.depth, 0);
    EXPECT_EQ(walk.greatest, 2);

    // Cut inside the switch table: the walk stops there instead of reading on.
    const Walk cut = Disassemble(Bytes(code.begin(), code.begin() + 30));
    EXPECT_FALSE(cut.ok);
    EXPECT_EQ(cut.lines.size(), 6u);
}

}  // namespace

// The sequences recognised in loaded code: hand-written code bytes and the
// kind the interpreter runs for the instruction at their start, the
// operation and condition named by the kind, and sequences at the code's
// end.
#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "script/runtime/Instructions.h"
#include "script/runtime/Sequences.h"

using namespace GSRuntime;

namespace {

using Bytes = std::vector<uint8_t>;

// The parts are laid end to end in the order given, so a case below reads as a list of
// instructions. Nothing checks that the result is valid code, which lets the cut-short cases use
// it as well.
Bytes Join(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}
Bytes Op(uint8_t op) { return {op}; }
// The slot follows the opcode as two bytes, low byte first. Slot 300 is 0x012C and gives 0x2C,
// 0x01, so that operand needs both of its bytes.
Bytes Local(uint8_t op, uint16_t slot) { return {op, uint8_t(slot), uint8_t(slot >> 8)}; }
Bytes Word(uint8_t op, int32_t v) {
    // The cast to unsigned makes the shifts plain bit moves for negative values too. The value -5
    // becomes 0xFFFFFFFB and is written as FB FF FF FF, low byte first.
    const auto u = uint32_t(v);
    return {op, uint8_t(u), uint8_t(u >> 8), uint8_t(u >> 16), uint8_t(u >> 24)};
}
// A compare that ends in a jump needs six more bytes after OP_CmpInt: one for the condition and
// five for the jump. Eight returns leave room for that, so a case with this padding gets its
// shorter kind from the instructions that follow, not from the code running out.
const Bytes kReturns(8, OP_Return);  // room after a sequence

uint8_t KindAtStart(const Bytes& code) {
    // There is one kind for each code byte, operands included, so the array has the code's size.
    // The 0xEE filling makes an entry that was left unwritten show up as that value instead of as
    // a zero. The code must not be empty, since entry 0 is read.
    std::vector<uint8_t> kinds(code.size(), 0xEE);
    RecognizeSequences(code.data(), code.size(), kinds.data());
    return kinds[0];
}

TEST(SequencesTest, EachShapeIsRecognisedAtItsFirstInstruction) {
    // The operands are picked to show that the kind does not hang on them: a slot above 255, a
    // negative constant, and a jump target of 40 although the longest code with that jump is 21
    // bytes.
    const Bytes load = Local(OP_LoadLocal, 2), other = Local(OP_LoadLocal, 300), imm = Word(OP_PushImm, -5);
    const Bytes one = Op(OP_PushOne), cmp = Op(OP_CmpInt), jz = Word(OP_JumpIfZero, 40);
    // Neighbouring cases differ in one instruction to show where a longer shape gives way to a
    // shorter one. With OP_PopLocal after the condition instead of OP_JumpIfZero, only the two
    // loads and the compare are taken. OP_DivInt and OP_ModInt belong to no operation shape here,
    // so the load or constant before them stands alone. A step without its final OP_Pop leaves a
    // value on the stack and is not taken as a step.
    const struct {
        const char* what;
        Bytes code;
        uint8_t kind;
    } cases[] = {
        {"locals compare jump", Join({load, other, cmp, Op(OP_SetGreater), jz, kReturns}),
         kSequence_LocalsCompareJump_SetGreater},
        {"locals compare kept", Join({load, other, cmp, Op(OP_SetLess), Local(OP_PopLocal, 1), kReturns}),
         kSequence_LocalsCompare},
        {"locals compare alone", Join({load, other, cmp, kReturns}), kSequence_LocalsCompare},
        {"locals operation stored", Join({load, other, Op(OP_SubInt), Local(OP_PopLocal, 4), kReturns}),
         kSequence_LocalsOperationStore_SubInt},
        {"locals operation pushed", Join({load, other, Op(OP_MulFloat), kReturns}),
         kSequence_LocalsOperation_MulFloat},
        {"locals division", Join({load, other, Op(OP_DivInt), kReturns}), kSequence_LocalAlone},
        {"local constant compare jump", Join({load, imm, cmp, Op(OP_SetLessEqual), jz, kReturns}),
         kSequence_LocalImmCompareJump_SetLessEqual},
        {"local constant compare", Join({load, imm, cmp, kReturns}), kSequence_LocalImmCompare},
        {"local constant operation", Join({load, imm, Op(OP_Xor), kReturns}), kSequence_LocalImmOperation_Xor},
        {"local one compare jump", Join({load, one, cmp, Op(OP_SetGreaterEqual), jz, kReturns}),
         kSequence_LocalOneCompareJump_SetGreaterEqual},
        {"local one compare", Join({load, one, cmp, kReturns}), kSequence_LocalOneCompare},
        {"local one operation", Join({load, one, Op(OP_AddInt), kReturns}), kSequence_LocalOneOperation_AddInt},
        {"step and jump",
         Join({load, Op(OP_Dup), Op(OP_IncInt), Local(OP_PopLocal, 2), Op(OP_Pop), Word(OP_Jump, 0), kReturns}),
         kSequence_LocalStepJump_IncInt},
        {"step", Join({load, Op(OP_Dup), Op(OP_DecInt), Local(OP_PopLocal, 2), Op(OP_Pop), kReturns}),
         kSequence_LocalStep_DecInt},
        {"step kept as a value", Join({load, Op(OP_Dup), Op(OP_IncInt), Local(OP_PopLocal, 2), kReturns}),
         kSequence_LocalAlone},
        {"local alone", Join({load, Op(OP_ReturnValue), kReturns}), kSequence_LocalAlone},
        {"constant operation", Join({imm, Op(OP_AddFloat), kReturns}), kSequence_ImmOperation_AddFloat},
        {"constant compare jump", Join({imm, cmp, Op(OP_SetLess), jz, kReturns}), kSequence_ImmCompareJump_SetLess},
        {"constant compare", Join({imm, cmp, kReturns}), kSequence_ImmCompare},
        {"constant alone", Join({imm, Op(OP_ModInt), kReturns}), kSequence_ImmAlone},
        {"one operation", Join({one, Op(OP_Or), kReturns}), kSequence_OneOperation_Or},
        {"one alone", Join({one, Op(OP_ReturnValue)}), kSequence_OneAlone},
        {"no sequence", Join({Op(OP_AddInt), kReturns}), kSequence_None},
        {"a jump", Join({Word(OP_Jump, 0), kReturns}), kSequence_None},
    };
    // The casts to int make a failure print numbers, since a uint8_t would be printed as a
    // character.
    for (const auto& c : cases) EXPECT_EQ(int(KindAtStart(c.code)), int(c.kind)) << c.what;
}

// The kinds name their operation and condition: a wrong order would run
// another operation than the code's.
TEST(SequencesTest, TheKindNamesTheOperationAndTheCondition) {
    // OP_PushOne has no operand, so two bytes are enough to select each operation's kind. The
    // table pairs them one by one, so two swapped entries in the enumeration would fail here.
    const struct {
        uint8_t op;
        uint8_t kind;
    } operations[] = {
        {OP_AddInt, kSequence_OneOperation_AddInt},     {OP_SubInt, kSequence_OneOperation_SubInt},
        {OP_MulInt, kSequence_OneOperation_MulInt},     {OP_And, kSequence_OneOperation_And},
        {OP_Or, kSequence_OneOperation_Or},             {OP_Xor, kSequence_OneOperation_Xor},
        {OP_AddFloat, kSequence_OneOperation_AddFloat}, {OP_SubFloat, kSequence_OneOperation_SubFloat},
        {OP_MulFloat, kSequence_OneOperation_MulFloat},
    };
    for (const auto& o : operations) {
        EXPECT_EQ(int(KindAtStart(Join({Op(OP_PushOne), Op(o.op), kReturns}))), int(o.kind)) << int(o.op);
    }
    // The conditions are tested through the constant's compare and jump.
    const struct {
        uint8_t op;
        uint8_t kind;
    } conditions[] = {
        {OP_SetLess, kSequence_ImmCompareJump_SetLess},
        {OP_SetLessEqual, kSequence_ImmCompareJump_SetLessEqual},
        {OP_SetGreater, kSequence_ImmCompareJump_SetGreater},
        {OP_SetGreaterEqual, kSequence_ImmCompareJump_SetGreaterEqual},
    };
    for (const auto& c : conditions) {
        // The jump is needed for the condition to appear in the kind: without it the result would
        // be kSequence_ImmCompare whichever condition follows the compare.
        const Bytes code = Join({Word(OP_PushImm, 3), Op(OP_CmpInt), Op(c.op), Word(OP_JumpIfZero, 0), kReturns});
        EXPECT_EQ(int(KindAtStart(code)), int(c.kind)) << int(c.op);
    }
}

// A sequence is taken when all its bytes (a jump's target included) lie
// inside the code, up to its last byte; cut short, its instructions run one
// by one.
TEST(SequencesTest, SequencesAreTakenOnlyWhenAllTheirBytesLieInsideTheCode) {
    const Bytes load = Local(OP_LoadLocal, 1);
    // These codes end without the padding of returns, so the size passed in is the limit under
    // test. In "the store's slot cut" the code has 9 bytes while the stored operation needs 10, so
    // the kind falls back to the operation that pushes its result, which needs 7. The cut jumps
    // have three of their four target bytes and fall back in the same way to the shape without the
    // jump.
    const struct {
        const char* what;
        Bytes code;
        uint8_t kind;
    } cases[] = {
        {"stored operation as the last bytes",
         Join({load, Local(OP_LoadLocal, 2), Op(OP_AddInt), Local(OP_PopLocal, 3)}),
         kSequence_LocalsOperationStore_AddInt},
        {"the store's slot cut", Join({load, Local(OP_LoadLocal, 2), Op(OP_AddInt), Op(OP_PopLocal), Bytes{3}}),
         kSequence_LocalsOperation_AddInt},
        {"the second local's slot cut", Join({load, Op(OP_LoadLocal), Bytes{2, 0}}), kSequence_LocalAlone},
        {"a local as the last bytes", load, kSequence_LocalAlone},
        {"the compare's jump target cut",
         Join({load, Local(OP_LoadLocal, 2), Op(OP_CmpInt), Op(OP_SetLess), Op(OP_JumpIfZero), Bytes{0, 0, 0}}),
         kSequence_LocalsCompare},
        {"the step's jump target cut",
         Join({load, Op(OP_Dup), Op(OP_IncInt), Local(OP_PopLocal, 1), Op(OP_Pop), Op(OP_Jump), Bytes{0, 0, 0}}),
         kSequence_LocalStep_IncInt},
        {"the constant's compare jump cut",
         Join({Word(OP_PushImm, 1), Op(OP_CmpInt), Op(OP_SetLess), Op(OP_JumpIfZero), Bytes{0, 0, 0}}),
         kSequence_ImmCompare},
        {"the constant's operation as the last byte", Join({Word(OP_PushImm, 1), Op(OP_AddInt)}),
         kSequence_ImmOperation_AddInt},
        {"the constant as the last bytes", Word(OP_PushImm, 1), kSequence_ImmAlone},
        {"the step's pop cut", Join({load, Op(OP_Dup), Op(OP_IncInt), Local(OP_PopLocal, 1)}), kSequence_LocalAlone},
        {"one as the last byte", Op(OP_PushOne), kSequence_OneAlone},
    };
    // The kinds array is as long as the code, so a code of one byte, as in the last case, has a
    // single entry to write.
    for (const auto& c : cases) EXPECT_EQ(int(KindAtStart(c.code)), int(c.kind)) << c.what;
}

// The bytes the run dispatches on: a sequence's own opcode where it starts,
// every other byte its own value when that is an opcode (an instruction
// alone keeps its opcode), and a byte that is no opcode never runs anything.
TEST(SequencesTest, DispatchBytesGiveSequencesTheirOwnOpcodes) {
    // The offsets are 0 and 3 for the loads, 6 for the add, 7 for the store, 10 for the constant,
    // 15 for the division, 16 for the byte 200 and 17 for the return. The first ten bytes form one
    // sequence; the constant before OP_DivInt forms none with it.
    const Bytes code = Join({Local(OP_LoadLocal, 1), Local(OP_LoadLocal, 2), Op(OP_AddInt), Local(OP_PopLocal, 3),
                             Word(OP_PushImm, 7), Op(OP_DivInt), Bytes{200}, Op(OP_ReturnValue)});
    std::vector<uint8_t> bytes(code.size(), 0xEE);
    DispatchBytes(code.data(), code.size(), bytes.data());
    // Only offset 0 changes to a sequence's opcode. The instructions inside the sequence, at 3, 6
    // and 7, keep their own, so execution that enters there still finds them. OP_PushImm also
    // keeps its opcode although its kind is kSequence_ImmAlone, and 200, which is no opcode,
    // becomes kNoInstruction.
    const Bytes expected = {uint8_t(kFirstSequenceOpcode + kSequence_LocalsOperationStore_AddInt),
                            1, 0, OP_LoadLocal, 2, 0, OP_AddInt, OP_PopLocal, 3, 0,
                            OP_PushImm, 7, 0, 0, 0, OP_DivInt, kNoInstruction, OP_ReturnValue};
    EXPECT_EQ(bytes, expected);
}

}  // namespace

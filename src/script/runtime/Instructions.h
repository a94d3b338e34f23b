// The GS instruction set, defined once for the code generator and the
// interpreter: opcode numbers, operand forms, names and stack effects, and
// the decoding of one instruction's length.
#pragma once
#include <cstddef>
#include <cstdint>

#include "ryn/LittleEndian.h"

namespace GSRuntime {

// The instruction list: one row per opcode, in opcode order, read by the
// enumeration below, the instruction table (Instructions.cpp) and the
// interpreter's dispatch table, which must find a handler for each row. A
// row is
//   X(name, opcode byte, stack rule, pops, pushes, operand forms...)
// with the rule a `StackRule` and the forms `OperandForm`s (pops and pushes
// are read for StackRule::Fixed only).
#define GS_INSTRUCTIONS(X) \
    X(AddInt, 0, Fixed, 2, 1) \
    X(SubInt, 1, Fixed, 2, 1) \
    X(MulInt, 2, Fixed, 2, 1) \
    X(DivInt, 3, Fixed, 2, 1) \
    X(ModInt, 4, Fixed, 2, 1) \
    X(NegInt, 5, Fixed, 1, 1) \
    X(IncInt, 6, Fixed, 1, 1) \
    X(DecInt, 7, Fixed, 1, 1) \
    X(IntToFloat, 8, Fixed, 1, 1) \
    X(CmpInt, 9, Fixed, 2, 1) \
    X(PushZero, 10, Fixed, 0, 1) \
    X(PushOne, 11, Fixed, 0, 1) \
    X(Not, 12, Fixed, 1, 1) \
    X(And, 13, Fixed, 2, 1) \
    X(Or, 14, Fixed, 2, 1) \
    X(Xor, 15, Fixed, 2, 1) \
    X(BitNot, 16, Fixed, 1, 1) \
    X(Shl, 17, Fixed, 2, 1) \
    X(Shr, 18, Fixed, 2, 1) \
    X(AddFloat, 19, Fixed, 2, 1) \
    X(SubFloat, 20, Fixed, 2, 1) \
    X(MulFloat, 21, Fixed, 2, 1) \
    X(DivFloat, 22, Fixed, 2, 1) \
    X(ModFloat, 23, Fixed, 2, 1) \
    X(NegFloat, 24, Fixed, 1, 1) \
    X(IncFloat, 25, Fixed, 1, 1) \
    X(DecFloat, 26, Fixed, 1, 1) \
    X(FloatToInt, 27, Fixed, 1, 1) \
    X(CmpFloat, 28, Fixed, 2, 1) \
    X(NotFloat, 29, Fixed, 1, 1) \
    X(PushImm, 30, Fixed, 0, 1, Imm32) \
    X(LoadLocal, 31, Fixed, 0, 1, Local) \
    X(LoadLocalRef, 32, Fixed, 0, 1, Local) \
    X(PopLocal, 33, Fixed, 1, 0, Local) \
    X(StoreLocal, 34, Fixed, 1, 1, Local) \
    X(PopLocalRef, 35, Fixed, 1, 0, Local) \
    X(StoreLocalRef, 36, Fixed, 1, 1, Local) \
    X(Pop, 37, Fixed, 1, 0) \
    X(PopRef, 38, Fixed, 1, 0) \
    X(Dup, 39, Fixed, 1, 2) \
    X(DupRef, 40, Fixed, 1, 2) \
    X(Dup2Ref, 41, Fixed, 2, 4) \
    X(Swap, 42, Fixed, 2, 2) \
    X(Jump, 43, Fixed, 0, 0, Target) \
    X(JumpIfZero, 44, Fixed, 1, 0, Target) \
    X(JumpIfNotZero, 45, Fixed, 1, 0, Target) \
    X(JumpIfZeroKeep, 46, Fixed, 1, 1, Target) \
    X(JumpIfNotZeroKeep, 47, Fixed, 1, 1, Target) \
    X(JumpIfLess, 48, Fixed, 1, 0, Target) \
    X(JumpIfLessEqual, 49, Fixed, 1, 0, Target) \
    X(JumpIfGreater, 50, Fixed, 1, 0, Target) \
    X(JumpIfGreaterEqual, 51, Fixed, 1, 0, Target) \
    X(SetLess, 52, Fixed, 1, 1) \
    X(SetLessEqual, 53, Fixed, 1, 1) \
    X(SetGreater, 54, Fixed, 1, 1) \
    X(SetGreaterEqual, 55, Fixed, 1, 1) \
    X(NewArray, 56, Fixed, 1, 1) \
    X(NewRefArray, 57, Fixed, 1, 1) \
    X(ArraySize, 58, Fixed, 1, 1) \
    X(ArrayCopy, 59, Fixed, 1, 1) \
    X(ArrayGet, 60, Fixed, 2, 1) \
    X(ArrayPop, 61, Fixed, 3, 0) \
    X(ArrayStore, 62, Fixed, 3, 1) \
    X(ArrayGetRef, 63, Fixed, 2, 1) \
    X(ArrayPopRef, 64, Fixed, 3, 0) \
    X(ArrayStoreRef, 65, Fixed, 3, 1) \
    X(ArraySlice, 66, Fixed, 3, 1) \
    X(ArrayPopRange, 67, Fixed, 4, 0) \
    X(ArrayStoreRange, 68, Fixed, 4, 1) \
    X(RefArraySlice, 69, Fixed, 3, 1) \
    X(RefArrayPopRange, 70, Fixed, 4, 0) \
    X(RefArrayStoreRange, 71, Fixed, 4, 1) \
    X(NewString, 72, Fixed, 0, 1) \
    X(PushString, 73, Fixed, 0, 1, String) \
    X(IntToString, 74, Fixed, 1, 1) \
    X(BoolToString, 75, Fixed, 1, 1) \
    X(FloatToString, 76, Fixed, 1, 1) \
    X(StringCopy, 77, Fixed, 1, 1) \
    X(StringSize, 78, Fixed, 1, 1) \
    X(StringGetChar, 79, Fixed, 2, 1) \
    X(StringPopChar, 80, Fixed, 3, 0) \
    X(StringStoreChar, 81, Fixed, 3, 1) \
    X(StringSlice, 82, Fixed, 3, 1) \
    X(StringPopRange, 83, Fixed, 4, 0) \
    X(StringStoreRange, 84, Fixed, 4, 1) \
    X(StringCompare, 85, Fixed, 2, 1) \
    X(StringConcat, 86, Fixed, 2, 1) \
    X(IsClass, 87, Fixed, 1, 1, Class) \
    X(NewObject, 88, Fixed, 0, 1, Class) \
    X(PushStatic, 89, Fixed, 0, 1, Class) \
    X(Cast, 90, Fixed, 1, 1, Class) \
    X(CompareRef, 91, Fixed, 2, 1) \
    X(IsNull, 92, Fixed, 1, 1) \
    X(NotNull, 93, Fixed, 1, 1) \
    X(Call, 94, Call, 0, 0, At, Slot) \
    X(CallNative, 95, Call, 0, 0, At, Slot) \
    X(StartThread, 96, StartThread, 0, 0, At, Slot) \
    X(GetMember, 97, Fixed, 1, 1, Member) \
    X(GetMemberRef, 98, Fixed, 1, 1, Member) \
    X(PopMember, 99, Fixed, 2, 0, Member) \
    X(StoreMember, 100, Fixed, 2, 1, Member) \
    X(PopMemberRef, 101, Fixed, 2, 0, Member) \
    X(StoreMemberRef, 102, Fixed, 2, 1, Member) \
    X(GetMyMember, 103, Fixed, 0, 1, Member) \
    X(GetMyMemberRef, 104, Fixed, 0, 1, Member) \
    X(PopMyMember, 105, Fixed, 1, 0, Member) \
    X(PopMyMemberRef, 106, Fixed, 1, 0, Member) \
    X(StoreMyMember, 107, Fixed, 1, 1, Member) \
    X(StoreMyMemberRef, 108, Fixed, 1, 1, Member) \
    /* A return leaves the frame; the operand stack must already be empty */ \
    /* (plain) or hold just the value. */ \
    X(Return, 109, Fixed, 0, 0) \
    X(ReturnValue, 110, Fixed, 1, 0) \
    X(ReturnRef, 111, Fixed, 1, 0) \
    /* The thread suspends here; a handler starts with the message pushed. */ \
    X(Wait, 112, Fixed, 0, 0, WaitTable) \
    X(Switch, 113, Fixed, 1, 0, SwitchTable) \
    /* Calls the overridden implementation: no slot. */ \
    X(CallInherited, 114, Call, 0, 0, At) \
    X(ToBool, 115, Fixed, 1, 1)

// Opcode bytes 0 to 115; every other byte is no instruction.
enum Opcode : uint8_t {
#define GS_OPCODE_ENUMERATOR(name, opcode, ...) OP_##name = opcode,
    GS_INSTRUCTIONS(GS_OPCODE_ENUMERATOR)
#undef GS_OPCODE_ENUMERATOR
};

#define GS_OPCODE_ONE(...) +1
constexpr int kOpcodeCount = 0 GS_INSTRUCTIONS(GS_OPCODE_ONE);
#undef GS_OPCODE_ONE
static_assert(kOpcodeCount == 116, "the opcode bytes of the format are 0 to 115");

// A row left out or out of place would shift the rows after it.
constexpr bool OpcodesInRowOrder()
{
#define GS_OPCODE_BYTE(name, opcode, ...) opcode,
    constexpr int opcodes[] = {GS_INSTRUCTIONS(GS_OPCODE_BYTE)};
#undef GS_OPCODE_BYTE
    for (int i = 0; i < kOpcodeCount; ++i) {
        if (opcodes[i] != i) return false;
    }
    return true;
}
static_assert(OpcodesInRowOrder(), "each row's opcode byte is its place in the list");

// What follows the opcode byte. Operands are little-endian and unaligned.
enum class OperandForm : uint8_t {
    Imm32,        // 4 bytes: an int or a float's bits, pushed unchanged
    Target,       // 4 bytes: a code offset in the same function
    Local,        // 2 bytes, unsigned: frame slot, 0 is me
    Member,       // 2 bytes, unsigned: word within a member block
    Class,        // 2 bytes, unsigned: class-reference table index
    String,       // 2 bytes, unsigned: string-pool index
    At,           // 2 bytes, signed: receiver slot relative to the top, 0 the top
    Slot,         // 2 bytes, unsigned: virtual-function table index
    WaitTable,    // kWaitTableHead + kTableEntryBytes * n
    SwitchTable,  // kSwitchTableHead + kTableEntryBytes * n
};

// Wait table: int16 count n (n >= 0); n pairs of uint16 string-pool indices
// (major, minor); n int32 targets.
constexpr size_t kWaitTableHead = 2;
// Switch table: uint16 count n; n int32 case values in ascending order; n
// int32 targets in the same order; one int32 default target.
constexpr size_t kSwitchTableHead = 6;
constexpr size_t kTableEntryBytes = 8;

constexpr size_t WaitTableLength(size_t clauses) { return kWaitTableHead + kTableEntryBytes * clauses; }
constexpr size_t SwitchTableLength(size_t cases) { return kSwitchTableHead + kTableEntryBytes * cases; }

// Bytes of an operand; for the two tables the part before their entries.
size_t OperandWidth(OperandForm form);
const char* OperandFormName(OperandForm form);

// How the stack changes. Calls depend on the callee, so the caller supplies
// its parameter count and whether it returns a value.
enum class StackRule : uint8_t {
    Fixed,        // pops and pushes as listed
    Call,         // pops the receiver and the parameters, pushes 1 for a non-void result
    StartThread,  // pops the receiver and the parameters; they move to the new thread
};

struct StackEffect {
    int pops = 0;
    int pushes = 0;
    int Delta() const { return pushes - pops; }
};

struct InstructionInfo {
    Opcode opcode;
    const char* name;  // "OP_AddInt"
    uint8_t operandCount;
    OperandForm operands[2];
    StackRule rule;
    // For StackRule::Fixed. An instruction that tests the top and leaves it
    // (the Keep jumps) pops 1 and pushes 1, so the slot must be there.
    uint8_t pops;
    uint8_t pushes;
};

// Null for bytes 116 to 255.
const InstructionInfo* GetInstructionInfo(uint8_t opcode);

// The stack effect of one instruction. parameterCount and returnsValue are
// read only for the calls (`OP_Call`, `OP_CallNative`, `OP_CallInherited`:
// pops parameterCount + 1, pushes 1 when returnsValue; `OP_StartThread`:
// pops parameterCount + 1, pushes 0).
StackEffect GetStackEffect(const InstructionInfo& info, int parameterCount = 0, bool returnsValue = false);

// Total bytes of the instruction at code, its tables included; 0 when the
// opcode is invalid, a wait count is negative, or the instruction does not
// fit in the available bytes. Never reads past code + available.
size_t InstructionLength(const uint8_t* code, size_t available);

// Operand readers (little-endian, unaligned); the caller has checked the length.
inline uint16_t ReadOperandU16(const uint8_t* p) { return Ryn::LoadLE16(p); }
inline int16_t ReadOperandS16(const uint8_t* p) { return int16_t(ReadOperandU16(p)); }
inline int32_t ReadOperandInt32(const uint8_t* p) { return int32_t(Ryn::LoadLE32(p)); }

}  // namespace GSRuntime

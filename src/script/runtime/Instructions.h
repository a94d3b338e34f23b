// The GS instruction set, defined once for the code generator and the
// interpreter: opcode numbers, operand forms, names and stack effects, and
// the decoding of one instruction's length.
#pragma once
#include <cstddef>
#include <cstdint>

#include "ryn/LittleEndian.h"

namespace GSRuntime {

// Opcode bytes 0 to 115; every other byte is no instruction.
enum Opcode : uint8_t {
    OP_AddInt = 0,
    OP_SubInt = 1,
    OP_MulInt = 2,
    OP_DivInt = 3,
    OP_ModInt = 4,
    OP_NegInt = 5,
    OP_IncInt = 6,
    OP_DecInt = 7,
    OP_IntToFloat = 8,
    OP_CmpInt = 9,
    OP_PushZero = 10,
    OP_PushOne = 11,
    OP_Not = 12,
    OP_And = 13,
    OP_Or = 14,
    OP_Xor = 15,
    OP_BitNot = 16,
    OP_Shl = 17,
    OP_Shr = 18,
    OP_AddFloat = 19,
    OP_SubFloat = 20,
    OP_MulFloat = 21,
    OP_DivFloat = 22,
    OP_ModFloat = 23,
    OP_NegFloat = 24,
    OP_IncFloat = 25,
    OP_DecFloat = 26,
    OP_FloatToInt = 27,
    OP_CmpFloat = 28,
    OP_NotFloat = 29,
    OP_PushImm = 30,
    OP_LoadLocal = 31,
    OP_LoadLocalRef = 32,
    OP_PopLocal = 33,
    OP_StoreLocal = 34,
    OP_PopLocalRef = 35,
    OP_StoreLocalRef = 36,
    OP_Pop = 37,
    OP_PopRef = 38,
    OP_Dup = 39,
    OP_DupRef = 40,
    OP_Dup2Ref = 41,
    OP_Swap = 42,
    OP_Jump = 43,
    OP_JumpIfZero = 44,
    OP_JumpIfNotZero = 45,
    OP_JumpIfZeroKeep = 46,
    OP_JumpIfNotZeroKeep = 47,
    OP_JumpIfLess = 48,
    OP_JumpIfLessEqual = 49,
    OP_JumpIfGreater = 50,
    OP_JumpIfGreaterEqual = 51,
    OP_SetLess = 52,
    OP_SetLessEqual = 53,
    OP_SetGreater = 54,
    OP_SetGreaterEqual = 55,
    OP_NewArray = 56,
    OP_NewRefArray = 57,
    OP_ArraySize = 58,
    OP_ArrayCopy = 59,
    OP_ArrayGet = 60,
    OP_ArrayPop = 61,
    OP_ArrayStore = 62,
    OP_ArrayGetRef = 63,
    OP_ArrayPopRef = 64,
    OP_ArrayStoreRef = 65,
    OP_ArraySlice = 66,
    OP_ArrayPopRange = 67,
    OP_ArrayStoreRange = 68,
    OP_RefArraySlice = 69,
    OP_RefArrayPopRange = 70,
    OP_RefArrayStoreRange = 71,
    OP_NewString = 72,
    OP_PushString = 73,
    OP_IntToString = 74,
    OP_BoolToString = 75,
    OP_FloatToString = 76,
    OP_StringCopy = 77,
    OP_StringSize = 78,
    OP_StringGetChar = 79,
    OP_StringPopChar = 80,
    OP_StringStoreChar = 81,
    OP_StringSlice = 82,
    OP_StringPopRange = 83,
    OP_StringStoreRange = 84,
    OP_StringCompare = 85,
    OP_StringConcat = 86,
    OP_IsClass = 87,
    OP_NewObject = 88,
    OP_PushStatic = 89,
    OP_Cast = 90,
    OP_CompareRef = 91,
    OP_IsNull = 92,
    OP_NotNull = 93,
    OP_Call = 94,
    OP_CallNative = 95,
    OP_StartThread = 96,
    OP_GetMember = 97,
    OP_GetMemberRef = 98,
    OP_PopMember = 99,
    OP_StoreMember = 100,
    OP_PopMemberRef = 101,
    OP_StoreMemberRef = 102,
    OP_GetMyMember = 103,
    OP_GetMyMemberRef = 104,
    OP_PopMyMember = 105,
    OP_PopMyMemberRef = 106,
    OP_StoreMyMember = 107,
    OP_StoreMyMemberRef = 108,
    OP_Return = 109,
    OP_ReturnValue = 110,
    OP_ReturnRef = 111,
    OP_Wait = 112,
    OP_Switch = 113,
    OP_CallInherited = 114,
    OP_ToBool = 115,
};

constexpr int kOpcodeCount = 116;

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

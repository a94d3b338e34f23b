#include "script/runtime/Instructions.h"

#include <array>

namespace GSRuntime {
namespace {

using F = OperandForm;

constexpr InstructionInfo Plain(Opcode op, const char* name, uint8_t pops, uint8_t pushes)
{
    return {op, name, 0, {}, StackRule::Fixed, pops, pushes};
}
constexpr InstructionInfo With(Opcode op, const char* name, F form, uint8_t pops, uint8_t pushes)
{
    return {op, name, 1, {form, {}}, StackRule::Fixed, pops, pushes};
}
constexpr InstructionInfo Calling(Opcode op, const char* name, StackRule rule)
{
    return {op, name, 2, {F::At, F::Slot}, rule, 0, 0};
}

// The row's name is the enumerator's own spelling.
#define PLAIN(op, pops, pushes) Plain(op, #op, pops, pushes)
#define WITH(op, form, pops, pushes) With(op, #op, F::form, pops, pushes)
#define CALLING(op, rule) Calling(op, #op, StackRule::rule)

constexpr std::array<InstructionInfo, kOpcodeCount> kInstructions = {{
    PLAIN(OP_AddInt, 2, 1),
    PLAIN(OP_SubInt, 2, 1),
    PLAIN(OP_MulInt, 2, 1),
    PLAIN(OP_DivInt, 2, 1),
    PLAIN(OP_ModInt, 2, 1),
    PLAIN(OP_NegInt, 1, 1),
    PLAIN(OP_IncInt, 1, 1),
    PLAIN(OP_DecInt, 1, 1),
    PLAIN(OP_IntToFloat, 1, 1),
    PLAIN(OP_CmpInt, 2, 1),
    PLAIN(OP_PushZero, 0, 1),
    PLAIN(OP_PushOne, 0, 1),
    PLAIN(OP_Not, 1, 1),
    PLAIN(OP_And, 2, 1),
    PLAIN(OP_Or, 2, 1),
    PLAIN(OP_Xor, 2, 1),
    PLAIN(OP_BitNot, 1, 1),
    PLAIN(OP_Shl, 2, 1),
    PLAIN(OP_Shr, 2, 1),
    PLAIN(OP_AddFloat, 2, 1),
    PLAIN(OP_SubFloat, 2, 1),
    PLAIN(OP_MulFloat, 2, 1),
    PLAIN(OP_DivFloat, 2, 1),
    PLAIN(OP_ModFloat, 2, 1),
    PLAIN(OP_NegFloat, 1, 1),
    PLAIN(OP_IncFloat, 1, 1),
    PLAIN(OP_DecFloat, 1, 1),
    PLAIN(OP_FloatToInt, 1, 1),
    PLAIN(OP_CmpFloat, 2, 1),
    PLAIN(OP_NotFloat, 1, 1),
    WITH(OP_PushImm, Imm32, 0, 1),
    WITH(OP_LoadLocal, Local, 0, 1),
    WITH(OP_LoadLocalRef, Local, 0, 1),
    WITH(OP_PopLocal, Local, 1, 0),
    WITH(OP_StoreLocal, Local, 1, 1),
    WITH(OP_PopLocalRef, Local, 1, 0),
    WITH(OP_StoreLocalRef, Local, 1, 1),
    PLAIN(OP_Pop, 1, 0),
    PLAIN(OP_PopRef, 1, 0),
    PLAIN(OP_Dup, 1, 2),
    PLAIN(OP_DupRef, 1, 2),
    PLAIN(OP_Dup2Ref, 2, 4),
    PLAIN(OP_Swap, 2, 2),
    WITH(OP_Jump, Target, 0, 0),
    WITH(OP_JumpIfZero, Target, 1, 0),
    WITH(OP_JumpIfNotZero, Target, 1, 0),
    WITH(OP_JumpIfZeroKeep, Target, 1, 1),
    WITH(OP_JumpIfNotZeroKeep, Target, 1, 1),
    WITH(OP_JumpIfLess, Target, 1, 0),
    WITH(OP_JumpIfLessEqual, Target, 1, 0),
    WITH(OP_JumpIfGreater, Target, 1, 0),
    WITH(OP_JumpIfGreaterEqual, Target, 1, 0),
    PLAIN(OP_SetLess, 1, 1),
    PLAIN(OP_SetLessEqual, 1, 1),
    PLAIN(OP_SetGreater, 1, 1),
    PLAIN(OP_SetGreaterEqual, 1, 1),
    PLAIN(OP_NewArray, 1, 1),
    PLAIN(OP_NewRefArray, 1, 1),
    PLAIN(OP_ArraySize, 1, 1),
    PLAIN(OP_ArrayCopy, 1, 1),
    PLAIN(OP_ArrayGet, 2, 1),
    PLAIN(OP_ArrayPop, 3, 0),
    PLAIN(OP_ArrayStore, 3, 1),
    PLAIN(OP_ArrayGetRef, 2, 1),
    PLAIN(OP_ArrayPopRef, 3, 0),
    PLAIN(OP_ArrayStoreRef, 3, 1),
    PLAIN(OP_ArraySlice, 3, 1),
    PLAIN(OP_ArrayPopRange, 4, 0),
    PLAIN(OP_ArrayStoreRange, 4, 1),
    PLAIN(OP_RefArraySlice, 3, 1),
    PLAIN(OP_RefArrayPopRange, 4, 0),
    PLAIN(OP_RefArrayStoreRange, 4, 1),
    PLAIN(OP_NewString, 0, 1),
    WITH(OP_PushString, String, 0, 1),
    PLAIN(OP_IntToString, 1, 1),
    PLAIN(OP_BoolToString, 1, 1),
    PLAIN(OP_FloatToString, 1, 1),
    PLAIN(OP_StringCopy, 1, 1),
    PLAIN(OP_StringSize, 1, 1),
    PLAIN(OP_StringGetChar, 2, 1),
    PLAIN(OP_StringPopChar, 3, 0),
    PLAIN(OP_StringStoreChar, 3, 1),
    PLAIN(OP_StringSlice, 3, 1),
    PLAIN(OP_StringPopRange, 4, 0),
    PLAIN(OP_StringStoreRange, 4, 1),
    PLAIN(OP_StringCompare, 2, 1),
    PLAIN(OP_StringConcat, 2, 1),
    WITH(OP_IsClass, Class, 1, 1),
    WITH(OP_NewObject, Class, 0, 1),
    WITH(OP_PushStatic, Class, 0, 1),
    WITH(OP_Cast, Class, 1, 1),
    PLAIN(OP_CompareRef, 2, 1),
    PLAIN(OP_IsNull, 1, 1),
    PLAIN(OP_NotNull, 1, 1),
    CALLING(OP_Call, Call),
    CALLING(OP_CallNative, Call),
    CALLING(OP_StartThread, StartThread),
    WITH(OP_GetMember, Member, 1, 1),
    WITH(OP_GetMemberRef, Member, 1, 1),
    WITH(OP_PopMember, Member, 2, 0),
    WITH(OP_StoreMember, Member, 2, 1),
    WITH(OP_PopMemberRef, Member, 2, 0),
    WITH(OP_StoreMemberRef, Member, 2, 1),
    WITH(OP_GetMyMember, Member, 0, 1),
    WITH(OP_GetMyMemberRef, Member, 0, 1),
    WITH(OP_PopMyMember, Member, 1, 0),
    WITH(OP_PopMyMemberRef, Member, 1, 0),
    WITH(OP_StoreMyMember, Member, 1, 1),
    WITH(OP_StoreMyMemberRef, Member, 1, 1),
    // A return leaves the frame; the operand stack must already be empty
    // (plain) or hold just the value.
    PLAIN(OP_Return, 0, 0),
    PLAIN(OP_ReturnValue, 1, 0),
    PLAIN(OP_ReturnRef, 1, 0),
    // The thread suspends here; a handler starts with the message pushed.
    WITH(OP_Wait, WaitTable, 0, 0),
    WITH(OP_Switch, SwitchTable, 1, 0),
    // Calls the overridden implementation: no slot.
    {OP_CallInherited, "OP_CallInherited", 1, {F::At, {}}, StackRule::Call, 0, 0},
    PLAIN(OP_ToBool, 1, 1),
}};

#undef PLAIN
#undef WITH
#undef CALLING

constexpr bool RowsInOpcodeOrder()
{
    for (int i = 0; i < kOpcodeCount; ++i) {
        if (kInstructions[i].opcode != i) return false;
    }
    return true;
}
static_assert(RowsInOpcodeOrder(), "each row sits at its opcode's index");

}  // namespace

size_t OperandWidth(OperandForm form)
{
    switch (form) {
    case F::Imm32:
    case F::Target: return 4;
    case F::Local:
    case F::Member:
    case F::Class:
    case F::String:
    case F::At:
    case F::Slot: return 2;
    case F::WaitTable: return kWaitTableHead;
    case F::SwitchTable: return kSwitchTableHead;
    }
    return 0;
}

const char* OperandFormName(OperandForm form)
{
    switch (form) {
    case F::Imm32: return "imm32";
    case F::Target: return "target";
    case F::Local: return "local";
    case F::Member: return "member";
    case F::Class: return "class";
    case F::String: return "string";
    case F::At: return "at";
    case F::Slot: return "slot";
    case F::WaitTable: return "wait table";
    case F::SwitchTable: return "switch table";
    }
    return "";
}

const InstructionInfo* GetInstructionInfo(uint8_t opcode)
{
    if (opcode >= kOpcodeCount) return nullptr;
    return &kInstructions[opcode];
}

StackEffect GetStackEffect(const InstructionInfo& info, int parameterCount, bool returnsValue)
{
    switch (info.rule) {
    case StackRule::Fixed: return {info.pops, info.pushes};
    case StackRule::Call: return {parameterCount + 1, returnsValue ? 1 : 0};
    case StackRule::StartThread: return {parameterCount + 1, 0};
    }
    return {};
}

size_t InstructionLength(const uint8_t* code, size_t available)
{
    if (code == nullptr || available == 0) return 0;
    const InstructionInfo* info = GetInstructionInfo(code[0]);
    if (info == nullptr) return 0;

    size_t length = 1;
    for (int i = 0; i < info->operandCount; ++i) length += OperandWidth(info->operands[i]);
    if (length > available) return 0;

    // Only the two tables have entries; their count sits right after the opcode.
    if (info->opcode == OP_Switch) {
        length = 1 + SwitchTableLength(ReadOperandU16(code + 1));
    } else if (info->opcode == OP_Wait) {
        const int16_t clauses = ReadOperandS16(code + 1);
        if (clauses < 0) return 0;
        length = 1 + WaitTableLength(size_t(clauses));
    }
    return length <= available ? length : 0;
}

}  // namespace GSRuntime

/*
 * Turns the instruction list into a constant table indexed by opcode byte and answers questions
 * about single instructions from it. GetInstructionInfo is the checked way into the table;
 * InstructionLength builds on it and on OperandWidth to measure an instruction in a byte buffer,
 * while GetStackEffect works from a row the caller already has.
 */
#include "script/runtime/Instructions.h"

#include <array>

namespace GSRuntime {
namespace {

using F = OperandForm;

// Operand places without a form are zero-filled and so read as Imm32; operandCount tells how many
// of the two are real.
template <class... Forms>
constexpr InstructionInfo Row(Opcode op, const char* name, StackRule rule, uint8_t pops, uint8_t pushes,
                              Forms... forms)
{
    static_assert(sizeof...(Forms) <= 2, "at most two operands");
    return {op, name, uint8_t(sizeof...(Forms)), {forms...}, rule, pops, pushes};
}

// The row's name is the enumerator's own spelling.
#define GS_INSTRUCTION_ROW(name, opcode, rule, pops, pushes, ...) \
    Row(OP_##name, "OP_" #name, StackRule::rule, pops, pushes __VA_OPT__(, ) __VA_ARGS__),

constexpr std::array<InstructionInfo, kOpcodeCount> InstructionTable()
{
    using enum OperandForm;
    // The list is in opcode order, so a row's index equals its opcode byte. The using enum above
    // lets the list's bare form names resolve.
    return {{GS_INSTRUCTIONS(GS_INSTRUCTION_ROW)}};
}

#undef GS_INSTRUCTION_ROW

constexpr std::array<InstructionInfo, kOpcodeCount> kInstructions = InstructionTable();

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
    // The extra pop is the receiver: a call with 2 parameters and a result pops 3 and pushes 1.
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
    // This comes before the table counts are read, since it proves their bytes are there: a switch
    // needs at least 7 bytes, a wait 3.
    if (length > available) return 0;

    // Only the two tables have entries; their count sits right after the opcode.
    if (info->opcode == OP_Switch) {
        // With 3 cases this is 1 + 6 + 8 * 3 = 31 bytes.
        length = 1 + SwitchTableLength(ReadOperandU16(code + 1));
    } else if (info->opcode == OP_Wait) {
        const int16_t clauses = ReadOperandS16(code + 1);
        // A negative count would turn into a huge size_t in the conversion below.
        if (clauses < 0) return 0;
        length = 1 + WaitTableLength(size_t(clauses));
    }
    return length <= available ? length : 0;
}

}  // namespace GSRuntime

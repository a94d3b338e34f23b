// Test support: GS byte code read from its published encoding alone, with
// an opcode table of its own, so that tests of the code generator and of the
// library writer do not check the compiler against its own tables.
#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "support/Bytes.h"

namespace Gsl {

struct Library;

enum class OperandForm : uint8_t {
    None,
    Imm32,        // 4 bytes
    Target,       // 4 bytes, a code offset
    Local,        // 2 bytes, unsigned frame slot
    Member,       // 2 bytes, unsigned member word
    Class,        // 2 bytes, unsigned class reference
    String,       // 2 bytes, unsigned string-pool index
    AtSlot,       // 2 bytes signed receiver position, 2 bytes unsigned virtual slot
    At,           // 2 bytes signed receiver position
    WaitTable,    // 2 + 8n bytes
    SwitchTable,  // 6 + 8n bytes
};

// A call's effect on the operand stack depends on its callee.
constexpr int kCallEffect = -1;

struct OpcodeInfo {
    const char* name;
    OperandForm form;
    int pops;  // kCallEffect for the calls
    int pushes;
};

// printf into a string, for the texts of the reader and the disassembler.
std::string Formatted(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Null for the bytes that are no instruction (116 to 255).
const OpcodeInfo* FindOpcode(uint8_t opcode);
// -1 for a name that is no instruction.
int OpcodeNumber(const std::string& name);

struct Instruction {
    uint32_t offset = 0;
    uint32_t size = 0;
    uint8_t opcode = 0;
    int32_t operand = 0;              // imm32, target, local, member, class, string or receiver position
    uint16_t slot = 0;                // virtual slot of OP_Call, OP_CallNative and OP_StartThread
    std::vector<int32_t> caseValues;  // OP_Switch, in file order
    std::vector<uint32_t> targets;    // OP_Switch: per case, then the default; OP_Wait: per clause
    std::vector<std::pair<uint16_t, uint16_t>> messages;  // OP_Wait: major and minor pool indices per clause
};

struct DecodedCode {
    std::vector<Instruction> instructions;
    std::string error;  // empty when the whole code decoded
    uint32_t errorOffset = 0;
};

// Never reads outside the code: an operand cut off by the end is an error.
DecodedCode DecodeCode(const Bytes& code);

// One line per instruction, "0003 OP_LoadLocal 1"; offsets and targets in
// four hexadecimal digits; switch and wait tables on indented lines below
// their instruction. With a library, string and class operands also show
// their texts. A decode error ends the listing with "<offset> error: <text>".
std::vector<std::string> Disassemble(const Bytes& code, const Library* names = nullptr);

}  // namespace Gsl

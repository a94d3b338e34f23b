/*
 * Turns raw byte code into a list of instructions and then into readable lines. One table, indexed
 * by the opcode byte, gives each instruction its name, operand form and stack effect, and the form
 * alone decides how many operand bytes follow. DecodeCode walks the code once with a cursor that
 * refuses to read past the end, and stops at the first byte or operand it cannot accept, keeping
 * what it decoded before. Disassemble works from that result and never reads the bytes itself, so
 * both share one view of where instructions begin.
 */
#include "support/ScriptByteCode.h"

#include <cstdarg>
#include <cstdio>

#include "support/ScriptLibraryReader.h"

namespace Gsl {

namespace {

using F = OperandForm;

// Opcode byte -> name, operand form, words popped, words pushed.
const OpcodeInfo kOpcodes[] = {
    {"OP_AddInt", F::None, 2, 1},                   // 0
    {"OP_SubInt", F::None, 2, 1},                   // 1
    {"OP_MulInt", F::None, 2, 1},                   // 2
    {"OP_DivInt", F::None, 2, 1},                   // 3
    {"OP_ModInt", F::None, 2, 1},                   // 4
    {"OP_NegInt", F::None, 1, 1},                   // 5
    {"OP_IncInt", F::None, 1, 1},                   // 6
    {"OP_DecInt", F::None, 1, 1},                   // 7
    {"OP_IntToFloat", F::None, 1, 1},               // 8
    {"OP_CmpInt", F::None, 2, 1},                   // 9
    {"OP_PushZero", F::None, 0, 1},                 // 10
    {"OP_PushOne", F::None, 0, 1},                  // 11
    {"OP_Not", F::None, 1, 1},                      // 12
    {"OP_And", F::None, 2, 1},                      // 13
    {"OP_Or", F::None, 2, 1},                       // 14
    {"OP_Xor", F::None, 2, 1},                      // 15
    {"OP_BitNot", F::None, 1, 1},                   // 16
    {"OP_Shl", F::None, 2, 1},                      // 17
    {"OP_Shr", F::None, 2, 1},                      // 18
    {"OP_AddFloat", F::None, 2, 1},                 // 19
    {"OP_SubFloat", F::None, 2, 1},                 // 20
    {"OP_MulFloat", F::None, 2, 1},                 // 21
    {"OP_DivFloat", F::None, 2, 1},                 // 22
    {"OP_ModFloat", F::None, 2, 1},                 // 23
    {"OP_NegFloat", F::None, 1, 1},                 // 24
    {"OP_IncFloat", F::None, 1, 1},                 // 25
    {"OP_DecFloat", F::None, 1, 1},                 // 26
    {"OP_FloatToInt", F::None, 1, 1},               // 27
    {"OP_CmpFloat", F::None, 2, 1},                 // 28
    {"OP_NotFloat", F::None, 1, 1},                 // 29
    {"OP_PushImm", F::Imm32, 0, 1},                 // 30
    {"OP_LoadLocal", F::Local, 0, 1},               // 31
    {"OP_LoadLocalRef", F::Local, 0, 1},            // 32
    {"OP_PopLocal", F::Local, 1, 0},                // 33
    {"OP_StoreLocal", F::Local, 1, 1},              // 34
    {"OP_PopLocalRef", F::Local, 1, 0},             // 35
    {"OP_StoreLocalRef", F::Local, 1, 1},           // 36
    {"OP_Pop", F::None, 1, 0},                      // 37
    {"OP_PopRef", F::None, 1, 0},                   // 38
    {"OP_Dup", F::None, 1, 2},                      // 39
    {"OP_DupRef", F::None, 1, 2},                   // 40
    {"OP_Dup2Ref", F::None, 2, 4},                  // 41
    {"OP_Swap", F::None, 2, 2},                     // 42
    {"OP_Jump", F::Target, 0, 0},                   // 43
    {"OP_JumpIfZero", F::Target, 1, 0},             // 44
    {"OP_JumpIfNotZero", F::Target, 1, 0},          // 45
    {"OP_JumpIfZeroKeep", F::Target, 0, 0},         // 46
    {"OP_JumpIfNotZeroKeep", F::Target, 0, 0},      // 47
    {"OP_JumpIfLess", F::Target, 1, 0},             // 48
    {"OP_JumpIfLessEqual", F::Target, 1, 0},        // 49
    {"OP_JumpIfGreater", F::Target, 1, 0},          // 50
    {"OP_JumpIfGreaterEqual", F::Target, 1, 0},     // 51
    {"OP_SetLess", F::None, 1, 1},                  // 52
    {"OP_SetLessEqual", F::None, 1, 1},             // 53
    {"OP_SetGreater", F::None, 1, 1},               // 54
    {"OP_SetGreaterEqual", F::None, 1, 1},          // 55
    {"OP_NewArray", F::None, 1, 1},                 // 56
    {"OP_NewRefArray", F::None, 1, 1},              // 57
    {"OP_ArraySize", F::None, 1, 1},                // 58
    {"OP_ArrayCopy", F::None, 1, 1},                // 59
    {"OP_ArrayGet", F::None, 2, 1},                 // 60
    {"OP_ArrayPop", F::None, 3, 0},                 // 61
    {"OP_ArrayStore", F::None, 3, 1},               // 62
    {"OP_ArrayGetRef", F::None, 2, 1},              // 63
    {"OP_ArrayPopRef", F::None, 3, 0},              // 64
    {"OP_ArrayStoreRef", F::None, 3, 1},            // 65
    {"OP_ArraySlice", F::None, 3, 1},               // 66
    {"OP_ArrayPopRange", F::None, 4, 0},            // 67
    {"OP_ArrayStoreRange", F::None, 4, 1},          // 68
    {"OP_RefArraySlice", F::None, 3, 1},            // 69
    {"OP_RefArrayPopRange", F::None, 4, 0},         // 70
    {"OP_RefArrayStoreRange", F::None, 4, 1},       // 71
    {"OP_NewString", F::None, 0, 1},                // 72
    {"OP_PushString", F::String, 0, 1},             // 73
    {"OP_IntToString", F::None, 1, 1},              // 74
    {"OP_BoolToString", F::None, 1, 1},             // 75
    {"OP_FloatToString", F::None, 1, 1},            // 76
    {"OP_StringCopy", F::None, 1, 1},               // 77
    {"OP_StringSize", F::None, 1, 1},               // 78
    {"OP_StringGetChar", F::None, 2, 1},            // 79
    {"OP_StringPopChar", F::None, 3, 0},            // 80
    {"OP_StringStoreChar", F::None, 3, 1},          // 81
    {"OP_StringSlice", F::None, 3, 1},              // 82
    {"OP_StringPopRange", F::None, 4, 0},           // 83
    {"OP_StringStoreRange", F::None, 4, 1},         // 84
    {"OP_StringCompare", F::None, 2, 1},            // 85
    {"OP_StringConcat", F::None, 2, 1},             // 86
    {"OP_IsClass", F::Class, 1, 1},                 // 87
    {"OP_NewObject", F::Class, 0, 1},               // 88
    {"OP_PushStatic", F::Class, 0, 1},              // 89
    {"OP_Cast", F::Class, 1, 1},                    // 90
    {"OP_CompareRef", F::None, 2, 1},               // 91
    {"OP_IsNull", F::None, 1, 1},                   // 92
    {"OP_NotNull", F::None, 1, 1},                  // 93
    {"OP_Call", F::AtSlot, kCallEffect, 0},         // 94
    {"OP_CallNative", F::AtSlot, kCallEffect, 0},   // 95
    {"OP_StartThread", F::AtSlot, kCallEffect, 0},  // 96
    {"OP_GetMember", F::Member, 1, 1},              // 97
    {"OP_GetMemberRef", F::Member, 1, 1},           // 98
    {"OP_PopMember", F::Member, 2, 0},              // 99
    {"OP_StoreMember", F::Member, 2, 1},            // 100
    {"OP_PopMemberRef", F::Member, 2, 0},           // 101
    {"OP_StoreMemberRef", F::Member, 2, 1},         // 102
    {"OP_GetMyMember", F::Member, 0, 1},            // 103
    {"OP_GetMyMemberRef", F::Member, 0, 1},         // 104
    {"OP_PopMyMember", F::Member, 1, 0},            // 105
    {"OP_PopMyMemberRef", F::Member, 1, 0},         // 106
    {"OP_StoreMyMember", F::Member, 1, 1},          // 107
    {"OP_StoreMyMemberRef", F::Member, 1, 1},       // 108
    {"OP_Return", F::None, 0, 0},                   // 109
    {"OP_ReturnValue", F::None, 1, 0},              // 110
    {"OP_ReturnRef", F::None, 1, 0},                // 111
    {"OP_Wait", F::WaitTable, 0, 0},                // 112
    {"OP_Switch", F::SwitchTable, 1, 0},            // 113
    {"OP_CallInherited", F::At, kCallEffect, 0},    // 114
    {"OP_ToBool", F::None, 1, 1},                   // 115
};
// Taken from the array itself, so FindOpcode and OpcodeNumber follow the table when rows are
// added.
constexpr int kOpcodeCount = int(sizeof kOpcodes / sizeof kOpcodes[0]);
// Catches a row added or dropped by mistake, which would shift each later name onto the wrong
// byte. Two rows swapped still pass, so the order must be kept by hand against the numbers beside
// them.
static_assert(kOpcodeCount == 116);

// Little-endian reads that stop at the end of the code.
class CodeCursor {
public:
    // Holds a reference and no copy, so the code must outlive the cursor.
    explicit CodeCursor(const Bytes& code) : code_(code) {}
    uint32_t Position() const { return pos_; }
    bool U16(uint16_t& v) {
        // The subtraction cannot wrap because pos_ never passes the size. With 5 bytes and pos_ at
        // 4, one byte is left: the read fails, and both pos_ and v stay as they were.
        if (code_.size() - pos_ < 2) return false;
        v = uint16_t(code_[pos_] | code_[pos_ + 1] << 8);
        pos_ += 2;
        return true;
    }
    bool U32(uint32_t& v) {
        if (code_.size() - pos_ < 4) return false;
        // Each byte is widened to unsigned before its shift; as a plain int, a top byte of 0x80 or
        // more would be shifted into the sign bit.
        v = uint32_t(code_[pos_]) | uint32_t(code_[pos_ + 1]) << 8 | uint32_t(code_[pos_ + 2]) << 16 |
            uint32_t(code_[pos_ + 3]) << 24;
        pos_ += 4;
        return true;
    }
    bool Byte(uint8_t& v) {
        if (pos_ >= code_.size()) return false;
        v = code_[pos_++];
        return true;
    }
    // The decoding loop runs until this is 0, and the table forms compare it with their full
    // length before they allocate.
    size_t Left() const { return code_.size() - pos_; }

private:
    const Bytes& code_;
    // Moves forward only, and only after a bounds check has passed, which keeps it at or below the
    // size of the code.
    uint32_t pos_ = 0;
};

// The operands of one instruction; false when the code ends inside them.
bool DecodeOperands(CodeCursor& in, const OpcodeInfo& info, Instruction& ins) {
    uint16_t h = 0;
    uint32_t w = 0;
    // The opcode byte is already consumed here. On false, ins may be partly filled, and the caller
    // drops it.
    switch (info.form) {
        case F::None:
            return true;
        case F::Imm32:
        case F::Target:
            if (!in.U32(w)) return false;
            // Jump targets share the signed field with immediates. The bits are kept, so
            // Disassemble gets the offset back by casting to unsigned.
            ins.operand = int32_t(w);
            return true;
        case F::Local:
        case F::Member:
        case F::Class:
        case F::String:
            if (!in.U16(h)) return false;
            // Zero-extended: the bytes FF FF give 65535 here, where the receiver forms below give
            // -1.
            ins.operand = h;
            return true;
        case F::At:
            if (!in.U16(h)) return false;
            // The cast to 16 bits has to come first, as it carries the sign; assigning h directly
            // would turn -1 into 65535.
            ins.operand = int16_t(h);
            return true;
        case F::AtSlot:
            // The receiver position comes before the slot in the code, and the short-circuit keeps
            // the two reads in that order.
            if (!in.U16(h) || !in.U16(ins.slot)) return false;
            ins.operand = int16_t(h);
            return true;
        case F::SwitchTable: {
            // The count is unsigned, so up to 65535 cases are possible. A count of 2 needs 2 * 8 +
            // 4 = 20 further bytes: two values, two targets and the default target.
            if (!in.U16(h)) return false;
            // Bounded before anything is reserved for the table.
            if (in.Left() < size_t(h) * 8 + 4) return false;
            ins.operand = h;
            ins.caseValues.resize(h);
            // One more than the cases: the last entry is the default, present even when the count
            // is 0.
            ins.targets.resize(size_t(h) + 1);
            for (int32_t& value : ins.caseValues) {
                // The result can be ignored, because the length check above covers the whole
                // table. All values come first and all targets after them, not in pairs.
                in.U32(w);
                value = int32_t(w);
            }
            for (uint32_t& target : ins.targets) in.U32(target);
            return true;
        }
        case F::WaitTable: {
            if (!in.U16(h)) return false;
            // Signed, unlike the switch count: FF FF is -1 here.
            const int16_t count = int16_t(h);
            // Stored before the sign test, since the caller recognises the bad count by this
            // field.
            ins.operand = count;
            if (count < 0) return true;  // reported by the caller
            // Eight bytes a clause, two 16-bit pool indices and a 32-bit target, with no default
            // entry. A count of 3 needs 24 bytes; a count of 0 needs none and leaves both tables
            // empty.
            if (in.Left() < size_t(count) * 8) return false;
            ins.messages.resize(size_t(count));
            ins.targets.resize(size_t(count));
            // The index pairs of all clauses stand together, followed by all the targets, so entry
            // i of messages belongs to entry i of targets.
            for (auto& message : ins.messages) {
                in.U16(message.first);
                in.U16(message.second);
            }
            for (uint32_t& target : ins.targets) in.U32(target);
            return true;
        }
    }
    // Reached only by a form that has no case above; the caller would then report the operand as
    // cut off.
    return false;
}

// Four digits are a minimum, not a limit: 10 gives "000A", while 0x12345 gives "12345".
std::string Offset(uint32_t offset) { return Formatted("%04X", unsigned(offset)); }

// An index outside the pool is not an error here. The listing then shows the bare number, as it
// does without a library, so damaged code can still be printed.
std::string StringOperand(int32_t index, const Library* names) {
    std::string text = std::to_string(index);
    if (names && index >= 0 && size_t(index) < names->strings.size())
        text += " \"" + names->strings[size_t(index)] + "\"";
    return text;
}

std::string ClassOperand(int32_t index, const Library* names) {
    std::string text = std::to_string(index);
    if (names) {
        // An empty name leaves the number standing alone, with no pair of angle brackets around
        // nothing.
        const std::string name = names->ClassReferenceName(index);
        if (!name.empty()) text += " <" + name + ">";
    }
    return text;
}

}  // namespace

std::string Formatted(const char* format, ...) {
    char buffer[512];
    va_list args;
    va_start(args, format);
    // Text beyond 511 characters is cut off without notice, the last place in the buffer being the
    // terminator. Texts of unknown length, such as pool strings, are therefore joined with +
    // elsewhere and not passed through here.
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    return buffer;
}

// The pointer leads into the static table, so it stays valid and must not be freed.
const OpcodeInfo* FindOpcode(uint8_t opcode) { return opcode < kOpcodeCount ? &kOpcodes[opcode] : nullptr; }

int OpcodeNumber(const std::string& name) {
    for (int i = 0; i < kOpcodeCount; ++i) {
        // One side is a std::string, so this compares the characters and not the addresses. The
        // index of the row is the opcode number.
        if (name == kOpcodes[i].name) return i;
    }
    return -1;
}

DecodedCode DecodeCode(const Bytes& code) {
    DecodedCode out;
    CodeCursor in(code);
    while (in.Left() > 0) {
        // A fresh instruction each round, so that no table entries carry over from the one before.
        Instruction ins;
        ins.offset = in.Position();
        // Cannot fail, since the loop condition has just seen at least one byte left.
        in.Byte(ins.opcode);
        const OpcodeInfo* info = FindOpcode(ins.opcode);
        // The length of an unknown instruction is unknown too, so there is no place to resume;
        // decoding ends here.
        if (!info) {
            out.error = Formatted("illegal opcode %u", unsigned(ins.opcode));
            out.errorOffset = ins.offset;
            return out;
        }
        // The offset reported is that of the opcode byte, not of the operand where the bytes ran
        // out.
        if (!DecodeOperands(in, *info, ins)) {
            out.error = std::string(info->name) + " runs past the end of the code";
            out.errorOffset = ins.offset;
            return out;
        }
        // DecodeOperands lets this count through as a success so that it gets a message of its own
        // and is not reported as running past the end.
        if (info->form == F::WaitTable && ins.operand < 0) {
            out.error = Formatted("OP_Wait with a negative count %d", ins.operand);
            out.errorOffset = ins.offset;
            return out;
        }
        // Opcode byte included: OP_LoadLocal takes 1 + 2 = 3 bytes, so one at offset 0 puts the
        // next instruction at 0003.
        ins.size = in.Position() - ins.offset;
        out.instructions.push_back(std::move(ins));
    }
    return out;
}

// The code bytes 11 and 110 give "0000 OP_PushOne" and "0001 OP_ReturnValue". Targets are printed
// as they stand, without a check that an instruction begins there.
std::vector<std::string> Disassemble(const Bytes& code, const Library* names) {
    const DecodedCode decoded = DecodeCode(code);
    std::vector<std::string> lines;
    for (const Instruction& ins : decoded.instructions) {
        // Never null, because DecodeCode keeps only instructions whose opcode it found in the
        // table.
        const OpcodeInfo& info = *FindOpcode(ins.opcode);
        std::string line = Offset(ins.offset) + " " + info.name;
        switch (info.form) {
            case F::None:
                break;
            case F::Imm32:
            case F::Local:
            case F::Member:
            case F::At:
                line += " " + std::to_string(ins.operand);
                break;
            case F::Target:
                line += " " + Offset(uint32_t(ins.operand));
                break;
            case F::Class:
                line += " " + ClassOperand(ins.operand, names);
                break;
            case F::String:
                line += " " + StringOperand(ins.operand, names);
                break;
            case F::AtSlot:
                line += " " + std::to_string(ins.operand) + " " + std::to_string(ins.slot);
                break;
            case F::SwitchTable:
            case F::WaitTable:
                // Only the number of entries goes on this line; the entries follow below it.
                line += " " + std::to_string(ins.operand);
                break;
        }
        lines.push_back(line);
        // Runs over caseValues and not targets, which is one longer for a switch. Other forms
        // leave caseValues empty and add no lines.
        for (size_t i = 0; i < ins.caseValues.size(); ++i) {
            lines.push_back("     case " + std::to_string(ins.caseValues[i]) + " -> " + Offset(ins.targets[i]));
        }
        // back() has an element even for a switch without cases, since the default is always
        // decoded.
        if (info.form == F::SwitchTable) lines.push_back("     default -> " + Offset(ins.targets.back()));
        for (size_t i = 0; i < ins.messages.size(); ++i) {
            lines.push_back("     on " + StringOperand(ins.messages[i].first, names) + ", " +
                            StringOperand(ins.messages[i].second, names) + " -> " + Offset(ins.targets[i]));
        }
    }
    // Comes after the instructions that did decode. The bytes 31 and 1 give the single line "0000
    // error: OP_LoadLocal runs past the end of the code".
    if (!decoded.error.empty()) lines.push_back(Offset(decoded.errorOffset) + " error: " + decoded.error);
    return lines;
}

}  // namespace Gsl

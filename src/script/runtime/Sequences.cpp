/*
 * Scans bytecode for short runs of instructions and gives the start of each run a dispatch byte of
 * its own. DispatchBytes has RecognizeSequences write a kind per code byte, then turns the kinds
 * into dispatch bytes in the same buffer. Local, Imm and One handle the three opcodes that can
 * start a run, and Compare finishes the runs that contain a CmpInt. Kinds are computed as a base
 * plus an index, so the order of the enumerators matters.
 */
#include "script/runtime/Sequences.h"

#include "script/runtime/GSLibrary.h"
#include "script/runtime/Instructions.h"

namespace GSRuntime {
namespace {

// The place of an opcode in GS_PURE_OPERATIONS's or GS_CONDITIONS's order,
// or -1.
int PureIndex(uint8_t op) {
    // The results are offsets added to a shape's AddInt kind, so they must follow the macro's
    // order. An opcode not listed gives -1 and is not fused.
    switch (op) {
    case OP_AddInt: return 0;
    case OP_SubInt: return 1;
    case OP_MulInt: return 2;
    case OP_And: return 3;
    case OP_Or: return 4;
    case OP_Xor: return 5;
    case OP_AddFloat: return 6;
    case OP_SubFloat: return 7;
    case OP_MulFloat: return 8;
    default: return -1;
    }
}
int ConditionIndex(uint8_t op) {
    switch (op) {
    case OP_SetLess: return 0;
    case OP_SetLessEqual: return 1;
    case OP_SetGreater: return 2;
    case OP_SetGreaterEqual: return 3;
    default: return -1;
    }
}
// Checking one shape is enough, since the same macro lays out all of them: AddInt to MulFloat
// spans offsets 0 to 8.
static_assert(kSequence_LocalsOperation_MulFloat - kSequence_LocalsOperation_AddInt == 8);
static_assert(kSequence_ImmCompareJump_SetGreaterEqual - kSequence_ImmCompareJump_SetLess == 3);

// Whether byte at lies inside the code.
struct Code {
    const uint8_t* bytes;
    std::size_t length;
    bool Has(std::size_t at) const { return at < length; }
    uint8_t operator[](std::size_t at) const { return bytes[at]; }
};

// A CmpInt ends at `after`: with a condition and JumpIfZero (and its
// target) behind it the branch is taken at once, else the result is pushed.
SequenceKind Compare(const Code& c, std::size_t after, SequenceKind jump, SequenceKind pushed) {
    // The condition is at after, JumpIfZero at after + 1 and its target in the four bytes up to
    // after + 5, so this one bound covers the whole tail. With LoadLocal at 0 and 3 and CmpInt at
    // 6, after is 7 and the last target byte is 12.
    if (c.Has(after + 5) && c[after + 1] == OP_JumpIfZero) {
        const int condition = ConditionIndex(c[after]);
        if (condition >= 0) return SequenceKind(jump + condition);
    }
    return pushed;
}

SequenceKind Local(const Code& c, std::size_t at) {
    if (!c.Has(at + 3)) return kSequence_LocalAlone;
    const uint8_t next = c[at + 3];
    if (next == OP_LoadLocal && c.Has(at + 6)) {
        const uint8_t operation = c[at + 6];
        if (operation == OP_CmpInt) {
            return Compare(c, at + 7, kSequence_LocalsCompareJump_SetLess, kSequence_LocalsCompare);
        }
        const int pure = PureIndex(operation);
        if (pure >= 0) {
            // PopLocal has two operand bytes, at + 8 and at + 9. If the code ends before them, the
            // form without the store is chosen.
            const bool store = c.Has(at + 9) && c[at + 7] == OP_PopLocal;
            return SequenceKind((store ? kSequence_LocalsOperationStore_AddInt : kSequence_LocalsOperation_AddInt) +
                                pure);
        }
    } else if ((next == OP_PushImm || next == OP_PushOne) && c.Has(at + (next == OP_PushOne ? 4 : 8))) {
        const bool one = next == OP_PushOne;
        // PushOne is a lone opcode while PushImm carries four bytes; the condition above has
        // already checked that the operation's byte exists.
        const std::size_t operationAt = at + (one ? 4 : 8);
        const uint8_t operation = c[operationAt];
        if (operation == OP_CmpInt) {
            return one ? Compare(c, operationAt + 1, kSequence_LocalOneCompareJump_SetLess, kSequence_LocalOneCompare)
                       : Compare(c, operationAt + 1, kSequence_LocalImmCompareJump_SetLess, kSequence_LocalImmCompare);
        }
        const int pure = PureIndex(operation);
        if (pure >= 0) {
            return SequenceKind((one ? kSequence_LocalOneOperation_AddInt : kSequence_LocalImmOperation_AddInt) + pure);
        }
    } else if (next == OP_Dup && c.Has(at + 8)) {
        const uint8_t step = c[at + 4];
        // Counted from at, the bytes are LoadLocal 0 to 2, Dup 3, the step 4, PopLocal 5 to 7 and
        // Pop 8; a Jump at 9 has its target in 10 to 13.
        if ((step == OP_IncInt || step == OP_DecInt) && c[at + 5] == OP_PopLocal && c[at + 8] == OP_Pop) {
            const bool increment = step == OP_IncInt;
            if (c.Has(at + 13) && c[at + 9] == OP_Jump) {
                return increment ? kSequence_LocalStepJump_IncInt : kSequence_LocalStepJump_DecInt;
            }
            return increment ? kSequence_LocalStep_IncInt : kSequence_LocalStep_DecInt;
        }
    }
    return kSequence_LocalAlone;
}

SequenceKind Imm(const Code& c, std::size_t at) {
    if (!c.Has(at + 5)) return kSequence_ImmAlone;
    const uint8_t next = c[at + 5];
    const int pure = PureIndex(next);
    if (pure >= 0) return SequenceKind(kSequence_ImmOperation_AddInt + pure);
    if (next == OP_CmpInt) return Compare(c, at + 6, kSequence_ImmCompareJump_SetLess, kSequence_ImmCompare);
    return kSequence_ImmAlone;
}

SequenceKind One(const Code& c, std::size_t at) {
    const int pure = c.Has(at + 1) ? PureIndex(c[at + 1]) : -1;
    return pure >= 0 ? SequenceKind(kSequence_OneOperation_AddInt + pure) : kSequence_OneAlone;
}

}  // namespace

void RecognizeSequences(const uint8_t* code, std::size_t length, uint8_t* kinds) {
    const Code c{code, length};
    // Every byte, not only the instructions' starts: the kinds never
    // depend on where the loader found instructions to begin.
    for (std::size_t at = 0; at < length; ++at) {
        // A start inside another sequence gets its own kind too, so a jump to the second LoadLocal
        // of a pair finds a dispatch byte that fits.
        switch (code[at]) {
        case OP_LoadLocal: kinds[at] = Local(c, at); break;
        case OP_PushImm: kinds[at] = Imm(c, at); break;
        case OP_PushOne: kinds[at] = One(c, at); break;
        default: kinds[at] = kSequence_None; break;
        }
    }
}

void DispatchBytes(const uint8_t* code, std::size_t length, uint8_t* bytes) {
    // The two buffers must be distinct, because the loop below still reads code after bytes has
    // been filled.
    RecognizeSequences(code, length, bytes);
    for (std::size_t at = 0; at < length; ++at) {
        switch (bytes[at]) {
        case kSequence_None: bytes[at] = code[at] < kOpcodeCount ? code[at] : kNoInstruction; break;
        case kSequence_LocalAlone:
        case kSequence_ImmAlone:
        case kSequence_OneAlone: bytes[at] = code[at]; break;
        default: bytes[at] = uint8_t(kFirstSequenceOpcode + bytes[at]); break;
        }
    }
}

void RecognizeSequencesAgain(const GSFunctionRecord& f) {
    // Noted before the length test, so the call is made even for a function without code.
    NoteLoadedCodeChange();
    if (f.codeLength > 0) DispatchBytes(f.code, std::size_t(f.codeLength), f.sequences);
}

}  // namespace GSRuntime

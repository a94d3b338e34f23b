// The instruction sequences the interpreter runs as one step, recognised
// once per function when its code is loaded into a dispatch byte per code
// byte: where a sequence starts, an opcode of its own past the instruction
// set's, so that the run jumps straight to the sequence's code instead of
// looking at the opcodes that follow on every pass.
#pragma once
#include <cstddef>
#include <cstdint>

#include "script/runtime/Instructions.h"

namespace GSRuntime {

struct GSFunctionRecord;

// The binary instructions that cannot raise, and the conditions a compare
// can feed into a jump.
#define GS_PURE_OPERATIONS(X, shape) \
    X(shape##_AddInt) X(shape##_SubInt) X(shape##_MulInt) X(shape##_And) X(shape##_Or) X(shape##_Xor) \
    X(shape##_AddFloat) X(shape##_SubFloat) X(shape##_MulFloat)
#define GS_CONDITIONS(X, shape) \
    X(shape##_SetLess) X(shape##_SetLessEqual) X(shape##_SetGreater) X(shape##_SetGreaterEqual)

// Every kind; the interpreter must have a handler for each. "Local" is
// LoadLocal, "Imm" PushImm, "One" PushOne; "Compare" is CmpInt, "Jump" a
// condition and JumpIfZero after it, "Store" a PopLocal of the result;
// "Step" is `local++` / `local--` as a statement (LoadLocal, Dup, IncInt or
// DecInt, PopLocal, Pop), "StepJump" with the Jump after it.
#define GS_SEQUENCES(X)                                                                         \
    X(None)                                                                                     \
    X(LocalAlone) GS_CONDITIONS(X, LocalsCompareJump) X(LocalsCompare)                          \
    GS_PURE_OPERATIONS(X, LocalsOperationStore) GS_PURE_OPERATIONS(X, LocalsOperation)          \
    GS_CONDITIONS(X, LocalImmCompareJump) X(LocalImmCompare) GS_PURE_OPERATIONS(X, LocalImmOperation) \
    GS_CONDITIONS(X, LocalOneCompareJump) X(LocalOneCompare) GS_PURE_OPERATIONS(X, LocalOneOperation) \
    X(LocalStep_IncInt) X(LocalStep_DecInt) X(LocalStepJump_IncInt) X(LocalStepJump_DecInt)     \
    X(ImmAlone) GS_CONDITIONS(X, ImmCompareJump) X(ImmCompare) GS_PURE_OPERATIONS(X, ImmOperation) \
    X(OneAlone) GS_PURE_OPERATIONS(X, OneOperation)

enum SequenceKind : uint8_t {
#define GS_SEQUENCE_ENUMERATOR(name) kSequence_##name,
    GS_SEQUENCES(GS_SEQUENCE_ENUMERATOR)
#undef GS_SEQUENCE_ENUMERATOR
    kSequenceKinds
};

// The dispatch bytes: an instruction's own opcode, kFirstSequenceOpcode +
// kind where a sequence starts, kNoInstruction for a byte that is no
// opcode (only illegal code runs it).
constexpr uint8_t kFirstSequenceOpcode = kOpcodeCount;
constexpr uint8_t kNoInstruction = 0xFF;
static_assert(kFirstSequenceOpcode + kSequenceKinds <= kNoInstruction, "a dispatch byte for every kind");

// The kind of the sequence that starts at each of length code bytes, into
// kinds (length bytes): None where no LoadLocal, PushImm or PushOne opcode
// is. Every byte of a sequence recognised lies inside the code.
void RecognizeSequences(const uint8_t* code, std::size_t length, uint8_t* kinds);

// The dispatch byte of each of length code bytes, into bytes (length).
void DispatchBytes(const uint8_t* code, std::size_t length, uint8_t* bytes);

// Makes the function's dispatch bytes again: for code changed in place
// after loading.
void RecognizeSequencesAgain(const GSFunctionRecord& f);

}  // namespace GSRuntime

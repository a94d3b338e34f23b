// Code generation: one walk over the main file's checked syntax tree that
// turns each of its classes into byte code (its functions and its member
// initialiser) with operand-stack depths, reference slots and line tables,
// ready for the library writer.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>

#include "script/runtime/Instructions.h"
#include "script/utils/Array.h"
#include "script/utils/ByteStream.h"
#include "script/utils/Lists.h"

namespace GSCompiler {

class GSClassSymbol;
class GSCompilerContext;
class GSFunctionSymbol;
class SourceUnit;

// A Utils::ByteStream whose room doubles as it fills: when the stream would
// have to grow, a fresh one with twice the room takes over, so that writing n
// bytes costs O(n) however large a function or an image becomes. Failures
// stay in the stream's sticky error bits.
class GrowingStream {
public:
    explicit GrowingStream(std::size_t step);

    bool Write(const void* bytes, std::size_t count) {
        Room(count);
        return stream_->Write(bytes, count);
    }
    bool WriteByte(uint8_t value) { return Write(&value, 1); }
    bool WriteInt16(uint16_t value);
    bool WriteInt32(int32_t value);
    // Overwrites bytes written earlier; the cursor stays at the end.
    bool PatchInt16(std::size_t position, uint16_t value);
    bool PatchInt32(std::size_t position, int32_t value);

    std::size_t Size() const { return stream_->Cursor(); }
    const uint8_t* Data() const { return stream_->Data(); }
    bool Failed() const { return stream_->Errors() != 0; }

private:
    void Room(std::size_t count) {
        if (!stream_->Errors() && Size() + count >= stream_->Capacity()) Grow(count);
    }
    void Grow(std::size_t count);
    bool Patch(std::size_t position, const uint8_t* bytes, std::size_t count);

    std::unique_ptr<Utils::ByteStream> stream_;
};

// Appends instructions to one piece of code and keeps the operand-stack depth
// by the stack effects of the instruction set.
class CodeEmitter {
public:
    // Called with the code offset before every instruction.
    using Hook = void (*)(void* owner, std::size_t offset);

    CodeEmitter() : code(1024) {}

    std::size_t Offset() const { return code.Size(); }

    GrowingStream code;
    int32_t depth = 0;
    int32_t maxDepth = 0;
    // An instruction took more words than the stack held, or the line table
    // could not grow: the code cannot be trusted.
    bool faulty = false;
    Hook hook = nullptr;
    void* hookOwner = nullptr;
};

void EmitOpcode(CodeEmitter& emitter, GSRuntime::Opcode opcode);
void EmitOpcodeInt32(CodeEmitter& emitter, GSRuntime::Opcode opcode, int32_t operand);
void EmitPushFloat(CodeEmitter& emitter, float value);
void EmitOpcodeInt16(CodeEmitter& emitter, GSRuntime::Opcode opcode, uint16_t operand);
// The calls: the stack loses the receiver and the parameters and gains the
// result of a function that returns one.
void EmitOpcodeInt16Int16(CodeEmitter& emitter, GSRuntime::Opcode opcode, uint16_t first, uint16_t second,
                          int parameterCount = 0, bool returnsValue = false);
// `OP_Switch` or `OP_Wait` with its 16-bit count and `tableBytes` zero bytes
// of room for the table; the position of that room.
std::size_t EmitOpcodeTable(CodeEmitter& emitter, GSRuntime::Opcode opcode, uint16_t count, std::size_t tableBytes);

struct LineEntry {
    int32_t offset;
    int32_t line;
};

// One generated function: its code and what its record in the library needs.
class GSCFunction : public Utils::IDoubleLinkListNode {
public:
    explicit GSCFunction(GSFunctionSymbol* symbol);

    // Frame slots of the parameters and locals that hold references.
    void AddReferenceSlot(int32_t slot);
    int32_t ReferenceSlotCount() const { return referenceSlotCount_; }
    const GrowingStream& ReferenceSlots() const { return referenceSlots_; }

    GSFunctionSymbol* symbol;
    CodeEmitter emitter;
    int32_t temporaries = 0;  // T
    int32_t line = 0;         // the source line of the code being emitted
    Utils::Array<LineEntry, 128> lines{128};

private:
    GrowingStream referenceSlots_{64};
    int32_t referenceSlotCount_ = 0;
};

// One generated class: its functions in the order of their bodies (or native
// declarations) and its member initialiser.
class GSCClass : public Utils::IDoubleLinkListNode {
public:
    explicit GSCClass(GSClassSymbol* symbol) : symbol(symbol) {}

    // Member slots of the class's own members that hold references.
    void AddReferenceMember(int32_t slot);
    int32_t ReferenceMemberCount() const { return referenceMemberCount_; }
    const GrowingStream& ReferenceMembers() const { return referenceMembers_; }

    GSClassSymbol* symbol;
    Utils::DoubleLinkList functions;  // of GSCFunction
    CodeEmitter initialiser;
    int32_t initialiserTemporaries = 0;

private:
    GrowingStream referenceMembers_{64};
    int32_t referenceMemberCount_ = 0;
};

// At most this many temporary frame slots per function (or initialiser).
inline constexpr int kTemporarySlots = 8;

// Generates the classes of the unit's main file into the context's class
// list. False when the file has no tree or errors, or when generation failed
// (its messages are in the unit's log).
bool GenerateCode(GSCompilerContext& context, SourceUnit& unit);

}  // namespace GSCompiler

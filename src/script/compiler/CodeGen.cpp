/*
 * Turns the checked syntax tree of a source unit into bytecode, one record per class with its
 * functions and one initialiser. The work runs in a single walk: statement methods call expression
 * methods, these call the Emit helpers, and Begin writes the opcode while it keeps the running and
 * the greatest stack depth. Targets not yet known are written as zeros and patched later, either
 * by the method that wrote them or, for break, continue and goto, by ResolvePending at the end of
 * the function. The methods share the current emitter, line, frame base and temporaries, which
 * Function and BeginInitialiser must set before any expression is generated. A failure sets
 * failed_, which is not cleared again, and the walk winds down with a false result.
 */
#include "script/compiler/CodeGen.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "ryn/LittleEndian.h"
#include "ryn/Owned.h"
#include "script/compiler/Checks.h"
#include "script/compiler/CompilerContext.h"
#include "script/compiler/SourceUnit.h"
#include "script/compiler/Symbols.h"
#include "script/compiler/Types.h"

namespace GSCompiler {

using namespace GSRuntime;

// ---- Streams and the emitter ---------------------------------------------

GrowingStream::GrowingStream(std::size_t step) : stream_(std::make_unique<Utils::ByteStream>()) {
    // The result is not tested here: Class and Function ask Failed() right after making a record,
    // before they write any code to it.
    stream_->Init(step);
}

// Builds a larger second stream, copies the bytes over and swaps it in only when both steps
// worked, so a failure leaves the old stream and its contents as they were.
void GrowingStream::Grow(std::size_t count) {
    // A stream grows by its step; one whose step is its whole present room
    // doubles. When that much cannot be had, the old stream grows as it can.
    const std::size_t capacity = stream_->Capacity();
    auto grown = std::make_unique<Utils::ByteStream>();
    // The second term covers one write that is larger than doubling allows: with capacity 64, size
    // 60 and count 100 the step is max(128, 161) = 161.
    const std::size_t step = std::max(capacity * 2, Size() + count + 1);
    if (!grown->Init(step) || !grown->Write(stream_->Data(), stream_->Length())) return;
    stream_ = std::move(grown);
}

// The bytes are laid out in little-endian order through a buffer, so the code does not depend on
// the byte order of the host.
bool GrowingStream::WriteInt16(uint16_t value) {
    uint8_t bytes[2];
    Ryn::StoreLE16(value, bytes);
    return Write(bytes, sizeof bytes);
}

bool GrowingStream::WriteInt32(int32_t value) {
    uint8_t bytes[4];
    Ryn::StoreLE32(static_cast<uint32_t>(value), bytes);
    return Write(bytes, sizeof bytes);
}

// Overwrites bytes that were written earlier and puts the cursor back at the end, so that emission
// goes on where it stopped. A patch may not reach past the end, since it would then append instead
// of replace.
bool GrowingStream::Patch(std::size_t position, const uint8_t* bytes, std::size_t count) {
    const std::size_t end = stream_->Cursor();
    // The position is tested first, so the subtraction cannot wrap. With end 10 and position 8, a
    // count of 4 is refused because only 2 bytes follow.
    if (position > end || count > end - position) {
        stream_->Seek(end + 1);  // records the fault in the error bits
        return false;
    }
    return stream_->Seek(position) && stream_->Write(bytes, count) && stream_->Seek(end);
}

bool GrowingStream::PatchInt16(std::size_t position, uint16_t value) {
    uint8_t bytes[2];
    Ryn::StoreLE16(value, bytes);
    return Patch(position, bytes, sizeof bytes);
}

bool GrowingStream::PatchInt32(std::size_t position, int32_t value) {
    uint8_t bytes[4];
    Ryn::StoreLE32(static_cast<uint32_t>(value), bytes);
    return Patch(position, bytes, sizeof bytes);
}

namespace {

// Common start of an instruction. It keeps the depth count in step with the code, so an
// instruction's opcode must go through here, and its operands must be written straight afterwards.
void Begin(CodeEmitter& emitter, Opcode opcode, StackEffect effect) {
    // The hook runs before the opcode byte is written, so the offset it gets is that of the
    // instruction itself.
    if (emitter.hook) emitter.hook(emitter.hookOwner, emitter.Offset());
    emitter.code.WriteByte(opcode);
    // Popping more than the stack holds only marks the emitter; emission goes on. The test must
    // come before the depth changes, as it compares the pops with the depth the instruction starts
    // from.
    if (effect.pops > emitter.depth) emitter.faulty = true;
    emitter.depth += effect.Delta();
    emitter.maxDepth = std::max(emitter.maxDepth, emitter.depth);
}

// Only calls need the last two arguments, because what they pop and push depends on the function
// called. For an opcode without an instruction record the result is a default effect.
StackEffect EffectOf(Opcode opcode, int parameterCount = 0, bool returnsValue = false) {
    const InstructionInfo* info = GetInstructionInfo(opcode);
    return info ? GetStackEffect(*info, parameterCount, returnsValue) : StackEffect{};
}

}  // namespace

void EmitOpcode(CodeEmitter& emitter, Opcode opcode) { Begin(emitter, opcode, EffectOf(opcode)); }

// The operand takes the last four bytes written, which EmitJump counts on when it works out where
// to patch.
void EmitOpcodeInt32(CodeEmitter& emitter, Opcode opcode, int32_t operand) {
    Begin(emitter, opcode, EffectOf(opcode));
    emitter.code.WriteInt32(operand);
}

// A float travels as its bit pattern in an ordinary immediate push. The copy through memcpy keeps
// the bits, where a cast would convert the number, making 1.5 into 1.
void EmitPushFloat(CodeEmitter& emitter, float value) {
    int32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    EmitOpcodeInt32(emitter, OP_PushImm, bits);
}

void EmitOpcodeInt16(CodeEmitter& emitter, Opcode opcode, uint16_t operand) {
    Begin(emitter, opcode, EffectOf(opcode));
    emitter.code.WriteInt16(operand);
}

// The parameter count and the return flag are not written to the code; they only give the stack
// effect of the call.
void EmitOpcodeInt16Int16(CodeEmitter& emitter, Opcode opcode, uint16_t first, uint16_t second, int parameterCount,
                          bool returnsValue) {
    Begin(emitter, opcode, EffectOf(opcode, parameterCount, returnsValue));
    emitter.code.WriteInt16(first);
    emitter.code.WriteInt16(second);
}

// Writes the opcode, the 16-bit count and a table of zeros, and returns the offset of the table's
// first byte. Switch, Wait and On fill the table through patches, since most of its contents are
// code offsets found later.
std::size_t EmitOpcodeTable(CodeEmitter& emitter, Opcode opcode, uint16_t count, std::size_t tableBytes) {
    Begin(emitter, opcode, EffectOf(opcode));
    emitter.code.WriteInt16(count);
    const std::size_t table = emitter.Offset();
    static const uint8_t kZeros[64] = {};
    // Zeros go out in blocks of at most 64 bytes: a switch of 10 cases needs 84 bytes, written as
    // 64 and then 20.
    for (std::size_t left = tableBytes; left > 0;) {
        const std::size_t chunk = std::min(left, sizeof kZeros);
        emitter.code.Write(kZeros, chunk);
        left -= chunk;
    }
    return table;
}

// ---- Generated functions and classes -------------------------------------

GSCFunction::GSCFunction(GSFunctionSymbol* symbol) : symbol(symbol) {}

// The slots are kept as packed 32-bit values, and the count beside them must rise with each one
// added.
void GSCFunction::AddReferenceSlot(int32_t slot) {
    referenceSlots_.WriteInt32(slot);
    ++referenceSlotCount_;
}

void GSCClass::AddReferenceMember(int32_t slot) {
    referenceMembers_.WriteInt32(slot);
    ++referenceMemberCount_;
}

namespace {

// Widest values of the 16-bit operands.
constexpr int64_t kUnsigned16 = 65535;
// The signed range serves call offsets, function slots and the number of on statements; slots and
// pool indexes in operands use the unsigned one.
constexpr int64_t kSigned16Low = -32768;
constexpr int64_t kSigned16High = 32767;


// Values that are null-able references at run time, the null constant too.
bool IsReferenceOrNull(int32_t type) { return IsReferenceType(type) || type == TypeCode::Null; }

// Element arrays that hold references: string[] and the object or class arrays.
bool HoldsReferences(int32_t arrayType) {
    return arrayType == TypeCode::ArrayOffset + TypeCode::String || arrayType == TypeCode::ObjectArray;
}

void NoteLine(void* owner, std::size_t offset) {
    auto* function = static_cast<GSCFunction*>(owner);
    Utils::Array<LineEntry, 128>& lines = function->lines;
    const std::size_t count = lines.Count();
    // Only the last entry is compared, so a line that comes back later, as the step of a for loop
    // may, gets a second entry.
    if (count > 0 && lines[count - 1].line == function->line) return;
    // Double the room rather than step it, so long functions stay linear.
    if (count == lines.Capacity() && !lines.Reserve(count * 2)) function->emitter.faulty = true;
    if (!lines.Append(LineEntry{static_cast<int32_t>(offset), function->line})) function->emitter.faulty = true;
}

// Walks one unit and holds the state of the class and function being generated. Per-function state
// is dropped by EndFunction, while generated_ and failed_ last for the whole run.
class Generator {
public:
    Generator(GSCompilerContext& context, SourceUnit& unit) : context_(context), unit_(unit) {}

    bool Run();

private:
    // A code position that may be named before it is known. The offset means nothing until defined
    // is true.
    struct Label {
        bool defined = false;
        int32_t offset = 0;
    };
    // A jump written with a zero target. The operand is the position of its four target bytes; the
    // description and line are for the message printed when the label is never defined.
    struct PendingJump {
        std::size_t operand;
        int32_t label;
        const char* description;
        int32_t line;
    };
    // One case value with the code offset it leads to. The line is kept to report a duplicate,
    // which is found only after the body has been generated.
    struct Case {
        int32_t value;
        int32_t offset;
        int32_t line;
    };
    // A loop, switch or wait being generated: where its breaks and continues
    // go, and what its table collects.
    struct Construct {
        // The key by which Find matches a controller left in the tree by the checks.
        const SyntaxNode* statement = nullptr;
        int32_t breakLabel = -1;
        // Stays -1 for a switch, which has no place to continue at; JumpOut treats a jump to -1 as
        // an internal error.
        int32_t continueLabel = -1;
        std::vector<Case> cases;
        // Stays -1 until a default is met; the switch then sends unmatched values past its end.
        int32_t defaultOffset = -1;
        // The stack depth just before the wait instruction, from which each handler starts anew.
        int32_t waitDepth = 0;
        // Code offset of each on statement reached in the body, by its node.
        std::unordered_map<const SyntaxNode*, int32_t> handlers;
    };

    // Declarations.
    void Class(SyntaxNode* node);
    void Members(SyntaxNode* list);
    void Function(SyntaxNode* node);
    void BeginInitialiser();
    void EndFunction();

    // Statements.
    void Statements(SyntaxNode* first);
    void Statement(SyntaxNode* node);
    void LocalVariables(SyntaxNode* list);
    void Return(SyntaxNode* node);
    void If(SyntaxNode* node);
    void While(SyntaxNode* node);
    void For(SyntaxNode* node);
    void Switch(SyntaxNode* node);
    void CaseLabel(SyntaxNode* node);
    void Wait(SyntaxNode* node);
    void On(SyntaxNode* node);
    void JumpOut(SyntaxNode* node);
    void Goto(SyntaxNode* node);
    void LabelStatement(SyntaxNode* node);
    int32_t NamedLabel(const SyntaxNode* node);
    void StoreMessage(SyntaxNode* variable);

    // Expressions.
    bool Expression(SyntaxNode* node, bool used);
    // Generates an expression that must leave exactly one value on the stack.
    void Value(SyntaxNode* node);
    void Discard(SyntaxNode* node);
    void ValueOfList(SyntaxNode* first);
    void DiscardList(SyntaxNode* first);
    void ConditionList(SyntaxNode* first);
    void Constant(const SyntaxNode* node);
    void Identifier(const SyntaxNode* node);
    bool Operator(SyntaxNode* node, bool used);
    void Unary(SyntaxNode* node);
    void Slice(SyntaxNode* node);
    void ElementValue(SyntaxNode* node);
    void Bitwise(SyntaxNode* node);
    bool Call(SyntaxNode* node);
    void Arithmetic(SyntaxNode* node);
    void Compare(SyntaxNode* node);
    void Logical(SyntaxNode* node);
    bool Step(SyntaxNode* node, bool used);
    bool Assign(SyntaxNode* node, bool used);
    void Copy(SyntaxNode* node);
    void New(SyntaxNode* node);
    void Bound(SyntaxNode* bound);
    void StoreValue(SyntaxNode* value, int32_t type, const char* typeClass);

    // The parts an l-value store needs below the value (object, array and
    // index, array and bounds), and the store itself.
    enum class Place { Local, MyMember, Member, Element, Range, None };
    Place PlaceOf(const SyntaxNode* target) const;
    void TargetParts(SyntaxNode* target, Place place);
    void Store(const SyntaxNode* target, Place place, bool keep);

    // Conversions and truth values.
    void Convert(int32_t from, const char* fromClass, int32_t to, const char* toClass);
    void ToText(int32_t from);
    void Truth(int32_t type);
    void Condition(int32_t type);

    // Emission with range-checked operands.
    void Emit(Opcode opcode) { EmitOpcode(*emitter_, opcode); }
    void EmitLocal(Opcode opcode, int32_t slot);
    void EmitMember(Opcode opcode, int32_t slot);
    void EmitClass(Opcode opcode, const char* className);
    void EmitString(const char* text);
    std::size_t EmitJump(Opcode opcode);
    void PatchJump(std::size_t operand, std::size_t target);
    bool Fits(int64_t value, int64_t low, int64_t high, const char* what);
    int32_t PoolIndex(const char* text);
    int32_t Offset() const { return static_cast<int32_t>(emitter_->Offset()); }

    // Labels and jumps that wait for them.
    int32_t NewLabel();
    void DefineLabel(int32_t label);
    void JumpTo(int32_t label, const char* description, int32_t line);
    void ResolvePending();
    Construct* Find(const SyntaxNode* statement);

    // Temporary frame slots.
    int32_t AllocTemp();
    void FreeTemp(int32_t slot);

    void SetLine(const SyntaxNode* node);
    void Fail(const char* message);
    void InternalError() { Fail("Internal compiler error."); }

    GSCompilerContext& context_;
    SourceUnit& unit_;
    // Points at a record owned by the context's class list; null between classes.
    GSCClass* class_ = nullptr;
    GSCFunction* function_ = nullptr;  // null in the initialiser
    // Where code goes now: the current function's emitter or the class initialiser's. It is null
    // outside both, so nothing may be emitted before one is chosen.
    CodeEmitter* emitter_ = nullptr;
    int32_t line_ = 0;
    int32_t frameBase_ = 1;            // the first temporary slot
    int32_t* temporaries_ = nullptr;   // T of the function or initialiser
    // Which temporaries are taken, counted from frameBase_.
    bool tempInUse_[kTemporarySlots] = {};
    // A label is named by its index here, so entries are added but not removed until the function
    // ends.
    std::vector<Label> labels_;
    // The keys view the name text held by the tree and make no copy, so that text must stay in
    // place until EndFunction clears the map.
    std::unordered_map<std::string_view, int32_t> gotoLabels_;
    std::vector<PendingJump> pending_;
    // The open loops, switches and waits, innermost last.
    std::vector<Construct> constructs_;
    // Functions that already have a record, so that a repeated native prototype adds no second
    // one.
    std::unordered_set<const GSFunctionSymbol*> generated_;
    bool failed_ = false;
};

void Generator::Fail(const char* message) {
    unit_.Print("%s", message);
    failed_ = true;
}

// In a function the line is also handed to the record, where NoteLine reads it. The initialiser
// has no line table, so there only messages use the line.
void Generator::SetLine(const SyntaxNode* node) {
    line_ = node->line;
    if (function_) function_->line = node->line;
}

// Checks a value against an operand's range and names the limit that was crossed: for 0 to 65535,
// the value 70000 is reported against 65535 and -1 against 0. Callers may ignore the result and
// emit the cut-off value, because failed_ already makes the whole run fail.
bool Generator::Fits(int64_t value, int64_t low, int64_t high, const char* what) {
    if (value >= low && value <= high) return true;
    unit_.Report(line_, "%s %lld is beyond the limit of %lld, line %d.", what, static_cast<long long>(value),
                 static_cast<long long>(value < low ? low : high), line_);
    failed_ = true;
    return false;
}

void Generator::EmitLocal(Opcode opcode, int32_t slot) {
    Fits(slot, 0, kUnsigned16, "frame slot");
    EmitOpcodeInt16(*emitter_, opcode, static_cast<uint16_t>(slot));
}

void Generator::EmitMember(Opcode opcode, int32_t slot) {
    Fits(slot, 0, kUnsigned16, "member slot");
    EmitOpcodeInt16(*emitter_, opcode, static_cast<uint16_t>(slot));
}

// The operand is the class's reference index, not a name. When the class is unknown the
// instruction is still written, with operand 0, so the depth count and the code layout stay
// regular until the walk stops.
void Generator::EmitClass(Opcode opcode, const char* className) {
    const GSClassSymbol* cls = className ? context_.LookupClass(className) : nullptr;
    if (!cls) {
        InternalError();
        EmitOpcodeInt16(*emitter_, opcode, 0);
        return;
    }
    Fits(cls->referenceIndex, 0, kUnsigned16, "class reference");
    EmitOpcodeInt16(*emitter_, opcode, static_cast<uint16_t>(cls->referenceIndex));
}

// A null text is looked up as an empty one. A negative index is returned as it is, after the
// failure has been noted.
int32_t Generator::PoolIndex(const char* text) {
    const int32_t index = context_.strings.Index(text ? text : "");
    if (index < 0) InternalError();
    return index;
}

void Generator::EmitString(const char* text) {
    const int32_t index = PoolIndex(text);
    Fits(index, 0, kUnsigned16, "string index");
    EmitOpcodeInt16(*emitter_, OP_PushString, static_cast<uint16_t>(index));
}

// Writes a jump with a zero target and returns the position of that target. A jump whose opcode is
// at offset 20 has its operand at 21 to 24, so the offset afterwards is 25 and the result is 21.
std::size_t Generator::EmitJump(Opcode opcode) {
    EmitOpcodeInt32(*emitter_, opcode, 0);
    return emitter_->Offset() - 4;
}

// Targets are offsets from the start of the current code stream, not distances from the jump.
void Generator::PatchJump(std::size_t operand, std::size_t target) {
    emitter_->code.PatchInt32(operand, static_cast<int32_t>(target));
}

int32_t Generator::NewLabel() {
    labels_.push_back(Label{});
    return static_cast<int32_t>(labels_.size() - 1);
}

void Generator::DefineLabel(int32_t label) {
    Label& entry = labels_[static_cast<std::size_t>(label)];
    if (entry.defined) return;  // a label defined twice keeps its first place
    entry.defined = true;
    entry.offset = Offset();
}

// The jump is queued even when its label is already defined, so backward and forward jumps take
// one path and are filled in together by ResolvePending.
void Generator::JumpTo(int32_t label, const char* description, int32_t line) {
    pending_.push_back(PendingJump{EmitJump(OP_Jump), label, description, line});
}

void Generator::ResolvePending() {
    for (const PendingJump& jump : pending_) {
        const Label& label = labels_[static_cast<std::size_t>(jump.label)];
        if (label.defined) {
            PatchJump(jump.operand, static_cast<std::size_t>(label.offset));
            continue;
        }
        unit_.Report(jump.line, "%s, line %d", jump.description, jump.line);
        failed_ = true;
    }
}

// Searches from the innermost construct outwards, and gives null when the statement is not open.
// The pointer leads into the vector, so it must not be kept across the generation of a nested
// construct, which can move the entries.
Generator::Construct* Generator::Find(const SyntaxNode* statement) {
    for (auto it = constructs_.rbegin(); it != constructs_.rend(); ++it) {
        if (it->statement == statement) return &*it;
    }
    return nullptr;
}

// Takes the lowest free temporary and raises the recorded count to the most used at once. With
// frameBase_ 4 and the first one taken, the result is slot 5 and the count becomes at least 2.
// Gives -1 when all are in use, which callers must test.
int32_t Generator::AllocTemp() {
    for (int i = 0; i < kTemporarySlots; ++i) {
        if (tempInUse_[i]) continue;
        tempInUse_[i] = true;
        if (*temporaries_ < i + 1) *temporaries_ = i + 1;
        return frameBase_ + i;
    }
    return -1;
}

// Frees the slot for reuse but leaves the recorded count alone, since the frame must still have
// room for the peak.
void Generator::FreeTemp(int32_t slot) {
    const int32_t i = slot - frameBase_;
    if (i >= 0 && i < kTemporarySlots) tempInUse_[i] = false;
}

// ---- Declarations --------------------------------------------------------

bool Generator::Run() {
    // Only class declarations at the top level produce code; the loop ends at the first class that
    // fails.
    for (SyntaxNode* node = unit_.topLevel; node && !failed_; node = node->next) {
        if (node->nodeClass == NodeClass::Declaration && node->kind == DeclarationKind::Class) Class(node);
    }
    return !failed_;
}

// Makes the record of one class and generates its members and functions in source order. Member
// initialisers therefore run in the order they are declared, even with functions between them.
void Generator::Class(SyntaxNode* node) {
    const char* name = node->ClassName() ? node->ClassName()->value.text : nullptr;
    GSClassSymbol* cls = name ? context_.LookupClass(name) : nullptr;
    // The record is held here until the class list has taken the pointer; release comes only after
    // a successful push, so there is no moment without an owner.
    Ryn::Owned<GSCClass> generated = cls ? Ryn::MakeOwned<GSCClass>(cls) : nullptr;
    // Without room for its code the class stops the walk: going on would
    // make a record for every class left however little memory there is.
    if (!generated || generated->initialiser.code.Failed() || !context_.classList.PushBack(generated.get())) {
        InternalError();
        return;
    }
    class_ = generated.release();  // the context's class list owns it now
    for (SyntaxNode* declaration = node->FirstMember(); declaration && !failed_; declaration = declaration->next) {
        if (declaration->nodeClass != NodeClass::Declaration) continue;
        switch (declaration->kind) {
        case DeclarationKind::VariableList: Members(declaration); break;
        case DeclarationKind::Function:
        case DeclarationKind::Prototype: Function(declaration); break;
        default: break;
        }
    }
    // A class with no member initialisers keeps an empty initialiser, without even a return.
    // Otherwise the return is added once, after the last member, and the initialiser must be
    // chosen again because a function may have come in between.
    if (!failed_ && class_->initialiser.Offset() > 0) {
        BeginInitialiser();
        Emit(OP_Return);
    }
    class_ = nullptr;
    emitter_ = nullptr;
}

// Points the shared state at the class initialiser. It is called again for each initialised member
// and simply goes on at the end of the same code.
void Generator::BeginInitialiser() {
    function_ = nullptr;
    emitter_ = &class_->initialiser;
    // Slot 0 holds me in the initialiser too; it has no parameters or locals.
    frameBase_ = 1;
    // The count is not reset, so it ends up as the largest need of any member's initialiser.
    temporaries_ = &class_->initialiserTemporaries;
    std::fill(std::begin(tempInUse_), std::end(tempInUse_), false);
}

// Records which members hold references and generates the assignments of those that have an
// initialiser.
void Generator::Members(SyntaxNode* list) {
    if (list->flags & NodeFlag::Define) return;  // constants take no member word
    for (SyntaxNode* declarator = list->FirstDeclarator(); declarator && !failed_; declarator = declarator->next) {
        const bool reference = IsReferenceType(declarator->typeCode);
        // Done before the test for an initialiser, so a reference member without one is listed
        // too.
        if (reference) class_->AddReferenceMember(declarator->slot);
        SyntaxNode* initialiser = declarator->Initialiser();
        if (!initialiser) continue;
        BeginInitialiser();
        // The value is converted to the member's type and left on the stack, where the store below
        // takes it.
        StoreValue(initialiser, declarator->typeCode, declarator->typeClassName);
        EmitMember(reference ? OP_PopMyMemberRef : OP_PopMyMember, declarator->slot);
    }
}

// Generates one function definition or the record of a native. The symbol is looked up by the
// signature, so overloads with other parameters are not mixed up.
void Generator::Function(SyntaxNode* node) {
    const std::string name = BuildSignature(nullptr, node, false);
    GSSymbol* found = context_.Lookup(name.c_str(), class_->symbol, false, true);
    // The symbol must belong to this class itself: one found in another class would give the code
    // to the wrong function.
    if (!found || found->kind != SymbolKind::Function || found->owner != class_->symbol) {
        InternalError();
        return;
    }
    auto* symbol = static_cast<GSFunctionSymbol*>(found);
    const bool definition = node->kind == DeclarationKind::Function;
    const bool native = (symbol->flags & NodeFlag::Native) != 0;
    // A prototype of a script function gets no record of its own. If the symbol is still only
    // declared, no body was found for it and that is an error.
    if (!definition && !native) {
        if (!(symbol->flags & SymbolFlag::DeclaredOnly)) return;  // its definition follows
        unit_.Print("Function %s not implemented", symbol->linkName);
        failed_ = true;
        return;
    }
    if (definition && native) {
        unit_.Print("Native function %s has been implemented", symbol->linkName);
        failed_ = true;
        return;
    }

    // A native declared again by a second prototype has its one record.
    if (!generated_.insert(symbol).second) return;
    Ryn::Owned<GSCFunction> owned = Ryn::MakeOwned<GSCFunction>(symbol);
    if (owned->emitter.code.Failed() || !class_->functions.PushBack(owned.get())) {
        InternalError();
        return;
    }
    GSCFunction* function = owned.release();  // the class's function list owns it now
    // The function record keeps its slot as a signed 16-bit value.
    line_ = node->line;
    // The slot counts from the root of the class chain: 30 inherited slots and index 4 give 34. It
    // must fit a signed value, so 32767 is the last one allowed.
    Fits(class_->symbol->inheritedSlotCount + symbol->index, 0, kSigned16High, "function slot");
    // Runs for natives as well, so that their records also tell which parameters hold references.
    for (const SyntaxNode* parameter = node->FirstParameter(); parameter; parameter = parameter->next) {
        const SyntaxNode* type = parameter->ParameterType();
        if (type && IsReferenceType(type->op)) function->AddReferenceSlot(parameter->slot);
    }
    // A native ends here with a record but no code.
    if (!definition || failed_) return;

    function_ = function;
    emitter_ = &function->emitter;
    // Set before the body, so that the first instruction already gets a line entry.
    emitter_->hook = NoteLine;
    emitter_->hookOwner = function;
    // Temporaries follow me, the parameters and the locals: with 2 parameters and 3 locals, slots
    // 0 to 5 are taken and the first temporary is slot 6.
    frameBase_ = symbol->argumentWords + symbol->locals;  // P + L + 1
    temporaries_ = &function->temporaries;
    std::fill(std::begin(tempInUse_), std::end(tempInUse_), false);
    Statement(node->Body());
    // After a failure labels may be left undefined: only the first is told.
    if (!failed_) ResolvePending();
    EndFunction();
}

// Closes the function and drops its labels, jumps and constructs. Label names are thus local to a
// function, and a label index must not be used after this call.
void Generator::EndFunction() {
    if (function_) {
        // The symbol gets the final count of temporaries, which is known only once the whole body
        // has been generated.
        function_->symbol->temporaries = function_->temporaries;
        function_->emitter.hook = nullptr;
    }
    function_ = nullptr;
    emitter_ = nullptr;
    labels_.clear();
    gotoLabels_.clear();
    pending_.clear();
    constructs_.clear();
}

// ---- Statements ----------------------------------------------------------

void Generator::Statements(SyntaxNode* first) {
    // Stops as soon as something fails, so one fault does not set off messages from the statements
    // after it.
    for (SyntaxNode* node = first; node && !failed_; node = node->next) Statement(node);
}

// Generates one statement of any kind. A null node is accepted and gives no code.
void Generator::Statement(SyntaxNode* node) {
    if (!node) return;
    PrefetchAhead(node);
    PrefetchLinks(node);
    switch (node->nodeClass) {
    case NodeClass::Declaration:
        if (node->kind == DeclarationKind::VariableList) {
            LocalVariables(node);
        } else {
            InternalError();
        }
        return;
    // An expression used as a statement must leave the stack as it found it, which Discard sees
    // to.
    case NodeClass::Expression: Discard(node); return;
    case NodeClass::Statement: break;
    }
    // The line is set before any code, so instructions that belong to the statement itself carry
    // its line.
    SetLine(node);
    switch (node->kind) {
    case StatementKind::Return: Return(node); break;
    case StatementKind::Break:
    case StatementKind::Continue: JumpOut(node); break;
    case StatementKind::Goto: Goto(node); break;
    case StatementKind::For: For(node); break;
    case StatementKind::While: While(node); break;
    case StatementKind::Switch: Switch(node); break;
    case StatementKind::If: If(node); break;
    case StatementKind::Default:
    case StatementKind::Case: CaseLabel(node); break;
    case StatementKind::Label: LabelStatement(node); break;
    case StatementKind::Compound: Statements(node->FirstStatement()); break;
    case StatementKind::Wait: Wait(node); break;
    case StatementKind::On: On(node); break;
    default: InternalError(); break;
    }
}

// Gives the declared locals their initial values. Locals exist only in functions, so a list met in
// the initialiser is an internal error.
void Generator::LocalVariables(SyntaxNode* list) {
    if (!function_) {
        InternalError();
        return;
    }
    for (SyntaxNode* declarator = list->FirstDeclarator(); declarator && !failed_; declarator = declarator->next) {
        const bool reference = IsReferenceType(declarator->typeCode);
        // Reference slots are recorded whether or not the variable has an initialiser; a variable
        // without one gets no store instruction here.
        if (reference) function_->AddReferenceSlot(declarator->slot);
        SyntaxNode* initialiser = declarator->Initialiser();
        if (!initialiser) continue;
        StoreValue(initialiser, declarator->typeCode, declarator->typeClassName);
        EmitLocal(reference ? OP_PopLocalRef : OP_PopLocal, declarator->slot);
    }
}

// Returns the last value of the list after running the others for their effects. An empty return
// emits the plain return instruction.
void Generator::Return(SyntaxNode* node) {
    if (!function_) {
        InternalError();
        return;
    }
    if (!node->ReturnValue()) {
        Emit(OP_Return);
        return;
    }
    ValueOfList(node->ReturnValue());
    const GSFunctionSymbol* function = function_->symbol;
    const SyntaxNode* value = LastInChain(node->ReturnValue());
    // A value of a derived class leaves as the declared class's view of it.
    if (function->typeCode == TypeCode::Object && function->returnClassName && value->typeCode == TypeCode::Object &&
        !SameText(value->typeClassName, function->returnClassName))
        EmitClass(OP_Cast, function->returnClassName);
    // The function's declared type picks the instruction, not the type of the value, so returning
    // null from a function of a reference type still uses the reference form.
    Emit(IsReferenceType(function->typeCode) ? OP_ReturnRef : OP_ReturnValue);
}

// The jump past the then part is patched once that part has been generated. With an else part a
// second jump closes the then part, and the first one must land after it, at the start of the else
// part.
void Generator::If(SyntaxNode* node) {
    ConditionList(node->Condition());
    const std::size_t skip = EmitJump(OP_JumpIfZero);
    Statements(node->Then());
    if (!node->Else()) {
        PatchJump(skip, emitter_->Offset());
        return;
    }
    const std::size_t end = EmitJump(OP_Jump);
    PatchJump(skip, emitter_->Offset());
    Statements(node->Else());
    PatchJump(end, emitter_->Offset());
}

// The condition is generated at the top and a plain jump at the end leads back to it. A continue
// goes to the condition as well, so it is tested again.
void Generator::While(SyntaxNode* node) {
    Construct loop;
    loop.statement = node;
    loop.continueLabel = NewLabel();
    loop.breakLabel = NewLabel();
    const int32_t start = Offset();
    DefineLabel(loop.continueLabel);
    ConditionList(node->Condition());
    const std::size_t exit = EmitJump(OP_JumpIfZero);
    const int32_t breakLabel = loop.breakLabel;
    // Opened only around the body: breaks and continues in it look the loop up by its statement,
    // and the entry must be gone before an outer construct is finished.
    constructs_.push_back(std::move(loop));
    Statements(node->Body());
    constructs_.pop_back();
    EmitOpcodeInt32(*emitter_, OP_Jump, start);
    // The failed condition and a break land on the same offset, just after the jump back.
    PatchJump(exit, emitter_->Offset());
    DefineLabel(breakLabel);
}

// The initial part runs once, before the offset the loop returns to. The order in the code is
// condition, body, step, jump back.
void Generator::For(SyntaxNode* node) {
    DiscardList(node->Initial());
    Construct loop;
    loop.statement = node;
    loop.continueLabel = NewLabel();
    loop.breakLabel = NewLabel();
    const int32_t start = Offset();
    if (node->Condition()) {
        ConditionList(node->Condition());
    } else {
        // A missing condition counts as true: the pushed 1 is taken by the same jump that a real
        // condition would feed, and that jump is then not followed.
        Emit(OP_PushOne);
    }
    const std::size_t exit = EmitJump(OP_JumpIfZero);
    const int32_t continueLabel = loop.continueLabel;
    const int32_t breakLabel = loop.breakLabel;
    constructs_.push_back(std::move(loop));
    Statements(node->Body());
    constructs_.pop_back();
    // Defined after the body and before the step, so a continue still runs the step. Defined at
    // the start as in While, it would skip it.
    DefineLabel(continueLabel);
    DiscardList(node->Step());
    EmitOpcodeInt32(*emitter_, OP_Jump, start);
    PatchJump(exit, emitter_->Offset());
    DefineLabel(breakLabel);
}

// Generates the value, the jump table and then the body, which fills the construct with its cases.
// The table is written sorted once all offsets are known.
void Generator::Switch(SyntaxNode* node) {
    ValueOfList(node->SwitchValue());
    int64_t count = 0;
    for (const SyntaxNode* member = node->nextLabel; member; member = member->nextLabel) {
        // The chain also holds the default, which has its own place in the table and must not be
        // counted.
        if (IsStatement(member, StatementKind::Case)) ++count;
    }
    Fits(count, 0, kUnsigned16, "switch case count");
    const auto n = static_cast<std::size_t>(count);
    // The table is n values, n offsets and one default offset, 4 bytes each. For 2 cases it has 20
    // bytes: values at 0 and 4, offsets at 8 and 12, the default at 16.
    const std::size_t table = EmitOpcodeTable(*emitter_, OP_Switch, static_cast<uint16_t>(count), 8 * n + 4);

    Construct construct;
    construct.statement = node;
    construct.breakLabel = NewLabel();
    construct.cases.reserve(n);
    constructs_.push_back(std::move(construct));
    Statements(node->Body());
    // Moved out before the pop, since the collected cases are still needed.
    Construct done = std::move(constructs_.back());
    constructs_.pop_back();
    DefineLabel(done.breakLabel);
    if (failed_) return;
    // Space was set aside for n cases by counting the chain; the body must have produced the same
    // number, or the patches below would not match the table.
    if (done.cases.size() != n) {
        InternalError();
        return;
    }

    // The default stays apart from the values: any int is a valid case.
    std::stable_sort(done.cases.begin(), done.cases.end(),
                     [](const Case& a, const Case& b) { return a.value < b.value; });
    for (std::size_t i = 1; i < n; ++i) {
        if (done.cases[i].value != done.cases[i - 1].value) continue;
        unit_.Report(done.cases[i].line, "case has duplicate value, line %d", done.cases[i].line);
        failed_ = true;
    }
    if (failed_) return;
    GrowingStream& code = emitter_->code;
    for (std::size_t i = 0; i < n; ++i) {
        // Values and offsets are in two parallel runs: case 5 at offset 40 and case 2 at offset 60
        // become the values 2, 5 followed by the offsets 60, 40.
        code.PatchInt32(table + 4 * i, done.cases[i].value);
        code.PatchInt32(table + 4 * (n + i), done.cases[i].offset);
    }
    const int32_t end = Offset();
    // Without a default, unmatched values go to the end, which is also where a break lands.
    code.PatchInt32(table + 8 * n, done.defaultOffset >= 0 ? done.defaultOffset : end);
}

// Emits nothing, it only notes the current offset. Control therefore runs from one case into the
// next unless a break stands between them.
void Generator::CaseLabel(SyntaxNode* node) {
    Construct* owner = Find(node->value.controller);
    if (!owner) {
        InternalError();
        return;
    }
    if (node->kind == StatementKind::Default) {
        owner->defaultOffset = Offset();
        return;
    }
    const SyntaxNode* value = node->CaseValue();
    // The checks fold case values, so anything but a constant node here means the tree is not as
    // expected.
    if (!IsExpression(value, ExpressionKind::Constant)) {
        InternalError();
        return;
    }
    owner->cases.push_back(Case{value->value.number, Offset(), node->line});
}

// Generates the wait instruction, then the body with its handlers, and last fills the table with
// the message names and handler offsets.
void Generator::Wait(SyntaxNode* node) {
    std::vector<const SyntaxNode*> clauses;
    for (const SyntaxNode* member = node->nextLabel; member; member = member->nextLabel) clauses.push_back(member);
    Fits(static_cast<int64_t>(clauses.size()), 0, kSigned16High, "on statement count");
    const std::size_t n = clauses.size();

    Construct construct;
    construct.statement = node;
    construct.continueLabel = NewLabel();
    construct.breakLabel = NewLabel();
    // Taken before the wait instruction is emitted, so it is the depth that must hold again after
    // the statement.
    construct.waitDepth = emitter_->depth;
    // Lies on the wait instruction itself, so a continue in a handler waits again.
    DefineLabel(construct.continueLabel);
    // The table is n pairs of 16-bit string indexes followed by n handler offsets. For 2 on
    // statements it has 16 bytes: pairs at 0 and 4, offsets at 8 and 12.
    const std::size_t table = EmitOpcodeTable(*emitter_, OP_Wait, static_cast<uint16_t>(n), 8 * n);
    constructs_.push_back(std::move(construct));
    Statements(node->Body());
    Construct done = std::move(constructs_.back());
    constructs_.pop_back();
    // Handlers are laid out one after another but only one runs, so the depth counted through them
    // is replaced by the depth before the wait.
    emitter_->depth = done.waitDepth;
    DefineLabel(done.breakLabel);
    if (failed_) return;

    GrowingStream& code = emitter_->code;
    for (std::size_t i = 0; i < n; ++i) {
        const SyntaxNode* clause = clauses[i];
        const auto handler = done.handlers.find(clause);
        // Each on statement in the chain must have been reached while the body was generated,
        // otherwise there is no offset to put in the table.
        if (handler == done.handlers.end() || !clause->Major() || !clause->Minor()) {
            InternalError();
            return;
        }
        // A range message from the checks below should name the on statement, not the last line of
        // the body.
        line_ = clause->line;
        const int32_t major = PoolIndex(clause->Major()->value.text);
        const int32_t minor = PoolIndex(clause->Minor()->value.text);
        Fits(major, 0, kUnsigned16, "string index");
        Fits(minor, 0, kUnsigned16, "string index");
        code.PatchInt16(table + 4 * i, static_cast<uint16_t>(major));
        code.PatchInt16(table + 4 * i + 2, static_cast<uint16_t>(minor));
        code.PatchInt32(table + 4 * n + 4 * i, handler->second);
    }
}

// Starts a handler. One inside a wait only registers its offset, since Wait writes the table; one
// on its own emits a wait for a single message first.
void Generator::On(SyntaxNode* node) {
    if (!node->Major() || !node->Minor()) {
        InternalError();
        return;
    }
    int32_t base;
    if (node->value.controller) {
        Construct* wait = Find(node->value.controller);
        if (!wait) {
            InternalError();
            return;
        }
        // A handler that runs off its end leaves the wait.
        if (!wait->handlers.empty()) JumpTo(wait->breakLabel, "Break", node->line);
        // Registered after the jump above, so that a message enters at the handler and not at the
        // jump that ends the previous one.
        wait->handlers.emplace(node, Offset());
        base = wait->waitDepth;
    } else {
        // An on outside any wait waits for its own message.
        const int32_t major = PoolIndex(node->Major()->value.text);
        const int32_t minor = PoolIndex(node->Minor()->value.text);
        Fits(major, 0, kUnsigned16, "string index");
        Fits(minor, 0, kUnsigned16, "string index");
        base = emitter_->depth;
        const std::size_t table = EmitOpcodeTable(*emitter_, OP_Wait, 1, 8);
        GrowingStream& code = emitter_->code;
        code.PatchInt16(table, static_cast<uint16_t>(major));
        code.PatchInt16(table + 2, static_cast<uint16_t>(minor));
        // The handler begins right after the table, so the current offset is its address.
        code.PatchInt32(table + 4, Offset());
    }
    // The handler starts with the message on the stack.
    emitter_->depth = base + 1;
    // The message is put there by the wait and not by an instruction of this path, so Begin does
    // not see it and the maximum must be raised by hand.
    emitter_->maxDepth = std::max(emitter_->maxDepth, emitter_->depth);
    if (node->MessageVariable()) {
        StoreMessage(node->MessageVariable());
    } else {
        // A message nobody wants still has to leave the stack. Either branch brings the depth back
        // to base.
        Emit(OP_PopRef);
    }
}

// Stores the message on top of the stack into the variable named by the on statement, viewed first
// as that variable's class if it has one.
void Generator::StoreMessage(SyntaxNode* variable) {
    if (variable->typeClassName) EmitClass(OP_Cast, variable->typeClassName);
    const Place place = PlaceOf(variable);
    switch (place) {
    case Place::Local:
    case Place::MyMember: Store(variable, place, false); return;
    case Place::Member:
    case Place::Element: {
        // The object or array goes below the value: the message waits in a
        // temporary meanwhile (moved as a word, its count with it).
        const int32_t temporary = AllocTemp();
        if (temporary < 0) {
            InternalError();
            return;
        }
        // From here the message is off the stack, so the object, or the array and index, can be
        // pushed first and the message loaded above them in the order Store needs.
        EmitLocal(OP_PopLocal, temporary);
        TargetParts(variable, place);
        EmitLocal(OP_LoadLocal, temporary);
        FreeTemp(temporary);
        Store(variable, place, false);
        return;
    }
    default: InternalError(); return;
    }
}

// The target comes from the controller the checks attached, not from the innermost construct, so a
// continue inside a switch reaches the loop around it.
void Generator::JumpOut(SyntaxNode* node) {
    const Construct* owner = Find(node->value.controller);
    if (!owner) {
        InternalError();
        return;
    }
    const bool isBreak = node->kind == StatementKind::Break;
    const int32_t label = isBreak ? owner->breakLabel : owner->continueLabel;
    if (label < 0) {
        InternalError();
        return;
    }
    JumpTo(label, isBreak ? "Break" : "Continue", node->line);
}

// Gives the label index of a name within the current function. Goto and label statements both come
// through here, so either may be met first.
int32_t Generator::NamedLabel(const SyntaxNode* node) {
    const char* name = node->LabelName() ? node->LabelName()->value.text : nullptr;
    if (!name) {
        InternalError();
        return -1;
    }
    const auto [entry, added] = gotoLabels_.try_emplace(name, 0);
    if (added) entry->second = NewLabel();  // made by its first mention
    return entry->second;
}

void Generator::Goto(SyntaxNode* node) {
    const int32_t label = NamedLabel(node);
    if (label >= 0) JumpTo(label, "no matching label", node->line);
}

void Generator::LabelStatement(SyntaxNode* node) {
    const int32_t label = NamedLabel(node);
    if (label >= 0) DefineLabel(label);
}

// ---- Expressions ---------------------------------------------------------

void Generator::Value(SyntaxNode* node) {
    // A false result means that the node left nothing on the stack, as a void call does. After an
    // earlier failure it is expected and gets no second message.
    if (!Expression(node, true) && !failed_) InternalError();
}

// Generates an expression for its effects only. An unused assignment already stored with a popping
// instruction and needs nothing more, while an unused call that returns an int is followed by a
// pop.
void Generator::Discard(SyntaxNode* node) {
    if (!Expression(node, false)) return;
    Emit(IsReferenceType(node->typeCode) ? OP_PopRef : OP_Pop);
}

// For a comma list: each part but the last is run and dropped, and the last one gives the value.
// An empty list has no value and is an internal error.
void Generator::ValueOfList(SyntaxNode* first) {
    SyntaxNode* node = first;
    for (; node && node->next; node = node->next) Discard(node);
    if (node) {
        Value(node);
    } else {
        InternalError();
    }
}

// Unlike ValueOfList this accepts an empty list, as a for statement may lack its initial or step
// part.
void Generator::DiscardList(SyntaxNode* first) {
    for (SyntaxNode* node = first; node; node = node->next) Discard(node);
}

// Leaves a word that a conditional jump can test; the type of the last expression decides which
// conversion that takes.
void Generator::ConditionList(SyntaxNode* first) {
    ValueOfList(first);
    if (const SyntaxNode* last = LastInChain(first)) Condition(last->typeCode);
}

// True when the node left a value on the stack (false for void and for an
// expression that stored its value with a popping store because it is not
// used).
bool Generator::Expression(SyntaxNode* node, bool used) {
    if (!node || failed_) return false;
    PrefetchAhead(node);
    PrefetchLinks(node);
    // Each node sets its own line, so an expression that spans several lines gets matching entries
    // in the line table.
    SetLine(node);
    if (node->nodeClass != NodeClass::Expression) {
        InternalError();
        return false;
    }
    switch (node->kind) {
    case ExpressionKind::Constant: Constant(node); return true;
    case ExpressionKind::Identifier: Identifier(node); return true;
    case ExpressionKind::Call: return Call(node);
    // Slot 0 of the frame holds me in functions and in the initialiser.
    case ExpressionKind::Me: EmitLocal(OP_LoadLocalRef, 0); return true;
    case ExpressionKind::Null: Emit(OP_PushZero); return true;
    case ExpressionKind::Operator: return Operator(node, used);
    default: InternalError(); return false;
    }
}

void Generator::Constant(const SyntaxNode* node) {
    switch (node->op) {
    case ConstantType::Bool:
        // Other code takes a bool to be exactly 0 or 1: Truth and the conversion to int leave it
        // untouched. Any other number is therefore refused here.
        if (node->value.number != 0 && node->value.number != 1) {
            Fail("Compiler error GEC");
            return;
        }
        [[fallthrough]];
    case ConstantType::Int:
        // The two commonest constants have opcodes without an operand, 1 byte in place of the 5 of
        // an immediate push.
        if (node->value.number == 0) {
            Emit(OP_PushZero);
        } else if (node->value.number == 1) {
            Emit(OP_PushOne);
        } else {
            EmitOpcodeInt32(*emitter_, OP_PushImm, node->value.number);
        }
        return;
    case ConstantType::Float: {
        float value;
        // The node keeps the float as raw bits, which are copied and not converted.
        std::memcpy(&value, &node->value.bits, sizeof value);
        EmitPushFloat(*emitter_, value);
        return;
    }
    case ConstantType::String: EmitString(node->value.text); return;
    default: Fail("Compiler error GEC"); return;
    }
}

// Reads a class, a local or a member of me. The class mark is tested first and the local mark
// before the l-value mark, in the same order as PlaceOf, so that loads and stores agree on where a
// variable lives.
void Generator::Identifier(const SyntaxNode* node) {
    const bool reference = IsReferenceType(node->typeCode);
    if (node->flags & CheckMark::StaticClass) {
        EmitClass(OP_PushStatic, node->typeClassName);
    } else if (node->flags & CheckMark::Local) {
        EmitLocal(reference ? OP_LoadLocalRef : OP_LoadLocal, node->slot);
    } else if (node->flags & CheckMark::LValue) {
        EmitMember(reference ? OP_GetMyMemberRef : OP_GetMyMember, node->slot);
    } else {
        InternalError();
    }
}

// Chooses the generator for an operator and passes on whether a value was left. Only steps and
// assignments look at used; copy leaves nothing in either case.
bool Generator::Operator(SyntaxNode* node, bool used) {
    switch (node->op) {
    case OperatorCode::PostDecrement:
    case OperatorCode::PostIncrement:
    case OperatorCode::PreDecrement:
    case OperatorCode::PreIncrement: return Step(node, used);
    case OperatorCode::Member:
        Value(node->Object());
        EmitMember(IsReferenceType(node->typeCode) ? OP_GetMemberRef : OP_GetMember, node->slot);
        return true;
    case OperatorCode::Plus:
    case OperatorCode::Negate:
    case OperatorCode::Not:
    case OperatorCode::Complement: Unary(node); return true;
    case OperatorCode::Range: Slice(node); return true;
    case OperatorCode::Index: ElementValue(node); return true;
    case OperatorCode::Cast: {
        SyntaxNode* operand = node->Operand();
        Value(operand);
        Convert(operand->typeCode, operand->typeClassName, node->typeCode, node->typeClassName);
        return true;
    }
    case OperatorCode::Multiply:
    case OperatorCode::Divide:
    case OperatorCode::Modulo:
    case OperatorCode::Add:
    case OperatorCode::Subtract: Arithmetic(node); return true;
    case OperatorCode::ShiftLeft:
    case OperatorCode::ShiftRight:
    case OperatorCode::BitAnd:
    case OperatorCode::BitXor:
    case OperatorCode::BitOr: Bitwise(node); return true;
    case OperatorCode::Less:
    case OperatorCode::Greater:
    case OperatorCode::LessEqual:
    case OperatorCode::GreaterEqual:
    case OperatorCode::Equal:
    case OperatorCode::NotEqual: Compare(node); return true;
    case OperatorCode::And:
    case OperatorCode::Or: Logical(node); return true;
    case OperatorCode::Assign: return Assign(node, used);
    case OperatorCode::Size: {
        SyntaxNode* operand = node->Operand();
        Value(operand);
        Emit(operand->typeCode == TypeCode::String ? OP_StringSize : OP_ArraySize);
        return true;
    }
    case OperatorCode::IsClass: {
        Value(node->Object());
        const SyntaxNode* tested = node->TestedClass();
        // A missing class name goes on as null, which EmitClass turns into an internal error.
        EmitClass(OP_IsClass, tested ? tested->value.text : nullptr);
        return true;
    }
    case OperatorCode::Copy: Copy(node); return false;
    case OperatorCode::New: New(node); return true;
    default: InternalError(); return false;
    }
}

void Generator::Unary(SyntaxNode* node) {
    SyntaxNode* operand = node->Operand();
    const int32_t type = node->typeCode;
    Value(operand);
    switch (node->op) {
    // The operand's value is already the result.
    case OperatorCode::Plus: return;
    case OperatorCode::Negate:
        if (type == TypeCode::Int) {
            Emit(OP_NegInt);
        } else if (type == TypeCode::Float) {
            Emit(OP_NegFloat);
        } else {
            Fail("Compiler error GEOUM");
        }
        return;
    case OperatorCode::Not:
        // The operand's type decides here, not the node's. A float needs its own test because -0.0
        // counts as zero although its bits are not all zero, and a reference is true when it is
        // not null.
        if (operand->typeCode == TypeCode::Float) {
            Emit(OP_NotFloat);
        } else if (IsReferenceOrNull(operand->typeCode)) {
            Emit(OP_IsNull);
        } else {
            Emit(OP_Not);
        }
        return;
    default: Emit(OP_BitNot); return;
    }
}

// Pushes the array or string, then the upper bound, then the lower one. TargetParts pushes a range
// in the same order when it is assigned to.
void Generator::Slice(SyntaxNode* node) {
    SyntaxNode* array = node->Array();
    Value(array);
    Bound(node->Upper());
    Bound(node->Lower());
    Emit(array->typeCode == TypeCode::String ? OP_StringSlice
         : HoldsReferences(array->typeCode)  ? OP_RefArraySlice
                                             : OP_ArraySlice);
}

// The container's type picks the instruction, so that an element which is a reference is read as
// one.
void Generator::ElementValue(SyntaxNode* node) {
    SyntaxNode* array = node->Array();
    Value(array);
    Value(node->Subscript());
    Emit(array->typeCode == TypeCode::String ? OP_StringGetChar
         : HoldsReferences(array->typeCode)  ? OP_ArrayGetRef
                                             : OP_ArrayGet);
}

// Both operands are used as plain words, with no conversion emitted here.
void Generator::Bitwise(SyntaxNode* node) {
    Value(node->Left());
    Value(node->Right());
    switch (node->op) {
    case OperatorCode::ShiftLeft: Emit(OP_Shl); break;
    case OperatorCode::ShiftRight: Emit(OP_Shr); break;
    case OperatorCode::BitAnd: Emit(OP_And); break;
    case OperatorCode::BitXor: Emit(OP_Xor); break;
    default: Emit(OP_Or); break;
    }
}

void Generator::Bound(SyntaxNode* bound) {
    if (bound) {
        Value(bound);
    } else {
        EmitOpcodeInt32(*emitter_, OP_PushImm, -1);  // an omitted bound
    }
}

// Pushes the object, then the arguments from left to right, and emits the call. The object thus
// lies below the arguments; a call without "." is made on me.
bool Generator::Call(SyntaxNode* node) {
    SyntaxNode* callee = node->Callee();
    if (!callee) {
        InternalError();
        return false;
    }
    SetLine(callee);
    // The call to the parent's version is recognised by the callee's name. Its instruction has no
    // slot operand, so it is handled apart from the others.
    const bool inherited = IsExpression(callee, ExpressionKind::Identifier) && callee->value.text &&
                           std::strcmp(callee->value.text, "inherited") == 0;
    if (IsOperator(callee, OperatorCode::Member)) {
        Value(callee->Object());
    } else {
        EmitLocal(OP_LoadLocalRef, 0);  // me
    }
    int64_t parameters = 0;
    for (SyntaxNode* argument = node->FirstArgument(); argument; argument = argument->next, ++parameters) Value(argument);
    const bool returnsValue = node->typeCode != TypeCode::Void;
    // Counted from the top word down to the object: with 2 arguments on the stack the operand is
    // -2.
    const int64_t at = -parameters;
    Fits(at, kSigned16Low, kSigned16High, "call offset");
    const auto atOperand = static_cast<uint16_t>(static_cast<int16_t>(at));
    const int count = static_cast<int>(parameters);
    if (inherited) {
        // Begin is called directly, as no emit helper takes one 16-bit operand together with a
        // parameter count.
        Begin(*emitter_, OP_CallInherited, EffectOf(OP_CallInherited, count, returnsValue));
        emitter_->code.WriteInt16(atOperand);
        return returnsValue;
    }
    Fits(node->slot, 0, kUnsigned16, "virtual-table slot");
    // The native flag is tested first, so it wins if a function also carries the thread flag.
    const Opcode opcode = (node->flags & NodeFlag::Native)   ? OP_CallNative
                          : (node->flags & NodeFlag::Thread) ? OP_StartThread
                                                             : OP_Call;
    EmitOpcodeInt16Int16(*emitter_, opcode, atOperand, static_cast<uint16_t>(node->slot), count, returnsValue);
    // Starting a thread leaves no value for the caller, whatever return type the function
    // declares.
    return returnsValue && opcode != OP_StartThread;
}

// The type of the result chooses between text, float and int instructions. Each operand is
// converted right after it is pushed, while it is still on top of the stack.
void Generator::Arithmetic(SyntaxNode* node) {
    SyntaxNode* left = node->Left();
    SyntaxNode* right = node->Right();
    const int32_t type = node->typeCode;
    if (type == TypeCode::String) {
        Value(left);
        // For "n" + 5 the code is push string, push 5, int to string, concat.
        ToText(left->typeCode);
        Value(right);
        ToText(right->typeCode);
        Emit(OP_StringConcat);
        return;
    }
    const bool real = type == TypeCode::Float;
    const auto operand = [&](SyntaxNode* side) {
        Value(side);
        // For 2 * 1.5 the code is push 2, int to float, push 1.5, multiply floats.
        if (real && side->typeCode != TypeCode::Float) Emit(OP_IntToFloat);
    };
    operand(left);
    operand(right);
    switch (node->op) {
    case OperatorCode::Multiply: Emit(real ? OP_MulFloat : OP_MulInt); break;
    case OperatorCode::Divide: Emit(real ? OP_DivFloat : OP_DivInt); break;
    case OperatorCode::Modulo: Emit(real ? OP_ModFloat : OP_ModInt); break;
    case OperatorCode::Add: Emit(real ? OP_AddFloat : OP_AddInt); break;
    default: Emit(real ? OP_SubFloat : OP_SubInt); break;
    }
}

// Works in two steps: a compare instruction for the kind of operands leaves a result word, and a
// second instruction turns that into 0 or 1 for the operator.
void Generator::Compare(SyntaxNode* node) {
    SyntaxNode* left = node->Left();
    SyntaxNode* right = node->Right();
    const int32_t a = left->typeCode;
    const int32_t b = right->typeCode;
    enum class Kind { Text, Real, Reference, Integer };
    // The order of the tests matters: one string operand makes it a text compare, then one float a
    // float compare, then one reference or null a reference compare. An int against a float is
    // thus compared as floats.
    const Kind kind = (a == TypeCode::String || b == TypeCode::String) ? Kind::Text
                      : (a == TypeCode::Float || b == TypeCode::Float) ? Kind::Real
                      : (IsReferenceOrNull(a) || IsReferenceOrNull(b)) ? Kind::Reference
                                                                       : Kind::Integer;
    const auto operand = [&](SyntaxNode* side) {
        Value(side);
        // Null beside a string is passed on unconverted, because ToText has no text for null and
        // would fail.
        if (kind == Kind::Text && side->typeCode != TypeCode::String && side->typeCode != TypeCode::Null)
            ToText(side->typeCode);
        if (kind == Kind::Real && side->typeCode != TypeCode::Float) Emit(OP_IntToFloat);
    };
    operand(left);
    operand(right);
    switch (kind) {
    case Kind::Text: Emit(OP_StringCompare); break;
    case Kind::Real: Emit(OP_CmpFloat); break;
    case Kind::Reference: Emit(OP_CompareRef); break;
    case Kind::Integer: Emit(OP_CmpInt); break;
    }
    switch (node->op) {
    case OperatorCode::Less: Emit(OP_SetLess); break;
    case OperatorCode::Greater: Emit(OP_SetGreater); break;
    case OperatorCode::LessEqual: Emit(OP_SetLessEqual); break;
    case OperatorCode::GreaterEqual: Emit(OP_SetGreaterEqual); break;
    // A compare result of zero means equal, so negating it gives 1 for equal and 0 for different;
    // not-equal takes the truth of the result instead.
    case OperatorCode::Equal: Emit(OP_Not); break;
    default: Emit(OP_ToBool); break;
    }
}

void Generator::Logical(SyntaxNode* node) {
    // Both operands become truth values, so the result is 0 or 1 whichever
    // operand decides it.
    Value(node->Left());
    Truth(node->Left()->typeCode);
    // The jump keeps the left value, which is then the result. For 0 && x the 0 stays and x is not
    // run.
    const std::size_t end = EmitJump(node->op == OperatorCode::And ? OP_JumpIfZeroKeep : OP_JumpIfNotZeroKeep);
    // The left value did not decide, so it makes way for the right one. Both paths reach the end
    // with one value on the stack.
    Emit(OP_Pop);
    Value(node->Right());
    Truth(node->Right()->typeCode);
    PatchJump(end, emitter_->Offset());
}

// Tells what kind of storage an l-value is, which decides both what TargetParts pushes and which
// instruction Store picks. Anything that cannot be stored to gives None, a class name included.
Generator::Place Generator::PlaceOf(const SyntaxNode* target) const {
    if (!target || target->nodeClass != NodeClass::Expression) return Place::None;
    if (target->kind == ExpressionKind::Identifier) {
        if (target->flags & CheckMark::StaticClass) return Place::None;
        if (target->flags & CheckMark::Local) return Place::Local;
        return (target->flags & CheckMark::LValue) ? Place::MyMember : Place::None;
    }
    if (target->kind != ExpressionKind::Operator) return Place::None;
    switch (target->op) {
    case OperatorCode::Member: return Place::Member;
    case OperatorCode::Index: return Place::Element;
    case OperatorCode::Range: return Place::Range;
    default: return Place::None;
    }
}

// Pushes what must lie below the value, so it has to run before the value is generated. Locals and
// members of me are reached through their slot alone and push nothing.
void Generator::TargetParts(SyntaxNode* target, Place place) {
    switch (place) {
    case Place::Member: Value(target->Object()); return;
    case Place::Element:
        Value(target->Array());
        Value(target->Subscript());
        return;
    case Place::Range:
        Value(target->Array());
        Bound(target->Upper());
        Bound(target->Lower());
        return;
    default: return;
    }
}

// Takes the value on top of the stack and the parts below it. With keep the value stays for an
// enclosing expression, otherwise it is popped.
void Generator::Store(const SyntaxNode* target, Place place, bool keep) {
    const bool reference = IsReferenceType(target->typeCode);
    switch (place) {
    case Place::Local:
        EmitLocal(reference ? (keep ? OP_StoreLocalRef : OP_PopLocalRef) : (keep ? OP_StoreLocal : OP_PopLocal),
                  target->slot);
        return;
    case Place::MyMember:
        EmitMember(reference ? (keep ? OP_StoreMyMemberRef : OP_PopMyMemberRef)
                             : (keep ? OP_StoreMyMember : OP_PopMyMember),
                   target->slot);
        return;
    case Place::Member:
        EmitMember(reference ? (keep ? OP_StoreMemberRef : OP_PopMemberRef) : (keep ? OP_StoreMember : OP_PopMember),
                   target->slot);
        return;
    case Place::Element:
    case Place::Range: {
        // By container: a string, an array of references, any other array;
        // each {pop, store}.
        static constexpr Opcode kStores[2][3][2] = {
            {{OP_StringPopChar, OP_StringStoreChar}, {OP_ArrayPopRef, OP_ArrayStoreRef}, {OP_ArrayPop, OP_ArrayStore}},
            {{OP_StringPopRange, OP_StringStoreRange},
             {OP_RefArrayPopRange, OP_RefArrayStoreRange},
             {OP_ArrayPopRange, OP_ArrayStoreRange}},
        };
        // For elements and ranges the container's type counts, not the target's: a character of a
        // string has an instruction of its own.
        const int32_t container = target->Array()->typeCode;
        const int kind = container == TypeCode::String ? 0 : HoldsReferences(container) ? 1 : 2;
        // A range of a string whose value is kept selects [1][0][1], which is OP_StringStoreRange.
        Emit(kStores[place == Place::Range ? 1 : 0][kind][keep ? 1 : 0]);
        return;
    }
    case Place::None: InternalError(); return;
    }
}

// Strings are mutable: one that another variable, member, element, call or
// cast may still hold is copied before it is stored.
void Generator::StoreValue(SyntaxNode* value, int32_t type, const char* typeClass) {
    Value(value);
    Convert(value->typeCode, value->typeClassName, type, typeClass);
    // Only a value that was a string before the conversion can be shared; one made from a number
    // by ToText is new.
    if (type != TypeCode::String || value->typeCode != TypeCode::String) return;
    const bool shared = value->kind == ExpressionKind::Identifier || value->kind == ExpressionKind::Call ||
                        IsOperator(value, OperatorCode::Member) || IsOperator(value, OperatorCode::Index) ||
                        IsOperator(value, OperatorCode::Cast);
    // For s = t the code loads t, copies the string and stores the copy, so a later change to a
    // character of s does not show in t.
    if (shared) Emit(OP_StringCopy);
}

// The target's object or index expressions run before the source, since their values must lie
// beneath it. The result is left on the stack only when it is used.
bool Generator::Assign(SyntaxNode* node, bool used) {
    SyntaxNode* target = node->Target();
    const Place place = PlaceOf(target);
    if (place == Place::None) {
        InternalError();
        return false;
    }
    TargetParts(target, place);
    StoreValue(node->Source(), target->typeCode, target->typeClassName);
    Store(target, place, used);
    return used;
}

// Duplicates the source unconditionally, where an ordinary assignment of an array would store the
// same reference. The store pops, so the expression has no value.
void Generator::Copy(SyntaxNode* node) {
    SyntaxNode* target = node->Target();
    SyntaxNode* source = node->Source();
    const Place place = PlaceOf(target);
    if (place == Place::None || !source) {
        InternalError();
        return;
    }
    TargetParts(target, place);
    Value(source);
    Emit(source->typeCode == TypeCode::String ? OP_StringCopy : OP_ArrayCopy);
    Store(target, place, false);
}

// Generates ++ and -- in prefix and postfix form. The value is true when something is left on the
// stack, which for an unused postfix step on a plain variable is the old value that Discard then
// pops.
bool Generator::Step(SyntaxNode* node, bool used) {
    SyntaxNode* target = node->Operand();
    const bool post = node->op == OperatorCode::PostIncrement || node->op == OperatorCode::PostDecrement;
    const bool up = node->op == OperatorCode::PostIncrement || node->op == OperatorCode::PreIncrement;
    const bool real = node->typeCode == TypeCode::Float;
    const Opcode step = real ? (up ? OP_IncFloat : OP_DecFloat) : (up ? OP_IncInt : OP_DecInt);
    const Place place = PlaceOf(target);
    switch (place) {
    case Place::Local:
    case Place::MyMember:
        if (place == Place::Local) {
            EmitLocal(OP_LoadLocal, target->slot);
        } else {
            EmitMember(OP_GetMyMember, target->slot);
        }
        if (post) {
            // The old value stays below; the statement pops it when unused.
            Emit(OP_Dup);
            Emit(step);
            // For i++ with i at 5 the stack holds 5 and 6 here; the 6 is stored and the 5 remains
            // as the result.
            Store(target, place, false);
            return true;
        }
        Emit(step);
        Store(target, place, used);
        return used;
    case Place::Member:
    case Place::Element: {
        TargetParts(target, place);
        if (place == Place::Member) {
            // The object is needed twice, once to read the member and once for the store, but its
            // expression may have side effects and must run only once.
            Emit(OP_DupRef);
            EmitMember(OP_GetMember, target->slot);
        } else {
            Emit(OP_Dup2Ref);
            Emit(target->Array()->typeCode == TypeCode::String ? OP_StringGetChar : OP_ArrayGet);
        }
        // When the old value is not wanted, a postfix step is the same as a prefix one and needs
        // no temporary.
        if (!post || !used) {
            Emit(step);
            Store(target, place, !post && used);
            return !post && used;
        }
        const int32_t temporary = AllocTemp();
        if (temporary < 0) {
            InternalError();
            return false;
        }
        // Keeps the old value aside, because the object or array lies under it and the store would
        // take it along. For x.n++ at 5: 5 is saved, 6 is stored, and 5 is loaded back as the
        // result.
        EmitLocal(OP_StoreLocal, temporary);
        Emit(step);
        Store(target, place, false);
        EmitLocal(OP_LoadLocal, temporary);
        FreeTemp(temporary);
        return true;
    }
    default: InternalError(); return false;
    }
}

// The type code chooses between a string, an array and an object. The array range excludes
// ArrayOffset itself and includes ObjectArray.
void Generator::New(SyntaxNode* node) {
    const SyntaxNode* type = node->NewType();
    if (!type) {
        InternalError();
        return;
    }
    const int32_t code = type->op;
    if (code == TypeCode::String) {
        Emit(OP_NewString);
    } else if (code > TypeCode::ArrayOffset && code <= TypeCode::ObjectArray) {
        // The count is pushed first, as the array instruction needs it on the stack.
        ValueOfList(node->NewCount());
        Emit(HoldsReferences(code) ? OP_NewRefArray : OP_NewArray);
    } else if (code == TypeCode::Object && node->typeClassName) {
        EmitClass(OP_NewObject, node->typeClassName);
    } else {
        InternalError();
    }
}

// Turns the top of the stack into a string. Types without a text form fail, null among them, so
// Convert and Compare must keep null away from here.
void Generator::ToText(int32_t from) {
    switch (from) {
    case TypeCode::String: return;
    case TypeCode::Bool: Emit(OP_BoolToString); return;
    case TypeCode::Int: Emit(OP_IntToString); return;
    case TypeCode::Float: Emit(OP_FloatToString); return;
    default: Fail("Compiler error GECTS"); return;
    }
}

// Converts the top of the stack from one type to another and emits nothing where the word already
// fits. Class names count as part of the type, so two object types of different classes are not
// taken as equal.
void Generator::Convert(int32_t from, const char* fromClass, int32_t to, const char* toClass) {
    if (from == to && SameText(fromClass, toClass)) return;
    switch (to) {
    case TypeCode::String:
        // Null stays null and does not become a text.
        if (from != TypeCode::Null) ToText(from);
        return;
    case TypeCode::Float:
        // A bool is the int 0 or 1 and so takes the same instruction.
        if (from == TypeCode::Int || from == TypeCode::Bool) Emit(OP_IntToFloat);
        return;
    case TypeCode::Int:
        // A bool needs nothing to become an int, as its word is already 0 or 1.
        if (from == TypeCode::Float) Emit(OP_FloatToInt);
        return;
    case TypeCode::Bool:
        if (from == TypeCode::Int || from == TypeCode::Float) Truth(from);
        return;
    case TypeCode::Object:
        // A reference is a view of its instance as one class: another class
        // needs the instance's block of that class.
        if (from == TypeCode::Object && toClass && !SameText(fromClass, toClass)) EmitClass(OP_Cast, toClass);
        return;
    default: return;  // arrays and null need nothing
    }
}

// Reduces the top of the stack to 0 or 1: an int 7 becomes 1, and a reference becomes 1 when it is
// not null.
void Generator::Truth(int32_t type) {
    switch (type) {
    case TypeCode::Bool: return;
    case TypeCode::Int: Emit(OP_ToBool); return;
    case TypeCode::Float:
        // True when not zero, -0.0 counting as zero.
        Emit(OP_NotFloat);
        // The second negation restores the sense: 2.5 gives 0 and then 1, while -0.0 gives 1 and
        // then 0.
        Emit(OP_Not);
        return;
    default:
        if (IsReferenceOrNull(type)) {
            Emit(OP_NotNull);
        } else {
            InternalError();
        }
        return;
    }
}

void Generator::Condition(int32_t type) {
    // A conditional jump reads any int word as its truth.
    if (type != TypeCode::Int) Truth(type);
}

}  // namespace

// Needs a tree that passed the checks without errors, because the marks, slots and folded
// constants are read as they stand. After a false result the context's class list may still hold
// records made before the failure, so its contents must not be taken as complete.
bool GenerateCode(GSCompilerContext& context, SourceUnit& unit) {
    if (!unit.topLevel || unit.ErrorCount() != 0) return false;
    Generator generator(context, unit);
    return generator.Run();
}

}  // namespace GSCompiler

// The interpreter: GSThread::Execute runs a thread's byte code through a
// 256-entry table of handlers (labels of this one function, `op_<name>` for
// each row of the instruction list, which fills the table), reading
// operands in place and keeping the registers in locals. The table is
// indexed by the code's dispatch bytes, made at load (Sequences.h): an
// instruction's opcode, or where a common sequence starts an opcode of the
// sequence's, whose handler runs it as one step. The run budget is counted
// only where control transfers and where a run exits.
#include <cstdint>
#include <cstdio>

#include "os/Assert.h"
#include "script/runtime/GSArray.h"
#include "script/runtime/GSContext.h"
#include "script/runtime/GSGameObject.h"
#include "script/runtime/GSLibrary.h"
#include "script/runtime/GSLog.h"
#include "script/runtime/GSMachine.h"
#include "script/runtime/GSNative.h"
#include "script/runtime/GSStack.h"
#include "script/runtime/GSString.h"
#include "script/runtime/GSThread.h"
#include "script/runtime/Instructions.h"
#include "script/runtime/Sequences.h"
#include "script/runtime/ValueRules.h"

namespace GSRuntime {
namespace {

// Shared by every run nested in one outermost run; the runtime runs on one
// operating-system thread at a time.
int g_runDepth = 0;
// Counted in bytes of code passed, not in instructions: pc minus straight is added at each
// transfer. The outermost run sets it to zero, and a nested run goes on adding to the same sum, so
// script code that calls back into the interpreter cannot gain a fresh budget by nesting.
int64_t g_budgetUsed = 0;

// Indexed directly by the result code, so the order here must be the order of the ER_ values. The
// assertion below compares the count alone and would not notice two names swapped.
constexpr const char* kResultNames[] = {
    "ER_Done",          "ER_Blocked",          "ER_IllegalInstruction", "ER_DivideByZero",
    "ER_NullArrayReference", "ER_ArrayOutOfBounds", "ER_ArrayRangeError", "ER_NullStringReference",
    "ER_StringOutOfBounds", "ER_NullReference",  "ER_ClassCreateError",  "ER_NativeCallError",
    "ER_StackOverflow", "ER_NoStackFrame",     "ER_ThreadError",        "ER_StackReturnError",
    "ER_Exception",     "ER_LinkError",        "ER_Timeout",
};
static_assert(sizeof kResultNames / sizeof kResultNames[0] == ER_Timeout + 1, "a name for every code");

// The entry of a virtual slot reached through a block, or null when the
// block is no class instance's or the slot lies beyond its class's table.
// In line: every call looks its callee up.
[[gnu::always_inline]] inline const GSVirtualEntry* SlotEntry(GSReference block, uint32_t slot,
                                                              GSScriptInstance*& header) {
    // Set before the checks, so the caller has the instance even when null is returned. The block
    // itself must not be null, which KX_RECEIVER has made sure of by then.
    header = GSScriptInstance::Of(block);
    const GSClass* cls = header->cls;
    if (!cls) return nullptr;
    // A block's second head word points at the place in the class's virtual table where that
    // block's slots begin. Slot numbers therefore count from there and not from the table's start.
    const auto* table = reinterpret_cast<const GSVirtualEntry*>(block[1]);
    const std::size_t count = cls->virtualTable.Count();
    if (count == 0) return nullptr;
    const GSVirtualEntry* first = &cls->virtualTable[0];
    // The slot is held against the entries left after the block's start. With 10 entries and a
    // block starting at entry 4, slots 0 to 5 pass and 6 is refused; a block starting right at the
    // end has no slots.
    if (table < first || table > first + count || slot >= std::size_t(first + count - table)) return nullptr;
    const GSVirtualEntry* entry = table + slot;
    if (!entry->function || !entry->function->function) return nullptr;
    return entry;
}

// Whether member word index of the block lies inside its class instance,
// past the block's own two head words.
bool MemberInside(GSReference block, uint32_t index) {
    GSScriptInstance* header = GSScriptInstance::Of(block);
    if (!header->cls || index < 2) return false;
    // The index counts from this block, but the limit is the whole instance's, so the block's own
    // offset is added first. In an instance of 10 words, a block at word 6 admits indexes 2 and 3;
    // index 4 would be word 10, one past the end.
    const std::ptrdiff_t offset = block - header->FirstBlock();
    return offset >= 0 && offset + std::ptrdiff_t(index) < header->cls->InstanceWords();
}

// A call or member access refused: the receiver's count is ended and the
// words above it dropped (what they hold is not known when the code does
// not match them).
GSWord* DropReceiver(GSWord* receiver) {
    // The slot is cleared before the count is ended, so the stack no longer names a reference it
    // has given up. The caller takes the returned pointer as its new top before it raises.
    const GSWord me = *receiver;
    *receiver = 0;
    Release(WordReference(me));
    return receiver - 1;
}

// Whether the record still holds what the run knows of its frame.
bool FrameIntact(const GSWord* record, const GSFunctionRecord* fn, const GSWord* fb, const GSWord* outer) {
    // The record lies on the same stack as the operands, so code that pops too much can write over
    // it. Comparing its words with the run's own registers before a call or a return shows that
    // before the words are followed.
    return record[GSStack::kFrameFunction] == reinterpret_cast<GSWord>(fn) &&
           record[GSStack::kFramePrevious] == reinterpret_cast<GSWord>(outer) &&
           record[GSStack::kFrameBase] == reinterpret_cast<GSWord>(fb);
}

// A call that gets no frame: the receiver and the reference arguments above
// it hold counts that no frame will end, so they are ended here.
GSWord* DropCallWords(const GSFunctionRecord& callee, GSWord* receiver) {
    // Slots from argumentWords up are the callee's locals, which do not exist without a frame, and
    // slot 0 is the receiver, ended after the loop. With 3 argument words and object slots 0, 2
    // and 4, the loop releases slot 2 alone.
    for (int32_t i = 0; i < callee.objectSlotCount; ++i) {
        const int32_t slot = callee.ObjectSlot(i);
        if (slot > 0 && slot < callee.argumentWords) {
            const GSWord held = receiver[slot];
            receiver[slot] = 0;
            Release(WordReference(held));
        }
    }
    const GSWord me = *receiver;
    *receiver = 0;
    Release(WordReference(me));
    return receiver - 1;
}

// The result of a binary instruction that cannot raise, for the sequences
// the run takes as one step; false when op is none of them.
[[gnu::always_inline]] inline bool PureBinary(uint8_t op, GSWord a, GSWord b, GSWord& out) {
    // The cases must cover the operations in KX_PURE_OPERATIONS, since PureWord asserts on one
    // that is missing. Division and remainder have no place here: they can refuse their divisor,
    // and a false result already means that op is not pure.
    switch (op) {
    case OP_AddInt: out = IntWord(AddInt(WordInt(a), WordInt(b))); return true;
    case OP_SubInt: out = IntWord(SubInt(WordInt(a), WordInt(b))); return true;
    case OP_MulInt: out = IntWord(MulInt(WordInt(a), WordInt(b))); return true;
    case OP_And: out = IntWord(AndInt(WordInt(a), WordInt(b))); return true;
    case OP_Or: out = IntWord(OrInt(WordInt(a), WordInt(b))); return true;
    case OP_Xor: out = IntWord(XorInt(WordInt(a), WordInt(b))); return true;
    case OP_AddFloat: out = FloatWord(AddFloat(WordFloat(a), WordFloat(b))); return true;
    case OP_SubFloat: out = FloatWord(SubFloat(WordFloat(a), WordFloat(b))); return true;
    case OP_MulFloat: out = FloatWord(MulFloat(WordFloat(a), WordFloat(b))); return true;
    default: return false;
    }
}

// PureBinary of an operation known when compiled.
template <uint8_t op>
[[gnu::always_inline]] inline GSWord PureWord(GSWord a, GSWord b) {
    // With op a template argument and PureBinary inlined, the switch can be settled when
    // compiling, which leaves just the one operation in a sequence's handler.
    GSWord out = 0;
    const bool pure = PureBinary(op, a, b, out);
    KORVEX_ASSERT(pure);
    return out;
}

// A stack word as a value of the instructions' two types, and back.
template <class T>
T WordValue(GSWord word);
template <>
inline int32_t WordValue<int32_t>(GSWord word) { return WordInt(word); }
template <>
inline float WordValue<float>(GSWord word) { return WordFloat(word); }
// Overloads, so that the type a rule returns picks the word's form. KX_BINARY and KX_UNARY can
// then serve rules whose result type differs from their operands', such as IntToFloat.
inline GSWord ValueWord(int32_t value) { return IntWord(value); }
inline GSWord ValueWord(float value) { return FloatWord(value); }

// The context of a frame's me when its owner has one: what FindContext
// gives when that frame is the innermost.
inline GSContext* ContextOfMe(GSWord me) {
    const GSScriptInstance* instance = GSScriptInstance::Of(WordReference(me));
    // Only the two kinds tested next are GSObjects, so the kind must be known before the cast
    // below. Null comes back for other owners and also for an object without a context; KX_CONTEXT
    // then searches the stack instead.
    GSObjectReference* owner = instance ? instance->owner : nullptr;
    if (!owner || (owner->kind != GSObjectReference::kObject && owner->kind != GSObjectReference::kGameObject)) {
        return nullptr;
    }
    return static_cast<GSObject*>(owner)->context;
}

}  // namespace

const char* ExecuteResultName(int code) {
    return code >= 0 && code <= ER_Timeout ? kResultNames[code] : "ER_Unknown";
}

// Runs the thread until it waits, ends or raises. ER_Blocked leaves it waiting with its frames
// kept, ER_Done means that its last frame returned, and other codes mean that an exception stopped
// it and cleared its stack. While it runs, the locals below are the true registers and the stack's
// own fields lag behind: a handler writes st.top before it calls something that uses the stack,
// and reads top back if that may have moved it.
int GSThread::Execute(float elapsed) {
    // Waiting for a message only, or for a timer that has not run out.
    if (state == kWaiting) {
        // A zero timer marks a wait that time alone does not end, so it has to be tested before
        // the subtraction.
        if (waitTimer == 0.0f) return ER_Blocked;
        // Time is taken off until nothing is left. A timer of 0.5 with an elapsed 0.25 stays
        // blocked with 0.25; another 0.25 brings it to 0 and the thread runs on in this same call.
        waitTimer -= elapsed;
        if (waitTimer > 0.0f) return ER_Blocked;
        waitTimer = 0.0f;
    }
    // A wait that fired (or was given up) is over: its blocks go, and the
    // Message it pushed is the run's.
    WithdrawBlocks();
    TakeOffered();

    // Label addresses can be taken only inside the function that has the labels, so the table
    // lives here and the first run that gets this far fills it.
    static void* dispatch[256];
    static bool dispatchFilled = false;

    // Only the outermost run starts a new budget. Both exits take the depth down again; an exit
    // that did not would leave later outermost runs charged for what earlier ones used.
    if (g_runDepth++ == 0) g_budgetUsed = 0;
    GSThread* const outerThread = g_gsCurrentThread;
    GSContext* const outerContext = g_gsCurrentContext;
    // The current thread and context are globals that natives and object creation can look at. The
    // outer values saved above are put back at both exits, so a nested run leaves its caller's in
    // place.
    g_gsCurrentThread = this;
    g_gsCurrentContext = stack.FindContext();
    state = kRunning;

    GSStack& st = stack;
    GSWord* top = st.top;
    // The last usable word. top points at the last word in use, not past it, so top equal to
    // stackLast is a full stack and still valid; the checks refuse only what lies above.
    GSWord* const stackLast = st.base + st.capacity - 1;
    GSWord* record = st.frame;
    GSWord* outerRecord = nullptr;  // the record's previous frame, as the run knows it
    GSWord* fb = nullptr;
    const GSFunctionRecord* fn = nullptr;
    const uint8_t* code = nullptr;
    const uint8_t* codeEnd = nullptr;
    // How far the code's dispatch bytes lie from its bytes: the dispatch
    // byte of the byte at pc is at pc + dispatchShift.
    std::uintptr_t dispatchShift = 0;
    const uint8_t* pc = nullptr;
    const uint8_t* straight = nullptr;  // where the current straight run began
    GSLibrary* library = nullptr;
    int result = ER_Done;
    int32_t compareA = 0, compareB = 0;  // the operands of a CmpInt taken with what follows it

// pc is moved past the opcode as it is fetched, so a handler starts with pc on its first operand.
// The dispatch byte may stand for a sequence, but pc[-1] still reads the code's own opcode;
// handlers shared by two instructions tell them apart that way.
#define KX_NEXT goto* dispatch[*reinterpret_cast<const uint8_t*>(reinterpret_cast<std::uintptr_t>(pc++) + dispatchShift)]
// Must be set again whenever code changes, which entry, calls and returns do. The difference is
// unsigned and may wrap: with the dispatch bytes below the code it becomes a huge number, and
// adding it to pc wraps back to the right address.
#define KX_SEQUENCES_OF(f) \
    dispatchShift = reinterpret_cast<std::uintptr_t>((f)->sequences) - reinterpret_cast<std::uintptr_t>((f)->code)
// Whether pc[k] lies inside the code.
#define KX_ROOM(k) (codeEnd - pc > (k))
// Reads me from fb[0], so after a call it may be used only once the callee's frame base and me are
// in place.
#define KX_CONTEXT() \
    do { \
        GSContext* const own = ContextOfMe(fb[0]); \
        g_gsCurrentContext = own ? own : st.FindContext(); \
    } while (0)
// Leaves the handler at once, with top as it stands. A handler that has already given up a count
// must therefore have cleared or dropped that word before it raises.
#define KX_RAISE(c)         \
    do {                    \
        result = (c);       \
        goto exception_exit; \
    } while (0)
// A transfer: counted against the budget, and the place where the run
// checks that the operand stack stayed inside its frame.
#define KX_TRANSFER(destination)                                             \
    do {                                                                     \
        g_budgetUsed += pc - straight;                                       \
        if (g_budgetUsed > kRunBudget) KX_RAISE(ER_Timeout);                 \
        if (top < record + GSStack::kFrameWords - 1 || top > stackLast) goto frame_broken;   \
        pc = straight = (destination);                                       \
        KX_NEXT;                                                             \
    } while (0)
// The value instructions, written once over the operands' type T; the
// result's word follows the rule's own result type.
#define KX_BINARY(T, expression)              \
    do {                                      \
        const T b = WordValue<T>(*top--);     \
        const T a = WordValue<T>(*top);       \
        *top = ValueWord(expression);         \
        KX_NEXT;                              \
    } while (0)
// Works in place: one word in, one word out, so top does not move and the stack needs no room.
#define KX_UNARY(T, expression)               \
    do {                                      \
        const T a = WordValue<T>(*top);       \
        *top = ValueWord(expression);         \
        KX_NEXT;                              \
    } while (0)
// A division or remainder whose rule refuses the divisor raises.
#define KX_DIVISION(T, rule)                                                  \
    do {                                                                      \
        T value = 0;                                                          \
        if (!rule(WordValue<T>(top[-1]), WordValue<T>(top[0]), value)) KX_RAISE(ER_DivideByZero); \
        *--top = ValueWord(value);                                            \
        KX_NEXT;                                                              \
    } while (0)
// The value is popped whichever way the test goes. A jump's operand is an offset from the start of
// the code, not from the jump, and is stepped over when the branch is not taken.
#define KX_CONDITION(test)                                \
    do {                                                  \
        const int32_t v = WordInt(*top--);                \
        if (test) KX_TRANSFER(code + ReadOperandInt32(pc)); \
        pc += 4;                                          \
        KX_NEXT;                                          \
    } while (0)
// Leaves pc on the operand, so the handler adds the 2 bytes itself. The class found may be null,
// and the handlers answer that differently: OP_IsClass gives 0, while OP_NewObject and OP_Cast
// raise.
#define KX_CLASS_OPERAND(cls)                                                   \
    const uint32_t classIndex = ReadOperandU16(pc);                            \
    if (!library || classIndex >= library->ClassReferenceCount()) KX_RAISE(ER_IllegalInstruction); \
    GSClass* cls = library->ClassReference(classIndex).cls

// Each row's handler is op_<name>, or the one KX_SHARES_<name> names after
// its "~,": a reference array's slice and ranges run the value array's code,
// and a reference returns as a value does. (A second label on the shared
// code would cost the hot handlers their register allocation.)
#define KX_SHARES_RefArraySlice ~, ArraySlice
#define KX_SHARES_RefArrayPopRange ~, ArrayPopRange
#define KX_SHARES_RefArrayStoreRange ~, ArrayStoreRange
#define KX_SHARES_ReturnRef ~, ReturnValue
// Picks a row's handler. For ReturnRef the arguments become ~, ReturnValue, ReturnRef, ~ and the
// second is ReturnValue. AddInt has no KX_SHARES_ macro, so the pasted name stays one argument and
// the second is AddInt itself.
#define KX_SECOND(first, second, ...) second
// The extra level lets the KX_SHARES_ macro expand first, so that its comma splits the arguments
// before the second one is taken.
#define KX_SECOND_OF(...) KX_SECOND(__VA_ARGS__)
#define KX_HANDLER_OF(name) KX_SECOND_OF(KX_SHARES_##name, name, ~)
#define KX_ADDRESS_OF(handler) &&op_##handler
// Expands the chosen handler before KX_ADDRESS_OF pastes it to op_; pasting directly would join
// op_ to the unexpanded macro name.
#define KX_ADDRESS(handler) KX_ADDRESS_OF(handler)
#define KX_FILL(name, ...) dispatch[OP_##name] = KX_ADDRESS(KX_HANDLER_OF(name));
#define KX_FILL_SEQUENCE(name) dispatch[kFirstSequenceOpcode + kSequence_##name] = &&seq_##name;

    if (!dispatchFilled) {
        // Each of the 256 bytes gets a handler before the real ones are filled in, so a byte that
        // is no instruction raises instead of jumping through an empty entry.
        for (auto& entry : dispatch) entry = &&op_illegal;
        GS_INSTRUCTIONS(KX_FILL)
        GS_SEQUENCES(KX_FILL_SEQUENCE)
        dispatchFilled = true;
    }

    // Here fn and library are still null and the stack has no frame, so the report at the
    // exception exit gets line -1 and an empty file name.
    if (!record) KX_RAISE(ER_NoStackFrame);
    outerRecord = GSStack::FramePrevious(record);
    fn = GSStack::FrameFunction(record);
    fb = GSStack::FrameBase(record);
    library = fn->library;
    code = fn->code;
    codeEnd = code + fn->codeLength;
    KX_SEQUENCES_OF(fn);
    // The handlers of my members use fb[0] without a null test of their own. They rely on this one
    // and on its twin after a return.
    if (!fb[0]) KX_RAISE(ER_NullReference);
    // A function without code (a native's record reached as a script one).
    if (!code || fn->codeLength <= 0) KX_RAISE(ER_IllegalInstruction);
    // An offset from the start of the code, such as the one OP_CallNative stores when a native
    // leaves the thread waiting.
    pc = straight = code + resumePosition;
    KX_NEXT;

op_AddInt: KX_BINARY(int32_t, AddInt(a, b));
// The right operand is on top and the left one beneath. Pushing 5 and then 3 gives a = 5 and b =
// 3, and 2 replaces them.
op_SubInt: KX_BINARY(int32_t, SubInt(a, b));
op_MulInt: KX_BINARY(int32_t, MulInt(a, b));
// The two operands are popped only once the rule has accepted the divisor; when it refuses, both
// are still on the stack as the run raises.
op_DivInt: KX_DIVISION(int32_t, DivInt);
op_ModInt: KX_DIVISION(int32_t, ModInt);
op_NegInt: KX_UNARY(int32_t, NegInt(a));
op_IncInt: KX_UNARY(int32_t, IncInt(a));
op_DecInt: KX_UNARY(int32_t, DecInt(a));
op_IntToFloat: KX_UNARY(int32_t, IntToFloat(a));
// Both operands go into the compare registers instead of straight into a result, because the
// shared code at compare_ints may take the condition and the branch that follow in the same step.
op_CmpInt:
    compareB = WordInt(*top--);
    compareA = WordInt(*top--);
    goto compare_ints;
op_PushZero: *++top = 0; KX_NEXT;
op_PushOne: *++top = IntWord(1); KX_NEXT;
op_Not: KX_UNARY(int32_t, Not(a));
op_And: KX_BINARY(int32_t, AndInt(a, b));
op_Or: KX_BINARY(int32_t, OrInt(a, b));
op_Xor: KX_BINARY(int32_t, XorInt(a, b));
op_BitNot: KX_UNARY(int32_t, BitNot(a));
op_Shl: KX_BINARY(int32_t, Shl(a, b));
op_Shr: KX_BINARY(int32_t, Shr(a, b));
op_AddFloat: KX_BINARY(float, AddFloat(a, b));
op_SubFloat: KX_BINARY(float, SubFloat(a, b));
op_MulFloat: KX_BINARY(float, MulFloat(a, b));
op_DivFloat: KX_DIVISION(float, DivFloat);
op_ModFloat: KX_DIVISION(float, ModFloat);
op_NegFloat: KX_UNARY(float, NegFloat(a));
op_IncFloat: KX_UNARY(float, IncFloat(a));
op_DecFloat: KX_UNARY(float, DecFloat(a));
op_FloatToInt: KX_UNARY(float, FloatToInt(a));
op_CmpFloat: KX_BINARY(float, CmpFloat(a, b));
op_NotFloat: KX_UNARY(float, NotFloat(a));
op_ToBool: KX_UNARY(int32_t, ToBool(a));

op_PushImm:
    *++top = IntWord(ReadOperandInt32(pc));
    pc += 4;
    KX_NEXT;
op_LoadLocal:
    *++top = fb[ReadOperandU16(pc)];
    pc += 2;
    KX_NEXT;
// The stack and the local each hold a count, so a reference is counted when it is copied here.
// OP_LoadLocal copies the bare word and fits only values.
op_LoadLocalRef: {
    const GSWord word = fb[ReadOperandU16(pc)];
    AddRef(WordReference(word));
    *++top = word;
    pc += 2;
    KX_NEXT;
}
op_PopLocal:
    fb[ReadOperandU16(pc)] = *top--;
    pc += 2;
    KX_NEXT;
op_StoreLocal:
    fb[ReadOperandU16(pc)] = *top;
    pc += 2;
    KX_NEXT;
// The count held by the stack moves to the local, so nothing is added. The old reference is
// released last, when the local already holds the new one.
op_PopLocalRef: {
    GSWord& local = fb[ReadOperandU16(pc)];
    const GSWord old = local;
    local = *top--;
    Release(WordReference(old));
    pc += 2;
    KX_NEXT;
}
// Unlike the popping form, the word stays on the stack as the result. Two places hold it
// afterwards, and the local takes a count of its own.
op_StoreLocalRef: {
    GSWord& local = fb[ReadOperandU16(pc)];
    const GSWord old = local;
    AddRef(WordReference(*top));
    local = *top;
    Release(WordReference(old));
    pc += 2;
    KX_NEXT;
}
op_Pop: --top; KX_NEXT;
op_PopRef: Release(WordReference(*top--)); KX_NEXT;
op_Dup: top[1] = top[0]; ++top; KX_NEXT;
op_DupRef:
    AddRef(WordReference(*top));
    top[1] = top[0];
    ++top;
    KX_NEXT;
// Copies a reference with the value above it: r, v becomes r, v, r, v. One count is added, for the
// second r; v is a plain value, and a reference in its place would go uncounted.
op_Dup2Ref:
    AddRef(WordReference(top[-1]));
    top[1] = top[-1];
    top[2] = top[0];
    top += 2;
    KX_NEXT;
op_Swap: {
    const GSWord b = top[0];
    top[0] = top[-1];
    top[-1] = b;
    KX_NEXT;
}

compare_ints:
    // OP_CmpInt of compareA and compareB, both popped, pc after its opcode;
    // with a condition and OP_JumpIfZero after it, the branch is taken at once.
    if (KX_ROOM(1) && pc[1] == OP_JumpIfZero) {
        const int32_t compare = CmpInt(compareA, compareB);
        int32_t holds = 0;
        switch (pc[0]) {
        case OP_SetLess: holds = SetLess(compare); break;
        case OP_SetLessEqual: holds = SetLessEqual(compare); break;
        case OP_SetGreater: holds = SetGreater(compare); break;
        case OP_SetGreaterEqual: holds = SetGreaterEqual(compare); break;
        // pc has not moved yet, so the instruction after the compare is simply fetched as usual
        // once the result is pushed.
        default: goto compare_pushed;
        }
        pc += 2;
        // The jump is taken when the condition fails, as OP_JumpIfZero would on a pushed 0. With 3
        // and 5 under OP_SetLess, holds is 1 and the jump's 4 bytes are skipped; with 5 and 3 it
        // is 0 and the run transfers.
        if (holds == 0) KX_TRANSFER(code + ReadOperandInt32(pc));
        pc += 4;
        KX_NEXT;
    }
compare_pushed:
    *++top = IntWord(CmpInt(compareA, compareB));
    KX_NEXT;

    // The sequences recognised at load (see Sequences.h), pc after their
    // first opcode; each does what its instructions one by one would.
#define KX_PURE_OPERATIONS(X) \
    X(AddInt) X(SubInt) X(MulInt) X(And) X(Or) X(Xor) X(AddFloat) X(SubFloat) X(MulFloat)
#define KX_CONDITIONS(X) X(SetLess) X(SetLessEqual) X(SetGreater) X(SetGreaterEqual)
// The offset counts from the byte after the sequence's first opcode. The first local's operand is
// thus at 0, and a second load's is at 3, after 2 operand bytes and one opcode.
#define KX_LOCAL(at) fb[ReadOperandU16(pc + (at))]
// The branch of a compare with condition and JumpIfZero behind it, pc on
// the jump's operand.
#define KX_COMPARE_JUMP(condition, a, b)                                     \
    do {                                                                     \
        if (condition(CmpInt((a), (b))) == 0) KX_TRANSFER(code + ReadOperandInt32(pc)); \
        pc += 4;                                                             \
        KX_NEXT;                                                             \
    } while (0)
#define KX_PURE(op, a, b) PureWord<OP_##op>((a), (b))

    // Never dispatch bytes: an instruction alone has its own opcode.
seq_None: goto op_illegal;
seq_LocalAlone: goto op_illegal;
seq_ImmAlone: goto op_illegal;
seq_OneAlone: goto op_illegal;
// The bytes from pc on are 2 of operand, an opcode, 2 of operand, and then the compare, the
// condition and the jump: 8 in all, which puts pc on the jump's own operand.
#define KX_LOCALS_COMPARE_JUMP(condition)                                     \
    seq_LocalsCompareJump_##condition : {                                     \
        const int32_t a = WordInt(KX_LOCAL(0)), b = WordInt(KX_LOCAL(3));     \
        pc += 8;                                                              \
        KX_COMPARE_JUMP(condition, a, b);                                     \
    }
    KX_CONDITIONS(KX_LOCALS_COMPARE_JUMP)
seq_LocalsCompare:
    *++top = IntWord(CmpInt(WordInt(KX_LOCAL(0)), WordInt(KX_LOCAL(3))));
    // Two operands of 2 bytes, the second load's opcode and the compare's make 6.
    pc += 6;
    KX_NEXT;
// The result goes straight into the third local, so the operand stack is not touched. Its operand
// is at 7, after the two loads and the operation and store opcodes, and 9 bytes are passed.
#define KX_LOCALS_OPERATION_STORE(op)                                         \
    seq_LocalsOperationStore_##op : KX_LOCAL(7) = KX_PURE(op, KX_LOCAL(0), KX_LOCAL(3)); \
    pc += 9;                                                                  \
    KX_NEXT;
    KX_PURE_OPERATIONS(KX_LOCALS_OPERATION_STORE)
#define KX_LOCALS_OPERATION(op)                                               \
    seq_LocalsOperation_##op : *++top = KX_PURE(op, KX_LOCAL(0), KX_LOCAL(3)); \
    pc += 6;                                                                  \
    KX_NEXT;
    KX_PURE_OPERATIONS(KX_LOCALS_OPERATION)
#define KX_LOCAL_IMM_COMPARE_JUMP(condition)                                  \
    seq_LocalImmCompareJump_##condition : {                                   \
        const int32_t a = WordInt(KX_LOCAL(0)), b = ReadOperandInt32(pc + 3); \
        pc += 10;                                                             \
        KX_COMPARE_JUMP(condition, a, b);                                     \
    }
    KX_CONDITIONS(KX_LOCAL_IMM_COMPARE_JUMP)
seq_LocalImmCompare:
    *++top = IntWord(CmpInt(WordInt(KX_LOCAL(0)), ReadOperandInt32(pc + 3)));
    pc += 8;
    KX_NEXT;
// The immediate is passed as the very word OP_PushImm would push, so a float operation reads its
// bits just as it does when the instructions run one by one.
#define KX_LOCAL_IMM_OPERATION(op)                                            \
    seq_LocalImmOperation_##op : *++top = KX_PURE(op, KX_LOCAL(0), IntWord(ReadOperandInt32(pc + 3))); \
    pc += 8;                                                                  \
    KX_NEXT;
    KX_PURE_OPERATIONS(KX_LOCAL_IMM_OPERATION)
#define KX_LOCAL_ONE_COMPARE_JUMP(condition)                                  \
    seq_LocalOneCompareJump_##condition : {                                   \
        const int32_t a = WordInt(KX_LOCAL(0));                               \
        pc += 6;                                                              \
        KX_COMPARE_JUMP(condition, a, 1);                                     \
    }
    KX_CONDITIONS(KX_LOCAL_ONE_COMPARE_JUMP)
seq_LocalOneCompare:
    *++top = IntWord(CmpInt(WordInt(KX_LOCAL(0)), 1));
    pc += 4;
    KX_NEXT;
#define KX_LOCAL_ONE_OPERATION(op)                                            \
    seq_LocalOneOperation_##op : *++top = KX_PURE(op, KX_LOCAL(0), IntWord(1)); \
    pc += 4;                                                                  \
    KX_NEXT;
    KX_PURE_OPERATIONS(KX_LOCAL_ONE_OPERATION)
#define KX_LOCAL_STEP(step)                                                   \
    seq_LocalStep_##step : KX_LOCAL(5) = IntWord(step(WordInt(KX_LOCAL(0)))); \
    pc += 8;                                                                  \
    KX_NEXT;                                                                  \
    seq_LocalStepJump_##step : KX_LOCAL(5) = IntWord(step(WordInt(KX_LOCAL(0)))); \
    pc += 9;                                                                  \
    KX_TRANSFER(code + ReadOperandInt32(pc));
    KX_LOCAL_STEP(IncInt)
    KX_LOCAL_STEP(DecInt)
#define KX_IMM_COMPARE_JUMP(condition)                                        \
    seq_ImmCompareJump_##condition : {                                        \
        const int32_t a = WordInt(*top--), b = ReadOperandInt32(pc);          \
        pc += 7;                                                              \
        KX_COMPARE_JUMP(condition, a, b);                                     \
    }
    KX_CONDITIONS(KX_IMM_COMPARE_JUMP)
seq_ImmCompare:
    *top = IntWord(CmpInt(WordInt(*top), ReadOperandInt32(pc)));
    // The immediate's 4 bytes and the compare's opcode. One operand was on the stack already and
    // the result takes its place, so top stays where it is.
    pc += 5;
    KX_NEXT;
#define KX_IMM_OPERATION(op)                                                  \
    seq_ImmOperation_##op : *top = KX_PURE(op, *top, IntWord(ReadOperandInt32(pc))); \
    pc += 5;                                                                  \
    KX_NEXT;
    KX_PURE_OPERATIONS(KX_IMM_OPERATION)
#define KX_ONE_OPERATION(op)                                                  \
    seq_OneOperation_##op : *top = KX_PURE(op, *top, IntWord(1));            \
    ++pc;                                                                     \
    KX_NEXT;
    KX_PURE_OPERATIONS(KX_ONE_OPERATION)

op_Jump: KX_TRANSFER(code + ReadOperandInt32(pc));
op_JumpIfZero: KX_CONDITION(v == 0);
op_JumpIfNotZero: KX_CONDITION(v != 0);
// The tested word stays on the stack whether or not the jump is taken, so both paths must expect
// it there.
op_JumpIfZeroKeep:
    if (WordInt(*top) == 0) KX_TRANSFER(code + ReadOperandInt32(pc));
    pc += 4;
    KX_NEXT;
op_JumpIfNotZeroKeep:
    if (WordInt(*top) != 0) KX_TRANSFER(code + ReadOperandInt32(pc));
    pc += 4;
    KX_NEXT;
op_JumpIfLess: KX_CONDITION(v < 0);
op_JumpIfLessEqual: KX_CONDITION(v <= 0);
op_JumpIfGreater: KX_CONDITION(v > 0);
op_JumpIfGreaterEqual: KX_CONDITION(v >= 0);
op_SetLess: KX_UNARY(int32_t, SetLess(a));
op_SetLessEqual: KX_UNARY(int32_t, SetLessEqual(a));
op_SetGreater: KX_UNARY(int32_t, SetGreater(a));
op_SetGreaterEqual: KX_UNARY(int32_t, SetGreaterEqual(a));
// The operand is a 16-bit count, that many 4-byte values in ascending order, and one more target
// than values, the last for no match. With 3 values, they are at pc + 2 and the targets at pc +
// 14, the default being the fourth.
op_Switch: {
    const int32_t v = WordInt(*top--);
    const int32_t count = ReadOperandU16(pc);
    const uint8_t* values = pc + 2;
    const uint8_t* targets = values + 4 * std::size_t(count);
    int32_t low = 0, high = count - 1;
    while (low <= high) {
        // The search relies on the values being sorted. The sum cannot overflow, since the count
        // has 16 bits. For 10, 20 and 30 the first look is at 20; looking for 25 then moves low to
        // 2, finds 30, and ends without a match.
        const int32_t middle = (low + high) / 2;
        const int32_t value = ReadOperandInt32(values + 4 * std::size_t(middle));
        if (value == v) KX_TRANSFER(code + ReadOperandInt32(targets + 4 * std::size_t(middle)));
        if (v < value) {
            high = middle - 1;
        } else {
            low = middle + 1;
        }
    }
    // No value matched, or there were none: the target after the last value's is taken.
    KX_TRANSFER(code + ReadOperandInt32(targets + 4 * std::size_t(count)));
}

    // Strings. A new string is made in the current context; one the heap
    // has no room for stops the run as a failed creation.
#define KX_STRING_OPERAND(word, string)                           \
    const GSReference string##Reference = WordReference(word);    \
    const GSString* string = GSString::Of(string##Reference);     \
    if (string##Reference && !string) KX_RAISE(ER_IllegalInstruction)
#define KX_NEW_STRING(slot, made)                                     \
    do {                                                              \
        GSString* const fresh = (made);                               \
        if (!fresh) KX_RAISE(ER_ClassCreateError);                    \
        (slot) = reinterpret_cast<GSWord>(fresh->GetScriptReference()); \
    } while (0)

op_NewString:
    // Written one above top, which is raised only afterwards. If the creation fails, the stack is
    // still as the instruction found it.
    KX_NEW_STRING(top[1], GSString::MakeEmpty());
    ++top;
    KX_NEXT;
op_PushString: {
    const uint32_t index = ReadOperandU16(pc);
    if (!library || index >= library->StringCount()) KX_RAISE(ER_IllegalInstruction);
    // A new string object is made each time the instruction runs, so a later change to one in
    // place does not show in the next.
    KX_NEW_STRING(top[1], GSString::Make(g_gsCurrentContext, library->Text(index)));
    ++top;
    pc += 2;
    KX_NEXT;
}
op_IntToString: {
    char text[kNumberTextBytes];
    KX_NEW_STRING(*top, GSString::Make(g_gsCurrentContext, IntText(WordInt(*top), text)));
    KX_NEXT;
}
op_BoolToString: KX_NEW_STRING(*top, GSString::Make(g_gsCurrentContext, BoolText(WordInt(*top)))); KX_NEXT;
op_FloatToString: {
    char text[kNumberTextBytes];
    KX_NEW_STRING(*top, GSString::Make(g_gsCurrentContext, FloatText(WordFloat(*top), text)));
    KX_NEXT;
}
op_StringCopy: {
    KX_STRING_OPERAND(*top, source);
    if (!source) KX_NEXT;  // null stays null
    // Made while the source still has its count. The source's slot is then cleared and released
    // before the copy is tested, so a failed creation leaves a null there and not a reference
    // already given up.
    GSString* copy = GSString::Copy(source);
    *top = 0;
    Release(sourceReference);
    KX_NEW_STRING(*top, copy);
    KX_NEXT;
}
op_StringSize: {
    KX_STRING_OPERAND(*top, string);
    if (!string) KX_RAISE(ER_NullStringReference);
    *top = IntWord(int32_t(string->Text().Size()));
    Release(stringReference);
    KX_NEXT;
}
op_StringCompare: {
    KX_STRING_OPERAND(top[-1], a);
    // A null operand passes this check and goes to the comparison as null; what is refused is a
    // reference to something other than a string.
    KX_STRING_OPERAND(top[0], b);
    *--top = IntWord(GSString::Compare(a, b));
    Release(aReference);
    Release(bReference);
    KX_NEXT;
}
op_StringConcat: {
    // Always a new string, even beside a null: the result never aliases
    // an operand.
    KX_STRING_OPERAND(top[-1], a);
    KX_STRING_OPERAND(top[0], b);
    GSString* joined = GSString::Concat(a, b);
    // Cleared before the releases, because a failed creation is raised after them and must not
    // find the operands still on the stack.
    top[0] = top[-1] = 0;
    --top;
    Release(aReference);
    Release(bReference);
    KX_NEW_STRING(*top, joined);
    KX_NEXT;
}
op_StringGetChar: {
    KX_STRING_OPERAND(top[-1], string);
    if (!string) KX_RAISE(ER_NullStringReference);
    const int32_t i = WordInt(top[0]);
    // The negative test comes before the conversion to unsigned. For a text of 3 characters the
    // indexes 0 to 2 pass and 3 raises.
    if (i < 0 || std::size_t(i) >= string->Text().Size()) KX_RAISE(ER_StringOutOfBounds);
    // Characters are signed to scripts: a byte of 0xE9 is pushed as -23 and not as 233.
    const auto c = static_cast<int8_t>(string->Text().c_str()[i]);
    top[0] = top[-1] = 0;
    *--top = IntWord(c);
    Release(stringReference);
    KX_NEXT;
}
op_StringPopChar:
op_StringStoreChar: {
    // Both instructions take the string, the index and the character. The popping form leaves
    // nothing, while the storing form leaves the character as its result.
    const bool keep = pc[-1] == OP_StringStoreChar;
    KX_STRING_OPERAND(top[-2], string);
    if (!string) KX_RAISE(ER_NullStringReference);
    // The string object itself is changed, so others holding a reference to it see the new
    // character. The index is judged by SetChar, whose refusal is raised as out of bounds.
    if (!const_cast<GSString*>(string)->SetChar(WordInt(top[-1]), static_cast<char>(WordInt(top[0])))) {
        KX_RAISE(ER_StringOutOfBounds);
    }
    const GSWord c = top[0];
    top[0] = top[-1] = top[-2] = 0;
    top -= 2;
    if (keep) {
        *top = c;
    } else {
        --top;
    }
    Release(stringReference);
    KX_NEXT;
}
op_StringSlice: {
    KX_STRING_OPERAND(top[-2], source);
    if (!source) KX_RAISE(ER_NullStringReference);
    GSString* slice = GSString::MakeEmpty();
    if (!slice) KX_RAISE(ER_ClassCreateError);
    // The top word is handed over as the first bound and the word beneath it as the second. On a
    // refusal the new string is on no stack yet, so it has to be released here.
    if (!GSString::Slice(slice, source, WordInt(top[0]), WordInt(top[-1]))) {
        Release(slice->GetScriptReference());
        KX_RAISE(ER_ArrayOutOfBounds);
    }
    top[0] = top[-1] = 0;
    top -= 2;
    *top = reinterpret_cast<GSWord>(slice->GetScriptReference());
    Release(sourceReference);
    KX_NEXT;
}
op_StringPopRange:
op_StringStoreRange: {
    const bool keep = pc[-1] == OP_StringStoreRange;
    KX_STRING_OPERAND(top[-3], target);
    KX_STRING_OPERAND(top[0], insert);
    if (!target) KX_RAISE(ER_NullStringReference);
    // The inserted string may be null, but the target may not. The target is changed in place, and
    // all four operands stay on the stack until the replacement has succeeded.
    if (!GSString::ReplaceRange(const_cast<GSString*>(target), WordInt(top[-1]), WordInt(top[-2]), insert)) {
        KX_RAISE(ER_ArrayOutOfBounds);
    }
    const GSWord kept = top[0];
    top[0] = top[-1] = top[-2] = top[-3] = 0;
    top -= 3;
    // The storing form leaves the inserted string as the result, and the operand's count goes with
    // it. The popping form has no result and ends that count itself.
    if (keep) {
        *top = kept;
    } else {
        --top;
        Release(insertReference);
    }
    Release(targetReference);
    KX_NEXT;
}
#undef KX_STRING_OPERAND
#undef KX_NEW_STRING

    // Arrays. A value instruction on a reference array (or the reverse)
    // would count words that hold no references: the code is broken.
#define KX_ARRAY_OPERAND(word, array)                          \
    const GSReference array##Reference = WordReference(word);  \
    GSArray* const array = GSArray::Of(array##Reference);      \
    if (array##Reference && !array) KX_RAISE(ER_IllegalInstruction); \
    if (!array) KX_RAISE(ER_NullArrayReference)
#define KX_ARRAY_KIND(array, expected) \
    if (array->Kind() != (expected)) KX_RAISE(ER_IllegalInstruction)

op_NewArray:
op_NewRefArray: {
    const GSArray::ElementKind elementKind = pc[-1] == OP_NewRefArray ? GSArray::kReferences : GSArray::kValues;
    GSArray* const array = GSArray::Make(g_gsCurrentContext, elementKind);
    if (!array) KX_RAISE(ER_ArrayOutOfBounds);
    // The length is still on the stack as a plain value. The array is held by this handler alone
    // until it replaces that word, so a refused length must release it here.
    if (!array->Resize(WordInt(*top))) {
        Release(array->GetScriptReference());
        KX_RAISE(ER_ArrayOutOfBounds);
    }
    *top = reinterpret_cast<GSWord>(array->GetScriptReference());
    KX_NEXT;
}
op_ArraySize: {
    KX_ARRAY_OPERAND(*top, array);
    *top = IntWord(array->GetCount());
    Release(arrayReference);
    KX_NEXT;
}
op_ArrayCopy: {
    KX_ARRAY_OPERAND(*top, source);
    // The copy takes the source's kind, so this one handler serves arrays of values and of
    // references.
    GSArray* const copy = GSArray::Make(g_gsCurrentContext, source->Kind());
    if (!copy) KX_RAISE(ER_ArrayOutOfBounds);
    if (!GSArray::CopyRange(copy, source, 0, -1)) {
        Release(copy->GetScriptReference());
        KX_RAISE(ER_ArrayOutOfBounds);
    }
    *top = reinterpret_cast<GSWord>(copy->GetScriptReference());
    Release(sourceReference);
    KX_NEXT;
}
op_ArrayGet:
op_ArrayGetRef: {
    const bool references = pc[-1] == OP_ArrayGetRef;
    KX_ARRAY_OPERAND(top[-1], array);
    KX_ARRAY_KIND(array, references ? GSArray::kReferences : GSArray::kValues);
    GSWord value = 0;
    if (!array->GetElement(WordInt(top[0]), &value)) KX_RAISE(ER_ArrayOutOfBounds);
    // The element gets the stack's count before the array is released. If that release ended the
    // array, an element held by it alone would go too.
    if (references) AddRef(WordReference(value));
    top[0] = 0;
    *--top = value;
    Release(arrayReference);
    KX_NEXT;
}
op_ArrayPop:
op_ArrayStore: {
    const bool keep = pc[-1] == OP_ArrayStore;
    KX_ARRAY_OPERAND(top[-2], array);
    KX_ARRAY_KIND(array, GSArray::kValues);
    if (!array->SetElement(WordInt(top[-1]), top[0])) KX_RAISE(ER_ArrayOutOfBounds);
    const GSWord v = top[0];
    top[0] = top[-1] = top[-2] = 0;
    top -= 2;
    if (keep) {
        *top = v;
    } else {
        --top;
    }
    Release(arrayReference);
    KX_NEXT;
}
op_ArrayPopRef:
op_ArrayStoreRef: {
    const bool keep = pc[-1] == OP_ArrayStoreRef;
    KX_ARRAY_OPERAND(top[-2], array);
    KX_ARRAY_KIND(array, GSArray::kReferences);
    const GSWord r = top[0];
    // A pop hands its count over; the array releases it when it refuses.
    top[0] = keep ? r : 0;
    // The storing form asks the array to take a count of its own, because the reference stays on
    // the stack as the result. The popping form passes on the stack's count, and its slot is
    // already null should the index be refused.
    if (!array->SetObjectElement(WordInt(top[-1]), WordReference(r), keep, nullptr)) KX_RAISE(ER_ArrayOutOfBounds);
    top[0] = top[-1] = top[-2] = 0;
    top -= 2;
    if (keep) {
        *top = r;
    } else {
        --top;
    }
    Release(arrayReference);
    KX_NEXT;
}
op_ArraySlice: {
    KX_ARRAY_OPERAND(top[-2], source);
    // Reference arrays are sliced by this code too, as KX_SHARES_RefArraySlice sends them here;
    // taking the source's kind is what makes that work.
    GSArray* const slice = GSArray::Make(g_gsCurrentContext, source->Kind());
    if (!slice) KX_RAISE(ER_ArrayOutOfBounds);
    if (!GSArray::CopyRange(slice, source, WordInt(top[0]), WordInt(top[-1]))) {
        Release(slice->GetScriptReference());
        KX_RAISE(ER_ArrayOutOfBounds);
    }
    top[0] = top[-1] = 0;
    top -= 2;
    *top = reinterpret_cast<GSWord>(slice->GetScriptReference());
    Release(sourceReference);
    KX_NEXT;
}
op_ArrayPopRange:
op_ArrayStoreRange: {
    // OP_RefArrayStoreRange is dispatched here as well, so its opcode must be tested beside the
    // value form's. Without it that instruction would release its result instead of leaving it.
    const bool keep = pc[-1] == OP_ArrayStoreRange || pc[-1] == OP_RefArrayStoreRange;
    KX_ARRAY_OPERAND(top[-3], target);
    const GSReference sourceReference = WordReference(top[0]);
    const GSArray* const source = GSArray::Of(sourceReference);
    // Null is let through as the source, but a reference to something other than an array is not.
    if (sourceReference && !source) KX_RAISE(ER_IllegalInstruction);
    if (!GSArray::ReplaceRange(target, WordInt(top[-1]), WordInt(top[-2]), source)) KX_RAISE(ER_ArrayOutOfBounds);
    const GSWord kept = top[0];
    top[0] = top[-1] = top[-2] = top[-3] = 0;
    top -= 3;
    if (keep) {
        *top = kept;
    } else {
        --top;
        Release(sourceReference);
    }
    Release(targetReference);
    KX_NEXT;
}
#undef KX_ARRAY_OPERAND
#undef KX_ARRAY_KIND

op_IsClass: {
    KX_CLASS_OPERAND(cls);
    const GSReference r = WordReference(*top);
    if (!r) KX_RAISE(ER_NullReference);
    // A class reference without a class gives 0 instead of raising. The cast serves only as the
    // test, and the reference is released once it is done.
    const bool is = cls && cls->CastInstance(GSScriptInstance::Of(r)) != nullptr;
    *top = IntWord(is ? 1 : 0);
    Release(r);
    pc += 2;
    KX_NEXT;
}
op_NewObject: {
    KX_CLASS_OPERAND(cls);
    if (!cls) KX_RAISE(ER_ClassCreateError);
    const bool gameClass = cls->IsA("GameObject");
    // Setting the class may use this same thread's stack and fields. The frame, state and resume
    // position are put aside here and put back below, whether or not the object was made.
    st.top = top;
    GSWord* const savedFrame = st.frame;
    const int32_t savedState = state;
    const int32_t savedResume = resumePosition;
    // Also shows that a word is free above top, which the new reference takes at the end. Setting
    // st.top back to top drops this zero again.
    if (!st.PushWord(0)) KX_RAISE(ER_ClassCreateError);
    st.frame = nullptr;
    GSObject* object = gameClass ? new GSGameObject() : new GSObject();
    object->madeByScript = true;
    const bool made = object->SetScriptClass(cls, g_gsCurrentContext);
    st.frame = savedFrame;
    st.top = top;
    state = savedState;
    resumePosition = savedResume;
    g_gsCurrentThread = this;
    // The thread's fields are back in place by now, so the failure is reported against the frame
    // that asked for the object.
    if (!made) {
        delete object;
        KX_RAISE(ER_ClassCreateError);
    }
    if (gameClass && g_gsCurrentContext) {
        // The new game object becomes a node of the context's router, through which it is updated
        // and gets messages. Without a context or a router it stays unattached.
        if (GSRouter* router = g_gsCurrentContext->GetRouter()) router->AddNode(object->AsGameObject());
    }
    *++top = reinterpret_cast<GSWord>(object->reference);
    pc += 2;
    KX_NEXT;
}
op_PushStatic: {
    KX_CLASS_OPERAND(cls);
    st.top = top;
    GSObject* object = g_gsCurrentContext ? g_gsCurrentContext->GetStaticObject(cls) : nullptr;
    if (!object || !object->reference) KX_RAISE(ER_NullReference);
    // The object's holder keeps its own count, and the stack needs one that the consuming
    // instruction can end.
    AddRef(object->reference);
    *++top = reinterpret_cast<GSWord>(object->reference);
    pc += 2;
    KX_NEXT;
}
op_Cast: {
    KX_CLASS_OPERAND(cls);
    if (!cls) KX_RAISE(ER_LinkError);
    const GSReference r = WordReference(*top);
    if (r) {
        // The result is another block of the same instance, so the count the stack holds carries
        // over unchanged. A failed cast ends that count and leaves null, and a null operand stays
        // null.
        const GSReference seen = cls->CastInstance(GSScriptInstance::Of(r));
        if (!seen) Release(r);
        *top = reinterpret_cast<GSWord>(seen);
    }
    pc += 2;
    KX_NEXT;
}
// Compares instances and not block pointers: two references to one object through different class
// levels are equal. The result is 0 for the same object and 1 otherwise, and both counts end only
// after the comparison.
op_CompareRef: {
    const GSReference b = WordReference(*top--);
    const GSReference a = WordReference(*top);
    *top = IntWord(GSScriptInstance::Of(a) == GSScriptInstance::Of(b) ? 0 : 1);
    Release(a);
    Release(b);
    KX_NEXT;
}
op_IsNull: {
    const GSReference r = WordReference(*top);
    *top = IntWord(r ? 0 : 1);
    Release(r);
    KX_NEXT;
}
op_NotNull: {
    const GSReference r = WordReference(*top);
    *top = IntWord(r ? 1 : 0);
    Release(r);
    KX_NEXT;
}

    // Members of a reference popped from the stack: r is released after.
#define KX_MEMBER_BLOCK(depth)                                          \
    const uint32_t index = ReadOperandU16(pc);                          \
    const GSReference block = WordReference(top[-(depth)]);             \
    if (!block) KX_RAISE(ER_NullReference);                             \
    if (!MemberInside(block, index)) {                                  \
        top = DropReceiver(top - (depth));                              \
        KX_RAISE(ER_IllegalInstruction);                                \
    }                                                                   \
    static_assert(true)

op_GetMember: {
    KX_MEMBER_BLOCK(0);
    *top = block[index];
    // The member has been read by now. Releasing first could end the instance and leave the
    // block's words gone.
    Release(block);
    pc += 2;
    KX_NEXT;
}
op_GetMemberRef: {
    KX_MEMBER_BLOCK(0);
    // Counted before the block is released, since the end of the instance would also end the count
    // its member holds.
    AddRef(WordReference(block[index]));
    *top = block[index];
    Release(block);
    pc += 2;
    KX_NEXT;
}
op_PopMember: {
    KX_MEMBER_BLOCK(1);
    block[index] = top[0];
    top -= 2;
    Release(block);
    pc += 2;
    KX_NEXT;
}
op_StoreMember: {
    KX_MEMBER_BLOCK(1);
    block[index] = top[0];
    // The value moves down into the receiver's slot and becomes the result. The block is released
    // just after, from the copy the handler kept.
    top[-1] = top[0];
    --top;
    Release(block);
    pc += 2;
    KX_NEXT;
}
op_PopMemberRef: {
    KX_MEMBER_BLOCK(1);
    // With false the member takes over the stack's count, so the word is dropped below without a
    // release. OP_StoreMemberRef passes true because the reference also stays on the stack.
    SetMemberReference(WordReference(top[0]), block, int32_t(index), false);
    top -= 2;
    Release(block);
    pc += 2;
    KX_NEXT;
}
op_StoreMemberRef: {
    KX_MEMBER_BLOCK(1);
    SetMemberReference(WordReference(top[0]), block, int32_t(index), true);
    top[-1] = top[0];
    --top;
    Release(block);
    pc += 2;
    KX_NEXT;
}
// The block is the frame's own me, borrowed and not popped, so these handlers end no count for it.
// It cannot be null, since the entry and return paths test it and a call sets it from a live
// receiver.
#define KX_MY_MEMBER                                                  \
    const uint32_t index = ReadOperandU16(pc);                        \
    const GSReference block = WordReference(fb[0]);                   \
    if (!MemberInside(block, index)) KX_RAISE(ER_IllegalInstruction)

op_GetMyMember: {
    KX_MY_MEMBER;
    *++top = block[index];
    pc += 2;
    KX_NEXT;
}
op_GetMyMemberRef: {
    KX_MY_MEMBER;
    AddRef(WordReference(block[index]));
    *++top = block[index];
    pc += 2;
    KX_NEXT;
}
op_PopMyMember: {
    KX_MY_MEMBER;
    block[index] = *top--;
    pc += 2;
    KX_NEXT;
}
op_PopMyMemberRef: {
    KX_MY_MEMBER;
    SetMemberReference(WordReference(*top--), block, int32_t(index), false);
    pc += 2;
    KX_NEXT;
}
op_StoreMyMember: {
    KX_MY_MEMBER;
    block[index] = *top;
    pc += 2;
    KX_NEXT;
}
op_StoreMyMemberRef: {
    KX_MY_MEMBER;
    SetMemberReference(WordReference(*top), block, int32_t(index), true);
    pc += 2;
    KX_NEXT;
}

    // The receiver of a call: its slot at `at` from the top, above the
    // frame's record; the callee's parameters must be the words above it.
#define KX_RECEIVER(at, receiver)                                                    \
    GSWord* const receiver = top + (at);                                             \
    if (top > stackLast || !FrameIntact(record, fn, fb, outerRecord)) goto frame_broken; \
    if ((at) > 0 || receiver < record + GSStack::kFrameWords) KX_RAISE(ER_IllegalInstruction); \
    if (!*receiver) KX_RAISE(ER_NullReference)

// The operands are the receiver's place from the top and the virtual slot. With two argument words
// the receiver is at -2 and the callee must take 1 - (-2) = 3 words, the receiver included;
// another count means that code and callee do not agree.
op_Call: {
    const int32_t at = ReadOperandS16(pc);
    KX_RECEIVER(at, receiver);
    GSScriptInstance* header = nullptr;
    const GSVirtualEntry* entry = SlotEntry(WordReference(*receiver), ReadOperandU16(pc + 2), header);
    const GSFunctionRecord* callee = entry ? entry->function->function : nullptr;
    if (!callee || callee->argumentWords != 1 - at) {
        top = DropReceiver(receiver);
        KX_RAISE(ER_IllegalInstruction);
    }
    g_budgetUsed += pc - straight;
    // Brought up to pc as the bytes are counted, so that the exception exit, which adds pc minus
    // straight again, adds nothing twice.
    straight = pc;
    if (g_budgetUsed > kRunBudget) {
        top = DropCallWords(*callee, receiver);
        KX_RAISE(ER_Timeout);
    }
    st.top = top;
    // The callee returns to the instruction after this one, past both 2-byte operands. st.top must
    // be current here, as the frame is built above it.
    if (!st.PushFrame(callee, int32_t(pc + 4 - code))) {
        top = DropCallWords(*callee, receiver);
        KX_RAISE(ER_StackOverflow);
    }
    top = st.top;
    outerRecord = record;
    record = st.frame;
    fb = GSStack::FrameBase(record);
    // me becomes the block of the class level the function belongs to, since its member indexes
    // count from there. It is the same instance, so the receiver's count stays right although the
    // pointer changes.
    fb[0] = reinterpret_cast<GSWord>(header->FirstBlock() + entry->blockOffset);
    fn = callee;
    library = callee->library;
    code = callee->code;
    codeEnd = code + callee->codeLength;
    KX_SEQUENCES_OF(callee);
    KX_CONTEXT();
    if (!code || callee->codeLength <= 0) KX_RAISE(ER_IllegalInstruction);
    pc = straight = code;
    KX_NEXT;
}
op_CallInherited: {
    const int32_t at = ReadOperandS16(pc);
    KX_RECEIVER(at, receiver);
    // Taken from the running function's record and not from the object's virtual table. A lookup
    // by slot could find the overriding function again and call it without end.
    const GSFunctionRecord* callee = fn->overridden;
    if (!callee) KX_RAISE(ER_NullReference);
    GSScriptInstance* header = GSScriptInstance::Of(WordReference(*receiver));
    // The receiver's block is moved by the distance from this function's class level to the
    // overridden one's. A receiver at word 6 with an offset of -6 gives block 0. Both head words
    // of the result must lie inside the instance, hence the + 1 in the test below.
    const std::ptrdiff_t blockIndex =
        (WordReference(*receiver) - header->FirstBlock()) + std::ptrdiff_t(fn->overriddenOffset);
    if (callee->argumentWords != 1 - at || !header->cls || blockIndex < 0 ||
        blockIndex + 1 >= header->cls->InstanceWords()) {
        top = DropReceiver(receiver);
        KX_RAISE(ER_IllegalInstruction);
    }
    g_budgetUsed += pc - straight;
    straight = pc;
    if (g_budgetUsed > kRunBudget) {
        top = DropCallWords(*callee, receiver);
        KX_RAISE(ER_Timeout);
    }
    st.top = top;
    // The return position is pc + 2, because this call has one operand and no slot.
    if (!st.PushFrame(callee, int32_t(pc + 2 - code))) {
        top = DropCallWords(*callee, receiver);
        KX_RAISE(ER_StackOverflow);
    }
    top = st.top;
    outerRecord = record;
    record = st.frame;
    fb = GSStack::FrameBase(record);
    fb[0] = reinterpret_cast<GSWord>(header->FirstBlock() + blockIndex);
    fn = callee;
    library = callee->library;
    code = callee->code;
    codeEnd = code + callee->codeLength;
    KX_SEQUENCES_OF(callee);
    KX_CONTEXT();
    if (!code || callee->codeLength <= 0) KX_RAISE(ER_IllegalInstruction);
    pc = straight = code;
    KX_NEXT;
}
op_CallNative: {
    const int32_t at = ReadOperandS16(pc);
    KX_RECEIVER(at, receiver);
    GSScriptInstance* header = nullptr;
    const GSVirtualEntry* entry = SlotEntry(WordReference(*receiver), ReadOperandU16(pc + 2), header);
    const GSFunctionRecord* callee = entry ? entry->function->function : nullptr;
    if (!callee || callee->argumentWords != 1 - at) {
        top = DropReceiver(receiver);
        KX_RAISE(ER_IllegalInstruction);
    }
    st.top = top;
    // The position is 0 because nothing resumes from it: a native returns to this handler, and the
    // run goes on from its own pc. The registers stay on the caller's frame throughout.
    if (!st.PushFrame(callee, 0)) {
        top = DropCallWords(*callee, receiver);
        KX_RAISE(ER_StackOverflow);
    }
    GSStack::FrameBase(st.frame)[0] = reinterpret_cast<GSWord>(header->FirstBlock() + entry->blockOffset);
    if (!callee->native) KX_RAISE(ER_NativeCallError);
    // The native gets the object that owns the instance, or null when the owner is of another
    // kind.
    GSObjectReference* owner = header->owner;
    GSObject* target = owner && (owner->kind == GSObjectReference::kObject ||
                                 owner->kind == GSObjectReference::kGameObject)
                           ? static_cast<GSObject*>(owner)
                           : nullptr;
    if (!callee->native->Call(target, &st)) KX_RAISE(ER_NativeCallError);
    // The result type decides how the native's frame goes, with a value left for the caller or
    // without one.
    if (!(callee->resultType != 0 ? st.ReturnValue(true) : st.PopFrame())) KX_RAISE(ER_StackReturnError);
    top = st.top;
    // A nested run may have run in between.
    g_gsCurrentThread = this;
    // The caller's frame must be innermost again. If it is not, the registers and the stack speak
    // of different frames and the run cannot go on.
    if (st.frame != record) KX_RAISE(ER_StackReturnError);
    pc += 4;
    if (state == kWaiting) {
        // The call is finished and its result, if it has one, is on the stack, so the next run
        // starts at the following instruction and does not call again.
        resumePosition = int32_t(pc - code);
        result = ER_Blocked;
        goto normal_exit;
    }
    // The native stopped the thread, which ends the run through the exception exit.
    if (state == kStopped) KX_RAISE(ER_Exception);
    KX_NEXT;
}
op_Wait: {
    const int32_t clauses = ReadOperandS16(pc);
    // Waiting needs a router to name the message types and deliver them, so a thread without an
    // owner, a static one, or one whose owner is not attached cannot wait.
    if (!owner || staticMark || !owner->router) KX_RAISE(ER_ThreadError);
    GSRouter* const router = owner->router;
    const uint8_t* const names = pc + kWaitTableHead;
    // The table is the head, then a pair of 2-byte string indexes for each clause, then a 4-byte
    // target for each. With 2 clauses the targets begin 8 bytes after the names and the table ends
    // 8 bytes later.
    const uint8_t* const targets = names + 4 * std::size_t(clauses);
    WaitTypes& kept = waitTypes;
    const uint64_t codeChanges = LoadedCodeChanges();
    // The type ids of the last wait can be used again only for the same place in the code, with
    // the router's names and the loaded code unchanged since. The code test matters because other
    // code could later be loaded at the same address.
    const bool known = kept.site == pc && kept.names == router->NamesSerial() && kept.codeChanges == codeChanges;
    const bool keep = !known && clauses <= WaitTypes::kClauses;
    // Filled anew below: nothing is kept until it is whole.
    if (keep) kept.site = nullptr;
    for (int32_t c = 0; c < clauses; ++c) {
        uint16_t major = 0, minor = 0;
        if (known) {
            major = kept.ids[2 * c];
            minor = kept.ids[2 * c + 1];
        } else {
            const uint32_t majorIndex = ReadOperandU16(names + 4 * std::size_t(c));
            const uint32_t minorIndex = ReadOperandU16(names + 4 * std::size_t(c) + 2);
            if (!library || majorIndex >= library->StringCount() || minorIndex >= library->StringCount()) {
                KX_RAISE(ER_IllegalInstruction);
            }
            major = router->GetTypeId(library->Text(majorIndex));
            minor = router->GetTypeId(library->Text(minorIndex));
            if (keep) {
                kept.ids[2 * c] = major;
                kept.ids[2 * c + 1] = minor;
            }
        }
        if (!AddBlock(major, minor, ReadOperandInt32(targets + 4 * std::size_t(c)))) KX_RAISE(ER_ThreadError);
    }
    if (keep) {
        // Written last and only after all clauses went through, so an exception halfway leaves no
        // site that would match half-filled ids.
        kept.site = pc;
        kept.names = router->NamesSerial();
        kept.codeChanges = codeChanges;
    }
    // Waiting for a message only; one held already may resume it at once,
    // which its next run finds.
    state = kWaiting;
    waitTimer = 0.0f;
    st.top = top;
    // Must come after the blocks are added and the state is waiting, for a held message can be
    // matched only against those. st.top is written before and read back after, as the retry may
    // touch the stack.
    RetryQueuedMessages();
    top = st.top;
    pc = targets + 4 * std::size_t(clauses);
    result = ER_Blocked;
    goto normal_exit;
}
op_StartThread: {
    const int32_t at = ReadOperandS16(pc);
    KX_RECEIVER(at, receiver);
    GSScriptInstance* header = nullptr;
    const GSVirtualEntry* entry = SlotEntry(WordReference(*receiver), ReadOperandU16(pc + 2), header);
    if (!entry) KX_RAISE(ER_IllegalInstruction);
    const GSFunctionRecord* callee = entry->function->function;
    if (callee->argumentWords != 1 - at) KX_RAISE(ER_IllegalInstruction);
    // Only a game object attached to a router can have threads started on it.
    GSGameObject* gameObject = header->owner ? header->owner->AsGameObject() : nullptr;
    if (!gameObject || !gameObject->router) KX_RAISE(ER_ThreadError);
    GSThread* started = gameObject->CreateThread();
    if (!started) KX_RAISE(ER_ThreadError);
    // The receiver's and the arguments' counts move to the new thread; a
    // frame that does not fit there fails its first run.
    GSStack& to = started->stack;
    // The new stack is laid out as a call would leave it: me at the function's class level, the
    // arguments in order, then the frame at position 0. Nothing of it runs here; the new thread
    // has its own run later.
    to.PushWord(reinterpret_cast<GSWord>(header->FirstBlock() + entry->blockOffset));
    for (GSWord* argument = receiver + 1; argument <= top; ++argument) to.PushWord(*argument);
    to.PushFrame(callee, 0);
    // The words are dropped without releases because the new thread now holds their counts. No
    // result is pushed.
    top = receiver - 1;
    pc += 4;
    KX_NEXT;
}

op_Return:
    st.top = top;
    if (!FrameIntact(record, fn, fb, outerRecord)) goto frame_broken;
    // A return is also refused over budget, so a loop of short calls is stopped. The outermost
    // frame is let through, since the thread is ending anyway. The sum is only tested here; it is
    // added once the frame is gone.
    if (GSStack::FramePrevious(record) && g_budgetUsed + (pc - straight) > kRunBudget) KX_RAISE(ER_Timeout);
    if (!st.PopFrame()) KX_RAISE(ER_StackReturnError);
    goto returned;
op_ReturnValue:
    st.top = top;
    if (!FrameIntact(record, fn, fb, outerRecord)) goto frame_broken;
    if (GSStack::FramePrevious(record) && g_budgetUsed + (pc - straight) > kRunBudget) KX_RAISE(ER_Timeout);
    if (!st.ReturnValue(false)) KX_RAISE(ER_StackReturnError);
returned:
    top = st.top;
    record = st.frame;
    // No frame is left, so the thread is done. The last straight run has not been added yet; the
    // normal exit does that.
    if (!record) {
        state = kStopped;
        result = ER_Done;
        goto normal_exit;
    }
    // Still measured in the callee's code, so it must come before pc and straight move to the
    // caller's.
    g_budgetUsed += pc - straight;
    outerRecord = GSStack::FramePrevious(record);
    fn = GSStack::FrameFunction(record);
    fb = GSStack::FrameBase(record);
    code = fn->code;
    codeEnd = code + fn->codeLength;
    KX_SEQUENCES_OF(fn);
    // Popping the frame has set st.position to the place its call stored, just past that call's
    // operands.
    pc = straight = code + st.position;
    library = fn->library;
    if (!fb[0]) KX_RAISE(ER_NullReference);
    KX_CONTEXT();
    KX_NEXT;

frame_broken:
    // The operand stack left its frame: the record's words the run keeps
    // are put back, so that ending the frames walks the true chain.
    record[GSStack::kFrameFunction] = reinterpret_cast<GSWord>(fn);
    // Taken from the run's registers, which the operands cannot overwrite, and not from the
    // damaged record.
    record[GSStack::kFramePrevious] = reinterpret_cast<GSWord>(outerRecord);
    record[GSStack::kFrameBase] = reinterpret_cast<GSWord>(fb);
    // The operand words are dropped and not released: after such a break it is not known which of
    // them hold references.
    top = record + GSStack::kFrameWords - 1;
    KX_RAISE(ER_IllegalInstruction);

op_illegal:
    // Opcodes without an instruction, and the values not built yet.
    KX_RAISE(ER_IllegalInstruction);

normal_exit:
    // What this run used stays in the sum, so an outer run goes on with that much less.
    g_budgetUsed += pc - straight;
    --g_runDepth;
    st.top = top;
    g_gsCurrentThread = outerThread;
    g_gsCurrentContext = outerContext;
    return result;

exception_exit: {
    g_budgetUsed += pc - straight;
    // Lowered before the hook is called. If this was the outermost run, a run started from the
    // hook counts as a new outermost one and gets a budget of its own.
    --g_runDepth;
    int32_t line = -1;
    if (st.frame) {
        const GSFunctionRecord* where = GSStack::FrameFunction(st.frame);
        // The offset of the instruction being run, inside the frame's code.
        const bool inside = where == fn && pc && code && pc > code;
        // pc has passed the opcode, so one byte less lies in the instruction being run. When the
        // innermost frame is not the one the registers describe, such as a native's, the offset is
        // 0 because pc says nothing about it.
        line = LineAt(*where, inside ? int32_t(pc - code - 1) : 0);
    }
    const char* file = library ? library->Name().c_str() : "";
    char report[512];
    std::snprintf(report, sizeof report, "Thread Exception: %s, line %d, file %s", ExecuteResultName(result), line,
                  file);
    LogLine("%s", report);
    // The stack gets the run's top back before the hook, the dump and the clearing, which work on
    // the stack and not on the run's registers.
    st.top = top;
    if (ExceptionFunction hook = GetExceptionFunction()) {
        // The thread's owner is named first. A thread without one is put down to the game object
        // behind the innermost frame's me, if there is such an object; otherwise the hook gets
        // null.
        GSGameObject* concerned = owner;
        if (!concerned && st.frame) {
            const GSScriptInstance* me = GSScriptInstance::Of(WordReference(GSStack::FrameBase(st.frame)[0]));
            if (me && me->owner) concerned = me->owner->AsGameObject();
        }
        hook(report, &st, concerned, false);
    }
    state = kStopped;
    LogLine("Stack Dump...");
    st.DumpTrace();
    // Comes after the hook and the trace, as both need the frames. The thread is still the current
    // one meanwhile, and the outer thread and context are put back only afterwards.
    st.Clear();
    g_gsCurrentThread = outerThread;
    g_gsCurrentContext = outerContext;
    return result;
}
#undef KX_NEXT
#undef KX_SEQUENCES_OF
#undef KX_PURE_OPERATIONS
#undef KX_CONDITIONS
#undef KX_LOCAL
#undef KX_COMPARE_JUMP
#undef KX_PURE
#undef KX_LOCALS_COMPARE_JUMP
#undef KX_LOCALS_OPERATION_STORE
#undef KX_LOCALS_OPERATION
#undef KX_LOCAL_IMM_COMPARE_JUMP
#undef KX_LOCAL_IMM_OPERATION
#undef KX_LOCAL_ONE_COMPARE_JUMP
#undef KX_LOCAL_ONE_OPERATION
#undef KX_LOCAL_STEP
#undef KX_IMM_COMPARE_JUMP
#undef KX_IMM_OPERATION
#undef KX_ONE_OPERATION
#undef KX_FILL_SEQUENCE
#undef KX_ROOM
#undef KX_CONTEXT
#undef KX_RAISE
#undef KX_TRANSFER
#undef KX_BINARY
#undef KX_UNARY
#undef KX_DIVISION
#undef KX_CONDITION
#undef KX_CLASS_OPERAND
#undef KX_MEMBER_BLOCK
#undef KX_MY_MEMBER
#undef KX_RECEIVER
#undef KX_SHARES_RefArraySlice
#undef KX_SHARES_RefArrayPopRange
#undef KX_SHARES_RefArrayStoreRange
#undef KX_SHARES_ReturnRef
#undef KX_SECOND
#undef KX_SECOND_OF
#undef KX_HANDLER_OF
#undef KX_ADDRESS_OF
#undef KX_ADDRESS
#undef KX_FILL
}

}  // namespace GSRuntime

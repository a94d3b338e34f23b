// A script thread's value stack: 1024 words holding the chain of call frames
// and their operands. A frame for function F is, from its base upward: me,
// the arguments, F's locals, then the four-word frame record {F, return
// position, previous record, frame base}; F's operands go above the record.
#pragma once
#include <cstdint>
#include <cstring>

#include "os/Assert.h"
#include "script/runtime/GSLibrary.h"
#include "script/runtime/GSObject.h"

namespace GSRuntime {

// Values in stack words: 32-bit meanings inside pointer-sized words.
inline GSWord IntWord(int32_t value) { return GSWord(value); }
inline int32_t WordInt(GSWord word) { return int32_t(word); }
inline GSWord FloatWord(float value) {
    uint32_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    return GSWord(bits);
}
inline float WordFloat(GSWord word) {
    const auto bits = uint32_t(word);
    float value = 0;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}
inline GSReference WordReference(GSWord word) { return reinterpret_cast<GSReference>(word); }

// The source line of a code offset: the last line-table pair at or before
// it, the first pair when none is, -1 without a table.
int32_t LineAt(const GSFunctionRecord& function, int32_t codeOffset);

class GSStack {
public:
    static constexpr int32_t kCapacity = kStackWords;
    // The record's words, counted from its first.
    enum FrameWord { kFrameFunction = 0, kFrameReturn = 1, kFramePrevious = 2, kFrameBase = 3, kFrameWords = 4 };

    GSStack();
    virtual ~GSStack();
    GSStack(const GSStack&) = delete;
    GSStack& operator=(const GSStack&) = delete;

    // A frame for function above the top (me and the arguments pushed
    // already). False, logging the chain, when fewer words are free than
    // the function's stack need.
    bool PushFrame(const GSFunctionRecord* function, int32_t returnPosition);
    // Ends the innermost frame when nothing is left above its record.
    bool PopFrame();
    // Ends the innermost frame, its one result word moved into the frame
    // base; with voidAllowed, nothing above the record gives 0.
    bool ReturnValue(bool voidAllowed);
    // Ends every frame and empties the stack.
    void Clear();
    // "function %s, line %d" per frame, innermost first.
    void DumpTrace() const;
    // Word i of the innermost frame (0 is me, 1 the first argument); 0
    // without a frame.
    GSWord GetParam(int32_t i) const;
    // The context of the nearest frame's me whose owner has one.
    GSContext* FindContext() const;

    // Pushes for natives; false when the stack is full (nothing pushed, no
    // count taken). A reference is pushed as the class given, or as null
    // when the object, its reference or the cast is null.
    bool PushWord(GSWord word);
    bool PushInt(int32_t value) { return PushWord(IntWord(value)); }
    bool PushFloat(float value) { return PushWord(FloatWord(value)); }
    // A new string in context; its count moves to the stack.
    bool PushString(GSContext* context, const char* text);
    bool PushObject(GSObject* object, GSClass* cls);
    bool PushObjectNoRef(GSObject* object, GSClass* cls);
    bool PushReference(GSReference reference, GSClass* cls);

    int32_t UsedWords() const { return int32_t(top - base) + 1; }
    int32_t FreeWords() const { return capacity - UsedWords(); }
    static const GSFunctionRecord* FrameFunction(const GSWord* record) {
        return reinterpret_cast<const GSFunctionRecord*>(record[kFrameFunction]);
    }
    static GSWord* FrameBase(const GSWord* record) { return reinterpret_cast<GSWord*>(record[kFrameBase]); }
    static GSWord* FramePrevious(const GSWord* record) { return reinterpret_cast<GSWord*>(record[kFramePrevious]); }

    int32_t position = 0;    // code offset being run; frames save it
    GSWord* top = nullptr;   // the last word pushed; base - 1 when empty
    GSWord* base = nullptr;
    int32_t capacity = kCapacity;
    GSWord* frame = nullptr;  // the innermost record, or null

private:
    // Releases the reference locals and me of the frame at record.
    static void EndReferences(const GSWord* record);
    bool PushCast(GSReference reference, GSClass* cls, bool addReference);
    void LogOverflow() const;
    static void LogReturnBalance(int32_t diff);
};

// What natives call on every call is inline too.
inline GSWord GSStack::GetParam(int32_t i) const {
    if (!frame) return 0;
    KORVEX_ASSERT(i >= 0 && FrameBase(frame) + i < frame);
    return FrameBase(frame)[i];
}

inline bool GSStack::PushWord(GSWord word) {
    if (FreeWords() < 1) return false;
    *++top = word;
    return true;
}

// The frame changes are inline: the interpreter makes one for every call
// and return.
[[gnu::always_inline]] inline bool GSStack::PushFrame(const GSFunctionRecord* function, int32_t returnPosition) {
    KORVEX_ASSERT(function);
    if (FreeWords() < function->stackNeed) {
        LogOverflow();
        return false;
    }
    // Locals start as 0, null and false.
    for (int32_t i = 1; i < function->stackNeed; ++i) top[i] = 0;
    GSWord* record = top + function->recordOffset;
    record[kFrameFunction] = reinterpret_cast<GSWord>(function);
    record[kFrameReturn] = returnPosition;
    record[kFramePrevious] = reinterpret_cast<GSWord>(frame);
    record[kFrameBase] = reinterpret_cast<GSWord>(top + function->baseOffset);
    frame = record;
    top += function->frameAdvance;
    KORVEX_ASSERT(top == record + kFrameWords - 1);
    return true;
}

[[gnu::always_inline]] inline void GSStack::EndReferences(const GSWord* record) {
    const GSFunctionRecord* function = FrameFunction(record);
    GSWord* frameBase = FrameBase(record);
    for (int32_t i = function->objectSlotCount - 1; i >= 0; --i) {
        GSWord& word = frameBase[function->ObjectSlot(i)];
        const GSWord held = word;
        word = 0;
        Release(WordReference(held));
    }
    const GSWord me = frameBase[0];
    frameBase[0] = 0;
    Release(WordReference(me));
}

[[gnu::always_inline]] inline bool GSStack::PopFrame() {
    if (!frame) return false;
    // The balance is checked first: a refused frame keeps its references
    // for whoever ends it later.
    if (top - frame != kFrameWords - 1) return false;
    GSWord* record = frame;
    EndReferences(record);
    top = FrameBase(record) - 1;
    position = int32_t(record[kFrameReturn]);
    frame = FramePrevious(record);
    return true;
}

[[gnu::always_inline]] inline bool GSStack::ReturnValue(bool voidAllowed) {
    if (!frame) return false;
    GSWord* record = frame;
    const auto diff = int32_t(top - record);
    GSWord result = *top;
    if (diff == kFrameWords - 1 && voidAllowed) {
        result = 0;
    } else if (diff != kFrameWords) {
        LogReturnBalance(diff);
        return false;
    }
    EndReferences(record);
    GSWord* frameBase = FrameBase(record);
    top = frameBase;
    *frameBase = result;
    position = int32_t(record[kFrameReturn]);
    frame = FramePrevious(record);
    return true;
}

}  // namespace GSRuntime

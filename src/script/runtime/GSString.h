// The script string: a counted, mutable byte string that is its own
// instance's owner. Its text lives in the "#GSContext" heap beside it, so a
// limit on that heap bounds what scripts can make of strings too.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "ryn/PString.h"
#include "ryn/PackedHeap.h"
#include "ryn/String.h"
#include "script/runtime/GSObject.h"

namespace GSRuntime {

class GSString final : public GSObjectReference, public Ryn::InHeap<Ryn::PackedHeap::GSContext> {
public:
    // No string grows past this, so index + 1 always fits an int.
    static constexpr std::size_t kMaxLength = 16777216;

    // The bytes, always followed by a NUL (texts may hold NULs of their own).
    class Bytes {
    public:
        const char* c_str() const { return data_ ? data_ : ""; }
        std::size_t Size() const { return size_; }
        std::string_view View() const { return {c_str(), size_}; }

    private:
        friend class GSString;
        char* data_ = nullptr;
        std::size_t size_ = 0;
    };

    // Each maker gives a string holding count 1, registered in the context's
    // registry (none without a context), or null when the heap has no room
    // for it or its text.
    static GSString* Make(GSContext* context, std::string_view text);
    static GSString* Make(GSContext* context, const char* text) {
        return Make(context, text ? std::string_view(text) : std::string_view());
    }
    static GSString* Make(GSContext* context, const Ryn::String& text) { return Make(context, text.View()); }
    static GSString* Make(GSContext* context, const Ryn::PString& text) { return Make(context, text.View()); }
    // In the current context: an empty string, a copy of source's text (null
    // gives empty), and a's text followed by b's (null reads as empty).
    static GSString* MakeEmpty();
    static GSString* Copy(const GSString* source);
    static GSString* Concat(const GSString* a, const GSString* b);

    // Byte order of the texts, negative, 0 or positive; null equals empty.
    static int32_t Compare(const GSString* a, const GSString* b);

    // The target's text becomes source's bytes start to end - 1 (start below
    // 0 reads as 0, end below 0 or past the length as the length). False,
    // changing nothing, for an end before the start or without memory.
    static bool Slice(GSString* target, const GSString* source, int32_t start, int32_t end);
    // Bytes start to end - 1 of the target become insert's text (null
    // removes them), bounds read as for Slice. False, changing nothing, for an
    // end before the start, a text past kMaxLength or without memory.
    static bool ReplaceRange(GSString* target, int32_t start, int32_t end, const GSString* insert);
    // Byte i becomes c; past the end the text grows to i + 1, zeros between.
    // False, changing nothing, for i below 0, past kMaxLength or without memory.
    bool SetChar(int32_t i, char c);

    ~GSString() override;  // the text goes back to its heap; the header gives its slot back

    GSReference GetScriptReference() override { return &member_; }
    const Bytes& Text() const { return text_; }
    // Replaces the text; false, the text kept, when the heap has no room.
    bool SetText(std::string_view text);

    // The string a reference points at, or null (null or not a string).
    static GSString* Of(GSReference reference) {
        const GSScriptInstance* header = GSScriptInstance::Of(reference);
        if (!header || !header->owner || header->owner->kind != kString) return nullptr;
        return static_cast<GSString*>(header->owner);
    }

private:
    GSString() : GSObjectReference(kString) {}
    static GSString* Build(GSContext* context, std::string_view first, std::string_view second);
    // The text becomes the parts in order, with gap zeros after the first;
    // built apart from the old text, which parts may point into.
    bool SetText(std::string_view first, std::size_t gap, std::string_view second, std::string_view third);

    // The text made with the string, in its block right after it; a text
    // set later has a block of its own.
    char* FirstText() { return reinterpret_cast<char*>(this + 1); }
    void FreeText();

    Bytes text_;
    GSScriptInstance header_{this, nullptr};
    GSWord member_ = 0;  // references point here; word 0 of the only block
};

}  // namespace GSRuntime

// The script class HTMLBuffer: a growing text buffer into which a script
// prints raw text or text escaped for HTML.
#pragma once
#include <cstddef>
#include <string_view>

#include "natives/NativeObject.h"

namespace GSRuntime {
class GSContext;
class GSMachine;
class GSStack;
}  // namespace GSRuntime

// The bytes under a script's buffer. Lengths are checked before any byte
// moves: an append that would pass kMaxBytes, or whose growth fails,
// appends nothing.
class HTMLBuffer {
public:
    static constexpr std::size_t kMaxBytes = std::size_t(64) << 20;

    HTMLBuffer() = default;
    ~HTMLBuffer();
    HTMLBuffer(const HTMLBuffer&) = delete;
    HTMLBuffer& operator=(const HTMLBuffer&) = delete;

    // The n bytes as they are; n = 0 or null bytes append nothing (true).
    bool Append(const char* bytes, std::size_t n);
    // The text escaped for HTML, all of it or (false) none.
    bool AppendEscaped(std::string_view text);
    // Frees the bytes; empty again.
    void Clear();

    // The used bytes.
    std::string_view View() const { return {bytes_, used_}; }
    std::size_t Capacity() const { return size_; }
    bool IsEmpty() const { return empty_; }
    void SetNotEmpty() { empty_ = false; }

private:
    // Room for n more bytes (new bytes zero); false, unchanged, when it
    // would pass kMaxBytes or memory runs out.
    bool Reserve(std::size_t n);

    char* bytes_ = nullptr;
    std::size_t size_ = 0;
    std::size_t used_ = 0;
    bool empty_ = true;
};

// The HTML form of the text: "<", ">", "&" as entities, each line break
// (LF, CR, CR LF or LF CR) as "<br>".
std::size_t EscapedLength(std::string_view text);

class GSOHTMLBuffer final : public GSONativeObject, public HTMLBuffer {
public:
    // A new, empty buffer bound to its class in context; null when the
    // class record is missing or memory runs out.
    static GSOHTMLBuffer* Create(GSRuntime::GSContext* context);

    void Clear(GSRuntime::GSStack* stack);
    void IsEmpty(GSRuntime::GSStack* stack);
    void AsString(GSRuntime::GSStack* stack);
    void Print(GSRuntime::GSStack* stack);
    void Escape(GSRuntime::GSStack* stack);

private:
    template <class T, class... Args>
    friend T* MakeNativeObject(ScriptClassRecord record, GSRuntime::GSContext* context, Args&&... args);
    GSOHTMLBuffer() = default;
};

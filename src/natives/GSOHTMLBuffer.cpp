/*
 * Collects text for a script in one growing byte array. Raw text goes through Append and HTML text
 * through AppendEscaped, and both ask Reserve for room before they write. The escaping walk is
 * shared: EscapedLength runs it to count bytes, then AppendEscaped runs it again to write them.
 * The script methods fetch their parameters, call these and turn a refusal into a script error.
 */
#include "natives/GSOHTMLBuffer.h"

#include <cstring>

#include "natives/NativeBindings.h"
#include "natives/NativeParams.h"
#include "os/Assert.h"
#include "ryn/Alloc.h"
#include "script/runtime/GSStack.h"
#include "script/runtime/GSString.h"

namespace {

constexpr const char kBreak[] = "<br>";

// What one byte becomes; null for itself.
const char* EntityOf(char c) {
    switch (c) {
        case '&': return "&amp;";
        case '<': return "&lt;";
        case '>': return "&gt;";
        default: return nullptr;
    }
}

bool IsBreak(char c) { return c == '\n' || c == '\r'; }

// Walks the text as escaping writes it: each piece in order.
template <class Out>
void EscapePieces(std::string_view text, Out out) {
    for (std::size_t at = 0; at < text.size(); ++at) {
        const char c = text[at];
        // LF LF gives two breaks, since only a different break byte is swallowed; LF CR LF also
        // gives two, the first pair and then the LF alone.
        if (IsBreak(c)) {
            out(std::string_view(kBreak));
            // The other break byte right after belongs to the same line end.
            if (at + 1 < text.size() && IsBreak(text[at + 1]) && text[at + 1] != c) ++at;
        } else if (const char* entity = EntityOf(c)) {
            out(std::string_view(entity));
        } else {
            // Bytes pass one at a time, which leaves UTF-8 sequences whole, as their bytes never
            // equal the ASCII characters tested here.
            out(text.substr(at, 1));
        }
    }
}

void NewBuffer(GSRuntime::GSContext* context, GSRuntime::GSStack* stack) {
    PushNewObject(stack, GSOHTMLBuffer::Create(context));
}

}  // namespace

// For example "a<b" followed by CR LF counts 1 + 4 + 1 + 4 = 10 bytes.
std::size_t EscapedLength(std::string_view text) {
    std::size_t length = 0;
    EscapePieces(text, [&](std::string_view piece) { length += piece.size(); });
    return length;
}

HTMLBuffer::~HTMLBuffer() { Ryn::Alloc::DeleteBytes(bytes_); }

bool HTMLBuffer::Reserve(std::size_t n) {
    KORVEX_ASSERT(used_ <= size_ && size_ <= kMaxBytes);
    // Subtracting keeps the test from wrapping for a huge n, as used_ + n could; it relies on
    // used_ never passing kMaxBytes.
    if (n > kMaxBytes - used_) return false;
    if (n <= size_ - used_) return true;
    // Doubling, as scripts print many small pieces; never past the limit.
    const bool doubles = size_ <= kMaxBytes / 2 && n <= kMaxBytes - 2 * size_;
    // From 5 bytes all used, 4 more give 4 + 2 * 5 = 14. From 40 MiB doubling would pass the
    // limit, so the full 64 MiB is taken, which the first test has shown to be enough.
    const std::size_t grown = doubles ? n + 2 * size_ : kMaxBytes;
    auto* bytes = static_cast<char*>(Ryn::Alloc::TryNewBytes(grown));
    if (!bytes) return false;
    if (used_ > 0) std::memcpy(bytes, bytes_, used_);
    std::memset(bytes + used_, 0, grown - used_);
    // The old bytes go only after the copy, so a failed allocation above leaves the buffer as it
    // was. Views taken earlier from View() dangle from here on.
    Ryn::Alloc::DeleteBytes(bytes_);
    bytes_ = bytes;
    size_ = grown;
    return true;
}

bool HTMLBuffer::Append(const char* bytes, std::size_t n) {
    if (!bytes || n == 0) return true;
    if (!Reserve(n)) return false;
    std::memcpy(bytes_ + used_, bytes, n);
    used_ += n;
    return true;
}

bool HTMLBuffer::AppendEscaped(std::string_view text) {
    // The whole length is reserved first, so the writes below need no checks. The text must not
    // lie in this buffer, since growing frees the old bytes.
    if (!Reserve(EscapedLength(text))) return false;
    EscapePieces(text, [&](std::string_view piece) {
        std::memcpy(bytes_ + used_, piece.data(), piece.size());
        used_ += piece.size();
    });
    return true;
}

void HTMLBuffer::Clear() {
    Ryn::Alloc::DeleteBytes(bytes_);
    bytes_ = nullptr;
    size_ = 0;
    used_ = 0;
    empty_ = true;
}

GSOHTMLBuffer* GSOHTMLBuffer::Create(GSRuntime::GSContext* context) {
    return MakeNativeObject<GSOHTMLBuffer>(ScriptClassRecord::HTMLBuffer, context);
}

void GSOHTMLBuffer::Clear(GSRuntime::GSStack*) { HTMLBuffer::Clear(); }

void GSOHTMLBuffer::IsEmpty(GSRuntime::GSStack* stack) { PushBool(stack, HTMLBuffer::IsEmpty()); }

void GSOHTMLBuffer::AsString(GSRuntime::GSStack* stack) {
    std::string_view text = View();
    // The text ends at the first zero byte.
    text = text.substr(0, text.find('\0'));
    if (text.size() > GSRuntime::GSString::kMaxLength) {
        RaiseNativeError("HTMLBuffer.AsString> buffer too large");
        return;
    }
    // Checked before the string is made, so none is created without a place to push it.
    if (stack->FreeWords() < 1) return;
    GSRuntime::GSString* string = GSRuntime::GSString::Make(context, text);
    stack->PushWord(reinterpret_cast<GSRuntime::GSWord>(string ? string->GetScriptReference() : nullptr));
}

void GSOHTMLBuffer::Print(GSRuntime::GSStack* stack) {
    Ryn::String text;
    if (!FetchTextParam(stack, text)) return;
    if (!Append(text.View().data(), text.View().size())) RaiseNativeError("HTMLBuffer.Print> buffer too large");
}

void GSOHTMLBuffer::Escape(GSRuntime::GSStack* stack) {
    Ryn::PString text;
    if (!FetchStringParam(stack, 1, text, false)) return;
    if (!AppendEscaped(text.View())) {
        RaiseNativeError("HTMLBuffer.Escape> buffer too large");
        return;
    }
    SetNotEmpty();
}

void RegisterHTMLBufferNatives(GSRuntime::GSMachine& machine) {
    static const MemberNativeRow<GSOHTMLBuffer> kNatives[] = {
        {"void", "Clear()", &GSOHTMLBuffer::Clear},
        {"bool", "IsEmpty()", &GSOHTMLBuffer::IsEmpty},
        {"string", "AsString()", &GSOHTMLBuffer::AsString},
        {"void", "Print(string)", &GSOHTMLBuffer::Print},
        {"void", "Escape(string)", &GSOHTMLBuffer::Escape},
    };
    AddMemberNatives(machine, "HTMLBuffer", kNatives);
    static const StaticNativeRow kStaticNatives[] = {
        {"HTMLBuffer", "Construct()", &NewBuffer},
    };
    AddStaticNatives(machine, "HTMLBufferStatic", kStaticNatives);
}

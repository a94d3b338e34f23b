// libFuzzer target for the native-interface library: arbitrary sequences of
// its calls on live, released and invented handles, with a library function
// that misbehaves as the bytes say. Every call either works or is refused;
// nothing crashes, and what a sequence made is given back at its end.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "kni/korvexnativeinterface.h"

namespace {

void Require(bool condition) {
    if (!condition) std::abort();
}

// The input, read a byte or a word at a time; zeros once it is used up.
struct Input {
    const uint8_t* data;
    size_t size;
    size_t at = 0;
    bool Done() const { return at >= size; }
    uint8_t Byte() { return at < size ? data[at++] : 0; }
    uint32_t Word() {
        uint32_t w = 0;
        for (int i = 0; i < 4; ++i) w = (w << 8) | Byte();
        return w;
    }
};

Input* g_input = nullptr;
std::vector<KNIObject> g_handles;
size_t g_bytes = 0;

// A handle from the pool (live or not), 0, or one read whole from the input.
KNIObject Pick() {
    const uint8_t b = g_input->Byte();
    if (b == 0xFF) return g_input->Word();
    if (b == 0xFE || g_handles.empty()) return 0;
    return g_handles[b % g_handles.size()];
}

// Pools a handle for later steps. The pool is as large as a byte can pick
// from; what the sequence made and cannot pool any more it gives back at
// once, or nothing would give it back by the end of the run.
void Keep(KNIObject handle, bool made = true) {
    if (handle == 0) return;
    if (g_handles.size() < 256) g_handles.push_back(handle);
    else if (made) KNIRelease(handle);
}

void Sink(KNIObject message) {
    const char* text = KNIGetStringText(message);
    Require(text != nullptr);
    (void)std::strlen(text);
}

// A counting allocator: what the library takes it must give back.
void* Allocate(size_t bytes) {
    auto* block = static_cast<size_t*>(std::malloc(bytes + sizeof(std::max_align_t)));
    if (!block) return nullptr;
    *block = bytes;
    g_bytes += bytes;
    return reinterpret_cast<unsigned char*>(block) + sizeof(std::max_align_t);
}

void Free(void* memory) {
    if (!memory) return;
    auto* block = reinterpret_cast<size_t*>(static_cast<unsigned char*>(memory) - sizeof(std::max_align_t));
    g_bytes -= *block;
    std::free(block);
}

KNIObject Function(KNIObject library, KNIObject functionName, KNIObject arguments) {
    switch (g_input->Byte() % 7) {
    case 0: return 0;
    case 1: return KNIAllocString(KNIGetStringText(functionName));
    case 2: return arguments;  // not its own to give
    case 3: KNIRelease(functionName); return 0;
    case 4: return KNICallLibraryFunction(library, functionName, arguments);
    case 5: return g_input->Word();
    default: return Pick();
    }
}

void Step() {
    switch (g_input->Byte() % 10) {
    case 0: {
        const uint8_t b = g_input->Byte();
        Keep(KNIAllocArray(b & 0x80 ? g_input->Word() : b));
        break;
    }
    case 1: {
        std::string text(g_input->Byte() % 64, '\0');
        for (char& c : text) c = static_cast<char>(g_input->Byte() | 1);
        Keep(KNIAllocString(text.c_str()));
        break;
    }
    case 2: {
        const KNIObject array = Pick();
        const uint8_t b = g_input->Byte();
        const uint32_t index = b & 0x80 ? g_input->Word() : b % 8;
        KNISetArrayElement(array, index, Pick());
        break;
    }
    case 3: KNIRelease(Pick()); break;
    case 4: Keep(KNICallLibraryFunction(Pick(), Pick(), Pick())); break;
    case 5: Require(KNIGetObjectClass(Pick()) <= KNI_CLASS_INTERFACE); break;
    case 6: {
        const char* text = KNIGetStringText(Pick());
        if (text) (void)std::strlen(text);
        break;
    }
    case 7: {
        const uint8_t b = g_input->Byte();
        Keep(KNICreateInterface(b & 1 ? Sink : nullptr, b & 2 ? Allocate : nullptr, b & 4 ? Free : nullptr));
        break;
    }
    case 8: Keep(KNIAllocLibrary(g_input->Byte() & 1 ? Function : nullptr)); break;
    default: Keep(g_input->Word(), false); break;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Input input{data, size};
    g_input = &input;
    g_handles.clear();
    for (int steps = 0; !input.Done() && steps < 4096; ++steps) Step();
    // Everything the sequence made is released until it is gone: whatever
    // references the calls left, nothing outlives the run.
    for (KNIObject handle : g_handles)
        for (int i = 0; i < 1024 && KNIGetObjectClass(handle) != KNI_CLASS_NONE; ++i) KNIRelease(handle);
    g_handles.clear();
    Require(g_bytes == 0);
    return 0;
}

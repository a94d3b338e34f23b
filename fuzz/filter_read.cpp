// Reads a filter element from arbitrary bytes, as the daemon does with a
// query's body; what reads is written back, and those bytes must read again
// into an element that writes the very same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "assetdb/QelFilter.h"
#include "ryn/DynamicBuffer.h"
#include "soup/Stream.h"

namespace {

// Writes the element into a new buffer stream, rewound.
void WriteInto(TBuffer& stream, const QelFilterElement& element) {
    if (!WriteFilterElement(stream, &element)) std::abort();
    stream.Rewind();
}

bool SameBytes(TBuffer& a, TBuffer& b) {
    const Ryn::DynamicBuffer& x = *a.GetBuffer();
    const Ryn::DynamicBuffer& y = *b.GetBuffer();
    if (x.DataLength() != y.DataLength()) return false;
    return x.DataLength() == 0 || std::memcmp(x.Data(), y.Data(), x.DataLength()) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto* input = new Ryn::DynamicBuffer;
    if (size) input->Write(data, static_cast<uint32_t>(size));
    input->SetPosition(0);
    TBuffer stream(input, true);

    QelFilterElementPtr element = ReadFilterElement(stream);
    if (!element) return 0;
    // Exercise the printable form and equality on whatever was read.
    element->ValueText();
    if (!element->IsEqual(*element)) std::abort();

    TBuffer first(new Ryn::DynamicBuffer, true);
    WriteInto(first, *element);
    QelFilterElementPtr again = ReadFilterElement(first);
    if (!again || first.GetError() != 0) std::abort();
    if (first.Tell() != first.GetSize()) std::abort();
    if (!again->IsEqual(*element) || !element->IsEqual(*again)) std::abort();

    TBuffer second(new Ryn::DynamicBuffer, true);
    WriteInto(second, *again);
    if (!SameBytes(first, second)) std::abort();
    return 0;
}

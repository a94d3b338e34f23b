// libFuzzer target for the binary soup reader: any bytes load without
// touching memory outside the image, every tag of the loaded soup can be
// enumerated, looked up and read as text, and writing the soup back gives a
// file that loads again with the same tags, before and after an edit.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "ryn/DynamicBuffer.h"
#include "soup/BinarySoup.h"
#include "soup/SoupPtr.h"
#include "soup/Stream.h"

namespace {

void Require(bool condition) {
    if (!condition) std::abort();
}

// Touches every byte, so a value reaching outside its buffer is caught.
uint32_t Checksum(ACSChunk* node) {
    const uint8_t* data = node->GetData();
    const uint32_t size = node->GetDataSize();
    Require(data != nullptr || size == 0);
    uint32_t sum = 0;
    for (uint32_t i = 0; i < size; ++i) sum = sum * 31 + data[i];
    return sum;
}

void Walk(const SoupPtr& soup) {
    ACSChunk* container = soup.GetRoot();
    if (!container) return;
    const int32_t count = container->CountTags();
    Require(count == soup.CountTags());
    for (int32_t i = 0; i < count; ++i) {
        Ryn::PString name;
        MPPtr<ACSChunk> node;
        Require(container->GetTagAt(i, name, node));
        Require(node && !NoTag::Is(node.Get()));
        Checksum(node.Get());

        MPPtr<ACSChunk> byName = container->GetNamedTag(name);
        Checksum(byName.Get());
        // The value through the converters, as readers take it.
        soup.GetNamedTag(name);
        soup.GetNamedTagAsInt(name, 0);
        soup.GetNamedTagAsFloat(name, 0.0f);
        soup.GetNamedTagAsKUID(name, NullKUID);
        if (node->GetType() == kTagContainer) Walk(SoupPtr::FromChunk(node));
    }
}

SoupPtr Load(Ryn::DynamicBuffer& bytes, bool& read) {
    bytes.SetPosition(0);
    TBuffer stream(&bytes, false);
    SoupPtr soup;
    read = ReadBinarySoup(soup, stream);
    return soup;
}

// Writes the soup and loads what was written, which must hold as many tags.
void RequireRoundTrip(const SoupPtr& soup) {
    Ryn::DynamicBuffer written;
    {
        TBuffer stream(&written, false);
        WriteBinarySoup(stream, soup);
    }
    bool read = false;
    SoupPtr again = Load(written, read);
    Require(read);
    Require(again.CountTags() == soup.CountTags());
    Walk(again);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Ryn::DynamicBuffer bytes;
    if (size) bytes.Write(data, uint32_t(size));
    bool read = false;
    SoupPtr soup = Load(bytes, read);
    Walk(soup);
    RequireRoundTrip(soup);

    // The first tag set again through the view: hidden in the file, added at the end.
    const int32_t count = soup.CountTags();
    const Ryn::PString first = soup.GetIndexedTagName(0);
    if (count > 0 && !first.IsEmpty()) {
        soup.SetNamedTag(first, "x");
        Require(soup.CountTags() == count);
        Ryn::PString last;
        MPPtr<ACSChunk> node;
        Require(soup.GetRoot()->GetTagAt(count - 1, last, node));
        Require(last == first && node->GetType() == kTagText);
        Walk(soup);
        RequireRoundTrip(soup);
    }
    soup.Clear();
    // Names interned for this input go between inputs, as between units of work.
    Ryn::PString::cache.CollectGarbage();
    return 0;
}

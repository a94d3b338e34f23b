// Reads a text soup from arbitrary bytes, writes what was read as text and
// reads that twice more. Checks what holds for any input: the reader stays
// within the stream and the nesting cap, reads alike from memory and in
// blocks, and once a tree has been through the text form, writing and
// reading it again changes nothing more (unless a name begins with '{',
// which after a tag without value reads as a brace).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "ryn/DynamicBuffer.h"
#include "soup/Soup.h"
#include "soup/SoupPtr.h"
#include "soup/Stream.h"
#include "soup/TextSoup.h"

namespace {

void Require(bool condition) {
    if (!condition) std::abort();
}

struct Shape {
    int depth = 0;
    bool braceName = false;
};

void Measure(ACSChunk* container, int depth, Shape& shape) {
    if (!container) return;
    if (depth > shape.depth) shape.depth = depth;
    Ryn::PString name;
    MPPtr<ACSChunk> node;
    for (int32_t i = 0; i < container->CountTags(); ++i) {
        if (!container->GetTagAt(i, name, node)) continue;
        if (name.c_str()[0] == '{') shape.braceName = true;
        if (node->GetType() == kTagContainer) Measure(node.Get(), depth + 1, shape);
    }
}

std::vector<uint8_t> WriteText(const SoupPtr& soup) {
    Ryn::DynamicBuffer buffer;
    TBuffer stream(&buffer, false);
    WriteTextSoup(soup, stream);
    return std::vector<uint8_t>(buffer.Data(), buffer.Data() + buffer.DataLength());
}

SoupPtr ReadText(const std::vector<uint8_t>& text) {
    // Grown to exactly the text: the reader reads it where it lies, and a
    // byte read past it shows.
    Ryn::DynamicBuffer buffer(0, 1);
    if (!text.empty()) buffer.Write(text.data(), uint32_t(text.size()));
    buffer.SetPosition(0);
    TBuffer stream(&buffer, false);
    SoupPtr soup;
    ReadTextSoup(soup, stream, false);
    const int32_t end = stream.Tell();
    const int32_t error = stream.GetError();
    Require(end <= int32_t(text.size()));

    // Read in blocks from a stream not in memory: the same tree, end and error.
    buffer.SetPosition(0);
    TBuffer outer(&buffer, false);
    TSubFile blocks(&outer, 0, int32_t(text.size()));
    SoupPtr fromBlocks;
    ReadTextSoup(fromBlocks, blocks, false);
    Require(blocks.Tell() == end && blocks.GetError() == error);
    Require(WriteText(fromBlocks) == WriteText(soup));
    return soup;
}

void CheckInput(const uint8_t* data, size_t size) {
    const SoupPtr first = ReadText(std::vector<uint8_t>(data, data + size));
    Shape shape;
    Measure(first.GetRoot(), 0, shape);
    Require(shape.depth <= kMaxTextSoupDepth);

    const std::vector<uint8_t> text1 = WriteText(first);
    Require(first.GetRoot() ? (text1.size() >= 5 && std::memcmp(text1.data(), "\xEF\xBB\xBF\r\n", 5) == 0)
                            : text1.empty());

    const SoupPtr second = ReadText(text1);
    Shape secondShape;
    Measure(second.GetRoot(), 0, secondShape);
    Require(secondShape.depth <= kMaxTextSoupDepth);
    const std::vector<uint8_t> text2 = WriteText(second);

    const SoupPtr third = ReadText(text2);
    const std::vector<uint8_t> text3 = WriteText(third);
    if (!secondShape.braceName && secondShape.depth < kMaxTextSoupDepth) Require(text3 == text2);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 24)) return 0;
    CheckInput(data, size);
    // Names nothing holds any more leave the string table, as between units of work.
    Ryn::PString::cache.CollectGarbage();
    return 0;
}

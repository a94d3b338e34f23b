// Test support: a reader of ".gsl" script library images written from the
// format's description alone, independent of the library writer, that parses
// an image into plain records and lists every rule of the format it breaks.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "support/Bytes.h"
#include "support/ScriptByteCode.h"

namespace Gsl {

constexpr uint32_t kMagic = 0xF762575Du;
constexpr uint32_t kVersion = 0x3F828F5Cu;     // the float 1.02
constexpr uint32_t kLineMarker = 0x6462676Cu;  // "lgbd" in file order

struct Dependency {
    uint32_t id1 = 0;
    uint32_t id2 = 0;
};

struct ClassReference {
    int32_t dependency = 0;
    int32_t name = 0;  // string index
};

struct FunctionReference {
    int32_t classReference = 0;
    int32_t name = 0;  // string index of the link name
    int32_t slot = 0;
};

struct Ancestor {
    int32_t classReference = 0;
    int32_t offset = 0;  // word offset of its block in the instance
    int32_t direct = 0;
};

struct LineEntry {
    int32_t offset = 0;
    int32_t line = 0;
};

struct Function {
    int32_t name = 0;  // string index of the link name
    int32_t returnType = 0;
    int32_t returnClass = 0;
    uint32_t flags = 0;
    int32_t slot = 0;
    int32_t frameAdvance = 0;   // L + T + 4
    int32_t baseOffset = 0;     // -P
    int32_t recordOffset = 0;   // L + T + 1
    int32_t stackNeed = 0;      // D + L + T + 4
    int32_t argumentWords = 0;  // P + 1
    int32_t locals = 0;         // L
    int32_t temporaries = 0;    // T
    std::vector<int32_t> referenceSlots;
    Bytes code;
    bool hasLineTable = false;
    std::vector<LineEntry> lines;
};

struct Member {
    int32_t name = 0;  // string index
    int32_t type = 0;
    int32_t typeClass = -1;
    int32_t isPublic = 0;
    int32_t slot = 0;
};

struct VirtualEntry {
    int32_t functionReference = 0;
    int32_t blockOffset = 0;
};

struct LayoutEntry {
    int32_t kind = 0;
    int32_t index = 0;
    int32_t value = 0;
};

struct Class {
    int32_t name = 0;  // string index
    uint32_t flags = 0;
    std::vector<Ancestor> ancestors;
    std::vector<Function> functions;  // the initialiser last
    std::vector<Member> members;
    std::vector<VirtualEntry> virtualTable;
    int32_t instanceWord = 0;  // instance size in words + 3
    std::vector<LayoutEntry> layout;
    std::vector<int32_t> referenceMembers;
};

struct Library {
    uint32_t totalLength = 0;
    uint32_t magic = 0;
    uint32_t version = 0;
    uint32_t id1 = 0;
    uint32_t id2 = 0;
    std::string sourceName;
    std::vector<Dependency> dependencies;
    std::vector<std::string> strings;     // by string index
    std::vector<uint32_t> stringOffsets;  // by string index, from the first text byte
    std::vector<ClassReference> classReferences;
    std::vector<FunctionReference> functionReferences;
    std::vector<Class> classes;

    // Empty for an index out of range.
    std::string Text(int32_t index) const;
    std::string ClassReferenceName(int32_t index) const;
    std::string FunctionReferenceName(int32_t index) const;
};

struct Reading {
    Library library;
    bool complete = false;  // every section was read to its end
    std::vector<std::string> violations;
};

// Parses and checks the image; reads nothing outside [data, data + size) and
// reserves room for no count it has not bounded by the bytes left.
Reading ReadLibrary(const uint8_t* data, size_t size);
inline Reading ReadLibrary(const Bytes& image) { return ReadLibrary(image.data(), image.size()); }

// The pool's bucket of a text: h = h * 3 + c over its bytes as signed chars,
// h unsigned 32-bit from 0, modulo 61.
uint32_t PoolBucket(const std::string& text);

// Hex digit pairs with "#" comments to the end of the line; false with a
// message for any other character or an odd digit count.
bool ParseHexListing(const std::string& text, Bytes& out, std::string& error);

}  // namespace Gsl

// The state of one compilation unit shared by the main file and all its
// includes: the root symbol table with the unit's libraries (the main file
// first, then each include in the order it is first met), the classes and
// the reference counters; the class list of code generation and the string
// pool of the library file.
#pragma once
#include <cstdint>
#include <vector>

#include "script/compiler/Symbols.h"
#include "script/utils/FrameMemory.h"
#include "script/utils/HashTable.h"
#include "script/utils/Lists.h"

namespace GSCompiler {

// The library's texts, each stored once and numbered in the order first
// asked for; in the file they lie in the order of a 61-bucket table.
class GSStringPool {
public:
    static constexpr std::uint32_t kBuckets = 61;
    // Lookups use a wider table than the file's order: a library holds
    // thousands of texts.
    static constexpr std::uint32_t kLookupBuckets = 4093;

    // Empty again, with 61 empty buckets.
    void Reset();
    // The text's number, entering it with the next one when it is new; -1
    // without memory.
    int32_t Index(const char* text);
    int32_t Count() const { return static_cast<int32_t>(byIndex_.size()); }
    const char* Text(int32_t index) const { return byIndex_[static_cast<std::size_t>(index)]; }
    // The numbers in the order of the texts in the file: bucket 0 to 60 (h
    // modulo 61, h = h * 3 + c over signed bytes, unsigned), within a bucket
    // in ascending byte order.
    std::vector<int32_t> FileOrder() const;

private:
    Utils::FrameMemory texts_{4096};
    Utils::HashTable<int32_t> numbers_{kLookupBuckets};
    std::vector<const char*> byIndex_;
};

class GSCompilerContext : public GSSymbolTable {
public:
    // Empties the symbol tables, the class list and the string pool.
    void Reset();

    // The unit's generated classes, for code generation and the writer.
    Utils::DoubleLinkList classList;
    GSStringPool strings;
};

}  // namespace GSCompiler

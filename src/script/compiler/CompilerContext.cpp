/*
 * Gives every distinct text one stored copy and one number, and works out separately the order in
 * which the library file lays the texts out. A text's number depends on the first request alone
 * and stays the same until Reset.
 */
#include "script/compiler/CompilerContext.h"

#include <algorithm>
#include <cstring>

namespace GSCompiler {

void GSStringPool::Reset() {
    numbers_.Free();
    texts_.Init(4096);
    byIndex_.clear();
}

int32_t GSStringPool::Index(const char* text) {
    if (!text) return -1;
    if (const int32_t* number = numbers_.FindString(text)) return *number;
    const char* copy = texts_.StrDup(text);
    const auto number = static_cast<int32_t>(byIndex_.size());
    // Returning before byIndex_ grows leaves the number unused, so the next new text gets it.
    if (!copy || !numbers_.InsertString(copy, number)) return -1;
    byIndex_.push_back(copy);
    return number;
}

std::vector<int32_t> GSStringPool::FileOrder() const {
    std::vector<int32_t> order(byIndex_.size());
    std::vector<std::uint32_t> buckets(byIndex_.size());
    for (std::size_t i = 0; i < order.size(); ++i) {
        order[i] = static_cast<int32_t>(i);
        buckets[i] = Utils::HashText(byIndex_[i]) % kBuckets;
    }
    std::sort(order.begin(), order.end(), [&](int32_t a, int32_t b) {
        const std::uint32_t bucketA = buckets[static_cast<std::size_t>(a)];
        const std::uint32_t bucketB = buckets[static_cast<std::size_t>(b)];
        if (bucketA != bucketB) return bucketA < bucketB;
        // Stored texts are distinct, so strcmp never ties and the unstable sort has one possible
        // result.
        return std::strcmp(Text(a), Text(b)) < 0;
    });
    return order;
}

void GSCompilerContext::Reset() {
    ResetSymbols();
    classList.Clear();
    strings.Reset();
}

}  // namespace GSCompiler

// Vertex layouts by item-offset table.
#include "ryn/VertexType.h"

#include <cstddef>
#include <deque>
#include <mutex>
#include <utility>
#include <vector>

namespace Ryn {

uint32_t VertexType::ItemSize(uint32_t item) {
    using namespace VertexItem;
    if (item == kPosition || item == kNormal || item == kTangent) return 12;
    if (item == kDiffuse || item == kSpecular || item == kPackedWeights || item == kBlendIndices) return 4;
    // Item 7, three weights, gives 4 * (7 - 5 + 1) = 12 bytes.
    if (item >= kWeights1 && item < kPackedWeights) return 4 * (item - kWeights1 + 1);
    if (item >= kTexCoord0 && item < kTexCoord0 + 8) return 8;
    return 0;
}

namespace {

// The value returned for a refused list: id 0, size 0 and no items. The offsets need filling
// because they have no default, and 0 would mean an item at byte 0.
VertexType Empty() {
    VertexType type;
    for (int16_t& offset : type.itemOffset) offset = -1;
    return type;
}

}  // namespace

VertexType VertexType::FromItems(uint32_t id, std::initializer_list<uint32_t> items) {
    return FromItems(id, items.begin(), items.size());
}

VertexType VertexType::FromItems(uint32_t id, const uint32_t* items, size_t count) {
    VertexType type = Empty();
    uint32_t size = 0;
    for (size_t i = 0; i < count; ++i) {
        const uint32_t item = items[i];
        const uint32_t itemSize = ItemSize(item);
        // Refusing repeats also bounds the total size, so the offsets fit in int16_t.
        if (itemSize == 0 || type.HasItem(item)) return Empty();
        type.itemOffset[item] = static_cast<int16_t>(size);
        size += itemSize;
    }
    type.id = id;
    type.size = size;
    return type;
}

VertexType VertexType::FromItems(uint32_t id, std::initializer_list<uint32_t> items,
                                 std::initializer_list<SharedItem> shared) {
    VertexType type = FromItems(id, items);
    // Id 0 marks a refused list, so a caller must not use it as the id of a real layout.
    if (type.id == 0) return type;
    for (const SharedItem& extra : shared) {
        if (ItemSize(extra.item) == 0 || type.HasItem(extra.item) || !type.HasItem(extra.readsBytesOf))
            return Empty();
        // Only the offset is copied and the size stays as it was. A later entry may name this item
        // as its source, since HasItem now finds it.
        type.itemOffset[extra.item] = type.itemOffset[extra.readsBytesOf];
    }
    return type;
}

namespace {

// Ids above the packed layouts'; a handful of item lists ever occur.
constexpr uint32_t kFirstSharedID = 0x1000;
std::mutex sharedLock;
// Entries are only added at the end, which does not move a deque's elements, so the pointers
// handed out stay valid. A vector would break them on growth.
std::deque<std::pair<std::vector<uint32_t>, VertexType>> sharedLayouts;

}  // namespace

const VertexType* VertexType::FindShared(uint32_t id) {
    std::lock_guard<std::mutex> guard(sharedLock);
    // The lower bound is tested first so that the subtraction cannot wrap. Id 0x1002 is entry 2.
    if (id < kFirstSharedID || id - kFirstSharedID >= sharedLayouts.size()) return nullptr;
    return &sharedLayouts[id - kFirstSharedID].second;
}

// The key keeps the order of the items, so the same items in another order make a separate layout.
const VertexType* VertexType::Shared(const uint32_t* items, size_t count) {
    auto& layouts = sharedLayouts;
    std::vector<uint32_t> key(items, items + count);
    std::lock_guard<std::mutex> guard(sharedLock);
    for (const auto& layout : layouts)
        if (layout.first == key) return &layout.second;
    // The id encodes the index the entry is about to take, so the lock must be held from the
    // search to the insertion.
    VertexType type = FromItems(kFirstSharedID + static_cast<uint32_t>(layouts.size()), items, count);
    if (type.id == 0) return nullptr;
    layouts.emplace_back(std::move(key), type);
    return &layouts.back().second;
}

// Offsets come from the list alone, so it must follow the struct's field order: here 0, 12 and 24,
// with size 32.
const VertexType PackedVertexPNT::vertexType =
    VertexType::FromItems(kTypeID, {VertexItem::kPosition, VertexItem::kNormal, VertexItem::kTexCoord0});
const VertexType PackedVertexPCT::vertexType =
    VertexType::FromItems(kTypeID, {VertexItem::kPosition, VertexItem::kDiffuse, VertexItem::kTexCoord0});
const VertexType PackedVertexPNTA::vertexType = VertexType::FromItems(
    kTypeID, {VertexItem::kPosition, VertexItem::kNormal, VertexItem::kTexCoord0, VertexItem::kTangent});

}  // namespace Ryn

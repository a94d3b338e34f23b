// Vertex layouts by item-offset table.
#include "ryn/VertexType.h"

#include <cstddef>

namespace Ryn {

uint32_t VertexType::ItemSize(uint32_t item) {
    using namespace VertexItem;
    if (item == kPosition || item == kNormal || item == kTangent) return 12;
    if (item == kDiffuse || item == kSpecular || item == kPackedWeights || item == kBlendIndices) return 4;
    if (item >= kWeights1 && item < kPackedWeights) return 4 * (item - kWeights1 + 1);
    if (item >= kTexCoord0 && item < kTexCoord0 + 8) return 8;
    return 0;
}

namespace {

VertexType Empty() {
    VertexType type;
    for (int16_t& offset : type.itemOffset) offset = -1;
    return type;
}

}  // namespace

VertexType VertexType::FromItems(uint32_t id, std::initializer_list<uint32_t> items) {
    VertexType type = Empty();
    uint32_t size = 0;
    for (uint32_t item : items) {
        const uint32_t itemSize = ItemSize(item);
        if (itemSize == 0 || type.HasItem(item)) return Empty();
        type.itemOffset[item] = static_cast<int16_t>(size);
        size += itemSize;
    }
    type.id = id;
    type.size = size;
    return type;
}

const VertexType PackedVertexPNT::vertexType =
    VertexType::FromItems(kTypeID, {VertexItem::kPosition, VertexItem::kNormal, VertexItem::kTexCoord0});
const VertexType PackedVertexPCT::vertexType =
    VertexType::FromItems(kTypeID, {VertexItem::kPosition, VertexItem::kDiffuse, VertexItem::kTexCoord0});
const VertexType PackedVertexPNTA::vertexType = VertexType::FromItems(
    kTypeID, {VertexItem::kPosition, VertexItem::kNormal, VertexItem::kTexCoord0, VertexItem::kTangent});

}  // namespace Ryn

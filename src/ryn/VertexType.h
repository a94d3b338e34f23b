// Vertex layouts: which items a vertex holds and at which byte offset, and
// the packed vertex structures of the layouts the chunks use.
#pragma once
#include <cstddef>
#include <cstdint>
#include <initializer_list>

#include "ryn/Vector.h"

namespace Ryn {

// Vertex item types, indexes into a layout's offset table.
namespace VertexItem {
inline constexpr uint32_t kPosition = 1;
inline constexpr uint32_t kDiffuse = 2;
inline constexpr uint32_t kSpecular = 3;
inline constexpr uint32_t kNormal = 4;
inline constexpr uint32_t kWeights1 = 5;  // 5 to 8: one to four float weights
inline constexpr uint32_t kPackedWeights = 9;
inline constexpr uint32_t kBlendIndices = 10;
inline constexpr uint32_t kTexCoord0 = 15;  // 15 to 22: texture-coordinate sets 0 to 7
inline constexpr uint32_t kTangent = 27;
inline constexpr uint32_t kCount = 28;
}  // namespace VertexItem

// An item-offset table: -1 where the layout lacks the item.
struct VertexType {
    uint32_t id = 0;
    uint32_t size = 0;
    int16_t itemOffset[VertexItem::kCount];

    int GetItemOffset(uint32_t item) const { return item < VertexItem::kCount ? itemOffset[item] : -1; }
    bool HasItem(uint32_t item) const { return GetItemOffset(item) >= 0; }

    // The bytes an item takes in a vertex; 0 for an item no layout holds.
    static uint32_t ItemSize(uint32_t item);
    // A layout of the given items one after the other, in the order given.
    // Refuses (id 0) an unknown or repeated item.
    static VertexType FromItems(uint32_t id, std::initializer_list<uint32_t> items);
    static VertexType FromItems(uint32_t id, const uint32_t* items, size_t count);
    // An item that takes no bytes of its own: it reads those of an item the
    // layout holds (a second coordinate set over set 0's, say).
    struct SharedItem {
        uint32_t item;
        uint32_t readsBytesOf;
    };
    // As above, then the shared items; refuses (id 0) one whose source the
    // layout lacks or one the layout already holds.
    static VertexType FromItems(uint32_t id, std::initializer_list<uint32_t> items,
                                std::initializer_list<SharedItem> shared);
    // The one process-wide layout of these items, made on first use and kept
    // for the process's life (chunks point at it); null for a refused list.
    static const VertexType* Shared(const uint32_t* items, size_t count);
    // The shared layout of the id, or null.
    static const VertexType* FindShared(uint32_t id);
};

struct PackedVertexPNT {
    Vector3 position;
    Vector3 normal;
    Vector2 texCoord;
    static constexpr uint32_t kTypeID = 18;
    static const VertexType vertexType;
};
static_assert(sizeof(PackedVertexPNT) == 32);

struct PackedVertexPCT {
    Vector3 position;
    uint32_t colour;
    Vector2 texCoord;
    static constexpr uint32_t kTypeID = 19;
    static const VertexType vertexType;
};
static_assert(sizeof(PackedVertexPCT) == 24);

struct PackedVertexPNTA {
    Vector3 position;
    Vector3 normal;
    Vector2 texCoord;
    Vector3 tangent;
    static constexpr uint32_t kTypeID = 20;
    static const VertexType vertexType;
};
static_assert(sizeof(PackedVertexPNTA) == 44);

}  // namespace Ryn

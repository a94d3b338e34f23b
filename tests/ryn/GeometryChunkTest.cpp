// Geometry chunks: item arrays by layout, shared vertex blocks and copy on
// write, static buffers in memory.
#include "ryn/GeometryChunk.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

namespace {

using namespace Ryn;

// Exercises geometry chunks from making them to copying, resizing, appending and loading static
// buffers, along with the vertex type layouts they rest on. Chunks are reference counted, so each
// test holds them in a ChunkPtr, whose deleter gives back one reference instead of deleting.
// Factories give the layouts one signature, FillChunk writes values that can be worked out from
// the vertex number, and Item reads them back after the operation under test. A Display supplies
// the registered vertex types and the buffers, and can be told to fail at creating or filling
// them.
struct ChunkDeleter {
    void operator()(GeometryChunk* chunk) const { chunk->ReleaseReference(); }
};
using ChunkPtr = std::unique_ptr<GeometryChunk, ChunkDeleter>;

using Factory = std::function<GeometryChunk*(uint32_t flags, uint32_t vertices, uint32_t indices)>;
// The factories hide the concrete class behind one signature, so a table row can name a layout by
// pointer. kPCT and kPCTNormals share the same packed vertex; the latter keeps its normals in an
// array of their own, so running a test on kPNT and kPCTNormals covers normals inside and outside
// the vertex.
const Factory kPNT = [](uint32_t f, uint32_t v, uint32_t i) { return new GeometryChunkPNT(f, v, i); };
const Factory kPCT = [](uint32_t f, uint32_t v, uint32_t i) { return new GeometryChunkPCT(f, v, i); };
const Factory kPCTNormals = [](uint32_t f, uint32_t v, uint32_t i) { return new GeometryChunkPCTNormals(f, v, i); };
const Factory kPNTA = [](uint32_t f, uint32_t v, uint32_t i) { return new GeometryChunkPNTA(f, v, i); };

// Positions (v, 2v, 3v) and, where the chunk has them, normals (0, 0, v).
void FillChunk(GeometryChunk& chunk) {
    // Strides are in bytes and differ per layout, so the arrays are walked as byte pointers. A
    // chunk without normals answers with null data, which the loop tests before writing.
    const StridedArray<Vector3> positions = chunk.GetVector3Array(VertexItem::kPosition);
    const StridedArray<Vector3> normals = chunk.GetVector3Array(VertexItem::kNormal);
    for (uint32_t v = 0; v < chunk.GetVertexCount(); ++v) {
        // Counting from 1 keeps vertex 0 from being all zero, so a filled vertex can be told from
        // a cleared one. Vertex 2 gets position (3, 6, 9) and, where there is one, normal (0, 0,
        // 3).
        const float f = static_cast<float>(v + 1);
        *reinterpret_cast<Vector3*>(reinterpret_cast<uint8_t*>(positions.data) + v * positions.stride) = {f, 2 * f, 3 * f};
        if (normals.data != nullptr) {
            *reinterpret_cast<Vector3*>(reinterpret_cast<uint8_t*>(normals.data) + v * normals.stride) = {0, 0, f};
        }
    }
    // Indices cycle through the vertices: 3 vertices and 6 indices give 0 1 2 0 1 2. The remainder
    // divides by the vertex count, so a chunk with indices must have at least one vertex before it
    // is filled.
    for (uint32_t i = 0; i < chunk.GetIndexCount(); ++i) chunk.GetIndexArray()[i] = static_cast<uint16_t>(i % chunk.GetVertexCount());
}

// Reads one vertex's item through the stride, so it works for items inside the vertex and for the
// separate normal array alike. The chunk must have the item and the vertex must be in range, as
// nothing is checked here.
Vector3 Item(GeometryChunk& chunk, uint32_t item, uint32_t vertex) {
    const StridedArray<Vector3> a = chunk.GetVector3Array(item);
    return *reinterpret_cast<const Vector3*>(reinterpret_cast<const uint8_t*>(a.data) + vertex * a.stride);
}

// Asks each layout for items it has, items it lacks and one number beyond the item table. Offsets
// follow from the sizes before them: the PNTA tangent comes after position 12, normal 12 and
// texture 8, hence 32, and its own 12 bytes make the stride 44.
TEST(GeometryChunk, ItemArraysByLayout) {
    struct Case {
        const char* name;
        const Factory* make;
        uint32_t item;
        uint32_t stride;  // 0: the chunk lacks the item
        int offset;       // within a vertex; -1 for the separate normal array
    } cases[] = {
        {"PNT position", &kPNT, VertexItem::kPosition, 32, 0},
        {"PNT normal", &kPNT, VertexItem::kNormal, 32, 12},
        {"PNT texture", &kPNT, VertexItem::kTexCoord0, 32, 24},
        {"PNT colour", &kPNT, VertexItem::kDiffuse, 0, 0},
        {"PCT colour", &kPCT, VertexItem::kDiffuse, 24, 12},
        {"PCT texture", &kPCT, VertexItem::kTexCoord0, 24, 16},
        {"PCT normal", &kPCT, VertexItem::kNormal, 0, 0},
        {"PCT blend indices", &kPCT, VertexItem::kBlendIndices, 0, 0},
        {"PCT+normals normal", &kPCTNormals, VertexItem::kNormal, 12, -1},
        {"PCT+normals colour", &kPCTNormals, VertexItem::kDiffuse, 24, 12},
        {"PNTA tangent", &kPNTA, VertexItem::kTangent, 44, 32},
        {"PNTA texture set 1", &kPNTA, VertexItem::kTexCoord0 + 1, 0, 0},
        {"out of the table", &kPNT, 200, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ChunkPtr chunk((*c.make)(0, 4, 6));
        const StridedArray<Vector3> a = chunk->GetVector3Array(c.item);
        EXPECT_EQ(a.stride, c.stride);
        if (c.stride == 0) {
            EXPECT_EQ(a.data, nullptr);
            // A negative offset means only that the item is not inside the vertex. It is the same
            // for a missing item and for separate normals, so the data pointer is what tells the
            // two apart.
            EXPECT_LT(chunk->GetItemOffset(c.item), 0);
        } else if (c.offset < 0) {
            EXPECT_NE(a.data, nullptr);
            EXPECT_LT(chunk->GetItemOffset(c.item), 0);  // not inside the vertex
        } else {
            // The array of an item inside the vertex starts at the first vertex plus the item's
            // offset, and the stride then steps over whole vertices.
            EXPECT_EQ(reinterpret_cast<uint8_t*>(a.data), chunk->GetVertexArray() + c.offset);
            EXPECT_EQ(chunk->GetItemOffset(c.item), c.offset);
        }
        // The const getters answer alike.
        const GeometryChunk& constant = *chunk;
        // The stride belongs to the item and not to the element type asked for, so the float
        // getter must agree with the Vector3 one.
        EXPECT_EQ(constant.GetFloatArray(c.item).stride, c.stride);
    }
}

TEST(GeometryChunk, TypeIdsSizesAndLayoutsMatchThePackedVertices) {
    struct Case {
        const Factory* make;
        uint32_t id, size;
    } cases[] = {{&kPNT, 18, 32}, {&kPCT, 19, 24}, {&kPCTNormals, 19, 24}, {&kPNTA, 20, 44}};
    // kPCTNormals has the id and size of kPCT, because its normals lie outside the packed vertex
    // and do not count towards either.
    for (const Case& c : cases) {
        ChunkPtr chunk((*c.make)(0, 1, 3));
        EXPECT_EQ(chunk->GetVertexTypeID(), c.id);
        EXPECT_EQ(chunk->GetVertexSize(), c.size);
        Display display;
        // A new chunk has no vertex type although it already knows its type id; AssignVertexType
        // looks it up in the display. Nothing is registered here first, so a new Display must
        // already know the built-in types.
        EXPECT_EQ(chunk->GetVertexType(), nullptr);
        const VertexType* type = chunk->AssignVertexType(display);
        ASSERT_NE(type, nullptr);
        EXPECT_EQ(type->id, c.id);
        EXPECT_EQ(type->size, c.size);
    }
    // Compares the layout tables with where the compiler puts the struct fields. If a field moved
    // in one but not the other, the item arrays would point at the wrong bytes.
    EXPECT_EQ(PackedVertexPNTA::vertexType.GetItemOffset(VertexItem::kTangent), offsetof(PackedVertexPNTA, tangent));
    EXPECT_EQ(PackedVertexPCT::vertexType.GetItemOffset(VertexItem::kTexCoord0), offsetof(PackedVertexPCT, texCoord));
    EXPECT_EQ(PackedVertexPNT::vertexType.GetItemOffset(VertexItem::kNormal), offsetof(PackedVertexPNT, normal));
}

TEST(VertexType, FromItemsLaysItemsOutInOrder) {
    // The number added to kWeights1 is one less than the weights per vertex, and the one added to
    // kTexCoord0 is the set number. So this layout holds three weights and the eighth coordinate
    // set, without the sets before it.
    const VertexType skinned = VertexType::FromItems(
        40, {VertexItem::kPosition, VertexItem::kWeights1 + 2, VertexItem::kBlendIndices, VertexItem::kTexCoord0 + 7,
             VertexItem::kTangent});
    EXPECT_EQ(skinned.id, 40u);
    EXPECT_EQ(skinned.size, 12u + 12 + 4 + 8 + 12);
    // Each offset is the sum of the sizes before it: position 12, then weights 12 gives 24, blend
    // indices 4 gives 28, and one coordinate pair of 8 gives 36.
    EXPECT_EQ(skinned.GetItemOffset(VertexItem::kWeights1 + 2), 12);
    EXPECT_EQ(skinned.GetItemOffset(VertexItem::kBlendIndices), 24);
    EXPECT_EQ(skinned.GetItemOffset(VertexItem::kTexCoord0 + 7), 28);
    EXPECT_EQ(skinned.GetItemOffset(VertexItem::kTangent), 36);
    EXPECT_FALSE(skinned.HasItem(VertexItem::kNormal));
    // A repeated or unknown item is refused.
    EXPECT_EQ(VertexType::FromItems(41, {VertexItem::kPosition, VertexItem::kPosition}).id, 0u);
    EXPECT_EQ(VertexType::FromItems(41, {11}).id, 0u);
    EXPECT_FALSE(VertexType::FromItems(41, {11}).HasItem(VertexItem::kPosition));

    Display display;
    EXPECT_TRUE(display.RegisterVertexType(skinned));
    // An id can be registered once; the second attempt is refused and the lookup below still finds
    // the layout.
    EXPECT_FALSE(display.RegisterVertexType(skinned));
    EXPECT_EQ(display.FindVertexType(40)->size, skinned.size);
    EXPECT_EQ(display.FindVertexType(99), nullptr);
}

TEST(GeometryChunk, ChunkOfARegisteredType) {
    Display display;
    ASSERT_TRUE(display.RegisterVertexType(VertexType::FromItems(
        50, {VertexItem::kPosition, VertexItem::kWeights1 + 1, VertexItem::kBlendIndices, VertexItem::kTexCoord0,
             VertexItem::kTexCoord0 + 1})));
    // The layout registered above was a temporary, so this refers to the display's own entry.
    // AssignVertexType is later expected to return that same address.
    const VertexType& type = *display.FindVertexType(50);
    ChunkPtr chunk(new GeometryChunkOfType(type, 0, 3, 3));
    // Position 12, two weights 8, blend indices 4 and two coordinate sets of 8 each make 40 bytes.
    // The blend indices therefore start at 12 + 8 = 20.
    EXPECT_EQ(chunk->GetVertexSize(), 12u + 8 + 4 + 8 + 8);
    const StridedArray<uint32_t> indices = chunk->GetUDwordArray(VertexItem::kBlendIndices);
    EXPECT_EQ(indices.stride, 40u);
    EXPECT_EQ(reinterpret_cast<uint8_t*>(indices.data), chunk->GetVertexArray() + 20);
    EXPECT_EQ(chunk->GetVector3Array(VertexItem::kNormal).data, nullptr);
    EXPECT_EQ(chunk->AssignVertexType(display), &type);
    ASSERT_TRUE(chunk->InitializeBuffers(display, true));
    EXPECT_EQ(chunk->GetStaticVertexBuffer()->Size(), 3u * 40);
    // Once a static buffer exists, a resize has to replace it as well, or its size would stay at 3
    // × 40 = 120 bytes instead of 160.
    ASSERT_TRUE(chunk->ResizeVertexArray(display, 4));
    EXPECT_EQ(chunk->GetStaticVertexBuffer()->Size(), 4u * 40);
    ChunkPtr copy(chunk->CreateInstance());
    EXPECT_EQ(copy->GetVertexTypeID(), 50u);
    EXPECT_EQ(copy->GetVertexArray(), chunk->GetVertexArray());

    // A type the display does not know is never assigned.
    const VertexType unknown = VertexType::FromItems(51, {VertexItem::kPosition});
    // The chunk can be made without the display, since the layout is passed in directly. Only
    // assigning the type needs the registration, and without a type no buffers are made.
    ChunkPtr stray(new GeometryChunkOfType(unknown, 0, 1, 3));
    EXPECT_EQ(stray->AssignVertexType(display), nullptr);
    EXPECT_FALSE(stray->InitializeBuffers(display, true));
}

TEST(GeometryChunk, AVertexTypeIsGivenOnlyToChunksOfItsVertexSize) {
    Display display;
    // The multi-effect layout: its second coordinate set reads set 0's bytes.
    const VertexType sharedSet = VertexType::FromItems(
        60, {VertexItem::kPosition, VertexItem::kDiffuse, VertexItem::kTexCoord0}, {{VertexItem::kTexCoord0 + 1,
                                                                                   VertexItem::kTexCoord0}});
    EXPECT_EQ(sharedSet.size, 24u);
    EXPECT_EQ(sharedSet.GetItemOffset(VertexItem::kTexCoord0 + 1), sharedSet.GetItemOffset(VertexItem::kTexCoord0));
    // A shared item must name an item the layout holds, and not one it holds itself.
    EXPECT_EQ(VertexType::FromItems(62, {VertexItem::kPosition}, {{VertexItem::kTexCoord0 + 1, VertexItem::kTexCoord0}})
                  .id,
              0u);
    EXPECT_EQ(VertexType::FromItems(62, {VertexItem::kPosition, VertexItem::kTexCoord0},
                                    {{VertexItem::kTexCoord0, VertexItem::kPosition}})
                  .id,
              0u);
    ASSERT_TRUE(display.RegisterVertexType(sharedSet));
    ASSERT_TRUE(display.RegisterVertexType(VertexType::FromItems(
        61, {VertexItem::kPosition, VertexItem::kDiffuse, VertexItem::kTexCoord0, VertexItem::kTexCoord0 + 1})));

    ChunkPtr chunk(new GeometryChunkPCTNormals(0, 3, 3));
    // Type 61 stores its second coordinate set, so it is 8 bytes wider than the chunk's vertices.
    // Accepting it would make every vertex after the first be read from the wrong place.
    EXPECT_FALSE(chunk->SetVertexType(display, 61, 0));  // 32 bytes for a 24-byte vertex
    EXPECT_EQ(chunk->GetVertexType(), nullptr);
    // Type 60 is not the chunk's own type id, yet it is accepted because its vertices are 24 bytes
    // too.
    EXPECT_TRUE(chunk->SetVertexType(display, 60, 0));
    ASSERT_NE(chunk->GetVertexType(), nullptr);
    EXPECT_EQ(chunk->GetVertexType()->id, 60u);
    EXPECT_FALSE(chunk->SetVertexType(display, 61, 0));
    EXPECT_EQ(chunk->GetVertexType()->id, 60u);  // a refused type leaves the one given
}

// Layouts past 64 bytes, up to one of every item, make chunks too.
TEST(GeometryChunk, WideLayoutsMakeChunks) {
    using namespace VertexItem;
    // Position 12, normal 12, four weights 16, blend indices 4, two coordinate sets 16 and tangent
    // 12 add up to 72. The second layout takes each item once, which gives 156.
    const VertexType skinned = VertexType::FromItems(
        60, {kPosition, kNormal, kWeights1 + 3, kBlendIndices, kTexCoord0, kTexCoord0 + 1, kTangent});
    const VertexType every = VertexType::FromItems(
        61, {kPosition, kDiffuse, kSpecular, kNormal, kWeights1, kWeights1 + 1, kWeights1 + 2, kWeights1 + 3,
             kPackedWeights, kBlendIndices, kTexCoord0, kTexCoord0 + 1, kTexCoord0 + 2, kTexCoord0 + 3, kTexCoord0 + 4,
             kTexCoord0 + 5, kTexCoord0 + 6, kTexCoord0 + 7, kTangent});
    for (const auto& [type, size] : {std::pair{skinned, 72u}, std::pair{every, 156u}}) {
        ASSERT_EQ(type.size, size);
        ChunkPtr chunk(new GeometryChunkOfType(type, 0, 5, 3));
        EXPECT_EQ(chunk->GetVertexSize(), size);
        const StridedArray<Vector3> tangents = chunk->GetVector3Array(kTangent);
        ASSERT_NE(tangents.data, nullptr);
        EXPECT_EQ(tangents.stride, size);
        // The last vertex's tangent ends the block.
        EXPECT_EQ(reinterpret_cast<uint8_t*>(tangents.data) + 4 * size + 12, chunk->GetVertexArray() + 5 * size);
    }
}

TEST(GeometryChunk, CopiesShareBlocksUntilOneDuplicates) {
    // Runs once with the normals inside the vertex and once with them in their own array, since
    // both must be shared and then separated together with the vertices.
    for (const Factory* make : {&kPNT, &kPCTNormals}) {
        ChunkPtr source((*make)(0x4, 3, 6));
        FillChunk(*source);
        ChunkPtr copy(source->CreateInstance());
        // The vertex block is reached through the single stream class, which both factories'
        // chunks must derive from for this cast to be valid.
        auto& single = static_cast<GeometryChunkSingleStream&>(*source);
        // Two holders are the source and its copy: CreateInstance copies no vertices or indices,
        // it adds a holder to each block.
        EXPECT_EQ(single.GetVertexBlock()->Holders(), 2);
        EXPECT_EQ(source->GetIndexBlock()->Holders(), 2);
        EXPECT_EQ(copy->GetVertexArray(), source->GetVertexArray());
        EXPECT_EQ(copy->GetFlags(), 0x4u);
        EXPECT_EQ(copy->GetVertexCount(), 3u);
        EXPECT_EQ(copy->GetVector3Array(VertexItem::kNormal).data, source->GetVector3Array(VertexItem::kNormal).data);

        Display display;
        // Gives the copy its own vertices and normals and lets go of the shared block, so the
        // source is back to one holder. The contents must come along: vertex 2 still reads (3, 6,
        // 9).
        ASSERT_TRUE(copy->DuplicateVertexArray(display));
        EXPECT_NE(copy->GetVertexArray(), source->GetVertexArray());
        EXPECT_NE(copy->GetVector3Array(VertexItem::kNormal).data, source->GetVector3Array(VertexItem::kNormal).data);
        EXPECT_EQ(single.GetVertexBlock()->Holders(), 1);
        EXPECT_EQ(Item(*copy, VertexItem::kNormal, 2), Vector3(0, 0, 3));
        EXPECT_EQ(Item(*copy, VertexItem::kPosition, 2), Vector3(3, 6, 9));

        // Vertices and indices are shared separately, so the index block stays shared until this
        // call. Index 4 of the filled chunk is 4 % 3 = 1.
        ASSERT_TRUE(copy->DuplicateIndexArray(display));
        EXPECT_EQ(source->GetIndexBlock()->Holders(), 1);
        EXPECT_EQ(copy->GetIndexArray()[4], 1);

        // The copy no longer holds the source's block, so releasing it must not lower the source's
        // count a second time.
        copy.reset();
        EXPECT_EQ(single.GetVertexBlock()->Holders(), 1);
    }
}

TEST(GeometryChunk, DuplicatingASoleHolderStillGivesAFreshBlock) {
    ChunkPtr chunk(kPCTNormals(0, 2, 3));
    FillChunk(*chunk);
    auto& single = static_cast<GeometryChunkSingleStream&>(*chunk);
    // These pointers are kept only for comparing and must not be read after the duplication, which
    // may free what they point at. The addresses are sure to differ only while the old block lives
    // until the new one is allocated.
    const CountedBlock* before = single.GetVertexBlock();
    const Vector3* normalsBefore = chunk->GetVector3Array(VertexItem::kNormal).data;
    Display display;
    ASSERT_TRUE(chunk->DuplicateVertexArray(display));
    EXPECT_NE(single.GetVertexBlock(), before);
    EXPECT_NE(chunk->GetVector3Array(VertexItem::kNormal).data, normalsBefore);
    EXPECT_EQ(single.GetVertexBlock()->Holders(), 1);
    EXPECT_EQ(Item(*chunk, VertexItem::kPosition, 1), Vector3(2, 4, 6));
}

TEST(GeometryChunk, ResizeKeepsTheFirstVerticesAndTheirNormals) {
    struct Case {
        // The pairs shrink, grow, empty and start from empty.
        uint32_t from, to;
    } cases[] = {{5, 2}, {2, 5}, {3, 0}, {0, 3}};
    for (const Case& c : cases) {
        ChunkPtr chunk(kPCTNormals(0, c.from, 3));
        // An empty chunk is not filled: it has three indices, and FillChunk would take their
        // remainder by a vertex count of zero.
        if (c.from != 0) FillChunk(*chunk);
        Display display;
        ASSERT_TRUE(chunk->ResizeVertexArray(display, c.to));
        EXPECT_EQ(chunk->GetVertexCount(), c.to);
        EXPECT_EQ(chunk->GetMaxVertexCount(), c.to);
        for (uint32_t v = 0; v < c.to; ++v) {
            // Vertices beyond the old count must read as zero. Growing from 2 to 5 keeps (2, 4, 6)
            // at vertex 1 and gives (0, 0, 0) at vertex 2, for the separate normals as well.
            const float f = v < c.from ? static_cast<float>(v + 1) : 0;
            EXPECT_EQ(Item(*chunk, VertexItem::kPosition, v), Vector3(f, 2 * f, 3 * f)) << v;
            EXPECT_EQ(Item(*chunk, VertexItem::kNormal, v), Vector3(0, 0, f)) << v;
        }
    }
}

TEST(GeometryChunk, InitializeBuffers) {
    struct Case {
        const char* name;
        uint32_t flags;
        bool fill, creationFails, fillFails;
        // The result of the call, then whether each static buffer exists afterwards. A failure
        // leaves neither buffer behind, whether it came from creating or from filling.
        bool result, vertexBuffer, indexBuffer;
    } cases[] = {
        {"filled", 0, true, false, false, true, true, true},
        {"unfilled", 0, false, false, false, true, true, true},
        {"no static vertices", ChunkFlag::kNoStaticVertices, true, false, false, true, false, true},
        {"no static indices", ChunkFlag::kNoStaticIndices, true, false, false, true, true, false},
        {"neither", ChunkFlag::kNoStaticVertices | ChunkFlag::kNoStaticIndices, true, false, false, true, false, false},
        {"creation fails", 0, true, true, false, false, false, false},
        {"filling fails", 0, true, false, true, false, false, false},
        {"unfilled ignores filling", 0, false, false, true, true, true, true},
        {"indices only, filling fails", ChunkFlag::kNoStaticVertices, true, false, true, false, false, false},
    };
    // The chunk has 3 vertices of 32 bytes and 6 indices of 2 bytes, so complete buffers hold 96
    // and 12 bytes. The failure switches must be set before the buffers are made.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ChunkPtr chunk(kPNT(c.flags, 3, 6));
        FillChunk(*chunk);
        Display display;
        display.SetBufferCreationFails(c.creationFails);
        display.SetBufferFillFails(c.fillFails);
        EXPECT_EQ(chunk->InitializeBuffers(display, c.fill), c.result);
        EXPECT_EQ(chunk->GetStaticVertexBuffer() != nullptr, c.vertexBuffer);
        EXPECT_EQ(chunk->GetStaticIndexBuffer() != nullptr, c.indexBuffer);
        if (c.vertexBuffer) {
            // Data counts as dirty while the buffer exists but has not been filled from the
            // arrays. With fill off, the buffer has its full size and zero bytes filled.
            EXPECT_EQ(chunk->IsVertexDataDirty(), !c.fill);
            EXPECT_NE(chunk->GetVertexType(), nullptr);
            EXPECT_EQ(chunk->GetStaticVertexBuffer()->Size(), 3u * 32);
            EXPECT_EQ(chunk->GetStaticVertexBuffer()->Filled(), c.fill ? 3u * 32 : 0u);
        }
        if (c.indexBuffer) {
            EXPECT_EQ(chunk->IsIndexDataDirty(), !c.fill);
            EXPECT_EQ(chunk->GetStaticIndexBuffer()->Size(), 6u * 2);
            EXPECT_EQ(chunk->GetStaticIndexBuffer()->Filled(), c.fill ? 6u * 2 : 0u);
        }
    }
}

TEST(GeometryChunk, LoadBuffersRefillsWhatExists) {
    Display display;
    ChunkPtr chunk(kPNT(0, 2, 3));
    FillChunk(*chunk);
    EXPECT_FALSE(chunk->LoadBuffers(display));  // nothing to refill yet
    ASSERT_TRUE(chunk->InitializeBuffers(display, false));
    ASSERT_TRUE(chunk->LoadBuffers(display));
    EXPECT_FALSE(chunk->IsVertexDataDirty());
    EXPECT_FALSE(chunk->IsIndexDataDirty());
    // Two vertices of 32 bytes, and below three indices of 2 bytes.
    EXPECT_EQ(chunk->GetStaticVertexBuffer()->Filled(), 64u);
    EXPECT_EQ(chunk->GetStaticIndexBuffer()->Filled(), 6u);

    // A resize drops the vertex buffer and builds one of the new size.
    ASSERT_TRUE(chunk->ResizeVertexArray(display, 5));
    ASSERT_NE(chunk->GetStaticVertexBuffer(), nullptr);
    EXPECT_EQ(chunk->GetStaticVertexBuffer()->Size(), 5u * 32);
    // The rebuilt buffer is empty until the next LoadBuffers, so the vertices are dirty again.
    // That load has something to fill, and the switch below makes it fail.
    EXPECT_TRUE(chunk->IsVertexDataDirty());
    display.SetBufferFillFails(true);
    EXPECT_FALSE(chunk->LoadBuffers(display));

    // With kNoStaticIndices only the vertex buffer is made. LoadBuffers must then succeed on the
    // one buffer there is, unlike the chunk above before any buffer existed.
    ChunkPtr indexOnly(kPNT(ChunkFlag::kNoStaticIndices, 2, 3));
    ASSERT_TRUE(indexOnly->InitializeBuffers(display, false));
    display.SetBufferFillFails(false);
    EXPECT_TRUE(indexOnly->LoadBuffers(display));
}

TEST(GeometryChunk, AppendCopiesTheOtherChunksNormalsBehind) {
    Display display;
    // The same chunk is used for both rows: the accepted append takes it from 2 to 5 vertices, and
    // the refused one must leave that result alone.
    ChunkPtr ours(kPCTNormals(0x4, 2, 3));
    FillChunk(*ours);
    struct Case {
        const char* name;
        const Factory* make;
        bool accepted;
    } cases[] = {{"with normals", &kPCTNormals, true}, {"other layout", &kPNT, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ChunkPtr theirs((*c.make)(0x4, 3, 3));
        FillChunk(*theirs);
        EXPECT_EQ(ours->AppendChunk(display, *theirs), c.accepted);
    }
    ASSERT_EQ(ours->GetVertexCount(), 5u);
    // Vertex 1 is the chunk's own. Vertices 2 to 4 are the other's 0 to 2, so vertex 4 has the
    // normal of its vertex 2, and vertex 2 has the position of its vertex 0.
    EXPECT_EQ(Item(*ours, VertexItem::kNormal, 1), Vector3(0, 0, 2));
    EXPECT_EQ(Item(*ours, VertexItem::kNormal, 4), Vector3(0, 0, 3));
    EXPECT_EQ(Item(*ours, VertexItem::kPosition, 2), Vector3(1, 2, 3));
    ASSERT_EQ(ours->GetIndexCount(), 6u);
    // The appended indices are raised by the 2 vertices already there: 0 1 2 becomes 2 3 4, behind
    // the chunk's own 0 1 0.
    const uint16_t expected[] = {0, 1, 0, 2, 3, 4};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(ours->GetIndexArray()[i], expected[i]) << i;
    // A chunk cannot be appended to itself.
    EXPECT_FALSE(ours->AppendChunk(display, *ours));
}

TEST(GeometryChunk, PropertiesAndInfluenceMatrices) {
    ChunkPtr chunk(kPNT(0, 1, 3));
    float value = -1;
    // A property must be added before it can be set. Adding it gives it the value 0, and adding it
    // again is refused.
    EXPECT_FALSE(chunk->SetProperty("RustAge", 2));
    EXPECT_TRUE(chunk->AddProperty("RustAge"));
    EXPECT_FALSE(chunk->AddProperty("RustAge"));
    EXPECT_TRUE(chunk->GetProperty("RustAge", value));
    EXPECT_EQ(value, 0.0f);
    EXPECT_TRUE(chunk->SetProperty("RustAge", 2.5f));
    // Returns the matrix's place in the chunk's list. A matrix already listed keeps its place, so
    // 7 answers 0 both times and the list ends with two entries.
    EXPECT_EQ(chunk->AddInfluenceMatrix(7), 0u);
    EXPECT_EQ(chunk->AddInfluenceMatrix(3), 1u);
    EXPECT_EQ(chunk->AddInfluenceMatrix(7), 0u);
    ChunkPtr copy(chunk->CreateInstance());
    EXPECT_TRUE(copy->GetProperty("RustAge", value));
    EXPECT_EQ(value, 2.5f);
    EXPECT_EQ(copy->GetInfluenceMatrices().size(), 2u);
}

}  // namespace

// Indices around the signed 16-bit boundary and past the vector width, so
// that a wrong sign or a missed tail shows.
TEST(GeometryChunk, IndicesBelowTheVertexCount) {
    struct Case {
        const char* what;
        std::vector<uint16_t> indices;
        // Wider than an index, because 0x10000 vertices is a valid count that makes even 0xFFFF a
        // valid index. Cut to 16 bits it would become 0 and refuse everything.
        uint32_t vertexCount;
        bool below;
    };
    // 37 is no multiple of 4, 8 or 16, so a loop that takes that many at a time leaves a tail. The
    // second run differs only in its last value, which equals the vertex count and is therefore
    // not below it.
    std::vector<uint16_t> longRun(37, 5);
    std::vector<uint16_t> tailOver = longRun;
    tailOver.back() = 9;
    const Case cases[] = {
        {"none", {}, 0, true},
        {"no vertices", {0}, 0, false},
        {"all below", {0, 1, 2}, 3, true},
        {"equal", {0, 3, 1}, 3, false},
        {"long run below", longRun, 6, true},
        {"last of a long run over", tailOver, 9, false},
        {"0x8000 against 0x8000", {0x7FFF, 0x8000}, 0x8000, false},
        {"0x8000 against 0x8001", {0x8000, 0x7FFF}, 0x8001, true},
        {"0xFFFF against 0xFFFF", {1, 0xFFFF}, 0xFFFF, false},
        {"0xFFFF against 0x10000", {0xFFFF}, 0x10000, true},
    };
    // Without indices the answer is true even for zero vertices, as nothing is out of range; the
    // data pointer of an empty vector may be null.
    for (const Case& c : cases)
        EXPECT_EQ(Ryn::IndicesBelow(c.indices.data(), uint32_t(c.indices.size()), c.vertexCount), c.below) << c.what;
}

// The indexed mesh definition over ".im" images written by hand from the
// format's tables: chunk versions and their fields, dropped chunks, material
// decoration, influences packed into blend items, skeletons, bounds, mipBias,
// the collision tree, and damaged files turned into result codes before
// anything is allocated from them.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "mesh/KXAxisBoxTree.h"
#include "mesh/KorvexIndexedMeshDefinition.h"
#include "mesh/MeshDataRecord.h"
#include "mesh/ResourceDatabase.h"
#include "mesh/OverlappedResource.h"
#include "ryn/RenderKernel.h"
#include "ryn/Resource.h"
#include "support/Bytes.h"
#include "support/PipeRelease.h"
#include "support/Waiting.h"

namespace fs = std::filesystem;

namespace {

// One triangle: INFO 100, one CHNK with MATL 103 ("shed.m.onetex", one
// texture "shed.texture") and GEOM 101: corners (0,0,0), (2,0,0), (0,2,0)
// with texture coordinates (0,0), (1,0), (0,1).
const char* const kOneTriangle =
    "52 49 52 46  56 01 00 00  49 44 58 4D"        // RIRF, 342, IDXM
    " 49 4E 46 4F  24 00 00 00  64 00 00 00"       // INFO, 36, version 100
    " 00 00 00 00  00 00 00 00  00 00 00 00"       // position
    " 00 00 00 00  00 00 00 00  00 00 00 00  00 00 80 3F"  // orientation 0, 0, 0, 1
    " 01 00 00 00"                                 // one chunk
    " 43 48 4E 4B  1E 01 00 00  64 00 00 00  00 00 00 00"  // CHNK, 286, version 100, unused
    " 4D 41 54 4C  78 00 00 00  67 00 00 00"       // MATL, 120, version 103
    " 0D 00 00 00  73 68 65 64 2E 6D 2E 6F 6E 65 74 65 78 00 00 00"  // "shed.m.onetex"
    " 00 00 00 00  01 00 00 00  00 00 80 3F"       // no properties, two-sided, float 1.0
    " 00 00 80 3F  00 00 80 3F  00 00 80 3F"       // ambient 1, 1, 1
    " 00 00 00 3F  00 00 00 3F  00 00 00 3F"       // diffuse 0.5, 0.5, 0.5
    " 00 00 80 3F  00 00 80 3F  00 00 80 3F"       // specular 1, 1, 1
    " 00 00 80 3F  00 00 00 00  00 00 00 00"       // emissive 1, 0, 0
    " 00 00 A0 41  01 00 00 00"                    // power 20.0, one texture
    " 00 00 00 00  0C 00 00 00  73 68 65 64 2E 74 65 78 74 75 72 65 00 00 00 00"  // stage 0, "shed.texture"
    " 00 00 00 3F"                                 // texture float 0.5
    " 47 45 4F 4D  8E 00 00 00  65 00 00 00"       // GEOM, 142, version 101
    " 04 00 00 00  00 00 00 00"                    // triangle list, chunk float 0
    " 03 00 00 00  01 00 00 00  03 00 00 00  01 00 00 00"  // 3 vertices, 1 face, 3 indices, 1 face normal
    " 00 00 00 00  00 00 00 00  00 00 00 00  00 00 00 00  00 00 00 00"  // (0,0,0) (0,0)
    " 00 00 00 40  00 00 00 00  00 00 00 00  00 00 80 3F  00 00 00 00"  // (2,0,0) (1,0)
    " 00 00 00 00  00 00 00 40  00 00 00 00  00 00 00 00  00 00 80 3F"  // (0,2,0) (0,1)
    " 00 00  01 00  02 00"                         // indices
    " 00 00 00 00  00 00 00 00  00 00 80 3F"       // normals
    " 00 00 00 00  00 00 00 00  00 00 80 3F"
    " 00 00 00 00  00 00 00 00  00 00 80 3F"
    " 00 00 00 00  00 00 00 00  00 00 80 3F";      // face normal

// ---- the same tables as small pieces, for the variants ----

struct Out {
    // Every writer appends here and returns the object, so a chunk body can be written as one
    // chain in the order of the format's fields.
    Bytes bytes;
    Out& u32(uint32_t v) {
        // The low byte goes first whatever the host's byte order: 342, which is 0x156, becomes 56
        // 01 00 00.
        for (int i = 0; i < 4; ++i) bytes.push_back(uint8_t(v >> (8 * i)));
        return *this;
    }
    Out& u16(uint16_t v) {
        bytes.push_back(uint8_t(v));
        bytes.push_back(uint8_t(v >> 8));
        return *this;
    }
    Out& f32(float f) {
        uint32_t v;
        // The float's bit pattern is copied, not its value converted, so 1.0f is 0x3F800000 and
        // lands as 00 00 80 3F.
        std::memcpy(&v, &f, 4);
        return u32(v);
    }
    Out& floats(std::initializer_list<float> fs) {
        for (float f : fs) f32(f);
        return *this;
    }
    // A padded string: length, bytes, NUL, zeros to a multiple of 4.
    Out& str(const std::string& s) {
        // The length written is that of the text alone. The NUL and the padding after it are not
        // counted.
        u32(uint32_t(s.size()));
        bytes.insert(bytes.end(), s.begin(), s.end());
        // The 1 makes room for the NUL and the 3 rounds up. "shed.m.onetex" has 13 characters, so
        // (13 + 4) / 4 * 4 = 16 and three zeros follow. "shed.texture" has 12 and gets four, and
        // an empty string still takes four zero bytes after its length.
        const size_t padded = (s.size() + 1 + 3) / 4 * 4;
        bytes.insert(bytes.end(), padded - s.size(), 0);
        return *this;
    }
    Out& raw(const Bytes& b) {
        bytes.insert(bytes.end(), b.begin(), b.end());
        return *this;
    }
};

// Wraps a body in a four-letter tag and a size. The size covers the body only, not the eight bytes
// of tag and size, so a nested chunk adds its body plus 8 to the chunk around it.
Bytes Chunk(const char* tag, const Bytes& body) {
    Out o;
    o.bytes.assign(tag, tag + 4);
    o.u32(uint32_t(body.size()));
    return o.raw(body).bytes;
}

// The IDXM mark belongs to the outer body and is counted in its size. For the one-triangle file
// that gives 4 + (8 + 36) + (8 + 286) = 342.
Bytes File(std::initializer_list<Bytes> chunks) {
    Out body;
    body.bytes = TextBytes("IDXM");
    for (const Bytes& c : chunks) body.raw(c);
    return Chunk("RIRF", body.bytes);
}

// The defaults describe the INFO of the hand-written triangle. The two limits reach the bytes only
// from version 102 on, so setting them with a lower version has no effect.
struct Info {
    uint32_t version = 100;
    uint32_t chunks = 1;
    uint32_t maxWeights = 0;
    uint32_t maxMatrices = 0;
};

Bytes InfoChunk(const Info& info) {
    Out o;
    o.u32(info.version).floats({0, 0, 0, 0, 0, 0, 1}).u32(info.chunks);
    // Versions 100 and 101 end after the chunk count, with a body of 4 + 28 + 4 = 36 bytes. Later
    // ones carry the two skinning limits as well.
    if (info.version >= 102) o.u32(info.maxWeights).u32(info.maxMatrices);
    // Only version 104 has these six floats. The nines are filler that no test looks for; what
    // matters is that the read steps over them to the next chunk.
    if (info.version == 104) o.floats({9, 9, 9, 9, 9, 9});
    return Chunk("INFO", o.bytes);
}

// The defaults reproduce the material of the hand-written triangle, so a variant changes just the
// fields it is about.
struct Matl {
    uint32_t version = 103;
    std::string name = "shed.m.onetex";
    std::vector<std::pair<std::string, std::string>> properties;
    float power = 20.0f;
    std::vector<std::string> textures = {"shed.texture"};
    // UINT32_MAX stands for "count the vector" and therefore can't itself be written as a false
    // count. Tests that want a huge count use 0xFFFFFFF0 instead.
    uint32_t propertyCount = UINT32_MAX;  // the real count unless set
    uint32_t textureCount = UINT32_MAX;
};

Matl NamedMatl(const char* name) {
    Matl m;
    m.name = name;
    return m;
}

// Version and power are set together because the version decides what becomes of the power: 102
// ignores the value in the file, 103 reads it.
Matl WithPower(uint32_t version, float power) {
    Matl m;
    m.version = version;
    m.power = power;
    return m;
}

// Counts written in place of the real ones.
Matl WithCounts(uint32_t properties, uint32_t textures) {
    Matl m;
    // Passing UINT32_MAX for one of the two leaves that count real, so a test can falsify the
    // other alone.
    m.propertyCount = properties;
    m.textureCount = textures;
    return m;
}

Bytes MatlChunk(const Matl& m) {
    Out o;
    o.u32(m.version).str(m.name);
    // The count may be false while the loop below still writes only the real entries. That is how
    // a file announces more than it holds.
    o.u32(m.propertyCount != UINT32_MAX ? m.propertyCount : uint32_t(m.properties.size()));
    for (const auto& p : m.properties) o.str(p.first).str(p.second);
    // In order: two-sided, the material's float, then ambient, diffuse, specular and emissive with
    // three floats each, then the power. The same values go into each version; tests tell versions
    // apart by what the read makes of them.
    o.u32(1).f32(1.0f).floats({1, 1, 1, 0.5f, 0.5f, 0.5f, 1, 1, 1, 1, 0, 0}).f32(m.power);
    o.u32(m.textureCount != UINT32_MAX ? m.textureCount : uint32_t(m.textures.size()));
    for (const std::string& t : m.textures) o.u32(0).str(t).f32(0.5f);
    return Chunk("MATL", o.bytes);
}

// Each row is x, y, z, u, v. Both edges from the first corner are 2 long in space and 1 long in
// texture space, which makes the expected mipBias easy to work out.
const float kCorners[3][5] = {{0, 0, 0, 0, 0}, {2, 0, 0, 1, 0}, {0, 2, 0, 0, 1}};

// Which fields are written depends on the version, so a field set for a version that lacks it is
// silently left out. The counts are independent of the data, which lets a test make them disagree.
struct Geom {
    uint32_t version = 101;
    uint32_t primitive = 4;
    // The field is written for version 201 only, but bit 0 adds its block whatever the version.
    // Set it together with version 201, or the block follows without being announced.
    uint32_t streams = 0;
    uint32_t vertices = 3, faces = 1, faceNormals = 1;
    std::vector<uint16_t> indices = {0, 1, 2};
    uint32_t indexCount = UINT32_MAX;  // the real count unless set
    // Written for versions 103 to 199. The other versions always get one set.
    uint32_t texSets = 1;
    uint32_t weights = 0;
    std::string bone;
    bool cutBlocks = false;  // leave the blocks out
    // x, y, z, u, v per vertex in place of kCorners over and over.
    std::vector<std::array<float, 5>> corners = {};
};

// Writes the header fields the version has, then the blocks in fixed order: vertices, indices,
// normals, colours, face normals, extra stream. With the defaults the body is 28 + 60 + 6 + 36 +
// 12 = 142 bytes.
Bytes GeomChunk(const Geom& g) {
    Out o;
    o.u32(g.version).u32(g.primitive);
    // The streams field sits between the primitive and the chunk's float, so it shifts each field
    // after it. Version 200 does not have it although it does have the bone name.
    if (g.version == 201) o.u32(g.streams);
    o.f32(0).u32(g.vertices).u32(g.faces);
    o.u32(g.indexCount != UINT32_MAX ? g.indexCount : uint32_t(g.indices.size())).u32(g.faceNormals);
    if (g.version >= 103 && g.version <= 199) o.u32(g.texSets);
    if (g.version >= 102) o.u32(g.weights);
    if (g.version >= 200) o.str(g.bone);
    // The header stays complete and only the blocks are missing, so a read that fails here fails
    // on the counts and not on a cut field.
    if (g.cutBlocks) return Chunk("GEOM", o.bytes);
    const uint32_t sets = g.version >= 103 && g.version <= 199 ? g.texSets : 1;
    for (uint32_t v = 0; v < g.vertices; ++v) {
        // Without own corners the triangle repeats: vertex 4 gets row 1. With own corners the
        // vector needs one entry for each vertex, since it is indexed without a check.
        const float* c = g.corners.empty() ? kCorners[v % 3] : g.corners[v].data();
        o.floats({c[0], c[1], c[2]});
        // Set s is set 0 moved by s in u, so a test can tell from a single coordinate which set it
        // was given.
        for (uint32_t s = 0; s < sets; ++s) o.floats({c[3] + float(s), c[4]});
    }
    // The indices are not padded. Three of them take 6 bytes, so the normals that follow can start
    // at an offset that is no multiple of 4.
    for (uint16_t i : g.indices) o.u16(i);
    for (uint32_t v = 0; v < g.vertices; ++v) o.floats({0, 0, 1});
    // Colours exist in versions 104 to 199 only: 103 has the set count but no colours, and 200 and
    // up have neither.
    if (g.version >= 104 && g.version <= 199)
        for (uint32_t v = 0; v < g.vertices; ++v) o.u32(0x80112233u);
    for (uint32_t f = 0; f < g.faceNormals; ++f) o.floats({0, 0, 1});
    // Three floats for each vertex, placed after the face normals as the last block.
    if (g.streams & 1)
        for (uint32_t v = 0; v < g.vertices; ++v) o.floats({1, 0, 0});
    return Chunk("GEOM", o.bytes);
}

// The CHNK body is its version, an unused number, then a material and its geometry, in that order.
// With the defaults this is 8 + (8 + 120) + (8 + 142) = 286 bytes.
Bytes ChnkChunk(const Matl& m, const Geom& g, const Bytes& after = {}) {
    return Chunk("CHNK", Out().u32(100).u32(0).raw(MatlChunk(m)).raw(GeomChunk(g)).raw(after).bytes);
}

// With no arguments this gives exactly the bytes of kOneTriangle, which OneTriangleReadsWhole
// asserts. The variants built from it therefore differ from the hand-written file only in what
// they set.
Bytes OneChunk(const Info& info = {}, const Matl& m = {}, const Geom& g = {}) {
    return File({InfoChunk(info), ChnkChunk(m, g)});
}

// One vertex of a chunk that an influence pulls on, and how strongly. The vertex is numbered
// within its own chunk.
struct Item {
    uint32_t vertex;
    float weight;
};
// The items of one influence for one chunk. Nothing here checks that the chunk exists, and some
// tests name one that does not.
struct List {
    uint32_t chunk;
    std::vector<Item> items;
};
// A bone by name, with its parent's name (empty for none) and the vertices it moves. Parents are
// given by name, so an influence may stand before its parent.
struct Influence {
    std::string name, parent;
    std::vector<List> lists;
};

// The count can be set apart from the real number, to announce influences that are not there.
// UINT32_MAX means the real number.
Bytes InflChunk(const std::vector<Influence>& influences, uint32_t count = UINT32_MAX) {
    Out o;
    o.u32(100).u32(count != UINT32_MAX ? count : uint32_t(influences.size()));
    for (const Influence& f : influences) {
        // The position (1, 2, 3) comes before the nine floats of an identity rotation. Attachment
        // points store the two the other way round.
        o.str(f.name).str(f.parent).floats({1, 2, 3}).floats({1, 0, 0, 0, 1, 0, 0, 0, 1}).u32(uint32_t(f.lists.size()));
        for (const List& l : f.lists) {
            o.u32(l.chunk).u32(uint32_t(l.items.size()));
            // Each item takes 20 bytes: vertex, weight and three floats left at zero.
            for (const Item& i : l.items) o.u32(i.vertex).f32(i.weight).floats({0, 0, 0});
        }
    }
    return Chunk("INFL", o.bytes);
}

Bytes AtchChunk(const std::vector<std::string>& names, uint32_t version = 100) {
    Out o;
    o.u32(version).u32(uint32_t(names.size()));
    // The rotation comes first here and the position last. Every point gets the position (4, 5,
    // 6), so tests tell points apart by name or by the bone they hang from.
    for (const std::string& n : names) o.str(n).floats({1, 0, 0, 0, 1, 0, 0, 0, 1}).floats({4, 5, 6});
    return Chunk("ATCH", o.bytes);
}

// A bone with `depth` more bones nested below it, one per level.
Bytes BoneChain(uint32_t depth, uint32_t version = 100) {
    Out o;
    // The name counts the bones still to come, so the outermost has the highest number:
    // BoneChain(1) is b1 holding b0. Each bone lies at (1,0,0) from its parent, which puts b0 at
    // (2,0,0).
    o.u32(version).str("b" + std::to_string(depth)).floats({1, 0, 0}).floats({0, 0, 0, 1});
    o.u32(depth > 0 ? 1 : 0);
    // The child is a complete BONE chunk inside its parent's body, and the version given is passed
    // on to every level.
    if (depth > 0) o.raw(BoneChain(depth - 1, version));
    return Chunk("BONE", o.bytes);
}

// Its folder and owner name end up in the names the tests expect: "shed.m.onetex" becomes
// "owner*folder*shed.m.onetex", and textures are looked for under "folder/".
class TestResource : public Ryn::Resource {
public:
    TestResource() : Ryn::Resource(Ryn::PString("folder/shed.im"), nullptr) {
        SetOwnerName(Ryn::PString("owner"));
    }
    // Collects the reported names. The list is never cleared, so within one test the names of
    // several reads add up.
    void AddMissingMaterial(const Ryn::PString& name) override { missing.push_back(name.c_str()); }
    std::vector<std::string> missing;

protected:
    int Load() override { return 0; }
};

// A material kind whose chunks have no position item.
class NoPositionMaterial : public Ryn::Material {
public:
    using Ryn::Material::Material;
    Ryn::GeometryChunk* CreateGeometryChunk(uint32_t vertexCount, uint32_t faceCount, uint32_t indexCount,
                                            uint32_t faceNormalCount, uint32_t, const Ryn::StandardChunkHint&) override {
        // The vertex type is made of a normal alone. The read asks the material for a chunk and
        // then finds no place for the positions, which has to end in kMeshMissingItem.
        const uint32_t items[] = {Ryn::VertexItem::kNormal};
        auto* chunk = new Ryn::GeometryChunkOfType(*Ryn::VertexType::Shared(items, 1), 0, vertexCount, indexCount);
        // The face count and face normals are filled in as requested, so the absent position item
        // is the one thing wrong with this chunk.
        chunk->SetFaceCount(faceCount);
        chunk->SetFaceNormalArray(std::vector<Ryn::Vector3>(faceNormalCount));
        return chunk;
    }
};

class IndexedMesh : public ::testing::Test {
protected:
    // Registers the kind under the last part of a material name, so that "x.m.nopositions"
    // resolves to NoPositionMaterial.
    IndexedMesh() {
        kernel.GetMaterialManager()->RegisterKind("nopositions", [](Ryn::MaterialManager& m, const Ryn::PString& k) {
            return new NoPositionMaterial(&m, k);
        });
    }

    // Each call makes a new definition, so no mesh state carries over from one read to the next,
    // and pointers taken from the previous mesh are dead afterwards. The kernel and the resource
    // stay the same, with whatever was registered or recorded in them.
    int Read(const Bytes& bytes, const MeshOptions& options = {}) {
        mesh = std::make_unique<KorvexIndexedMeshDefinition>(options);
        mesh->SetImage(bytes);
        return mesh->Read(kernel.GetDisplay(), kernel.GetMaterialManager(), &resource, "shed.im",
                          Ryn::kDefaultVertexColor);
    }

    // Copies the positions of the whole chunk and returns one. The first member of the target is
    // the stride in bytes between vertices; a vertex past the end makes at() throw and fails the
    // test.
    Ryn::Vector3 Position(uint32_t chunk, uint32_t v) {
        std::vector<Ryn::Vector3> out(mesh->GetChunkVertexCount(chunk));
        mesh->CopyChunkPositions(chunk, {sizeof(Ryn::Vector3), out.data()});
        return out.at(v);
    }

    Ryn::RenderKernel kernel{nullptr, 8.0f};
    TestResource resource;
    // Declared last and so destroyed first, while the kernel and the resource it was read with
    // still exist.
    std::unique_ptr<KorvexIndexedMeshDefinition> mesh;
};

TEST_F(IndexedMesh, OneTriangleReadsWhole) {
    // The other tests build their files from the pieces, so this comparison ties them to bytes
    // written out by hand. If it fails, the failures of the variants say little.
    ASSERT_EQ(OneChunk(), Hex(kOneTriangle)) << "the pieces follow the hand-written bytes";
    ASSERT_EQ(Read(Hex(kOneTriangle)), kMeshSuccess);
    EXPECT_EQ(mesh->GetChunkCount(), 1u);
    EXPECT_EQ(mesh->GetTotalVertices(), 3u);
    EXPECT_EQ(mesh->GetTotalFaces(), 1u);
    EXPECT_EQ(mesh->GetChunkIndexCount(0), 3u);
    EXPECT_EQ(mesh->GetChunkFaceNormalCount(0), 1u);
    EXPECT_EQ(mesh->GetChunkTexCoordSetCount(0), 1u);
    EXPECT_EQ(Position(0, 1), Ryn::Vector3(2, 0, 0));
    uint16_t indices[3];
    mesh->CopyChunkIndices(0, indices);
    EXPECT_EQ(indices[2], 2);
    std::vector<Ryn::Vector2> uvs(3);
    mesh->CopyChunkTexCoords(0, 0, {sizeof(Ryn::Vector2), uvs.data()});
    EXPECT_EQ(uvs[2].y, 1.0f);
    std::vector<uint32_t> colours(3);
    // The last argument picks the colour item: true is the first, which the chunk has, and false
    // the second, which it lacks. For the lacking one the caller's default is copied.
    mesh->CopyChunkColours(0, {4, colours.data()}, 0x1234, true);
    EXPECT_EQ(colours[0], Ryn::kDefaultVertexColor);
    mesh->CopyChunkColours(0, {4, colours.data()}, 0x1234, false);
    EXPECT_EQ(colours[0], 0x1234u) << "no second colour item: the default";
    Ryn::Vector3 faceNormal;
    mesh->CopyChunkFaceNormals(0, &faceNormal);
    EXPECT_EQ(faceNormal, Ryn::Vector3(0, 0, 1));
    // The low five bits hold the primitive number as the file gives it, 4 for a triangle list.
    EXPECT_EQ(mesh->GetChunk(0)->GetFlags() & 0x1F, 4u);
    EXPECT_EQ(mesh->GetChunk(0)->GetPrimitiveKind(), 0u);

    EXPECT_STREQ(mesh->GetMaterialName(0).c_str(), "owner*folder*shed.m.onetex");
    EXPECT_TRUE(mesh->GetMaterialTwoSided(0));
    EXPECT_EQ(mesh->GetMaterialFloat(0), 1.0f);
    Ryn::DisplayMaterial display;
    mesh->GetDisplayMaterial(0, display);
    EXPECT_EQ(display.specular, (Ryn::Color{1, 1, 1, 1}));
    // The file holds 1, 0, 0. Halving gives 0.5, 0, 0, and the fourth component comes out as 0.5
    // as well.
    EXPECT_EQ(display.emissive, (Ryn::Color{0.5f, 0, 0, 0.5f})) << "the fourth colour is halved";
    EXPECT_EQ(display.power, 20.0f);

    EXPECT_EQ(mesh->GetBoxMin(), Ryn::Vector3(0, 0, 0));
    // The largest value on each axis separately: x comes from the second corner and y from the
    // third, so the box corner is no vertex of the mesh.
    EXPECT_EQ(mesh->GetBoxMax(), Ryn::Vector3(2, 2, 0));
    // Both edges have the ratio 2 / 1 = 2, so the largest ratio is 2 and the weighted mean is 2 as
    // well. The bias is the smaller of the largest ratio and eight times the mean: min(2, 16) = 2.
    EXPECT_EQ(mesh->GetMipBias(), 2.0f);
    EXPECT_EQ(mesh->GetOrientedBoxCorners()[7], Ryn::Vector3(2, 2, 0));
    EXPECT_TRUE(mesh->GetDisplayCapability());
    EXPECT_EQ(mesh->GetMatrixLimit(), 24u);
    // A lower bound only: the object, three vertices of the chunk's own size and three indices of
    // two bytes each.
    EXPECT_GE(mesh->GetMemorySize(), sizeof(KorvexIndexedMeshDefinition) + 3 * mesh->GetChunk(0)->GetVertexSize() + 6);

    // Texture names lie beside the mesh; one the kernel cannot load is kept.
    mesh->ApplyTextures();
    ASSERT_EQ(mesh->GetFailedTextures().size(), 1u);
    EXPECT_STREQ(mesh->GetFailedTextures()[0].fileName.c_str(), "folder/shed.texture");
    EXPECT_EQ(mesh->GetFailedTextures()[0].textureFloat, 0.5f);
    mesh->PrepareChunks(*kernel.GetDisplay());
    // Reading alone is not what this checks: the vertex buffer is asked for after PrepareChunks
    // has been given the display.
    EXPECT_NE(mesh->GetChunk(0)->GetStaticVertexBuffer(), nullptr);
}

// The mipBias over more triangles than the load takes at a time, the last
// batch partly filled, with triangles whose texture area is too small to
// count: what a one-at-a-time walk in triangle order gives (the load adds
// in lanes, so to within rounding).
TEST_F(IndexedMesh, MipBiasOverManyTrianglesMatchesOneAtATime) {
    Geom g;
    g.faces = g.faceNormals = 150;
    // Each triangle has three vertices of its own, 450 in all, so vertex v belongs to triangle v /
    // 3 and no corner is shared.
    g.vertices = 3 * g.faces;
    g.indices.clear();
    for (uint32_t v = 0; v < g.vertices; ++v) {
        const float f = float(v);
        // Every seventh triangle has all its texture coordinates alike; one
        // stretched triangle makes the mean, not the largest ratio, decide.
        const float uvScale = (v / 3) % 7 == 0 ? 0.0f : (v / 3 == 100 ? 0.05f : 1.0f);
        // Sines and cosines give uneven but repeatable shapes, so each run sees the same triangles
        // and a triangle left out or counted twice shifts the mean.
        g.corners.push_back({std::sin(f) * 3.0f, std::cos(f * 1.3f) * 2.0f, f * 0.01f,
                             uvScale * std::sin(f * 0.7f), uvScale * std::cos(f * 0.9f) * 0.3f});
        g.indices.push_back(uint16_t(v));
    }
    // The sums are kept in double so that the reference adds next to no rounding of its own to the
    // comparison.
    double weighted = 0.0, total = 0.0;
    float largest = 0.0f;
    for (uint32_t t = 0; t < g.faces; ++t) {
        const auto& a = g.corners[3 * t];
        const auto& b = g.corners[3 * t + 1];
        const auto& c = g.corners[3 * t + 2];
        const Ryn::Vector3 e1 = Ryn::Vector3(b[0], b[1], b[2]) - Ryn::Vector3(a[0], a[1], a[2]);
        const Ryn::Vector3 e2 = Ryn::Vector3(c[0], c[1], c[2]) - Ryn::Vector3(a[0], a[1], a[2]);
        const float t1 = std::sqrt((b[3] - a[3]) * (b[3] - a[3]) + (b[4] - a[4]) * (b[4] - a[4]));
        const float t2 = std::sqrt((c[3] - a[3]) * (c[3] - a[3]) + (c[4] - a[4]) * (c[4] - a[4]));
        // Triangles 0, 7, 14 and so on have no texture area and are skipped, as their ratios would
        // divide by zero. Written as a negated comparison, the test also skips a product that is
        // NaN.
        if (!(t1 * t2 > 0.00001f)) continue;
        const float l1 = std::sqrt(e1.LengthSquared()), l2 = std::sqrt(e2.LengthSquared());
        // Half the product of the two edge lengths is the weight. It equals the area only where
        // the edges meet at a right angle, so replacing it with the true area would change the
        // result.
        const float w = l1 * l2 * 0.5f;
        weighted += double(l1 / t1 + l2 / t2) * w;
        // Each triangle puts two ratios into the sum, so its weight counts twice here. For the
        // single triangle of the first test: (2 + 2) * 2 / (2 * 2) = 2.
        total += 2.0 * w;
        largest = std::max({largest, l1 / t1, l2 / t2});
    }
    const float expected = std::min(largest, 8.0f * float(weighted / total));
    // Triangle 100 has its texture coordinates shrunk to a twentieth, which makes its ratios
    // twenty times larger. Without such an outlier the largest ratio could win, and the test would
    // pass without checking the mean.
    ASSERT_LT(expected, largest) << "the weighted mean decides";

    ASSERT_EQ(Read(OneChunk({}, {}, g)), kMeshSuccess);
    // EXPECT_FLOAT_EQ allows four units in the last place, which leaves room for a different order
    // of adding but not for a lost triangle.
    EXPECT_FLOAT_EQ(mesh->GetMipBias(), expected);
    EXPECT_GT(expected, 0.0f);
}

// Bounds pass over a NaN coordinate; one that is NaN in every vertex stays
// NaN. The first vertex being NaN must not stick.
TEST_F(IndexedMesh, BoundsPassOverNaNCoordinates) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    Geom g;
    // In x the NaN comes first, in y last, and in z in every vertex. Every comparison with NaN is
    // false, so a minimum that starts out as the first vertex's NaN would never be replaced by -3.
    g.corners = {{nan, 5, nan, 0, 0}, {2, -1, nan, 1, 0}, {-3, nan, nan, 0, 1}};
    ASSERT_EQ(Read(OneChunk({}, {}, g)), kMeshSuccess);
    EXPECT_EQ(mesh->GetBoxMin().x, -3.0f);
    EXPECT_EQ(mesh->GetBoxMax().x, 2.0f);
    EXPECT_EQ(mesh->GetBoxMin().y, -1.0f);
    EXPECT_EQ(mesh->GetBoxMax().y, 5.0f);
    EXPECT_TRUE(std::isnan(mesh->GetBoxMin().z));
    EXPECT_TRUE(std::isnan(mesh->GetBoxMax().z));
}

// One file and the code its read must return. The text names the case when an expectation in the
// loop fails.
struct Variant {
    const char* what;
    Bytes bytes;
    int result;
};

TEST_F(IndexedMesh, VariantsGiveTheirCodes) {
    Geom triangleOn3 = {};
    // Three vertices are numbered 0 to 2, so 3 is the first index out of range.
    triangleOn3.indices = {0, 1, 3};
    Geom primitive36 = {};
    // 36 is 32 + 4, so its low five bits are 4, the triangle list.
    primitive36.primitive = 36;
    Geom primitive5 = {};
    primitive5.primitive = 5;
    Geom geom99 = {};
    // The version written is 100, just below 101, which is read. Together with 202, just above
    // 201, it marks the two ends of the range.
    geom99.version = 100;
    Geom geom202 = {};
    geom202.version = 202;
    Matl matl104;
    matl104.version = 104;
    Bytes noPositions = OneChunk({}, NamedMatl("x.m.nopositions"));
    Bytes badTag = Hex(kOneTriangle);
    // Byte 8 is the first letter of IDXM, after the four bytes of RIRF and the four of the size.
    badTag[8] = 'X';
    Bytes pastEnd = Concat({Hex(kOneTriangle), Hex("00")});
    // Byte 4 is the lowest byte of the outer size, so 342 becomes 343 (0x56 to 0x57, without a
    // carry). The extra byte then lies inside the outer chunk, where no inner chunk accounts for
    // it.
    pastEnd[4] += 1;  // the outer size takes the byte in
    const Variant variants[] = {
        {"INFO 99", OneChunk({.version = 99}), kMeshBadVersion},
        {"INFO 105", OneChunk({.version = 105}), kMeshBadVersion},
        {"INFO 104 skips six floats", OneChunk({.version = 104, .maxWeights = 0}), kMeshSuccess},
        {"INFO 102", OneChunk({.version = 102, .maxWeights = 2, .maxMatrices = 3}), kMeshSuccess},
        {"an index equal to the vertex count", OneChunk({}, {}, triangleOn3), kMeshBadChunk},
        {"primitive 36 is code 4", OneChunk({}, {}, primitive36), kMeshSuccess},
        {"primitive 5", OneChunk({}, {}, primitive5), kMeshBadChunk},
        {"GEOM 100", OneChunk({}, {}, geom99), kMeshBadVersion},
        {"GEOM 202", OneChunk({}, {}, geom202), kMeshBadVersion},
        {"MATL 104", OneChunk({}, matl104), kMeshBadVersion},
        {"empty image", Bytes(), kMeshNoData},
        {"not IDXM", badTag, kMeshBadChunk},
        {"unknown material kind", OneChunk({}, NamedMatl("shed.m.nokind")), kMeshUnknownMaterial},
        {"chunk without positions", noPositions, kMeshMissingItem},
        {"a byte left before the end", pastEnd, kMeshBadChunk},
    };
    for (const Variant& v : variants) EXPECT_EQ(Read(v.bytes), v.result) << v.what;

    // The Read helper always passes a material manager, so the call without one has to be set up
    // by hand.
    mesh = std::make_unique<KorvexIndexedMeshDefinition>(MeshOptions{});
    mesh->SetImage(Hex(kOneTriangle));
    EXPECT_EQ(mesh->Read(kernel.GetDisplay(), nullptr, &resource, "shed.im", 0), kMeshMissingArgument);
}

// The return code says only that a material kind is unknown. The resource is told which one, under
// the same full name that GetMaterialName would give.
TEST_F(IndexedMesh, UnknownMaterialIsNamedOnTheResource) {
    EXPECT_EQ(Read(OneChunk({}, NamedMatl("shed.m.nokind"))), kMeshUnknownMaterial);
    ASSERT_EQ(resource.missing.size(), 1u);
    EXPECT_EQ(resource.missing[0], "owner*folder*shed.m.nokind");
}

TEST_F(IndexedMesh, AMaterialThatCannotBeMadeFailsTheReadAndIsNamed) {
    // The kind exists here but the lookup of the material fails, which is a different code from an
    // unknown kind. The switch belongs to the kernel and stays on until it is turned off below.
    kernel.GetMaterialManager()->SetLookupFails(true);
    EXPECT_EQ(Read(Hex(kOneTriangle)), kMeshMaterialFailed);
    kernel.GetMaterialManager()->SetLookupFails(false);
    ASSERT_EQ(resource.missing.size(), 1u);
    // The same bytes read well once lookups work again, so the failed attempt left nothing behind
    // in the manager or the resource that blocks the next.
    EXPECT_EQ(Read(Hex(kOneTriangle)), kMeshSuccess);
}

TEST_F(IndexedMesh, GeometryVersionsCarryTheirFields) {
    Geom g150;
    // 150 lies within 103 to 199 and above 104, so this geometry has both a set count and a colour
    // block.
    g150.version = 150;
    g150.texSets = 2;
    ASSERT_EQ(Read(OneChunk({}, {}, g150)), kMeshSuccess);
    EXPECT_EQ(mesh->GetChunkTexCoordSetCount(0), 2u);
    std::vector<Ryn::Vector2> second(3);
    mesh->CopyChunkTexCoords(0, 1, {sizeof(Ryn::Vector2), second.data()});
    // Vertex 1 has u = 1 in set 0, so set 1 holds 1 + 1 = 2.
    EXPECT_EQ(second[1].x, 2.0f) << "set 1 is set 0 moved by 1 in u";
    std::vector<uint32_t> colours(3);
    mesh->CopyChunkColours(0, {4, colours.data()}, 0, true);
    EXPECT_EQ(colours[2], 0x80112233u) << "the colour block replaces the default";

    Geom g201;
    g201.version = 201;
    // Bit 0 puts 36 more bytes at the end of the geometry. They have to be accounted for, or the
    // read would stop at bytes left over before the end of the file.
    g201.streams = 1;
    g201.bone = "arm";
    ASSERT_EQ(Read(OneChunk({}, {}, g201)), kMeshSuccess);
    EXPECT_EQ(mesh->GetChunkTexCoordSetCount(0), 1u);
    EXPECT_STREQ(mesh->GetChunkBoneName(0).c_str(), "arm");
    // Asking for a chunk that does not exist gives an empty name.
    EXPECT_TRUE(mesh->GetChunkBoneName(1).IsEmpty());
    // Cleared first, so that the colours copied from the version 150 mesh can't be mistaken for a
    // result of this one.
    colours.assign(3, 0);
    mesh->CopyChunkColours(0, {4, colours.data()}, 0, true);
    EXPECT_EQ(colours[0], Ryn::kDefaultVertexColor) << "no colour block in 201";
}

TEST_F(IndexedMesh, MaterialVersionsSetSpecularAndPower) {
    // The file says specular 1, 1, 1 and power 50, yet version 102 gives specular 0 and power 10.
    // Neither value of the file is taken over.
    ASSERT_EQ(Read(OneChunk({}, WithPower(102, 50.0f))), kMeshSuccess);
    Ryn::DisplayMaterial display;
    mesh->GetDisplayMaterial(0, display);
    EXPECT_EQ(display.specular, (Ryn::Color{0, 0, 0, 0}));
    EXPECT_EQ(display.power, 10.0f);
    // Version 103 does take the power from the file, but with 10 as the least. The 20 of the first
    // test therefore stays 20, and 5 becomes 10.
    ASSERT_EQ(Read(OneChunk({}, WithPower(103, 5.0f))), kMeshSuccess);
    mesh->GetDisplayMaterial(0, display);
    EXPECT_EQ(display.power, 10.0f) << "raised to 10";

    Matl named;
    named.properties = {{"shine", "high"}, {"", "x"}};
    // Only the last part of the name is kept and put into the resource's folder, so "maps/sub/" is
    // gone from the expected path.
    named.textures = {"maps/sub/wall.texture"};
    named.name = "props.m.gloss";
    ASSERT_EQ(Read(OneChunk({}, named)), kMeshSuccess);
    EXPECT_EQ(mesh->GetMaterialPropertyCount(0), 2);
    // The last argument chooses between the two strings of a property: 0 is the name, 1 the value.
    EXPECT_STREQ(mesh->GetMaterialProperty(0, 0, 1).get(), "high");
    EXPECT_EQ(mesh->GetMaterialProperty(0, 1, 0), nullptr) << "an empty name is null";
    mesh->ApplyTextures();
    ASSERT_EQ(mesh->GetFailedTextures().size(), 1u);
    EXPECT_STREQ(mesh->GetFailedTextures()[0].fileName.c_str(), "folder/wall.texture");
}

TEST_F(IndexedMesh, EmptyChunkIsDroppedWithItsBoneName) {
    Geom empty;
    empty.version = 201;
    // Vertices and indices are still written; a face count of zero alone is enough for the chunk
    // to be dropped.
    empty.faces = 0;
    empty.bone = "dropped";
    Geom kept;
    kept.version = 201;
    kept.bone = "kept";
    // Three chunks are announced and two remain, so "kept" moves from place 1 to 0 and "last" from
    // 2 to 1. Materials and bone names have to move along, or a chunk would be shown with its
    // neighbour's.
    const Bytes file = File({InfoChunk({.chunks = 3}), ChnkChunk(NamedMatl("a.m.onetex"), empty),
                             ChnkChunk(NamedMatl("b.m.onetex"), kept),
                             ChnkChunk(NamedMatl("c.m.onetex"), Geom{.version = 201, .bone = "last"})});
    ASSERT_EQ(Read(file), kMeshSuccess);
    EXPECT_EQ(mesh->GetChunkCount(), 2u);
    EXPECT_STREQ(mesh->GetMaterialName(0).c_str(), "owner*folder*b.m.onetex");
    EXPECT_STREQ(mesh->GetChunkBoneName(0).c_str(), "kept");
    EXPECT_STREQ(mesh->GetChunkBoneName(1).c_str(), "last");
    EXPECT_EQ(mesh->GetTotalFaces(), 2u);
}

// Counts and blocks that the bytes cannot hold are refused before anything
// is allocated or looped over them.
TEST_F(IndexedMesh, CountsBeyondTheBytesAreMalformed) {
    Geom huge;
    // At 20 bytes for a position and one set, these vertices would need 80,000,000 bytes, while
    // the chunk ends right after its header.
    huge.vertices = 4'000'000;
    huge.cutBlocks = true;
    Geom hugeSets;
    hugeSets.version = 150;
    // 2^30 sets of 8 bytes make 2^33 bytes for a single vertex, which is 0 in 32 bits. A size
    // worked out in 32 bits would seem to fit.
    hugeSets.texSets = 0x40000000;
    hugeSets.cutBlocks = true;
    Geom listShort;
    // A list needs three indices for each face, so two faces need six and the file has three.
    listShort.faces = 2;
    Geom stripShort;
    // Primitive 8 is a strip, where each face after the first adds one index: n faces need n + 2.
    // Two faces therefore fail on three indices and pass on four.
    stripShort.primitive = 8;
    stripShort.faces = 2;
    Geom stripFits = stripShort;
    stripFits.indices = {0, 1, 2, 0};
    const Variant variants[] = {
        {"4,000,000 vertices in a few bytes", OneChunk({}, {}, huge), kMeshBadChunk},
        {"2^30 texture sets", OneChunk({}, {}, hugeSets), kMeshBadChunk},
        {"two listed faces on three indices", OneChunk({}, {}, listShort), kMeshBadChunk},
        {"a strip of two faces on three indices", OneChunk({}, {}, stripShort), kMeshBadChunk},
        {"a strip of two faces on four indices", OneChunk({}, {}, stripFits), kMeshSuccess},
        {"2^32 - 1 chunks", OneChunk({.chunks = 0xFFFFFFFF}), kMeshBadChunk},
        {"2^32 - 16 properties", OneChunk({}, WithCounts(0xFFFFFFF0, UINT32_MAX)), kMeshBadChunk},
        {"2^32 - 16 textures", OneChunk({}, WithCounts(UINT32_MAX, 0xFFFFFFF0)), kMeshBadChunk},
        {"1000 influences in a few bytes", File({InfoChunk({}), ChnkChunk({}, {}), InflChunk({}, 1000)}),
         kMeshBadChunk},
    };
    for (const Variant& v : variants) {
        EXPECT_EQ(Read(v.bytes), v.result) << v.what;
        // In the influences case a complete CHNK comes before the bad chunk, so its geometry may
        // already have been made. In the other failing cases the false count comes before any
        // chunk could be finished.
        if (v.result != kMeshSuccess && std::string(v.what).find("influences") == std::string::npos) {
            EXPECT_EQ(mesh->GetChunk(0), nullptr) << v.what << ": no chunk made";
        }
    }
}

TEST_F(IndexedMesh, FailingOptionalChunksFailTheRead) {
    Out cutList;  // one list announcing two items, holding one
    // The twelve floats are a position at the origin and an identity rotation, followed by the
    // number of lists.
    cutList.u32(100).u32(1).str("root").str("").floats({0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1}).u32(1);
    cutList.u32(0).u32(2).u32(0).floats({1, 0, 0, 0});
    // The SKEL version is the good one and only the BONE inside it is wrong, so the error has to
    // come up from the nested read.
    Out badSkel;
    badSkel.u32(100).raw(BoneChain(0, 7));
    // Two announced, one held: the failure leaves the cursor at the file's
    // end, where only the failing chunk's own code can stop the load.
    const Item many[10] = {};
    // The ten items make the single influence 280 bytes long. The smallest possible one takes 68,
    // so two would fit by size, and a check of the count against the bytes can't refuse the file.
    // The failure comes only when the second is read.
    const Bytes oneOfTwoInfluences =
        InflChunk({{"root", "", {{0, std::vector<Item>(many, many + 10)}}}}, 2);
    const Bytes oneOfTwoPoints = [] {
        // The long name serves the same end: this point takes 120 bytes and two of the smallest
        // would take 112, so the announced count passes a check by size.
        Bytes b = AtchChunk({std::string(64, 'a')});
        // Tag, size and version take four bytes each, which puts the count at byte 12. Its low
        // byte changes from 1 to 2.
        b[12] = 2;  // the point count
        return b;
    }();
    const Variant variants[] = {
        {"INFL holding one of two influences", File({InfoChunk({}), ChnkChunk({}, {}), oneOfTwoInfluences}),
         kMeshBadChunk},
        {"ATCH holding one of two points", File({InfoChunk({}), ChnkChunk({}, {}), oneOfTwoPoints}), kMeshBadChunk},
        {"INFL cut short", File({InfoChunk({}), ChnkChunk({}, {}), Chunk("INFL", cutList.bytes)}), kMeshBadChunk},
        {"SKEL with a bad bone version", File({InfoChunk({}), ChnkChunk({}, {}), Chunk("SKEL", badSkel.bytes)}),
         kMeshBadChunk},
        {"ATCH of version 101", File({InfoChunk({}), ChnkChunk({}, {}), AtchChunk({"a.door"}, 101)}), kMeshBadChunk},
        {"1024 influences are none, their data then fails",
         File({InfoChunk({}), ChnkChunk({}, {}), InflChunk({{"root", "", {}}}, 1024)}), kMeshBadChunk},
        {"an unknown chunk where ATCH may stand", File({InfoChunk({}), ChnkChunk({}, {}), Chunk("JUNK", {})}),
         kMeshBadChunk},
    };
    for (const Variant& v : variants) EXPECT_EQ(Read(v.bytes), v.result) << v.what;
}

// All three names are kept as points, the empty one included, but only "a.door" becomes an
// attachment point of the structure.
TEST_F(IndexedMesh, PointsAndAttachments) {
    ASSERT_EQ(Read(File({InfoChunk({}), ChnkChunk({}, {}), AtchChunk({"a.door", "pLight", ""})})), kMeshSuccess);
    ASSERT_EQ(mesh->GetPointCount(), 3u);
    EXPECT_STREQ(mesh->GetPointName(1).c_str(), "pLight");
    EXPECT_EQ(mesh->GetPointPosition(0), Ryn::Vector3(4, 5, 6));
    EXPECT_EQ(mesh->GetPointOrientation(0).w, 1.0f);
    Ryn::ParticleStructure structure;
    mesh->CreateAttachmentPoints(structure);
    ASSERT_EQ(structure.GetAttachmentPoints().size(), 1u);
    EXPECT_STREQ(structure.GetAttachmentPoints()[0]->GetName().c_str(), "a.door");
    EXPECT_EQ(structure.GetAttachmentPoints()[0]->GetPosition(), (Ryn::Vector3f{4, 5, 6}));

    MeshDataRecord copy;
    // Checks that the copied record carries the name, the position and the orientation of the
    // point it was made from.
    MeshDataRecord::Assign(copy, mesh->GetPoint(0));
    EXPECT_EQ(copy.name, mesh->GetPoint(0).name);
    EXPECT_EQ(copy.position, Ryn::Vector3(4, 5, 6));
    EXPECT_EQ(copy.orientation, Ryn::kIdentity3f);
}

TEST_F(IndexedMesh, AttachmentPointsHangFromTheBoneTheirNameGives) {
    // Bone b1 at (1,0,0), b0 below it at (2,0,0); every point at (4,5,6).
    Out skel;
    skel.u32(100).raw(BoneChain(1));
    ASSERT_EQ(Read(File({InfoChunk({}), ChnkChunk({}, {}), Chunk("SKEL", skel.bytes),
                         AtchChunk({"a.ring:b0", "a.door", "a.hat:nobone"})})),
              kMeshSuccess);
    Ryn::ParticleStructure structure;
    // The bones have to be in the structure before the points are made, because a point named
    // after a colon's bone is hung from the bone of that name found there.
    ASSERT_TRUE(structure.Add(mesh->GetSkeleton()->CreateInstance()));
    mesh->CreateAttachmentPoints(structure);
    const auto& points = structure.GetAttachmentPoints();
    ASSERT_EQ(points.size(), 3u);
    struct Expected {
        // The part from the colon on is cut off the name, whether or not the bone exists.
        const char* name;
        const char* parent;  // null: the structure
        // Relative to the parent. The point lies at (4, 5, 6) and b0 at (2, 0, 0), so under b0 it
        // is (2, 5, 6). "nobone" does not exist, so that point falls back to the structure and
        // keeps (4, 5, 6).
        Ryn::Vector3f position;
    };
    const Expected expected[] = {
        {"a.ring", "b0", {2, 5, 6}},
        {"a.door", nullptr, {4, 5, 6}},
        {"a.hat", nullptr, {4, 5, 6}},
    };
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(expected[i].name);
        EXPECT_EQ(points[i]->GetName().View(), std::string_view(expected[i].name));
        // Asserted, since the lines below follow the parent pointer.
        ASSERT_NE(points[i]->GetParent(), nullptr);
        if (expected[i].parent == nullptr) {
            EXPECT_EQ(points[i]->GetParent(), &structure);
        } else {
            EXPECT_EQ(points[i]->GetParent()->GetName().View(), std::string_view(expected[i].parent));
        }
        EXPECT_EQ(points[i]->GetPosition(), expected[i].position);
    }
    // A copy of the structure records its own points, the one under a bone included.
    std::unique_ptr<Ryn::Particle> copy(structure.CreateInstance());
    const auto& copied = static_cast<Ryn::ParticleStructure&>(*copy).GetAttachmentPoints();
    ASSERT_EQ(copied.size(), 3u);
    EXPECT_EQ(copied[0]->GetName().View(), "a.ring");
    EXPECT_EQ(copied[0]->GetParent()->GetName().View(), "b0");
    // The copy must list its own particles. If it listed the original's, the pointers would be
    // equal and would dangle once the original is gone.
    EXPECT_NE(copied[0], points[0]);
}

TEST_F(IndexedMesh, SkeletonNestingIsBounded) {
    Out deep;
    // 255 levels below the top one make 256 nested bones, the deepest chain that is read. One
    // more, below, is refused as malformed, which keeps a file from driving a nested read
    // arbitrarily deep.
    deep.u32(100).raw(BoneChain(255));
    ASSERT_EQ(Read(File({InfoChunk({}), ChnkChunk({}, {}), Chunk("SKEL", deep.bytes)})), kMeshSuccess);
    const Ryn::Particle* bone = mesh->GetSkeleton();
    int depth = 0;
    while (bone && !bone->GetChildren().empty()) bone = bone->GetChildren()[0], ++depth;
    EXPECT_EQ(depth, 255);
    Out deeper;
    deeper.u32(100).raw(BoneChain(256));
    EXPECT_EQ(Read(File({InfoChunk({}), ChnkChunk({}, {}), Chunk("SKEL", deeper.bytes)})), kMeshBadChunk);
}

TEST_F(IndexedMesh, SkeletonFromInfluencesPutsLoopsUnderTheRoot) {
    // "root" is the first influence without a parent and becomes the root although "child" stands
    // before it. The rest covers a second parentless bone, one that is its own parent, two that
    // name each other, and one whose parent does not exist.
    const std::vector<Influence> influences = {
        {"child", "root", {}}, {"root", "", {}},  {"second", "", {}}, {"self", "self", {}},
        {"x", "y", {}},        {"y", "x", {}},    {"orphan", "nobody", {}},
    };
    ASSERT_EQ(Read(File({InfoChunk({}), ChnkChunk({}, {}), InflChunk(influences)})), kMeshSuccess);
    const Ryn::ParticleBone* root = mesh->GetSkeleton();
    ASSERT_NE(root, nullptr);
    EXPECT_STREQ(root->GetName().c_str(), "root");
    auto parentOf = [&](const char* name) {
        const Ryn::Particle* p = Ryn::Particle::FindByName(root, Ryn::PString(name));
        // A dash stands for a bone that is not found or has no parent, so a failure prints
        // something readable instead of following a null pointer.
        return p && p->GetParent() ? std::string(p->GetParent()->GetName().c_str()) : std::string("-");
    };
    EXPECT_EQ(parentOf("child"), "root");
    EXPECT_EQ(parentOf("second"), "root");
    EXPECT_EQ(parentOf("self"), "root");
    EXPECT_EQ(parentOf("x"), "y");
    // x is hung under y as its name asks. Hanging y under x would then close a loop, so y goes
    // under the root.
    EXPECT_EQ(parentOf("y"), "root") << "its parent lies below it";
    EXPECT_EQ(parentOf("orphan"), "root");
    // The parent names are rewritten too: influence 6 named "nobody" and number 2 named none, yet
    // both now answer "root", in step with the skeleton.
    EXPECT_STREQ(mesh->GetInfluenceParentName(6).c_str(), "root");
    EXPECT_STREQ(mesh->GetInfluenceParentName(2).c_str(), "root");
    EXPECT_EQ(mesh->GetInfluencePosition(0), Ryn::Vector3(1, 2, 3));
}

// Five influences on vertex 0 of a hardware-skinned chunk: the fifth starts
// the vertex again at position 0.
Bytes SkinnedFile(const std::vector<Influence>& influences) {
    Geom skinned;
    skinned.version = 102;
    skinned.weights = 4;
    // The limits allow hardware skinning, with four weights to a vertex and one matrix for each of
    // the five influences that FiveOnVertexZero makes.
    return File({InfoChunk({.version = 102, .maxWeights = 4, .maxMatrices = 5}), ChnkChunk({}, skinned),
                 InflChunk(influences)});
}

std::vector<Influence> FiveOnVertexZero(float last) {
    std::vector<Influence> influences;
    for (int k = 0; k < 5; ++k) {
        // Each influence has one list that counts and two that must be ignored: one for chunk 7,
        // which does not exist, and one for vertex 99 of a chunk with three vertices.
        influences.push_back({"b" + std::to_string(k), k == 0 ? "" : "b0",
                              {{0, {{0, k == 4 ? last : 0.2f}}}, {7, {{0, 1.0f}}}, {0, {{99, 1.0f}}}}});
    }
    return influences;
}

// A vertex has four places, so the fifth influence goes back to the first one and clears the rest.
// The 0.2 weights of the first four are gone afterwards.
TEST_F(IndexedMesh, FifthInfluenceStartsAgainPacked) {
    ASSERT_EQ(Read(SkinnedFile(FiveOnVertexZero(0.999f))), kMeshSuccess);
    ASSERT_TRUE(mesh->GetHardwareAnimation());
    Ryn::GeometryChunk* chunk = mesh->GetChunk(0);
    const auto indices = chunk->GetUDwordArray(Ryn::VertexItem::kBlendIndices);
    const auto weights = chunk->GetUDwordArray(Ryn::VertexItem::kPackedWeights);
    ASSERT_NE(indices.data, nullptr);
    ASSERT_NE(weights.data, nullptr);
    // The fifth influence is number 4, hence 4 * 3 = 12 = 0x0C in the lowest byte, which is the
    // first in memory.
    EXPECT_EQ(indices.data[0], 0x0000FE0Cu) << "bytes s = 4 * 3, 0xFE, 0, 0";
    // 0.999 * 255 is 254.7 and the fraction is cut off, not rounded.
    EXPECT_EQ(weights.data[0], 254u) << "0.999 packs as 254, the other weights 0";
    // Vertex 1 keeps the defaults: nothing names it.
    const uint32_t next = chunk->GetVertexSize() / 4;
    EXPECT_EQ(weights.data[next], 0xFF000000u);
    EXPECT_EQ(indices.data[next], 0u);
    EXPECT_EQ(chunk->GetInfluenceMatrices().size(), 5u);
    EXPECT_EQ(mesh->GetChunkMaxInfluences(0), 5u) << "items outside the chunk are not counted";
}

TEST_F(IndexedMesh, FifthInfluenceStartsAgainInFourFloats) {
    MeshOptions options;
    // With this option the weights are stored as four floats in another vertex item, while the
    // blend indices stay packed and come out the same as in the test above.
    options.hardwareAnimationFloatPrecision.Set(true);
    ASSERT_EQ(Read(SkinnedFile(FiveOnVertexZero(0.75f)), options), kMeshSuccess);
    Ryn::GeometryChunk* chunk = mesh->GetChunk(0);
    const auto floats = chunk->GetFloatArray(Ryn::VertexItem::kWeights1 + 3);
    ASSERT_NE(floats.data, nullptr);
    EXPECT_EQ(floats.data[0], 0.75f);
    EXPECT_EQ(floats.data[1], 0.0f);
    EXPECT_EQ(floats.data[2], 0.0f);
    EXPECT_EQ(floats.data[3], 0.0f);
    EXPECT_EQ(chunk->GetUDwordArray(Ryn::VertexItem::kBlendIndices).data[0], 0x0000FE0Cu);
    const uint32_t next = chunk->GetVertexSize() / 4;
    EXPECT_EQ(floats.data[next], 1.0f) << "an untouched vertex keeps weight 1 then zeros";
}

// One combination of file limits, option and display capability, with whether the mesh must end up
// skinned by hardware.
struct Skinning {
    const char* what;
    Info info;
    bool softwareOption;
    bool capability;
    bool hardware;
};

TEST_F(IndexedMesh, HardwareSkinningNeedsLimitsDisplayAndOptions) {
    const Skinning cases[] = {
        {"within the limits", {.version = 102, .maxWeights = 4, .maxMatrices = 24}, false, true, true},
        {"25 matrices where the display allows 24", {.version = 102, .maxWeights = 4, .maxMatrices = 25}, false, true,
         false},
        {"25 matrices on a display without the capability", {.version = 102, .maxWeights = 4, .maxMatrices = 25},
         false, false, false},
        {"five weights", {.version = 102, .maxWeights = 5, .maxMatrices = 2}, false, true, false},
        {"no weights", {.version = 102, .maxWeights = 0, .maxMatrices = 2}, false, true, false},
        {"software animation asked for", {.version = 102, .maxWeights = 2, .maxMatrices = 2}, true, true, false},
    };
    Geom skinned;
    skinned.version = 102;
    skinned.weights = 2;
    for (const Skinning& c : cases) {
        // Set in every case, not only where it is off, because all cases share one display and the
        // last setting would otherwise carry over.
        kernel.GetDisplay()->SetCapability(KorvexIndexedMeshDefinition::kSkinningCapability, c.capability);
        MeshOptions options;
        if (c.softwareOption) options.softwareAnimation.Set(true);
        const Bytes file = File({InfoChunk(c.info), ChnkChunk({}, skinned), InflChunk({{"root", "", {{0, {{1, 0.5f}}}}}})});
        ASSERT_EQ(Read(file, options), kMeshSuccess) << c.what;
        EXPECT_EQ(mesh->GetHardwareAnimation(), c.hardware) << c.what;
        const Ryn::GeometryChunk* chunk = mesh->GetChunk(0);
        // The offset is negative when the vertex type has no such item. Software skinning must
        // leave out both the blend item and the matrices.
        EXPECT_EQ(chunk->GetItemOffset(Ryn::VertexItem::kBlendIndices) >= 0, c.hardware) << c.what;
        EXPECT_EQ(chunk->GetInfluenceMatrices().size(), c.hardware ? 1u : 0u) << c.what;
        // The number of influences on a vertex is found in both modes, so it does not depend on
        // how the mesh is animated.
        EXPECT_EQ(mesh->GetChunkMaxInfluences(0), 1u) << c.what;
    }
}

TEST_F(IndexedMesh, SharedBoneTableOrdersTheInfluences) {
    ASSERT_EQ(Read(File({InfoChunk({}), ChnkChunk({}, {}), InflChunk({{"b0", "", {}}, {"b1", "b0", {}}})})),
              kMeshSuccess);
    // Without a table the index is the place in the file, and an index past the last influence
    // gives null.
    EXPECT_EQ(mesh->GetInfluenceByIndex(1)->boneName, Ryn::String("b1"));
    EXPECT_EQ(mesh->GetInfluenceByIndex(2), nullptr);
    // With a table set, index i means the influence whose bone is named at place i of it. "gone"
    // names no influence here, so index 1 gives null although the file has two.
    const std::vector<Ryn::String> table = {Ryn::String("b1"), Ryn::String("gone"), Ryn::String("b0")};
    mesh->SetSharedBoneTable(&table);
    EXPECT_EQ(mesh->GetInfluenceByIndex(0)->boneName, Ryn::String("b1"));
    EXPECT_EQ(mesh->GetInfluenceByIndex(1), nullptr);
    EXPECT_EQ(mesh->GetInfluenceByIndex(2)->boneName, Ryn::String("b0"));
}

TEST_F(IndexedMesh, PackedWeightsClamp) {
    // Weight and the byte expected for it. Values are clamped to 0 to 1 before scaling, NaN counts
    // as 0, and 0.5 * 255 = 127.5 is cut to 127.
    const float cases[][2] = {{2.0f, 255}, {-1.0f, 0}, {std::numeric_limits<float>::quiet_NaN(), 0}, {0.5f, 127}};
    for (const auto& c : cases) {
        ASSERT_EQ(Read(SkinnedFile({{"root", "", {{0, {{1, c[0]}}}}}})), kMeshSuccess);
        const auto weights = mesh->GetChunk(0)->GetUDwordArray(Ryn::VertexItem::kPackedWeights);
        const uint32_t v1 = mesh->GetChunk(0)->GetVertexSize() / 4;
        // The whole word is compared, not just its low byte: the first influence on a vertex also
        // has to clear the default 0xFF000000.
        EXPECT_EQ(weights.data[v1], uint32_t(c[1])) << c[0];
    }
}

TEST_F(IndexedMesh, TrianglesAreReadOnlyWhereTheyExist) {
    ASSERT_EQ(Read(Hex(kOneTriangle)), kMeshSuccess);
    // Three corners of x, y, z. Place 3 is x of the second corner and place 7 is y of the third,
    // both 2 in this triangle.
    float corners[9];
    ASSERT_TRUE(mesh->GetTriangle(0, 0, corners));
    EXPECT_EQ(corners[3], 2.0f);
    EXPECT_EQ(corners[7], 2.0f);
    // The second argument is a position in the index array, not a triangle number, which is why 1
    // reaches one index too far.
    EXPECT_FALSE(mesh->GetTriangle(0, 1, corners)) << "indices 1 to 3 run past the array";
    EXPECT_EQ(corners[0], 0.0f);
    EXPECT_FALSE(mesh->GetTriangle(1, 0, corners)) << "no chunk 1";
}

TEST_F(IndexedMesh, CollisionTreeComesFromTheBackground) {
    ASSERT_EQ(Read(Hex(kOneTriangle)), kMeshSuccess);
    // Asking without a loading system must neither build the tree on the spot nor leave a build
    // marked as pending.
    EXPECT_EQ(mesh->GetCollisionTree(), nullptr) << "no loading system: no tree";
    EXPECT_FALSE(mesh->HasPendingCollisionBuild());
    OverlappedResourceSystem loading;
    // The tree is asked for again and again because the first call only starts the build; a later
    // one hands over the finished tree.
    ASSERT_TRUE(WaitUntil([&] { return mesh->GetCollisionTree() != nullptr; }));
    KXAxisBoxTreeResult hit;
    // The line runs down through (0.5, 0.5, 0), which lies inside the triangle as 0.5 + 0.5 is
    // less than 2. The triangle starts at index position 0, hence the identifier 0.
    EXPECT_TRUE(mesh->GetCollisionTree()->Query(hit, {0.5f, 0.5f, 1}, {0.5f, 0.5f, -1}));
    EXPECT_EQ(hit.identifier, 0);
}

TEST_F(IndexedMesh, CollisionBuildThatWouldDropTrianglesHandsOverNoTree) {
    // 21,846 triangles key their last index position as 65,535; one more,
    // at 65,538, cannot be keyed.
    OverlappedResourceSystem loading;
    // A triangle is keyed by the position of its first index. The last of 21,846 starts at 3 *
    // 21,845 = 65,535, the largest 16-bit number, and the next would start at 65,538.
    for (uint32_t faces : {21'846u, 21'847u}) {
        Geom many;
        many.faces = faces;
        many.faceNormals = 0;
        many.indices.clear();
        for (uint32_t f = 0; f < many.faces; ++f) many.indices.insert(many.indices.end(), {0, 1, 2});
        ASSERT_EQ(Read(OneChunk({}, {}, many)), kMeshSuccess);
        ASSERT_TRUE(WaitUntil([&] {
            // Waits for the build to end and not for a tree, since the larger mesh never gets one.
            // The call itself both starts the build and takes over its result.
            mesh->GetCollisionTree();
            return !mesh->HasPendingCollisionBuild();
        }));
        EXPECT_EQ(mesh->GetCollisionTree() != nullptr, faces == 21'846u) << faces;
        // Asked for again, a tree that could not be built is not built again.
        EXPECT_EQ(mesh->GetCollisionTree() != nullptr, faces == 21'846u) << faces;
        EXPECT_FALSE(mesh->HasPendingCollisionBuild()) << faces;
    }
}

// The same definition is used throughout, so the two refused opens must leave it fit for the
// successful one.
TEST_F(IndexedMesh, OpenFileReadsOnlyRegularFiles) {
    // The process number keeps test runs going on at the same time out of each other's folder.
    const fs::path folder = fs::temp_directory_path() / ("im_open_" + std::to_string(::getpid()));
    fs::create_directories(folder);
    const Bytes bytes = Hex(kOneTriangle);
    // The stream is a temporary that closes at the end of the statement, so the bytes are on file
    // before anything opens it.
    std::ofstream(folder / "shed.im", std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    fs::create_symlink(folder / "shed.im", folder / "link.im");
    KorvexIndexedMeshDefinition definition(MeshOptions{});
    EXPECT_EQ(definition.OpenFile(nullptr, (folder / "missing.im").c_str()), kMeshNoData);
    EXPECT_EQ(definition.OpenFile(nullptr, (folder / "link.im").c_str()), kMeshNoData) << "links are not followed";
    ASSERT_EQ(definition.OpenFile(nullptr, (folder / "shed.im").c_str()), kMeshSuccess);
    EXPECT_STREQ(definition.GetName().c_str(), (folder / "shed.im").c_str());
    // Opening only takes in the bytes. Read then parses them, just as it does after SetImage.
    EXPECT_EQ(definition.Read(kernel.GetDisplay(), kernel.GetMaterialManager(), &resource, "shed.im", 0), kMeshSuccess);
    fs::remove_all(folder);
}

}  // namespace

namespace {

// A resource of an asset's database, named as content names its meshes.
class DatabaseResource : public Ryn::Resource {
public:
    DatabaseResource(const char* name, Ryn::ResourceDatabase* database) : Ryn::Resource(Ryn::PString(name), database) {}

protected:
    int Load() override { return 0; }
};

// Through a resource's database a mesh is opened inside the database's root
// or not at all: a name the database does not hold (a link on any step, a
// name that leaves the root, an absolute one) is never opened as a path
// instead, not even from the folder the program stands in; a pipe fails at
// once and a device is no mesh file.
TEST_F(IndexedMesh, OpenFileThroughADatabaseStaysInsideItsRoot) {
    const fs::path base = fs::temp_directory_path() / ("im_database_" + std::to_string(::getpid()));
    const fs::path root = base / "asset";
    fs::create_directories(root / "meshes");
    fs::create_directories(base / "outside");
    const Bytes bytes = Hex(kOneTriangle);
    for (const fs::path& file : {root / "shed.im", root / "meshes/roof.im", base / "outside/secret.im"})
        std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    // The target is a good mesh file, so if the link were followed the open would succeed and the
    // case would fail. The same holds for the linked folder on the next line.
    fs::create_symlink(base / "outside/secret.im", root / "link.im");
    fs::create_directory_symlink(base / "outside", root / "linked");
    fs::create_symlink("/dev/zero", root / "zero.im");
    // Opening a pipe for reading normally waits until someone opens it for writing, and nobody
    // does here.
    ASSERT_EQ(mkfifo((root / "pipe.im").c_str(), 0600), 0);
    KorvexResourceDatabase database(Ryn::PString("asset"), root.string());
    // Where a name taken for a path would be looked for; given back, and the
    // files removed, however the test ends.
    struct Standing {
        fs::path folder = fs::current_path();
        fs::path base;
        ~Standing() {
            // The working folder is restored before the files go, since the program would
            // otherwise stand in a folder being deleted. As a destructor this also runs when an
            // ASSERT leaves the test early.
            fs::current_path(folder);
            fs::remove_all(base);
        }
    } standing{fs::current_path(), base};
    // From here "link.im" or "pipe.im" would also be found as plain relative paths, so a fallback
    // to the path would show up as a wrong result.
    fs::current_path(root);

    struct Case {
        std::string name;
        const char* opened;  // below the root; null when refused
    };
    const Case cases[] = {
        {"shed.im", "shed.im"},
        {"MESHES/Roof.IM", "meshes/roof.im"},
        {"link.im", nullptr},
        {"linked/secret.im", nullptr},
        {"../outside/secret.im", nullptr},
        {(base / "outside/secret.im").string(), nullptr},
        {"zero.im", nullptr},
        {"pipe.im", nullptr},
        {"missing.im", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DatabaseResource resource(c.name.c_str(), &database);
        KorvexIndexedMeshDefinition definition(MeshOptions{});
        // No value the open is expected to return, so a call that never finished can't pass for
        // one of the expected codes.
        int result = -1;
        // The open runs under a watch that is given the pipe's path, so an open that waits on it
        // is reported as a failure instead of hanging the test.
        ASSERT_TRUE(EndsWithoutWaitingOnPipes([&] { result = definition.OpenFile(&resource, c.name.c_str()); },
                                              {(root / "pipe.im").string()}))
            << "the open waited on a pipe";
        EXPECT_EQ(result, c.opened ? kMeshSuccess : kMeshNoData);
        if (c.opened) {
            // The name is the path as it stands on disk: "MESHES/Roof.IM" is found regardless of
            // case and reported as "meshes/roof.im" under the root.
            EXPECT_EQ(definition.GetName().View(), (root / c.opened).string());
        }
    }
}

}  // namespace

// LOD meshes: the ".lm" form read from hand-written bytes and written back,
// the rejections of damaged or disordered level tables, and what the level
// table gives the instances.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "mesh/KorvexIndexedMeshLODDefinition.h"
#include "mesh/KorvexIndexedMeshLODInstance.h"
#include "ryn/RenderKernel.h"
#include "ryn/ViewPoint.h"
#include "ryn/Display.h"
#include "ryn/File.h"
#include "ryn/GeometryChunk.h"
#include "ryn/Material.h"
#include "ryn/MemoryFile.h"
#include "ryn/Resource.h"
#include "support/Bytes.h"
#include "support/MeshFileBytes.h"

namespace fs = std::filesystem;

namespace {

// Fixture A, piece by piece. Floats: 1.0 = 0000803F, 2.0 = 00000040,
// 4.0 = 00008040, 0.5 = 0000003F, 10.0 = 00002041, 20.0 = 0000A041,
// 50.0 = 00004842, 100.0 = 0000C842, -1.0 = 000080BF.

// INFO (85 bytes): version 100, position 0, orientation (0,0,0,1), three
// levels, calcPoint 1 "near", offset 0, multiplier 1, animation cut-off 50,
// render cut-off 0, attachment cut-off 100, one named level: 2 "Collision",
// not animated.
const char* const kInfo =
    "49 4E 46 4F 55 00 00 00  64 00 00 00"
    " 00000000 00000000 00000000  00000000 00000000 00000000 0000803F"
    " 03 00 00 00  01 00 00 00"
    " 00000000 0000803F 00004842 00000000 0000C842"
    " 01 00 00 00  02 00 00 00  09 00 00 00 43 6F 6C 6C 69 73 69 6F 6E 00 00 00  00";
// As written back: level names are kept in lower case.
const char* const kInfoWritten =
    "49 4E 46 4F 55 00 00 00  64 00 00 00"
    " 00000000 00000000 00000000  00000000 00000000 00000000 0000803F"
    " 03 00 00 00  01 00 00 00"
    " 00000000 0000803F 00004842 00000000 0000C842"
    " 01 00 00 00  02 00 00 00  09 00 00 00 63 6F 6C 6C 69 73 69 6F 6E 00 00 00  00";

// MATT (104): version 100, one MATL 103 "box.m.test", no properties,
// two-sided, float 1.0, colours (1,1,1) (1,1,1) (0,0,0) (0.5,0.5,0.5), power 20, no textures.
const char* const kMatt =
    "4D 41 54 54 68 00 00 00  64 00 00 00  01 00 00 00"
    " 4D 41 54 4C 58 00 00 00  67 00 00 00"
    " 0A 00 00 00 62 6F 78 2E 6D 2E 74 65 73 74 00 00"
    " 00 00 00 00  01 00 00 00  0000803F"
    " 0000803F 0000803F 0000803F  0000803F 0000803F 0000803F"
    " 00000000 00000000 00000000  0000003F 0000003F 0000003F"
    " 0000A041  00 00 00 00";

// BONT (76): version 100, one bone "root" without parent at the origin, identity.
const char* const kBont =
    "42 4F 4E 54 4C 00 00 00  64 00 00 00  01 00 00 00"
    " 04 00 00 00 72 6F 6F 74 00 00 00 00  00 00 00 00 00 00 00 00"
    " 00000000 00000000 00000000"
    " 0000803F 00000000 00000000  00000000 0000803F 00000000  00000000 00000000 0000803F";

// ATCH (72): version 100, one point "a.door:CULL", identity, at (1, 2, 4).
const char* const kAtchCull =
    "41 54 43 48 48 00 00 00  64 00 00 00  01 00 00 00"
    " 0B 00 00 00 61 2E 64 6F 6F 72 3A 43 55 4C 4C 00"
    " 0000803F 00000000 00000000  00000000 0000803F 00000000  00000000 00000000 0000803F"
    " 0000803F 00000040 00008040";
// As written back: the marker in its own spelling at the end.
const char* const kAtchWritten =
    "41 54 43 48 48 00 00 00  64 00 00 00  01 00 00 00"
    " 0B 00 00 00 61 2E 64 6F 6F 72 3A 43 75 6C 6C 00"
    " 0000803F 00000000 00000000  00000000 0000803F 00000000  00000000 00000000 0000803F"
    " 0000803F 00000040 00008040";

// LODB (36): version 100; bone "root": one list, chunk 0, one item: vertex 0, weight 1, offset 0.
const char* const kLodb =
    "4C 4F 44 42 24 00 00 00  64 00 00 00"
    " 01 00 00 00  00 00 00 00  01 00 00 00  00 00 00 00 0000803F 00000000 00000000 00000000";

// The body of a GEOM after its version and primitive: one triangle list of
// three vertices (0,0,0) (e,0,0) (0,e,0) with UVs (0,0) (1,0) (0,1), normals
// and face normal (0,0,1), one weight per vertex, bone "root".
std::string GeomBody(const char* edge, bool streams) {
    // The body of a version 201 GEOM differs from a version 103 one by this field alone: four zero
    // bytes in front, which take the chunk from 158 to 162 bytes.
    std::string s = streams ? " 00 00 00 00" : "";
    // After the float come five counts: 3 vertices, 1 face, 3 indices, 1 for face normals and 1
    // weight per vertex. The bone name is a length, its letters and zero bytes; "root" gets four
    // zeros because a length divisible by four still takes a full group.
    s += " 0000803F  03 00 00 00  01 00 00 00  03 00 00 00  01 00 00 00  01 00 00 00"
         " 04 00 00 00 72 6F 6F 74 00 00 00 00"
         " 00000000 00000000 00000000 00000000 00000000";
    // A vertex is five floats, position then UV. `edge` therefore has to be exactly one float,
    // eight hex digits; any other length would contradict the sizes Mesh() writes.
    s += std::string(" ") + edge + " 00000000 00000000 0000803F 00000000";
    s += std::string(" 00000000 ") + edge + " 00000000 00000000 0000803F";
    // Indices are 16 bits each, so the triangle takes 6 bytes. Three vertex normals follow and the
    // face normal comes last, directly before NINF where there is one; the test without face
    // normals relies on that position.
    s += " 00 00 01 00 02 00"
         " 00000000 00000000 0000803F  00000000 00000000 0000803F  00000000 00000000 0000803F"
         " 00000000 00000000 0000803F";
    return s;
}

// NINF (16): version 100, no neighbours for the one face.
const char* const kNinf = "4E 49 4E 46 10 00 00 00  64 00 00 00  FF FF FF FF FF FF FF FF FF FF FF FF";

// A MESH of one chunk. Fixture A's GEOMs are version 103 (158 bytes), as
// written back 201 (162 bytes, a streams field).
std::string Mesh(const char* distance, const char* edge, bool ninf, bool written) {
    // MESH holds 20 bytes of fields, 44 of LODB and the LCHK with its 8-byte header. As read
    // without NINF that is 20 + 44 + 8 + 178 = 250, or FA; NINF adds 24 for 274, or 0112, and the
    // written form adds 4 to either.
    const char* meshSize = written ? (ninf ? "16 01 00 00" : "FE 00 00 00") : (ninf ? "12 01 00 00" : "FA 00 00 00");
    // LCHK holds 12 bytes of fields and the GEOM with its header: 12 + 8 + 158 = 178, or B2. NINF
    // with its header makes it 202, or CA. The streams field adds 4 to both, giving B6 and CE.
    const char* lchkSize = written ? (ninf ? "CE 00 00 00" : "B6 00 00 00") : (ninf ? "CA 00 00 00" : "B2 00 00 00");
    std::string s = std::string(" 4D 45 53 48 ") + meshSize + " 64 00 00 00  01 00 00 00  01 00 00 00  01 00 00 00 " +
                    distance + " " + kLodb;
    // The last of the three fields is the chunk's material index, 0 for the single entry of MATT.
    // The table of damaged inputs raises it to 1 to step past the end.
    s += std::string(" 4C 43 48 4B ") + lchkSize + " 64 00 00 00  00 00 00 00  00 00 00 00";
    // A2 is 162 bytes with version C9, 201; 9E is 158 bytes with version 67, 103. The flag that
    // picks the header has to be the one passed to GeomBody(), or the size and the body disagree.
    s += written ? " 47 45 4F 4D A2 00 00 00  C9 00 00 00  04 00 00 00"
                 : " 47 45 4F 4D 9E 00 00 00  67 00 00 00  04 00 00 00";
    s += GeomBody(edge, written);
    // NINF lies inside LCHK, behind the GEOM, which is why it counts in both the LCHK and the MESH
    // size.
    if (ninf) s += std::string(" ") + kNinf;
    return s;
}

// The arguments are the three levels' distances, each one float in hex: 10, 100 and -1.0 by
// default. -1.0 stands for a level that has no distance and is reached by its name, here
// "Collision" at level 2. Keep eight digits, since the sizes around them are fixed text.
std::string FixtureA(const char* d0 = "00002041", const char* d1 = "0000C842", const char* d2 = "000080BF") {
    // The outer size 0493 is 1171: 4 for LODM, 93 for INFO, 112 for MATT, 84 for BONT, 80 for
    // ATCH, 282 for the first MESH and 258 for each of the other two. Headers of inner chunks
    // count, the outer one does not.
    std::string s = "52 49 52 46 93 04 00 00  4C 4F 44 4D ";
    s += std::string(kInfo) + " " + kMatt + " " + kBont + " " + kAtchCull;
    s += Mesh(d0, "00000040", true, false) + Mesh(d1, "00008040", false, false) +
         Mesh(d2, "00008040", false, false);
    return s;
}

// Fixture A as the writer must give it back, written out by hand.
std::string FixtureB() {
    // 049F is 1183, 12 more than fixture A: one streams field in each of three GEOMs. The
    // lower-case level name and the respelled cull marker change letters but no lengths.
    std::string s = "52 49 52 46 9F 04 00 00  4C 4F 44 4D ";
    s += std::string(kInfoWritten) + " " + kMatt + " " + kBont + " " + kAtchWritten;
    s += Mesh("00002041", "00000040", true, true) + Mesh("0000C842", "00008040", false, true) +
         Mesh("000080BF", "00008040", false, true);
    return s;
}

// Supplies the two names that decorate a material: the owner "owner" and the folder of
// "meshes/a.lm". With them "box.m.test" becomes "owner*meshes*box.m.test".
class TestResource : public Ryn::Resource {
public:
    TestResource() : Ryn::Resource(Ryn::PString("meshes/a.lm"), nullptr) { SetOwnerName(Ryn::PString("owner")); }

protected:
    // The tests hand the image to the definition themselves, so loading through the resource has
    // nothing to do.
    int Load() override { return 0; }
};

// Common ground for the tests: a display, a material manager that knows one kind, and a resource
// to name materials by. gtest builds a new fixture for each test, so materials and manager
// settings do not carry over from one test to the next.
class LODMeshTest : public ::testing::Test {
protected:
    LODMeshTest() : manager_(nullptr) {
        // The kind is the last part of a material name, so "box.m.test" is made by this function.
        // A name ending in anything else has no maker and gives kMeshUnknownMaterial.
        manager_.RegisterKind("test", [](Ryn::MaterialManager& m, const Ryn::PString& kind) {
            return new Ryn::Material(&m, kind);
        });
        resource_ = new TestResource();
    }
    // The destructor body runs before the members are destroyed, so the resource's reference is
    // given up while the manager and the display still exist.
    ~LODMeshTest() override { resource_->ReleaseReference(); }

    int Read(const Bytes& bytes, KorvexIndexedMeshLODDefinition& lod) {
        // The image is read from the caller's buffer, which has to live through the call. The
        // overload for hex text meets this because its temporary bytes last until the full
        // expression ends.
        Ryn::MemoryFile image(bytes.data(), bytes.size());
        return lod.ReadImage(display_, &manager_, resource_, image, "meshes/a.lm", Ryn::kDefaultVertexColor);
    }
    int Read(const std::string& hex, KorvexIndexedMeshLODDefinition& lod) { return Read(Hex(hex.c_str()), lod); }

    Bytes Write(const KorvexIndexedMeshLODDefinition& lod) {
        // mkstemp writes the chosen name into its argument, hence an array and not a pointer to a
        // literal. It also creates the file, so the descriptor is closed and the path opened again
        // through Ryn::File.
        char pattern[] = "/tmp/lodmesh.XXXXXX";
        const int fd = mkstemp(pattern);
        EXPECT_GE(fd, 0);
        close(fd);
        Ryn::File file;
        // A function that returns a value cannot use the ASSERT macros, so a failure here is
        // recorded and the helper goes on. The caller then compares whatever bytes the file holds.
        EXPECT_EQ(file.Open(pattern, Ryn::File::kWrite | Ryn::File::kCreate), 0);
        EXPECT_EQ(lod.Write(file), kMeshSuccess);
        EXPECT_EQ(file.Close(), 0);
        // The file is read after Close(), through a separate stream, so the comparison is with
        // what reached the disk and not with the writer's own state.
        std::ifstream in(pattern, std::ios::binary);
        Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        fs::remove(pattern);
        return bytes;
    }

    Ryn::Display display_;
    Ryn::MaterialManager manager_;
    TestResource* resource_;
};

Ryn::Vector3 Position(const Ryn::GeometryChunk& chunk, uint32_t i) {
    const auto a = chunk.GetVector3Array(Ryn::VertexItem::kPosition);
    // The stride is in bytes, so the step is taken on a byte pointer before the cast back to a
    // vector. Widening `i` first keeps the product out of 32-bit arithmetic.
    return *reinterpret_cast<const Ryn::Vector3*>(reinterpret_cast<const uint8_t*>(a.data) + size_t{i} * a.stride);
}

Ryn::Vector2 TexCoord(const Ryn::GeometryChunk& chunk, uint32_t i) {
    const auto a = chunk.GetVector2Array(Ryn::VertexItem::kTexCoord0);
    return *reinterpret_cast<const Ryn::Vector2*>(reinterpret_cast<const uint8_t*>(a.data) + size_t{i} * a.stride);
}

// What fixtures A and B both describe.
void ExpectFixtureContent(const KorvexIndexedMeshLODDefinition& lod) {
    // Three levels give two distances: the third level's -1.0 does not appear in this list but
    // shows up under NamedLevels() below.
    EXPECT_EQ(lod.Distances(), (std::vector<float>{10.0f, 100.0f}));
    EXPECT_EQ(lod.CalcPoint(), LodCalcPoint::kNear);
    EXPECT_EQ(lod.Multiplier(), 1.0f);
    EXPECT_EQ(lod.AnimationCutOff(), 50.0f);
    EXPECT_EQ(lod.AttachmentCutOff(), 100.0f);
    ASSERT_EQ(lod.NamedLevels().size(), 1u);
    EXPECT_EQ(lod.NamedLevels()[0].name.View(), "collision");
    EXPECT_EQ(lod.NamedLevels()[0].level, 2u);
    // The fixed level is the one named "collision", index 2, and not one picked by distance.
    EXPECT_EQ(lod.FixedLevel(), 2u);

    ASSERT_EQ(lod.MaterialTable().size(), 1u);
    const Ryn::Material& m = *lod.MaterialTable()[0];
    // The parts are the owner's name, the resource's folder and the name in MATT, joined by '*'.
    // This decorated name must survive a round trip for a second read to find the same material.
    EXPECT_EQ(m.GetName().View(), "owner*meshes*box.m.test");
    EXPECT_EQ(m.GetFlags() & 1u, 1u);
    // No float in MATT is 0.25, so the expected emissive colour is derived on reading and not a
    // plain copy of the bytes. The diffuse colour and the power do match values in the chunk.
    EXPECT_EQ(m.GetDisplayMaterial().emissive, (Ryn::Color{0.25f, 0.25f, 0.25f, 0.5f}));
    EXPECT_EQ(m.GetDisplayMaterial().diffuse, (Ryn::Color{1.0f, 1.0f, 1.0f, 1.0f}));
    EXPECT_EQ(m.GetDisplayMaterial().power, 20.0f);

    ASSERT_EQ(lod.Levels().size(), 3u);
    // The x and y edges by level. Level 0 differs from the others, so a level table read in the
    // wrong order would show here.
    const float edges[] = {2.0f, 4.0f, 4.0f};
    for (uint32_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const LodLevel& level = lod.Levels()[i];
        ASSERT_EQ(level.chunkCount, 1u);
        EXPECT_EQ(level.totalVertices, 3u);
        EXPECT_EQ(level.totalFaces, 1u);
        // Pointer equality: a level refers to the object in the shared table and does not make a
        // material of its own.
        EXPECT_EQ(level.materials->Get(0), lod.MaterialTable()[0]);
        EXPECT_EQ(level.chunkBoneNames, (std::vector<Ryn::PString>{Ryn::PString("root")}));
        const Ryn::GeometryChunk& chunk = *level.chunks->Get(0);
        // The low five bits carry the primitive, 4 for a triangle list. The same mask explains why
        // primitive 36 is accepted elsewhere: 36 & 31 is 4.
        EXPECT_EQ(chunk.GetFlags() & 0x1F, 4u);
        EXPECT_EQ(Position(chunk, 1), Ryn::Vector3(edges[i], 0, 0));
        EXPECT_EQ(Position(chunk, 2), Ryn::Vector3(0, edges[i], 0));
        // The third vertex has UV (0,1) in the file, so a y of 1 shows that the coordinate is not
        // flipped on reading.
        EXPECT_EQ(TexCoord(chunk, 2).y, 1.0f);
        // The cast serves to call a getter that is not const; the indices are read and not
        // changed.
        const uint16_t* indices = const_cast<Ryn::GeometryChunk&>(chunk).GetIndexArray();
        EXPECT_EQ(std::vector<uint16_t>(indices, indices + 3), (std::vector<uint16_t>{0, 1, 2}));
        ASSERT_EQ(chunk.GetFaceNormalArray().size(), 1u);
        EXPECT_EQ(chunk.GetFaceNormalArray()[0], Ryn::Vector3(0, 0, 1));
        // Level 0 alone has a NINF chunk. One face has three edges, so it gives three neighbour
        // entries, and the other levels must have an empty array.
        EXPECT_EQ(chunk.GetFaceNeighborArray().size(), i == 0 ? 3u : 0u);
    }
    ASSERT_EQ(lod.Bones().size(), 1u);
    EXPECT_EQ(lod.Bones()[0].name.View(), "root");
    // The outer list runs over levels, the inner one over influence lists. A LODB with one list of
    // one item stands in each MESH, so the sizes are the same throughout.
    for (const auto& lists : lod.Bones()[0].levels) {
        ASSERT_EQ(lists.size(), 1u);
        EXPECT_EQ(lists[0].items.size(), 1u);
        EXPECT_EQ(lists[0].items[0].weight, 1.0f);
    }
    ASSERT_NE(lod.GetSkeleton(), nullptr);
    EXPECT_EQ(lod.GetSkeleton()->GetName().View(), "root");

    ASSERT_EQ(lod.Points().size(), 1u);
    EXPECT_EQ(lod.Points()[0].name.View(), "a.door");
    EXPECT_EQ(lod.Points()[0].position, Ryn::Vector3(1, 2, 4));
    // The marker is taken off the point's name and the stripped name goes into the cull list, so
    // both lists have to agree on "a.door".
    EXPECT_EQ(lod.CullPoints(), (std::vector<Ryn::PString>{Ryn::PString("a.door")}));

    // The base part shows the last distance level; the bounds are its own.
    EXPECT_EQ(lod.GetChunkCount(), 1u);
    EXPECT_EQ(lod.GetChunks(), lod.Levels()[1].chunks);
    // Levels 1 and 2 both have edge 4, so the box rules out level 0 but cannot tell those two
    // apart. The chunk comparison before it does that.
    EXPECT_EQ(lod.GetBoxMax(), Ryn::Vector3(4, 4, 0));
    EXPECT_EQ(lod.GetName().View(), "a.lm");
}

TEST_F(LODMeshTest, FixtureAReadsItsLevelsMaterialsBonesAndPoints) {
    KorvexIndexedMeshLODDefinition lod{MeshOptions{}};
    // An assertion, because the checks that follow index into tables a failed read may leave
    // empty.
    ASSERT_EQ(Read(FixtureA(), lod), kMeshSuccess);
    ExpectFixtureContent(lod);
}

TEST_F(LODMeshTest, WrittenBackFixtureAEqualsFixtureBAndReadsBackTheSame) {
    KorvexIndexedMeshLODDefinition lod{MeshOptions{}};
    ASSERT_EQ(Read(FixtureA(), lod), kMeshSuccess);
    // Fixture A has the older GEOM version and mixed-case names, so the comparison is with a
    // separate fixture and not with the input. Feeding the output back in must then give the same
    // content.
    const Bytes written = Write(lod);
    const Bytes expected = Hex(FixtureB().c_str());
    // The sizes are settled first so that the loop cannot run past the shorter buffer. Comparing
    // byte by byte names the first offset that differs.
    ASSERT_EQ(written.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) ASSERT_EQ(written[i], expected[i]) << "at byte " << i;

    // `lod` is still alive during the second read and both go through the same manager, so the
    // material made the first time is there to be found.
    KorvexIndexedMeshLODDefinition again{MeshOptions{}};
    ASSERT_EQ(Read(expected, again), kMeshSuccess);
    ExpectFixtureContent(again);
    // The same material object: its decorated name came back the same.
    EXPECT_EQ(again.MaterialTable()[0], lod.MaterialTable()[0]);
}

TEST_F(LODMeshTest, WritingNothingIsRefused) {
    KorvexIndexedMeshLODDefinition lod{MeshOptions{}};
    char pattern[] = "/tmp/lodmesh.XXXXXX";
    const int fd = mkstemp(pattern);
    ASSERT_GE(fd, 0);
    close(fd);
    Ryn::File file;
    ASSERT_EQ(file.Open(pattern, Ryn::File::kWrite | Ryn::File::kCreate), 0);
    // The file was opened successfully before this, so the code comes from the definition having
    // no content and not from the file.
    EXPECT_EQ(lod.Write(file), kMeshNotMade);
    file.Close();
    fs::remove(pattern);
}

// Replaces the first occurrence of `from` (hex, spacing as in the fixture).
std::string Patch(std::string hex, const std::string& from, const std::string& to) {
    // The search is for text, so the single and double spaces of the fixture have to be matched
    // exactly. In a pattern that occurs in several levels, the hit is in level 0, which comes
    // first.
    const size_t at = hex.find(from);
    // A pattern that does not occur fails the test instead of quietly testing the unpatched
    // fixture. The sizes are left to the caller: a replacement of another length needs its
    // enclosing chunks patched too.
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) hex.replace(at, from.size(), to);
    return hex;
}

TEST_F(LODMeshTest, AChunkWithoutFaceNormalsIsWrittenWithoutThem) {
    // Level 0's GEOM announces no face normals and holds none.
    std::string hex = Patch(FixtureA(), "93 04 00 00", "87 04 00 00");
    // Leaving out one normal removes 12 bytes, and each chunk around it has to shrink alike: the
    // outer size from 0493 to 0487, MESH from 0112 to 0106, LCHK from CA to BE and GEOM from 9E to
    // 92.
    hex = Patch(hex, "4D 45 53 48 12 01 00 00", "4D 45 53 48 06 01 00 00");
    hex = Patch(hex, "4C 43 48 4B CA 00 00 00", "4C 43 48 4B BE 00 00 00");
    hex = Patch(hex, "47 45 4F 4D 9E 00 00 00", "47 45 4F 4D 92 00 00 00");
    // The fourth of the five counts goes from 1 to 0. The others stay, so the triangle itself is
    // unchanged.
    hex = Patch(hex, "03 00 00 00  01 00 00 00  03 00 00 00  01 00 00 00  01 00 00 00",
                "03 00 00 00  01 00 00 00  03 00 00 00  00 00 00 00  01 00 00 00");
    // The NINF tag is part of the pattern because the same three floats also stand for each vertex
    // normal. With the tag, the match can only be the face normal at the end of the GEOM.
    hex = Patch(hex, " 00000000 00000000 0000803F 4E 49 4E 46", " 4E 49 4E 46");
    KorvexIndexedMeshLODDefinition lod{MeshOptions{}};
    ASSERT_EQ(Read(hex, lod), kMeshSuccess);
    EXPECT_TRUE(lod.Levels()[0].chunks->Get(0)->GetFaceNormalArray().empty());
    const Bytes written = Write(lod);
    // Exactly one normal of three floats fewer than fixture B: the writer neither makes up the
    // face normal nor pads its place.
    EXPECT_EQ(written.size(), Hex(FixtureB().c_str()).size() - 12);
    KorvexIndexedMeshLODDefinition again{MeshOptions{}};
    ASSERT_EQ(Read(written, again), kMeshSuccess);
    EXPECT_TRUE(again.Levels()[0].chunks->Get(0)->GetFaceNormalArray().empty());
    // Level 1 was not patched and keeps its normal, so their absence is tracked per chunk and not
    // for the whole mesh.
    EXPECT_EQ(again.Levels()[1].chunks->Get(0)->GetFaceNormalArray().size(), 1u);
}

// Fixture A's INFO with every level named ("a" 0, "b" 1, "collision" 2).
std::string AllNamed() {
    // INFO grows to 6F, 111 bytes: 64 up to and including the name count, then 13 for "a", 13 for
    // "b" and 21 for "collision". An entry is a level index, a padded name and one byte for the
    // animated flag.
    std::string info =
        "49 4E 46 4F 6F 00 00 00  64 00 00 00"
        " 00000000 00000000 00000000  00000000 00000000 00000000 0000803F"
        " 03 00 00 00  01 00 00 00"
        " 00000000 0000803F 00004842 00000000 0000C842"
        " 03 00 00 00"
        " 00 00 00 00  01 00 00 00 61 00 00 00  00"
        " 01 00 00 00  01 00 00 00 62 00 00 00  00"
        " 02 00 00 00  09 00 00 00 63 6F 6C 6C 69 73 69 6F 6E 00 00 00  00";
    // INFO is 26 bytes longer than in fixture A, so the outer size is 1171 + 26 = 1197, or 04AD.
    std::string s = "52 49 52 46 AD 04 00 00  4C 4F 44 4D ";
    s += info + " " + kMatt + " " + kBont + " " + kAtchCull;
    // With -1.0 on all three levels the names and the distances agree with each other; what the
    // image lacks is a level that distance could select.
    s += Mesh("000080BF", "00000040", true, false) + Mesh("000080BF", "00008040", false, false) +
         Mesh("000080BF", "00008040", false, false);
    return s;
}


TEST_F(LODMeshTest, LevelTablesAndDamagedChunksGiveTheirCodes) {
    struct Case {
        const char* what;
        std::string hex;
        int result;
    };
    // Patched cases swap a field for one of equal length, so the sizes stay right and the code
    // comes from the field under test. Limits are taken at the first bad value where there is one:
    // index 3 with 3 vertices, material 1 with one material, an outer size of 0492. Equal
    // distances are allowed in this binary form, though a text description refuses them.
    const Case cases[] = {
        {"distance 20 after 30", FixtureA("0000F041", "0000A041"), kMeshBadChunk},
        {"equal distances", FixtureA("0000F041", "0000F041"), kMeshSuccess},
        {"-1.0 on a level no name carries", FixtureA("00002041", "000080BF", "000080BF"), kMeshBadChunk},
        {"a distance level after a named one", FixtureA("00002041", "000080BF", "0000C842"), kMeshBadChunk},
        {"every level named: no distance level", AllNamed(), kMeshBadChunk},
        {"INFO version 101", Patch(FixtureA(), "55 00 00 00  64", "55 00 00 00  65"), kMeshBadVersion},
        {"MATL version 102", Patch(FixtureA(), "58 00 00 00  67", "58 00 00 00  66"), kMeshBadVersion},
        {"unknown material kind", Patch(FixtureA(), "74 65 73 74 00 00", "74 65 73 78 00 00"), kMeshUnknownMaterial},
        {"material index beyond the table",
         Patch(FixtureA(), "64 00 00 00  00 00 00 00  00 00 00 00", "64 00 00 00  00 00 00 00  01 00 00 00"),
         kMeshBadChunk},
        {"index equal to the vertex count", Patch(FixtureA(), "00 00 01 00 02 00", "00 00 01 00 03 00"),
         kMeshBadChunk},
        {"primitive 36 reads as a list", Patch(FixtureA(), "67 00 00 00  04 00 00 00", "67 00 00 00  24 00 00 00"),
         kMeshSuccess},
        {"primitive 5", Patch(FixtureA(), "67 00 00 00  04 00 00 00", "67 00 00 00  05 00 00 00"), kMeshBadChunk},
        {"two faces, three indices",
         Patch(FixtureA(), "03 00 00 00  01 00 00 00  03 00 00 00  01 00 00 00  01 00 00 00",
               "03 00 00 00  02 00 00 00  03 00 00 00  01 00 00 00  01 00 00 00"),
         kMeshBadChunk},
        {"vertex count beyond the chunk",
         Patch(FixtureA(), "0000803F  03 00 00 00  01 00", "0000803F  FF FF FF 0F  01 00"), kMeshBadChunk},
        {"calcPoint 3", Patch(FixtureA(), "03 00 00 00  01 00 00 00", "03 00 00 00  03 00 00 00"), kMeshBadChunk},
        {"level count beyond the file", Patch(FixtureA(), "03 00 00 00  01 00 00 00", "FF FF FF FF  01 00 00 00"),
         kMeshBadChunk},
        {"named count beyond INFO", Patch(FixtureA(), "01 00 00 00  02 00 00 00  09", "FF FF FF 7F  02 00 00 00  09"),
         kMeshBadChunk},
        // Optional chunks cut short fail the read, as required ones do.
        {"ATCH counting two points", Patch(FixtureA(), "48 00 00 00  64 00 00 00  01", "48 00 00 00  64 00 00 00  02"),
         kMeshBadChunk},
        {"BONT counting two bones", Patch(FixtureA(), "4C 00 00 00  64 00 00 00  01", "4C 00 00 00  64 00 00 00  02"),
         kMeshBadChunk},
        {"LODB counting two lists", Patch(FixtureA(), "24 00 00 00  64 00 00 00 01", "24 00 00 00  64 00 00 00 02"),
         kMeshBadChunk},
        {"outer size one short", Patch(FixtureA(), "93 04 00 00", "92 04 00 00"), kMeshBadChunk},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new definition for each case keeps one case's levels and bones out of the next. The
        // manager is shared, so materials made by earlier cases may still be known to it.
        KorvexIndexedMeshLODDefinition lod{MeshOptions{}};
        EXPECT_EQ(Read(c.hex, lod), c.result);
    }
    // This comes after the table because the manager serves all the cases above. It is not
    // switched back: the fixture ends with this test.
    manager_.SetLookupFails(true);
    KorvexIndexedMeshLODDefinition lod{MeshOptions{}};
    // A name no case has made yet: "bax.m.test".
    EXPECT_EQ(Read(Patch(FixtureA(), "62 6F 78 2E", "62 61 78 2E"), lod), kMeshMaterialFailed)
        << "a material that cannot be made";
}

TEST_F(LODMeshTest, EveryTruncationIsRefusedWithoutLeavingTheImage) {
    const Bytes whole = Hex(FixtureA().c_str());
    // The whole image is 1179 bytes, 8 of header and 1171 of content, so the loop tries lengths 0
    // to 1178. The full length is left out because it is the one that succeeds.
    for (size_t n = 0; n < whole.size(); ++n) {
        KorvexIndexedMeshLODDefinition lod{MeshOptions{}};
        // The prefix is copied into a buffer of its own, so the bytes behind the cut are not the
        // rest of the fixture. A read past the end cannot find the valid data it was looking for.
        const Bytes cut(whole.begin(), whole.begin() + n);
        const int result = Read(cut, lod);
        // An empty image counts as no data, any shorter prefix as damage. The assertion stops at
        // the first wrong length and prints it.
        ASSERT_EQ(result, n == 0 ? kMeshNoData : kMeshBadChunk) << n;
    }
}

TEST_F(LODMeshTest, ADroppedEmptyChunkTakesItsBoneNameAlong) {
    // Level 0 gets a first chunk without vertices or faces, bone "gone".
    const std::string empty =
        " 4C 43 48 4B 40 00 00 00  64 00 00 00  00 00 00 00  00 00 00 00"
        " 47 45 4F 4D 2C 00 00 00  67 00 00 00  04 00 00 00"
        " 0000803F  00 00 00 00  00 00 00 00  00 00 00 00  00 00 00 00  00 00 00 00"
        " 04 00 00 00 67 6F 6E 65 00 00 00 00";
    // The added LCHK is 72 bytes with its header: 12 of fields, 8 of GEOM header and 44 of GEOM.
    // That is 48 in hex, so the outer size goes from 0493 to 04DB.
    std::string hex = Patch(FixtureA(), "93 04 00 00", "DB 04 00 00");
    // MESH grows by the same 72 bytes, from 0112 to 015A, and now announces two chunks. The count
    // kept in the level has to drop back to 1 once the empty one is gone.
    hex = Patch(hex, "4D 45 53 48 12 01 00 00 64 00 00 00  01 00 00 00",
                "4D 45 53 48 5A 01 00 00 64 00 00 00  02 00 00 00");
    // The chunk goes between LODB and the real LCHK, which makes it the first. If names and chunks
    // were not dropped together, index 0 would pair the surviving chunk with "gone". The size byte
    // CA ties the match to level 0.
    hex = Patch(hex, std::string(kLodb) + " 4C 43 48 4B CA", std::string(kLodb) + empty + " 4C 43 48 4B CA");
    KorvexIndexedMeshLODDefinition lod{MeshOptions{}};
    ASSERT_EQ(Read(hex, lod), kMeshSuccess);
    const LodLevel& level = lod.Levels()[0];
    EXPECT_EQ(level.chunkCount, 1u);
    EXPECT_EQ(level.chunks->Count(), 1u);
    EXPECT_EQ(level.chunkBoneNames, (std::vector<Ryn::PString>{Ryn::PString("root")}));
    // A second vertex at x = 2 identifies the surviving chunk as level 0's real triangle.
    EXPECT_EQ(Position(*level.chunks->Get(0), 1), Ryn::Vector3(2, 0, 0));
}

// ".lm" images made in code for the tests that need many bones, levels or
// points; the byte layout is the one the fixtures above spell out by hand.
struct LmImage {
    Bytes bytes;
    void U32(uint32_t v) {
        // Least significant byte first, whatever the host's order: 0x0103 gives 03 01 00 00.
        for (int i = 0; i < 4; ++i) bytes.push_back(uint8_t(v >> (8 * i)));
    }
    void F32(float f) {
        uint32_t v;
        // The float's bits are copied into an integer of the same size so that it goes through the
        // same byte order as the counts.
        std::memcpy(&v, &f, 4);
        U32(v);
    }
    void Floats(std::initializer_list<float> values) {
        for (float f : values) F32(f);
    }
    void Str(const std::string& s) {
        U32(uint32_t(s.size()));
        bytes.insert(bytes.end(), s.begin(), s.end());
        // Adds one to four zero bytes, not zero to three. "a" takes three, "Collision" three and
        // "root" four, and an empty string still takes four after its length, 8 bytes in all.
        bytes.insert(bytes.end(), 4 - s.size() % 4, 0);
    }
    // Writes the tag and a zero size and returns the offset of the first content byte, which
    // Close() needs. An offset stays good when the vector grows and moves its storage; a pointer
    // would not.
    size_t Open(const char* tag) {
        bytes.insert(bytes.end(), tag, tag + 4);
        U32(0);
        return bytes.size();
    }
    void Close(size_t at) {
        // The size covers all bytes since Open(), without the tag and the size field. Close()
        // therefore has to be called right after a chunk's content, and inner chunks before the
        // one around them.
        const uint32_t size = uint32_t(bytes.size() - at);
        std::memcpy(&bytes[at - 4], &size, 4);
    }
    void Identity() { Floats({1, 0, 0, 0, 1, 0, 0, 0, 1}); }
};

struct LmBone {
    std::string name, parent;
};

// What an image made in code holds: bones in BONT (or RBOT), named points,
// `levels` distance levels at 0.0; level 0 has one triangle-list chunk of
// `vertices` vertices with one weight each, and every level in `lodbAt` a
// LODB in which bone k gives chunk 0's vertex k weight 1 (when it exists).
struct LmSpec {
    std::vector<LmBone> bones;
    bool rbot = false;
    std::vector<std::string> points;
    uint32_t levels = 1;
    uint32_t vertices = 0;
    std::vector<uint32_t> lodbAt;
};

// Builds the image in file order: INFO, MATT, an optional bone table, optional points, then one
// MESH for each level. When `vertices` is not 0 it has to be at least 3, because the one triangle
// uses indices 0, 1 and 2.
Bytes MakeLm(const LmSpec& spec) {
    LmImage m;
    const size_t rirf = m.Open("RIRF");
    // The form name is written after Open(), so its four bytes count in the outer size, as they do
    // in the fixtures.
    m.bytes.insert(m.bytes.end(), {'L', 'O', 'D', 'M'});
    size_t at = m.Open("INFO");
    m.U32(100);
    m.Floats({0, 0, 0, 0, 0, 0, 1});
    m.U32(spec.levels);
    m.U32(0);
    // Offset 0, multiplier 1 and three cut-offs of 0. The count of 0 after them means no named
    // levels, so all levels are distance levels.
    m.Floats({0, 1, 0, 0, 0});
    m.U32(0);
    m.Close(at);
    at = m.Open("MATT");
    m.U32(100);
    m.U32(1);
    const size_t matl = m.Open("MATL");
    m.U32(103);
    m.Str("box.m.test");
    m.U32(0);
    m.U32(0);
    m.F32(1);
    m.Floats({1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 20});
    m.U32(0);
    m.Close(matl);
    m.Close(at);
    // A table without entries is left out as a whole chunk and not written with a count of 0.
    if (!spec.bones.empty()) {
        at = m.Open(spec.rbot ? "RBOT" : "BONT");
        m.U32(100);
        m.U32(uint32_t(spec.bones.size()));
        for (const LmBone& bone : spec.bones) {
            m.Str(bone.name);
            m.Str(bone.parent);
            m.Floats({0, 0, 0});
            m.Identity();
        }
        m.Close(at);
    }
    if (!spec.points.empty()) {
        at = m.Open("ATCH");
        m.U32(100);
        m.U32(uint32_t(spec.points.size()));
        for (const std::string& name : spec.points) {
            m.Str(name);
            m.Identity();
            m.Floats({1, 2, 4});
        }
        m.Close(at);
    }
    for (uint32_t i = 0; i < spec.levels; ++i) {
        // The later levels are bare MESH chunks of 28 bytes with their header, which lets a test
        // have hundreds of levels in a small image.
        const bool chunk = i == 0 && spec.vertices != 0;
        at = m.Open("MESH");
        m.U32(100);
        m.U32(chunk ? 1 : 0);
        m.U32(1);
        m.U32(1);  // matrices per chunk: understated when many bones weight it
        // The same distance on all levels is accepted by the binary reader, so the number of
        // levels needs no rising sequence here.
        m.F32(0);
        if (std::find(spec.lodbAt.begin(), spec.lodbAt.end(), i) != spec.lodbAt.end()) {
            const size_t lodb = m.Open("LODB");
            m.U32(100);
            for (uint32_t k = 0; k < spec.bones.size(); ++k) {
                // LODB names no bones; its entries go by position in the bone table. A bone
                // without a vertex, or a level without a chunk, still has to write a count of 0 or
                // the following bones would shift.
                if (!chunk || k >= spec.vertices) {
                    m.U32(0);
                    continue;
                }
                // One list on chunk 0 with one item: vertex k, then weight 1 and an offset of
                // three zeros.
                m.U32(1);
                m.U32(0);
                m.U32(1);
                m.U32(k);
                m.Floats({1, 0, 0, 0});
            }
            m.Close(lodb);
        }
        if (chunk) {
            const size_t lchk = m.Open("LCHK");
            m.U32(100);
            m.U32(0);
            m.U32(0);
            const size_t geom = m.Open("GEOM");
            // Version 103 has no streams field, so the float follows the primitive directly.
            m.U32(103);
            m.U32(4);
            m.F32(1);
            m.U32(spec.vertices);
            m.U32(1);
            m.U32(3);
            // No face normals are announced and none are written below; the vertex normals are
            // always there and have no count of their own.
            m.U32(0);
            m.U32(1);
            m.Str("");
            // Position (v, v % 2, 0) and UV (0, 0). The alternating y puts the first three
            // vertices at (0,0), (1,1) and (2,0), a triangle with an area.
            for (uint32_t v = 0; v < spec.vertices; ++v) m.Floats({float(v), float(v % 2), 0, 0, 0});
            for (uint16_t v : {0, 1, 2}) {
                // The low byte of a 16-bit index and then a zero high byte, enough for 0, 1 and 2.
                m.bytes.push_back(uint8_t(v));
                m.bytes.push_back(0);
            }
            for (uint32_t v = 0; v < spec.vertices; ++v) m.Floats({0, 0, 1});
            m.Close(geom);
            m.Close(lchk);
        }
        m.Close(at);
    }
    m.Close(rirf);
    return m.bytes;
}

// One root with all the others directly under it: many bones at the least depth. The root is there
// even for a count of 0.
std::vector<LmBone> FlatBones(uint32_t count) {
    std::vector<LmBone> bones{{"root", ""}};
    for (uint32_t k = 1; k < count; ++k) bones.push_back({"b" + std::to_string(k), "root"});
    return bones;
}

// Each bone hangs under the one before it, so a chain of n bones reaches n - 1 steps below "b0".
std::vector<LmBone> Chain(uint32_t count) {
    std::vector<LmBone> bones{{"b0", ""}};
    for (uint32_t k = 1; k < count; ++k) bones.push_back({"b" + std::to_string(k), "b" + std::to_string(k - 1)});
    return bones;
}

TEST_F(LODMeshTest, BonesGetLevelEntriesOnlyAsFarAsTheBytesPayForThem) {
    // 400 bones over 400 levels in under 40 KB: the bone table's per-level
    // entries may not outgrow the bytes (4 per bone for each LODB that could give them).
    LmSpec spec;
    // Had each bone an entry for all 400 levels, the table would hold 160,000 entries, 640,000
    // bytes at 4 each, against an image of roughly 41,000 with one LODB. That is why the LODB in
    // the last level is refused, while 40 of them in the first 40 levels ask for 16,000 entries
    // and bring 64,000 bytes of counts.
    spec.bones = FlatBones(400);
    spec.levels = 400;
    struct Case {
        const char* what;
        std::vector<uint32_t> lodbAt;
        int result;
    };
    std::vector<uint32_t> every(40);
    for (uint32_t i = 0; i < 40; ++i) every[i] = i;
    const Case cases[] = {
        {"no LODB", {}, kMeshSuccess},
        {"LODBs in the first 40 levels", every, kMeshSuccess},
        {"one LODB in the last level", {399}, kMeshBadChunk},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        spec.lodbAt = c.lodbAt;
        const Bytes image = MakeLm(spec);
        KorvexIndexedMeshLODDefinition lod{MeshOptions{}};
        ASSERT_EQ(Read(image, lod), c.result);
        // The entries are counted after a refused read as well, so the refusal must come before
        // the table has grown and not after.
        size_t entries = 0;
        for (const LodBone& bone : lod.Bones()) entries += bone.levels.size();
        EXPECT_LE(entries * 4, image.size());
    }
}

TEST_F(LODMeshTest, BoneTablesNestNoDeeperThanTheIndexedMeshSkeleton) {
    const uint32_t deepest = KorvexIndexedMeshDefinition::kMaxBoneDepth;
    for (bool rbot : {false, true}) {
        // The greatest depth that is allowed and the first that is not, for both spellings of the
        // bone table.
        for (uint32_t count : {deepest, deepest + 1}) {
            SCOPED_TRACE(std::string(rbot ? "RBOT " : "BONT ") + std::to_string(count));
            LmSpec spec;
            spec.bones = Chain(count);
            spec.rbot = rbot;
            KorvexIndexedMeshLODDefinition lod{MeshOptions{}};
            ASSERT_EQ(Read(MakeLm(spec), lod), count == deepest ? kMeshSuccess : kMeshBadChunk);
            if (count != deepest) continue;
            // The chain stands as the table gives it.
            const Ryn::Particle* p = Ryn::Particle::FindByName(lod.GetSkeleton(), Ryn::PString("b255"));
            ASSERT_NE(p, nullptr);
            // Counts the steps up to the root. "b255" is written out in the search, so it is the
            // last bone only while the limit is 256, with a depth of 255; a change of
            // kMaxBoneDepth needs another name there.
            uint32_t depth = 0;
            for (; p->GetParent() != nullptr; p = p->GetParent()) ++depth;
            EXPECT_EQ(depth, count - 1);
        }
    }
    // Parents named after their children, in reverse: a deep chain all the same.
    LmSpec reversed;
    reversed.bones = Chain(deepest + 1);
    // "b0" stays in front and the rest turn round, so a bone comes before the parent it names.
    // Depth cannot be judged from the parents read so far; it has to hold for the finished tree.
    std::reverse(reversed.bones.begin() + 1, reversed.bones.end());
    KorvexIndexedMeshLODDefinition lod{MeshOptions{}};
    EXPECT_EQ(Read(MakeLm(reversed), lod), kMeshBadChunk);
}

TEST_F(LODMeshTest, CullMarksLeaveNamesThatWriteAndReadBackTheSame) {
    struct Case {
        const char* name;
        const char* read;
        bool cull;
    };
    // The marker is matched without regard to case, anywhere in the name, and removed until none
    // is left. "a::CullCull" loses ":Cull" and becomes "a:Cull", then "a". In "a:Cu:CULLll" taking
    // out ":CULL" joins the ends to "a:Cull", which goes in the next round. A single pass would
    // leave a name that changes again on the next read.
    const Case cases[] = {
        {"a.door:CULL", "a.door", true},
        {"a:cull:CULL", "a", true},
        {"a::CullCull", "a", true},
        {"a:Cu:CULLll", "a", true},
        {"a.door", "a.door", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LmSpec spec;
        spec.points = {c.name};
        KorvexIndexedMeshLODDefinition lod{MeshOptions{}};
        ASSERT_EQ(Read(MakeLm(spec), lod), kMeshSuccess);
        ASSERT_EQ(lod.Points().size(), 1u);
        EXPECT_EQ(lod.Points()[0].name.View(), std::string_view(c.read));
        EXPECT_EQ(lod.CullPoints().size(), c.cull ? 1u : 0u);
        // The writer puts one marker back, so the second read must end at the same name and the
        // same cull list. A leftover marker in the first result would be stripped here and show as
        // a difference.
        KorvexIndexedMeshLODDefinition again{MeshOptions{}};
        ASSERT_EQ(Read(Write(lod), again), kMeshSuccess);
        ASSERT_EQ(again.Points().size(), 1u);
        EXPECT_EQ(again.Points()[0].name.View(), std::string_view(c.read));
        EXPECT_EQ(again.CullPoints(), lod.CullPoints());
    }
}

TEST_F(LODMeshTest, BonesBeyondTheIndexBytesReachInOneChunkAreLeftOut) {
    // 90 bones, each weighting its own vertex of one chunk; a blend index is
    // a byte holding slot × 3, so slots from 86 on cannot be named.
    LmSpec spec;
    // The largest slot a byte can hold is 85, as 85 × 3 is 255 and 86 × 3 would be 258. Ninety
    // bones therefore leave four, 86 to 89, without a usable slot.
    spec.bones = FlatBones(90);
    spec.vertices = 91;  // the last vertex names no bone
    spec.lodbAt = {0};
    KorvexIndexedMeshLODDefinition lod{MeshOptions{}};
    ASSERT_EQ(Read(MakeLm(spec), lod), kMeshSuccess);
    Ryn::GeometryChunk& chunk = *lod.Levels()[0].chunks->Get(0);
    const auto indices = chunk.GetUDwordArray(Ryn::VertexItem::kBlendIndices);
    ASSERT_NE(indices.data, nullptr);
    // Returns the four index bytes of a vertex as one value; the first bone's slot is in the low
    // byte.
    auto index = [&](uint32_t v) {
        return *reinterpret_cast<const uint32_t*>(reinterpret_cast<const uint8_t*>(indices.data) +
                                                  size_t{v} * indices.stride);
    };
    // Bones take slots in table order, so vertex v carries v × 3: vertex 1 has 3 and vertex 85 has
    // 255.
    for (uint32_t v = 0; v < 86; ++v) EXPECT_EQ(index(v) & 0xFF, v * 3) << v;
    // The four vertices whose bone has no slot must look exactly like vertex 90, which no bone
    // weights. An index cut to a byte would show here: 258 would become 2.
    for (uint32_t v = 86; v < 90; ++v) EXPECT_EQ(index(v), index(90)) << v;
}

// ".lm.txt" descriptions over text mesh levels in a folder of their own.
class LODTextTest : public LODMeshTest {
protected:
    // The base fixture is built first, so the manager already knows the kind "test" when a level
    // file names "box.m.test".
    LODTextTest() {
        char pattern[] = "/tmp/lodtext.XXXXXX";
        folder_ = mkdtemp(pattern);
        // One triangle of the given edge with a point marked for culling.
        for (const auto& [file, edge] : {std::pair{"near.imtxt", "2"}, std::pair{"far.imtxt", "4"}}) {
            Put(file, std::string("version 1.0\n"
                                  "chunk {\n"
                                  "  material {\n    name \"box.m.test\"\n  }\n"
                                  "  positions [ 0 0 0  ") +
                          edge + " 0 0  0 " + edge +
                          " 0 ]\n"
                          "  texCoords [ 0 0  1 0  0 1 ]\n"
                          "  indices [ 0 1 2 ]\n"
                          "}\n"
                          "point {\n  name \"a.door:cull\"\n  position 1 2 4\n}\n");
        }
        // A level that loads by itself but has no point, so it can only fail beside a level that
        // has one.
        Put("nopoint.imtxt", "version 1.0\nchunk {\n  material {\n    name \"box.m.test\"\n  }\n"
                             "  positions [ 0 0 0  1 0 0  0 1 0 ]\n  indices [ 0 1 2 ]\n}\n");
        // Index 3 with three vertices is one past the end. The point keeps the point count equal
        // to that of "near.imtxt", so the index is the one thing wrong with it.
        Put("badindex.imtxt", "version 1.0\nchunk {\n  material {\n    name \"box.m.test\"\n  }\n"
                              "  positions [ 0 0 0  1 0 0  0 1 0 ]\n  indices [ 0 1 3 ]\n}\n"
                              "point {\n  name \"a.door\"\n}\n");
    }
    ~LODTextTest() override { fs::remove_all(folder_); }

    // The stream is a temporary and closes at the end of the statement, so the file is complete
    // before anything reads it. An existing file of that name is replaced.
    void Put(const std::string& name, const std::string& text) { std::ofstream(folder_ + "/" + name) << text; }

    int Parse(const std::string& text, KorvexIndexedMeshLODDefinition& lod) {
        // The description is written beside the level files because level names are looked up from
        // its own folder. The same path is used again for each call.
        Put("a.lm.txt", text);
        const std::string path = folder_ + "/a.lm.txt";
        return lod.ParseText(&display_, &manager_, nullptr, path.c_str(), Ryn::kDefaultVertexColor);
    }

    std::string folder_;
};

// A number after "mesh" makes a distance level and a word makes a named one. The render cut-off is
// not given, which leaves it at 0, and "Collision" uses the file of the level at 100.
const char* const kDescription =
    "version 1.0\n"
    "offset 2\n"
    "multiplier 1.5\n"
    "animationCutOff 40\n"
    "calcPoint Far\n"
    "mesh 10 {\n  name \"near.imtxt\"\n}\n"
    "mesh 100 {\n  name \"far.imtxt\"\n}\n"
    "mesh Collision {\n  name \"far.imtxt\"\n  animated 1\n}\n";

TEST_F(LODTextTest, ADescriptionAssemblesItsLevelsAndReusesAFileAlreadyLoaded) {
    KorvexIndexedMeshLODDefinition lod{MeshOptions{}};
    ASSERT_EQ(Parse(kDescription, lod), kMeshSuccess);
    EXPECT_EQ(lod.Distances(), (std::vector<float>{10.0f, 100.0f}));
    // Three mesh blocks give two levels: the named one finds "far.imtxt" loaded at index 1 and
    // points there instead of adding a level.
    ASSERT_EQ(lod.Levels().size(), 2u);
    EXPECT_EQ(lod.LevelDefinitions().size(), 2u);
    ASSERT_EQ(lod.NamedLevels().size(), 1u);
    EXPECT_EQ(lod.NamedLevels()[0].name.View(), "collision");
    EXPECT_EQ(lod.NamedLevels()[0].level, 1u);
    EXPECT_TRUE(lod.NamedLevels()[0].animated);
    EXPECT_EQ(lod.CalcPoint(), LodCalcPoint::kFar);
    EXPECT_EQ(lod.Offset(), 2.0f);
    EXPECT_EQ(lod.Multiplier(), 1.5f);
    EXPECT_EQ(lod.AnimationCutOff(), 40.0f);
    EXPECT_EQ(lod.RenderCutOff(), 0.0f);
    for (uint32_t i = 0; i < 2; ++i) {
        const LodLevel& level = lod.Levels()[i];
        ASSERT_EQ(level.chunkCount, 1u);
        EXPECT_EQ(level.totalFaces, 1u);
        EXPECT_EQ(Position(*level.chunks->Get(0), 1), Ryn::Vector3(i == 0 ? 2.0f : 4.0f, 0, 0));
    }
    // The base part shows the last distance level; the bounds are the larger level's.
    EXPECT_EQ(lod.GetChunks(), lod.Levels()[1].chunks);
    // A corner at 4 can come from "far.imtxt" but not from "near.imtxt", whose edge is 2.
    EXPECT_EQ(lod.GetBoxMax(), Ryn::Vector3(4, 4, 0));
    ASSERT_EQ(lod.Points().size(), 1u);
    EXPECT_EQ(lod.Points()[0].name.View(), "a.door");
    EXPECT_EQ(lod.CullPoints(), (std::vector<Ryn::PString>{Ryn::PString("a.door")}));
    EXPECT_EQ(lod.FixedLevel(), 1u);
}

TEST_F(LODTextTest, CompletingTheLoadSharesEqualMaterialsAcrossLevels) {
    // Both extra files carry a point because levels have to agree in their number of points with
    // "near.imtxt". This material differs from "box.m.test" in its name alone; the next one also
    // sets a power.
    Put("other.imtxt", "version 1.0\nchunk {\n  material {\n    name \"other.m.test\"\n  }\n"
                       "  positions [ 0 0 0  1 0 0  0 1 0 ]\n  indices [ 0 1 2 ]\n}\n"
                       "point {\n  name \"a.door\"\n}\n");
    Put("bright.imtxt", "version 1.0\nchunk {\n  material {\n    name \"bright.m.test\"\n    power 1\n  }\n"
                        "  positions [ 0 0 0  1 0 0  0 1 0 ]\n  indices [ 0 1 2 ]\n}\n"
                        "point {\n  name \"a.door\"\n}\n");
    KorvexIndexedMeshLODDefinition lod{MeshOptions{}};
    ASSERT_EQ(Parse("version 1.0\nmesh 10 {\n  name \"near.imtxt\"\n}\nmesh 20 {\n  name \"other.imtxt\"\n}\n"
                    "mesh 30 {\n  name \"bright.imtxt\"\n}\n",
                    lod),
              kMeshSuccess);
    Ryn::Material* first = lod.Levels()[0].materials->Get(0);
    Ryn::Material* bright = lod.Levels()[2].materials->Get(0);
    // Before completion each level still has the material its own file made, so the equality below
    // is the work of CompleteLoading().
    ASSERT_NE(lod.Levels()[1].materials->Get(0), first);
    lod.CompleteLoading(display_);
    // The loaded level definitions are given up at this point, while the levels keep their chunks
    // and materials.
    EXPECT_TRUE(lod.LevelDefinitions().empty());
    // Equality goes by content and not by name, and the first level's object is the one kept. The
    // power of 1 is enough to keep "bright.m.test" apart.
    EXPECT_EQ(lod.Levels()[1].materials->Get(0), first);
    EXPECT_EQ(lod.Levels()[2].materials->Get(0), bright);
    EXPECT_EQ(lod.GetMaterials(), lod.Levels()[2].materials);
}

// Distance levels 1, 2, ... all over "near.imtxt", after the version line.
std::string Distances(uint32_t count) {
    std::string text = "version 1.0\n";
    for (uint32_t i = 1; i <= count; ++i) text += "mesh " + std::to_string(i) + " {\n  name \"near.imtxt\"\n}\n";
    return text;
}

// Named levels n1, n2, ... all over "far.imtxt".
std::string Named(uint32_t count) {
    std::string text;
    for (uint32_t i = 1; i <= count; ++i) text += "mesh n" + std::to_string(i) + " {\n  name \"far.imtxt\"\n}\n";
    return text;
}

TEST_F(LODTextTest, TheLevelTablesMayFillTheirBoundsWithOneLoadPerFile) {
    KorvexIndexedMeshLODDefinition lod{MeshOptions{}};
    // The named levels come after all distance levels, as a description requires. Both tables are
    // filled exactly; one more entry in either is refused by the test below.
    ASSERT_EQ(Parse(Distances(LodMeshFormat::kMaxDescribedLevels) + Named(LodMeshFormat::kMaxDescribedLevels), lod),
              kMeshSuccess);
    EXPECT_EQ(lod.LevelDefinitions().size(), 2u);
    // Distance levels get an entry each even when they share a file. The named ones together add a
    // single entry, for "far.imtxt", whose index is therefore kMaxDescribedLevels.
    EXPECT_EQ(lod.Levels().size(), LodMeshFormat::kMaxDescribedLevels + 1);
    EXPECT_EQ(lod.NamedLevels().size(), LodMeshFormat::kMaxDescribedLevels);
    for (const LodNamedLevel& named : lod.NamedLevels()) EXPECT_EQ(named.level, LodMeshFormat::kMaxDescribedLevels);
}

TEST_F(LODTextTest, DescriptionsThatCannotBeAssembledGiveTheirCodes) {
    const std::string near = "mesh 10 {\n  name \"near.imtxt\"\n}\n";
    const std::string far = "mesh 100 {\n  name \"far.imtxt\"\n}\n";
    struct Case {
        const char* what;
        std::string text;
        int result;
    };
    // Two codes separate the causes: kMeshNoData for text or a file that cannot be read,
    // kMeshBadChunk for content or an arrangement that is not allowed. So a file that does not
    // exist gives the first and a path leading out of the folder the second. "a" and "A" count as
    // one name, since level names are kept in lower case.
    const Case cases[] = {
        {"version 1.1", "version 1.1\n" + near, kMeshBadVersion},
        {"version 0.99", "version 0.99\n" + near, kMeshBadVersion},
        // Far outside int's range: still only a wrong version.
        {"version 8.9e28", "version " + std::string(29, '8') + "\n" + near, kMeshBadVersion},
        {"version -8.9e28", "version -" + std::string(29, '8') + "\n" + near, kMeshBadVersion},
        {"no mesh", "version 1.0\noffset 1\n", kMeshBadChunk},
        {"equal distances", "version 1.0\n" + near + near, kMeshBadChunk},
        {"20 after 30", "version 1.0\nmesh 30 {\n  name \"near.imtxt\"\n}\nmesh 20 {\n  name \"far.imtxt\"\n}\n",
         kMeshBadChunk},
        {"only named levels", "version 1.0\nmesh collision {\n  name \"far.imtxt\"\n}\n", kMeshBadChunk},
        {"a name used twice", "version 1.0\n" + near + "mesh a {\n  name \"far.imtxt\"\n}\nmesh A {\n  name \"far.imtxt\"\n}\n",
         kMeshBadChunk},
        {"a distance after a named level",
         "version 1.0\n" + near + "mesh a {\n  name \"far.imtxt\"\n}\n" + far, kMeshBadChunk},
        {"a distance without a file", "version 1.0\nmesh 10\n", kMeshBadChunk},
        {"a distance that is no number", "version 1.0\nmesh 1.0.0 {\n  name \"near.imtxt\"\n}\n", kMeshBadChunk},
        {"a level file that is missing", "version 1.0\nmesh 10 {\n  name \"gone.imtxt\"\n}\n", kMeshNoData},
        {"a level file outside the folder", "version 1.0\nmesh 10 {\n  name \"../x.imtxt\"\n}\n", kMeshBadChunk},
        {"levels with different point counts", "version 1.0\n" + near + "mesh 20 {\n  name \"nopoint.imtxt\"\n}\n",
         kMeshBadChunk},
        {"a level whose index passes its vertices", "version 1.0\nmesh 10 {\n  name \"badindex.imtxt\"\n}\n",
         kMeshBadChunk},
        {"an offset that is no number", "version 1.0\noffset x\n" + near, kMeshBadChunk},
        {"not a description", "version 1.0\nmesh 10 {\n", kMeshNoData},
        {"more distance levels than an instance can select", Distances(LodMeshFormat::kMaxDescribedLevels + 1),
         kMeshBadChunk},
        {"more named levels than distance levels may be",
         Distances(1) + Named(LodMeshFormat::kMaxDescribedLevels + 1), kMeshBadChunk},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        KorvexIndexedMeshLODDefinition lod{MeshOptions{}};
        EXPECT_EQ(Parse(c.text, lod), c.result);
    }
}


// A description, or a level's, that fails in its text says which file and
// where; a description refused for its levels' arrangement names none.
TEST_F(LODTextTest, AFaultInTheTextNamesItsFile) {
    Put("open.imtxt", "version 1.0\nchunk {\n  positions [ 0 0 0  1 0 0  0 1 0 ]\n");
    const std::string near = "mesh 10 {\n  name \"near.imtxt\"\n}\n";
    struct Case {
        const char* what;
        std::string text;
        std::string file;  // below the folder; empty: no fault
        std::string fault;
    };
    const Case cases[] = {
        {"its own text", "version 1.0\nmesh 10 {\n", "a.lm.txt", "line 2: a block without its '}'"},
        {"a level's text", "version 1.0\n" + near + "mesh 20 {\n  name \"open.imtxt\"\n}\n", "open.imtxt",
         "line 3: a block without its '}'"},
        {"a level's file", "version 1.0\nmesh 10 {\n  name \"gone.imtxt\"\n}\n", "gone.imtxt", "does not exist"},
        {"equal distances", "version 1.0\n" + near + near, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        KorvexIndexedMeshLODDefinition lod{MeshOptions{}};
        // The code itself is checked elsewhere; what matters here is that a failed parse leaves
        // its account in the definition.
        EXPECT_NE(Parse(c.text, lod), kMeshSuccess);
        // The path is the full one, built from the description's folder. A refusal without a text
        // fault leaves both fields empty.
        EXPECT_EQ(lod.GetTextFault().file, c.file.empty() ? "" : folder_ + "/" + c.file);
        EXPECT_EQ(lod.GetTextFault().fault, c.fault);
    }
}

// The process's peak resident bytes since the last reset, from the kernel's own count.
uint64_t PeakResidentBytes() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        // The kernel gives the figure in kB behind a label of six characters. strtoull skips the
        // blanks and stops at the unit, and the product is in bytes.
        if (line.rfind("VmHWM:", 0) == 0) return std::strtoull(line.c_str() + 6, nullptr, 10) * 1024;
    }
    ADD_FAILURE() << "no VmHWM";
    return 0;
}
void ResetPeakResident() {
    std::ofstream clear("/proc/self/clear_refs");
    // On Linux, writing 5 here sets the peak back to the present resident size. The flush makes
    // the write happen now, so that the stream's state shows whether it was accepted.
    clear << "5" << std::flush;
    ASSERT_TRUE(clear.good()) << "the peak resident count cannot be reset";
}

// Large ".im" files, each named by many distance levels.
class LODTextAmplificationTest : public LODTextTest {
protected:
    // One chunk of `count` triangles: about 114 bytes each in the file.
    size_t PutMesh(const std::string& name, uint32_t count) {
        std::vector<meshbytes::Triangle> triangles(count);
        for (uint32_t i = 0; i < count; ++i) {
            const float x = static_cast<float>(i);
            // Neighbouring triangles share no vertices, so a mesh of `count` triangles has 3 ×
            // `count` of them: 48,000 for 16,000.
            triangles[i] = {{{x, 0, 0}, {x + 1, 0, 0}, {x, 1, 0}}};
        }
        const std::vector<uint8_t> bytes = meshbytes::IndexedMesh("box.m.test", "", triangles);
        std::ofstream(folder_ + "/" + name, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return bytes.size();
    }

    // Distance levels 1, 2, ... `count`, all naming `file`.
    static std::string Levels(uint64_t count, const std::string& file) {
        std::string text = "version 1.0\n";
        for (uint64_t i = 1; i <= count; ++i) text += "mesh " + std::to_string(i) + " {\n  name \"" + file + "\"\n}\n";
        return text;
    }

    // The result and the peak resident growth while the description is read.
    std::pair<int, uint64_t> ParseMeasured(const std::string& text, KorvexIndexedMeshLODDefinition& lod) {
        // The order matters: reset, then take the base, then parse. Without the reset an earlier,
        // higher peak would hide the growth of this parse.
        ResetPeakResident();
        const uint64_t before = PeakResidentBytes();
        const int result = Parse(text, lod);
        return {result, PeakResidentBytes() - before};
    }
};

TEST_F(LODTextAmplificationTest, TwelveHundredLevelsOfOneMeshAreRefusedWithinTheirMemoryCap) {
    ASSERT_GE(PutMesh("big.im", 16000), 1800000u);
    KorvexIndexedMeshLODDefinition lod{MeshOptions{}};
    // At about 1.8 MB a file, 1200 separate loads would take over 2 GB. A growth under 256 MB
    // shows that the refusal does not wait until they have all been made.
    const auto [result, growth] = ParseMeasured(Levels(1200, "big.im"), lod);
    EXPECT_EQ(result, kMeshBadChunk);
    EXPECT_LT(growth, uint64_t{256} << 20);
}

TEST_F(LODTextAmplificationTest, AMeshNamedAtManyDistancesIsLoadedOnceAndItsLevelsShareIt) {
    ASSERT_GE(PutMesh("big.im", 16000), 1800000u);
    KorvexIndexedMeshLODDefinition lod{MeshOptions{}};
    const auto [result, growth] =
        ParseMeasured(Levels(LodMeshFormat::kMaxDescribedLevels, "big.im") + "mesh collision {\n  name \"big.im\"\n}\n",
                      lod);
    ASSERT_EQ(result, kMeshSuccess);
    // One load of about 2 MB, whatever the number of levels.
    EXPECT_LT(growth, uint64_t{32} << 20);
    ASSERT_EQ(lod.LevelDefinitions().size(), 1u);
    ASSERT_EQ(lod.Levels().size(), LodMeshFormat::kMaxDescribedLevels);
    EXPECT_EQ(lod.Distances().size(), LodMeshFormat::kMaxDescribedLevels);
    // The name finds the file first loaded for distance 1, so it points at level 0 and the level
    // count stays at the maximum.
    EXPECT_EQ(lod.NamedLevels()[0].level, 0u);
    const Ryn::GeometryChunk* chunk = lod.Levels()[0].chunks->Get(0);
    EXPECT_EQ(chunk->GetVertexCount(), 48000u);
    for (const LodLevel& level : lod.Levels()) {
        ASSERT_EQ(level.chunkCount, 1u);
        // The same chunk object in all levels, where comparing counts alone would also pass for
        // copies.
        EXPECT_EQ(level.chunks->Get(0), chunk);
        EXPECT_EQ(level.totalFaces, 16000u);
    }
    lod.CompleteLoading(display_);
    // Sharing must survive completion: the first and the last level still point at one material.
    EXPECT_EQ(lod.Levels()[0].materials->Get(0), lod.Levels().back().materials->Get(0));
}

TEST_F(LODTextAmplificationTest, TheLevelsHoldNoMoreThanTheirByteBoundTogether) {
    // 21,800 triangles make 65,400 vertices, just under the 65,536 that 16-bit indices can reach,
    // so this is close to the largest single chunk.
    PutMesh("bigger.im", 21800);
    KorvexIndexedMeshLODDefinition one{MeshOptions{}};
    ASSERT_EQ(Parse(Levels(1, "bigger.im"), one), kMeshSuccess);
    // The size of one level is measured and not written down, so the test follows a change in how
    // a mesh is stored.
    const uint64_t level = one.LevelDefinitions()[0]->GetMemorySize();
    const uint64_t fit = LodMeshFormat::kMaxDescribedBytes / level;
    // The byte bound comes before the level bound here.
    ASSERT_LT(fit, LodMeshFormat::kMaxDescribedLevels);
    // Since `fit` is below the level bound, `fit` + 1 is still within it, and the refusal can only
    // come from the bytes. The bound counts a level in full even though the file is loaded once.
    for (const auto& [count, expected] : {std::pair{fit, kMeshSuccess}, std::pair{fit + 1, kMeshBadChunk}}) {
        SCOPED_TRACE(count);
        KorvexIndexedMeshLODDefinition lod{MeshOptions{}};
        EXPECT_EQ(Parse(Levels(count, "bigger.im"), lod), expected);
        // At most one, because a refused description may have no definitions left.
        EXPECT_LE(lod.LevelDefinitions().size(), 1u);
    }
}

TEST_F(LODTextTest, ALevelSharingAFileKeepsItsOwnCopyOfTheBoneLists) {
    Put("skin.imtxt", "version 1.0\nchunk {\n  material {\n    name \"box.m.test\"\n  }\n"
                      "  positions [ 0 0 0  1 0 0  0 1 0 ]\n  indices [ 0 1 2 ]\n}\n"
                      "influence {\n bone \"root\"\n list {\n chunk 0\n item 1 0.5 0.25 0 0\n }\n}\n");
    KorvexIndexedMeshLODDefinition lod{MeshOptions{}};
    ASSERT_EQ(Parse("version 1.0\nmesh 10 {\n  name \"skin.imtxt\"\n}\nmesh 20 {\n  name \"skin.imtxt\"\n}\n", lod),
              kMeshSuccess);
    EXPECT_EQ(lod.LevelDefinitions().size(), 1u);
    ASSERT_EQ(lod.Bones().size(), 1u);
    const std::vector<std::vector<LodInfluenceList>>& levels = lod.Bones()[0].levels;
    ASSERT_EQ(levels.size(), 2u);
    EXPECT_EQ(levels[1], levels[0]);
    ASSERT_EQ(levels[0].size(), 1u);
    // The item line reads as vertex 1, weight 0.5 and offset (0.25, 0, 0). The copy for the second
    // level was compared with the first above, so checking one is enough.
    EXPECT_EQ(levels[0][0].items, (std::vector<LodInfluenceItem>{{1, 0.5f, {0.25f, 0, 0}}}));
    // A skinned instance makes each level's chunks its own, shared or not.
    Ryn::RenderKernel kernel(nullptr, 0.0f);
    KorvexDynamicIndexedMeshLODInstance instance(&kernel);
    ASSERT_TRUE(instance.Initialise(nullptr, &lod));
    instance.SelectLOD(0);
    // The pointer is kept across the next SelectLOD() for comparison and is not followed
    // afterwards.
    const Ryn::GeometryChunk* first = instance.GetChunks()->Get(0);
    instance.SelectLOD(1);
    const Ryn::GeometryChunk* second = instance.GetChunks()->Get(0);
    EXPECT_NE(first, second);
    EXPECT_NE(first, lod.Levels()[0].chunks->Get(0));
    EXPECT_NE(second, lod.Levels()[1].chunks->Get(0));
}

// Instances of fixture A: levels 10 and 100, "collision" at level 2,
// attachment cut-off 100, the point "a.door", one bone "root".
class LODInstanceTest : public LODMeshTest {
protected:
    LODInstanceTest() : kernel_(nullptr, 0.0f) {}

    // A view from the camera at (0, 0, z) culled once; the instance stands at the origin.
    bool CullFrom(KorvexIndexedMeshLODInstance& instance, float z) {
        Ryn::ViewPort port;
        Ryn::Matrix4 view;
        // The translation is in the fourth row. A camera at (0, 0, z) sees the origin at (0, 0,
        // -z), hence the sign.
        view.m[3][2] = -z;
        port.SetViewTransform(view);
        Ryn::ViewPoint point(*kernel_.GetDisplay(), port);
        instance.Cull(point, Ryn::Matrix4::Identity());
        // True when the instance handed something over for drawing. An instance can be culled
        // without that, which the render cut-off test makes use of.
        return !point.GetAdded().empty();
    }

    Ryn::RenderKernel kernel_;
};

TEST_F(LODInstanceTest, QueriesUseTheCollisionLevelAndCullingPicksTheLevelForTheView) {
    KorvexIndexedMeshLODDefinition lod{MeshOptions{}};
    ASSERT_EQ(Read(FixtureA(), lod), kMeshSuccess);
    KorvexIndexedMeshLODInstance instance(&kernel_);
    instance.Initialise(resource_, &lod);
    EXPECT_EQ(instance.GetID(), 21);
    ASSERT_EQ(instance.GetLODCount(), 3u);
    // Queries start at the definition's fixed level, "collision", while drawing keeps a level of
    // its own that starts at 0.
    EXPECT_EQ(instance.GetSelectedLOD(), 2u);
    EXPECT_EQ(instance.GetChunks(), lod.Levels()[2].chunks);
    EXPECT_EQ(instance.GetRenderLOD(), 0);
    ASSERT_EQ(instance.GetAttachments().size(), 1u);
    const Ryn::Particle* door = instance.GetAttachments()[0];
    EXPECT_EQ(door->GetName().View(), "a.door");

    // Near: the first level, attachments shown.
    EXPECT_TRUE(CullFrom(instance, 0.0f));
    EXPECT_EQ(instance.GetRenderLOD(), 0);
    EXPECT_EQ(door->GetFlags() & kLodParticleCutOff, 0u);
    // Between the switch distances: the second level.
    EXPECT_TRUE(CullFrom(instance, 60.0f));
    // The distances are 10 and 100 and the mesh is at most 4 wide, so 60 is well between them
    // whichever point of it is measured.
    EXPECT_EQ(instance.GetRenderLOD(), 1);
    EXPECT_EQ(door->GetFlags() & kLodParticleCutOff, 0u);
    // Far beyond the last distance: it stays, and the attachments are hidden.
    EXPECT_TRUE(CullFrom(instance, 1000.0f));
    // The level stays at 1, the last with a distance. Level 2 exists but is reached by name and
    // must not be drawn because of distance.
    EXPECT_EQ(instance.GetRenderLOD(), 1);
    EXPECT_NE(door->GetFlags() & kLodParticleCutOff, 0u);
    // Culling never changes the queries' level.
    EXPECT_EQ(instance.GetSelectedLOD(), 2u);
    // Three levels have indices 0 to 2, so 3 is out of range and leaves the selection as it was.
    instance.SelectLOD(3);
    EXPECT_EQ(instance.GetSelectedLOD(), 2u);
    instance.SelectLOD(0);
    EXPECT_EQ(instance.GetChunks(), lod.Levels()[0].chunks);
    // The chunks belong to the levels of the definition, so adding one to the instance is refused.
    EXPECT_FALSE(instance.AddChunk(nullptr, nullptr));

    // A copy has its own attachment points.
    std::unique_ptr<Ryn::Particle> copy(instance.CreateInstance());
    auto& lodCopy = static_cast<KorvexIndexedMeshLODInstance&>(*copy);
    ASSERT_EQ(lodCopy.GetAttachments().size(), 1u);
    EXPECT_NE(lodCopy.GetAttachments()[0], door);
    // The original was moved to level 0 just before, so a 0 here shows that the selection is
    // copied; a copy set up afresh would be at 2.
    EXPECT_EQ(lodCopy.GetSelectedLOD(), 0u);
}

TEST_F(LODInstanceTest, BelowTheRenderCutOffAnInstanceIsCulledButNeverDrawn) {
    // Render cut-off 50 in place of 0.
    const std::string hex = Patch(FixtureA(), "00000000 0000803F 00004842 00000000 0000C842",
                                  "00000000 0000803F 00004842 00004842 0000C842");
    KorvexIndexedMeshLODDefinition lod{MeshOptions{}};
    ASSERT_EQ(Read(hex, lod), kMeshSuccess);
    KorvexIndexedMeshLODInstance instance(&kernel_);
    instance.Initialise(resource_, &lod);
    // The render cut-off is a least distance: at 0 the instance is nearer than 50 and hands
    // nothing over, at 1000 it is drawn.
    EXPECT_FALSE(CullFrom(instance, 0.0f));
    // The frame is noted even when nothing is drawn, so the instance still counts as culled in
    // this frame.
    EXPECT_EQ(instance.GetLastCulledFrame(), kernel_.GetDisplay()->GetFrameCount());
    EXPECT_TRUE(CullFrom(instance, 1000.0f));
}

TEST_F(LODInstanceTest, AnimationFollowsTheCutOffWithTheOffsetAsABandOnEachSide) {
    KorvexIndexedMeshLODDefinition lod{MeshOptions{}};
    ASSERT_EQ(Read(FixtureA(), lod), kMeshSuccess);  // animation cut-off 50
    KorvexDynamicIndexedMeshLODInstance instance(&kernel_);
    instance.Initialise(resource_, &lod);
    EXPECT_EQ(instance.GetID(), 22);
    EXPECT_EQ(instance.GetAnimationCutOff(), 50.0f);
    // A bone particle with a child, whose flags follow the animation.
    auto* arm = new Ryn::Particle(Ryn::PString("b.arm"));
    auto* hand = new Ryn::Particle(Ryn::PString("hand"));
    // The child goes in before the parent is added to the instance, so the flag has to reach a
    // particle that is not a direct child.
    ASSERT_TRUE(arm->Add(hand));
    ASSERT_TRUE(instance.Add(arm));

    struct Step {
        float offset, measure;
        bool animating, bones;
    };
    // With offset 2 the band runs from 48 to 52. Below it animation stops, above it animation
    // starts, and inside it the last state holds, so the steps depend on their order: 51 is off
    // after 47, yet 48.5 is on after 52.5. With offset 0 the switch is at 50 itself. The
    // particles' flag is set when animation starts and cleared when it stops; the first step
    // changes nothing and leaves it clear.
    const Step steps[] = {
        {2, 49, true, false},     // inside the band: as constructed, bones untouched
        {2, 47, false, false},    // below the band
        {2, 51, false, false},    // inside: unchanged
        {2, 52.5f, true, true},   // above
        {2, 48.5f, true, true},   // inside: unchanged
        {0, 49.5f, false, false}, // no band: below the cut-off
        {0, 50.5f, true, true},   // and above it
    };
    uint32_t frame = 1;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.measure);
        instance.SetOffset(step.offset);
        // The near side of a sphere of radius 0 at the origin, seen from (0, 0, measure).
        instance.FindLOD(Ryn::Vector3(0, 0, 0), 0.0f, Ryn::Vector3(0, 0, step.measure));
        // A new frame number for each step, so that no two updates fall in the same frame.
        instance.UpdateSkin(frame++);
        const bool animating = (instance.GetSkinFlags() & KorvexDynamicIndexedMeshLODInstance::kAnimating) != 0;
        EXPECT_EQ(animating, step.animating);
        EXPECT_EQ((arm->GetFlags() & kLodParticleCutOff) != 0, step.bones);
        EXPECT_EQ((hand->GetFlags() & kLodParticleCutOff) != 0, step.bones);
    }
    // After the last step no single update is left pending, though animation is on.
    EXPECT_EQ(instance.GetSkinFlags() & KorvexDynamicIndexedMeshLODInstance::kUpdateOnce, 0u);
}

}  // namespace

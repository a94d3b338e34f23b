// Indexed mesh definitions built from text descriptions: a cube and its
// hand-written ".im" twin, the refusals (indices, faces), the results of
// loading, generated material names, and that a failed build keeps nothing.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "mesh/KorvexIndexedMeshDefinition.h"
#include "support/Bytes.h"
#include "ryn/ConfigParser.h"
#include "ryn/Display.h"
#include "ryn/Material.h"
#include "ryn/Resource.h"
#include "ryn/Texture.h"
#include "ryn/VertexType.h"

namespace {

namespace fs = std::filesystem;

// The tests look at exact values from this text, and the twin test swaps the point's orientation
// line by searching for its exact wording, so that line can't be respelled without changing the
// search.
constexpr const char* kCube = R"(version 1.0
# a cube of side 2 about (0, 0, 1), one chunk, one texture set
position 0 0 1
chunk {
  material {
    name "cube.m.onetex"
    texture 0 "cube.texture" 1.0
    property "envmap" "sky"
    twoSided 1
    float 0.5
    diffuse 1 0.5 0.25 1
    power 0.25
  }
  positions [ -1 -1 -1   1 -1 -1   1 1 -1   -1 1 -1
              -1 -1  1   1 -1  1   1 1  1   -1 1  1 ]
  texCoords [ 0 0  1 0  1 1  0 1  0 0  1 0  1 1  0 1 ]
  indices [ 0 2 1  0 3 2   4 5 6  4 6 7   0 1 5  0 5 4
            3 7 6  3 6 2   0 4 7  0 7 3   1 2 6  1 6 5 ]
}
point {
  name "a.door"
  position 0 0 1
  orientation 0 0 1 1
}
)";

// The cube as ".im", written by hand from the format's tables: INFO 100, one
// CHNK (MATL 103, GEOM 101: eight vertices of position and one UV pair, 36
// indices, zero normals, no face normals), ATCH with "a.door".
const char* const kCubeIm[] = {
    "52 49 52 46  5C 02 00 00  49 44 58 4D",  // RIRF, 604, IDXM
    "49 4E 46 4F  24 00 00 00",               // INFO, 36
    "64 00 00 00",                            // version 100
    "00 00 00 00  00 00 00 00  00 00 80 3F",  // position 0 0 1
    "00 00 00 00  00 00 00 00  00 00 00 00  00 00 80 3F",  // orientation 0 0 0 1
    "01 00 00 00",                            // chunkCount 1
    "43 48 4E 4B  D8 01 00 00",               // CHNK, 472
    "64 00 00 00  00 00 00 00",               // version 100, unused
    "4D 41 54 4C  5C 00 00 00",               // MATL, 92
    "67 00 00 00",                            // version 103
    "0D 00 00 00  63 75 62 65 2E 6D 2E 6F 6E 65 74 65 78 00 00 00",  // "cube.m.onetex"
    "00 00 00 00",                            // no properties
    "00 00 00 00  00 00 80 3F",               // twoSided 0, materialFloat 1.0
    "00 00 00 00  00 00 00 00  00 00 00 00",  // four colours, red green blue
    "00 00 80 3F  00 00 80 3F  00 00 80 3F",
    "00 00 00 00  00 00 00 00  00 00 00 00",
    "00 00 00 00  00 00 00 00  00 00 00 00",
    "00 00 20 41  00 00 00 00",               // power 10.0, no textures
    "47 45 4F 4D  64 01 00 00",               // GEOM, 356
    "65 00 00 00  04 00 00 00  00 00 00 00",  // version 101, list, chunkFloat 0
    "08 00 00 00  0C 00 00 00  24 00 00 00  00 00 00 00",  // 8 vertices, 12 faces, 36 indices, no face normals
    "00 00 80 BF  00 00 80 BF  00 00 80 BF   00 00 00 00  00 00 00 00",  // 0: (-1, -1, -1), uv (0, 0)
    "00 00 80 3F  00 00 80 BF  00 00 80 BF   00 00 80 3F  00 00 00 00",  // 1: (1, -1, -1), uv (1, 0)
    "00 00 80 3F  00 00 80 3F  00 00 80 BF   00 00 80 3F  00 00 80 3F",  // 2: (1, 1, -1), uv (1, 1)
    "00 00 80 BF  00 00 80 3F  00 00 80 BF   00 00 00 00  00 00 80 3F",  // 3: (-1, 1, -1), uv (0, 1)
    "00 00 80 BF  00 00 80 BF  00 00 80 3F   00 00 00 00  00 00 00 00",  // 4: (-1, -1, 1), uv (0, 0)
    "00 00 80 3F  00 00 80 BF  00 00 80 3F   00 00 80 3F  00 00 00 00",  // 5: (1, -1, 1), uv (1, 0)
    "00 00 80 3F  00 00 80 3F  00 00 80 3F   00 00 80 3F  00 00 80 3F",  // 6: (1, 1, 1), uv (1, 1)
    "00 00 80 BF  00 00 80 3F  00 00 80 3F   00 00 00 00  00 00 80 3F",  // 7: (-1, 1, 1), uv (0, 1)
    "00 00  02 00  01 00  00 00  03 00  02 00",  // indices, two faces a line
    "04 00  05 00  06 00  04 00  06 00  07 00",
    "00 00  01 00  05 00  00 00  05 00  04 00",
    "03 00  07 00  06 00  03 00  06 00  02 00",
    "00 00  04 00  07 00  00 00  07 00  03 00",
    "01 00  02 00  06 00  01 00  06 00  05 00",
    "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00",  // normals: 8 x 12 zero bytes
    "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00",
    "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00",
    "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00",
    "41 54 43 48  44 00 00 00",               // ATCH, 68
    "64 00 00 00  01 00 00 00",               // version 100, one point
    "06 00 00 00  61 2E 64 6F 6F 72 00 00",   // "a.door"
    "00 00 80 3F  00 00 00 00  00 00 00 00",  // orientation rows: identity
    "00 00 00 00  00 00 80 3F  00 00 00 00",
    "00 00 00 00  00 00 00 00  00 00 80 3F",
    "00 00 00 00  00 00 00 00  00 00 80 3F",  // position 0 0 1
};

// Finds the names it was given below its folder.
class FolderDatabase : public Ryn::ResourceDatabase {
public:
    explicit FolderDatabase(std::string folder) : folder_(std::move(folder)) {}
    // The path is written on success alone and is untouched when the file is missing. What it
    // returns becomes the name of a loaded definition, as the cube test checks.
    bool FindFile(std::string_view name, std::string* realPath) const override {
        const std::string path = folder_ + "/" + std::string(name);
        if (!fs::exists(path)) return false;
        *realPath = path;
        return true;
    }

private:
    std::string folder_;
};

// The smallest resource that can be created: loading it does nothing and reports 0. It lends the
// definitions its name and its database.
class TextResource : public Ryn::Resource {
public:
    using Ryn::Resource::Resource;

protected:
    int Load() override { return 0; }
};

// Gives each test its own folder, resource, display and material manager. Definitions are locals
// of the tests, so they are gone before TearDown releases the resource and deletes the files.
class TextMeshTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp needs the six X at the end and writes the final name over them, so it is given
        // the string's own buffer. A fresh folder keeps tests that run side by side from reading
        // each other's files.
        std::string pattern = (fs::temp_directory_path() / "Korvex-TextMesh-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        folder_ = pattern;
        // The database has to exist before the resource, which is given its plain pointer, and it
        // has to outlast it. As a member it is destroyed after TearDown has released the resource.
        database_ = std::make_unique<FolderDatabase>(folder_);
        resource_ = new TextResource(Ryn::PString("cube.imtxt"), database_.get());
    }
    void TearDown() override {
        // The resource is counted by references and was created with new, so the fixture gives up
        // its reference instead of deleting it.
        resource_->ReleaseReference();
        fs::remove_all(folder_);
    }

    // The stream is a temporary and closes at the end of the statement, so the text is on disk
    // before a load reads it. Strings are written by length, which lets the binary twin, full of
    // zero bytes, go the same way.
    void Write(const std::string& name, const std::string& text) { std::ofstream(folder_ + "/" + name) << text; }

    // Loads the text as "name" through the resource's database.
    int Load(KorvexIndexedMeshDefinition& definition, const std::string& text, const char* name = "cube.imtxt") {
        // The file is written under the same name the load asks for, so the database finds it in
        // the test's folder. Loading twice under one name replaces the text.
        Write(name, text);
        return definition.LoadTextDescription(&display_, &materials_, resource_, name,
                                              display_.GetDefaultVertexColor());
    }

    // Builds straight from a parsed text, with no file.
    int Build(KorvexIndexedMeshDefinition& definition, const std::string& text,
              Ryn::MaterialManager* materials = nullptr) {
        // The parser and its tree end with this function, before the tests look at the definition.
        // A text outside the grammar fails here, so tests of bad grammar go through Load.
        Ryn::ConfigParser parser;
        EXPECT_EQ(parser.ParseText(text), Ryn::ConfigParser::kOk) << parser.GetError();
        // Null stands for the fixture's own manager, so a build without any manager can't be asked
        // for through this helper and is called directly where it is tested.
        return definition.BuildFromConfig(&display_, materials ? materials : &materials_, resource_,
                                          parser.GetRoot(), "cube.imtxt", display_.GetDefaultVertexColor());
    }

    // The getters are asked for chunk 0 and material 0 on a mesh that has neither, and must answer
    // null.
    static void ExpectEmpty(const KorvexIndexedMeshDefinition& d) {
        EXPECT_EQ(d.GetChunkCount(), 0u);
        EXPECT_EQ(d.GetChunk(0), nullptr);
        EXPECT_EQ(d.GetMaterial(0), nullptr);
        EXPECT_EQ(d.GetTotalVertices(), 0u);
        EXPECT_EQ(d.GetTotalFaces(), 0u);
        EXPECT_EQ(d.GetInfluenceCount(), 0u);
        EXPECT_EQ(d.GetPointCount(), 0u);
        EXPECT_EQ(d.GetSkeleton(), nullptr);
    }

    std::string folder_;
    std::unique_ptr<FolderDatabase> database_;
    // Not an owning pointer: the reference taken in SetUp is given back in TearDown.
    TextResource* resource_ = nullptr;
    Ryn::Display display_;
    // Declared before the material manager, which takes its address, so it is built first and
    // destroyed last.
    Ryn::TextureManager textures_;
    Ryn::MaterialManager materials_{&textures_};
    // Tests that change an option do so before they construct the definition that is to see it.
    MeshOptions options_;
};

TEST_F(TextMeshTest, ACubeBuildsItsChunkMaterialAndPoint) {
    KorvexIndexedMeshDefinition d(options_);
    ASSERT_EQ(Load(d, kCube), kMeshSuccess);
    // The name is the path the database resolved, not the short name passed to the load.
    EXPECT_EQ(d.GetName(), Ryn::PString(folder_ + "/cube.imtxt"));
    EXPECT_EQ(d.GetPosition(), Ryn::Vector3(0, 0, 1));
    ASSERT_EQ(d.GetChunkCount(), 1u);
    EXPECT_EQ(d.GetTotalVertices(), 8u);
    EXPECT_EQ(d.GetTotalFaces(), 12u);
    // The box is measured in the mesh's own coordinates. The position of (0, 0, 1) does not move
    // it, or it would reach from 0 to 2 in z.
    EXPECT_EQ(d.GetBoxMin(), Ryn::Vector3(-1, -1, -1));
    EXPECT_EQ(d.GetBoxMax(), Ryn::Vector3(1, 1, 1));

    Ryn::GeometryChunk* chunk = d.GetChunk(0);
    ASSERT_NE(chunk, nullptr);
    EXPECT_EQ(chunk->GetIndexCount(), 36u);
    EXPECT_EQ(chunk->GetFaceCount(), 12u);
    EXPECT_EQ(chunk->GetPrimitiveKind(), 0u);
    // The last three indices in the text are 1 6 5, so the whole list arrived in order.
    EXPECT_EQ(chunk->GetIndexArray()[35], 5);
    const auto positions = chunk->GetVector3Array(Ryn::VertexItem::kPosition);
    const auto coords = chunk->GetVector2Array(Ryn::VertexItem::kTexCoord0);
    const auto colours = chunk->GetUDwordArray(Ryn::VertexItem::kDiffuse);
    ASSERT_NE(positions.data, nullptr);
    ASSERT_NE(coords.data, nullptr);
    // The items of a vertex may lie side by side in one buffer, so the next element is a stride in
    // bytes away. Plain indexing would step by the element's own size and land in another item.
    const auto at = [](auto array, uint32_t i) {
        return *reinterpret_cast<decltype(array.data)>(reinterpret_cast<uint8_t*>(array.data) + i * array.stride);
    };
    EXPECT_EQ(at(positions, 6), Ryn::Vector3(1, 1, 1));
    EXPECT_EQ(at(coords, 2).x, 1.0f);
    ASSERT_NE(colours.data, nullptr);
    // The description gives no vertex colours, so the default handed to the load must appear, here
    // in the last vertex.
    EXPECT_EQ(at(colours, 7), display_.GetDefaultVertexColor());

    Ryn::Material* material = d.GetMaterial(0);
    ASSERT_NE(material, nullptr);
    EXPECT_EQ(material->GetName(), Ryn::PString("cube.m.onetex"));
    EXPECT_EQ(material->GetDisplayMaterial().power, 32.0f);  // the description's power × 128
    EXPECT_EQ(material->GetDisplayMaterial().diffuse.g, 0.5f);
    EXPECT_EQ(material->GetFloat(), 0.5f);
    // The lowest flag bit stands for twoSided, which the text sets to 1.
    EXPECT_EQ(material->GetFlags() & 1, 1u);
    ASSERT_NE(material->FindProperty("envmap"), nullptr);
    EXPECT_EQ(*material->FindProperty("envmap"), "sky");

    ASSERT_EQ(d.GetPointCount(), 1u);
    EXPECT_EQ(d.GetPoint(0).name, Ryn::PString("a.door"));
    EXPECT_EQ(d.GetPoint(0).position, Ryn::Vector3(0, 0, 1));
    // (0, 0, 1, 1) normalised is a quarter turn about z.
    EXPECT_NEAR(d.GetPoint(0).orientation[0], 0.0f, 1e-6f);
    // The quaternion (0, 0, 0.707, 0.707) has a cosine of 1 - 2 * 0.5 = 0 and a sine of 2 * 0.5 =
    // 1. The sign of this element depends on whether rows or columns are stored, so its size alone
    // is checked.
    EXPECT_NEAR(std::abs(d.GetPoint(0).orientation[1]), 1.0f, 1e-6f);
    EXPECT_NEAR(d.GetPoint(0).orientation[8], 1.0f, 1e-6f);
}

TEST_F(TextMeshTest, ACubeMatchesItsImTwin) {
    Bytes im;
    // The bytes are joined in order, with the notes after each string left out, as they are
    // comments of the source and not part of the data.
    for (const char* line : kCubeIm) {
        const Bytes part = Hex(line);
        im.insert(im.end(), part.begin(), part.end());
    }
    // The outer block states a length of 604 and its own tag and length take 8 more. A byte lost
    // or doubled in the table is caught here before it confuses the reader.
    ASSERT_EQ(im.size(), 612u);
    Write("cube.im", std::string(im.begin(), im.end()));
    KorvexIndexedMeshDefinition binary(options_);
    // The file is opened first and read in a second step, and both must succeed.
    ASSERT_EQ(binary.OpenFile(resource_, "cube.im"), kMeshSuccess);
    ASSERT_EQ(binary.Read(&display_, &materials_, resource_, "cube.im", display_.GetDefaultVertexColor()), kMeshSuccess);

    std::string twin = kCube;
    // The point in the binary twin has an identity orientation, while the text turns it by a
    // quarter. The text to be replaced is 19 characters long, and the unturned quaternion takes
    // its place.
    twin.replace(twin.find("orientation 0 0 1 1"), 19, "orientation 0 0 0 1");
    KorvexIndexedMeshDefinition text(options_);
    ASSERT_EQ(Load(text, twin), kMeshSuccess);

    // The geometry, position and points are compared but not the materials, which differ on
    // purpose: the twin has no texture or property and its power is 10.
    EXPECT_EQ(text.GetChunkCount(), binary.GetChunkCount());
    EXPECT_EQ(text.GetTotalVertices(), binary.GetTotalVertices());
    EXPECT_EQ(text.GetTotalFaces(), binary.GetTotalFaces());
    EXPECT_EQ(text.GetPosition(), binary.GetPosition());
    EXPECT_EQ(text.GetBoxMin(), binary.GetBoxMin());
    EXPECT_EQ(text.GetBoxMax(), binary.GetBoxMax());
    ASSERT_EQ(text.GetPointCount(), binary.GetPointCount());
    EXPECT_EQ(text.GetPoint(0).name, binary.GetPoint(0).name);
    EXPECT_EQ(text.GetPoint(0).position, binary.GetPoint(0).position);
    EXPECT_EQ(text.GetPoint(0).orientation, binary.GetPoint(0).orientation);
    // The buffers below hold 36 indices and the copy is given no size, so the counts must match
    // before it.
    ASSERT_EQ(text.GetChunkIndexCount(0), binary.GetChunkIndexCount(0));
    std::vector<uint16_t> a(36), b(36);
    text.CopyChunkIndices(0, a.data());
    binary.CopyChunkIndices(0, b.data());
    EXPECT_EQ(a, b);
    std::vector<Ryn::Vector3> pa(8), pb(8);
    // A stride of one Vector3 packs the copied positions tightly, whatever the layout inside each
    // definition, so the two vectors can be compared as they are.
    text.CopyChunkPositions(0, {sizeof(Ryn::Vector3), pa.data()});
    binary.CopyChunkPositions(0, {sizeof(Ryn::Vector3), pb.data()});
    EXPECT_EQ(pa, pb);
    EXPECT_EQ(text.GetMipBias(), binary.GetMipBias());
}

// Each body follows a good chunk, an influence and a point, all of which
// the refusal must take away.
TEST_F(TextMeshTest, RefusedChunksLeaveNothingBehind) {
    struct Case {
        const char* chunk;
        int result;
    };
    // Three vertices make 0 to 2 the valid indices, so 3 is the first bad one and 65535 the
    // largest sixteen bits can hold. In the case without positions even index 0 names nothing.
    // Five numbers leave the second position short of a component.
    const Case cases[] = {
        // An index equal to the vertex count names no vertex.
        {"positions [ 0 0 0  1 0 0  0 1 0 ]\n indices [ 0 1 3 ]", kMeshBadChunk},
        {"positions [ 0 0 0  1 0 0  0 1 0 ]\n indices [ 0 1 65535 ]", kMeshBadChunk},
        // A list has three indices per face.
        {"positions [ 0 0 0  1 0 0  0 1 0 ]\n indices [ 0 1 2 0 ]", kMeshBadChunk},
        {"positions [ 0 0 0  1 0 0  0 1 0 ]\n indices [ 0 1 ]", kMeshBadChunk},
        {"indices [ 0 0 0 ]", kMeshBadChunk},
        // The description itself refuses.
        {"positions [ 0 0 0  1 0 ]", kMeshBadChunk},
        {"material {\n name \"x.m.nosuchkind\"\n }", kMeshUnknownMaterial},
    };
    for (const Case& c : cases) {
        // The case's body goes into the last chunk of an otherwise sound text. By the time it is
        // refused there is something to take back, which a text with the bad chunk alone would not
        // show.
        const std::string text = std::string("version 1\n"
                                             "chunk {\n positions [ 0 0 0  1 0 0  0 1 0 ]\n indices [ 0 1 2 ]\n}\n"
                                             "influence {\n bone \"b\"\n list {\n chunk 0\n item 0 1 0 0 0\n }\n}\n"
                                             "point {\n name \"a.x\"\n}\n"
                                             "chunk {\n ") +
                                 c.chunk + "\n}\n";
        KorvexIndexedMeshDefinition d(options_);
        EXPECT_EQ(Load(d, text), c.result) << c.chunk;
        // The definition must look as if it had not been loaded, although its first chunk was
        // good.
        ExpectEmpty(d);
    }
}

// A description that does not load says where: its file as it was named,
// and the line of text outside the grammar or the entry at fault. A load
// that succeeds, or fails for no fault of the text, leaves none.
TEST_F(TextMeshTest, AFaultNamesTheFileAndWhereInIt) {
    struct Case {
        const char* what;
        const char* text;  // null: no file
        int result;
        MeshTextFault fault;
    };
    const Case cases[] = {
        {"a block left open", "version 1\nchunk {\n positions [ 0 0 0 ]\n", kMeshBadChunk,
         {"bench.imtxt", "line 3: a block without its '}'"}},
        {"a list left open", "version 1\nchunk {\n indices [ 0 1 2\n positions [ 0 0 0 ]\n}\n", kMeshBadChunk,
         {"bench.imtxt", "line 4: '[' inside a list"}},
        {"no version", "chunk {\n}\n", kMeshBadChunk, {"bench.imtxt", "line 1: the file must begin with \"version\""}},
        {"a key of no mesh", "version 1\nchunks {\n}\n", kMeshBadChunk, {"bench.imtxt", "line 2: unknown key \"chunks\""}},
        {"a chunk's unknown key", "version 1\nchunk {\n colour 7\n}\n", kMeshBadChunk,
         {"bench.imtxt", "line 3: chunk 0: unknown key \"colour\""}},
        {"no file", nullptr, kMeshNoData, {"bench.imtxt", "does not exist"}},
        {"a mesh", "version 1\nchunk {\n positions [ 0 0 0  1 0 0  0 1 0 ]\n indices [ 0 1 2 ]\n}\n", kMeshSuccess,
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Removes the text of the case before, which the case without a file would otherwise load.
        // For the first case there is nothing to remove, and that is no error.
        fs::remove(folder_ + "/bench.imtxt");
        KorvexIndexedMeshDefinition d(options_);
        // Load would write a file first, so the case without one calls the definition itself.
        const int result = c.text ? Load(d, c.text, "bench.imtxt")
                                  : d.LoadTextDescription(&display_, &materials_, resource_, "bench.imtxt", 0);
        EXPECT_EQ(result, c.result);
        // The fault carries the name the caller used, so it can be matched with the request,
        // unlike the definition's own name, which is the resolved path.
        EXPECT_EQ(d.GetTextFault().file, c.fault.file);
        EXPECT_EQ(d.GetTextFault().fault, c.fault.fault);
    }
    // A load after a fault starts clean.
    KorvexIndexedMeshDefinition d(options_);
    // One definition is used for both loads here, unlike in the loop, so a fault kept from the
    // first would still be there after the second.
    EXPECT_EQ(Load(d, "version 1\nchunk {\n"), kMeshBadChunk);
    EXPECT_FALSE(d.GetTextFault().file.empty());
    EXPECT_EQ(Load(d, kCube), kMeshSuccess);
    EXPECT_EQ(d.GetTextFault().file, "");
}

TEST_F(TextMeshTest, LoadingResults) {
    {
        KorvexIndexedMeshDefinition d(options_);
        EXPECT_EQ(d.LoadTextDescription(&display_, &materials_, resource_, "absent.imtxt", 0), kMeshNoData);
    }
    {
        // Without a database the name is the path.
        Write("plain.imtxt", "version 1\n");
        // The fixture's resource has a database, so this case needs one of its own. The whole path
        // is passed in, since nothing adds the folder to it.
        auto* bare = new TextResource(Ryn::PString("plain.imtxt"), nullptr);
        KorvexIndexedMeshDefinition d(options_);
        const std::string path = folder_ + "/plain.imtxt";
        EXPECT_EQ(d.LoadTextDescription(&display_, &materials_, bare, path.c_str(), 0), kMeshSuccess);
        EXPECT_EQ(d.GetName(), Ryn::PString(path));
        // TearDown releases the fixture's resource alone, so this one is released by hand.
        bare->ReleaseReference();
    }
    {
        KorvexIndexedMeshDefinition d(options_);
        EXPECT_EQ(Load(d, "version 1\nchunk {\n"), kMeshBadChunk);  // not in the grammar
        ExpectEmpty(d);
    }
    {
        KorvexIndexedMeshDefinition d(options_);
        // This text parses, but a mesh has no such key. The result is the same as for the text
        // that does not parse.
        EXPECT_EQ(Load(d, "version 1\nchunks {\n}\n"), kMeshBadChunk);  // not a mesh
    }
    {
        KorvexIndexedMeshDefinition d(options_);
        Ryn::ConfigParser parser;
        ASSERT_EQ(parser.ParseText(kCube), 0);
        // The tree is good and the material manager is null, so the missing argument is the one
        // cause. The call is made directly because the Build helper would fill in the fixture's
        // manager.
        EXPECT_EQ(d.BuildFromConfig(&display_, nullptr, resource_, parser.GetRoot(), "cube.imtxt", 0),
                  kMeshMissingArgument);
    }
    {
        // No chunks is a mesh without chunks.
        KorvexIndexedMeshDefinition d(options_);
        // Success with no chunks differs from a refusal in that the rest is kept: the position is
        // there to be read.
        EXPECT_EQ(Build(d, "version 1\nposition 1 2 3\n"), kMeshSuccess);
        EXPECT_EQ(d.GetChunkCount(), 0u);
        EXPECT_EQ(d.GetPosition(), Ryn::Vector3(1, 2, 3));
    }
}

TEST_F(TextMeshTest, NamesWithoutAKindAreGeneratedAnewEachLoad) {
    // The first material has a name that says no kind, the second has no name at all but one
    // texture. Both have to get a generated name.
    const std::string text = "version 1\n"
                             "chunk {\n material {\n name \"plain\"\n }\n}\n"
                             "chunk {\n material {\n texture 0 \"t.texture\" 1\n }\n}\n";
    KorvexIndexedMeshDefinition first(options_), second(options_);
    ASSERT_EQ(Load(first, text), kMeshSuccess);
    // Both loads go through the same manager, which could hand out the first material again if the
    // names were equal. The generated part that differs keeps the two meshes' materials apart.
    ASSERT_EQ(Load(second, text), kMeshSuccess);
    const std::string a = std::string(first.GetMaterial(0)->GetName().View());
    const std::string b = std::string(second.GetMaterial(0)->GetName().View());
    // rfind from position 0 succeeds only for a prefix. The name begins with the place it was made
    // and then the mesh's own name between asterisks.
    EXPECT_EQ(a.rfind("KorvexIndexedMeshDefinition::CreateMaterial> *cube*", 0), 0u) << a;
    // The name from the text follows between asterisks, and the kind comes from the number of
    // textures, none here.
    EXPECT_NE(a.find("*plain*.m.notex"), std::string::npos) << a;
    EXPECT_NE(a, b);
    const std::string textured = std::string(first.GetMaterial(1)->GetName().View());
    // Without a name in the text the asterisks enclose nothing, and the one texture selects the
    // other kind.
    EXPECT_NE(textured.find("**.m.onetex"), std::string::npos) << textured;
}

// A display that blends in hardware gets chunks whose vertices start with
// the whole weight on their first matrix, packed or as floats.
TEST_F(TextMeshTest, HardwareBlendedChunksStartOnTheirFirstMatrix) {
    // There are no influences, so nothing writes weights after the chunk is made and the tests see
    // the values it starts with.
    const std::string text = "version 1\nmaxWeightsPerVertex 2\nmaxMatricesPerChunk 3\n"
                             "chunk {\n weightsPerVertex 2\n positions [ 0 0 0  2 0 0  0 2 0 ]\n indices [ 0 1 2 ]\n}\n";
    // The capability is set before any definition is built and stays on for the three blocks, so
    // the later ones differ by their options alone.
    display_.SetCapability(KorvexIndexedMeshDefinition::kSkinningCapability, true);
    // Unlike the helper in the cube test this one returns a pointer, because a vertex's float
    // weights are read as an array.
    const auto at = [](auto array, uint32_t i) {
        return reinterpret_cast<decltype(array.data)>(reinterpret_cast<uint8_t*>(array.data) + i * array.stride);
    };
    {
        KorvexIndexedMeshDefinition d(options_);
        ASSERT_EQ(Build(d, text), kMeshSuccess);
        EXPECT_TRUE(d.GetHardwareAnimation());
        EXPECT_EQ(d.GetMatrixLimit(), KorvexIndexedMeshDefinition::kMatrixLimit);  // text meshes keep 25
        Ryn::GeometryChunk* chunk = d.GetChunk(0);
        const auto packed = chunk->GetUDwordArray(Ryn::VertexItem::kPackedWeights);
        const auto matrices = chunk->GetUDwordArray(Ryn::VertexItem::kBlendIndices);
        ASSERT_NE(packed.data, nullptr);
        ASSERT_NE(matrices.data, nullptr);
        for (uint32_t v = 0; v < 3; ++v) {
            // Packed weights use a byte each, and 255 is the whole weight. One byte is full and
            // the other three are zero.
            EXPECT_EQ(*at(packed, v), 0xFF000000u);
            EXPECT_EQ(*at(matrices, v), 0u);
        }
    }
    {
        // The option has to be set before the definition is constructed. It stays set for the
        // block after this one, and the next test starts with a fresh fixture.
        options_.hardwareAnimationFloatPrecision.Set(true);
        KorvexIndexedMeshDefinition d(options_);
        ASSERT_EQ(Build(d, text), kMeshSuccess);
        // With two weights a vertex, the weights are held in the item one past the single-weight
        // one.
        const auto weights = d.GetChunk(0)->GetFloatArray(Ryn::VertexItem::kWeights1 + 1);
        ASSERT_NE(weights.data, nullptr);
        // The last vertex is read, so a start value written to the first vertex alone would be
        // noticed.
        EXPECT_EQ(at(weights, 2)[0], 1.0f);
        EXPECT_EQ(at(weights, 2)[1], 0.0f);
    }
    {
        options_.softwareAnimation.Set(true);
        KorvexIndexedMeshDefinition d(options_);
        ASSERT_EQ(Build(d, text), kMeshSuccess);
        // The software option wins even though the display still has the capability and float
        // weights are still asked for. The vertices then carry no matrix indices at all.
        EXPECT_FALSE(d.GetHardwareAnimation());
        EXPECT_EQ(d.GetChunk(0)->GetUDwordArray(Ryn::VertexItem::kBlendIndices).data, nullptr);
    }
}

TEST_F(TextMeshTest, InfluencesKeepTheirListsWithItems) {
    KorvexIndexedMeshDefinition d(options_);
    ASSERT_EQ(Build(d, "version 1\n"
                       "chunk {\n positions [ 0 0 0  2 0 0  0 2 0 ]\n indices [ 0 1 2 ]\n}\n"
                       "influence {\n bone \"root\"\n position 1 0 0\n orientation 0 0 0 1\n"
                       " list {\n chunk 0\n }\n"
                       " list {\n chunk 0\n item 1 0.5 0.25 0 0\n }\n}\n"),
              kMeshSuccess);
    ASSERT_EQ(d.GetInfluenceCount(), 1u);
    const Ryn::InfluenceDefinition* influence = d.GetInfluenceByIndex(0);
    ASSERT_NE(influence, nullptr);
    // The count is asserted because the lines below read the first list. With the empty one gone,
    // that is the second list of the text.
    ASSERT_EQ(influence->lists.size(), 1u);  // the list without items is dropped
    ASSERT_EQ(influence->lists[0].items.size(), 1u);
    // An item gives the vertex, its weight and three offsets, so "1 0.5 0.25 0 0" is vertex 1 at
    // half weight with 0.25 along the first axis.
    EXPECT_EQ(influence->lists[0].items[0].vertex, 1u);
    EXPECT_EQ(influence->lists[0].items[0].weight, 0.5f);
    EXPECT_EQ(influence->lists[0].items[0].offset[0], 0.25f);
    // The quaternion (0, 0, 0, 1) is no turn at all, so it must come out as the identity matrix.
    EXPECT_EQ(influence->orientation, Ryn::kIdentity3f);
    EXPECT_EQ(influence->position, Ryn::Vector3(1, 0, 0));
}

}  // namespace

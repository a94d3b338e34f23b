// The geometry description's keys: what a mesh description answers, and
// the descriptions it refuses, each leaving nothing held.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ryn/ConfigParser.h"
#include "ryn/GeometryConfigData.h"

namespace {

using Ryn::ConfigParser;
using Ryn::GeometryConfigData;

// Two triangles of a square with every key a chunk, material, influence and
// point can have.
constexpr const char* kSquare = R"(version 1.0
position 1 2 3
orientation 0 0 0 2
maxWeightsPerVertex 1
maxMatricesPerChunk 2
chunk {
  material {
    name "square.m.onetex"
    texture 0 "square.texture" 0.5
    property "envmap" "sky"
    twoSided 1
    float 0.25
    ambient 0.1 0.2 0.3 1
    diffuse 1 1 1 1
    specular 0 0 0 0.5
    emissive 0 0 0 1
    power 0.5
  }
  weightsPerVertex 1
  positions [ 0 0 0   2 0 0   2 2 0   0 2 0 ]
  normals [ 0 0 1  0 0 1  0 0 1  0 0 1 ]
  texCoords [ 0 0  1 0  1 1  0 1 ]
  texCoords [ 0 0  0 0  0 0  0 0 ]
  colours [ 0xFF0000FF 0xFF00FF00 0xFFFF0000 0x80808080 ]
  indices [ 0 1 2  0 2 3 ]
  faceNormals [ 0 0 1  0 0 1 ]
}
chunk {
}
influence {
  bone "b1"
  parent ""
  position 0 1 0
  orientation 0 0 0 1
  list {
    chunk 0
    item 2 0.5 0 0 0
    item 3 0.5 1 1 1
  }
  list {
    chunk 0
  }
}
point {
  name "a.door"
  position 1 0 0
  orientation 0 0 1 0
}
)";

// Feeds mesh descriptions as text through the parser and into GeometryConfigData, then checks the
// answers or the refusal. Load runs both steps with every optional part asked for, and Loaded
// keeps the parser and the description side by side. One large description covers the queries and
// copies, the same text is loaded again without the optional parts, and a table of broken texts
// checks the exact message and that nothing stays held.
struct Loaded {
    ConfigParser parser;
    GeometryConfigData description;
};

// Parses and loads, asking for everything.
bool Load(Loaded& loaded, const std::string& text) {
    // A text that does not parse is reported as a test failure on its own. Otherwise the table of
    // refusals, which expects false, could take a parser error for the refusal it is looking for.
    if (loaded.parser.ParseText(text) != ConfigParser::kOk) {
        ADD_FAILURE() << loaded.parser.GetError();
        return false;
    }
    // The three flags ask for materials, influences and points. The name is used only to begin
    // error messages here.
    return loaded.description.LoadConfigData(loaded.parser.GetRoot(), true, true, true, "t.imtxt");
}

TEST(GeometryConfigDataTest, ASquareAnswersEveryQuery) {
    Loaded l;
    ASSERT_TRUE(Load(l, kSquare)) << l.description.GetError();
    const GeometryConfigData& d = l.description;
    EXPECT_EQ(d.GetPosition(), Ryn::Vector3(1, 2, 3));
    EXPECT_EQ(d.GetOrientation().w, 2.0f);  // as written: the definition normalises
    EXPECT_EQ(d.GetMaxWeightsPerVertex(), 1u);
    EXPECT_EQ(d.GetMaxMatricesPerChunk(), 2u);
    // The second chunk block is empty and still counts, so chunk numbers follow the blocks as
    // written.
    ASSERT_EQ(d.GetNumChunks(), 2u);
    // The largest vertex count of one chunk, not the sum over them.
    EXPECT_EQ(d.GetMaxVertices(), 4u);

    // Counts come from the lengths of the lists: 12 position numbers are 4 vertices, and 6 face
    // normal numbers are 2 faces. Each texCoords key adds one more set.
    EXPECT_EQ(d.GetChunkVertexCount(0), 4u);
    EXPECT_EQ(d.GetChunkIndexCount(0), 6u);
    EXPECT_EQ(d.GetChunkFaceNormalCount(0), 2u);
    EXPECT_EQ(d.GetChunkTexCoordSetCount(0), 2u);
    EXPECT_EQ(d.GetChunkWeightsPerVertex(0), 1u);
    EXPECT_EQ(d.GetChunkVertexCount(1), 0u);
    EXPECT_EQ(d.GetChunkVertexCount(2), 0u);  // beyond the chunks

    // Copies land at the stride and leave the bytes between alone.
    struct Vertex {
        Ryn::Vector3 position;
        uint32_t colour;
        Ryn::Vector2 uv;
    };
    // The vertices start with values the description does not contain, so a copy that writes too
    // much shows. The colour 7 must survive copying the positions before it and the coordinates
    // after it.
    std::vector<Vertex> vertices(4, Vertex{{9, 9, 9}, 7, {9, 9}});
    // The destination is a stride in bytes and the address of the item in the first vertex, so one
    // call fills one field throughout the array.
    EXPECT_TRUE(d.CopyChunkPositions(0, {sizeof(Vertex), &vertices[0].position}));
    EXPECT_TRUE(d.CopyChunkTexCoords(0, 0, {sizeof(Vertex), &vertices[0].uv}));
    EXPECT_EQ(vertices[2].position, Ryn::Vector3(2, 2, 0));
    EXPECT_EQ(vertices[3].uv.y, 1.0f);
    EXPECT_EQ(vertices[3].colour, 7u);
    // Only sets 0 and 1 exist.
    EXPECT_FALSE(d.CopyChunkTexCoords(0, 2, {sizeof(Vertex), &vertices[0].uv}));
    // The last argument chooses diffuse colours when true and specular when false. The colour
    // before it is the default, which is not needed here since the chunk has its own diffuse
    // colours.
    EXPECT_TRUE(d.CopyChunkColours(0, {sizeof(Vertex), &vertices[0].colour}, 0xFFFFFFFF, true));
    EXPECT_EQ(vertices[3].colour, 0x80808080u);
    // Falling back to the default still counts as success, unlike the missing normals further
    // down.
    EXPECT_TRUE(d.CopyChunkColours(0, {sizeof(Vertex), &vertices[0].colour}, 0x12345678, false));
    EXPECT_EQ(vertices[0].colour, 0x12345678u);  // no specular colours: the default
    std::vector<uint16_t> indices(6);
    EXPECT_TRUE(d.CopyChunkIndices(0, indices.data()));
    EXPECT_EQ(indices, (std::vector<uint16_t>{0, 1, 2, 0, 2, 3}));
    EXPECT_FALSE(d.CopyChunkNormals(1, {sizeof(Vertex), &vertices[0].position}));

    EXPECT_EQ(d.GetMaterialName(0), Ryn::PString("square.m.onetex"));
    ASSERT_EQ(d.GetMaterialTextures(0).size(), 1u);
    EXPECT_EQ(d.GetMaterialTextures(0)[0].file, Ryn::PString("square.texture"));
    EXPECT_EQ(d.GetMaterialTextures(0)[0].weight, 0.5f);
    EXPECT_EQ(d.GetMaterialPropertyCount(0), 1u);
    // The last argument picks the text within the property: 1 is the value behind the name.
    EXPECT_EQ(d.GetMaterialProperty(0, 0, 1), "sky");
    EXPECT_TRUE(d.GetMaterialTwoSided(0));
    EXPECT_EQ(d.GetMaterialFloat(0), 0.25f);
    EXPECT_EQ(d.GetDisplayMaterial(0).ambient.g, 0.2f);
    EXPECT_EQ(d.GetDisplayMaterial(0).specular.a, 0.5f);
    EXPECT_EQ(d.GetDisplayMaterial(0).power, 0.5f);
    EXPECT_TRUE(d.GetMaterialName(1).IsEmpty());
    // A chunk without a material block answers with defaults: an empty name and the float 1.
    EXPECT_EQ(d.GetMaterialFloat(1), 1.0f);

    ASSERT_EQ(d.GetInfluenceCount(), 1u);
    EXPECT_EQ(d.GetInfluenceName(0), Ryn::PString("b1"));
    EXPECT_EQ(d.GetInfluenceListCount(0), 2u);  // the definition drops the empty one
    const GeometryConfigData::InfluenceList* list = d.GetInfluenceList(0, 0);
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->items.size(), 2u);
    // Entries keep the order of the item lines, so entry 1 is the line for vertex 3.
    EXPECT_EQ(list->items[1].vertex, 3u);
    EXPECT_EQ(list->items[1].offset, Ryn::Vector3(1, 1, 1));
    // Lists 0 and 1 exist; beyond them the answer is null.
    EXPECT_EQ(d.GetInfluenceList(0, 2), nullptr);

    ASSERT_EQ(d.GetPointCount(), 1u);
    EXPECT_EQ(d.GetPointName(0), Ryn::PString("a.door"));
    EXPECT_EQ(d.GetPointOrientation(0).z, 1.0f);
}

TEST(GeometryConfigDataTest, PartsNotAskedForAreLeftOut) {
    ConfigParser parser;
    ASSERT_EQ(parser.ParseText(kSquare), ConfigParser::kOk);
    GeometryConfigData d;
    ASSERT_TRUE(d.LoadConfigData(parser.GetRoot(), false, false, false, "t.imtxt"));
    // Chunks are loaded whatever the flags say. The parts left out answer as if the text did not
    // have them.
    EXPECT_EQ(d.GetNumChunks(), 2u);
    EXPECT_TRUE(d.GetMaterialName(0).IsEmpty());
    EXPECT_EQ(d.GetInfluenceCount(), 0u);
    EXPECT_EQ(d.GetPointCount(), 0u);
}

TEST(GeometryConfigDataTest, RefusedDescriptionsHoldNothing) {
    struct Case {
        const char* body;
        const char* error;
    };
    const Case cases[] = {
        {"chunk {\n positions [ 0 0 0 1 ]\n}\n", "line 6: chunk 1: positions wants 3 numbers, not 4"},
        {"chunk {\n positions [ 0 0 0 1 1 1 ]\n normals [ 0 0 1 ]\n}\n", "line 7: chunk 1: normals wants 2 × 3 numbers, not 3"},
        {"chunk {\n positions [ 0 0 0 ]\n texCoords [ 0 ]\n}\n", "line 7: chunk 1: texCoords wants 1 × 2 numbers, not 1"},
        {"chunk {\n positions [ 0 0 0 ]\n colours [ 1 2 ]\n}\n", "line 7: chunk 1: colours wants 1 colours, not 2"},
        {"chunk {\n positions [ 0 0 zero ]\n}\n", "line 6: chunk 1: positions: \"0\"... is no number"},
        {"chunk {\n positions [ 0 0 inf ]\n}\n", "line 6: chunk 1: positions: \"0\"... is no number"},
        {"chunk {\n positions [ 0 0 1e39 ]\n}\n", "line 6: chunk 1: positions: \"0\"... is no number"},
        {"chunk {\n normals [ 0 0 1 ]\n}\n", "line 6: chunk 1: normals wants 0 × 3 numbers, not 3"},
        {"chunk {\n indices [ 65536 ]\n}\n", "line 6: chunk 1: indices: a value is no 16-bit index"},
        {"chunk {\n indices [ -1 ]\n}\n", "line 6: chunk 1: indices: a value is no 16-bit index"},
        {"chunk {\n postions [ 0 0 0 ]\n}\n", "line 6: chunk 1: unknown key \"postions\""},
        {"chunk {\n}\nchunk {\n weightsPerVertex many\n}\n", "line 8: chunk 2: weightsPerVertex wants a count"},
        {"chunk {\n texCoords\n texCoords\n texCoords\n texCoords\n texCoords\n texCoords\n texCoords\n"
         " texCoords\n texCoords\n}\n",
         "line 5: chunk 1: 9 texCoords sets, more than 8"},
        {"chunk {\n material {\n texture 0 \"t.texture\"\n }\n}\n",
         "line 7: chunk 1: material: texture wants a stage, a file name and a number"},
        {"chunk {\n material {\n property \"a\"\n }\n}\n", "line 7: chunk 1: material: property wants a name and a value"},
        {"chunk {\n material {\n diffuse 1 1 1\n }\n}\n", "line 7: chunk 1: material: diffuse wants 4 numbers"},
        {"chunk {\n material \"x\" {\n }\n}\n", "line 6: chunk 1: material takes a block and no values"},
        {"chunk {\n positions { x 1 }\n}\n", "line 6: chunk 1: positions takes no block"},
        {"position 1 2\n", "line 5: position wants 3 numbers"},
        {"orientation 0 0 0\n", "line 5: orientation wants 4 numbers"},
        {"mesh 1\n", "line 5: unknown key \"mesh\""},
        {"influence {\n list {\n item 0 1 0 0\n }\n}\n", "line 6: influence 0: list wants its chunk index"},
        {"influence {\n list {\n chunk 0\n item 0 1 0 0\n }\n}\n",
         "line 8: influence 0: item wants a vertex index, a weight and an offset x y z"},
        {"influence {\n bone a b\n}\n", "line 6: influence 0: bone wants one text"},
        {"point {\n name \"a\"\n size 2\n}\n", "line 7: point 0: unknown key \"size\""},
    };
    for (const Case& c : cases) {
        Loaded l;
        // A good chunk first: a refusal must drop it too.
        const std::string text = std::string("version 1\nchunk {\n positions [ 1 1 1 ]\n}\n") + c.body;
        EXPECT_FALSE(Load(l, text)) << c.body;
        EXPECT_EQ(l.description.GetError(), std::string("t.imtxt: ") + c.error) << c.body;
        // Both would be 1 if the good chunk in front had been kept.
        EXPECT_EQ(l.description.GetNumChunks(), 0u);
        EXPECT_EQ(l.description.GetMaxVertices(), 0u);
    }
}

}  // namespace

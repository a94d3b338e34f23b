// Indexed mesh instances: kinds and copies, arrays shared with the definition
// until changed, face queries, ray tests, scale, culling and drawing.
#include "mesh/KorvexIndexedMeshInstance.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <typeinfo>

#include "mesh/KXAxisBoxTree.h"
#include "mesh/KorvexDynamicIndexedMeshInstance.h"
#include "mesh/MeshInstanceFixture.h"
#include "mesh/OverlappedResource.h"
#include "support/Waiting.h"

namespace {

using meshtest::MakeChunk;
using meshtest::PositionOf;
using meshtest::TestDefinition;
using Ryn::ConstFaceDescriptor;
using Ryn::Ray;
using Ryn::Vector3;

// The primitive is one bit of a chunk's flags, so tests can OR in others, such as 0x40 or 0x1000.
constexpr uint32_t kList = 4, kStrip = 8, kFan = 16;

// Tests fill the definition with chunks and a box first and then attach instances to it. Instances
// made here are locals of the test, so they go before the definition and the kernel they point to.
class InstanceTest : public testing::Test {
protected:
    Ryn::RenderKernel kernel{nullptr, 0.0f};
    // Must stay below the kernel: members are built in the order they are declared and destroyed
    // in reverse, and the definition uses the kernel's material manager.
    TestDefinition definition{kernel.GetMaterialManager()};

    // The triangle (0,0,0) (1,0,0) (0,1,0) facing +z, in a box around it.
    void OneTriangle(bool twoSided = false) {
        // The definition keeps the chunk it is given, so the test does not release it, unlike a
        // chunk passed to an instance's AddChunk. Chunk i goes with material i.
        definition.AddChunk(MakeChunk(kList, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {0, 1, 2}), twoSided);
        definition.SetBox({0, 0, -1}, {1, 1, 1});
    }
    // Attaching the definition shares its chunk and material arrays with the instance; nothing is
    // copied unless a chunk asks for it.
    std::unique_ptr<KorvexIndexedMeshInstance> Instance() {
        auto instance = std::make_unique<KorvexIndexedMeshInstance>(&kernel);
        instance->SetDefinition(&definition);
        return instance;
    }
};

TEST_F(InstanceTest, EachKindAnswersItsIdAndCopiesToItsOwnKind) {
    OneTriangle();
    struct Case {
        const char* kind;
        std::unique_ptr<KorvexIndexedMeshInstance> instance;
        int id;
        bool copySharesChunks;  // a skinned copy's hardware chunks read its own bones
    };
    Case cases[] = {
        {"indexed", std::make_unique<KorvexIndexedMeshInstance>(&kernel), 17, true},
        {"skinned indexed", std::make_unique<KorvexDynamicIndexedMeshInstance>(&kernel), 18, false},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.kind);
        c.instance->SetDefinition(&definition);
        EXPECT_EQ(c.instance->GetID(), c.id);
        // The copy comes back as a raw pointer that the caller has to delete, hence the
        // unique_ptr.
        std::unique_ptr<Ryn::Particle> copy(c.instance->CreateInstance());
        EXPECT_EQ(copy->GetID(), c.id);
        EXPECT_EQ(typeid(*copy), typeid(*c.instance));
        auto* copied = static_cast<KorvexIndexedMeshInstance*>(copy.get());
        // This compares the array pointers, so equal means one array with several holders, not two
        // arrays with the same contents.
        EXPECT_EQ(copied->GetChunks() == c.instance->GetChunks(), c.copySharesChunks);
        EXPECT_EQ(copied->GetMaterials(), c.instance->GetMaterials());
        EXPECT_EQ(copied->GetTriangleCount(), 1u);
        EXPECT_EQ(copied->GetName(), Ryn::PString("mesh.im"));
    }
}

TEST_F(InstanceTest, InstancesShareArraysUntilOneChangesThenOthersAndDefinitionKeepTheirs) {
    OneTriangle();
    auto a = Instance();
    auto b = Instance();
    EXPECT_EQ(a->GetChunks(), definition.GetChunks());
    EXPECT_EQ(b->GetChunks(), definition.GetChunks());
    EXPECT_EQ(a->GetMaterials(), definition.GetMaterials());
    // The three holders are the definition, a and b.
    EXPECT_EQ(definition.GetChunks()->Holders(), 3);

    // Change one vertex of a's chunk, the way callers do: unique array, clone, own vertices.
    a->MakeChunksUnique();
    a->CloneChunk(0);
    // Cloning the chunk is not enough before writing to its vertices: the vertex array needs to be
    // a's own as well, or the new position could reach the definition's chunk.
    ASSERT_TRUE(a->GetChunk(0)->DuplicateVertexArray(*kernel.GetDisplay()));
    PositionOf(*a->GetChunk(0), 1) = {5, 0, 0};
    a->MakeMaterialsUnique();
    a->CloneMaterial(0);
    a->GetMaterial(0)->SetFlags(1);

    EXPECT_NE(a->GetChunks(), definition.GetChunks());
    EXPECT_NE(a->GetChunk(0), definition.chunks[0]);
    EXPECT_EQ(b->GetChunk(0), definition.chunks[0]);
    // The array a used to hold is down to the definition and b.
    EXPECT_EQ(definition.GetChunks()->Holders(), 2);
    EXPECT_EQ(PositionOf(*definition.chunks[0], 1), Vector3(1, 0, 0));
    // Both instances are asked for the same corner, so a's 5 against b's 1 shows that the change
    // stayed in a.
    EXPECT_EQ(b->GetFaceVertex({b.get(), 0, 0}, 1), Vector3(1, 0, 0));
    EXPECT_EQ(a->GetFaceVertex({a.get(), 0, 0}, 1), Vector3(5, 0, 0));
    EXPECT_EQ(definition.materials[0]->GetFlags(), 0u);
    EXPECT_EQ(b->GetMaterial(0), definition.materials[0]);

    // A chunk added to b leaves a and the definition with one.
    Ryn::GeometryChunk* extra = MakeChunk(kList, {{0, 0, 0}, {0, 0, 1}, {0, 1, 0}}, {0, 1, 2});
    auto* material = new Ryn::Material(kernel.GetMaterialManager(), "onetex");
    // AddChunk gives b its own array by itself, without a call to MakeChunksUnique. It also keeps
    // the chunk and the material for itself, so the test drops its own references afterwards.
    ASSERT_TRUE(b->AddChunk(extra, material));
    extra->ReleaseReference();
    material->ReleaseReference();
    EXPECT_EQ(b->GetChunkCount(), 2u);
    EXPECT_EQ(b->GetTriangleCount(), 2u);
    EXPECT_EQ(a->GetChunkCount(), 1u);
    EXPECT_EQ(definition.GetChunks()->Count(), 1u);
    // With b gone to an array of its own, the definition is the last holder.
    EXPECT_EQ(definition.GetChunks()->Holders(), 1);
}

TEST_F(InstanceTest, ChunksFlaggedUnsharedGetTheirOwnArraysInEveryInstanceAndCopy) {
    // The 0x1000 bit is what asks for separate arrays; the second chunk has the same contents
    // without it, for comparison.
    definition.AddChunk(MakeChunk(kList | 0x1000, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {0, 1, 2}));
    definition.AddChunk(MakeChunk(kList, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {0, 1, 2}));
    auto a = Instance();
    std::unique_ptr<Ryn::Particle> copy(a->CreateInstance());
    auto* b = static_cast<KorvexIndexedMeshInstance*>(copy.get());
    // The cast relies on MakeChunk building chunks of this class, and gives access to the vertex
    // and index blocks.
    const auto* shared = static_cast<const Ryn::GeometryChunkPNT*>(definition.chunks[0]);
    for (KorvexIndexedMeshInstance* instance : {a.get(), b}) {
        const auto* own = static_cast<const Ryn::GeometryChunkPNT*>(instance->GetChunk(0));
        EXPECT_NE(own, shared);
        EXPECT_NE(own->GetVertexBlock(), shared->GetVertexBlock());
        EXPECT_NE(own->GetIndexBlock(), shared->GetIndexBlock());
        EXPECT_EQ(instance->GetChunk(1), definition.chunks[1]);  // not flagged: shared
    }
    // The copy does not take over a's separate chunk but gets another of its own.
    EXPECT_NE(a->GetChunk(0), b->GetChunk(0));
    // One holder means that the definition's chunk has its block to itself: neither separate chunk
    // still points to it.
    EXPECT_EQ(shared->GetVertexBlock()->Holders(), 1);
}

TEST_F(InstanceTest, AddAndAppendRefuseChunksTheyCannotTake) {
    OneTriangle();
    auto instance = Instance();
    auto* material = new Ryn::Material(kernel.GetMaterialManager(), "onetex");
    Ryn::GeometryChunk* software = MakeChunk(kList | 0x40, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {0, 1, 2});
    Ryn::GeometryChunk* skinned = MakeChunk(kList, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {0, 1, 2});
    Ryn::Matrix4 bone;
    // A single influence matrix makes the chunk skinned, and that is enough for AddChunk to refuse
    // it.
    skinned->AssignInfluenceMatrix(0, &bone);
    Ryn::GeometryChunk* strip = MakeChunk(kStrip, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {0, 1, 2});
    EXPECT_FALSE(instance->AddChunk(software, material));
    EXPECT_FALSE(instance->AddChunk(skinned, material));
    EXPECT_FALSE(instance->AppendToChunk(software, 0));
    // Appending joins index lists, so the primitives have to match: a strip cannot go on the end
    // of chunk 0, a list.
    EXPECT_FALSE(instance->AppendToChunk(strip, 0));
    EXPECT_FALSE(instance->AppendToChunk(strip, 1));  // no chunk 1
    // A refused call must not split the shared array either, so refusing comes before anything is
    // made unique.
    EXPECT_EQ(instance->GetChunks(), definition.GetChunks());

    Ryn::GeometryChunk* more = MakeChunk(kList, {{0, 0, 2}, {1, 0, 2}, {0, 1, 2}}, {0, 1, 2});
    ASSERT_TRUE(instance->AppendToChunk(more, 0));
    // Three vertices plus three. The instance got its own chunk before the append, so the
    // definition's still has three.
    EXPECT_EQ(instance->GetChunk(0)->GetVertexCount(), 6u);
    EXPECT_EQ(definition.chunks[0]->GetVertexCount(), 3u);
    for (auto* c : {software, skinned, strip, more}) c->ReleaseReference();
    material->ReleaseReference();
}

// A chunk whose copy cannot be made, as when memory runs out.
class UnclonableChunk : public Ryn::GeometryChunkPNT {
public:
    using Ryn::GeometryChunkPNT::GeometryChunkPNT;
    // Null here makes the step fail in which an instance gets its own copy of a shared chunk.
    Ryn::GeometryChunk* CreateInstance() const override { return nullptr; }
};

TEST_F(InstanceTest, AppendWithoutAChunkOfItsOwnLeavesTheDefinitionAlone) {
    auto* unclonable = new UnclonableChunk(kList, 3, 3);
    // The chunk is built without MakeChunk, so its indices and face count have to be filled in by
    // hand.
    for (uint16_t i = 0; i < 3; ++i) unclonable->GetIndexArray()[i] = i;
    unclonable->SetFaceCount(1);
    definition.AddChunk(unclonable);
    auto instance = Instance();
    Ryn::GeometryChunk* more = MakeChunk(kList, {{0, 0, 2}, {1, 0, 2}, {0, 1, 2}}, {0, 1, 2});
    // The append needs a chunk of the instance's own. When the clone fails it has to give up,
    // since the only chunk left to grow is the one the definition shares.
    EXPECT_FALSE(instance->AppendToChunk(more, 0));
    EXPECT_EQ(definition.chunks[0]->GetVertexCount(), 3u);
    EXPECT_EQ(definition.chunks[0]->GetIndexCount(), 3u);
    more->ReleaseReference();
}

TEST_F(InstanceTest, FaceCornersFollowThePrimitive) {
    const std::initializer_list<Vector3> points = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}, {2, 1, 0}};
    definition.AddChunk(MakeChunk(kList, points, {0, 1, 2, 2, 1, 3}));
    definition.AddChunk(MakeChunk(kStrip, points, {0, 1, 2, 3}));
    definition.AddChunk(MakeChunk(kFan, points, {0, 1, 3, 4}));
    // The face count is given explicitly here, as flag 2 is no triangle primitive to derive it
    // from.
    definition.AddChunk(MakeChunk(2, points, {0, 1, 2}, 1));  // not a triangle primitive
    auto instance = Instance();
    // The letters are the vertex numbers expected as corners 0, 1 and 2. Strip face 1 covers index
    // positions 1 to 3, vertices 1, 2, 3, and comes back as 1, 3, 2 so that it winds like face 0.
    // Fan face 1 keeps the first index and takes positions 2 and 3, giving 0, 3, 4.
    struct Case {
        uint32_t chunk, face;
        uint16_t a, b, c;
    } cases[] = {
        {0, 0, 0, 1, 2}, {0, 1, 2, 1, 3},  // list
        {1, 0, 0, 1, 2}, {1, 1, 1, 3, 2},  // strip: odd faces swap the last two
        {2, 0, 0, 1, 3}, {2, 1, 0, 3, 4},  // fan
    };
    const Vector3 p[] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}, {2, 1, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "chunk " << c.chunk << " face " << c.face);
        const ConstFaceDescriptor face{instance.get(), c.face, c.chunk};
        EXPECT_EQ(instance->GetFaceVertex(face, 0), p[c.a]);
        EXPECT_EQ(instance->GetFaceVertex(face, 1), p[c.b]);
        EXPECT_EQ(instance->GetFaceVertex(face, 2), p[c.c]);
        const Vector3 centre = instance->GetFaceCentre(face);
        EXPECT_NEAR(centre.x, (p[c.a].x + p[c.b].x + p[c.c].x) / 3, 1e-6);
        EXPECT_EQ(instance->GetFaceMaterial(face), definition.materials[c.chunk]);
    }
    // The form with an output argument leaves it alone when there is no such face, so a value no
    // vertex has tells an untouched result from a zero one.
    Vector3 untouched{7, 7, 7};
    instance->GetFaceVertex(untouched, {instance.get(), 0, 3}, 0);
    EXPECT_EQ(untouched, Vector3(7, 7, 7));
}

TEST_F(InstanceTest, FaceNormalsComeFromTheStoreOrTheCornersAndDegenerateFacesPointAlongX) {
    // Face 1 uses vertices 0, 1 and 3, which lie on the x axis. Their cross product is zero and
    // has no direction to normalise, so (1, 0, 0) is the fixed answer.
    definition.AddChunk(MakeChunk(kList, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {2, 0, 0}}, {0, 1, 2, 0, 1, 3}));
    Ryn::GeometryChunk* stored = MakeChunk(kList, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {0, 1, 2});
    // The corners would give (0, 0, 1); the stored normal points elsewhere to show that the store
    // wins.
    stored->SetFaceNormalArray({{0, 1, 0}});
    definition.AddChunk(stored);
    auto instance = Instance();
    const Vector3 n = instance->GetFaceNormal({instance.get(), 0, 0});
    EXPECT_NEAR(n.z, 1.0f, 1e-5);
    EXPECT_EQ(instance->GetFaceNormal({instance.get(), 1, 0}), Vector3(1, 0, 0));  // collinear corners
    EXPECT_EQ(instance->GetFaceNormal({instance.get(), 0, 1}), Vector3(0, 1, 0));
}

// Descriptors come from callers and from the file's neighbour table alike:
// one naming a chunk, face or vertex the mesh lacks changes nothing.
TEST_F(InstanceTest, FaceQueriesIgnoreDescriptorsNamingWhatTheMeshLacks) {
    Ryn::GeometryChunk* chunk = MakeChunk(kList, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {0, 1, 2, 0, 1, 9}, 2);
    // Face 0: edge 0 names face 9 of chunk 7, edge 1 face 1 of chunk 0, edge 2 none.
    chunk->SetFaceNeighborArray({0x00070009u, 0x00000001u, 0xFFFFFFFFu});
    definition.AddChunk(chunk);
    Ryn::GeometryChunk* normals = MakeChunk(kList, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {0, 1, 2, 0, 2, 1}, 2);
    normals->SetFaceNormalArray({{0, 0, 1}});  // shorter than the faces
    definition.AddChunk(normals);
    auto instance = Instance();

    ConstFaceDescriptor far;
    // The neighbour is read from the table without checking that it exists, so this succeeds and
    // the descriptor must be checked by whoever uses it next.
    ASSERT_TRUE(instance->GetFaceNeighbour(far, {instance.get(), 0, 0}, 0));
    // An entry has the chunk in its high sixteen bits and the face in its low sixteen, so
    // 0x00070009 is face 9 of chunk 7. All bits set means no neighbour.
    EXPECT_EQ(far.chunk, 7u);
    EXPECT_EQ(far.face, 9u);
    ConstFaceDescriptor near;
    ASSERT_TRUE(instance->GetFaceNeighbour(near, {instance.get(), 0, 0}, 1));
    EXPECT_EQ(near.face, 1u);
    ConstFaceDescriptor none;
    EXPECT_FALSE(instance->GetFaceNeighbour(none, {instance.get(), 0, 0}, 2));
    // A face has edges 0 to 2; edge 3 would read into the entries of the next face.
    EXPECT_FALSE(instance->GetFaceNeighbour(none, {instance.get(), 0, 0}, 3));
    EXPECT_FALSE(instance->GetFaceNeighbour(none, {instance.get(), 5, 0}, 0));   // past the table
    EXPECT_FALSE(instance->GetFaceNeighbour(none, {instance.get(), 0, 1}, 0));   // no table
    EXPECT_FALSE(instance->GetFaceNeighbour(none, {instance.get(), 0, 40}, 0));  // no chunk

    // The last descriptor would turn into the valid face 0 if its number were cut to sixteen bits,
    // so the range has to be checked at full width.
    const ConstFaceDescriptor bad[] = {
        far,                       // the file's neighbour: no chunk 7
        near,                      // face 1 names vertex 9 of three
        {instance.get(), 2, 0},    // past the indices
        {instance.get(), 1, 1},    // past the stored normals
        {instance.get(), 0x10000u, 0},
    };
    for (const ConstFaceDescriptor& face : bad) {
        SCOPED_TRACE(testing::Message() << "chunk " << face.chunk << " face " << face.face);
        Vector3 out{7, 7, 7};
        instance->GetFaceNormal(out, face);
        // For face 1 of chunk 1 the corners are good, but a chunk with stored normals does not
        // fall back to them for a face beyond its store.
        EXPECT_EQ(out, Vector3(7, 7, 7));
        if (face.chunk == 1) continue;  // chunk 1's face 1 has corners
        instance->GetFaceCentre(out, face);
        instance->GetFaceVertex(out, face, 2);
        EXPECT_EQ(out, Vector3(7, 7, 7));
    }
    EXPECT_EQ(instance->GetFaceMaterial(far), nullptr);
}

TEST(InstanceRayTriangle, MollerTrumboreCases) {
    // The cross product of the edges, (1,0,0) x (0,1,0), is (0,0,1), so a ray going down meets the
    // front.
    const Vector3 a{0, 0, 0}, b{1, 0, 0}, c{0, 1, 0};  // facing +z
    // The slanted ray drops 0.8 for each unit of length, so it reaches z = 0 after 1 / 0.8 = 1.25,
    // at x = 0.75 on the lower edge. The ray beside the triangle fails because 0.75 + 0.75 is more
    // than 1. A triangle behind the origin counts as a hit with a negative distance, so a caller
    // that wants hits ahead has to reject those itself.
    struct Case {
        const char* what;
        Ray ray;
        bool twoSided;
        bool hit;
        float distance;  // when hit
    } cases[] = {
        {"front, one-sided", {{0.25f, 0.25f, 2}, {0, 0, -1}}, false, true, 2},
        {"back, one-sided", {{0.25f, 0.25f, -2}, {0, 0, 1}}, false, false, 0},
        {"back, two-sided", {{0.25f, 0.25f, -2}, {0, 0, 1}}, true, true, 2},
        {"beside the triangle", {{0.75f, 0.75f, 2}, {0, 0, -1}}, false, false, 0},
        {"on an edge", {{0.5f, 0, 2}, {0, 0, -1}}, false, true, 2},
        {"parallel", {{0.25f, 0.25f, 2}, {1, 0, 0}}, true, false, 0},
        {"slanted", {{0, 0, 1}, {0.6f, 0, -0.8f}}, false, true, 1.25f},
        {"behind the origin", {{0.25f, 0.25f, 2}, {0, 0, 1}}, true, true, -2},
    };
    for (const Case& t : cases) {
        SCOPED_TRACE(t.what);
        // Both an input and an output: the nearest distance so far, which a closer hit replaces.
        float best = 100.0f;
        EXPECT_EQ(KorvexIndexedMeshInstance::RayTriangle(a, b, c, t.ray, t.twoSided, best), t.hit);
        if (t.hit) {
            EXPECT_NEAR(best, t.distance, 1e-5);
        }
        float nearer = 0.5f;  // a hit further than the best found keeps the best
        // The result tells whether the ray meets the triangle, not whether the distance improved,
        // so it stays true here. The hit at -2 is left out because it is below 0.5 and would
        // replace it.
        if (t.hit && t.distance > 0.5f) {
            EXPECT_TRUE(KorvexIndexedMeshInstance::RayTriangle(a, b, c, t.ray, t.twoSided, nearer));
            EXPECT_EQ(nearer, 0.5f);
        }
    }
}

TEST_F(InstanceTest, EveryTriangleRayTestFindsTheNearestFaceInFrontOfTheOrigin) {
    // Chunk 0: faces at z = 0 and z = 1; chunk 1 (two-sided, wound away): z = 3.
    definition.AddChunk(MakeChunk(kList, {{0, 0, 0}, {4, 0, 0}, {0, 4, 0}, {0, 0, 1}, {4, 0, 1}, {0, 4, 1}},
                                  {0, 1, 2, 3, 4, 5}));
    // This order of corners makes the face point down, away from the first ray, so that ray can
    // hit it because the chunk is two-sided.
    definition.AddChunk(MakeChunk(kList, {{0, 0, 3}, {0, 4, 3}, {4, 0, 3}}, {0, 1, 2}), true);
    definition.SetBox({0, 0, -1}, {4, 4, 4});
    auto instance = Instance();

    float distance = 100.0f;
    ConstFaceDescriptor face;
    // The ray starts at z = 5 and passes all three faces; the one at z = 3 is nearest, although
    // its chunk is tested last.
    ASSERT_TRUE(instance->TestCollisionGeometry({{1, 1, 5}, {0, 0, -1}}, distance, face));
    EXPECT_EQ(face.chunk, 1u);
    EXPECT_EQ(face.face, 0u);
    EXPECT_NEAR(distance, 2.0f, 1e-5);

    distance = 100.0f;
    // From z = 2 the upper face of chunk 0 is 1 away and the lower one 2, so the face number has
    // to come from the nearest hit and not from the first.
    ASSERT_TRUE(instance->TestCollisionGeometry({{1, 1, 2}, {0, 0, -1}}, distance, face));
    EXPECT_EQ(face.chunk, 0u);
    EXPECT_EQ(face.face, 1u);
    EXPECT_NEAR(distance, 1.0f, 1e-5);

    // Only the caller's nearer distance stands.
    distance = 0.5f;
    face = {};
    EXPECT_FALSE(instance->TestCollisionGeometry({{1, 1, 2}, {0, 0, -1}}, distance, face));
    EXPECT_EQ(distance, 0.5f);

    // Inside the box between the faces, looking up: chunk 1 is 2.5 ahead;
    // the faces below lie behind the origin and do not count.
    distance = 100.0f;
    // The face at z = 1 is just 0.5 ahead, but the ray meets its back and chunk 0 is one-sided, so
    // the hit at z = 3 is the one that counts.
    ASSERT_TRUE(instance->TestCollisionGeometry({{1, 1, 0.5f}, {0, 0, 1}}, distance, face));
    EXPECT_EQ(face.chunk, 1u);
    EXPECT_NEAR(distance, 2.5f, 1e-5);
    distance = 100.0f;
    // The origin is inside the box, which reaches z = 4, so the box test passes and the triangles
    // decide: the last face is 0.5 behind.
    EXPECT_FALSE(instance->TestCollisionGeometry({{1, 1, 3.5f}, {0, 0, 1}}, distance, face));
    EXPECT_EQ(distance, 100.0f);

    // Missing the box misses everything.
    EXPECT_FALSE(instance->TestCollisionGeometry({{9, 9, 5}, {0, 0, -1}}, distance, face));
}

// The every-triangle test reads three indices a face whatever the primitive:
// a strip's or fan's face count asks for more than its indices hold.
TEST_F(InstanceTest, EveryTriangleRayTestReadsOnlyTheIndicesAChunkHas) {
    for (uint32_t primitive : {kStrip, kFan}) {
        SCOPED_TRACE(primitive);
        // A definition for each round, so that each primitive is tested alone; it is declared
        // before the instance, which therefore goes first.
        TestDefinition local{kernel.GetMaterialManager()};
        // Six indices of storage, four in use: the last two (3, 4, 5 as a
        // list face) would make a triangle under the ray.
        Ryn::GeometryChunk* chunk = MakeChunk(
            primitive, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {4, 0, 1}, {0, 4, 1}}, {0, 1, 2, 3, 4, 5}, 2);
        // The indices stay in storage but the count in use drops to four, enough for two strip or
        // fan faces but for one face of three separate indices.
        ASSERT_TRUE(chunk->SetIndexCount(4));
        local.AddChunk(chunk);
        local.SetBox({0, 0, -1}, {4, 4, 4});
        KorvexIndexedMeshInstance instance(&kernel);
        instance.SetDefinition(&local);
        float distance = 100.0f;
        ConstFaceDescriptor face;
        // The first three indices make a triangle that the ray at (2, 1) misses. Reading on to 3,
        // 4, 5 would give a triangle it hits, since 2/4 + 1/4 is less than 1, so a hit here means
        // that the index count was ignored.
        EXPECT_FALSE(instance.TestCollisionGeometry({{2, 1, 5}, {0, 0, -1}}, distance, face));
        EXPECT_EQ(distance, 100.0f);
    }
}

// A resource with nothing to load, used to watch how an instance locks and unlocks what it was
// made from.
class HeldResource : public Ryn::Resource {
public:
    HeldResource() : Resource(Ryn::PString("mesh.im"), nullptr) {}

protected:
    int Load() override { return 0; }
};

TEST_F(InstanceTest, WithTheDefinitionsTreeReadyARayReportsFaceZeroOfChunkZeroAtTheSegmentsParameter) {
    definition.AddChunk(MakeChunk(kList, {{0, 0, 0}, {4, 0, 0}, {0, 4, 0}}, {0, 1, 2}));
    definition.AddChunk(MakeChunk(kList, {{0, 0, 1}, {4, 0, 1}, {0, 4, 1}}, {0, 1, 2}));
    definition.SetBox({0, 0, -1}, {4, 4, 2});
    auto* resource = new HeldResource;
    auto instance = std::make_unique<KorvexIndexedMeshInstance>(&kernel);
    instance->SetResource(resource);
    instance->SetDefinition(&definition);
    // The instance holds one lock on the resource while it lives.
    EXPECT_EQ(resource->GetLockCount(), 1);

    // Without the loading system every triangle is tested: chunk 1 is nearest.
    const Ray down{{1, 1, 2}, {0, 0, -1}};
    float distance = 10000.0f;
    ConstFaceDescriptor face;
    ASSERT_TRUE(instance->TestCollisionGeometry(down, distance, face));
    EXPECT_EQ(face.chunk, 1u);
    EXPECT_NEAR(distance, 1.0f, 1e-5);

    OverlappedResourceSystem loading;
    // The tree is not there at once after the loading system starts, so the test has to wait for
    // it before comparing results.
    ASSERT_TRUE(WaitUntil([&] { return definition.GetCollisionTree() != nullptr; }));
    KXAxisBoxTreeResult expected;
    // Asks the tree itself for the segment the instance is expected to use: 5000 units along the
    // ray from its origin.
    ASSERT_TRUE(definition.GetCollisionTree()->Query(expected, down.point, down.point + down.direction * 5000.0f));
    distance = 10000.0f;
    face = {};
    ASSERT_TRUE(instance->TestCollisionGeometry(down, distance, face));
    // With the tree the descriptor no longer tells which face was hit: chunk 1 is the nearest, as
    // found above, yet chunk 0 and face 0 are reported. The distance is the part to rely on.
    EXPECT_EQ(face.chunk, 0u);
    EXPECT_EQ(face.face, 0u);
    // The tree answers with a fraction of the segment, which times its length gives the distance:
    // a hit 1 away is t = 0.0002. Rounding in so small a fraction is why the next check has a
    // wider tolerance.
    EXPECT_EQ(distance, expected.t * 5000.0f);
    EXPECT_NEAR(distance, 1.0f, 1e-3);
    // The tree's miss is the answer, with no fall-back to the triangles:
    // faces 6000 ahead lie beyond the tree's segment.
    const Ray far{{1, 1, 6000}, {0, 0, -1}};
    distance = 10000.0f;
    EXPECT_FALSE(instance->TestCollisionGeometry(far, distance, face));
    EXPECT_EQ(distance, 10000.0f);

    // Destroying the instance gives up its lock, so this has to come before the count is checked
    // and the resource released.
    instance.reset();
    EXPECT_EQ(resource->GetLockCount(), 0);
    resource->ReleaseReference();
}

// The definition hands over its oriented box as eight corners; their order
// is the definition's business, the box the instance tests rays with is not.
TEST(InstanceOrientedBox, CornersInAnyOrderGiveTheSameBox) {
    // Half extents 2, 1 and 0.5 along axes turned 45 degrees about z, centred at (10, 0, 0).
    const float h = std::sqrt(0.5f);
    const Vector3 u{h, h, 0}, v{-h, h, 0}, w{0, 0, 1}, centre{10, 0, 0};
    Vector3 corners[8];
    // The three low bits of i pick the side along u, v and w, so corner 5 is at +2 u, -1 v and
    // +0.5 w.
    for (int i = 0; i < 8; ++i)
        corners[i] = centre + u * (i & 1 ? 2.0f : -2.0f) + v * (i & 2 ? 1.0f : -1.0f) + w * (i & 4 ? 0.5f : -0.5f);
    const int orders[][8] = {{0, 1, 2, 3, 4, 5, 6, 7}, {7, 6, 5, 4, 3, 2, 1, 0}, {3, 5, 0, 6, 1, 7, 2, 4}};
    for (const auto& order : orders) {
        Vector3 shuffled[8];
        for (int i = 0; i < 8; ++i) shuffled[i] = corners[order[i]];
        const Ryn::OrientedBox box = Ryn::OrientedBox::FromCorners(shuffled);
        SCOPED_TRACE(order[0]);
        EXPECT_NEAR(box.centre.x, 10.0f, 1e-4);
        // A different corner order may put the extents on different axes, so their product, 2 * 1
        // * 0.5 = 1, is compared and not the extents one by one.
        EXPECT_NEAR(box.extents.x * box.extents.y * box.extents.z, 1.0f, 1e-4);
        // 1.5 along u lies in the turned box; (8.5, 1.5), 2.1 along v, in its axis-aligned bounds only.
        EXPECT_TRUE(box.TestCollision({centre + u * 1.5f + w * 5.0f, {0, 0, -1}}));
        EXPECT_FALSE(box.TestCollision({{8.5f, 1.5f, 5}, {0, 0, -1}}));
        EXPECT_FALSE(box.TestCollision({{10, 0, 5}, {0, 0, 1}}));  // pointing away
        EXPECT_TRUE(box.TestCollision({{10, 0, 0}, {0, 0, 1}}));   // from inside
    }
}

TEST_F(InstanceTest, ScaleDividesTheRayAndAZeroComponentMissesEverything) {
    OneTriangle();
    auto instance = Instance();
    // The reference is taken once and read after each change of scale, so SetScale has to update
    // this volume in place.
    const auto& volume = static_cast<const Ryn::ParticleVisibleBoundingBox&>(*instance->GetBoundingVolume());
    // Half of the definition's box, which is 1 by 1 by 2.
    EXPECT_EQ(volume.GetLocalVolume().extents, Vector3(0.5f, 0.5f, 1));

    instance->SetScale({2, 1, 1});
    EXPECT_TRUE(instance->IsScaled());
    EXPECT_EQ(volume.GetLocalVolume().extents, Vector3(1, 0.5f, 1));
    // The box is tested with the ray divided by the scale, the triangles with
    // the caller's ray: x = 2.5 is 1.25 in the box's frame, outside it.
    float distance = 100.0f;
    ConstFaceDescriptor face;
    EXPECT_FALSE(instance->TestCollisionGeometry({{2.5f, 0.25f, 5}, {0, 0, -1}}, distance, face));
    distance = 100.0f;
    // In the box's frame x is 0.5 / 2 = 0.25, inside. Against the triangle it stays 0.5, and 0.5 +
    // 0.25 is less than 1, so this is a hit at the caller's distance of 5.
    EXPECT_TRUE(instance->TestCollisionGeometry({{0.5f, 0.25f, 5}, {0, 0, -1}}, distance, face));
    EXPECT_NEAR(distance, 5.0f, 1e-5);

    instance->SetScale({1, 1, 1});
    EXPECT_FALSE(instance->IsScaled());
    EXPECT_EQ(volume.GetLocalVolume().extents, Vector3(0.5f, 0.5f, 1));

    // A ray cannot be divided by a zero component, so the instance reports a miss before any box
    // or triangle is tested, although this ray would hit at scale 1.
    instance->SetScale({1, 0, 1});
    distance = 100.0f;
    EXPECT_FALSE(instance->TestCollisionGeometry({{0.25f, 0.25f, 5}, {0, 0, -1}}, distance, face));
    EXPECT_EQ(distance, 100.0f);
}

TEST_F(InstanceTest, CullingActivatesMaterialsAndQueuesTheInstanceUnlessFullyTransparent) {
    OneTriangle();
    // Handed on when culling activates the materials: the level goes from -1 to this 2 below.
    definition.SetMipBias(2.0f);
    auto instance = Instance();
    Ryn::ViewPort port;
    Ryn::Display& display = *kernel.GetDisplay();

    Ryn::ViewPoint hidden(display, port);
    instance->SetOpacity(0.0f);
    // The instance still shares its chunks with the definition, so an opacity set through it lands
    // on the definition's chunk.
    EXPECT_EQ(definition.chunks[0]->GetOpacity(), 0.0f);
    instance->Cull(hidden, Ryn::Matrix4::Identity());
    // A fully transparent instance still notes the frame it was culled in; it just skips the
    // materials and the queue.
    EXPECT_EQ(instance->GetLastCulledFrame(), display.GetFrameCount());
    EXPECT_TRUE(hidden.GetAdded().empty());
    EXPECT_EQ(definition.materials[0]->GetActiveMipLevel(), -1);

    // The frame count moves on, and an instance last culled in an earlier frame counts as stale
    // until it is culled again.
    display.EndFrame();
    EXPECT_TRUE(instance->IsStale(display));
    // A new view point, so its list of added instances starts empty.
    Ryn::ViewPoint shown(display, port);
    instance->SetOpacity(1.0f);
    instance->Cull(shown, Ryn::Matrix4::Identity());
    EXPECT_FALSE(instance->IsStale(display));
    ASSERT_EQ(shown.GetAdded().size(), 1u);
    EXPECT_EQ(shown.GetAdded()[0].first, instance.get());
    EXPECT_EQ(definition.materials[0]->GetActiveMipLevel(), 2);

    instance->SetScale({2, 3, 4});
    // Rendering hands the chunk to its material with a matrix that includes the scale; with an
    // identity world matrix the diagonal is the scale itself.
    instance->Render(display, port, Ryn::Matrix4::Identity());
    EXPECT_EQ(definition.materials[0]->GetCachedChunkCount(), 1u);
    const Ryn::Matrix4& drawn = definition.materials[0]->GetLastCachedMatrix();
    EXPECT_EQ(drawn.m[0][0], 2.0f);
    EXPECT_EQ(drawn.m[1][1], 3.0f);
    EXPECT_EQ(drawn.m[2][2], 4.0f);
    EXPECT_EQ(instance->GetLightingCount(), 1u);
    instance->Render(display, port, Ryn::Matrix4::Identity());
    EXPECT_EQ(instance->GetLightingCount(), 1u);  // lit once until asked again
}

TEST_F(InstanceTest, PointsNamedPBecomeReferencePointsAndOthersDoNot) {
    OneTriangle();
    // The name of the reference point ends before the colon. The first letter decides whether
    // there is one, in either case, so an empty name has to be handled too.
    definition.AddPoint("pLamp:extra", {1, 2, 3});
    definition.AddPoint("Pflag", {0, 0, 1});
    definition.AddPoint("a.door", {0, 0, 0});
    definition.AddPoint("", {0, 0, 0});
    auto instance = Instance();
    const auto& points = instance->GetReferencePoints();
    ASSERT_EQ(points.size(), 2u);
    EXPECT_EQ(points[0]->GetName(), Ryn::PString("pLamp"));
    EXPECT_EQ(points[0]->GetPosition(), (Ryn::Vector3f{1, 2, 3}));
    EXPECT_EQ(points[1]->GetName(), Ryn::PString("Pflag"));
    // The points are also attached as children of the instance.
    EXPECT_EQ(instance->GetChildren().size(), 2u);
}

TEST_F(InstanceTest, ProjectVerticesAppendsEveryVertexOnce) {
    definition.AddChunk(MakeChunk(kList, {{1, 2, 3}, {0, 0, 0}, {1, 0, 0}}, {0, 1, 2}));
    auto instance = Instance();
    // The first three numbers weigh x, y and z for u, the next three for v. Vertex (1, 2, 3)
    // therefore becomes (1 + 10, 3 + 20) = (11, 23), and y drops out.
    const float rotation[9] = {1, 0, 0, 0, 0, 1, 0, 1, 0};  // u = x, v = z
    const float offset[2] = {10, 20};
    ProjectedVertexList list;
    instance->ProjectVertices(list, rotation, offset);
    std::vector<std::pair<float, float>> got;
    for (int i = 0; i < list.Count(); ++i) got.emplace_back(list.At(i)->u, list.At(i)->v);
    // The results come in vertex order.
    EXPECT_EQ(got, (std::vector<std::pair<float, float>>{{11, 23}, {10, 20}, {11, 20}}));
}

TEST_F(InstanceTest, ReplaceTextureRefillsTheSlotsTextureByThePicturesPixelType) {
    OneTriangle();
    auto* texture = new Ryn::Texture(Ryn::PString("shed.texture"), "");
    definition.materials[0]->SetTexture(0, texture, 1.0f);
    auto instance = Instance();
    Ryn::Bitmap picture;
    ASSERT_TRUE(picture.Create(4, 2, 0xFF00FF00u));
    // Fixes the picture's pixel type, from which the display format of 1 checked below is chosen.
    ASSERT_EQ(static_cast<int>(picture.GetFormat()), 2);

    // The third argument is the chunk and the fourth the texture slot of its material.
    EXPECT_FALSE(instance->ReplaceTexture(0, 0, 0, 1, picture));  // empty slot
    EXPECT_FALSE(instance->ReplaceTexture(0, 0, 1, 0, picture));  // no chunk 1
    EXPECT_FALSE(instance->ReplaceTextureFromFile(0, 0, 0, 0, "/nonexistent/picture.tga"));
    // None of the refused calls may touch the texture, so it still has no display format.
    EXPECT_EQ(texture->GetDisplayFormat(), -1);
    EXPECT_TRUE(instance->ReplaceTexture(0, 0, 0, 0, picture));
    // The texture object stays the same and gets new contents, so the pointer the test holds sees
    // the new format and size.
    EXPECT_EQ(texture->GetDisplayFormat(), 1);
    EXPECT_EQ(texture->GetWidth(), 4);
    texture->ReleaseReference();
}

}  // namespace

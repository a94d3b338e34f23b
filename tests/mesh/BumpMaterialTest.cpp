// The bump materials through the null display's record: the passes each
// light list gets, the constants and stage set-ups of a pass, the order of
// several chunks, the gloss rule, and the material operations around them.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "mesh/KorvexBumpMaterials.h"
#include "mesh/KorvexMaterialPrograms.h"
#include "ryn/GeometryChunk.h"
#include "ryn/ViewPoint.h"

namespace {

using Ryn::Color;
using Ryn::Light;
using Ryn::PassRecord;
using Ryn::Vector4;
using S = Ryn::DisplayState;

// The expected values are products and sums of decimal fractions that floats hold inexactly, so
// components are compared within 1e-5 and not for equality.
void ExpectNear(const Vector4& got, const Vector4& want) {
    EXPECT_NEAR(got.x, want.x, 1e-5f);
    EXPECT_NEAR(got.y, want.y, 1e-5f);
    EXPECT_NEAR(got.z, want.z, 1e-5f);
    EXPECT_NEAR(got.w, want.w, 1e-5f);
}

// A register the pass did not set reads as -9 in each component. Several tests expect zeros, and a
// default of zero would let a missing constant pass for a dark one.
Vector4 Constant(const PassRecord& pass, int reg) {
    auto found = pass.pixelConstants.find(reg);
    return found == pass.pixelConstants.end() ? Vector4{-9, -9, -9, -9} : found->second;
}
Vector4 Local(const PassRecord& pass, int reg) {
    auto found = pass.vertexLocals.find(reg);
    return found == pass.vertexLocals.end() ? Vector4{-9, -9, -9, -9} : found->second;
}

// The specular of 0.5 halves the material's specular, which tells a spot's constants from those of
// the parallel light, whose specular is 1. The ambient is not set here, so a test's ambient sum
// comes from elsewhere.
Light Spot(float r, float g, float b) {
    Light light;
    light.type = Ryn::LightType::kSpot;
    light.diffuse = {r, g, b, 1};
    light.specular = {0.5f, 0.5f, 0.5f, 1};
    light.position = {0, 0, 5};
    light.direction = {0, 0, -1};
    light.spotAngle = 60.0f;
    light.range = 50.0f;
    return light;
}

// The direction has length 2, not 1, so the material has to normalise it. The ambient of 0.1 is
// added to the global ambient in the parallel pass.
Light Parallel(float r, float g, float b) {
    Light light;
    light.type = Ryn::LightType::kParallel;
    light.diffuse = {r, g, b, 1};
    light.specular = {1, 1, 1, 1};
    light.ambient = {0.1f, 0.1f, 0.1f, 1};
    light.direction = {0, 0, 2};
    return light;
}

// The translation goes into the fourth row, the layout for row vectors: a chunk's point is
// multiplied from the left. The other entries stay as the default constructor leaves them.
Ryn::Matrix4 At(float x, float y, float z) {
    Ryn::Matrix4 m;
    m.m[3][0] = x;
    m.m[3][1] = y;
    m.m[3][2] = z;
    return m;
}

// Holds one reference to each of four programs for as long as the set lives, while the programs
// member hands the same pointers to the materials. The order is parallel vertex, parallel pixel,
// spot vertex, spot pixel.
struct ProgramSet {
    Ryn::BumpPrograms programs;
    std::vector<std::unique_ptr<Ryn::Program, void (*)(Ryn::Program*)>> held;
    ProgramSet(const char* pv, const char* pp, const char* sv, const char* sp) {
        programs = {Make(pv), Make(pp), Make(sv), Make(sp)};
    }
    Ryn::Program* Make(const char* name) {
        // Programs are reference counted, so the deleter gives back the creation reference and
        // does not call delete. A lambda without captures converts to the plain function pointer
        // named in the vector's type.
        held.emplace_back(new Ryn::Program(Ryn::PString(name), ""), [](Ryn::Program* p) { p->ReleaseReference(); });
        return held.back().get();
    }
};

// Takes over the reference an object is created with, adding none, and releases it at scope end.
// The fixture's helpers return it as a temporary, which C++17 builds directly in the caller's
// variable, so one destructor runs for one reference.
template <typename T>
struct Held {
    T* object;
    explicit Held(T* made) : object(made) {}
    ~Held() {
        // Creation can yield null, as it does for counts that are too large, and then there is
        // nothing to release.
        if (object) object->ReleaseReference();
    }
    T* operator->() const { return object; }
    T& operator*() const { return *object; }
};

class BumpMaterialTest : public ::testing::Test {
protected:
    // Fog 1 and blend factors 2 and 3 are markers: a pass changes these states, and a test can
    // then tell a restored value from one that was merely reset. The global ambient differs per
    // channel so that swapped channels show.
    BumpMaterialTest() {
        display.SetState(S::kFogMode, 1);
        display.SetState(S::kBlendSource, 2);
        display.SetState(S::kBlendDestination, 3);
        display.SetGlobalAmbient({0.1f, 0.2f, 0.3f, 1});
    }
    Held<Ryn::KorvexBumpMaterial> Bump() {
        auto* m = new Ryn::KorvexBumpMaterial(&manager, nullptr, nullptr, nullptr, bump.programs);
        m->SetDisplayMaterialProperties(look);
        return Held<Ryn::KorvexBumpMaterial>(m);
    }
    Held<Ryn::KorvexBumpEnvMaterial> Env() {
        auto* m = new Ryn::KorvexBumpEnvMaterial(&manager, nullptr, nullptr, nullptr, env.programs);
        m->SetDisplayMaterialProperties(look);
        return Held<Ryn::KorvexBumpEnvMaterial>(m);
    }
    // The qualified call runs the base class's SetTexture and bypasses any override. The weight
    // stored here is one of the two inputs to the gloss strength, the other being the chunk's rust
    // age.
    Held<Ryn::KorvexBumpGlossMaterial> Gloss(float weight) {
        auto* m = new Ryn::KorvexBumpGlossMaterial(&manager, nullptr, nullptr, nullptr, gloss.programs, rust.programs);
        m->SetDisplayMaterialProperties(look);
        m->Ryn::Material::SetTexture(Ryn::kSecondTextureSlot, glossTexture.object, weight);
        return Held<Ryn::KorvexBumpGlossMaterial>(m);
    }
    // One triangle of three vertices and three indices. Its vertex data is not filled in, since
    // the tests look at recorded passes and settings and not at pixels.
    Held<Ryn::GeometryChunk> Chunk(Ryn::Material& material) {
        return Held<Ryn::GeometryChunk>(
            material.CreateGeometryChunk(3, 1, 3, 0, Ryn::ChunkFlag::kTriangleList, Ryn::StandardChunkHint(0, 0)));
    }
    const std::vector<PassRecord>& Passes() const { return display.GetPasses(); }

    // Members are destroyed in reverse order, so the program sets and the manager go before the
    // textures and the display. Materials and chunks are locals of the tests and are gone before
    // that.
    Ryn::Display display;
    Ryn::ViewPort port;
    Ryn::TextureManager textures;
    // The manager keeps working with the address of textures, so that member has to be declared
    // first.
    Ryn::MaterialManager manager{&textures};
    Held<Ryn::Texture> glossTexture{new Ryn::Texture(Ryn::PString("gloss.texture"), "")};
    // The spot entry reuses the parallel pixel program, so for this material only the vertex
    // program's name tells the two passes apart.
    ProgramSet bump{"KorvexBump_ParallelLight", "KorvexBumpMat_ParallelLight", "KorvexBump_SpotLight",
                    "KorvexBumpMat_ParallelLight"};
    ProgramSet env{"KorvexBumpEnv_ParallelLight", "KorvexBumpEnvMat_ParallelLight", "KorvexBumpEnv_SpotLight",
                   "KorvexBumpEnvMat_SpotLight"};
    ProgramSet gloss{"KorvexBumpGloss_ParallelLight", "KorvexBumpGlossMat_ParallelLight",
                     "KorvexBumpGloss_SpotLight", "KorvexBumpGlossMat_SpotLight"};
    // Has the vertex programs of the bump set but pixel programs of its own. The gloss material
    // receives this set beside its gloss set, and the gloss tests expect the names of the gloss
    // set.
    ProgramSet rust{"KorvexBump_ParallelLight", "KorvexBumpRustMat_ParallelLight", "KorvexBump_SpotLight",
                    "KorvexBumpRustMat_ParallelLight"};
    // Ambient, diffuse, specular and emissive come in this order, as the expected products below
    // show. Their values differ, so a constant made from the wrong colour does not match by
    // chance.
    Ryn::DisplayMaterial look{{0.5f, 0.5f, 0.5f, 1}, {0.8f, 0.6f, 0.4f, 0.7f}, {0.2f, 0.4f, 0.6f, 1},
                              {0.05f, 0.05f, 0.05f, 1}, 8.0f};
};

TEST_F(BumpMaterialTest, OnePassPerChunkAndOneMoreForTheBrightestSpot) {
    // The diffuse sums are 0.6 for dim and 1.1 for both bright and tie. The last two only swap red
    // and green, so adding the channels in order gives the same float and the tie is exact.
    const Light dim = Spot(0.2f, 0.2f, 0.2f), bright = Spot(0.9f, 0.1f, 0.1f), tie = Spot(0.1f, 0.9f, 0.1f),
                parallel = Parallel(1, 1, 1);
    struct Case {
        const char* name;
        Ryn::LightList lights;
        const Light* spot;  // the one the second pass uses, or none
    } cases[] = {
        {"no lights", {}, nullptr},
        {"parallel only", {&parallel}, nullptr},
        {"one spot", {&dim}, &dim},
        {"two spots: the larger diffuse sum", {&dim, &bright, &parallel}, &bright},
        {"equal sums: the first", {&bright, &tie}, &bright},
    };
    // One material and one chunk serve all the cases, so a light or state left over from an
    // earlier case would show up in a later one.
    Held<Ryn::KorvexBumpMaterial> material = Bump();
    Held<Ryn::GeometryChunk> chunk = Chunk(*material);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Without this the passes of the previous case would stay at the front of the record and
        // be checked again.
        display.ClearRecord();
        material->RenderChunk(display, port, *chunk, c.lights, At(0, 0, 10));
        // An assertion that ends the test, because the code below indexes the record by the
        // expected count.
        ASSERT_EQ(Passes().size(), c.spot ? 2u : 1u);
        const PassRecord& first = Passes()[0];
        EXPECT_EQ(first.chunk, chunk.object);
        EXPECT_EQ(first.vertexProgram, Ryn::PString("KorvexBump_ParallelLight"));
        EXPECT_EQ(first.pixelProgram, Ryn::PString("KorvexBumpMat_ParallelLight"));
        EXPECT_EQ(first.State(S::kFogMode), 1u);
        // The spot's light is added on top of what the first pass drew, hence the destination
        // factor of one. Fog is off here because adding fogged colour again would count the fog
        // twice.
        if (c.spot) {
            const PassRecord& second = Passes()[1];
            EXPECT_EQ(second.vertexProgram, Ryn::PString("KorvexBump_SpotLight"));
            EXPECT_EQ(second.State(S::kBlending), 1u);
            EXPECT_EQ(second.State(S::kBlendSource), Ryn::BlendFactor::kSourceAlpha);
            EXPECT_EQ(second.State(S::kBlendDestination), Ryn::BlendFactor::kOne);
            EXPECT_EQ(second.State(S::kFogMode), 0u);
            const Color& d = c.spot->diffuse;
            // The light's diffuse times the material's, with the material's alpha. For bright this
            // is 0.9 x 0.8 = 0.72, 0.1 x 0.6 = 0.06, 0.1 x 0.4 = 0.04 and 0.7.
            ExpectNear(Constant(second, 0), {d.r * 0.8f, d.g * 0.6f, d.b * 0.4f, 0.7f});
        }
        // The remembered settings come back, and the programs go.
        EXPECT_EQ(display.GetState(S::kBlending), 0u);
        // 2 and 3 are the fixture's markers, so these checks fail if the material resets the
        // factors to some default instead of putting back what it found.
        EXPECT_EQ(display.GetState(S::kBlendSource), 2u);
        EXPECT_EQ(display.GetState(S::kBlendDestination), 3u);
        EXPECT_EQ(display.GetState(S::kFogMode), 1u);
        EXPECT_TRUE(display.GetVertexProgram().IsEmpty());
        EXPECT_TRUE(display.GetPixelProgram().IsEmpty());
    }
}

TEST_F(BumpMaterialTest, WithoutAParallelLightThePassStillCarriesAmbientAndEmissive) {
    Held<Ryn::KorvexBumpMaterial> material = Bump();
    Held<Ryn::GeometryChunk> chunk = Chunk(*material);
    Light ambient;
    ambient.type = Ryn::LightType::kAmbient;
    // Blue is large so that the order of clamping shows: 0.5 x (0.3 + 2.0) + 0.05 = 1.2, which
    // becomes 1. Had the light sum been clamped first, the result would be 0.5 x 1 + 0.05 = 0.55.
    ambient.ambient = {0.3f, 0.2f, 2.0f, 1};
    const Ryn::LightList lights = {&ambient};
    material->RenderChunk(display, port, *chunk, lights, At(0, 0, 10));
    ASSERT_EQ(Passes().size(), 1u);
    const PassRecord& pass = Passes()[0];
    // Zero vectors are written on purpose in place of a light's direction and the viewer's
    // position. An unset register would read as -9 and fail here.
    ExpectNear(Local(pass, 7), {0, 0, 0, 0});
    ExpectNear(Local(pass, 13), {0, 0, 0, 0});
    ExpectNear(Constant(pass, 0), {0, 0, 0, 1});
    ExpectNear(Constant(pass, 2), {0, 0, 0, 1});
    // ambient x (global + light) + emissive, each clamped to 1.
    ExpectNear(Constant(pass, 1), {0.5f * 0.4f + 0.05f, 0.5f * 0.4f + 0.05f, 1.0f, 1});
}

TEST_F(BumpMaterialTest, ParallelAndSpotSetUpsInTheChunksSpace) {
    Held<Ryn::KorvexBumpMaterial> material = Bump();
    Held<Ryn::GeometryChunk> chunk = Chunk(*material);
    // The chunk turned a quarter about z and moved 10 along z; the camera
    // looks along the world's axes.
    Ryn::Matrix4 matrix = At(0, 0, 10);
    // Row 0 sends the chunk's x to world y, and row 1 sends the chunk's y to world -x. Going back,
    // a world direction along x lies along the chunk's -y.
    matrix.m[0][0] = 0, matrix.m[0][1] = 1, matrix.m[1][0] = -1, matrix.m[1][1] = 0;
    Light parallel = Parallel(0.5f, 1, 1);
    // Length 3 checks the normalising: turned into the chunk's space this is {0, -3, 0}, which
    // must arrive as {0, -1, 0}.
    parallel.direction = {3, 0, 0};
    const Light spot = Spot(1, 0.5f, 0.25f);
    // The spot stands first in the list although the parallel pass is drawn first, so the light's
    // type and not its place decides the pass.
    const Ryn::LightList lights = {&spot, &parallel};
    material->RenderChunk(display, port, *chunk, lights, matrix);
    ASSERT_EQ(Passes().size(), 2u);
    const PassRecord& first = Passes()[0];
    EXPECT_EQ(first.world, matrix);
    ExpectNear(Local(first, 7), {0, -1, 0, 0});  // world x is the chunk's -y, normalised
    // The viewer stands at the world's origin, which lies 10 behind a chunk moved to z = 10. The w
    // of 1 marks a point; without a parallel light this register is all zero.
    ExpectNear(Local(first, 13), {0, 0, -10, 1});
    // The red of the light is 0.5, so 0.5 x 0.8 = 0.4, while green and blue pass the material's
    // 0.6 and 0.4 through unchanged.
    ExpectNear(Constant(first, 0), {0.4f, 0.6f, 0.4f, 0.7f});
    ExpectNear(Constant(first, 2), {0.2f, 0.4f, 0.6f, 0.75f});
    // ambient 0.5 x (global + the parallel light's 0.1) + 0.05
    ExpectNear(Constant(first, 1), {0.05f + 0.5f * 0.2f, 0.05f + 0.5f * 0.3f, 0.05f + 0.5f * 0.4f, 1});

    const PassRecord& second = Passes()[1];
    // The turn is about z and the spot points along -z, so its direction is the same in both
    // spaces.
    ExpectNear(Local(second, 7), {0, 0, -1, 0});
    // The light is at world z = 5 and the chunk's origin at z = 10, which gives -5 in the chunk's
    // space.
    ExpectNear(Local(second, 5), {0, 0, -5, 1});
    // 0.5 is the cosine of the spot's 60 degrees, and the second component is the reciprocal of
    // its range of 50.
    ExpectNear(Local(second, 6), {0.5f, 1.0f / 50.0f, 0, 0});
    // Ambient and emissive are already in the first pass. Since the second is added to it,
    // carrying them again would double them.
    ExpectNear(Constant(second, 1), {0, 0, 0, 1});
    // The spot's specular of 0.5 halves the material's 0.2, 0.4 and 0.6.
    ExpectNear(Constant(second, 2), {0.1f, 0.2f, 0.3f, 0.75f});
    // Stage 1 holds the bump texture while drawing, and is released after.
    EXPECT_EQ(first.stageTextures[1], textures.GetSharedTexture(0));
    EXPECT_EQ(display.GetTexture(1), nullptr);
}

TEST_F(BumpMaterialTest, SeveralChunksInTheOrderOfTheirKind) {
    const Light spot = Spot(1, 1, 1);
    const Ryn::LightList lights = {&spot};
    const Ryn::LightList* lists[] = {&lights, &lights};
    const Ryn::Matrix4 a = At(0, 0, 10), b = At(0, 0, 20);
    const Ryn::Matrix4* matrices[] = {&a, &b};
    // Draws two new chunks in one call and spells the record as a string: A or B for the chunk,
    // then p or s for the parallel or spot pass. "Ap Bs " would mean chunk A's first pass, then
    // chunk B's spot pass.
    auto order = [&](Ryn::Material& material) {
        Held<Ryn::GeometryChunk> first = Chunk(material), second = Chunk(material);
        Ryn::GeometryChunk* chunks[] = {first.object, second.object};
        display.ClearRecord();
        material.RenderNumChunks(display, port, chunks, lists, matrices, 2);
        std::string out;
        // The kind of pass is read from the vertex program, because the bump material's two passes
        // share one pixel program name.
        for (const PassRecord& pass : Passes())
            out += std::string(pass.chunk == first.object ? "A" : "B") +
                   (pass.vertexProgram.View().find("Spot") != std::string_view::npos ? "s " : "p ");
        return out;
    };
    Held<Ryn::KorvexBumpMaterial> bumpMaterial = Bump();
    Held<Ryn::KorvexBumpEnvMaterial> envMaterial = Env();
    Held<Ryn::KorvexBumpGlossMaterial> glossMaterial = Gloss(1.0f);
    // Bump draws the first pass of both chunks before any spot pass. The other two materials
    // finish one chunk before they start the next.
    EXPECT_EQ(order(*bumpMaterial), "Ap Bp As Bs ");
    EXPECT_EQ(order(*envMaterial), "Ap As Bp Bs ");
    EXPECT_EQ(order(*glossMaterial), "Ap As Bp Bs ");
}

TEST_F(BumpMaterialTest, GlossPassesFollowTheRustAge) {
    const Light spot = Spot(1, 1, 1);
    const Ryn::LightList lights = {&spot};
    // The strengths follow weight x (1 - 2 x rust age): age 0.25 with weight 0.5 gives 0.5 x 0.5 =
    // 0.25. At age 0.499 the result is 0.002, which is above zero but already too faint to be
    // drawn.
    struct Case {
        float rustAge;
        float weight;
        size_t passes;
        float lerp;
    } cases[] = {{0.0f, 1.0f, 2, 1.0f},  {0.25f, 1.0f, 2, 0.5f}, {0.25f, 0.5f, 2, 0.25f},
                 {0.499f, 1.0f, 0, 0.0f}, {0.5f, 1.0f, 0, 0.0f}, {0.7f, 1.0f, 0, 0.0f},
                 {0.0f, 0.0f, 0, 0.0f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "rust " << c.rustAge << " weight " << c.weight);
        Held<Ryn::KorvexBumpGlossMaterial> material = Gloss(c.weight);
        Held<Ryn::GeometryChunk> chunk = Chunk(*material);
        // The start value of -1 makes sure that the 0 found below was written by GetProperty: a
        // chunk made by the gloss material carries the property from creation.
        float age = -1;
        ASSERT_TRUE(chunk->GetProperty(KorvexPrograms::kRustAgeProperty, age));
        EXPECT_EQ(age, 0.0f);
        chunk->SetProperty(KorvexPrograms::kRustAgeProperty, c.rustAge);
        display.ClearRecord();
        material->RenderChunk(display, port, *chunk, lights, At(0, 0, 10));
        ASSERT_EQ(Passes().size(), c.passes);
        // Checked before the cases without passes are skipped, so the material must also be
        // unchanged when nothing was drawn.
        EXPECT_EQ(material->GetDisplayMaterial(), look);  // the ambient comes back
        if (c.passes == 0) continue;
        const PassRecord& first = Passes()[0];
        const PassRecord& second = Passes()[1];
        EXPECT_EQ(first.vertexProgram, Ryn::PString("KorvexBumpGloss_ParallelLight"));
        EXPECT_EQ(first.pixelProgram, Ryn::PString("KorvexBumpGlossMat_ParallelLight"));
        EXPECT_EQ(second.pixelProgram, Ryn::PString("KorvexBumpGlossMat_SpotLight"));
        for (const PassRecord* pass : {&first, &second}) {
            ExpectNear(Constant(*pass, 2), {c.lerp, c.lerp, c.lerp, c.lerp});
            EXPECT_EQ(pass->stageTextures[3], glossTexture.object);
        }
        // Without a parallel light Specular (in 3) is dark; the white
        // ambient lights with the global ambient alone.
        ExpectNear(Constant(first, 3), {0, 0, 0, 1});
        // A white ambient gives 1 x 0.1 + 0.05 = 0.15 in red. The material's own ambient of 0.5
        // would give 0.5 x 0.1 + 0.05 = 0.1.
        ExpectNear(Constant(first, 1), {0.15f, 0.25f, 0.35f, 1});
        ExpectNear(Constant(second, 3), {0.1f, 0.2f, 0.3f, 0.75f});
        // Both factors are one here, while the bump material scales its spot pass by the source
        // alpha.
        EXPECT_EQ(second.State(S::kBlendSource), Ryn::BlendFactor::kOne);
        EXPECT_EQ(second.State(S::kBlendDestination), Ryn::BlendFactor::kOne);
    }
    // A chunk without the property counts as new.
    Held<Ryn::KorvexBumpGlossMaterial> material = Gloss(1.0f);
    // The bump material is a temporary that is released at the end of this statement, and the
    // chunk is drawn after that. Chunks of this material are created without a rust age.
    Held<Ryn::GeometryChunk> plain = Chunk(*Bump());
    display.ClearRecord();
    material->RenderChunk(display, port, *plain, lights, At(0, 0, 10));
    EXPECT_EQ(Passes().size(), 2u);
}

TEST_F(BumpMaterialTest, EnvironmentPassesClearTheReflectionStageAndTurnItsCoordinates) {
    Held<Ryn::KorvexBumpEnvMaterial> material = Env();
    Held<Ryn::GeometryChunk> chunk = Chunk(*material);
    // Stage 3 is filled beforehand, so the null recorded in the pass means the material cleared it
    // and not that it was empty anyway.
    display.SetTexture(3, glossTexture.object);
    const Light spot = Spot(1, 1, 1);
    const Ryn::LightList lights = {&spot};
    material->RenderChunk(display, port, *chunk, lights, At(0, 0, 10));
    ASSERT_EQ(Passes().size(), 2u);
    EXPECT_EQ(Passes()[0].stageTextures[3], nullptr);
    EXPECT_EQ(Passes()[0].textureTransforms[3], material->GetEnvironmentMatrix());
    EXPECT_EQ(Passes()[0].vertexProgram, Ryn::PString("KorvexBumpEnv_ParallelLight"));
    EXPECT_EQ(Passes()[1].pixelProgram, Ryn::PString("KorvexBumpEnvMat_SpotLight"));
    const Ryn::Matrix4& e = material->GetEnvironmentMatrix();
    // These entries belong to a quarter turn about the x axis: with row vectors, y goes to z and z
    // goes to -y.
    EXPECT_EQ(e.m[1][2], 1.0f);
    EXPECT_EQ(e.m[2][1], -1.0f);
    EXPECT_EQ(e.m[1][1], 0.0f);
    // Environment and gloss draw no primitive ranges; bump draws both passes over them.
    const uint16_t indices[] = {0, 1, 2};
    display.ClearRecord();
    material->RenderPrimitives(display, port, *chunk, lights, At(0, 0, 10), 3, indices, 1, 3);
    // With full weight and a chunk that has no rust age, this material would draw two passes
    // through RenderChunk. The empty record is therefore due to the primitive call and not to the
    // gloss strength.
    Gloss(1.0f)->RenderPrimitives(display, port, *chunk, lights, At(0, 0, 10), 3, indices, 1, 3);
    EXPECT_TRUE(Passes().empty());
    // The record was just found empty, so the two passes counted next are those of this call
    // without another clear.
    Bump()->RenderPrimitives(display, port, *chunk, lights, At(0, 0, 10), 3, indices, 1, 3);
    ASSERT_EQ(Passes().size(), 2u);
    for (const PassRecord& pass : Passes()) {
        EXPECT_TRUE(pass.primitives);
        EXPECT_EQ(pass.indices, (std::vector<uint16_t>{0, 1, 2}));
        EXPECT_EQ(pass.primitiveCount, 1u);
    }
}

TEST_F(BumpMaterialTest, ChunkCreationFollowsTheHint) {
    using R = Ryn::GeometryChunk::BufferRequest;
    constexpr uint32_t kValid = Ryn::StandardChunkHint::kCreationFlagsValid;
    struct Case {
        const char* name;
        uint32_t validMask, creationFlags, vertexKind, indexKind;
        // The expected requests in order. The creation flags count only with the valid mask, and 4
        // does nothing without 2. Vertex kind 1 asks for a dynamic buffer by itself, kind 2 only
        // when both flags are valid and set.
        std::vector<R> bump;
    } cases[] = {
        {"plain", 0, 0, 0, 0, {}},
        {"dynamic vertices", 0, 0, 1, 0, {{R::kVertexDynamic, 0, -2, true}}},
        {"other vertex kind, not shared", 0, 0, 2, 0, {}},
        {"dynamic indices", 0, 0, 0, 1, {{R::kIndexDynamic, 0, 0, false}}},
        {"shared with its buffers", kValid, 2 | 4, 2, 0,
         {{R::kVertexDynamic, 0, -2, true}, {R::kVertexShared, 0, 0, false}}},
        {"shared alone gets shared buffers", kValid, 2, 0, 0, {{R::kVertexShared, 0, 0, false}}},
        {"flags not valid", 0, 2 | 4, 2, 0, {}},
        {"shared buffers alone", kValid, 4, 2, 0, {}},
    };
    Held<Ryn::KorvexBumpMaterial> bumpMaterial = Bump();
    Held<Ryn::KorvexBumpEnvMaterial> envMaterial = Env();
    Held<Ryn::KorvexBumpGlossMaterial> glossMaterial = Gloss(1.0f);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new hint per case, so the fields not listed in the table keep the constructor's values
        // and nothing carries over.
        Ryn::StandardChunkHint hint(0, 0);
        hint.validMask = c.validMask;
        hint.creationFlags = c.creationFlags;
        hint.vertexBufferKind = c.vertexKind;
        hint.indexBufferKind = c.indexKind;
        Held<Ryn::GeometryChunk> chunk(bumpMaterial->CreateGeometryChunk(4, 2, 6, 0, Ryn::ChunkFlag::kTriangleList, hint));
        ASSERT_NE(chunk.object, nullptr);
        EXPECT_EQ(chunk->GetVertexTypeID(), Ryn::PackedVertexPNTA::kTypeID);
        EXPECT_EQ(chunk->GetVertexCount(), 4u);
        EXPECT_EQ(chunk->GetIndexCount(), 6u);
        EXPECT_EQ(chunk->GetBufferRequests(), c.bump);
        // Left without a value because the call must fail and the variable is not read afterwards.
        float age;
        EXPECT_FALSE(chunk->GetProperty(KorvexPrograms::kRustAgeProperty, age));
        // Environment and gloss chunks make the same requests as bump and then one more for the
        // shared second stream. The vectors are compared in order, so that request has to come
        // last.
        std::vector<R> second = c.bump;
        second.push_back({R::kVertexShared, 0, -3, false});
        for (Ryn::Material* m : {static_cast<Ryn::Material*>(envMaterial.object), static_cast<Ryn::Material*>(glossMaterial.object)}) {
            Held<Ryn::GeometryChunk> other(m->CreateGeometryChunk(4, 2, 6, 0, Ryn::ChunkFlag::kTriangleList, hint));
            EXPECT_EQ(other->GetBufferRequests(), second);
        }
    }
    // A chunk skinned in software takes arrays of its own: no shared second stream.
    Ryn::StandardChunkHint skinned(0, Ryn::StandardChunkHint::kBlendWeights | Ryn::StandardChunkHint::kSoftwareAnimation);
    Held<Ryn::GeometryChunk> own(envMaterial->CreateGeometryChunk(4, 2, 6, 0, Ryn::ChunkFlag::kTriangleList, skinned));
    ASSERT_NE(own.object, nullptr);
    // Establishes first that the chunk has arrays of its own. Only then does the empty request
    // list below show the rule for such chunks.
    ASSERT_NE(own->GetFlags() & Ryn::ChunkFlag::kUnsharedArrays, 0u);
    EXPECT_TRUE(own->GetBufferRequests().empty());
    // Counts beyond a chunk's bound make none.
    EXPECT_EQ(bumpMaterial->CreateGeometryChunk(Ryn::CountedBlock::kMaxEntries + 1, 0, 0, 0, 4, skinned), nullptr);
}

TEST_F(BumpMaterialTest, LoadStateNeedsTheBumpAndSecondTextures) {
    Ryn::MaterialManager bare(nullptr);  // no texture manager: no shared texture to start with
    Held<Ryn::KorvexBumpMaterial> b(new Ryn::KorvexBumpMaterial(&bare, nullptr, nullptr, nullptr, bump.programs));
    Held<Ryn::KorvexBumpEnvMaterial> e(new Ryn::KorvexBumpEnvMaterial(&bare, nullptr, nullptr, nullptr, env.programs));
    for (Ryn::Material* m : {static_cast<Ryn::Material*>(b.object), static_cast<Ryn::Material*>(e.object)}) {
        // The material is told it is loaded, yet IsLoaded still answers that it waits: the
        // textures are looked at whatever state was set.
        m->SetLoadState(Ryn::MaterialLoadState::kLoaded);
        EXPECT_EQ(m->IsLoaded(), Ryn::LoadState::kWaitingForTextures);
        EXPECT_EQ(m->SetTexture(Ryn::kBumpTextureSlot, glossTexture.object, 1.0f), Ryn::kMaterialOk);
    }
    // Both materials now have their bump texture. That completes the bump material, while the
    // environment material goes on waiting for its second one.
    EXPECT_EQ(b->IsLoaded(), Ryn::LoadState::kLoaded);
    EXPECT_EQ(e->IsLoaded(), Ryn::LoadState::kWaitingForTextures);
    EXPECT_EQ(e->SetTexture(Ryn::kSecondTextureSlot, glossTexture.object, 0.5f), Ryn::kMaterialOk);
    EXPECT_EQ(e->IsLoaded(), Ryn::LoadState::kLoaded);
    // Without a bump texture the display's stage 1 is cleared.
    Held<Ryn::KorvexBumpMaterial> none(new Ryn::KorvexBumpMaterial(&bare, nullptr, nullptr, nullptr, bump.programs));
    // Puts a texture on the stage first, so that finding null afterwards proves the clearing.
    display.SetTexture(1, glossTexture.object);
    none->SetDisplayState(display);
    EXPECT_EQ(display.GetTexture(1), nullptr);
}

TEST_F(BumpMaterialTest, AFailedTextureLoadKeepsTheOldTexture) {
    Held<Ryn::KorvexBumpGlossMaterial> material = Gloss(0.5f);
    Ryn::Texture* bumpTexture = material->GetTexture(Ryn::kBumpTextureSlot);
    ASSERT_EQ(bumpTexture, textures.GetSharedTexture(0));
    // Given a definite value up front, so the check after the refused calls can tell that they
    // left the hint alone as well.
    material->SetAlphaHint(Ryn::AlphaHint::kOpaque);
    for (int slot : {Ryn::kBumpTextureSlot, Ryn::kSecondTextureSlot})
        EXPECT_EQ(material->SetTexture(slot, nullptr, Ryn::PString("missing.texture"), 1.0f), Ryn::kMaterialUnknown);
    // The overload that takes a texture pointer refuses null in the same way as the one that fails
    // to load by name.
    EXPECT_EQ(material->SetTexture(Ryn::kBumpTextureSlot, nullptr, 1.0f), Ryn::kMaterialUnknown);
    EXPECT_EQ(material->GetTexture(Ryn::kBumpTextureSlot), bumpTexture);
    EXPECT_EQ(material->GetTexture(Ryn::kSecondTextureSlot), glossTexture.object);
    EXPECT_EQ(material->GetTextureWeight(Ryn::kSecondTextureSlot), 0.5f);
    EXPECT_EQ(material->GetAlphaHint(), Ryn::AlphaHint::kOpaque);
    // Other slots answer as the base does.
    EXPECT_EQ(material->SetTexture(0, nullptr, Ryn::PString("missing.texture"), 1.0f),
              Ryn::kMaterialTextureNotFound);
    // The environment and gloss materials are opaque; bump asks its base.
    material->SetAlphaHint(Ryn::AlphaHint::kUnknown);
    // The material's diffuse alpha is 0.7, which makes the bump material below blended. The gloss
    // material answers opaque in spite of it.
    material->CacheAlphaHint();
    EXPECT_EQ(material->GetAlphaHint(), Ryn::AlphaHint::kOpaque);
    Held<Ryn::KorvexBumpMaterial> b = Bump();  // diffuse alpha 0.7
    b->CacheAlphaHint();
    EXPECT_EQ(b->GetAlphaHint(), Ryn::AlphaHint::kBlended);
}

TEST_F(BumpMaterialTest, EqualityAndClones) {
    // The registered function builds the clone's class with this fixture's programs. It captures
    // the fixture, which is valid for as long as the manager can call it because the manager is a
    // member.
    manager.RegisterKind("tbumpenv", [this](Ryn::MaterialManager& m, const Ryn::PString&) -> Ryn::Material* {
        return new Ryn::KorvexBumpEnvMaterial(&m, nullptr, nullptr, nullptr, env.programs);
    });
    Held<Ryn::KorvexBumpEnvMaterial> material = Env();
    Ryn::Matrix4 turned = At(1, 2, 3);
    material->SetEnvironmentMatrix(turned);
    material->SetTexture(Ryn::kSecondTextureSlot, glossTexture.object, 0.25f);
    Held<Ryn::Material> copy(material->Clone());
    // The cast proves that the clone has the same class and not just the same base state. From
    // here on the local name hides the fixture's program set.
    auto* env = dynamic_cast<Ryn::KorvexBumpEnvMaterial*>(copy.object);
    ASSERT_NE(env, nullptr);
    EXPECT_EQ(env->GetEnvironmentMatrix(), turned);
    EXPECT_EQ(env->GetTexture(Ryn::kSecondTextureSlot), glossTexture.object);
    EXPECT_EQ(env->GetTextureWeight(Ryn::kSecondTextureSlot), 0.25f);
    EXPECT_TRUE(material->Equals(*env));
    // Only the weight changes, from 0.25 to 0.5, with the texture the same; that alone must make
    // the two unequal.
    env->SetTexture(Ryn::kSecondTextureSlot, glossTexture.object, 0.5f);
    EXPECT_FALSE(material->Equals(*env));
    // Another class with the same base state is not equal.
    Held<Ryn::KorvexBumpMaterial> a = Bump(), b = Bump();
    EXPECT_TRUE(a->Equals(*b));
    // Gets the same colours and the same bump texture as the materials above, so its class is the
    // only difference left for Equals to find.
    Held<Ryn::Material> plain(new Ryn::OneTextureMaterial(&manager, Ryn::PString("tbumptex"), nullptr, nullptr, nullptr));
    plain->SetDisplayMaterialProperties(look);
    plain->SetTexture(Ryn::kBumpTextureSlot, textures.GetSharedTexture(0), 1.0f);
    EXPECT_TRUE(plain->Equals(*a));  // the base compares state alone
    // Equality depends on which side is asked: the bump material also requires the other object to
    // be of its class.
    EXPECT_FALSE(a->Equals(*plain));
}

}  // namespace

// The fixed-function materials drawn into the null display's record: the
// passes, stage set-ups, constants and states each leaves.
#include <gtest/gtest.h>

#include "mesh/KorvexMaterialPrograms.h"
#include "mesh/KorvexMaterials.h"
#include "mesh/MaterialPluginFixture.h"
#include "ryn/Resource.h"
#include "ryn/GeometryChunk.h"
#include "ryn/Texture.h"
#include "ryn/ViewPoint.h"
#include "support/ScratchFile.h"
#include "support/TextureBytes.h"

namespace {

using KorvexPrograms::CombinerSetup;
using Ryn::DisplayState;

// The fixture owns one texture, a view, a world matrix and an empty light list, which the tests
// pass to materials they look up by name. Materials and chunks come back with a reference that the
// test has to release before TearDown.
class FixedFunctionMaterialTest : public PluginKernelFixture {
protected:
    void SetUp() override {
        PluginKernelFixture::SetUp();
        texture_ = new Ryn::Texture(Ryn::PString("bitmap"), "");
        // A translation of 10 makes this differ from an identity matrix, so comparing a recorded
        // world matrix with it proves that the caller's matrix was passed on.
        matrix_.m[3][0] = 10.0f;
    }
    void TearDown() override {
        // Gives up the fixture's own reference, after the test has released the materials that
        // shared the texture, and before the base takes down the kernel.
        texture_->ReleaseReference();
        PluginKernelFixture::TearDown();
    }

    // A material of the kind with the texture in slot 0 at the weight.
    template <typename M>
    M* Made(const char* name, float weight = 1.0f) {
        // The cast gives null both for a failed lookup and for a material of another class. ASSERT
        // macros need a function returning void, so the failure is reported with EXPECT and the
        // caller has to stop on null itself.
        auto* material = dynamic_cast<M*>(Lookup(name));
        EXPECT_NE(material, nullptr) << name;
        if (material) material->SetTexture(0, texture_, weight);
        return material;
    }
    // The default hint asks for vertex mode 1, the first argument of a hint; tests that care about
    // the layout pass their own.
    static Ryn::GeometryChunk* Chunk(Ryn::Material& material, const Ryn::StandardChunkHint& hint = {1, 0}) {
        return material.CreateGeometryChunk(3, 1, 3, 1, Ryn::ChunkFlag::kTriangleList, hint);
    }
    // Needs a pass in the record, since EXPECT reports a wrong count but does not stop back(). The
    // reference points into the display's record, so use it before the record is cleared or drawn
    // into again.
    const Ryn::PassRecord& OnlyPass() {
        EXPECT_EQ(GetDisplay().GetPassCount(), 1u);
        return GetDisplay().GetPasses().back();
    }

    Ryn::Texture* texture_ = nullptr;
    Ryn::ViewPort viewPort_;
    Ryn::Matrix4 matrix_;
    Ryn::LightList lights_;
};

TEST_F(FixedFunctionMaterialTest, GlossRustDrawsAGlossOrARustPassByRustAge) {
    struct Case {
        float rustAge;
        // Becomes the weight of the texture in slot 0.
        float glossWeight;
        bool glossPass;
        float constant;  // gloss for the gloss pass, rust alpha for the rust pass
    };
    // Below age 0.5, with a weight above zero, the gloss pass is due and its constant is the
    // weight times (1 - 2 * age): 0.8 * (1 - 0.5) = 0.4. Otherwise the rust pass is due with alpha
    // 2 * age - 1: age 0.75 gives 0.5. In the last row that would be -1, and the expected alpha
    // stops at 0. Age 0.5 itself belongs to the rust pass.
    const Case cases[] = {
        {0.0f, 1.0f, true, 1.0f},   {0.25f, 0.8f, true, 0.4f},  {0.5f, 1.0f, false, 0.0f},
        {0.75f, 1.0f, false, 0.5f}, {1.0f, 1.0f, false, 1.0f}, {0.0f, 0.0f, false, 0.0f},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "rust age " << c.rustAge << ", weight " << c.glossWeight);
        // OnlyPass counts the whole record, so the passes of the previous case have to go first.
        GetDisplay().ClearRecord();
        // A new name for each case, so that no round depends on what looking up a used name
        // returns.
        const std::string name = "m" + std::to_string(n++) + ".m.tglossrust";
        auto* material = Made<Ryn::KorvexGlossRustMaterial>(name.c_str(), c.glossWeight);
        ASSERT_NE(material, nullptr);
        Ryn::DisplayMaterial colours;
        // Ambient and specular get different values, so the comparison after the draw notices if
        // either is left changed or takes the other's value.
        colours.ambient = {0.5f, 0.5f, 0.5f, 1};
        colours.specular = {0.8f, 0.8f, 0.8f, 1};
        material->SetDisplayMaterialProperties(colours);
        Ryn::GeometryChunk* chunk = Chunk(*material);
        ASSERT_NE(chunk, nullptr);
        // The age belongs to the chunk, not to the material, so chunks of one material can rust at
        // different rates. SetProperty must find the property already there, put in when the
        // material made the chunk.
        ASSERT_TRUE(chunk->SetProperty(KorvexPrograms::kRustAgeProperty, c.rustAge));

        material->RenderChunk(GetDisplay(), viewPort_, *chunk, lights_, matrix_);
        const Ryn::PassRecord& pass = OnlyPass();
        EXPECT_EQ(pass.chunk, chunk);
        EXPECT_TRUE(pass.world == matrix_);
        EXPECT_EQ(pass.stageTextures[0], texture_);
        EXPECT_EQ(pass.stageTextures[1], texture_);
        // A state block holds two combiner set-ups. The pass decides the first one on both stages,
        // while the second one on stage 1 is D either way.
        const CombinerSetup first = c.glossPass ? CombinerSetup::A : CombinerSetup::E;
        const CombinerSetup second = c.glossPass ? CombinerSetup::C : CombinerSetup::G;
        ASSERT_NE(pass.stateBlocks[0], nullptr);
        ASSERT_NE(pass.stateBlocks[1], nullptr);
        EXPECT_TRUE(pass.stateBlocks[0]->GetFirst() == KorvexPrograms::Combiner(first));
        EXPECT_TRUE(pass.stateBlocks[1]->GetFirst() == KorvexPrograms::Combiner(second));
        EXPECT_TRUE(pass.stateBlocks[1]->GetSecond() == KorvexPrograms::Combiner(CombinerSetup::D));
        if (c.glossPass) {
            EXPECT_EQ(pass.texGen[1], Ryn::TexGen::kSphereMap);
            // The gloss goes into the colour and the alpha of both stage constants; red stands for
            // the colour here.
            for (int stage : {0, 1}) {
                const Ryn::Color k = pass.stageConstants[stage];
                EXPECT_FLOAT_EQ(k.r, c.constant);
                EXPECT_FLOAT_EQ(k.a, c.constant);
            }
        } else {
            // Just the alpha is compared, since the colour of the rust constant depends on the
            // lighting and has a test of its own.
            for (int stage : {0, 1}) EXPECT_FLOAT_EQ(pass.stageConstants[stage].a, c.constant);
        }
        // Drawing gives back what it changed.
        EXPECT_TRUE(material->GetDisplayMaterial() == colours);
        EXPECT_EQ(GetDisplay().GetAppliedStateBlock(0), nullptr);
        EXPECT_EQ(GetDisplay().GetAppliedStateBlock(1), nullptr);
        // Stage 1 has to be cleared as well: a sphere map or texture left there would still be set
        // when the next material draws.
        EXPECT_EQ(GetDisplay().GetTexGen(1), Ryn::TexGen::kNone);
        EXPECT_EQ(GetDisplay().GetTexture(1), nullptr);
        chunk->ReleaseReference();
        material->ReleaseReference();
    }
}

TEST_F(FixedFunctionMaterialTest, TheRustColourIsTheAmbientLitByTheGlobalAndTheLightsAmbientClamped) {
    // A weight of zero rules out the gloss pass, whatever the age.
    auto* material = Made<Ryn::KorvexGlossRustMaterial>("a.m.tglossrust", 0.0f);
    ASSERT_NE(material, nullptr);
    Ryn::DisplayMaterial colours;
    colours.ambient = {0.5f, 0.4f, 1.0f, 1};
    material->SetDisplayMaterialProperties(colours);
    GetDisplay().SetGlobalAmbient({0.25f, 0.5f, 0.75f, 1});
    Ryn::Light ambient, parallel;
    ambient.type = Ryn::LightType::kAmbient;
    ambient.ambient = {0.25f, 0.25f, 0.5f, 1};
    // This light's ambient is in red alone. If lights of this type were left out of the sum, red
    // would come to 0.5 * 0.5 instead of 0.5 * 0.75.
    parallel.type = Ryn::LightType::kParallel;
    parallel.ambient = {0.25f, 0.0f, 0.0f, 1};
    // The list holds pointers to the two locals, so it is good for draws within this test; the
    // next test gets a new fixture with an empty list.
    lights_ = {&ambient, &parallel};
    Ryn::GeometryChunk* chunk = Chunk(*material);
    ASSERT_TRUE(chunk->SetProperty(KorvexPrograms::kRustAgeProperty, 0.9f));
    material->RenderChunk(GetDisplay(), viewPort_, *chunk, lights_, matrix_);
    const Ryn::Color rust = OnlyPass().stageConstants[0];
    // The light is summed before it is multiplied by the material's ambient: red 0.25 + 0.25 +
    // 0.25 = 0.75, green 0.5 + 0.25 + 0 = 0.75, blue 0.75 + 0.5 + 0 = 1.25. The clamp applies to
    // the sum, not to the product.
    EXPECT_FLOAT_EQ(rust.r, 0.5f * 0.75f);
    EXPECT_FLOAT_EQ(rust.g, 0.4f * 0.75f);
    EXPECT_FLOAT_EQ(rust.b, 1.0f * 1.0f);  // 1.25 clamped
    // From the age of 0.9: 2 * 0.9 - 1 = 0.8, with a tolerance because 0.9 has no exact float.
    EXPECT_NEAR(rust.a, 0.8f, 1e-6f);
    chunk->ReleaseReference();
    material->ReleaseReference();
}

TEST_F(FixedFunctionMaterialTest, GlossRustWithoutTextureDrawsNothingAndItsChunksCarryARustAge) {
    // Looked up directly, because Made would put a texture into slot 0.
    auto* material = dynamic_cast<Ryn::KorvexGlossRustMaterial*>(Lookup("a.m.tglossrust"));
    ASSERT_NE(material, nullptr);
    Ryn::GeometryChunk* chunk = Chunk(*material);
    // Starts at a value no new chunk has, so reading 0 afterwards shows that GetProperty wrote it.
    float age = -1.0f;
    EXPECT_TRUE(chunk->GetProperty(KorvexPrograms::kRustAgeProperty, age));
    EXPECT_EQ(age, 0.0f);
    using Request = Ryn::GeometryChunk::BufferRequest;
    EXPECT_EQ(chunk->GetBufferRequests(), (std::vector<Request>{{Request::kVertexShared, 0, -3, false}}));
    material->RenderChunk(GetDisplay(), viewPort_, *chunk, lights_, matrix_);
    EXPECT_EQ(GetDisplay().GetPassCount(), 0u);
    chunk->ReleaseReference();
    material->ReleaseReference();
}

TEST_F(FixedFunctionMaterialTest, NoFogDrawsWithoutFogAndBlendsUnlessItsFlagsKeepTheDisplays) {
    // The three rounds are: set the material's own blending, keep the display's, and keep it while
    // also drawing both sides.
    for (const uint32_t flags : {0u, Ryn::MaterialFlag::kKeepBlending,
                                 Ryn::MaterialFlag::kKeepBlending | Ryn::MaterialFlag::kTwoSided}) {
        SCOPED_TRACE(flags);
        GetDisplay().ClearRecord();
        // The display's values differ from the material's in every state compared: fog 3 against
        // 0, blending 0 against 1, source 1 against 4, destination 0 against 1. A state that is
        // not set for the pass, or not put back after it, therefore shows.
        GetDisplay().SetState(DisplayState::kFogMode, 3);
        GetDisplay().SetState(DisplayState::kBlending, 0);
        GetDisplay().SetState(DisplayState::kBlendSource, 1);
        GetDisplay().SetState(DisplayState::kBlendDestination, 0);
        const std::string name = "n" + std::to_string(flags) + ".m.nofogtex";
        auto* material = Made<Ryn::KorvexNoFogMaterial>(name.c_str());
        ASSERT_NE(material, nullptr);
        material->SetFlags(flags);
        material->SetBlendFunction(4, 1);
        Ryn::GeometryChunk* chunk = Chunk(*material);
        material->RenderChunk(GetDisplay(), viewPort_, *chunk, lights_, matrix_);

        const Ryn::PassRecord& pass = OnlyPass();
        EXPECT_EQ(pass.State(DisplayState::kFogMode), 0u);
        // Cull mode 0 draws both sides; a one-sided material draws with mode 1.
        EXPECT_EQ(pass.State(DisplayState::kCullMode), (flags & Ryn::MaterialFlag::kTwoSided) ? 0u : 1u);
        EXPECT_EQ(pass.stageTextures[0], texture_);
        // With the keep flag the blend function given to the material is ignored, and the pass
        // shows the 0, 1, 0 set on the display above.
        const bool keep = (flags & Ryn::MaterialFlag::kKeepBlending) != 0;
        EXPECT_EQ(pass.State(DisplayState::kBlending), keep ? 0u : 1u);
        EXPECT_EQ(pass.State(DisplayState::kBlendSource), keep ? 1u : 4u);
        EXPECT_EQ(pass.State(DisplayState::kBlendDestination), keep ? 0u : 1u);
        // Afterwards the display is as before, culling back on.
        EXPECT_EQ(GetDisplay().GetState(DisplayState::kFogMode), 3u);
        EXPECT_EQ(GetDisplay().GetState(DisplayState::kBlending), 0u);
        EXPECT_EQ(GetDisplay().GetState(DisplayState::kBlendSource), 1u);
        EXPECT_EQ(GetDisplay().GetState(DisplayState::kBlendDestination), 0u);
        EXPECT_EQ(GetDisplay().GetState(DisplayState::kCullMode), 1u);
        chunk->ReleaseReference();
        material->ReleaseReference();
    }
}

TEST_F(FixedFunctionMaterialTest, OneTextureWithoutAlphaIsOpaqueInColourMaterialModeWithItsStageSetUp) {
    auto* material = Made<Ryn::KorvexOneTexNoAlphaMaterial>("a.m.tonetexnoalpha");
    ASSERT_NE(material, nullptr);
    Ryn::DisplayMaterial translucent;
    // Half-transparent diffuse would be a reason to call the material translucent; this class has
    // to answer opaque all the same.
    translucent.diffuse.a = 0.5f;
    material->SetDisplayMaterialProperties(translucent);
    // Wipes the hint, so the opaque answer below has to come from CacheAlphaHint and not from an
    // earlier call.
    material->SetAlphaHint(Ryn::AlphaHint::kUnknown);
    material->CacheAlphaHint();
    EXPECT_EQ(material->GetAlphaHint(), Ryn::AlphaHint::kOpaque);
    // Both settings are the opposite of what the display has outside the draw, so the pass shows
    // that they were applied and the checks after it that they were undone.
    material->SetDepthWrite(false);
    material->SetAlphaTest(true);
    GetDisplay().SetState(DisplayState::kAlphaTest, 0);

    Ryn::GeometryChunk* chunk = Chunk(*material);
    material->RenderChunk(GetDisplay(), viewPort_, *chunk, lights_, matrix_);
    const Ryn::PassRecord& pass = OnlyPass();
    EXPECT_EQ(pass.State(DisplayState::kColorMaterial), Ryn::KorvexOneTexNoAlphaMaterial::kColorMaterialMode);
    EXPECT_EQ(pass.State(DisplayState::kDepthWrite), 0u);
    EXPECT_EQ(pass.State(DisplayState::kAlphaTest), 1u);
    ASSERT_NE(pass.stateBlocks[0], nullptr);
    EXPECT_TRUE(pass.stateBlocks[0]->GetFirst() == KorvexPrograms::Combiner(CombinerSetup::A));
    EXPECT_TRUE(pass.world == matrix_);
    EXPECT_EQ(GetDisplay().GetState(DisplayState::kColorMaterial), 0u);
    EXPECT_EQ(GetDisplay().GetState(DisplayState::kDepthWrite), 1u);
    EXPECT_EQ(GetDisplay().GetState(DisplayState::kAlphaTest), 0u);
    EXPECT_EQ(GetDisplay().GetAppliedStateBlock(0), nullptr);
    chunk->ReleaseReference();
    material->ReleaseReference();
}

TEST_F(FixedFunctionMaterialTest, OneTextureWithoutAlphaStaysOpaqueWhenItsTextureIsLoadedByName) {
    const ScratchFile scratch("korvex-fixed-function-body.texture");
    const std::string& file = scratch.Path();
    texbytes::WriteFile(file, texbytes::CompiledTexture());
    // A database that knows a single name and maps it to the scratch file, so SetTexture by name
    // takes its loading path without a real resource tree.
    struct : Ryn::ResourceDatabase {
        std::string path;
        bool FindFile(std::string_view name, std::string* realPath) const override {
            if (name != "body.texture") return false;
            *realPath = path;
            return true;
        }
    } database;
    database.path = file;
    auto* material = Made<Ryn::KorvexOneTexNoAlphaMaterial>("a.m.tonetexnoalpha");
    ASSERT_NE(material, nullptr);
    EXPECT_EQ(material->GetAlphaHint(), Ryn::AlphaHint::kOpaque);
    // Loading a texture could have the hint worked out again from the picture, so it is checked
    // after each slot.
    for (int slot : {0, 1}) {
        ASSERT_EQ(material->SetTexture(slot, &database, Ryn::PString("body.texture"), 1.0f), Ryn::kMaterialOk);
        EXPECT_EQ(material->GetAlphaHint(), Ryn::AlphaHint::kOpaque) << slot;
    }
    Ryn::Material* copy = material->Clone();
    // The copy comes back as a plain Material, so it is cast to ask the concrete class for its
    // hint.
    EXPECT_EQ(dynamic_cast<Ryn::KorvexOneTexNoAlphaMaterial*>(copy)->GetAlphaHint(), Ryn::AlphaHint::kOpaque);
    copy->ReleaseReference();
    material->ReleaseReference();
}

TEST_F(FixedFunctionMaterialTest, OneTextureWithoutAlphaLaysOutChunksByItsCreationHint) {
    auto* material = Made<Ryn::KorvexOneTexNoAlphaMaterial>("a.m.tonetexnoalpha");
    ASSERT_NE(material, nullptr);
    using Request = Ryn::GeometryChunk::BufferRequest;
    struct Case {
        uint32_t validMask, creationFlags, vertexMode, indexMode;
        uint32_t vertexType;
        std::vector<Request> requests;
    };
    // The creation flags count when the valid mask is 1: the first row has flags 7 under mask 0
    // and still gets the PNT layout with no requests, while flags 1 under mask 1 gives PCT and a
    // shared vertex request. Vertex mode 2 leads to requests with flags 2 but to none with flags
    // 0. Index mode 1 adds a dynamic index request in both rows that have it.
    const Case cases[] = {
        {0, 7, 0, 0, Ryn::PackedVertexPNT::kTypeID, {}},
        {1, 1, 0, 0, Ryn::PackedVertexPCT::kTypeID, {{Request::kVertexShared, 0, 0, false}}},
        {1, 2, 2, 1, Ryn::PackedVertexPNT::kTypeID,
         {{Request::kVertexDynamic, 0, -2, true}, {Request::kVertexShared, 0, 0, false}, {Request::kIndexDynamic, 0, 0, false}}},
        {1, 0, 2, 0, Ryn::PackedVertexPNT::kTypeID, {}},
        {0, 0, 1, 1, Ryn::PackedVertexPNT::kTypeID, {{Request::kVertexDynamic, 0, -2, true}, {Request::kIndexDynamic, 0, 0, false}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.validMask << "/" << c.creationFlags << "/" << c.vertexMode);
        Ryn::StandardChunkHint hint(c.vertexMode, 0);
        hint.indexBufferKind = c.indexMode;
        hint.validMask = c.validMask;
        hint.creationFlags = c.creationFlags;
        // One material serves all the rows, so the layout has to follow the hint of each chunk and
        // not what an earlier chunk was given.
        Ryn::GeometryChunk* chunk = Chunk(*material, hint);
        ASSERT_NE(chunk, nullptr);
        EXPECT_EQ(chunk->GetVertexTypeID(), c.vertexType);
        // A separate normal array even where the layout has none.
        EXPECT_NE(chunk->GetVector3Array(Ryn::VertexItem::kNormal).data, nullptr);
        // The vectors compare in order, so the sequence of the requests is fixed as well as their
        // contents.
        EXPECT_EQ(chunk->GetBufferRequests(), c.requests);
        chunk->ReleaseReference();
    }
    material->ReleaseReference();
}

TEST_F(FixedFunctionMaterialTest, MultiEffectMakesItsVertexTypeOnceForAllItsChunks) {
    auto* material = Made<Ryn::KorvexMultiPFXMaterial>("a.m.tmpfx");
    ASSERT_NE(material, nullptr);
    // The type is made on demand: none exists until the first chunk is created.
    EXPECT_EQ(material->GetVertexType(), nullptr);
    // Other types may be registered already, so the test counts the increase.
    const uint32_t before = GetDisplay().GetVertexTypeRegistrationCount();
    Ryn::GeometryChunk* chunks[3];
    for (Ryn::GeometryChunk*& chunk : chunks) {
        chunk = Chunk(*material, Ryn::StandardChunkHint(0, 0));
        ASSERT_NE(chunk, nullptr);
    }
    // The first of the three chunks registers the type, and the other two find it.
    EXPECT_EQ(GetDisplay().GetVertexTypeRegistrationCount(), before + 1);
    const Ryn::VertexType* type = GetDisplay().FindVertexType(Ryn::KorvexMultiPFXMaterial::kVertexTypeId);
    ASSERT_NE(type, nullptr);
    EXPECT_EQ(material->GetVertexType(), type);
    EXPECT_TRUE(type->HasItem(Ryn::VertexItem::kTexCoord0 + 1));
    using Request = Ryn::GeometryChunk::BufferRequest;
    for (Ryn::GeometryChunk* chunk : chunks) {
        EXPECT_EQ(chunk->GetVertexType(), type);
        EXPECT_EQ(chunk->GetBufferRequests(), (std::vector<Request>{{Request::kVertexShared, 0, 0, false}}));
        chunk->ReleaseReference();
    }
    material->ReleaseReference();
}

// A chunk's vertex type is how the display reads the chunk's bytes.
TEST_F(FixedFunctionMaterialTest, EveryChunkIsGivenAVertexTypeOfItsOwnVertexSize) {
    const char* const names[] = {"a.m.tmpfx",     "a.m.tonetexnoalpha", "a.m.tglossrust", "a.m.nofogtex",
                                 "a.m.tbumptex",  "a.m.tbumpenv",       "a.m.tbumpgloss", "a.m.onetex",
                                 "a.m.groundbase"};
    const Ryn::StandardChunkHint hints[] = {{0, 0}, {1, 0}, {2, 0}};
    for (const char* name : names) {
        Ryn::Material* material = Lookup(name);
        if (!material) continue;  // a kind this kernel does not make
        for (const Ryn::StandardChunkHint& hint : hints) {
            Ryn::GeometryChunk* chunk = Chunk(*material, hint);
            ASSERT_NE(chunk, nullptr) << name;
            // A chunk may have no vertex type, and then there is no size to compare.
            if (const Ryn::VertexType* type = chunk->GetVertexType()) {
                EXPECT_EQ(type->size, chunk->GetVertexSize()) << name << " type " << type->id;
            }
            chunk->ReleaseReference();
        }
        material->ReleaseReference();
    }
    // The type is there because the loop above made chunks of the first name; its first chunk
    // registers it.
    const Ryn::VertexType* type = GetDisplay().FindVertexType(Ryn::KorvexMultiPFXMaterial::kVertexTypeId);
    ASSERT_NE(type, nullptr);
    // Both texture coordinate items read the same bytes, so the second stage has coordinates
    // although the vertex has no room for a second set.
    EXPECT_EQ(type->GetItemOffset(Ryn::VertexItem::kTexCoord0 + 1), type->GetItemOffset(Ryn::VertexItem::kTexCoord0));
}

TEST_F(FixedFunctionMaterialTest, MultiEffectDrawsItsSecondTextureOnStageOneWithItsTransform) {
    auto* material = Made<Ryn::KorvexMultiPFXMaterial>("a.m.tmpfx");
    ASSERT_NE(material, nullptr);
    auto* second = new Ryn::Texture(Ryn::PString("second"), "");
    EXPECT_EQ(material->SetTexture(Ryn::KorvexMultiPFXMaterial::kEffectTextureSlot, second, 0.5f), Ryn::kMaterialOk);
    // A null texture is refused and the slot keeps the one just set, as the pass below shows on
    // stage 1.
    EXPECT_EQ(material->SetTexture(Ryn::KorvexMultiPFXMaterial::kEffectTextureSlot, nullptr, 0.5f),
              Ryn::kMaterialUnknown);
    Ryn::Matrix4 transform;
    transform.m[2][0] = 0.25f;
    material->SetStage1Transform(transform);
    Ryn::GeometryChunk* chunk = Chunk(*material);
    // This entry point draws a given range of indices instead of the whole chunk; the record marks
    // such a pass as primitives and keeps its count.
    material->RenderPrimitives(GetDisplay(), viewPort_, *chunk, lights_, matrix_, 3, chunk->GetIndexArray(), 1, 3);

    const Ryn::PassRecord& pass = OnlyPass();
    EXPECT_TRUE(pass.primitives);
    EXPECT_EQ(pass.primitiveCount, 1u);
    EXPECT_EQ(pass.stageTextures[0], texture_);
    EXPECT_EQ(pass.stageTextures[1], second);
    EXPECT_TRUE(pass.textureTransforms[1] == transform);
    ASSERT_NE(pass.stateBlocks[0], nullptr);
    ASSERT_NE(pass.stateBlocks[1], nullptr);
    EXPECT_TRUE(pass.stateBlocks[0]->GetFirst() == KorvexPrograms::Combiner(CombinerSetup::H));
    EXPECT_TRUE(pass.stateBlocks[0]->GetSecond() == KorvexPrograms::Combiner(CombinerSetup::I));
    EXPECT_TRUE(pass.stateBlocks[1]->GetFirst() == KorvexPrograms::Combiner(CombinerSetup::J));
    EXPECT_TRUE(pass.stateBlocks[1]->GetSecond() == KorvexPrograms::Combiner(CombinerSetup::K));
    // The transform would otherwise go on moving the coordinates of whatever draws on stage 1
    // next.
    EXPECT_TRUE(GetDisplay().GetTextureTransform(1) == Ryn::Matrix4::Identity());
    EXPECT_EQ(GetDisplay().GetAppliedStateBlock(0), nullptr);
    EXPECT_EQ(GetDisplay().GetAppliedStateBlock(1), nullptr);

    // The second texture takes part in equality.
    Ryn::Material* copy = material->Clone();
    EXPECT_TRUE(copy->Equals(*material));
    auto* other = new Ryn::Texture(Ryn::PString("other"), "");
    // The weight stays at 0.5, so the texture is the one thing that makes the two differ.
    copy->SetTexture(Ryn::KorvexMultiPFXMaterial::kEffectTextureSlot, other, 0.5f);
    EXPECT_FALSE(copy->Equals(*material));
    other->ReleaseReference();
    copy->ReleaseReference();
    chunk->ReleaseReference();
    second->ReleaseReference();
    material->ReleaseReference();
}

TEST_F(FixedFunctionMaterialTest, MultiEffectDuplicatesItsSecondTextureInPlace) {
    auto* material = Made<Ryn::KorvexMultiPFXMaterial>("a.m.tmpfx");
    ASSERT_NE(material, nullptr);
    constexpr int kSecond = Ryn::KorvexMultiPFXMaterial::kEffectTextureSlot;
    EXPECT_EQ(material->DuplicateTexture(kSecond), Ryn::kMaterialUnknown);  // none there yet
    // Has a path as well as a name, so the test can tell that the duplicate carries both.
    auto* second = new Ryn::Texture(Ryn::PString("second"), "/x/second.texture");
    ASSERT_EQ(material->SetTexture(kSecond, second, 0.5f), Ryn::kMaterialOk);

    EXPECT_EQ(material->DuplicateTexture(kSecond), Ryn::kMaterialOk);
    float weight = 0.0f;
    Ryn::Texture* copy = material->GetTexture(kSecond, &weight);
    ASSERT_NE(copy, nullptr);
    // The test still holds a reference to the original, so its address cannot have been reused and
    // different pointers mean different textures.
    EXPECT_NE(copy, second);
    EXPECT_EQ(copy->GetName(), second->GetName());
    EXPECT_EQ(copy->GetPath(), second->GetPath());
    // Duplicating swaps the texture but leaves the weight of the slot alone.
    EXPECT_EQ(weight, 0.5f);
    EXPECT_EQ(second->GetReferenceCount(), 1);  // the material let go of the original
    // The base slots still duplicate as before.
    EXPECT_EQ(material->DuplicateTexture(0), Ryn::kMaterialOk);
    EXPECT_NE(material->GetTexture(0), texture_);
    second->ReleaseReference();
    material->ReleaseReference();
}

}  // namespace

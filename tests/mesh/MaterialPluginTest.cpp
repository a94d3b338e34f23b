// The program's plug-in list and its material plug-ins: the order and
// identifiers the engine sees, support and replacements, the shared caches
// and programs, and the stage set-ups they make.
#include <gtest/gtest.h>

#include <string>
#include <typeinfo>

#include "mesh/CompressAsciiResource.h"
#include "mesh/KorvexAlphaBlendCache.h"
#include "mesh/KorvexBumpMaterials.h"
#include "mesh/KorvexMaterialPlugins.h"
#include "mesh/KorvexMaterialPrograms.h"
#include "mesh/KorvexMaterials.h"
#include "mesh/KorvexMeshResource.h"
#include "mesh/MaterialPluginFixture.h"
#include "ryn/GeometryChunk.h"
#include "ryn/RenderingCaches.h"
#include "ryn/Texture.h"

namespace {

using KorvexPrograms::CombinerSetup;

// Parses identifier text. Malformed text is recorded as a failure that prints the text, but the
// helper still returns, so the comparison that follows runs as well and can add a second failure.
Ryn::UId Id(const char* text) {
    Ryn::UId id;
    EXPECT_TRUE(Ryn::UId::FromText(text, &id)) << text;
    return id;
}

// Adds a lookup by kind to the kernel fixture. SetUp runs for each test, so capabilities, caches
// and failure switches changed in one test do not reach the kernel of the next.
class MaterialPluginTest : public PluginKernelFixture {
protected:
    // Walks the kernel's list and casts the first plug-in of that kind to the class asked for.
    // Null has two meanings: no plug-in has the kind, or the one found is not of that class. The
    // pointer is borrowed from the kernel, so callers release nothing and must not use it after
    // the kernel is gone.
    template <typename Plugin>
    Plugin* PluginOf(const char* kind) {
        // The std::string makes this a comparison of characters; comparing two C strings directly
        // would compare their addresses.
        for (Ryn::PluginBase* plugin : kernel_->GetPlugins())
            if (std::string(plugin->GetKind()) == kind) return dynamic_cast<Plugin*>(plugin);
        return nullptr;
    }
};

TEST_F(MaterialPluginTest, TheKernelGetsSevenMaterialPluginsThenFiveResourceTypesInOrder) {
    // The counter is a function static and outlives the fixture, so this count holds only because
    // SetUp zeroes it before starting the plug-in kernel.
    EXPECT_EQ(Calls(), 1);  // once, as the kernel was made
    // One row for each plug-in, in list order. A null typeId marks a material plug-in and selects
    // the branch taken in the loop below.
    struct Expected {
        const char* kind;
        const char* classId;
        const char* typeId;  // resource types only
        const char* example;  // a file name the type serves
    };
    // The five resource types share this class identifier, so it cannot tell them apart; the type
    // identifier does, except for the two LOD kinds, which share that too.
    constexpr char kCommon[] = "4C414E80-BBDA-11d4-9AD7-0001025364B8";
    // The row order is part of the check, because row i is compared with plug-in i. The "a/b.PM"
    // example also requires that a file ending in capitals finds its type.
    const Expected expected[] = {
        {"tbumpgloss", "F7478888-C721-48AB-B3C0-19621E66554E", nullptr, nullptr},
        {"tbumptex", "E34011F3-C721-48ba-B3C0-19621E408CBD", nullptr, nullptr},
        {"tbumpenv", "0ECEE41C-76E7-47fd-ADBB-0E938E809C03", nullptr, nullptr},
        {"tonetexnoalpha", "4BB6C98F-6FDF-4cb9-9CE2-7E40B2A78626", nullptr, nullptr},
        {"tglossrust", "AFCA4E1B-811A-56EE-89E4-CAB13F9B6712", nullptr, nullptr},
        {"tmpfx", "643AFE90-426A-46EE-C19F-FFA0A471ABD7", nullptr, nullptr},
        {"nofogtex", "AB84944B-00A6-4a18-8BAF-4664E98075AA", nullptr, nullptr},
        {"korvex.im", kCommon, "B9E68EA1-56A3-4a6d-9D5D-C5C020F944E6", "a/b.im"},
        {"korvex.pm", kCommon, "2E8739F0-412F-48c2-9F71-912B659C58B6", "a/b.PM"},
        {"korvex.lm.txt", kCommon, "8FCC40D7-8BDD-4d14-B528-65692F5DF710", "a/b.lm.txt"},
        {"korvex.lm", kCommon, "8FCC40D7-8BDD-4d14-B528-65692F5DF710", "a/b.lm"},
        {"convert-tex.txt", kCommon, "A6805E60-4C54-1278-1111-00010251467D", "a/b.convert-tex.txt"},
    };
    const PluginList& plugins = kernel_->GetPlugins();
    // This must stop the test: the loop runs over the plug-ins and indexes the table with the same
    // i, so a longer list would read past the table's end.
    ASSERT_EQ(plugins.size(), std::size(expected));
    for (size_t i = 0; i < plugins.size(); ++i) {
        SCOPED_TRACE(expected[i].kind);
        EXPECT_STREQ(plugins[i]->GetKind(), expected[i].kind);
        EXPECT_TRUE(plugins[i]->GetClassId() == Id(expected[i].classId));
        auto* type = dynamic_cast<Ryn::ResourceTypeBase*>(plugins[i]);
        // Material plug-ins must not also be resource types, and the material manager must know
        // their kind. The continue is needed because type is null here and the lines below
        // dereference it.
        if (!expected[i].typeId) {
            EXPECT_EQ(type, nullptr);
            EXPECT_NE(dynamic_cast<Ryn::MaterialPlugin*>(plugins[i]), nullptr);
            EXPECT_TRUE(kernel_->GetMaterialManager()->HasKind(expected[i].kind));
            continue;
        }
        ASSERT_NE(type, nullptr);
        EXPECT_TRUE(type->GetTypeId() == Id(expected[i].typeId));
        // Comparing pointers shows that the resource system holds the very object in the kernel's
        // list. It also separates the LOD kinds: "a/b.lm.txt" must find the text one and "a/b.lm"
        // the other, though their identifiers are equal.
        EXPECT_EQ(resources_.FindType(expected[i].example), type);
    }
    // A plain text file is no descriptor to convert.
    EXPECT_EQ(resources_.FindType("a/readme.txt"), nullptr);
    // The one-texture plug-ins have the engine's one-texture base.
    EXPECT_NE(PluginOf<Ryn::OneTextureMaterialPlugin>("tonetexnoalpha"), nullptr);
    EXPECT_NE(PluginOf<Ryn::OneTextureMaterialPlugin>("tglossrust"), nullptr);
    EXPECT_NE(PluginOf<Ryn::OneTextureMaterialPlugin>("nofogtex"), nullptr);
    // The loop above has already found tmpfx in the list, so null here can only mean that its
    // class lacks the one-texture base.
    EXPECT_EQ(PluginOf<Ryn::OneTextureMaterialPlugin>("tmpfx"), nullptr);
}

// The two kinds are separate objects of one class with equal identifiers. Code that must know
// which one it has cannot use the type identifier or the class; the file name decides, as in
// FindType.
TEST_F(MaterialPluginTest, TheTwoLODKindsShareClassAndTypeIdentifier) {
    Ryn::ResourceTypeBase* text = resources_.FindType("x.lm.txt");
    Ryn::ResourceTypeBase* binary = resources_.FindType("x.lm");
    ASSERT_NE(text, nullptr);
    ASSERT_NE(binary, nullptr);
    EXPECT_NE(text, binary);
    EXPECT_TRUE(text->GetTypeId() == binary->GetTypeId());
    // Dereferencing inside typeid gives the class of the object itself, not the declared base, so
    // this compares the real classes.
    EXPECT_EQ(typeid(*text), typeid(*binary));
    for (Ryn::ResourceTypeBase* type : {text, binary}) {
        // Create hands over a reference, which is given back at the end of each round.
        Ryn::Resource* made = type->Create(Ryn::PString("x"), nullptr);
        EXPECT_NE(dynamic_cast<KorvexIndexedMeshLODResource*>(made), nullptr);
        made->ReleaseReference();
    }
    EXPECT_FALSE(resources_.FindType("x.im")->GetTypeId() == text->GetTypeId());
}

TEST_F(MaterialPluginTest, AKindTheDisplayCannotDrawIsMadeAsItsReplacement) {
    // One display set-up and the kind that a lookup must yield under it. A material keeps its
    // requested kind when the missing capability does not matter to it, as in the last row.
    struct Case {
        const char* name;
        int missingCapability;  // 0: none missing
        int stages;
        const char* kind;  // the kind made
    };
    const Case cases[] = {
        {"a.m.tbumpgloss", 0, 4, "tbumpgloss"},
        {"b.m.tbumpgloss", 21, 4, "tglossrust"},
        {"c.m.tbumpgloss", 17, 4, "tglossrust"},
        {"d.m.tbumpenv", 21, 4, "tonetexnoalpha"},
        {"e.m.tbumpenv", 17, 4, "tonetexnoalpha"},
        {"f.m.tbumptex", 17, 4, "onetex"},
        {"g.m.tglossrust", 1, 4, "onetex"},
        // Without capability 1 the bump gloss falls back twice.
        {"h.m.tbumpgloss", 1, 4, "tbumpgloss"},
        {"i.m.tmpfx", 0, 1, "onetex"},
        {"j.m.tmpfx", 0, 2, "tmpfx"},
        {"k.m.tonetexnoalpha", 21, 1, "tonetexnoalpha"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Everything is switched back on before one capability is taken away. In the other order
        // the loss would be undone at once, and without the reset it would carry over into the
        // next case.
        for (int code : Ryn::kDefaultDisplayCapabilities) GetDisplay().SetCapability(code, true);
        if (c.missingCapability) GetDisplay().SetCapability(c.missingCapability, false);
        GetDisplay().SetTextureStageCount(c.stages);
        // Each case has a name of its own, so none can be answered with a material made under an
        // earlier display set-up.
        Ryn::Material* material = Lookup(c.name);
        ASSERT_NE(material, nullptr);
        EXPECT_EQ(material->GetKind().View(), c.kind);
        material->ReleaseReference();
    }
    // Both capabilities gone and capability 1 too: bump gloss ends as the plain one-texture kind.
    GetDisplay().SetCapability(21, false);
    // Replacement goes on until a kind fits. Without 21, tbumpgloss becomes tglossrust, as in case
    // b; without 1, tglossrust becomes onetex, as in case g. The stage count is still the 1 set by
    // the last case.
    GetDisplay().SetCapability(1, false);
    Ryn::Material* material = Lookup("z.m.tbumpgloss");
    ASSERT_NE(material, nullptr);
    EXPECT_EQ(material->GetKind().View(), "onetex");
    material->ReleaseReference();
}

// The test before this one compares kind names; this one checks that the replacement is an object
// of the replacing kind's class and not a bump material under another name.
TEST_F(MaterialPluginTest, ReplacementsAreTheirOwnKindsClasses) {
    GetDisplay().SetCapability(21, false);
    Ryn::Material* gloss = Lookup("a.m.tbumpgloss");
    Ryn::Material* env = Lookup("b.m.tbumpenv");
    EXPECT_NE(dynamic_cast<Ryn::KorvexGlossRustMaterial*>(gloss), nullptr);
    EXPECT_NE(dynamic_cast<Ryn::KorvexOneTexNoAlphaMaterial*>(env), nullptr);
    gloss->ReleaseReference();
    env->ReleaseReference();
}

TEST_F(MaterialPluginTest, BumpMaterialsOfOneKernelShareTheCachesFoundByIdentifier) {
    // Start-up's sorting cache sits under the engine identifier.
    class StartUpCache : public Ryn::AlphaBlendCache {};
    // Added before the first bump material is looked up, so that it is the cache the plug-ins find
    // under the identifier. The test keeps its own reference and gives it back at the end.
    auto* startUp = new StartUpCache;
    ASSERT_TRUE(kernel_->GetRenderingCacheManager()->Add(startUp));
    // Counted after the start-up cache is in, so the rise of two checked below is the mask and
    // chunk caches alone.
    const size_t caches = kernel_->GetRenderingCacheManager()->GetCount();

    Ryn::Material* first = Lookup("a.m.tbumptex");
    Ryn::Material* second = Lookup("b.m.tbumptex");
    Ryn::Material* env = Lookup("c.m.tbumpenv");
    // These are views of the same three objects, not further references; only first, second and
    // env are released.
    auto* a = dynamic_cast<Ryn::KorvexBumpMaterial*>(first);
    auto* b = dynamic_cast<Ryn::KorvexBumpMaterial*>(second);
    auto* c = dynamic_cast<Ryn::KorvexBumpEnvMaterial*>(env);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    ASSERT_NE(c, nullptr);
    EXPECT_NE(a, b);
    EXPECT_EQ(a->GetAlphaBlendCache(), startUp);
    EXPECT_EQ(b->GetAlphaBlendCache(), startUp);
    EXPECT_EQ(c->GetAlphaBlendCache(), startUp);
    // The two materials come from different plug-ins, tbumptex and tbumpenv, so equal pointers
    // show sharing through the kernel's cache manager and not just within one plug-in.
    EXPECT_EQ(a->GetAlphaMaskCache(), c->GetAlphaMaskCache());
    EXPECT_EQ(a->GetMaterialChunkCache(), c->GetMaterialChunkCache());
    // The mask and chunk caches were missing: made once and added.
    EXPECT_EQ(kernel_->GetRenderingCacheManager()->GetCount(), caches + 2);
    // Both materials hold the same programs.
    EXPECT_EQ(a->GetPrograms().parallelPixel, b->GetPrograms().parallelPixel);
    // This kind uses one pixel program for both parallel and spot lights; its vertex programs are
    // separate.
    EXPECT_EQ(a->GetPrograms().parallelPixel, a->GetPrograms().spotPixel);
    EXPECT_EQ(a->GetPrograms().parallelVertex->GetArgument(), KorvexPrograms::kBumpVertexArgument);
    first->ReleaseReference();
    second->ReleaseReference();
    env->ReleaseReference();
    startUp->ReleaseReference();
}

TEST_F(MaterialPluginTest, WithoutAKernelBumpPluginsMakeNothingAndMultiEffectGoesWithoutCaches) {
    // The plug-ins live on the stack and the material refers to its plug-in, so the material must
    // be released before this scope ends.
    Ryn::KorvexBumpMaterialPlugin bump;
    Ryn::KorvexMultiPFXMaterialPlugin multi;
    Ryn::MaterialManager& manager = *kernel_->GetMaterialManager();
    // The manager is real and only the kernel is null. The bump plug-in then refuses with null,
    // while the multi-effect one makes a material whose sorting cache is null, so users of that
    // material must expect a null cache.
    EXPECT_EQ(bump.CreateMaterial(manager, nullptr), nullptr);
    Ryn::Material* made = multi.CreateMaterial(manager, nullptr);
    auto* material = dynamic_cast<Ryn::KorvexMultiPFXMaterial*>(made);
    ASSERT_NE(material, nullptr);
    EXPECT_EQ(material->GetAlphaBlendCache(), nullptr);
    EXPECT_EQ(material->GetPluginInstance().Get(), &multi);
    made->ReleaseReference();
}

TEST_F(MaterialPluginTest, AFailedProgramCreationReleasesAllAndTheNextCreationRetries) {
    // Each row picks a failure late enough that something has already been made. Together they fix
    // part of the creation order: the spot vertex program precedes the pixel programs, parallel
    // pixel precedes spot pixel, and the gloss set precedes the rust set.
    struct Case {
        const char* kind;
        const char* failing;  // the program whose creation fails
        bool pixel;
        const char* madeBefore;  // a program made before it, which must be given back
    };
    const Case cases[] = {
        {"tbumptex", KorvexPrograms::kBumpParallelPixel, true, KorvexPrograms::kBumpSpotVertex},
        {"tbumpenv", KorvexPrograms::kBumpEnvSpotPixel, true, KorvexPrograms::kBumpEnvParallelPixel},
        {"tbumpgloss", KorvexPrograms::kBumpRustParallelPixel, true, KorvexPrograms::kBumpGlossSpotPixel},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        auto* plugin = PluginOf<Ryn::KorvexBumpPluginBase>(c.kind);
        ASSERT_NE(plugin, nullptr);
        // Pixel programs are made by the texture combiner manager and vertex programs by the
        // vertex program manager, so the failure has to be set on the right one.
        Ryn::ProgramManager* failing =
            c.pixel ? kernel_->GetTextureCombinerManager() : kernel_->GetVertexProgramManager();
        failing->SetCreationFails(c.failing);
        const std::string name = "m" + std::to_string(n++) + ".m." + c.kind;
        // A failed program gives no material at all; unlike a missing capability, it does not lead
        // to a replacement kind.
        EXPECT_EQ(Lookup(name.c_str()), nullptr);
        // Every slot must be null again, or a retry could mix leftovers with new programs.
        for (Ryn::Program* held : plugin->GetProgramsHeld()) EXPECT_EQ(held, nullptr);
        // Only the manager holds what was made before the failure.
        Ryn::ProgramManager* before = std::string(c.madeBefore).find("Mat_") != std::string::npos
                                          ? kernel_->GetTextureCombinerManager()
                                          : kernel_->GetVertexProgramManager();
        Ryn::Program* made = before->Find(c.madeBefore);
        ASSERT_NE(made, nullptr);
        // One reference is the manager's and one came from Find just above. A count of 3 would
        // mean that the plug-in had kept its own after the failure.
        EXPECT_EQ(made->GetReferenceCount(), 2);
        made->ReleaseReference();

        failing->SetCreationFails("");
        // The same name is asked for again, so the failed attempt must leave nothing behind that
        // blocks it.
        Ryn::Material* material = Lookup(name.c_str());
        ASSERT_NE(material, nullptr);
        EXPECT_EQ(material->GetKind().View(), c.kind);
        EXPECT_NE(plugin->GetProgramsHeld()[0], nullptr);
        EXPECT_NE(plugin->GetProgramsHeld()[3], nullptr);
        material->ReleaseReference();
    }
}

// The gloss material carries two program sets. The gloss set has a pixel program for each light
// kind; the rust set reuses the vertex programs of tbumptex and one pixel program for both lights.
// The pixel texts differ in what they define as c2.
TEST_F(MaterialPluginTest, TheVertexProgramsComeFromTheBumpFileAndThePixelProgramsCarryTheirConstants) {
    Ryn::Material* made = Lookup("a.m.tbumpgloss");
    auto* gloss = dynamic_cast<Ryn::KorvexBumpGlossMaterial*>(made);
    ASSERT_NE(gloss, nullptr);
    const Ryn::BumpPrograms& programs = gloss->GetPrograms();
    EXPECT_EQ(programs.parallelVertex->GetName().View(), KorvexPrograms::kBumpGlossParallelVertex);
    EXPECT_EQ(programs.spotVertex->GetName().View(), KorvexPrograms::kBumpGlossSpotVertex);
    EXPECT_EQ(programs.parallelPixel->GetName().View(), KorvexPrograms::kBumpGlossParallelPixel);
    EXPECT_EQ(programs.spotPixel->GetName().View(), KorvexPrograms::kBumpGlossSpotPixel);
    EXPECT_EQ(programs.parallelVertex->GetText(), KorvexPrograms::BumpVertexFileText());
    EXPECT_NE(programs.parallelPixel->GetText().find("def c2 Lerp"), std::string::npos);
    const Ryn::BumpPrograms& rust = gloss->GetRustPrograms();
    EXPECT_EQ(rust.parallelVertex->GetName().View(), KorvexPrograms::kBumpParallelVertex);
    EXPECT_EQ(rust.spotVertex->GetName().View(), KorvexPrograms::kBumpSpotVertex);
    EXPECT_EQ(rust.parallelPixel->GetName().View(), KorvexPrograms::kBumpRustParallelPixel);
    EXPECT_EQ(rust.parallelPixel, rust.spotPixel);
    EXPECT_NE(rust.parallelPixel->GetText().find("def c2 RustColor"), std::string::npos);
    made->ReleaseReference();
}

TEST_F(MaterialPluginTest, CombinerSetUpsAToKAreTheTableValues) {
    using A = Ryn::TextureArgs::Argument;
    // Filler for argument places a set-up leaves unused. In the rows below the fourth number goes
    // with how many places are filled: 0 with one, 1 with two, 7 with three.
    const A u{0, 3, 3};
    const Ryn::TextureArgs expected[] = {
        {0, 2, 0, 1, {{{0, 0, 0}, {0, 0, 2}, u, u}}},          // A
        {0, 1, 1, 0, {{{0, 1, 0}, u, u, u}}},                  // B
        {1, 1, 0, 7, {{{0, 0, 2}, {0, 0, 0}, {0, 0, 3}, u}}},  // C
        {1, 1, 1, 0, {{{0, 1, 1}, u, u, u}}},                  // D
        {0, 2, 0, 1, {{{0, 0, 0}, {0, 0, 2}, u, u}}},          // E
        {0, 1, 1, 1, {{{1, 1, 2}, {0, 1, 3}, u, u}}},          // F
        {1, 1, 0, 7, {{{0, 0, 3}, {0, 0, 0}, {0, 1, 0}, u}}},  // G
        {0, 2, 0, 1, {{{0, 0, 2}, {0, 0, 0}, u, u}}},          // H
        {0, 1, 1, 1, {{{0, 1, 2}, {0, 1, 0}, u, u}}},          // I
        {1, 1, 0, 0, {{{0, 0, 0}, u, u, u}}},                  // J
        {1, 1, 1, 1, {{{0, 1, 0}, {0, 1, 2}, u, u}}},          // K
    };
    // A set-up added to the enumeration without a row here fails at this point, before the loop
    // casts row numbers to set-ups. In the loop, a failure prints the row's letter: i = 2 gives C.
    ASSERT_EQ(std::size(expected), static_cast<size_t>(CombinerSetup::kCount));
    for (size_t i = 0; i < std::size(expected); ++i)
        EXPECT_TRUE(KorvexPrograms::Combiner(static_cast<CombinerSetup>(i)) == expected[i]) << char('A' + i);
}

TEST_F(MaterialPluginTest, PluginsMakeTheirStateBlocksFromTheirPairs) {
    // The materials are made first because the plug-ins make their state blocks during material
    // creation; the checks on the blocks depend on it.
    Ryn::Material* rust = Lookup("a.m.tglossrust");
    Ryn::Material* plain = Lookup("b.m.tonetexnoalpha");
    Ryn::Material* multi = Lookup("c.m.tmpfx");
    ASSERT_NE(rust, nullptr);
    ASSERT_NE(plain, nullptr);
    ASSERT_NE(multi, nullptr);
    auto* rustPlugin = PluginOf<Ryn::KorvexGlossRustMaterialPlugin>("tglossrust");
    auto* plainPlugin = PluginOf<Ryn::KorvexOneTexNoAlphaMaterialPlugin>("tonetexnoalpha");
    ASSERT_EQ(rustPlugin->GetBlockCount(), 4);
    ASSERT_NE(plainPlugin->GetStateBlock(), nullptr);
    const Ryn::TextureStageStateBlock& block = *plainPlugin->GetStateBlock();
    EXPECT_EQ(block.GetStageSet(), 0);
    EXPECT_TRUE(block.GetFirst() == KorvexPrograms::Combiner(CombinerSetup::A));
    EXPECT_TRUE(block.GetSecond() == KorvexPrograms::Combiner(CombinerSetup::B));
    // The material points at the plug-in's own block, so the block has to live as long as the
    // materials that use it.
    EXPECT_EQ(dynamic_cast<Ryn::KorvexOneTexNoAlphaMaterial*>(plain)->GetStateBlock(), &block);
    rust->ReleaseReference();
    plain->ReleaseReference();
    multi->ReleaseReference();
}

TEST_F(MaterialPluginTest, AFailedStateBlockReleasesThoseMadeAndTheNextCreationMakesAllFour) {
    auto* plugin = PluginOf<Ryn::KorvexGlossRustMaterialPlugin>("tglossrust");
    // Two blocks are made and the third fails. The plug-in must then release both and report 0,
    // not 2, so that the next creation starts from nothing and ends with exactly four.
    GetDisplay().SetStateBlockCreationFailsAfter(2);
    EXPECT_EQ(Lookup("a.m.tglossrust"), nullptr);
    EXPECT_EQ(plugin->GetBlockCount(), 0);
    GetDisplay().SetStateBlockCreationFailsAfter(-1);
    Ryn::Material* material = Lookup("a.m.tglossrust");
    ASSERT_NE(material, nullptr);
    EXPECT_EQ(plugin->GetBlockCount(), 4);
    material->ReleaseReference();

    // The multi-effect plug-in gives back stage set 0 when stage set 1 fails.
    GetDisplay().SetStateBlockCreationFailsAfter(1);
    EXPECT_EQ(Lookup("b.m.tmpfx"), nullptr);
    GetDisplay().SetStateBlockCreationFailsAfter(-1);
    material = Lookup("b.m.tmpfx");
    ASSERT_NE(material, nullptr);
    material->ReleaseReference();
}

TEST_F(MaterialPluginTest, MaterialsHoldTheirPluginAndCloneAsTheirKind) {
    Ryn::Material* made = Lookup("a.m.tmpfx");
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->GetPluginInstance().Get(), PluginOf<Ryn::MaterialPlugin>("tmpfx"));
    // Gives the original a changed value, so that the clone has more than a fresh material's state
    // to carry over.
    made->SetFlags(0x10);
    Ryn::Material* copy = made->Clone();
    EXPECT_NE(dynamic_cast<Ryn::KorvexMultiPFXMaterial*>(copy), nullptr);
    EXPECT_TRUE(copy->Equals(*made));
    EXPECT_EQ(copy->GetPluginInstance().Get(), made->GetPluginInstance().Get());
    copy->ReleaseReference();
    made->ReleaseReference();
}

// The sorting cache holds the material, the material its plug-in, the bump
// plug-in the cache: a chunk never drawn must not keep all three alive.
TEST_F(MaterialPluginTest, AChunkLeftInTheSortingCacheIsGivenBackWhenTheKernelGoes) {
    auto* sorting = new Ryn::KorvexAlphaBlendCache;
    ASSERT_TRUE(kernel_->GetRenderingCacheManager()->Add(sorting));
    Ryn::Material* material = Lookup("a.m.tbumptex");
    ASSERT_NE(material, nullptr);
    // Confirms that the material really uses this cache; otherwise the circle under test would not
    // exist and the counts below would prove nothing.
    ASSERT_EQ(dynamic_cast<Ryn::OneTextureMaterial*>(material)->GetAlphaBlendCache(), sorting);
    // Witnesses: they outlive the kernel, so their counts show who still holds them.
    auto* witness = new Ryn::Texture(Ryn::PString("witness"), "");
    ASSERT_EQ(material->SetTexture(0, witness, 1.0f), Ryn::kMaterialOk);
    Ryn::GeometryChunk* chunk =
        material->CreateGeometryChunk(3, 1, 3, 1, Ryn::ChunkFlag::kTriangleList, Ryn::StandardChunkHint(1, 0));
    ASSERT_NE(chunk, nullptr);
    const Ryn::LightList lights;
    Ryn::Matrix4 at;
    at.m[3][2] = 10.0f;
    // Queues the material and chunk for later drawing. Nothing in this test draws them, so the
    // entry stays until the kernel goes.
    sorting->Add(*material, *chunk, lights, at);
    // From here the test holds no reference to the material, and the pointer must not be used once
    // the kernel is gone.
    material->ReleaseReference();
    EXPECT_FALSE(sorting->IsEmpty());

    // Destroys the kernel early so that the counts can be read. TearDown resets the pointer again,
    // which does nothing when it is already empty, and then stops the plug-in kernel.
    kernel_.reset();
    EXPECT_EQ(witness->GetReferenceCount(), 1);  // the material is gone
    EXPECT_EQ(chunk->GetReferenceCount(), 1);
    EXPECT_EQ(sorting->GetReferenceCount(), 1);  // so is the plug-in that held the cache
    // The cache can still be read because the reference from new belongs to the test. With the
    // counts at 1, the three releases below are the last ones.
    EXPECT_TRUE(sorting->IsEmpty());
    chunk->ReleaseReference();
    witness->ReleaseReference();
    sorting->ReleaseReference();
}

}  // namespace

/*
 * Creates materials together with the resources they share: caches, programs and texture stage
 * state blocks. Each plug-in gathers these on its first successful creation, keeps them until its
 * destructor drops them, and passes the same ones to the materials it makes later. Every new
 * material is bound to its plug-in before it is returned. For a display that lacks what a material
 * needs, the support checks here answer false and name another material kind to use in its place.
 */
#include "mesh/KorvexMaterialPlugins.h"

#include "mesh/KorvexBumpMaterials.h"
#include "mesh/KorvexMaterials.h"
#include "ryn/Display.h"
#include "ryn/RenderKernel.h"
#include "ryn/RenderingCaches.h"
#include "ryn/TextureStage.h"

namespace Ryn {

namespace {

// Binds a new material to the plug-in that made it.
Material* Bound(Material* material, PluginBase* plugin) {
    // A null material passes through unchanged, so callers can wrap a creation directly.
    if (material) material->GetPluginInstance().Assign(plugin);
    return material;
}

using namespace KorvexPrograms;

}  // namespace

// The caller keeps the returned block and has to drop it. Callers that make several blocks test
// each for null so that they never keep a partial set.
TextureStageStateBlock* MakeStateBlock(Display& display, const StateBlockRecipe& recipe) {
    return display.CreateStateBlock(recipe.stageSet, Combiner(recipe.first), Combiner(recipe.second));
}

// ---- bump plug-ins

KorvexBumpPluginBase::KorvexBumpPluginBase(std::string_view kind, std::string_view classId, const char* replacement,
                                           const ProgramSet& names)
    : MaterialPlugin(kind, classId), replacement_(replacement), names_(names) {}

KorvexBumpPluginBase::~KorvexBumpPluginBase() {
    ReleasePrograms();
    Drop(blendCache_);
    Drop(maskCache_);
    Drop(chunkCache_);
}

// Both kinds of program are needed because every bump set pairs a vertex with a pixel program. The
// replacement is written on failure alone. For bump gloss it is the gloss rust kind, whose own
// check can in turn name the one-texture kind.
bool KorvexBumpPluginBase::IsSupported(Display& display, PString* replacement) {
    if (display.HasCapability(DisplayCapability::kPixelPrograms) &&
        display.HasCapability(DisplayCapability::kVertexPrograms))
        return true;
    if (replacement) *replacement = PString(replacement_);
    return false;
}

bool KorvexBumpPluginBase::SetUp(RenderKernel* kernel) {
    // The order matters: a null kernel stops before it is dereferenced, and programs are made only
    // once all caches are there. Caches found stay held if the programs then fail.
    return kernel && FindCaches(*kernel) && MakePrograms(*kernel);
}

// Looks up just the caches still missing, so later material creations cost three pointer tests.
// One failed lookup does not stop the others, but the result needs all three.
bool KorvexBumpPluginBase::FindCaches(RenderKernel& kernel) {
    if (!blendCache_) blendCache_ = FindOrAddCache<AlphaBlendCache>(&kernel);
    if (!maskCache_) maskCache_ = FindOrAddCache<AlphaMaskCache>(&kernel);
    if (!chunkCache_) chunkCache_ = FindOrAddCache<MaterialChunkCache>(&kernel);
    return blendCache_ && maskCache_ && chunkCache_;
}

// Within each pair of slots the parallel light comes first and the spot light second. A null name
// marks a slot this kind does not use; it is skipped throughout and does not count as incomplete.
bool KorvexBumpPluginBase::MakePrograms(RenderKernel& kernel) {
    // Vertex, vertex, pixel, pixel, then the further ones, as `programs_` holds them.
    const char* const names[8] = {names_.parallelVertex,      names_.spotVertex,         names_.parallelPixel,
                                  names_.spotPixel,           names_.extraVertexParallel, names_.extraVertexSpot,
                                  names_.extraPixelParallel,  names_.extraPixelSpot};
    constexpr bool kVertex[8] = {true, true, false, false, true, true, false, false};
    bool complete = true;
    for (size_t i = 0; i < 8; ++i)
        if (names[i] && !programs_[i]) complete = false;
    // Once every named slot is filled, later calls end here without touching the program managers.
    if (complete) return true;

    ProgramManager* vertexPrograms = kernel.GetVertexProgramManager();
    ProgramManager* pixelPrograms = kernel.GetTextureCombinerManager();
    if (!vertexPrograms || !pixelPrograms) return false;
    // Has to come before the creation loop, which asks for this file by name. All vertex programs
    // come from this one text and are told apart by their entry name, while each pixel program is
    // registered under its own name.
    vertexPrograms->RegisterBuiltInProgram(kBumpVertexFile, BumpVertexFileText());
    for (size_t i = 0; i < 8; ++i)
        if (names[i] && !kVertex[i]) pixelPrograms->RegisterBuiltInProgram(names[i], BumpPixelProgramText(names[i]));

    for (size_t i = 0; i < 8; ++i) {
        // Filled slots are skipped, so a retry depends on ReleasePrograms leaving the slots null.
        if (!names[i] || programs_[i]) continue;
        const int result = kVertex[i]
                               ? vertexPrograms->CreateFromFile(kBumpVertexFile, names[i], kBumpVertexArgument,
                                                                &programs_[i])
                               : pixelPrograms->Create(names[i], &programs_[i]);
        if (result != ProgramManager::kCreated) {
            // All or nothing: the next material creation tries again.
            ReleasePrograms();
            return false;
        }
    }
    return true;
}

void KorvexBumpPluginBase::ReleasePrograms() {
    for (Program*& program : programs_) Drop(program);
}

// The first four names serve the gloss programs and the last four a second set. That set reuses
// the plain bump vertex programs and gives one pixel program name for both the parallel and the
// spot slot.
KorvexBumpGlossMaterialPlugin::KorvexBumpGlossMaterialPlugin()
    : KorvexBumpPluginBase(KorvexBumpGlossMaterial::kKind, kBumpGlossPluginClass, KorvexGlossRustMaterial::kKind,
                           {kBumpGlossParallelVertex, kBumpGlossSpotVertex, kBumpGlossParallelPixel,
                            kBumpGlossSpotPixel, kBumpParallelVertex, kBumpSpotVertex, kBumpRustParallelPixel,
                            kBumpRustParallelPixel}) {}

Material* KorvexBumpGlossMaterialPlugin::CreateMaterial(MaterialManager& manager, RenderKernel* kernel) {
    if (!SetUp(kernel)) return nullptr;
    // BumpPrograms takes vertex then pixel for the parallel light, followed by the same for the
    // spot light, whereas the slots hold both vertex programs first. Hence the order 0, 2, 1, 3,
    // and 4, 6, 5, 7 for the second set.
    return Bound(new KorvexBumpGlossMaterial(&manager, GetMaterialChunkCache(), GetAlphaMaskCache(),
                                             GetAlphaBlendCache(),
                                             BumpPrograms{ProgramAt(0), ProgramAt(2), ProgramAt(1), ProgramAt(3)},
                                             BumpPrograms{ProgramAt(4), ProgramAt(6), ProgramAt(5), ProgramAt(7)}),
                 this);
}

// Parallel and spot light differ only in the vertex program here, as both pixel slots carry the
// same name.
KorvexBumpMaterialPlugin::KorvexBumpMaterialPlugin()
    : KorvexBumpPluginBase(KorvexBumpMaterial::kKind, kBumpPluginClass, kOneTextureMaterialKind,
                           {kBumpParallelVertex, kBumpSpotVertex, kBumpParallelPixel, kBumpParallelPixel}) {}

Material* KorvexBumpMaterialPlugin::CreateMaterial(MaterialManager& manager, RenderKernel* kernel) {
    if (!SetUp(kernel)) return nullptr;
    return Bound(new KorvexBumpMaterial(&manager, GetMaterialChunkCache(), GetAlphaMaskCache(), GetAlphaBlendCache(),
                                        BumpPrograms{ProgramAt(0), ProgramAt(2), ProgramAt(1), ProgramAt(3)}),
                 this);
}

// The replacement is the kind made by the no-alpha plug-in below, which draws without pixel or
// vertex programs of its own.
KorvexBumpEnvMaterialPlugin::KorvexBumpEnvMaterialPlugin()
    : KorvexBumpPluginBase(KorvexBumpEnvMaterial::kKind, kBumpEnvPluginClass, KorvexOneTexNoAlphaMaterial::kKind,
                           {kBumpEnvParallelVertex, kBumpEnvSpotVertex, kBumpEnvParallelPixel, kBumpEnvSpotPixel}) {}

Material* KorvexBumpEnvMaterialPlugin::CreateMaterial(MaterialManager& manager, RenderKernel* kernel) {
    if (!SetUp(kernel)) return nullptr;
    return Bound(new KorvexBumpEnvMaterial(&manager, GetMaterialChunkCache(), GetAlphaMaskCache(),
                                           GetAlphaBlendCache(),
                                           BumpPrograms{ProgramAt(0), ProgramAt(2), ProgramAt(1), ProgramAt(3)}),
                 this);
}

// ---- one texture without alpha

KorvexOneTexNoAlphaMaterialPlugin::KorvexOneTexNoAlphaMaterialPlugin()
    : OneTextureMaterialPlugin(KorvexOneTexNoAlphaMaterial::kKind, kOneTexNoAlphaPluginClass) {}

KorvexOneTexNoAlphaMaterialPlugin::~KorvexOneTexNoAlphaMaterialPlugin() { Drop(block_); }

bool KorvexOneTexNoAlphaMaterialPlugin::SetUpSharedResources(RenderKernel* kernel) {
    // The base goes first: the kernel and its display are dereferenced only after it has reported
    // success.
    if (!OneTextureMaterialPlugin::SetUpSharedResources(kernel)) return false;
    // Made once and then shared, so changing this block would affect every material made by this
    // plug-in.
    if (!block_) {
        block_ = MakeStateBlock(*kernel->GetDisplay(), kOneTexNoAlphaBlock);
    }
    return true;
}

Material* KorvexOneTexNoAlphaMaterialPlugin::CreateMaterial(MaterialManager& manager, RenderKernel* kernel) {
    if (!SetUpSharedResources(kernel)) return nullptr;
    return Bound(new KorvexOneTexNoAlphaMaterial(&manager, GetSharedDisplay(), GetMaterialChunkCache(),
                                                 GetAlphaBlendCache(), block_),
                 this);
}

// ---- gloss rust

KorvexGlossRustMaterialPlugin::KorvexGlossRustMaterialPlugin()
    : OneTextureMaterialPlugin(KorvexGlossRustMaterial::kKind, kGlossRustPluginClass) {}

KorvexGlossRustMaterialPlugin::~KorvexGlossRustMaterialPlugin() { ReleaseBlocks(); }

bool KorvexGlossRustMaterialPlugin::IsSupported(Display& display, PString* replacement) {
    if (display.HasCapability(DisplayCapability::kTextureCombiners)) return true;
    if (replacement) *replacement = PString(kOneTextureMaterialKind);
    return false;
}

// The count is reset with the blocks because it serves both as the next free index and as the sign
// that the set is complete.
void KorvexGlossRustMaterialPlugin::ReleaseBlocks() {
    for (TextureStageStateBlock*& block : blocks_) Drop(block);
    count_ = 0;
}

bool KorvexGlossRustMaterialPlugin::SetUpSharedResources(RenderKernel* kernel) {
    if (!OneTextureMaterialPlugin::SetUpSharedResources(kernel)) return false;
    // Only a full set passes. Anything less is released and built again from the first recipe, so
    // indexes keep matching the recipe order.
    if (count_ == static_cast<int>(kGlossRustBlocks.size())) return true;
    ReleaseBlocks();
    Display& display = *kernel->GetDisplay();
    for (const StateBlockRecipe& recipe : kGlossRustBlocks) {
        TextureStageStateBlock* block = MakeStateBlock(display, recipe);
        if (!block) {
            // If one block was made and the next fails, that one is dropped and the count goes
            // from 1 back to 0, so the next creation starts afresh.
            ReleaseBlocks();
            return false;
        }
        blocks_[static_cast<size_t>(count_++)] = block;
    }
    return true;
}

Material* KorvexGlossRustMaterialPlugin::CreateMaterial(MaterialManager& manager, RenderKernel* kernel) {
    if (!SetUpSharedResources(kernel)) return nullptr;
    // The material receives the block pointers and their count in one structure. This is filled
    // after the set-up, when the count equals the number of recipes.
    GlossRustBlocks blocks;
    blocks.count = count_;
    blocks.blocks = blocks_;
    return Bound(new KorvexGlossRustMaterial(&manager, GetMaterialChunkCache(), GetAlphaBlendCache(), blocks), this);
}

// ---- multi-effect

KorvexMultiPFXMaterialPlugin::KorvexMultiPFXMaterialPlugin()
    : MaterialPlugin(KorvexMultiPFXMaterial::kKind, kMultiPFXPluginClass) {}

KorvexMultiPFXMaterialPlugin::~KorvexMultiPFXMaterialPlugin() {
    Drop(stageSet1_);
    Drop(stageSet0_);
    Drop(blendCache_);
    Drop(maskCache_);
    Drop(chunkCache_);
}

bool KorvexMultiPFXMaterialPlugin::IsSupported(Display& display, PString* replacement) {
    // Needs at least two texture stages: a count of 2 passes, a count of 1 names the one-texture
    // kind.
    if (display.GetTextureStageCount() > 1) return true;
    if (replacement) *replacement = PString(kOneTextureMaterialKind);
    return false;
}

// Unlike the other plug-ins here, a null kernel does not end the creation: the material then gets
// a null display and whatever the plug-in already holds. With a kernel, the display must exist,
// since it is dereferenced to make the blocks.
Material* KorvexMultiPFXMaterialPlugin::CreateMaterial(MaterialManager& manager, RenderKernel* kernel) {
    Display* display = kernel ? kernel->GetDisplay() : nullptr;
    if (kernel) {
        if (!chunkCache_) chunkCache_ = FindOrAddCache<MaterialChunkCache>(kernel);
        if (!maskCache_) maskCache_ = FindOrAddCache<AlphaMaskCache>(kernel);
        if (!blendCache_) blendCache_ = FindOrAddCache<AlphaBlendCache>(kernel);
        // The two blocks are kept as a pair. If either is missing both are made again, and a
        // leftover one is dropped first so that its pointer is not overwritten while still held.
        if (!stageSet0_ || !stageSet1_) {
            Drop(stageSet0_);
            Drop(stageSet1_);
            stageSet0_ = MakeStateBlock(*display, kMultiPFXBlocks[0]);
            if (!stageSet0_) return nullptr;
            stageSet1_ = MakeStateBlock(*display, kMultiPFXBlocks[1]);
            if (!stageSet1_) {
                // Dropping the first block restores the state with neither, and the next creation
                // tries both again.
                Drop(stageSet0_);
                return nullptr;
            }
        }
    }
    return Bound(new KorvexMultiPFXMaterial(&manager, display, chunkCache_, maskCache_, blendCache_, stageSet0_,
                                            stageSet1_),
                 this);
}

// ---- no fog

KorvexNoFogMaterialPlugin::KorvexNoFogMaterialPlugin()
    : OneTextureMaterialPlugin(KorvexNoFogMaterial::kKind, kNoFogPluginClass) {}

// Adds no resources of its own. The state block is the one the base shares, so it is read only
// after the set-up has succeeded.
Material* KorvexNoFogMaterialPlugin::CreateMaterial(MaterialManager& manager, RenderKernel* kernel) {
    if (!SetUpSharedResources(kernel)) return nullptr;
    return Bound(new KorvexNoFogMaterial(&manager, GetMaterialChunkCache(), GetAlphaBlendCache(), GetSharedStateBlock()),
                 this);
}

}  // namespace Ryn

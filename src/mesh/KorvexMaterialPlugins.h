// The seven material plug-ins: factories of the program's material kinds,
// each deciding whether the display can draw its kind, and owning what all
// materials of its kind share (caches, programs, stage set-ups).
#pragma once
#include <array>

#include "mesh/KorvexMaterialPrograms.h"
#include "ryn/MaterialPlugin.h"

namespace Ryn {

class AlphaMaskCache;
class Program;

// Class identifiers of the plug-ins.
inline constexpr char kBumpGlossPluginClass[] = "F7478888-C721-48AB-B3C0-19621E66554E";
inline constexpr char kBumpPluginClass[] = "E34011F3-C721-48ba-B3C0-19621E408CBD";
inline constexpr char kBumpEnvPluginClass[] = "0ECEE41C-76E7-47fd-ADBB-0E938E809C03";
inline constexpr char kOneTexNoAlphaPluginClass[] = "4BB6C98F-6FDF-4cb9-9CE2-7E40B2A78626";
inline constexpr char kGlossRustPluginClass[] = "AFCA4E1B-811A-56EE-89E4-CAB13F9B6712";
inline constexpr char kMultiPFXPluginClass[] = "643AFE90-426A-46EE-C19F-FFA0A471ABD7";
inline constexpr char kNoFogPluginClass[] = "AB84944B-00A6-4a18-8BAF-4664E98075AA";

// What the bump plug-ins share: the three caches, found once, and their
// programs, made while any is missing.
class KorvexBumpPluginBase : public MaterialPlugin {
public:
    // The programs a bump plug-in makes, by name: the vertex and pixel
    // programs of its two passes, then, for the gloss plug-in, further ones.
    struct ProgramSet {
        const char* parallelVertex;
        const char* spotVertex;
        const char* parallelPixel;
        const char* spotPixel;
        const char* extraVertexParallel = nullptr;
        const char* extraVertexSpot = nullptr;
        const char* extraPixelParallel = nullptr;
        const char* extraPixelSpot = nullptr;
    };

    KorvexBumpPluginBase(std::string_view kind, std::string_view classId, const char* replacement,
                         const ProgramSet& names);
    ~KorvexBumpPluginBase() override;

    // Capabilities 21 and 17; else the replacement.
    bool IsSupported(Display& display, PString* replacement) override;

    MaterialChunkCache* GetMaterialChunkCache() const { return chunkCache_; }
    AlphaMaskCache* GetAlphaMaskCache() const { return maskCache_; }
    AlphaBlendCache* GetAlphaBlendCache() const { return blendCache_; }
    // The programs held, in the order of the set (null where not made).
    const std::array<Program*, 8>& GetProgramsHeld() const { return programs_; }

protected:
    // Caches, then programs; false (nothing for a material) when either fails.
    bool SetUp(RenderKernel* kernel);
    Program* ProgramAt(int index) const { return programs_[static_cast<size_t>(index)]; }

private:
    bool FindCaches(RenderKernel& kernel);
    bool MakePrograms(RenderKernel& kernel);
    void ReleasePrograms();

    const char* replacement_;
    ProgramSet names_;
    MaterialChunkCache* chunkCache_ = nullptr;
    AlphaMaskCache* maskCache_ = nullptr;
    AlphaBlendCache* blendCache_ = nullptr;
    std::array<Program*, 8> programs_{};
};

class KorvexBumpGlossMaterialPlugin : public KorvexBumpPluginBase {
public:
    KorvexBumpGlossMaterialPlugin();
    Material* CreateMaterial(MaterialManager& manager, RenderKernel* kernel) override;
};

class KorvexBumpMaterialPlugin : public KorvexBumpPluginBase {
public:
    KorvexBumpMaterialPlugin();
    Material* CreateMaterial(MaterialManager& manager, RenderKernel* kernel) override;
};

class KorvexBumpEnvMaterialPlugin : public KorvexBumpPluginBase {
public:
    KorvexBumpEnvMaterialPlugin();
    Material* CreateMaterial(MaterialManager& manager, RenderKernel* kernel) override;
};

class KorvexOneTexNoAlphaMaterialPlugin : public OneTextureMaterialPlugin {
public:
    KorvexOneTexNoAlphaMaterialPlugin();
    ~KorvexOneTexNoAlphaMaterialPlugin() override;
    // The engine's resources, then once the stage set 0 block.
    bool SetUpSharedResources(RenderKernel* kernel) override;
    Material* CreateMaterial(MaterialManager& manager, RenderKernel* kernel) override;

    TextureStageStateBlock* GetStateBlock() const { return block_; }

private:
    TextureStageStateBlock* block_ = nullptr;
};

class KorvexGlossRustMaterialPlugin : public OneTextureMaterialPlugin {
public:
    KorvexGlossRustMaterialPlugin();
    ~KorvexGlossRustMaterialPlugin() override;
    // Capability 1; else the plain one-texture kind.
    bool IsSupported(Display& display, PString* replacement) override;
    // The engine's resources, then the four blocks; when one fails those
    // made are released and the count is 0 again.
    bool SetUpSharedResources(RenderKernel* kernel) override;
    Material* CreateMaterial(MaterialManager& manager, RenderKernel* kernel) override;

    int GetBlockCount() const { return count_; }

private:
    void ReleaseBlocks();

    int count_ = 0;
    std::array<TextureStageStateBlock*, 4> blocks_{};
};

class KorvexMultiPFXMaterialPlugin : public MaterialPlugin {
public:
    KorvexMultiPFXMaterialPlugin();
    ~KorvexMultiPFXMaterialPlugin() override;
    // More than one texture stage; else the plain one-texture kind.
    bool IsSupported(Display& display, PString* replacement) override;
    // Without a kernel the material goes without caches and blocks.
    Material* CreateMaterial(MaterialManager& manager, RenderKernel* kernel) override;

private:
    MaterialChunkCache* chunkCache_ = nullptr;
    AlphaMaskCache* maskCache_ = nullptr;
    AlphaBlendCache* blendCache_ = nullptr;
    TextureStageStateBlock* stageSet0_ = nullptr;
    TextureStageStateBlock* stageSet1_ = nullptr;
};

class KorvexNoFogMaterialPlugin : public OneTextureMaterialPlugin {
public:
    KorvexNoFogMaterialPlugin();
    Material* CreateMaterial(MaterialManager& manager, RenderKernel* kernel) override;
};

// A block of the recipe made on the display (one reference), or null.
TextureStageStateBlock* MakeStateBlock(Display& display, const KorvexPrograms::StateBlockRecipe& recipe);

}  // namespace Ryn

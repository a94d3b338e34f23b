// Material plug-ins: factories of material kinds that decide whether the
// display can draw their kind and name a replacement when it cannot, and own
// the display resources every material of their kind shares.
#pragma once
#include <string_view>

#include "ryn/PString.h"
#include "ryn/Plugin.h"

namespace Ryn {

class AlphaBlendCache;
class Display;
class Material;
class MaterialChunkCache;
class MaterialManager;
class RenderKernel;
class TextureStageStateBlock;

// The engine's plain one-texture material kind, and what replaces a kind
// the display cannot draw at all.
inline constexpr char kOneTextureMaterialKind[] = "onetex";
inline constexpr char kNoTextureMaterialKind[] = "notex";

class MaterialPlugin : public PluginBase {
public:
    // kind: the material kind name; classId: GUID text of the plug-in class.
    MaterialPlugin(std::string_view kind, std::string_view classId);
    const char* GetKind() const override { return kind_.c_str(); }

    // Plug-ins are shared: the instance the engine asks for is the plug-in
    // itself, with a new reference.
    virtual PluginBase* CreateInstance();
    // Whether the display can draw the kind; when not, `*replacement` names
    // the kind drawn instead.
    virtual bool IsSupported(Display& display, PString* replacement) = 0;
    // A new material (one reference) bound to this plug-in, or null.
    virtual Material* CreateMaterial(MaterialManager& manager, RenderKernel* kernel) = 0;

private:
    PString kind_;
};

// The base of plug-ins whose materials are one-texture materials: the
// engine's one-texture rule decides support, and the plug-in holds the
// engine's shared resources for its kernel.
class OneTextureMaterialPlugin : public MaterialPlugin {
public:
    using MaterialPlugin::MaterialPlugin;
    ~OneTextureMaterialPlugin() override;

    // The one-texture rule: a display with at least one texture stage; else "notex".
    bool IsSupported(Display& display, PString* replacement) override;
    // The shared-resource set-up for the kernel; false without one. The
    // base takes the kernel's display and finds its material-chunk and
    // alpha-blend caches once; a derived set-up calls it first.
    virtual bool SetUpSharedResources(RenderKernel* kernel);

    // The engine plug-in's shared objects: the display it set up for, its
    // caches, and the texture-stage state its materials apply (none in the base).
    Display* GetSharedDisplay() const { return display_; }
    MaterialChunkCache* GetMaterialChunkCache() const { return chunkCache_; }
    AlphaBlendCache* GetAlphaBlendCache() const { return blendCache_; }
    TextureStageStateBlock* GetSharedStateBlock() const { return sharedBlock_; }

protected:
    // Takes a reference; replaces the block held.
    void SetSharedStateBlock(TextureStageStateBlock* block);

private:
    Display* display_ = nullptr;
    MaterialChunkCache* chunkCache_ = nullptr;
    AlphaBlendCache* blendCache_ = nullptr;
    TextureStageStateBlock* sharedBlock_ = nullptr;
};

}  // namespace Ryn

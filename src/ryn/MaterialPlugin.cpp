/*
 * Decides whether a display can draw one-texture materials and holds what those materials share.
 * SetUpSharedResources takes the display and caches from a kernel, and SetSharedStateBlock adds
 * the state block. The destructor releases the caches and the block, but not the display.
 */
#include "ryn/MaterialPlugin.h"

#include "ryn/Display.h"
#include "ryn/RenderKernel.h"
#include "ryn/RenderingCaches.h"
#include "ryn/TextureStage.h"

namespace Ryn {

MaterialPlugin::MaterialPlugin(std::string_view kind, std::string_view classId) : kind_(kind) {
    UId::FromText(classId, &classId_);
}

PluginBase* MaterialPlugin::CreateInstance() {
    AddReference();
    return this;
}

OneTextureMaterialPlugin::~OneTextureMaterialPlugin() {
    if (sharedBlock_) sharedBlock_->ReleaseReference();
    if (blendCache_) blendCache_->ReleaseReference();
    if (chunkCache_) chunkCache_->ReleaseReference();
}

bool OneTextureMaterialPlugin::IsSupported(Display& display, PString* replacement) {
    if (display.GetTextureStageCount() >= 1) return true;
    if (replacement) *replacement = PString(kNoTextureMaterialKind);
    return false;
}

bool OneTextureMaterialPlugin::SetUpSharedResources(RenderKernel* kernel) {
    if (!kernel) return false;
    display_ = kernel->GetDisplay();
    // A cache already found is kept, so a repeated set-up looks for none twice.
    if (!chunkCache_) chunkCache_ = FindOrAddCache<MaterialChunkCache>(kernel);
    if (!blendCache_) blendCache_ = FindOrAddCache<AlphaBlendCache>(kernel);
    return true;
}

void OneTextureMaterialPlugin::SetSharedStateBlock(TextureStageStateBlock* block) {
    // The new block gains its reference first, so passing the block already held cannot free it.
    if (block) block->AddReference();
    if (sharedBlock_) sharedBlock_->ReleaseReference();
    sharedBlock_ = block;
}

}  // namespace Ryn

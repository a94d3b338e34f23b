#include "mesh/EnginePlugins.h"

#include "mesh/CompressAsciiResource.h"
#include "mesh/KorvexMaterialPlugins.h"
#include "mesh/KorvexMeshResource.h"

PluginList* CreateEnginePlugins() {
    // One list for the process: the plug-in kernel empties it as it takes
    // the plug-ins, and asks from one thread at a time.
    static PluginList* plugins = new PluginList;
    plugins->clear();
    plugins->push_back(new Ryn::KorvexBumpGlossMaterialPlugin);
    plugins->push_back(new Ryn::KorvexBumpMaterialPlugin);
    plugins->push_back(new Ryn::KorvexBumpEnvMaterialPlugin);
    plugins->push_back(new Ryn::KorvexOneTexNoAlphaMaterialPlugin);
    plugins->push_back(new Ryn::KorvexGlossRustMaterialPlugin);
    plugins->push_back(new Ryn::KorvexMultiPFXMaterialPlugin);
    plugins->push_back(new Ryn::KorvexNoFogMaterialPlugin);
    for (Ryn::ResourceTypeBase* type : CreateMeshResourceTypes()) plugins->push_back(type);
    plugins->push_back(CreateConvertTextureResourceType());
    return plugins;
}

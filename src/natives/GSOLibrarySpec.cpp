/*
 * Turns a library asset's configuration into a spec that knows its plug-in name and its shared
 * flag, and that makes Library objects by handing itself to GSOLibrary::Create. The factory makes
 * these specs once it has been added to a SpecCache.
 */
#include "natives/GSOLibrarySpec.h"

#include "natives/GSOLibrary.h"
#include "ryn/Alloc.h"

GSOLibrarySpec::GSOLibrarySpec(const Ryn::PString& archive, const Ryn::String& folderRoot,
                               const Ryn::String& folderName, const KUID& kuid, const SoupPtr& config)
    : KorvexBaseSpec(archive, folderRoot, folderName, kuid, config) {
    // Without a configuration the spec keeps its defaults: no plug-in name and not shared.
    if (config.IsNull()) return;
    pluginName_ = config.GetNamedTag(Ryn::PString(LibrarySpecTag::kPlugin));
    // A missing tag counts as 0, and a value such as 5 is stored as 1.
    shared_ = config.GetNamedTagAsInt(Ryn::PString(LibrarySpecTag::kShared), 0) != 0 ? 1 : 0;
}

GSOLibrary* GSOLibrarySpec::CreateLibrary(KorvexScriptContext& context) { return GSOLibrary::Create(context, *this); }

GSOLibrarySpecFactory::GSOLibrarySpecFactory() : PVSpecFactory(Ryn::PString(GSOLibrarySpec::kKind)) {}

PlovendrikSpec* GSOLibrarySpecFactory::Create(const Ryn::PString& archive, const Ryn::String& folderRoot,
                                              const Ryn::String& folderName, const KUID& kuid,
                                              const SoupPtr& config) {
    return Ryn::Alloc::New<GSOLibrarySpec>(archive, folderRoot, folderName, kuid, config);
}

void AddLibrarySpecFactory(SpecCache& cache) { cache.AddFactory(Ryn::Alloc::New<GSOLibrarySpecFactory>()); }

// False for a null spec as well, since dynamic_cast of null gives null.
bool IsGSOLibrarySpec(PlovendrikSpec* spec) { return dynamic_cast<GSOLibrarySpec*>(spec) != nullptr; }

void MakeLibraryScriptSpec(KorvexBaseSpec& spec) {
    spec.UseBuiltInScript(Ryn::PString("Library.gsl"), Ryn::PString("Library"));
}

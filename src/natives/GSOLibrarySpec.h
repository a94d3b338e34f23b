// The spec of a script library asset (kind "library"): a script spec that
// may name a native plug-in and may be shared with a parent context, and
// that makes the asset's Library objects.
#pragma once
#include "natives/KorvexBaseSpec.h"

class GSOLibrary;
class KorvexScriptContext;

// The configuration tags a library asset sets: "plugin" the bare name of
// its plug-in in bin/plugins (none when missing or empty), "shared" 1 when
// a child context uses its parent's Library.
namespace LibrarySpecTag {
inline constexpr const char kPlugin[] = "plugin";
inline constexpr const char kShared[] = "shared";
}  // namespace LibrarySpecTag

class GSOLibrarySpec final : public KorvexBaseSpec {
public:
    // The kind the factory makes specs for.
    static constexpr const char kKind[] = "library";

    GSOLibrarySpec(const Ryn::PString& archive, const Ryn::String& folderRoot, const Ryn::String& folderName,
                   const KUID& kuid, const SoupPtr& config);

    const Ryn::PString& GetPluginName() const { return pluginName_; }
    bool IsShared() const { return shared_ != 0; }

    // A new Library of this asset in the context, not yet initialised and in
    // no list; null when memory runs out.
    GSOLibrary* CreateLibrary(KorvexScriptContext& context);

private:
    uint8_t shared_ = 0;
    Ryn::PString pluginName_;
};

// Makes GSOLibrarySpecs for the configurations of kind "library".
class GSOLibrarySpecFactory final : public PVSpecFactory {
public:
    GSOLibrarySpecFactory();
    PlovendrikSpec* Create(const Ryn::PString& archive, const Ryn::String& folderRoot, const Ryn::String& folderName,
                           const KUID& kuid, const SoupPtr& config) override;
};

// Puts a new factory on the cache's list; the cache's Shutdown deletes it.
void AddLibrarySpecFactory(SpecCache& cache);

bool IsGSOLibrarySpec(PlovendrikSpec* spec);

// Makes the spec's script the host's own Library class: "Library.gsl",
// class "Library", a built-in library.
void MakeLibraryScriptSpec(KorvexBaseSpec& spec);

// The spec of an asset that may carry GS scripts: its primary script and
// class, the assets whose scripts it includes, and the compile of its
// sources into the user's compiled-script cache.
#pragma once
#include <cstdint>
#include <set>
#include <string>
#include <tuple>

#include "assetdb/SpecCache.h"

class ResultsLog;

namespace GSRuntime {
class GSClass;
class GSLibrary;
}  // namespace GSRuntime

struct KUIDSetOrder {
    bool operator()(const KUID& a, const KUID& b) const {
        return std::tie(a.userId, a.contentId, a.version) < std::tie(b.userId, b.contentId, b.version);
    }
};
using KUIDSet = std::set<KUID, KUIDSetOrder>;

class KorvexBaseSpec : public PlovendrikSpec {
public:
    KorvexBaseSpec(const Ryn::PString& archive, const Ryn::String& folderRoot, const Ryn::String& folderName,
                   const KUID& kuid, const SoupPtr& config);
    ~KorvexBaseSpec() override;

    virtual void OnNoScriptInfo() {}

    void ReadScriptInfo();
    // Adds the configuration's "script-include-table" identities.
    void ReadIncludeTable(KUIDSet& set) const;
    // Puts the included assets' folders on the search list (transitively)
    // and the old behaviours' include line in the prologue; false when an
    // included asset has no spec.
    bool GatherIncludes();
    // Compiles every source of the folder into the cache, or reuses the
    // cached library, and registers each; true when all did and the primary
    // script was found. Runs once until ValidateScript clears it.
    bool CacheScripts(const Ryn::PString& archive, const std::string& folder, const std::string& primaryPath,
                      ResultsLog& log);
    GSRuntime::GSLibrary* GetLibrary();
    GSRuntime::GSClass* GetGSClass();
    bool ValidateScript(ResultsLog& log);

    const Ryn::PString& GetLibraryFile() const { return libraryFile_; }
    const Ryn::PString& GetClassName() const { return className_; }
    float GetBuild() const { return build_; }
    bool IsBuiltInLibrary() const { return flags_ & kBuiltIn; }
    uint32_t GetLibraryId1() const { return libraryId1_; }
    uint32_t GetLibraryId2() const { return libraryId2_; }
    bool IsLocallyModified();

    // Folder / library file with ".gs".
    std::string PrimaryPath() const;

    // From now on the script is the built-in class of that library file,
    // whatever the configuration says.
    void UseBuiltInScript(const Ryn::PString& libraryFile, const Ryn::PString& className);

private:
    static constexpr uint8_t kClassLooked = 1;
    static constexpr uint8_t kBuiltIn = 2;
    static constexpr uint8_t kScriptsCached = 4;
    static constexpr uint8_t kInfoRead = 8;

    Ryn::PString libraryFile_;
    Ryn::PString className_;
    GSRuntime::GSClass* scriptClass_ = nullptr;
    uint8_t flags_ = 0;
    uint32_t libraryId1_ = 0;
    uint32_t libraryId2_ = 0;
    float build_ = 1.3f;
    uint8_t stateFlags_ = 0;
};

// The one factory of script specs; the script step of validation makes it
// the cache's default factory.
class QelScript_KorvexBaseSpecFactory : public PVSpecFactory {
public:
    QelScript_KorvexBaseSpecFactory();
    PlovendrikSpec* Create(const Ryn::PString& archive, const Ryn::String& folderRoot, const Ryn::String& folderName,
                           const KUID& kuid, const SoupPtr& config) override;
};

bool IsKorvexBaseSpec(PlovendrikSpec* spec);
// The spec of the KUID through the client's lookup, as a script spec, with
// one reference; null when none.
KorvexBaseSpec* AcquireAssetSpec(const KUID& kuid, int32_t option);
// Constructs a KorvexBaseSpec; start-up hands it to the spec cache
// (SetPlainSpecConstructor).
PlovendrikSpec* ConstructKorvexBaseSpec(const Ryn::PString& archive, const Ryn::String& folderRoot,
                                        const Ryn::String& folderName, const KUID& kuid, const SoupPtr& config);

// The compiled-script cache folder: "<user data>/cache/libraries", or
// "libraries" without a user-data folder.
std::string CompiledScriptCacheFolder();
// "%08x%08x.gsl" of the two library ids.
std::string CompiledScriptFileName(uint32_t id1, uint32_t id2);

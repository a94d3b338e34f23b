// The checker's process-wide state: the definitions (the merged text soups
// of the "TETData/" folder), the form files and personal details read from
// the same folder, the asset under check, the meshes loaded for checks and
// the registries of containers and tags that combo boxes name.
#pragma once
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/EngineObjects.h"
#include "ryn/PString.h"
#include "soup/KUID.h"
#include "soup/SoupPtr.h"

struct QelAssetInfo;

namespace Ryn {
class RenderingCache;
}

namespace DUZIri {

class CompiledDefinitions;
class Container;
class Tag;

// A mesh loaded for a check: its file path, the names of its attachment
// points (each cut after its last slash) and of its particles, and the
// animations checked on it.
struct CheckMesh {
    struct Animation {
        std::string fileName;
        int32_t frameValue = 0;
    };
    std::string filePath;
    std::vector<Ryn::PString> attachmentNames;
    std::vector<std::string> particleNames;
    std::vector<Animation> animations;
    bool loaded = false;   // a progressive mesh is taken without a load
    bool current = false;  // only the mesh loaded last carries it

    bool HasAttachment(std::string_view name) const;
    bool HasParticle(std::string_view name) const;
};

struct PersonalDetails {
    Ryn::PString author;
    Ryn::PString license;
    Ryn::PString organisation;
    Ryn::PString email;
    Ryn::PString website;
    bool isinputboxon = true;
};

struct FormLine {
    Ryn::PString key;
    Ryn::PString value;  // empty when the line holds no blank
};

// The keys of a definitions-folder file, ASCII case folded: whether a value
// is a key without a walk of the lines.
class FormKeys {
public:
    void Add(std::string_view key);
    bool Has(std::string_view value) const;

private:
    std::unordered_set<std::string> lower_;
};

// What the KUID checks ask the asset database; the default asks the daemon.
// Tests and benchmarks answer in-process.
class AssetLookup {
public:
    virtual ~AssetLookup() = default;
    virtual KUID ResolveKUIDLocal(const KUID& kuid) = 0;
    virtual bool GetAssetInfo(const KUID& kuid, int32_t partMask, QelAssetInfo& info) = 0;
};

// Build 2.9: configurations before it need the upgrade, and obsolete tags
// and progressive meshes are errors from it on.
constexpr int32_t kCurrentFormBuildCode = 290;

// truncate(build x 100 + bias), the product in double precision. A build
// beyond the int range (it comes from a file) is held at its end.
inline int32_t BuildCodeOf(double build, double bias = 0.0) {
    const double code = build * 100.0 + bias;
    if (std::isnan(code)) return 0;
    if (code >= static_cast<double>(INT32_MAX)) return INT32_MAX;
    if (code <= static_cast<double>(INT32_MIN)) return INT32_MIN;
    return static_cast<int32_t>(code);
}
// The build of a configuration without "korvex-build".
constexpr float kDefaultConfigBuild = 1.3f;
// What currentBuild adds to the configuration's build.
constexpr float kBuildOffset = 0.001f;

class DataManager {
public:
    // Called once at start-up with the program folder + "TETData/"; reads nothing.
    static bool Create(const std::string& definitionsFolder);
    // The singleton; fatal when Create was never called. The first call reads
    // the personal details and the form files.
    static DataManager* Instance() {
        DataManager* const data = ready_;
        return data ? data : FirstInstance();
    }
    // Writes the personal details and releases everything.
    static void Shutdown();

    virtual ~DataManager();

    bool SetUpScene(const EngineObjects& engine);
    // The engine's resource cache the checks load through; null before SetUpScene.
    Ryn::ResourceSystem* GetResourceSystem() const { return engine_.resourceSystem; }
    // Once per process, after SetUpScene: the translucent-geometry caches
    // into the render kernel's cache manager, the dummy materials of the
    // program's kinds and the chunks shared with them.
    void RegisterKorvexBumpVertexType();

    // Merges "inheritance.txt", "kind.txt", "container.txt" once per process.
    void LoadDefinitions();
    // What checks read of the loaded definitions, read once.
    CompiledDefinitions& Compiled();
    // The asset under check: its content-folder name and folder.
    void SelectAsset(const Ryn::PString& contentFolderName, const std::string& folder);
    void ReleaseLoadedMeshes();
    Ryn::PString GetAssetName() const { return assetName; }
    // A file of the asset: the asset's folder with `relative` added as a path component.
    std::string AssetFilePath(std::string_view relative) const;

    // Registries (combo boxes whose values name containers, tags or attachment points).
    void RegisterTagByName(const Ryn::PString& listName, Tag* tag);
    void RegisterContainerByName(const Ryn::PString& listName, Container* container);
    void RegisterTag(Tag* tag);
    void AppendTagSequence(Tag* tag);
    void UnregisterTag(Tag* tag);
    void ForgetContainer(Container* container);
    void ClearNamedContainerList(const Ryn::PString& listName);
    // Every container list: a destroyed container leaves no dangling entry.
    void ForgetNamedContainer(Container* container);
    bool IsKnownAttachmentName(std::string_view name, const Ryn::PString& listName) const;

    // Loads a mesh or animation named by a tag for the container's checks;
    // null when it could not be loaded (the problem is filed).
    CheckMesh* LoadMeshForCheck(const std::string& path, Container* container);
    const CheckMesh* FindLoadedMesh(const Container* container) const;
    // Keeps a mesh loaded for the container's checks, replacing any before it.
    const CheckMesh* KeepLoadedMesh(const Container* container, std::unique_ptr<CheckMesh> mesh);
    const CheckMesh* CurrentMesh() const { return currentMesh_; }
    // An indexed mesh loaded to look at, kept by nobody: what a load without
    // an owner container reports is filed, nothing else. Null when it did not load.
    std::unique_ptr<CheckMesh> LoadMeshWithoutOwner(const std::string& path);
    // Checks an animation on such a mesh; false when it does not fit.
    bool LoadAnimationWithoutOwner(CheckMesh& mesh, const std::string& path);

    // The lines of a definitions-folder file ("regions.txt"); null when there is none.
    const std::vector<FormLine>* FindFormFile(const Ryn::PString& fileName) const;
    // The keys of that file; null when there is none.
    const FormKeys* FindFormKeys(const Ryn::PString& fileName) const;

    AssetLookup& GetAssetLookup();
    // Null restores the daemon's.
    void SetAssetLookup(AssetLookup* lookup);

    bool definitionsLoaded = false;
    bool meshProblemReported = false;
    bool checkTextureConversion = false;
    std::string definitionsFolder;  // ends in '/'
    std::string assetFolder;        // the asset's folder inside its content folder
    Ryn::PString configFileName;
    SoupPtr definitions;
    bool definitionsMerged = false;
    PersonalDetails personalDetails;
    std::vector<Ryn::PString> newFormKinds;
    Ryn::PString assetName;
    float currentBuild = 3.3f;  // the configuration's build + 0.001
    int32_t BuildCode() const { return BuildCodeOf(currentBuild); }
    // The build code obsolete entries compare with.
    int32_t ObsoleteBuildCode() const { return BuildCodeOf(currentBuild, 0.1); }
    bool aliasSeen = false;

private:
    // Instance's fatal test and first reads; then `ready_` answers at once.
    static DataManager* FirstInstance();
    static inline DataManager* ready_ = nullptr;
    explicit DataManager(std::string folder);
    bool EnsureDefinitions();
    void ReadPersonalDetails();
    void WritePersonalDetails();
    bool LoadFormTemplates();
    // The mesh loads; null when the load failed (the problem is filed as the
    // owner, or its absence, decides).
    std::unique_ptr<CheckMesh> LoadIndexedMesh(const std::string& path, Container* container,
                                               std::vector<int32_t>* lodPolygonCounts);
    std::unique_ptr<CheckMesh> LoadLODMesh(const std::string& path, Container* container,
                                           std::vector<int32_t>* lodPolygonCounts);
    std::unique_ptr<CheckMesh> LoadGeometry(const std::string& path, const std::string& lower, bool lod,
                                            Container* container, std::vector<int32_t>* lodPolygonCounts);
    // Makes the mesh the container's and the current one.
    CheckMesh* Store(const Container* container, std::unique_ptr<CheckMesh> mesh);
    bool CheckAnimation(CheckMesh& mesh, const std::string& path, Container* container);
    void CheckLODPerformance(const CheckMesh& mesh, const std::vector<int32_t>& lodPolygonCounts,
                             const Container* container);
    // The path with the asset's folder and the separator after it removed; the whole path when it is not longer.
    std::string PathInAssetFolder(const std::string& path) const;

    EngineObjects engine_;
    std::unordered_map<const Container*, std::unique_ptr<CheckMesh>> loadedMeshes_;
    CheckMesh* currentMesh_ = nullptr;
    std::unordered_map<Ryn::PString, std::vector<Container*>, Ryn::PStringHash> containersByName_;
    std::unordered_map<Ryn::PString, std::vector<Tag*>, Ryn::PStringHash> tagsByName_;
    std::vector<Tag*> registeredTags_;
    std::vector<Tag*> tagSequence_;
    std::unordered_map<Ryn::PString, std::vector<FormLine>, Ryn::PStringHash> formFiles_;
    std::unordered_map<Ryn::PString, FormKeys, Ryn::PStringHash> formKeys_;  // by the same names
    AssetLookup* assetLookup_ = nullptr;
    std::unique_ptr<CompiledDefinitions> compiled_;
};

// The program's translucent-geometry caches are made above the checker:
// start-up names the makers of the sorting and the arrival-order cache
// before the registration; each gives a new cache with one reference.
using TranslucentCacheMaker = Ryn::RenderingCache* (*)();
void SetTranslucentCacheMakers(TranslucentCacheMaker sorting, TranslucentCacheMaker arrivalOrder);

}  // namespace DUZIri

// Releases what RegisterKorvexBumpVertexType made; nothing when it did not run.
void ReleaseKorvexBumpVertexTypes();

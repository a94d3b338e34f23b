/*
 * Holds the checker's single DataManager and the render objects registered for the bump kinds.
 * Create only makes the instance; the first Instance call goes through FirstInstance, which reads
 * the personal details and form files, and later calls take the ready pointer. LoadDefinitions
 * merges the definition files separately, and Compiled derives its tables from the result. The
 * registries hold plain pointers to tags and containers they do not own, so their owners must take
 * them out before destroying them. Shutdown ends the instance, while ReleaseKorvexBumpVertexTypes
 * ends the render objects, which live in a separate global.
 */
#include "check/DataManager.h"

#include <algorithm>
#include <cstring>

#include "check/CheckMeshSource.h"
#include "check/CheckMessages.h"
#include "check/CheckNames.h"
#include "check/CompiledDefinitions.h"
#include "check/Container.h"
#include "check/ContentFiles.h"
#include "check/ErrorHandler.h"
#include "core/Diagnostics.h"
#include "core/InstallPaths.h"
#include "core/PathHelpers.h"
#include "ryn/File.h"
#include "ryn/GeometryChunk.h"
#include "ryn/RenderKernel.h"
#include "ryn/AlphaBlendCache.h"

namespace DUZIri {
namespace {
DataManager* g_dataManager = nullptr;

// Form files are read a line at a time, at most this many bytes a line.
constexpr int kFormLineBytes = 256;
// Form files are regular files: a link is not followed, a pipe not waited on.
constexpr int kFormFileMode = Ryn::File::kRead | Ryn::File::kRegularOnly;

// The order decides which file wins: a tag in a later file replaces the tag of the same name from
// an earlier one.
const char* const kDefinitionFiles[] = {"inheritance.txt", "kind.txt", "container.txt"};

// The dummy materials of the mesh checks, in their order of loading; a
// failure among the last five ends the registration.
const char* const kDummyMaterials[] = {"tbumptex",      "tbumpcoltex",      "tbumpglosscol", "tbumpenv",
                                       "tgroundonetex", "tgroundonetexvs",  "tonetexnoalpha", "tbumpgloss",
                                       "tglossrust",    "notex",            "onetex",         "nofogtex",
                                       "gloss",         "reflect"};
// Counted from zero, entries 0 to 8 may be missing, while "notex" at 9 up to "reflect" at 13 must
// load. Adding or moving a name above means adjusting this number.
constexpr size_t kDummyMaterialsOnlyLogged = 9;
constexpr const char* kDummyMaterialPrefix = "KorvexDummyLoad.m.";
// The dummies that get the shared texture in the second-texture slot, and
// those a chunk is made for.
const char* const kSecondTextureDummies[] = {"gloss", "reflect"};
// These names and the second-texture ones must stay among the required materials, because their
// results are used without a null test.
const char* const kSharedChunkDummies[] = {"notex", "onetex", "gloss", "reflect"};

TranslucentCacheMaker g_makeSortingCache = nullptr;
TranslucentCacheMaker g_makeArrivalOrderCache = nullptr;

// What the registration made, released at shutdown.
struct BumpRegistration {
    bool ran = false;
    Ryn::RenderingCache* caches[3] = {};
    Ryn::Material* materials[std::size(kDummyMaterials)] = {};
    Ryn::GeometryChunk* sharedChunks[std::size(kSharedChunkDummies)] = {};
};
BumpRegistration g_bump;

// Null stands both for a name outside the list and for a material that did not load.
Ryn::Material* DummyMaterial(std::string_view kind) {
    for (size_t i = 0; i < std::size(kDummyMaterials); ++i)
        if (kind == kDummyMaterials[i]) return g_bump.materials[i];
    return nullptr;
}

// Leaves at least `keep` characters standing, even if they are line ends. With keep 1, "b\r\n"
// becomes "b" but a bare "\r\n" becomes "\r"; with keep 0 the latter becomes empty.
void StripLineEnd(std::string& text, size_t keep) {
    while (text.size() > keep && (text.back() == '\r' || text.back() == '\n')) text.pop_back();
}

// Takes out repeated entries too and keeps the order of the rest; the item itself is not deleted.
template <class T>
void EraseAll(std::vector<T*>& list, const T* item) {
    list.erase(std::remove(list.begin(), list.end(), item), list.end());
}
}  // namespace

DataManager::DataManager(std::string folder) { definitionsFolder = std::move(folder); }

DataManager::~DataManager() = default;

// A second call keeps the existing instance and its folder, ignores the new folder and still
// returns true.
bool DataManager::Create(const std::string& folder) {
    if (!g_dataManager) g_dataManager = new DataManager(folder);
    return true;
}

DataManager* DataManager::FirstInstance() {
    if (!g_dataManager) FatalError("DataManager::Instance> datamanger not initialised");
    if (!g_dataManager->definitionsLoaded) {
        // Set before the reading starts, so an Instance call made during it comes back here
        // without starting the reading again. The result of the reading is not looked at: a
        // missing folder still leaves a usable instance.
        g_dataManager->definitionsLoaded = true;
        g_dataManager->EnsureDefinitions();
    }
    ready_ = g_dataManager;
    return g_dataManager;
}

void DataManager::Shutdown() {
    if (!g_dataManager) return;
    // Saving needs the folder and the details of the live instance, so it comes before the delete.
    g_dataManager->WritePersonalDetails();
    g_dataManager->ReleaseLoadedMeshes();
    g_dataManager->registeredTags_.clear();
    g_dataManager->tagSequence_.clear();
    g_dataManager->formFiles_.clear();
    g_dataManager->formKeys_.clear();
    // Instance answers from this pointer without any test, so it must not outlive the object. A
    // later Instance call then ends in the fatal error until Create runs again.
    ready_ = nullptr;
    delete g_dataManager;
    g_dataManager = nullptr;
}

bool DataManager::SetUpScene(const EngineObjects& engine) {
    engine_ = engine;
    return true;
}

void SetTranslucentCacheMakers(TranslucentCacheMaker sorting, TranslucentCacheMaker arrivalOrder) {
    g_makeSortingCache = sorting;
    g_makeArrivalOrderCache = arrivalOrder;
}

void DataManager::RegisterKorvexBumpVertexType() {
    Ryn::RenderKernel* kernel = engine_.renderKernel;
    // Without a render kernel nothing is marked as run, so a call made too early can be repeated
    // after SetUpScene.
    if (g_bump.ran || !kernel) return;
    g_bump.ran = true;

    // A maker that was never set leaves its slot null, and both the adding below and the release
    // skip it.
    g_bump.caches[0] = g_makeSortingCache ? g_makeSortingCache() : nullptr;
    g_bump.caches[1] = g_makeArrivalOrderCache ? g_makeArrivalOrderCache() : nullptr;
    g_bump.caches[2] = new Ryn::UnsortedAlphaBlendCache;
    for (Ryn::RenderingCache* cache : g_bump.caches)
        if (cache) kernel->GetRenderingCacheManager()->Add(cache);

    Ryn::MaterialManager* materials = kernel->GetMaterialManager();
    for (size_t i = 0; i < std::size(kDummyMaterials); ++i) {
        const std::string name = std::string(kDummyMaterialPrefix) + kDummyMaterials[i];
        if (materials->Lookup(name, &g_bump.materials[i]) == Ryn::kMaterialOk) continue;
        LogPrintf("DataManager::RegisterKorvexBumpVertexType> Unable to load 'm.%s'", kDummyMaterials[i]);
        // Ends without the shared texture and the chunks. The caches and the materials found so
        // far stay in g_bump for the release, and since `ran` is already set, the registration is
        // not tried again.
        if (i >= kDummyMaterialsOnlyLogged) return;
    }

    Ryn::Texture* shared = kernel->GetTextureManager()->GetSharedTexture(0);
    if (!shared) {
        LogPrintf("DataManager::RegisterKorvexBumpVertexType> SharedTextureCollection failed");
        return;
    }
    // Both materials are present here, as a failed lookup of either has already returned from the
    // loop above.
    for (const char* kind : kSecondTextureDummies)
        DummyMaterial(kind)->SetTexture(Ryn::kSecondTextureSlot, shared, 1.0f);

    for (size_t i = 0; i < std::size(kSharedChunkDummies); ++i) {
        const Ryn::StandardChunkHint hint(0, 0);
        g_bump.sharedChunks[i] =
            DummyMaterial(kSharedChunkDummies[i])->CreateGeometryChunk(0, 0, 0, 0, Ryn::ChunkFlag::kTriangleList, hint);
    }
}

bool DataManager::EnsureDefinitions() {
    if (!Ryn::File::IsFolder(definitionsFolder.c_str())) return false;
    ReadPersonalDetails();
    return LoadFormTemplates();
}

void DataManager::LoadDefinitions() {
    if (definitionsMerged) return;
    // Starting from a new soup also changes the root, which is how Compiled notices that its
    // tables are out of date.
    definitions = SoupPtr();
    definitions.EnsureSoup();
    for (const char* fileName : kDefinitionFiles) {
        SoupPtr file;
        // A file that does not load is skipped, and the others still count.
        if (!file.LoadFromFile(definitionsFolder.c_str(), fileName, nullptr)) continue;
        const int32_t count = file.CountTags();
        for (int32_t i = 0; i < count; ++i) {
            const Ryn::PString name = file.GetIndexedTagName(i);
            SoupPtr sub = file.GetIndexedSoup(i);
            // The old tag is removed first so that the new soup replaces it whole: a name in both
            // "kind.txt" and "container.txt" ends with the content of the latter.
            definitions.RemoveNamedTag(name);
            definitions.SetNamedSoup(name, sub);
        }
    }
    definitionsMerged = true;
}

CompiledDefinitions& DataManager::Compiled() {
    // Compares the identity of the root, not its content, so a change made inside the same soup
    // does not rebuild the tables. A rebuild destroys the old object, so a reference from an
    // earlier call must not be kept across LoadDefinitions.
    if (!compiled_ || compiled_->Source().GetRoot() != definitions.GetRoot())
        compiled_ = std::make_unique<CompiledDefinitions>(definitions);
    return *compiled_;
}

void DataManager::ReadPersonalDetails() {
    SoupPtr details;
    // Without the file the fields keep their defaults, including an `isinputboxon` of true.
    if (!details.LoadFromFile(definitionsFolder.c_str(), "personalDetails.txt", nullptr)) return;
    personalDetails.author = details.GetNamedTag(Ryn::PString("author"));
    personalDetails.organisation = details.GetNamedTag(Ryn::PString("organisation"));
    personalDetails.email = details.GetNamedTag(Ryn::PString("email"));
    personalDetails.website = details.GetNamedTag(Ryn::PString("website"));
    personalDetails.license = details.GetNamedTag(Ryn::PString("license"));
    // In a file that does load, a missing tag reads as 0 and so turns the setting off, unlike a
    // missing file.
    personalDetails.isinputboxon = details.GetNamedTagAsInt(Names().isinputboxon, 0) != 0;
}

void DataManager::WritePersonalDetails() {
    SoupPtr details;
    details.EnsureSoup();
    details.SetNamedTag(Ryn::PString("author"), personalDetails.author.View());
    details.SetNamedTag(Ryn::PString("organisation"), personalDetails.organisation.View());
    details.SetNamedTag(Ryn::PString("email"), personalDetails.email.View());
    details.SetNamedTag(Ryn::PString("website"), personalDetails.website.View());
    details.SetNamedTag(Ryn::PString("license"), personalDetails.license.View());
    details.SetNamedTag(Names().isinputboxon, personalDetails.isinputboxon);
    details.SaveToFile(definitionsFolder.c_str(), "personalDetails.txt", nullptr);  // a failure is ignored
}

// Every entry of the folder, a line a record. An entry that does not open
// as a file (a folder, a link, a pipe, an unreadable file) ends the reading
// there: the entries after it and the kinds for a new form stay unread.
// Only regular files open, so nothing waits on a pipe.
bool DataManager::LoadFormTemplates() {
    Ryn::File::Find find;
    if (find.Open(definitionsFolder.c_str(), "*")) {
        while (find.Next()) {
            const std::string& fileName = find.GetName();
            if (IsDotOrDotDot(fileName.c_str())) continue;
            Ryn::File file;
            if (file.Open(definitionsFolder.c_str(), fileName.c_str(), kFormFileMode) != 0) {
                // Gone since the listing: another host's save of the personal
                // details renamed its ".writing" sibling away. Not a bad entry.
                const std::string path = Ryn::File::Join(definitionsFolder.c_str(), fileName.c_str());
                // Exists gives 0 for a path that is there. The link test keeps a link whose target
                // is missing from passing as a vanished file; it counts as a bad entry.
                if (Ryn::File::Exists(path.c_str()) != 0 && !Ryn::File::IsLink(path.c_str())) continue;
                LogPrintf("DataManager::LoadFormTemplates> Unable to read '%s'", fileName.c_str());
                return false;
            }
            std::vector<FormLine> lines;
            char buffer[kFormLineBytes];
            // An empty string marks the end of the file. A blank line does not stop the loop,
            // because it still carries its line end.
            while (*file.ReadLine(buffer, sizeof buffer)) {
                std::string line(buffer);
                const size_t blank = line.find(' ');
                FormLine record;
                // Splits at the first blank only: "GB United Kingdom" gives the key "GB" and the
                // value "United Kingdom". When nothing follows the blank, the whole line, blank
                // included, becomes the key.
                if (blank != std::string::npos && blank + 1 < line.size()) {
                    std::string value = line.substr(blank + 1);
                    StripLineEnd(value, 1);
                    record.key = Ryn::PString(line.substr(0, blank));
                    record.value = Ryn::PString(value);
                } else {
                    StripLineEnd(line, 1);
                    record.key = Ryn::PString(line);
                }
                lines.push_back(std::move(record));
            }
            FormKeys keys;
            // The keys are gathered before the lines are moved into formFiles_, which leaves the
            // local vector empty.
            for (const FormLine& line : lines) keys.Add(line.key.View());
            formKeys_[Ryn::PString(fileName)] = std::move(keys);
            formFiles_[Ryn::PString(fileName)] = std::move(lines);
        }
    }
    Ryn::File kinds;
    // This file is optional; without it the list holds just the bridge kind added below.
    if (kinds.Open(definitionsFolder.c_str(), "newFormTemplate.txt", kFormFileMode) == 0) {
        char buffer[kFormLineBytes];
        while (*kinds.ReadLine(buffer, sizeof buffer)) {
            std::string line(buffer);
            StripLineEnd(line, 0);
            Ryn::PString kind(line);
            ToLowerAscii(kind);
            newFormKinds.push_back(kind);
        }
    }
    newFormKinds.push_back(Names().bridge);
    return true;
}

// The pointer leads into the map, whose entries stay in place until Shutdown clears them.
const std::vector<FormLine>* DataManager::FindFormFile(const Ryn::PString& fileName) const {
    auto it = formFiles_.find(fileName);
    return it == formFiles_.end() ? nullptr : &it->second;
}

const FormKeys* DataManager::FindFormKeys(const Ryn::PString& fileName) const {
    auto it = formKeys_.find(fileName);
    return it == formKeys_.end() ? nullptr : &it->second;
}

// Add and Has fold case the same way, so a key stored as "GB" is found by "gb". Changing one
// without the other would break the match.
void FormKeys::Add(std::string_view key) {
    std::string lower(key);
    ToLowerAscii(lower);
    lower_.insert(std::move(lower));
}

bool FormKeys::Has(std::string_view value) const {
    std::string lower(value);
    ToLowerAscii(lower);
    return lower_.count(lower) != 0;
}

void DataManager::SelectAsset(const Ryn::PString& contentFolderName, const std::string& folder) {
    assetName = contentFolderName;
    assetFolder = folder;
    ResolveContentLocation(assetName, assetFolder);
    // Drops the remembered packed state and starts a new run of the folder listings, so the newly
    // selected asset is not judged by what the last check saw.
    BeginAssetFileLookups();
}

void DataManager::ReleaseLoadedMeshes() {
    loadedMeshes_.clear();
    // The current mesh is owned by the map just cleared, so the pointer would dangle if it were
    // kept.
    currentMesh_ = nullptr;
    GetCheckMeshSource().ReleaseMeshes();
}

void DataManager::RegisterTagByName(const Ryn::PString& listName, Tag* tag) {
    // Unregistering does not clear this flag, so it tells that the tag was put in a registry, not
    // that it is still in one.
    tag->listed = true;
    tagsByName_[listName].push_back(tag);
}

void DataManager::RegisterContainerByName(const Ryn::PString& listName, Container* container) {
    container->listed = true;
    containersByName_[listName].push_back(container);
}

void DataManager::RegisterTag(Tag* tag) {
    tag->listed = true;
    // A tag enters this list once however often it is registered, whereas AppendTagSequence keeps
    // every repeat.
    if (std::find(registeredTags_.begin(), registeredTags_.end(), tag) == registeredTags_.end())
        registeredTags_.push_back(tag);
}

void DataManager::AppendTagSequence(Tag* tag) {
    tag->listed = true;
    tagSequence_.push_back(tag);
}

// Must run before the tag is destroyed. It searches every named list, since the tag is not asked
// which names it was registered under.
void DataManager::UnregisterTag(Tag* tag) {
    for (auto& [listName, list] : tagsByName_) EraseAll(list, tag);
    EraseAll(registeredTags_, tag);
    EraseAll(tagSequence_, tag);
}

void DataManager::ForgetContainer(Container* container) {
    auto it = loadedMeshes_.find(container);
    if (it == loadedMeshes_.end()) return;
    // Compared before the erase, which destroys the mesh. The named lists are untouched here;
    // ForgetNamedContainer clears those.
    if (currentMesh_ == it->second.get()) currentMesh_ = nullptr;
    loadedMeshes_.erase(it);
}

void DataManager::ClearNamedContainerList(const Ryn::PString& listName) {
    auto it = containersByName_.find(listName);
    if (it != containersByName_.end()) it->second.clear();
}

void DataManager::ForgetNamedContainer(Container* container) {
    for (auto& [listName, list] : containersByName_) EraseAll(list, container);
}

// A separator is added only where one is needed: "mesh" and "a.txt" give "mesh/a.txt", and an
// empty folder gives "a.txt" with no leading slash.
std::string DataManager::AssetFilePath(std::string_view relative) const {
    std::string path = assetFolder;
    if (!path.empty() && path.back() != '/' && path.back() != '\\') path += '/';
    path += relative;
    return path;
}

bool DataManager::IsKnownAttachmentName(std::string_view attachmentName, const Ryn::PString& listName) const {
    auto list = containersByName_.find(listName);
    if (list != containersByName_.end()) {
        for (const Container* c : list->second)
            if (c->name.View() == attachmentName) return true;
    }
    // The list name narrows only the container search; the attachment points of every loaded mesh
    // count, whichever container owns it.
    for (const auto& [owner, mesh] : loadedMeshes_)
        if (mesh->HasAttachment(attachmentName)) return true;
    return false;
}

}  // namespace DUZIri

// Copes with a registration that stopped halfway, as slots never filled are null and skipped.
// Chunks go first because they were made from the materials.
void ReleaseKorvexBumpVertexTypes() {
    using DUZIri::g_bump;
    if (!g_bump.ran) return;
    for (Ryn::GeometryChunk*& chunk : g_bump.sharedChunks)
        if (chunk) chunk->ReleaseReference();
    for (Ryn::Material*& material : g_bump.materials)
        if (material) material->ReleaseReference();
    for (Ryn::RenderingCache*& cache : g_bump.caches)
        if (cache) cache->ReleaseReference();
    // Clears the released pointers and `ran` together, so a second call does nothing and a new
    // registration could start from empty slots.
    g_bump = {};
}

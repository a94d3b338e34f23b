// Script specs: reading an asset's script information and include table,
// compiling its sources into the compiled-script cache, linking its class.
//
// The cache is shared by every host of the user and outlives them, so its
// files are hostile input: a file is reused only when it is a whole library
// whose ids are the ones its name promises and whose dependencies are the
// libraries this pass registered; anything else is compiled again, the
// compile's rename replacing the file (never deleted first: another host may
// be reading it).
#include "natives/KorvexBaseSpec.h"

#include <cstdio>
#include <map>
#include <memory>
#include <vector>

#include "assetdb/QelAssetHandle.h"
#include "assetdb/QelAssetInfo.h"
#include "assetdb/QelRequests.h"
#include "core/Diagnostics.h"
#include "core/InstallPaths.h"
#include "core/PathHelpers.h"
#include "results/AssetText.h"
#include "results/ResultsLog.h"
#include "ryn/Alloc.h"
#include "ryn/File.h"
#include "script/compiler/CompileLog.h"
#include "script/compiler/Compiler.h"
#include "script/compiler/SourceFile.h"
#include "script/compiler/SourceLoader.h"
#include "script/runtime/GSLibrary.h"
#include "script/runtime/GSMachine.h"
#include "soup/AssetCategories.h"
#include "soup/Property.h"

namespace {

using GSCompiler::SearchPath;
using GSCompiler::SearchPathList;

const char* const kFactoryName = "--QelScript_KorvexBaseSpecFactory--";
// Old behaviours and activities had the string table without asking.
constexpr int kScenarioTableBefore = 290;
// Build versions are compared as hundredths cut to an integer, so 2.5 becomes 250. From there on
// the asset file name is "default"; below it the configuration or the folder gives the name.
constexpr int kDefaultFileNameFrom = 250;

// Include lines gathered for the asset being compiled; each compile of
// its sources starts with them.
Ryn::PString& ScriptPrologue() {
    // Allocated once and never freed, so no destructor can take it away from code that still runs
    // while the process ends.
    static Ryn::PString* prologue = new Ryn::PString;
    return *prologue;
}

void AddError(ResultsLog& log, const std::string& text, const SoupPtr* parameters = nullptr) {
    log.AddMessage(Severity::Error, KorvexPropertyPtr(), Ryn::String(text), parameters);
}

// An empty folder gives the bare name, and a slash already at the folder's end is not doubled: "a"
// and "a/" joined with "b" both give "a/b".
std::string Join(const std::string& folder, const std::string& name) {
    if (folder.empty()) return name;
    return folder.back() == '/' ? folder + name : folder + "/" + name;
}

bool HasScriptExtension(const std::string& name) {
    return HasExtensionIgnoreCase(name, "gs") || HasExtensionIgnoreCase(name, "gse");
}

// The whole cache file, or nothing: read-only, never through a link, and
// bounded by the largest library the machine takes.
bool ReadCacheFile(const std::string& path, std::vector<uint8_t>& bytes) {
    Ryn::File file;
    if (file.Open(path.c_str(), Ryn::File::kRead | Ryn::File::kRegularOnly) != 0) return false;
    if (file.Seek(0, 2) != 0) return false;
    const int64_t size = file.Tell();
    // The size is checked before the buffer grows, so an oversized file costs no memory.
    if (size < 0 || size > GSRuntime::GSMachine::kMaxLibraryBytes || file.Seek(0, 0) != 0) return false;
    bytes.resize(std::size_t(size));
    // A short read fails the whole file, for instance when it shrank after it was measured. An
    // empty file passes with no bytes and is left to ReadLinkInfo to judge.
    return size == 0 || file.Read(bytes.data(), uint32_t(size)) == uint32_t(size);
}

bool ReadCachedLinkInfo(const std::string& path, GSRuntime::GSLinkInfo& info) {
    std::vector<uint8_t> bytes;
    return ReadCacheFile(path, bytes) && GSRuntime::GSLibrary::ReadLinkInfo(bytes.data(), bytes.size(), info);
}

// The search list saved aside for the length of one CacheScripts, restored
// on every way out.
class SavedSearchList {
public:
    // The list is global, and an include compiles while the outer asset is still adding its own
    // entries. The inner pass starts from an empty list, and the destructor puts the outer entries
    // back in their order.
    SavedSearchList() : saved_(SearchPathList::Entries()) { SearchPathList::Clear(); }
    ~SavedSearchList() {
        SearchPathList::Clear();
        for (SearchPath& entry : saved_) SearchPathList::Add(std::move(entry));
    }
    SavedSearchList(const SavedSearchList&) = delete;
    SavedSearchList& operator=(const SavedSearchList&) = delete;

private:
    std::vector<SearchPath> saved_;
};

// One source of the folder as this pass handles it.
struct SourceEntry {
    std::string fileName;  // as listed
    GSCompiler::LibraryIds ids;
    // The name is built from the ids, so a source whose ids change gets another cache file and the
    // older one stays where it is.
    std::string cachePath;
    // The header and dependencies of the file as registered.
    GSRuntime::GSLinkInfo info;
    // Set once this pass has tried to compile the source, even if that failed. It limits settle to
    // one compile and exempts the source from the dependency check.
    bool compiled = false;
    // The machine took the library and its ids were the expected ones. Only such a source can
    // become the primary script.
    bool registered = false;
};

}  // namespace

// With no user data folder the cache is a "libraries" folder relative to the working directory.
std::string CompiledScriptCacheFolder() {
    const std::string& userData = GetUserDataFolder();
    return userData.empty() ? std::string("libraries") : Join(GetCacheFolder(), "libraries");
}

std::string CompiledScriptFileName(uint32_t id1, uint32_t id2) {
    // Two ids of 8 hex digits, ".gsl" and the ending zero take 21 of the 24 characters. Ids 0x1a
    // and 0xff give "0000001a000000ff.gsl".
    char name[24];
    std::snprintf(name, sizeof name, "%08x%08x.gsl", id1, id2);
    return name;
}

// ---- KorvexBaseSpec ----

KorvexBaseSpec::KorvexBaseSpec(const Ryn::PString& archive, const Ryn::String& folderRoot,
                               const Ryn::String& folderName, const KUID& kuid, const SoupPtr& config)
    : PlovendrikSpec(archive, folderRoot, folderName, kuid, config) {
    if (!config.IsNull() && config.CountTags() > 0) {
        kind_ = config.GetNamedTag(Ryn::PString("kind"));
        build_ = GetConfigBuildVersion(config);
    }
    const int buildCode = int(double(build_) * 100.0);
    if (buildCode < kDefaultFileNameFrom) {
        assetFileName_ = config.GetNamedTagText(Ryn::PString("asset-filename"));
        if (assetFileName_.IsEmpty()) assetFileName_ = folderName;
    } else {
        assetFileName_ = Ryn::String("default");
    }
}

KorvexBaseSpec::~KorvexBaseSpec() = default;

// Turns the library name back into the path of its source: "sub/main.gsl" becomes "sub/main.gs" in
// the asset's folder. CacheScripts looks for this path among the sources it registered.
std::string KorvexBaseSpec::PrimaryPath() const {
    std::string file(libraryFile_.View());
    const std::size_t dot = file.rfind('.');
    if (dot != std::string::npos) file.resize(dot);
    return Join(GetFolder().c_str(), file + ".gs");
}

void KorvexBaseSpec::UseBuiltInScript(const Ryn::PString& libraryFile, const Ryn::PString& className) {
    libraryFile_ = libraryFile;
    className_ = className;
    scriptClass_ = nullptr;
    // Marking the information as read keeps a later ReadScriptInfo from overwriting the names set
    // here. Clearing the class flag makes the next GetGSClass look again.
    flags_ = uint8_t((flags_ | kBuiltIn | kInfoRead) & ~kClassLooked);
}

void KorvexBaseSpec::ReadScriptInfo() {
    if (flags_ & kInfoRead) return;
    // Set before the work, so an asset without script information is asked about once, and
    // OnNoScriptInfo cannot bring the call back here in a loop.
    flags_ |= kInfoRead;
    Ryn::String path, cls;
    if (!GetAssetScriptInfo(GetKUID(), path, cls)) {
        OnNoScriptInfo();
        return;
    }
    std::string file(path.c_str());
    // A leading slash marks a library that belongs to no asset folder. All leading slashes go:
    // "//core/main.gs" becomes "core/main.gs".
    if (!file.empty() && file[0] == '/') {
        flags_ |= kBuiltIn;
        file.erase(0, file.find_first_not_of('/'));
    }
    const std::size_t slash = file.find_last_of("/\\");
    const std::size_t dot = file.rfind('.');
    // A dot counts only after the last slash. "v1.2/main.gs" loses its ending and becomes
    // "v1.2/main.gsl", while "v1.2/main" keeps its folder name whole.
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) file.resize(dot);
    libraryFile_ = Ryn::PString(file + ".gsl");
    className_ = Ryn::PString(cls.c_str());
}

// Uses the values of the table and ignores their tag names. It adds to the set without clearing
// it, so GatherIncludes can pour the tables of several assets into one.
void KorvexBaseSpec::ReadIncludeTable(KUIDSet& set) const {
    const SoupPtr table = GetConfig().GetNamedSoup(Ryn::PString("script-include-table"));
    for (int32_t i = 0; i < table.CountTags(); ++i) {
        const KUID kuid = table.GetNamedTagAsKUID(table.GetIndexedTagName(i), NullKUID);
        if (kuid != NullKUID) set.insert(kuid);
    }
}

// Walks the includes of includes as well, in the order of the KUID set and not of the tables. An
// asset that cannot be had makes the result false, but the walk goes on with the rest.
bool KorvexBaseSpec::GatherIncludes() {
    bool result = true;
    KUIDSet toVisit, visited;
    ReadIncludeTable(toVisit);
    while (!toVisit.empty()) {
        const KUID kuid = *toVisit.begin();
        toVisit.erase(toVisit.begin());
        // An asset already visited is passed over, which ends the walk when two assets include
        // each other.
        if (!visited.insert(kuid).second) continue;
        KorvexBaseSpec* spec = AcquireAssetSpec(kuid, 1);
        if (!spec) {
            result = false;
            continue;
        }
        // The script information has to come first: GetLibrary needs it to tell a built-in library
        // from one to compile. For the latter GetLibrary runs the include's own CacheScripts, so
        // its libraries are registered before this asset's sources are compiled.
        spec->ReadScriptInfo();
        spec->GetLibrary();
        if (!spec->IsBuiltInLibrary()) {
            SearchPathList::Add(SearchPath{spec->GetFolder().c_str(), spec->GetArchiveName()});
        }
        // Read while the spec is still held; the release below gives back the reference from
        // AcquireAssetSpec.
        spec->ReadIncludeTable(toVisit);
        PlovendrikSpec* held = spec;
        ReleaseAssetSpec(held);
    }
    const int buildCode = int(double(build_) * 100.0);
    // Adds the include line to the prologue, which CacheScripts emptied before calling here. The
    // line break keeps it apart from the first line of the source.
    if (buildCode < kScenarioTableBefore &&
        (EqualsIgnoreCaseAscii(GetKind().View(), "activity") || EqualsIgnoreCaseAscii(GetKind().View(), "behavior"))) {
        ScriptPrologue() = Ryn::PString(std::string(ScriptPrologue().View()) + "include \"ScenarioStringTable.gs\"\r\n");
    }
    return result;
}

// Compiles or reuses each source in the folder, registers the libraries, and notes the ids of the
// one made from primaryPath. A source that fails does not stop the others, so the log can collect
// the errors of several. The steps depend on their order: includes, then ids and registration of
// every source, then the dependency check, then the primary.
bool KorvexBaseSpec::CacheScripts(const Ryn::PString& archive, const std::string& folder,
                                  const std::string& primaryPath, ResultsLog& log) {
    // True here means only that a pass was already begun, not that it went well; GetLibrary looks
    // at the ids instead. The flag is set before the work, so an include chain that leads back to
    // this asset returns at once.
    if (flags_ & kScriptsCached) return true;
    flags_ |= kScriptsCached;
    bool result = true;
    // A caller that passes no primary path asks for none, so its absence is no error.
    bool primaryFound = primaryPath.empty();

    // An include's own compile runs inside this one: it keeps its own
    // prologue and puts this list back as it found it.
    const Ryn::PString outerPrologue = ScriptPrologue();
    ScriptPrologue() = Ryn::PString();
    {
        SavedSearchList saved;
        GatherIncludes();
        // Copied before the list is cleared, so it can be rebuilt in this order: the asset's own
        // folder, its includes, then "scripts".
        std::vector<SearchPath> gathered = SearchPathList::Entries();
        SearchPathList::Clear();
        SearchPathList::Add(SearchPath{folder, archive});
        for (SearchPath& entry : gathered) SearchPathList::Add(std::move(entry));
        SearchPathList::Add(SearchPath{std::string(), Ryn::PString("scripts")});

        const std::string listed = archive.IsEmpty() ? folder : Ryn::File::Resolve(archive.c_str(), folder.c_str());
        std::vector<std::string> names;
        Ryn::File::Find find;
        if (!listed.empty() && find.Open(listed.c_str(), "*.*")) {
            while (find.Next()) {
                if (!find.IsFolder() && HasScriptExtension(find.GetName())) names.push_back(find.GetName());
            }
            find.Close();
        }

        const std::string cacheFolder = CompiledScriptCacheFolder();
        Ryn::File::Md(cacheFolder.c_str());
        GSRuntime::GSMachine& machine = GSRuntime::GSMachine::Instance();

        auto compile = [&](SourceEntry& source) {
            source.compiled = true;
            // The prologue is set just for this compile and cleared right after, so that it does
            // not get into the next source loaded.
            GSSourceFile::PendingPrefix = ScriptPrologue();
            GSCompiler::CompileLog messages;
            const int errors = GSCompiler::CompileScript(&messages, source.fileName.c_str(), source.cachePath.c_str());
            GSSourceFile::PendingPrefix = Ryn::PString();
            if (errors == 0) return true;
            LogPrintf("KorvexBaseSpec::CacheScripts> Syntax error in script of asset '%s'", GetDescription().c_str());
            while (const char* message = messages.Take()) {
                LogPrintf("KorvexBaseSpec::CacheScripts> ** GSC> %s", message);
                AddError(log, message);
            }
            return false;
        };
        // Registers the file and checks its ids; a stale file not yet
        // compiled in this pass is compiled once and registered again.
        auto settle = [&](SourceEntry& source) {
            // Goes round at most twice. If the file fails the checks and was not compiled yet, it
            // is compiled and tried again; compile sets the flag, so a second failure ends the
            // loop.
            for (;;) {
                uint32_t ids[2] = {0, 0};
                // Starts from an empty record, so dependencies read from the stale file cannot mix
                // with those of the new one.
                source.info = GSRuntime::GSLinkInfo();
                const bool whole = ReadCachedLinkInfo(source.cachePath, source.info);
                // A file without readable link information never reaches the machine.
                const bool added = whole && machine.AddLibrary("", "", source.cachePath.c_str(), ids);
                if (added && ids[0] == source.ids.id1 && ids[1] == source.ids.id2) {
                    source.registered = true;
                    return true;
                }
                if (!source.compiled) {
                    if (!compile(source)) return false;
                    continue;
                }
                if (added) {
                    AddError(log, "CRC Mismatch on '" + source.cachePath +
                                      "' after recompile. Do you have both .gs and .gse present?");
                }
                return false;
            }
        };

        std::vector<SourceEntry> sources;
        for (const std::string& name : names) {
            GSSourceFile text;
            // The ids are to be computed from the asset's own text, so no prologue may be pending
            // while it is loaded.
            GSSourceFile::PendingPrefix = Ryn::PString();
            // Listed names are the asset's: a link or a pipe among them is read from nowhere.
            if (!text.LoadInside(listed.c_str(), name.c_str()) || !text.Unpack()) {
                AddError(log, "Unable to read script source file '" + name + "'");
                result = false;
                continue;
            }
            SourceEntry source;
            source.fileName = name;
            source.ids = GSCompiler::ComputeLibraryIds(text, GSCompiler::PlainSourceName(name).c_str());
            source.cachePath = Join(cacheFolder, CompiledScriptFileName(source.ids.id1, source.ids.id2));
            // Exists gives 0 for a file that is there. With no cache file the source is compiled
            // at once; otherwise settle decides whether the file can be reused.
            if (Ryn::File::Exists(source.cachePath.c_str()) != 0 && !compile(source)) {
                result = false;
                continue;
            }
            if (!settle(source)) {
                result = false;
                continue;
            }
            sources.push_back(std::move(source));
        }

        // A reused library was linked against the sources of its day: each
        // dependency must be in the link table, and one named like a source
        // of this pass must be that source's library.
        std::map<uint32_t, uint32_t> passIds;  // id2 -> id1
        // Filled after all sources are settled, since a source may depend on one listed after it.
        for (const SourceEntry& source : sources) passIds[source.ids.id2] = source.ids.id1;
        for (SourceEntry& source : sources) {
            // A library compiled in this pass is not one of an earlier day, so only reused ones
            // are checked.
            if (source.compiled) continue;
            bool current = true;
            for (const auto& [id1, id2] : source.info.dependencies) {
                const auto same = passIds.find(id2);
                // Suppose a reused library depends on ids 5 and 9, and the source with id2 9 now
                // has id1 7. The old 5 and 9 may still be in the link table from an earlier pass,
                // so the first test can succeed; the second sees 7 against 5 and has the library
                // compiled again.
                if (!machine.FindEntry(id1, id2) || (same != passIds.end() && same->second != id1)) current = false;
            }
            if (current) continue;
            // The ids come from the source's own text, which has not changed, so the new library
            // takes the same cache path. On failure the registered mark is removed, so the
            // outdated library cannot be chosen as primary.
            if (!compile(source) || !settle(source)) {
                source.registered = false;
                result = false;
            }
        }

        for (const SourceEntry& source : sources) {
            if (!source.registered || primaryFound) continue;
            const std::string full = GSCompiler::PlainSourceName(Join(folder, source.fileName));
            // Letter case is ignored, and the first match is kept.
            if (EqualsIgnoreCaseAscii(full, primaryPath)) {
                primaryFound = true;
                libraryId1_ = source.ids.id1;
                libraryId2_ = source.ids.id2;
            }
        }
    }
    // Reported only when nothing else failed, as a source that did not compile may itself be the
    // missing primary.
    if (result && !primaryFound) {
        SoupPtr parameters;
        parameters.EnsureSoup();
        parameters.SetNamedTag(Ryn::PString("filename"), std::string_view(primaryPath));
        AddError(log, "Unable to locate primary script source file '$(FILENAME)'", &parameters);
        result = false;
    }
    // Gives the outer compile its include lines back when this pass ran for one of its includes.
    ScriptPrologue() = outerPrologue;
    GSSourceFile::PendingPrefix = Ryn::PString();
    return result;
}

GSRuntime::GSLibrary* KorvexBaseSpec::GetLibrary() {
    GSRuntime::GSMachine& machine = GSRuntime::GSMachine::Instance();
    if (flags_ & kBuiltIn) return machine.GetLibraryByName(libraryFile_.c_str());
    // Two zero ids mean that no primary library has been found yet. The compile is then tried
    // here, and a second look at the ids tells whether it found one.
    if (libraryId1_ == 0 && libraryId2_ == 0) {
        // This call has no one to report to, so the messages gathered here are dropped; syntax
        // errors still reach the diagnostic log.
        ResultsLog dropped;
        CacheScripts(GetArchiveName(), GetFolder().c_str(), PrimaryPath(), dropped);
        if (libraryId1_ == 0 && libraryId2_ == 0) return nullptr;
    }
    return machine.GetLibrary(libraryId1_, libraryId2_);
}

GSRuntime::GSClass* KorvexBaseSpec::GetGSClass() {
    if (flags_ & kClassLooked) return scriptClass_;
    ReadScriptInfo();
    if (!libraryFile_.IsEmpty()) {
        if (GSRuntime::GSLibrary* library = GetLibrary()) {
            scriptClass_ = library->FindClass(className_.c_str());
            if (!scriptClass_) {
                LogPrintf("KorvexBaseSpec::GetGSClass> Could not load Korvex class %s from library %s for %s",
                          className_.c_str(), libraryFile_.c_str(), GetDescription().c_str());
            }
        } else {
            LogPrintf("KorvexBaseSpec::GetGSClass> Could not load Korvex library %s for '%s'", libraryFile_.c_str(),
                      GetDescription().c_str());
        }
    }
    // Set after a failure too, so a null class is remembered and the failure is logged once, until
    // ValidateScript or UseBuiltInScript clears the flag.
    flags_ |= kClassLooked;
    return scriptClass_;
}

bool KorvexBaseSpec::ValidateScript(ResultsLog& log) {
    // Forgets the class and the earlier pass, so that CacheScripts really runs and reports to the
    // caller's log. The script information is kept and not read again.
    flags_ &= uint8_t(~(kClassLooked | kScriptsCached));
    scriptClass_ = nullptr;
    ReadScriptInfo();
    // An asset with no script, or with a built-in one, has no sources to check and passes.
    if (libraryFile_.IsEmpty() || (flags_ & kBuiltIn)) return true;
    if (!CacheScripts(GetArchiveName(), GetFolder().c_str(), PrimaryPath(), log)) return false;
    GSRuntime::GSClass* cls = GetGSClass();
    if (!cls) {
        AddError(log, "Unable to link compiled script class.");
        return false;
    }
    QelAssetInfo info;
    GetAssetInfo(GetKUID(), info, kQelAssetInfoTexts);
    const char* codes = info.categoryList.c_str();
    const bool vehicle = CategoryListMatches("TR;TV", codes);
    const bool signal = CategoryListMatches("?WA", codes);
    // A vehicle or a signal also counts as trackside, so its class must pass that rule as well.
    const bool trackside = vehicle || signal || CategoryListMatches("TO", codes);
    struct Rule {
        const char* className;
        bool expected;
        const char* message;
    };
    const Rule rules[] = {
        {"Vehicle", vehicle, "Script class does not match asset kind (vehicle)."},
        {"Trackside", trackside, "Script class does not match asset kind (trackside)."},
        {"Signal", signal, "Script class does not match asset kind (signal)."},
    };
    for (const Rule& rule : rules) {
        // The match must hold both ways. A signal's class has to be a Signal and a Trackside and
        // must not be a Vehicle, and an asset in none of the groups fails if its class is any of
        // the three. The first mismatch ends the check.
        if (cls->IsA(rule.className) != rule.expected) {
            AddError(log, rule.message);
            return false;
        }
    }
    return true;
}

bool KorvexBaseSpec::IsLocallyModified() {
    if (!(stateFlags_ & 1)) {
        // Bit 1 says the question was asked and bit 2 holds the answer, so the value is 1 for no
        // and 3 for yes. Later calls return the kept answer without asking again.
        stateFlags_ = uint8_t(1 | (IsAssetLocallyModified(GetKUID()) ? 2 : 0));
    }
    return stateFlags_ & 2;
}

// ---- Factory and lookups ----

QelScript_KorvexBaseSpecFactory::QelScript_KorvexBaseSpecFactory() : PVSpecFactory(Ryn::PString(kFactoryName)) {}

PlovendrikSpec* QelScript_KorvexBaseSpecFactory::Create(const Ryn::PString& archive, const Ryn::String& folderRoot,
                                                        const Ryn::String& folderName, const KUID& kuid,
                                                        const SoupPtr& config) {
    return Ryn::Alloc::New<KorvexBaseSpec>(archive, folderRoot, folderName, kuid, config);
}

PlovendrikSpec* ConstructKorvexBaseSpec(const Ryn::PString& archive, const Ryn::String& folderRoot,
                                        const Ryn::String& folderName, const KUID& kuid, const SoupPtr& config) {
    return Ryn::Alloc::New<KorvexBaseSpec>(archive, folderRoot, folderName, kuid, config);
}

// Null gives false, as dynamic_cast of a null pointer is null.
bool IsKorvexBaseSpec(PlovendrikSpec* spec) { return dynamic_cast<KorvexBaseSpec*>(spec) != nullptr; }

KorvexBaseSpec* AcquireAssetSpec(const KUID& kuid, int32_t option) {
    // The static cast relies on the filter passed to the lookup, which accepts only specs of this
    // class. A null result stays null, and a caller gives a spec back with ReleaseAssetSpec, as
    // GatherIncludes does.
    return static_cast<KorvexBaseSpec*>(LookupAssetSpecCached(kuid, &IsKorvexBaseSpec, option));
}

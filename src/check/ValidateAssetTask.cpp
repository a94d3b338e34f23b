#include "check/ValidateAssetTask.h"


#include "assetdb/ContentPackage.h"
#include "assetdb/QelAssetHandle.h"
#include "assetdb/SpecCache.h"
#include "check/CheckMessages.h"
#include "check/CheckNames.h"
#include "check/Container.h"
#include "check/DataManager.h"
#include "check/ErrorHandler.h"
#include "core/BuildInfo.h"
#include "core/InstallPaths.h"
#include "core/PathHelpers.h"
#include "core/TextEncoding.h"
#include "natives/KorvexBaseSpec.h"
#include "natives/NativeClasses.h"
#include "os/Assert.h"
#include "results/AssetText.h"
#include "results/InterfaceText.h"
#include "results/ResultsLog.h"
#include "ryn/File.h"
#include "ryn/Owned.h"
#include "soup/Property.h"

namespace {

// The road runs on the main thread only; the poster waits, and the call is
// never run while the main thread waits for the global data lock.
constexpr int32_t kValidateTaskFlags = kCallMainThreadOnly | kCallNoEffect | kCallNotInLockWait;

// A configuration written for a build newer than this program is not checked.
constexpr int64_t kNewestBuildCode = kProductVersion;

AssetScriptStep& ScriptStepOverride() {
    static AssetScriptStep step;
    return step;
}

// The context of the road's messages: the configuration's KUID under an
// empty name (the null KUID when the configuration has none).
KorvexPropertyPtr KUIDContext(const SoupPtr& config) {
    const KUID kuid = config.IsNull() ? NullKUID : config.GetNamedTagAsKUID(DUZIri::Names().kuid, NullKUID);
    KorvexPropertyPtr context;
    context.Attach(new KorvexPropertyAssetID(Ryn::PString(), kuid));
    return context;
}

Ryn::String Utf8ToAnsiString(const char* text) {
    if (!text) return Ryn::String();
    std::string buffer(text);
    buffer.push_back('\0');
    const int converted = Utf8ToAnsi(int(buffer.size()), buffer.data());
    KORVEX_ASSERT(converted <= 0);  // never longer than its UTF-8 form
    static_cast<void>(converted);
    return Ryn::String(buffer.c_str());
}

void AddRoadMessage(ResultsLog& log, Severity severity, const SoupPtr& config, const char* id) {
    log.AddMessage(severity, KUIDContext(config), Utf8ToAnsiString(DUZIri::CheckMessage(id).c_str()));
}

// The error handler's errors and warnings, in their order, as log entries
// about the configuration's asset.
void CopyCheckFindings(const SoupPtr& config, ResultsLog& log) {
    const KorvexPropertyPtr context = KUIDContext(config);
    for (const auto& entry : DUZIri::ErrorHandler::Instance()->Entries()) {
        if (entry->severity != Severity::Error && entry->severity != Severity::Warning) continue;
        log.AddMessage(entry->severity, context, Ryn::String(entry->text.View()));
    }
}


std::string FolderOf(const std::string& path) {
    const size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

void AddPlainError(ResultsLog& log, const char* text) {
    log.AddMessage(Severity::Error, KorvexPropertyPtr(), Ryn::String(text));
}

// A context pushed on the log for a scope: messages filed without one get it.
class ScopedLogContext {
public:
    ScopedLogContext(ResultsLog& log, const KorvexPropertyPtr& context) : log_(log) { log_.PushContext(context); }
    ~ScopedLogContext() { log_.PopContext(); }
    ScopedLogContext(const ScopedLogContext&) = delete;
    ScopedLogContext& operator=(const ScopedLogContext&) = delete;

private:
    ResultsLog& log_;
};

}  // namespace

bool RunValidateAssetTask(Ryn::PString folderName, std::string folderPath, ResultsLog& log) {
    ValidateAssetTask task{&folderName, &folderPath, &log, false};
    auto* callback = new TCXCallbackCPPVoidPtr<ValidateAssetTask>(&task, &ValidateAssetTask::Run);
    CallbackQueue::Post(kValidateTaskFlags, reinterpret_cast<CallbackArgument>(&task), nullptr, callback);
    return task.result;
}

int32_t ValidateAssetTask::Run(CallbackArgument) {
    // The data manager and the error handler have no lock of their own.
    KORVEX_ASSERT(IsMainThread());
    result = ValidateAsset(*name, *folder, *log);
    return 0;
}

bool ValidateAssetTask::ValidateAsset(Ryn::PString name, std::string folder, ResultsLog& log) {
    // A folder from the daemon stays below its content folder.
    if (!IsAssetFolderPath(folder) || !ResolveContentLocation(name, folder)) return false;

    bool checkTextureConversion = false;
    if (!name.IsEmpty()) {
        const std::string packed = GetContentFolderPath(name) + kPackedArchiveExtension;
        if (Ryn::File::Exists(packed.c_str()) == 0) return true;
        checkTextureConversion = name != Ryn::PString("editing") && name != Ryn::PString("base");
    }
    DUZIri::DataManager& data = *DUZIri::DataManager::Instance();
    data.checkTextureConversion = checkTextureConversion;
    FlushUnusedResources(data.GetResourceSystem());

    const int32_t errorsBefore = log.GetErrors();
    const char* configName = nullptr;
    for (const char* candidate : {kChumpConfigName, kTextConfigName}) {
        if (ContentFileExists(name, folder + candidate)) {
            configName = candidate;
            break;
        }
    }
    if (!configName) {
        SoupPtr parameters;
        parameters.EnsureSoup();
        parameters.SetNamedTag(Ryn::PString("file_path"), ContentLocationText(name.View(), folder));
        log.AddMessage(Severity::Error, KorvexPropertyPtr(), GetInterfaceText(Ryn::PString("$qel_unable_read_config_at")),
                       &parameters);
        return false;
    }

    bool passed;
    {
        DUZIri::Container container;
        data.SelectAsset(name, folder);
        StoreFoundConfigName(data, configName);
        ValidateAssetFolder(folder + configName, container, name, log);
        passed = log.GetErrors() == errorsBefore;
    }
    if (!passed) return false;
    return CompileAssetScripts(name, folder, log);
}

void ValidateAssetFolder(const std::string& configPath, DUZIri::Container& container, const Ryn::PString& name,
                         ResultsLog& log) {
    if (ValidateAssetConfig(name, configPath, log, container)) ValidateAssetContents(container, log);
    DUZIri::DataManager& data = *DUZIri::DataManager::Instance();
    data.ReleaseLoadedMeshes();
    data.meshProblemReported = false;
}

bool ValidateAssetConfig(const Ryn::PString& name, const std::string& configPath, ResultsLog& log,
                         DUZIri::Container& container) {
    const DUZIri::CheckNames& names = DUZIri::Names();
    DUZIri::DataManager& data = *DUZIri::DataManager::Instance();
    data.LoadDefinitions();
    data.SelectAsset(name, FolderOf(configPath));
    // An alias seen in an earlier asset must not quiet this one's mesh checks.
    data.aliasSeen = false;
    DUZIri::ErrorHandler::Instance()->Clear();

    // An unreadable file leaves the soup empty, which the kind test refuses.
    SoupPtr config;
    config.LoadFromFile(name.c_str(), configPath.c_str(), nullptr);
    config.EnsureSoup();

    const float build = config.GetNamedTagAsFloat(names.korvexBuild, DUZIri::kDefaultConfigBuild);
    if (DUZIri::BuildCodeOf(build, 0.1) > kNewestBuildCode) {
        AddRoadMessage(log, Severity::Error, config, "$tet_future_asset");
        return false;
    }
    const Ryn::PString kind = config.GetNamedTag(names.kind);
    if (EqualsIgnoreCaseAscii(kind.View(), "water")) {
        AddRoadMessage(log, Severity::Warning, config, "$tet_obsolete_water");
        return true;
    }
    if (EqualsIgnoreCaseAscii(kind.View(), "tintmill-skin")) {
        AddRoadMessage(log, Severity::Warning, config, "$tet_obsolete_tintmill");
        return true;
    }

    data.LoadDefinitions();
    const bool loaded = container.LoadFromConfig(config);
    CopyCheckFindings(config, log);
    return loaded;
}

// The stage's verdict is its result, not the severity of what it filed:
// findings its checks let pass (values emptied at set-up, file names of an
// unexpected extension, a leftover conversion file, KUID warnings) only
// explain a failure, so they are copied only when the stage failed.
bool ValidateAssetContents(DUZIri::Container& container, ResultsLog& log) {
    if (container.config.IsNull() || container.config.CountTags() == 0) return true;
    DUZIri::ErrorHandler::Instance()->Clear();

    DUZIri::DataManager& data = *DUZIri::DataManager::Instance();
    const std::string folder = GetContentFolderPath(data.assetName) + "/" + data.assetFolder;
    const bool textures = container.CheckTextureFolder(folder, folder);
    const bool exportedOk = container.CheckExport();
    const bool checked = exportedOk && container.RunValidators();
    if (textures && exportedOk && checked) return true;

    CopyCheckFindings(container.config, log);
    return false;
}

void SetAssetScriptStep(AssetScriptStep step) { ScriptStepOverride() = std::move(step); }

// Compiles and links the asset's scripts against the host's native classes;
// runs only when the checks before it filed no new error.
bool CompileAssetScripts(const Ryn::PString& name, const std::string& folder, ResultsLog& log) {
    if (ScriptStepOverride()) return ScriptStepOverride()(name, folder, log);

    if (!RegisterAllNativeClasses()) {
        AddPlainError(log, "QelCompileAsset unable to initialise script system");
        return false;
    }
    SoupPtr config;
    if (!LoadAssetConfig(name, folder, config)) {
        AddPlainError(log, "QelCompileAsset unable to load asset config");
        return false;
    }
    const KUID kuid = config.GetNamedTagAsKUID(DUZIri::Names().kuid, NullKUID);
    if (kuid == NullKUID) {
        AddPlainError(log, "QelCompileAsset unable to determine asset KUID");
        return false;
    }
    // From here on the script step's findings, and the compiler's, are about
    // this asset: they are filed under its KUID as the checks' findings are.
    ScopedLogContext context(log, KUIDContext(config));
    SpecCache* cache = SpecCache::Current();
    if (!cache) {
        AddPlainError(log, "Failed to load asset for compilation");
        return false;
    }
    // This compile's specs, and the includes it reaches, are script specs.
    Ryn::Owned<QelScript_KorvexBaseSpecFactory> factory = Ryn::MakeOwned<QelScript_KorvexBaseSpecFactory>();
    cache->SetDefaultFactory(factory.get());
    PlovendrikSpec* spec = ReloadAssetSpecFromFolder(kuid, name, Ryn::String(folder), &IsKorvexBaseSpec, 0);
    bool result = false;
    if (!spec) {
        AddPlainError(log, "Failed to load asset for compilation");
    } else {
        const int32_t errorsBefore = log.GetErrors();
        result = static_cast<KorvexBaseSpec*>(spec)->ValidateScript(log);
        if (!result && log.GetErrors() == errorsBefore) AddPlainError(log, "Failed to compile asset");
    }
    cache->SetDefaultFactory(nullptr);
    ReleaseAssetSpec(spec);
    return result;
}

void StoreFoundConfigName(DUZIri::DataManager& data, const char* fileName) { data.configFileName = Ryn::PString(fileName); }

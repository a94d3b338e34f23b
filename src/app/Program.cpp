// Entry, start-up and shutdown. One process runs one command line or one
// batch file of them, then ends itself with the exit code.
#include "app/Program.h"

#include <cstdio>
#include <filesystem>
#include <string>

#include "app/BatchRunner.h"
#include "app/Dispatcher.h"
#include "app/HelpText.h"
#include "app/MeshCheckSource.h"
#include "app/ProgramState.h"
#include "app/ResultsPrinting.h"
#include "assetdb/DownloadService.h"
#include "assetdb/QelClient.h"
#include "assetdb/SpecCache.h"
#include "check/CheckMeshSource.h"
#include "check/CheckNames.h"
#include "check/ContainerChecks.h"
#include "check/DataManager.h"
#include "check/ErrorHandler.h"
#include "check/TagRules.h"
#include "core/CallbackQueue.h"
#include "core/GlobalDataLock.h"
#include "core/InstallPaths.h"
#include "results/InterfaceText.h"
#include "core/Network.h"
#include "results/ResultsLog.h"
#include "mesh/EnginePlugins.h"
#include "mesh/KorvexAlphaBlendCache.h"
#include "mesh/KorvexMeshResource.h"
#include "mesh/ResourceDatabaseCache.h"
#include "natives/KorvexBaseSpec.h"
#include "os/Process.h"
#include "ryn/Log.h"
#include "ryn/OS.h"
#include "ryn/Plugin.h"
#include "ryn/Rand.h"
#include "ryn/Resource.h"
#include "script/runtime/GSLog.h"

// The engine asks the program for its plug-ins through this one exported function.
extern "C" __attribute__((visibility("default"))) PluginList* RynGetPlugins();

namespace {

MeshCheckSource* g_meshCheckSource = nullptr;
Ryn::Rand g_rand;

// Holder of the bitmap plug-in reference taken at start-up.
struct BitmapPluginHolder {
    Ryn::PluginBase* plugin = nullptr;
};
BitmapPluginHolder* g_bitmapPlugin = nullptr;

std::string LowerAscii(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return text;
}

struct StartOptions {
    bool nullRender = false;
    bool logStdOut = false;
    bool clientFlag = true;
};

// Option words count wherever they stand, the program's path included, and
// stay in the command line the dispatcher sees.
StartOptions GatherOptions(int argc, char** argv) {
    StartOptions options;
    for (int i = 0; i < argc; ++i) {
        std::string word = LowerAscii(argv[i]);
        if (word == "norender") options.nullRender = true;
        if (word == "-rynlog") options.logStdOut = true;
        if (word == "-noqelclient") options.clientFlag = false;
    }
    return options;
}

bool Fail(const char* message) {
    if (message) std::fprintf(stderr, "%s\n", message);
    return true;
}

void PrintHelp() {
    std::fputs(GetHelpText().c_str(), stdout);
    std::fputc('\n', stdout);
}

void TakeBitmapPlugin() {
    g_bitmapPlugin = new BitmapPluginHolder;
    Ryn::UId classId;
    Ryn::PluginBase* plugin = nullptr;
    // The bitmap plug-in is the resource type of the kind "bmp".
    if (!Ryn::UId::FromText(Ryn::kResourceTypeClassId, &classId)) return;
    if (!Ryn::PluginBase::LookupPluginType(classId, "bmp", &plugin)) return;
    if (g_bitmapPlugin->plugin) g_bitmapPlugin->plugin->ReleaseReference();
    g_bitmapPlugin->plugin = plugin;
}

void TrimResourceCache() {
    if (Ryn::ResourceSystem* resources = GetResourceSystem()) resources->ReleaseUnused();
}

// Every hook through which a lower library calls up into this program, set in
// this one place once the engine objects they reach exist ("Wiring" in
// docs/layout.md lists them).
void WireSubsystems(MeshCheckSource* meshCheckSource) {
    // The global data lock's long waits trim the engine's resource cache.
    SetResourceCacheTrim(TrimResourceCache);
    // The checks load meshes through the engine objects.
    DUZIri::SetCheckMeshSource(meshCheckSource);
    DUZIri::SetTranslucentCacheMakers([]() -> Ryn::RenderingCache* { return new Ryn::KorvexAlphaBlendCache; },
                                      []() -> Ryn::RenderingCache* { return new Ryn::AlphaBlendCacheUnsorted; });
    SetResourceDatabaseHooks(&ResourceDatabaseCache::Open, &ResourceDatabaseCache::Release);
    // Specs the cache makes without a factory are script specs.
    SetPlainSpecConstructor(&ConstructKorvexBaseSpec);
    GSRuntime::SetLogFunction(ScriptLogSink);
}

// The hooks that reach objects shutdown deletes; the others point at code
// and stay, the content folders' release among them.
void UnwireSubsystems() {
    SetResourceCacheTrim(nullptr);
    DUZIri::SetCheckMeshSource(nullptr);
}

void ReleaseBitmapPlugin() {
    if (!g_bitmapPlugin) return;
    if (g_bitmapPlugin->plugin) g_bitmapPlugin->plugin->ReleaseReference();
    delete g_bitmapPlugin;
    g_bitmapPlugin = nullptr;
}

}  // namespace

bool InitProgram(EngineObjects& engine, int argc, char** argv) {
    // Networking first: its TLS start is the longest step of a short
    // command's start-up and runs on a thread of its own, so it overlaps
    // everything below instead of beginning halfway through.
    InitNetwork();
    CreateErrorHandler();

    std::string programPath;
    if (!os::GetProgramPath(&programPath)) return Fail(nullptr);
    SetProgramFolders(std::filesystem::path(programPath).lexically_normal().parent_path().string(),
                      os::GetWorkingFolder());
    os::SetWorkingFolder(GetProgramFolder());

    DUZIri::DataManager::Create(GetProgramFolder() + "/TETData/");
    // The checker's names and rule tables, interned once before any check.
    DUZIri::Names();
    DUZIri::TagRuleTable();
    DUZIri::ContainerCheckTable();

    StartOptions options = GatherOptions(argc, argv);
    std::string optionText = options.nullRender ? "-NullRender " : "-render=OpenGL -hidewindow ";
    optionText += options.logStdOut ? "-LogStdOut " : "-LogFile=/dev/null ";

    engine.os = new Ryn::OS("KorvexUtil", optionText.c_str(), nullptr, nullptr);
    engine.resourceSystem = new Ryn::ResourceSystem;
    // Creating the render kernel asks the program for its plug-ins: the
    // material kinds and the resource types of meshes and textures.
    Ryn::PluginKernel::Start(&RynGetPlugins, engine.resourceSystem);
    engine.renderKernel = new Ryn::RenderKernel(nullptr, 8.0f);
    SetProgramEngine(engine.resourceSystem, engine.renderKernel);

    if (!engine.os->Init()) {
        std::fprintf(stderr, "Unable to load render kernel. Retrying with -NullRender.\n");
        engine.os->GetOptions().ProcessRaw("-NullRender");
        if (!engine.os->Init()) return Fail("- Ryn OS initialisation failed.");
    }

    Ryn::Log::Init(engine.os->GetOptions());
    engine.resourceSystem->Init(engine.os->GetOptions());
    g_rand.Randomise();

    if (!engine.renderKernel->Init(engine.os, nullptr)) {
        std::fprintf(stderr, "Unable to load render kernel. Retrying with -NullRender.\n");
        engine.os->GetOptions().ProcessRaw("-NullRender");
        if (!engine.renderKernel->Init(engine.os, nullptr)) return Fail("- Unable to initialize render system\n");
    }

    g_meshCheckSource = new MeshCheckSource(*engine.resourceSystem, *engine.renderKernel);
    WireSubsystems(g_meshCheckSource);

    DUZIri::DataManager* dataManager = DUZIri::DataManager::Instance();
    dataManager->SetUpScene(engine);
    dataManager->RegisterKorvexBumpVertexType();

    InitInstallPaths(std::filesystem::path(GetProgramFolder()).parent_path().string());
    InitContentFolders();

    OptionFlags clientOptions;
    clientOptions.flags[2] = 0;
    clientOptions.flags[3] = 0;
    clientOptions.flags[4] = options.clientFlag ? 1 : 0;
    QelClient::Start(clientOptions);

    SetMainThread();

    Ryn::String language = GetSettingText("internet", "language");
    SetInterfaceLanguage(language.IsEmpty() ? "US" : language.c_str());
    InterfaceTextDB::Instance().Invalidate();

    TakeBitmapPlugin();
    SetDownloadService(new DownloadService);

    return !QelClient::IsEnabled();
}

bool ShutdownProgram(EngineObjects& engine) {
    CallbackQueue::StopWorkers();
    ReleaseBitmapPlugin();
    QelClient::Stop();
    CallbackQueue::CancelCalls(nullptr, false);
    delete GetDownloadService();
    SetDownloadService(nullptr);

    ReleaseKorvexBumpVertexTypes();
    DUZIri::DataManager::Shutdown();
    UnwireSubsystems();
    delete g_meshCheckSource;
    g_meshCheckSource = nullptr;
    DestroyErrorHandler();

    ShutdownContentFolders();
    ShutdownNetwork();
    ResourceDatabaseCache::Flush();

    SetProgramEngine(nullptr, nullptr);
    delete engine.renderKernel;
    engine.renderKernel = nullptr;
    Ryn::PluginKernel::Stop();
    delete engine.resourceSystem;
    engine.resourceSystem = nullptr;
    delete engine.os;
    engine.os = nullptr;
    return false;
}

int KorvexMain(int argc, char** argv) {
    std::string programPath;
    if (!os::GetProgramPath(&programPath)) return kExitFailure;
    if (argc < 2) {
        PrintHelp();
        return kExitFailure;
    }
    if (LowerAscii(argv[1]) == kHelpWord) {
        PrintHelp();
        return kExitSuccess;
    }

    EngineObjects engine;
    if (InitProgram(engine, argc, argv)) {
        std::fprintf(stderr, "- Init failed\n");
        ShutdownProgram(engine);
        return kExitFailure;
    }
    SetApplicationName("KorvexUtil");

    int exitCode;
    if (argv[1][0] == '@') {
        bool missing = false;
        exitCode = RunBatchFile(engine, argv[0], GetUserFolder(), argv[1] + 1, &missing);
        if (missing) {
            ShutdownProgram(engine);
            return kExitFailure;
        }
    } else {
        ResultsLog log;
        exitCode = DispatchCommandGuarded(log, engine, argc, argv);
        PrintResultsLog(log);
    }

    ShutdownProgram(engine);
    Ryn::Log::Shutdown();
    os::TerminateCurrentProcess(exitCode);
}

extern "C" PluginList* RynGetPlugins() { return CreateEnginePlugins(); }

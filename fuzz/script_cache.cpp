// libFuzzer target for the compiled-script cache: the input stands as the
// cache file of an asset's primary script. When it has a library's header
// its ids are set to the ones the file's name promises, so a whole-looking
// input is taken as cached, announced, linked and searched for the class;
// anything else must be found stale and compiled again. Each input gets a
// source of its own (a counter in a comment), so its ids are new and the
// process's machine loads it afresh. Validation ends either way, without
// touching memory it does not own.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "assetdb/SpecCache.h"
#include "core/InstallPaths.h"
#include "natives/KorvexBaseSpec.h"
#include "results/ResultsLog.h"
#include "ryn/LittleEndian.h"
#include "ryn/PString.h"
#include "script/compiler/CompileLog.h"
#include "script/compiler/Compiler.h"
#include "script/compiler/Crc32.h"
#include "script/runtime/GSMachine.h"
#include "ScratchFolder.h"

namespace fs = std::filesystem;

namespace {

void Require(bool condition) {
    if (!condition) std::abort();
}

// An installation with gs.gs in its scripts and one behaviour in "local".
const std::string& Root() {
    static const std::string* root = [] {
        const std::string& folder = fuzz_scratch::Folder("fuzz-script-cache");
        fs::create_directories(folder + "/scripts");
        fs::create_directories(folder + "/libraries");
        fs::copy_file(fs::path(KORVEX_SOURCE_DIR) / "data/scripts/gs.gs", folder + "/scripts/gs.gs",
                      fs::copy_options::overwrite_existing);
        Require(InitInstallPaths(folder));
        InitContentFolders();
        fs::create_directories(folder + "/UserData/local/kuid_5_30");
        // The installation's compiled gs.gs, announced as registration does.
        GSCompiler::CompileLog messages;
        Require(GSCompiler::CompileScriptToFolder((folder + "/scripts/gs.gs").c_str(), (folder + "/libraries/").c_str(),
                                                  {}, messages) == 0);
        GSRuntime::GSMachine::Instance().AddLibraryFolder((folder + "/libraries").c_str());
        return new std::string(folder);
    }();
    return *root;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static uint32_t counter = 0;
    const std::string& root = Root();
    const std::string source = "// " + std::to_string(++counter) +
                               "\ninclude \"gs.gs\"\nclass Rule isclass GameObject\n{\n  public int Go(void) { return 1; }\n};\n";
    { std::ofstream(root + "/UserData/local/kuid_5_30/rule.gs", std::ios::binary | std::ios::trunc) << source; }
    const uint32_t id1 = Crc32(source.data(), source.size());
    const uint32_t id2 = Crc32NoCase("rule.gs");

    std::vector<uint8_t> bytes(data, data + size);
    if (bytes.size() >= 20) {
        Ryn::StoreLE32(id1, bytes.data() + 12);
        Ryn::StoreLE32(id2, bytes.data() + 16);
    }
    const std::string cacheFolder = CompiledScriptCacheFolder();
    fs::create_directories(cacheFolder);
    {
        std::ofstream out(cacheFolder + "/" + CompiledScriptFileName(id1, id2), std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }

    SpecCache cache;
    SoupPtr config;
    config.EnsureSoup();
    config.SetNamedTag(Ryn::PString("kuid"), KUID(5, 30, 0));
    config.SetNamedTag(Ryn::PString("kind"), "behavior");
    config.SetNamedTag(Ryn::PString("korvex-build"), 3.3f);
    config.SetNamedTag(Ryn::PString("script"), "rule.gs");
    config.SetNamedTag(Ryn::PString("class"), "Rule");
    QelScript_KorvexBaseSpecFactory factory;
    cache.SetDefaultFactory(&factory);
    PlovendrikSpec* spec = cache.CreateSpec(Ryn::PString("local"), Ryn::String(), Ryn::String("kuid_5_30"),
                                            KUID(5, 30, 0), config);
    cache.SetDefaultFactory(nullptr);
    Require(spec != nullptr);
    ResultsLog log;
    static_cast<KorvexBaseSpec*>(spec)->ValidateScript(log);
    static_cast<KorvexBaseSpec*>(spec)->GetGSClass();
    ReleaseAssetSpec(spec);
    cache.Shutdown();
    return 0;
}

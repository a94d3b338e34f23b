// libFuzzer target for configurations becoming asset specs: the input is an
// asset's "config.txt", loaded as the client loads it from the asset's
// folder and made into a script spec through the spec cache's factory.
// Whatever the configuration holds, the spec reads its kind, build, asset
// file name, script information and include table, is retired and leaves
// the cache at Shutdown, with nothing reported as leaked.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

#include "assetdb/QelAssetHandle.h"
#include "assetdb/SpecCache.h"
#include "natives/KorvexBaseSpec.h"
#include "ryn/PString.h"
#include "ScratchFolder.h"

namespace {

void Require(bool condition) {
    if (!condition) std::abort();
}

const std::string& Folder() { return fuzz_scratch::Folder("fuzz-spec-config"); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    {
        std::ofstream out(Folder() + "/config.txt", std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), std::streamsize(size));
    }
    SoupPtr config;
    if (!LoadAssetConfig(Ryn::PString(), Folder() + "/", config)) return 0;

    SpecCache cache;
    QelScript_KorvexBaseSpecFactory factory;
    cache.SetDefaultFactory(&factory);
    // A fixed identity: the spec answers its own configuration, nothing asks a daemon.
    const KUID kuid(5, 30, 0);
    PlovendrikSpec* spec = cache.CreateSpec(Ryn::PString(), Ryn::String(Folder()), Ryn::String("asset"), kuid, config);
    cache.SetDefaultFactory(nullptr);
    Require(spec != nullptr && IsKorvexBaseSpec(spec));
    auto* script = static_cast<KorvexBaseSpec*>(spec);
    script->ReadScriptInfo();
    KUIDSet includes;
    script->ReadIncludeTable(includes);
    Require(includes.count(NullKUID) == 0);
    (void)script->PrimaryPath();
    Require(!script->GetAssetFileName().IsEmpty() || script->GetFolderName().IsEmpty());
    cache.RetireSpec(spec);
    Require(spec->IsValid());
    ReleaseAssetSpec(spec);
    cache.Shutdown();
    Require(cache.CountLive() == 0 && cache.CountStale() == 0);
    Ryn::PString::cache.CollectGarbage();
    return 0;
}

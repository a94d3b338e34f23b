// The references of a large asset configuration: collecting the KUIDs it
// refers to, deriving the index fields from it, making the configuration a
// package entry installs, and installing it into a store, at 25k to 1M tags;
// beside RapidJSON parsing the same tree as JSON and collecting its KUID
// texts into a hash set, the least a reader of that data does.
//
// The configuration: "kuid", "kind", "username", a "kuid-table" of n/2
// distinct KUIDs and a "string-table" of the rest, every other text a KUID.
// At 400k tags its text form is about 22 MB.
#include <benchmark/benchmark.h>
#include <rapidjson/document.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <unordered_set>

#include "BenchSupport.h"
#include "assetdb/ContentPackage.h"
#include "results/ResultsLog.h"
#include "qeldaemon/AssetConfig.h"
#include "qeldaemon/Store.h"
#include "ryn/DynamicBuffer.h"
#include "soup/KUID.h"
#include "soup/KUIDList.h"
#include "soup/SoupPtr.h"
#include "soup/Stream.h"
#include "soup/TextSoup.h"

namespace {

namespace fs = std::filesystem;
using Ryn::PString;

const KUID kAsset(5, 1, 0);

SoupPtr MakeConfig(int64_t tags) {
    SoupPtr config;
    config.SetNamedTag(PString("kuid"), kAsset);
    config.SetNamedTag(PString("kind"), "scenery");
    config.SetNamedTag(PString("username"), "Large configuration");
    // Appended straight to the containers: the names are new.
    SoupPtr table;
    table.EnsureSoup();
    const int64_t half = tags / 2;
    char name[32];
    for (int64_t i = 0; i < half; ++i) {
        std::snprintf(name, sizeof name, "%lld", static_cast<long long>(i));
        uint8_t bytes[KUID::kSoupBytes];
        KUID(6, int32_t(1000 + i), 0).ToSoupBytes(bytes);
        table.GetRoot()->AddTag(PString(name), table.GetRoot()->CreateTag(
                                                   kTagKUID, ACSRawDataCore::CreateCopy(sizeof bytes, bytes)));
    }
    config.SetNamedSoup(PString("kuid-table"), table);
    SoupPtr strings;
    strings.EnsureSoup();
    char text[48];
    for (int64_t i = 0; i < tags - half - 5; ++i) {
        std::snprintf(name, sizeof name, "s%lld", static_cast<long long>(i));
        if (i % 2 == 0)
            std::snprintf(text, sizeof text, "<kuid:7:%lld>", static_cast<long long>(i));
        else
            std::snprintf(text, sizeof text, "text %lld", static_cast<long long>(i));
        const size_t length = std::strlen(text) + 1;
        strings.GetRoot()->AddTag(PString(name), strings.GetRoot()->CreateTag(
                                                     kTagText, ACSRawDataCore::CreateCopy(uint32_t(length), text)));
    }
    config.SetNamedSoup(PString("string-table"), strings);
    return config;
}

std::string TextForm(const SoupPtr& soup) {
    Ryn::DynamicBuffer buffer;
    TBuffer stream(&buffer, false);
    WriteTextSoup(soup, stream);
    return std::string(reinterpret_cast<const char*>(buffer.Data()), buffer.DataLength());
}

// The same tree as JSON: containers as objects, KUIDs as their tag texts.
void JsonOf(ACSChunk* container, std::string& out) {
    out += '{';
    const int32_t count = container->CountTags();
    for (int32_t i = 0; i < count; ++i) {
        PString name;
        MPPtr<ACSChunk> node;
        if (!container->GetTagAt(i, name, node)) continue;
        if (i) out += ',';
        out += '"';
        out += name.View();
        out += "\":";
        switch (node->GetType()) {
            case kTagContainer:
                JsonOf(node.Get(), out);
                break;
            case kTagKUID:
                out += '"';
                out += KUID::FromSoupBytes(node->GetData()).ToTagString().View();
                out += '"';
                break;
            default:
                out += '"';
                out += reinterpret_cast<const char*>(node->GetData());
                out += '"';
                break;
        }
    }
    out += '}';
}

// One configuration of each size, made once, as a soup, in text form (in a
// folder of its own) and as JSON.
struct Input {
    SoupPtr config;
    std::string folder;
    std::string json;
    size_t textBytes = 0;
};

class Inputs {
public:
    static Inputs& Get() {
        static Inputs inputs;
        return inputs;
    }
    ~Inputs() {
        std::error_code ec;
        if (!root_.empty()) fs::remove_all(root_, ec);
    }

    const Input& Of(int64_t tags) {
        auto it = made_.find(tags);
        if (it != made_.end()) return it->second;
        if (root_.empty()) root_ = bench::MakeTempFolder("config-references");
        Input& input = made_[tags];
        input.config = MakeConfig(tags);
        input.folder = root_ + "/source-" + std::to_string(tags);
        fs::create_directories(input.folder);
        const std::string text = TextForm(input.config);
        input.textBytes = text.size();
        std::FILE* file = std::fopen((input.folder + "/config.txt").c_str(), "wb");
        if (file) {
            std::fwrite(text.data(), 1, text.size(), file);
            std::fclose(file);
        }
        JsonOf(input.config.GetRoot(), input.json);
        return input;
    }
    const std::string& Root() const { return root_; }

private:
    std::string root_;
    std::map<int64_t, Input> made_;
};

void Count(benchmark::State& state, const Input& input) {
    state.counters["tags"] = double(state.range(0));
    state.counters["text_bytes"] = double(input.textBytes);
}

void Collect(benchmark::State& state) {
    const Input& input = Inputs::Get().Of(state.range(0));
    for (auto _ : state) {
        KUIDList list;
        CollectReferencedKUIDs(input.config, list);
        benchmark::DoNotOptimize(list.Count());
    }
    Count(state, input);
}

// Reading the config file and deriving the index fields: what an install
// from a folder and a commit do with a configuration.
void LoadAndDerive(benchmark::State& state) {
    const Input& input = Inputs::Get().Of(state.range(0));
    for (auto _ : state) {
        SoupPtr config;
        if (!LoadAssetConfig(input.folder, config)) state.SkipWithError("the config did not load");
        const AssetFields fields = DeriveAssetFields(kAsset, config);
        benchmark::DoNotOptimize(fields.references.size());
    }
    Count(state, input);
}

// The configuration a package entry of the same tags installs as.
void InstallConfig(benchmark::State& state) {
    const Input& input = Inputs::Get().Of(state.range(0));
    for (auto _ : state) {
        bool modified = false;
        const SoupPtr config = MakeInstallConfig(input.config, &modified);
        benchmark::DoNotOptimize(config.GetRoot());
    }
    Count(state, input);
}

// A whole install from a folder into a store (the same asset again each
// time: the later installs replace it).
void InstallFromFolder(benchmark::State& state) {
    const Input& input = Inputs::Get().Of(state.range(0));
    const std::string userData = Inputs::Get().Root() + "/store-" + std::to_string(state.range(0)) + "/UserData";
    fs::create_directories(userData);
    Store store;
    if (!store.Open(fs::path(userData).parent_path().string(), userData, userData + "/assets.tdx")) {
        state.SkipWithError("the store did not open");
        return;
    }
    for (auto _ : state) {
        ResultsLog log;
        KUID installed;
        if (!store.InstallFromFolder(input.folder, log, &installed)) state.SkipWithError("the install failed");
    }
    store.Close();
    Count(state, input);
}

// Peer: the same tree as JSON, parsed into a DOM, walked, and every text
// that reads as a KUID kept once.
void CollectJson(const rapidjson::Value& value, std::unordered_set<std::string>& seen) {
    if (value.IsObject()) {
        for (auto it = value.MemberBegin(); it != value.MemberEnd(); ++it) CollectJson(it->value, seen);
    } else if (value.IsString()) {
        if (KUID::Parse(value.GetString(), true) != NullKUID) seen.emplace(value.GetString(), value.GetStringLength());
    }
}

void RapidJsonParseAndCollect(benchmark::State& state) {
    const Input& input = Inputs::Get().Of(state.range(0));
    for (auto _ : state) {
        rapidjson::Document document;
        document.Parse(input.json.data(), input.json.size());
        if (document.HasParseError()) state.SkipWithError("JSON did not parse");
        std::unordered_set<std::string> seen;
        CollectJson(document, seen);
        benchmark::DoNotOptimize(seen.size());
    }
    Count(state, input);
    state.counters["json_bytes"] = double(input.json.size());
}

void Sizes(benchmark::internal::Benchmark* b) {
    for (int64_t tags : {25000, 100000, 400000, 1000000}) b->Arg(tags);
    b->Unit(benchmark::kMillisecond);
}

}  // namespace

BENCHMARK(Collect)->Name("References/Collect")->Apply(Sizes);
BENCHMARK(LoadAndDerive)->Name("Config/LoadAndDerive")->Apply(Sizes);
BENCHMARK(InstallConfig)->Name("Package/MakeInstallConfig")->Apply(Sizes);
BENCHMARK(InstallFromFolder)->Name("Store/InstallFromFolder")->Apply(Sizes);
BENCHMARK(RapidJsonParseAndCollect)->Name("RapidJSON/ParseAndCollect")->Apply(Sizes);

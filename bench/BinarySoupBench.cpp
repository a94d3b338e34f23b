// Loading a binary soup and walking all of it, beside a plain memcpy of the
// same bytes. The soup is a content package of generated asset configurations
// (KUIDs, kinds, names, mesh tables, KUID tables, nested containers) of about
// 10 MB, written once. The walk reads every tag and every value byte, once
// through the nodes and interned names that GetTagAt makes, once through the
// records where they lie.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "PeerTiming.h"
#include "WarmHeap.h"
#include "ryn/DynamicBuffer.h"
#include "ryn/LittleEndian.h"
#include "soup/BinarySoup.h"
#include "soup/BinarySoupView.h"
#include "soup/SoupPtr.h"
#include "soup/Stream.h"

namespace {

constexpr uint32_t kTargetBytes = 10u << 20;

using Rng = std::mt19937;

std::string Words(Rng& rng, int count) {
    static const char* const kWords[] = {"green", "diesel", "freight", "coach", "station", "platform", "signal",
                                         "bogie", "livery", "express", "branch", "yard", "brake", "tender"};
    std::string text;
    for (int i = 0; i < count; ++i) {
        if (i) text += ' ';
        text += kWords[rng() % (sizeof kWords / sizeof *kWords)];
    }
    return text;
}

KUID RandomKUID(Rng& rng) { return KUID(int32_t(rng() % 700000), int32_t(rng() % 100000), int32_t(rng() % 4)); }

Ryn::PString Decimal(uint32_t n) {
    char text[16];
    std::snprintf(text, sizeof text, "%u", n);
    return Ryn::PString(text);
}

SoupPtr Mesh(Rng& rng, int index) {
    SoupPtr mesh;
    mesh.SetNamedTag("mesh", std::string_view("body/lod" + std::to_string(index) + "/" + Words(rng, 2) + ".im"));
    mesh.SetNamedTag("auto-create", int32_t(1));
    mesh.SetNamedTag("lod-level", int32_t(index % 3));
    mesh.SetNamedTag("scale", std::vector<float>{1.0f, 1.0f, 0.98f});
    mesh.SetNamedTag("texture-kuid", RandomKUID(rng));
    SoupPtr effects;
    for (int e = 0; e < 2; ++e) {
        SoupPtr effect;
        effect.SetNamedTag("kind", "attachment");
        effect.SetNamedTag("att", std::string_view("a.light" + std::to_string(e)));
        effect.SetNamedTag("default-mesh", RandomKUID(rng));
        effect.SetNamedTag("editor-only", int32_t(0));
        effects.SetNamedSoup(Decimal(uint32_t(e)), effect);
    }
    mesh.SetNamedSoup("effects", effects);
    return mesh;
}

// One asset's configuration, a few kilobytes.
SoupPtr AssetConfig(Rng& rng) {
    SoupPtr config;
    config.SetNamedTag("kuid", RandomKUID(rng));
    config.SetNamedTag("kind", "traincar");
    config.SetNamedTag("username", std::string_view(Words(rng, 3)));
    config.SetNamedTag("description", std::string_view(Words(rng, 40)));
    config.SetNamedTag("category-class", "XE");
    config.SetNamedTag("category-era", "1960s;1970s");
    config.SetNamedTag("korvex-build", 4.6f);
    config.SetNamedTag("mass", float(60000 + rng() % 40000));
    SoupPtr meshes;
    const int meshCount = 4 + int(rng() % 6);
    for (int m = 0; m < meshCount; ++m) {
        SoupPtr mesh = Mesh(rng, m);
        meshes.SetNamedSoup(m == 0 ? Ryn::PString("default") : Ryn::PString("part-" + std::to_string(m)), mesh);
    }
    config.SetNamedSoup("mesh-table", meshes);
    SoupPtr kuids;
    for (uint32_t k = 0; k < 12; ++k) kuids.SetNamedTag(Decimal(k), RandomKUID(rng));
    config.SetNamedSoup("kuid-table", kuids);
    SoupPtr names;
    for (const char* language : {"username-de", "username-fr", "username-nl", "username-it"}) {
        names.SetNamedTag(language, std::string_view(Words(rng, 3)));
    }
    config.SetNamedSoup("string-table", names);
    return config;
}

uint32_t WrittenSize(const SoupPtr& soup, Ryn::DynamicBuffer& buffer) {
    buffer.Clean();
    TBuffer stream(&buffer, false);
    WriteBinarySoup(stream, soup);
    return buffer.DataLength();
}

// A content package of configurations, written once as a binary soup.
const std::vector<uint8_t>& PackageBytes() {
    static const std::vector<uint8_t> bytes = [] {
        bench::WarmHeap();
        Rng rng(20240611);
        SoupPtr package;
        SoupPtr assets;
        package.SetNamedTag("kind", "package");
        package.SetNamedSoup("assets", assets);
        Ryn::DynamicBuffer buffer;
        for (uint32_t n = 0, total = 0; total < kTargetBytes; ++n) {
            SoupPtr config = AssetConfig(rng);
            total += WrittenSize(config, buffer);
            assets.SetNamedSoup(Decimal(n), config);
        }
        WrittenSize(package, buffer);
        return std::vector<uint8_t>(buffer.Data(), buffer.Data() + buffer.DataLength());
    }();
    return bytes;
}

struct WalkTotals {
    uint64_t tags = 0;
    uint64_t bytes = 0;
    uint64_t sum = 0;
};

void Walk(ACSChunk* container, WalkTotals& totals) {
    const int32_t count = container->CountTags();
    for (int32_t i = 0; i < count; ++i) {
        Ryn::PString name;
        MPPtr<ACSChunk> node;
        if (!container->GetTagAt(i, name, node)) continue;
        ++totals.tags;
        if (node->GetType() == kTagContainer) {
            Walk(node.Get(), totals);
            continue;
        }
        const uint8_t* data = node->GetData();
        const uint32_t size = node->GetDataSize();
        for (uint32_t b = 0; b < size; ++b) totals.sum += data[b];
        totals.bytes += size;
    }
}

// Loads the package and walks it with `walk` once per iteration; the
// totals of the last walk become the counters.
template <typename WalkFn>
void LoadAndWalkWith(benchmark::State& state, WalkFn walk) {
    const std::vector<uint8_t>& bytes = PackageBytes();
    Ryn::DynamicBuffer buffer;
    buffer.Write(bytes.data(), uint32_t(bytes.size()));
    WalkTotals totals;
    for (auto _ : state) {
        buffer.SetPosition(0);
        TBuffer stream(&buffer, false);
        SoupPtr soup;
        if (!ReadBinarySoup(soup, stream) || !soup.GetRoot()) {
            state.SkipWithError("the package did not load");
            return;
        }
        totals = WalkTotals();
        walk(soup.GetRoot(), totals);
        benchmark::DoNotOptimize(totals.sum);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
    state.counters["tags"] = double(totals.tags);
    state.counters["value_bytes"] = double(totals.bytes);
}

void LoadAndWalk(benchmark::State& state) {
    LoadAndWalkWith(state, [](auto* root, WalkTotals& totals) { Walk(root, totals); });
}

// The same walk without a node per tag: the records are read where they lie.
struct WalkSink {
    WalkTotals& totals;
    void Enter(std::string_view) { ++totals.tags; }
    void Leave() {}
    void Value(std::string_view, int32_t, const uint8_t* data, uint32_t size) {
        ++totals.tags;
        for (uint32_t b = 0; b < size; ++b) totals.sum += data[b];
        totals.bytes += size;
    }
};

void LoadAndWalkRecords(benchmark::State& state) {
    LoadAndWalkWith(state, [](auto* root, WalkTotals& totals) {
        WalkSink sink{totals};
        WalkSoupTags(root, sink);
    });
}

// The peer: a memcpy of the package's bytes into a block of its own, in
// turn with each of our runs; each side keeps its fastest.
class MemcpyPeer {
public:
    explicit MemcpyPeer(const std::vector<uint8_t>& bytes) : bytes_(bytes), target_(bytes.size()) {}
    void Time(benchmark::State& state) {
        bench::TimePeerInTurn(state, fastest_, [&] {
            std::memcpy(target_.data(), bytes_.data(), bytes_.size());
            benchmark::DoNotOptimize(target_.data());
            benchmark::ClobberMemory();
        });
    }
    // "vs_memcpy": our fastest run over the peer's.
    void Report(benchmark::State& state, const bench::FastestRun& ours) const {
        if (ours.Any() && fastest_.Any()) state.counters["vs_memcpy"] = ours.Seconds() / fastest_.Seconds();
    }

private:
    const std::vector<uint8_t>& bytes_;
    std::vector<uint8_t> target_;
    bench::FastestRun fastest_;
};

// The load alone: one read of the body and one validation. "vs_memcpy" is
// its fastest load over the fastest memcpy of the same bytes, timed in turn.
void Load(benchmark::State& state) {
    const std::vector<uint8_t>& bytes = PackageBytes();
    Ryn::DynamicBuffer buffer;
    buffer.Write(bytes.data(), uint32_t(bytes.size()));
    bench::FastestRun ours;
    MemcpyPeer peer(bytes);
    for (auto _ : state) {
        buffer.SetPosition(0);
        TBuffer stream(&buffer, false);
        SoupPtr soup;
        bool read = false;
        ours.Time([&] { read = ReadBinarySoup(soup, stream); });
        if (!read || !soup.GetRoot()) {
            state.SkipWithError("the package did not load");
            return;
        }
        benchmark::DoNotOptimize(soup.GetRoot());
        peer.Time(state);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
    peer.Report(state, ours);
}

// Every record of a body written by this program, found by the least a
// walk reads: each record's size and, to enter a container, its name size and
// type byte. No check at all: the bytes are the writer's own.
uint64_t WalkRecordSizes(const uint8_t* p, const uint8_t* end) {
    const uint8_t* ends[kMaxBinarySoupNesting + 1];
    int depth = 0;
    ends[0] = end;
    uint64_t records = 0;
    for (;;) {
        if (p < ends[depth]) {
            ++records;
            const uint32_t size = Ryn::LoadLE32(p);
            const uint32_t nameSize = p[4];
            if (p[5 + nameSize] == kRecordContainer && depth < kMaxBinarySoupNesting) {
                ends[++depth] = p + 4 + size;
                p += 6 + nameSize;
            } else {
                p += 4 + size;
            }
            continue;
        }
        if (depth == 0) return records;
        p = ends[depth--];
    }
}

// The floor of the load: the same copy of the body, then only the walk from
// record to record that any validation makes, each record's place read from
// the one before it. Information for the load row; "vs_memcpy" as there.
void CopyAndWalkRecordSizes(benchmark::State& state) {
    const std::vector<uint8_t>& bytes = PackageBytes();
    constexpr size_t kHeaderBytes = 16;
    std::vector<uint8_t> target(bytes.size());
    bench::FastestRun ours;
    MemcpyPeer peer(bytes);
    uint64_t records = 0;
    for (auto _ : state) {
        ours.Time([&] {
            std::memcpy(target.data(), bytes.data(), bytes.size());
            records = WalkRecordSizes(target.data() + kHeaderBytes, target.data() + target.size());
        });
        benchmark::DoNotOptimize(records);
        peer.Time(state);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
    state.counters["records"] = double(records);
    peer.Report(state, ours);
}

void Memcpy(benchmark::State& state) {
    const std::vector<uint8_t>& bytes = PackageBytes();
    std::vector<uint8_t> target(bytes.size());
    for (auto _ : state) {
        std::memcpy(target.data(), bytes.data(), bytes.size());
        benchmark::DoNotOptimize(target.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
}

}  // namespace

BENCHMARK(LoadAndWalk)->Name("BinarySoup/LoadAndWalk")->Unit(benchmark::kMillisecond);
BENCHMARK(LoadAndWalkRecords)->Name("BinarySoup/LoadAndWalkRecords")->Unit(benchmark::kMillisecond);
BENCHMARK(Load)->Name("BinarySoup/Load")->Unit(benchmark::kMillisecond);
BENCHMARK(CopyAndWalkRecordSizes)->Name("BinarySoup/CopyAndWalkRecordSizes")->Unit(benchmark::kMillisecond);
BENCHMARK(Memcpy)->Name("BinarySoup/Memcpy")->Unit(benchmark::kMillisecond);

// Text soup parsing measured beside a JSON DOM parser on the same tree:
// asset configurations (kuid, kind, texts, a mesh table whose meshes carry
// texts, floats, ints, KUIDs and nested effects, a kuid table, thumbnails, a
// string table), as many as make about 10 MB of text soup, under one root;
// and the same tree as JSON. The parse row gives "vs_rapidjson", its fastest
// parse time over RapidJSON's DOM parse of the JSON, and "bytes_per_s_vs_rapidjson",
// its bytes a second over RapidJSON's, both timed in turn in this run.
#include <benchmark/benchmark.h>
#include <rapidjson/document.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "PeerTiming.h"
#include "WarmHeap.h"
#include "ryn/DynamicBuffer.h"
#include "soup/KUID.h"
#include "soup/Soup.h"
#include "soup/SoupPtr.h"
#include "soup/Stream.h"
#include "soup/TextSoup.h"

namespace {

using Ryn::PString;

// This steers the size of the text but is no exact limit: GetInputs divides it by 14800, so
// 10485760 bytes give 708 configurations.
constexpr size_t kTargetBytes = 10u << 20;

// Builds one random configuration per Make call. All draws come from one generator, so a
// configuration depends on the seed and on how many were made before it; adding or moving a draw
// changes every later value.
class ConfigMaker {
public:
    explicit ConfigMaker(uint32_t seed) : rng_(seed) {}

    SoupPtr Make() {
        SoupPtr config;
        config.SetNamedTag(PString("kuid"), KUID(Int(1, 900000), Int(1, 200000), 0));
        config.SetNamedTag(PString("kind"), "traincar");
        config.SetNamedTag(PString("username"), "Class 47 diesel locomotive, blue livery");
        config.SetNamedTag(PString("korvex-build"), 4.6f);
        config.SetNamedTag(PString("category-class"), "DE");
        config.SetNamedTag(PString("category-region"), "GB;IE");
        config.SetNamedTag(PString("category-era"), "1960s;1970s;1980s");
        config.SetNamedTag(PString("author"), "Ellen Marsh");
        config.SetNamedTag(PString("license"), "Free for non-commercial use; do not redistribute modified copies.");
        config.SetNamedTag(PString("description"),
                           "A mixed-traffic diesel locomotive.\r\nIncludes working lights, animated fans and "
                           "three liveries selectable through the string table.");
        config.SetNamedTag(PString("mass"), int32_t(Int(60000, 130000)));
        config.SetNamedTag(PString("engine"), int32_t(1));
        config.SetNamedTag(PString("interior"), KUID(Int(1, 900000), Int(1, 200000), 2));
        config.SetNamedTag(PString("bogey"), KUID(Int(1, 900000), Int(1, 200000), 0));

        // Sixteen names, one for each mesh the largest table can have.
        static const char* const kMeshNames[] = {
            "default",   "body",        "interior",   "cab-lights", "fans",       "bogey-front",
            "bogey-rear", "lod1",       "lod2",       "shadow",     "headlights", "tail-lights",
            "wipers",    "doors",       "roof",       "underframe",
        };
        SoupPtr table;
        // Int includes both ends, so 16 can come up and the last index used is 15. Raising the
        // upper bound needs more entries in kMeshNames.
        const int meshes = Int(8, 16);
        for (int i = 0; i < meshes; ++i) {
            SoupPtr mesh = Mesh(i);
            table.SetNamedSoup(PString(kMeshNames[i]), mesh);
        }
        config.SetNamedSoup(PString("mesh-table"), table);

        SoupPtr kuidTable;
        const int kuids = Int(10, 40);
        // The index serves as the key, so the names in one table are distinct, from "0" up to "39"
        // at most.
        for (int i = 0; i < kuids; ++i)
            kuidTable.SetNamedTag(PString(std::to_string(i)), KUID(Int(1, 900000), Int(1, 200000), Int(0, 3)));
        config.SetNamedSoup(PString("kuid-table"), kuidTable);

        SoupPtr thumbnails, thumb;
        thumb.SetNamedTag(PString("image"), "thumbnail.jpg");
        thumb.SetNamedTag(PString("width"), int32_t(240));
        thumb.SetNamedTag(PString("height"), int32_t(180));
        thumbnails.SetNamedSoup(PString("0"), thumb);
        config.SetNamedSoup(PString("thumbnails"), thumbnails);

        SoupPtr strings;
        for (int i = 0; i < 3; ++i)
            strings.SetNamedTag(PString("livery-" + std::to_string(i)), "Livery number " + std::to_string(i));
        config.SetNamedSoup(PString("string-table"), strings);
        return config;
    }

private:
    // Both ends are included, and lo must not exceed hi.
    int Int(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }
    // The range is half open: lo can come up, hi is meant as the excluded end.
    float Float(float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(rng_); }

    // Paths, attachment names and the level follow from i, the rest is drawn. Mesh 5 gets
    // "body/lod1/part-5.im", "a.attach5", level 1 and "a.light5", and no smoke effect since 5 % 3
    // is 2.
    SoupPtr Mesh(int i) {
        SoupPtr mesh;
        mesh.SetNamedTag(PString("mesh"), "body/lod" + std::to_string(i % 4) + "/part-" + std::to_string(i) + ".im");
        mesh.SetNamedTag(PString("auto-create"), int32_t(1));
        mesh.SetNamedTag(PString("att"), "a.attach" + std::to_string(i % 32));
        mesh.SetNamedTag(PString("att-parent"), "default");
        mesh.SetNamedTag(PString("mesh-season"), int32_t(Int(0, 3)));
        mesh.SetNamedTag(PString("opacity"), Float(0, 1));
        // A braced list is evaluated left to right, so the three draws are taken in the order
        // written.
        mesh.SetNamedTag(PString("offset"), std::vector<float>{Float(-5, 5), Float(0, 3), Float(-20, 20)});
        mesh.SetNamedTag(PString("lod-level"), int32_t(i % 4));
        mesh.SetNamedTag(PString("texture-replacement"), KUID(Int(1, 900000), Int(1, 200000), 0));
        SoupPtr effects, effect;
        effect.SetNamedTag(PString("kind"), "attachment");
        effect.SetNamedTag(PString("att"), "a.light" + std::to_string(i % 8));
        effect.SetNamedTag(PString("default-object"), KUID(Int(1, 900000), Int(1, 200000), Int(0, 2)));
        effect.SetNamedTag(PString("editor-only"), int32_t(Int(0, 1)));
        effects.SetNamedSoup(PString("0"), effect);
        // Meshes 0, 3, 6 and so on carry a second effect, so the effects containers vary in size
        // and a full table of 16 has six of them.
        if (i % 3 == 0) {
            SoupPtr smoke;
            smoke.SetNamedTag(PString("kind"), "smoke");
            smoke.SetNamedTag(PString("att"), "a.exhaust");
            smoke.SetNamedTag(PString("color"), std::vector<float>{90, 90, 90, 200});
            smoke.SetNamedTag(PString("rate"), Float(1, 10));
            smoke.SetNamedTag(PString("velocity"), Float(1, 5));
            smoke.SetNamedTag(PString("lifetime"), Float(1, 10));
            effects.SetNamedSoup(PString("1"), smoke);
        }
        mesh.SetNamedSoup(PString("effects"), effects);
        return mesh;
    }

    std::mt19937 rng_;
};

// ---- The same tree as JSON ----

void AppendJsonString(std::string& out, std::string_view text) {
    out += '"';
    for (const char c : text) {
        // JSON lets neither of these stand bare inside a string, so each gets a backslash before
        // it.
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", unsigned(c));
            out += escape;
        } else {
            // Bytes from 0x80 up are copied unchanged. The unsigned cast in the test above matters
            // here: where char is signed, they would be negative and be taken for control
            // characters.
            out += c;
        }
    }
    out += '"';
}

// Declared ahead because objects and values call each other: a container inside a container
// recurses through both functions.
void AppendJsonValue(std::string& out, ACSChunk* node);

// Writes the tags in index order as members, with a comma before each one but the first. An empty
// container gives {}.
void AppendJsonObject(std::string& out, ACSChunk* container) {
    out += '{';
    Ryn::PString name;
    MPPtr<ACSChunk> node;
    for (int32_t i = 0; i < container->CountTags(); ++i) {
        container->GetTagAt(i, name, node);
        if (i) out += ',';
        AppendJsonString(out, name.View());
        out += ':';
        AppendJsonValue(out, node.Get());
    }
    out += '}';
}

// Appends one node's value, chosen by its type tag, to the end of out. The node must not be null,
// and number and KUID nodes must have data as long as their type implies.
void AppendJsonValue(std::string& out, ACSChunk* node) {
    const uint8_t* data = node->GetData();
    const uint32_t size = node->GetDataSize();
    char number[32];
    switch (node->GetType()) {
        case kTagContainer:
            AppendJsonObject(out, node);
            return;
        case kTagInts:
        case kTagFloats: {
            // Elements are four bytes wide, so a single one is written bare and any other count as
            // an array: the 12 bytes of a mesh offset give three numbers in brackets, and no data
            // gives [].
            const bool list = size != 4;
            if (list) out += '[';
            for (uint32_t i = 0; i + 4 <= size; i += 4) {
                if (i) out += ',';
                if (node->GetType() == kTagInts) {
                    int32_t v;
                    // Copied out because data is a plain byte pointer, with no promise of
                    // alignment for an int32_t.
                    std::memcpy(&v, data + i, 4);
                    std::snprintf(number, sizeof number, "%d", v);
                } else {
                    float v;
                    std::memcpy(&v, data + i, 4);
                    // Nine significant digits are enough to get the same float back. 4.6f comes
                    // out as 4.5999999, while a whole value such as 90 comes out as 90, without a
                    // decimal point.
                    std::snprintf(number, sizeof number, "%.9g", double(v));
                }
                out += number;
            }
            if (list) out += ']';
            return;
        }
        case kTagText:
            // Text is read up to its first zero byte, not by size, so data that is not null must
            // be terminated. Null data becomes an empty string.
            AppendJsonString(out, data ? std::string_view(reinterpret_cast<const char*>(data)) : std::string_view());
            return;
        case kTagKUID: {
            uint32_t packed;
            int32_t content;
            // The packed word comes first and the content number four bytes later, so the node
            // must hold at least eight bytes.
            std::memcpy(&packed, data, 4);
            std::memcpy(&content, data + 4, 4);
            AppendJsonString(out, KUID::UnpackWords(packed, content).ToTagString().View());
            return;
        }
        default:
            out += "null";
            return;
    }
}

// ---- Data shared by the benchmarks ----

// One step of building the tree without any text: what a reader of any
// format must at least do to make this tree through the soup objects.
struct BuildStep {
    // Only kValue steps use type and core; kOpen and kClose carry zero and null there.
    enum Kind { kOpen, kClose, kValue } kind;
    Ryn::PString name;
    int32_t type = 0;
    MPPtr<ACSRawDataCore> core;  // shared: no value bytes are made
};

// One tree in three forms, as soup text, JSON and build steps, so that the benchmarks do the same
// work.
struct Inputs {
    Ryn::DynamicBuffer soupText;
    std::string json;
    std::vector<BuildStep> steps;
    size_t tags = 0;
};

// Flattens the tree depth first. A container "a" holding a value "b" gives open a, value b, close
// a. The outermost container gets no steps of its own, so whoever replays them must supply it.
void RecordSteps(ACSChunk* container, std::vector<BuildStep>& steps) {
    Ryn::PString name;
    MPPtr<ACSChunk> node;
    for (int32_t i = 0; i < container->CountTags(); ++i) {
        container->GetTagAt(i, name, node);
        if (node->GetType() == kTagContainer) {
            steps.push_back(BuildStep{BuildStep::kOpen, name, 0, nullptr});
            RecordSteps(node.Get(), steps);
            steps.push_back(BuildStep{BuildStep::kClose, name, 0, nullptr});
            continue;
        }
        steps.push_back(BuildStep{BuildStep::kValue, name, node->GetType(), ACSChunk::GetRawData(node.Get())});
    }
}

// A container counts as one tag plus everything below it; the one passed in is not counted.
size_t CountTags(ACSChunk* container) {
    size_t n = 0;
    Ryn::PString name;
    MPPtr<ACSChunk> node;
    for (int32_t i = 0; i < container->CountTags(); ++i) {
        container->GetTagAt(i, name, node);
        ++n;
        if (node->GetType() == kTagContainer) n += CountTags(node.Get());
    }
    return n;
}

// The inputs are built at the first call, shared by the benchmarks and kept until the program
// ends. Every form is taken from the same root, so the rows can be compared.
const Inputs& GetInputs() {
    static const Inputs* inputs = [] {
        bench::WarmHeap();
        auto* in = new Inputs;
        // About 14.8 KB of text per configuration.
        const int assets = int(kTargetBytes / 14800);
        ConfigMaker maker(1234);
        SoupPtr root;
        for (int i = 0; i < assets; ++i) {
            SoupPtr config = maker.Make();
            root.SetNamedSoup(PString("asset-" + std::to_string(i)), config);
        }
        TBuffer stream(&in->soupText, false);
        WriteTextSoup(root, stream);
        AppendJsonObject(in->json, root.GetRoot());
        in->tags = CountTags(root.GetRoot());
        RecordSteps(root.GetRoot(), in->steps);
        return in;
    }();
    return *inputs;
}

// The C library defers part of the work of freeing small blocks to a later
// allocation; it is done here, with the freeing, so that it does not fall
// into the next parse of either benchmark.
void FinishFreeing() {
    void* block = std::malloc(4096);
    // Keeps the compiler from dropping the malloc and free as a pair without effect.
    benchmark::DoNotOptimize(block);
    std::free(block);
}

// One RapidJSON DOM parse of the JSON, timed into `fastest`.
void TimeRapidJson(const Inputs& in, bench::FastestRun& fastest) {
    // On the heap so that its construction and its deletion both fall outside the timed call.
    auto* document = new rapidjson::Document;
    fastest.Time([&] { document->Parse(in.json.data(), in.json.size()); });
    benchmark::DoNotOptimize(document);
    delete document;
    FinishFreeing();
}

// Ours and the peer parse in turn, as bench::TimePeerInTurn has it (the
// peer's parse shares the pause that frees our tree); each side keeps its
// fastest parse.
void TextSoupParse(benchmark::State& state) {
    // The first call builds the inputs. It stands before the loop, so that work is not timed.
    const Inputs& in = GetInputs();
    // Reading needs a buffer whose position can move. The cast is valid because GetInputs creates
    // the object as non-const.
    Ryn::DynamicBuffer& text = const_cast<Ryn::DynamicBuffer&>(in.soupText);
    bench::FastestRun ours;
    bench::FastestRun peer;
    for (auto _ : state) {
        // Each iteration must parse from the first byte again.
        text.SetPosition(0);
        TBuffer stream(&text, false);
        SoupPtr soup;
        ours.Time([&] { ReadTextSoup(soup, stream, false); });
        benchmark::DoNotOptimize(soup.GetRoot());
        state.PauseTiming();
        soup.Clear();  // freeing the tree is not parsing
        FinishFreeing();
        TimeRapidJson(in, peer);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * text.DataLength());
    state.counters["bytes"] = double(text.DataLength());
    state.counters["tags"] = double(in.tags);
    // Without a run on both sides there is nothing to divide. The two ratios point opposite ways:
    // at 30 ms against 20 ms the first is 1.5, where below 1 means ours is faster; with 10 MB of
    // soup and 12 MB of JSON the second is about 0.56, where above 1 means ours is faster.
    if (ours.Any() && peer.Any()) {
        state.counters["vs_rapidjson"] = ours.Seconds() / peer.Seconds();
        state.counters["bytes_per_s_vs_rapidjson"] =
            (double(text.DataLength()) / ours.Seconds()) / (double(in.json.size()) / peer.Seconds());
    }
}

void RapidJsonParseDom(benchmark::State& state) {
    const Inputs& in = GetInputs();
    for (auto _ : state) {
        // Construction is inside the timed part here, whereas TimeRapidJson times the Parse call
        // alone.
        auto* document = new rapidjson::Document;
        document->Parse(in.json.data(), in.json.size());
        // SkipWithError does not leave the function, so the document is still deleted below.
        if (document->HasParseError()) state.SkipWithError("JSON did not parse");
        benchmark::DoNotOptimize(document);
        state.PauseTiming();
        delete document;
        FinishFreeing();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(in.json.size()));
    state.counters["bytes"] = double(in.json.size());
    state.counters["tags"] = double(in.tags);
}

// The floor under any reader: the same nodes made with CreateTag and added
// with AddTag in the reader's order (a container when it closes), sharing
// the value bytes, with no text at all.
void SoupTreeBuild(benchmark::State& state) {
    const Inputs& in = GetInputs();
    // A stack of borrowed pointers with the root at the bottom; its last entry is the container
    // being filled.
    std::vector<ACSChunk*> open;
    // Owns the containers opened but not yet added to a parent, which keeps the pointers in open
    // valid. It is always one shorter than open, as soup owns the root.
    std::vector<MPPtr<ACSChunk>> made;
    for (auto _ : state) {
        SoupPtr soup;
        soup.EnsureSoup();
        // Starts the stack afresh with this iteration's root while keeping the vector's capacity.
        open.assign(1, soup.GetRoot());
        for (const BuildStep& step : in.steps) {
            switch (step.kind) {
                case BuildStep::kOpen:
                    made.push_back(open.back()->CreateTag(kTagContainer, nullptr));
                    open.push_back(made.back().Get());
                    break;
                case BuildStep::kClose:
                    // Popped first, so that back() is now the parent. The finished container is
                    // still held by made, and leaves it only after AddTag has been given it.
                    open.pop_back();
                    open.back()->AddTag(step.name, made.back());
                    made.pop_back();
                    break;
                case BuildStep::kValue:
                    open.back()->AddTag(step.name, open.back()->CreateTag(step.type, step.core));
                    break;
            }
        }
        benchmark::DoNotOptimize(soup.GetRoot());
        state.PauseTiming();
        // Cleared while timing is paused, so that freeing the tree is not counted as building it.
        soup.Clear();
        FinishFreeing();
        state.ResumeTiming();
    }
    state.counters["tags"] = double(in.tags);
}

}  // namespace

BENCHMARK(TextSoupParse)->Name("TextSoup/Parse")->Unit(benchmark::kMillisecond);
BENCHMARK(RapidJsonParseDom)->Name("RapidJSON/ParseDOM")->Unit(benchmark::kMillisecond);
BENCHMARK(SoupTreeBuild)->Name("SoupTree/BuildOnly")->Unit(benchmark::kMillisecond);

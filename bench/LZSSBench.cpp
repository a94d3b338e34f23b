// LZSS block compression beside zlib on the same bytes: compress and
// decompress throughput at LZSS levels 1, 5, 9 and zlib levels 1, 6, 9, over
// generated asset-like files (configuration text, mesh-like binary,
// image-like bytes). Counters give the compressed size and size ratio; our
// decompression rows give "vs_zlib", their speed over zlib's inflate of the
// same file packed at the matching zlib level (1, 6, 9), timed in this run.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "PeerTiming.h"
#include "soup/LZSS.h"

namespace {

using Bytes = std::vector<uint8_t>;

// One MiB, 1,048,576 bytes. Each generated file is cut to this length, so sizes and rates of the
// three kinds compare directly.
constexpr size_t kFileBytes = 1u << 20;

void Append(Bytes& out, const std::string& s) { out.insert(out.end(), s.begin(), s.end()); }

// Repeats a small asset record with words and numbers drawn from a fixed seed, so every run of one
// build packs the same bytes.
Bytes ConfigText() {
    std::mt19937 rng(1);
    static const char* const kKinds[] = {"traincar", "scenery", "mesh", "bogey", "track", "interior"};
    static const char* const kWords[] = {"green", "diesel", "freight", "coach", "station", "signal", "livery"};
    Bytes out;
    while (out.size() < kFileBytes) {
        Append(out, "kuid <kuid2:" + std::to_string(rng() % 700000) + ":" + std::to_string(rng() % 100000) + ":" +
                        std::to_string(rng() % 4) + ">\n");
        Append(out, "kind \"" + std::string(kKinds[rng() % 6]) + "\"\n");
        Append(out, "username \"" + std::string(kWords[rng() % 7]) + " " + kWords[rng() % 7] + "\"\n");
        Append(out, "mesh-table\n{\n  default\n  {\n    mesh \"body/" + std::string(kWords[rng() % 7]) +
                        ".im\"\n    auto-create 1\n  }\n}\n");
        Append(out, "thumbnails\n{\n  0\n  {\n    image \"thumb.jpg\"\n    width " + std::to_string(240) +
                        "\n    height " + std::to_string(180) + "\n  }\n}\n");
    }
    // The loop stops only after a whole record, so the text runs past the limit and the last
    // record is cut, possibly in mid-line.
    out.resize(kFileBytes);
    return out;
}

// Vertex records (position, normal, uv as floats) on a smooth surface, then
// 16-bit triangle indices.
Bytes MeshBinary() {
    std::mt19937 rng(2);
    Bytes out;
    auto putFloat = [&](float f) {
        uint8_t b[4];
        std::memcpy(b, &f, 4);
        out.insert(out.end(), b, b + 4);
    };
    // 128 x 128 vertices of 8 floats are 16,384 x 32 = 524,288 bytes, half the file. The
    // three-quarters limit below is thus not reached, and the grid is written whole.
    const int side = 128;
    for (int y = 0; y < side && out.size() < kFileBytes * 3 / 4; ++y) {
        for (int x = 0; x < side; ++x) {
            float h = std::sin(x * 0.1f) * std::cos(y * 0.07f);
            putFloat(float(x) * 0.25f);
            putFloat(h);
            putFloat(float(y) * 0.25f);
            putFloat(0.0f);
            putFloat(1.0f);
            putFloat(0.0f);
            putFloat(float(x) / side);
            putFloat(float(y) / side);
        }
    }
    // Indices fill the other half: 262,144 of them at two bytes each.
    for (uint32_t i = 0; out.size() < kFileBytes; ++i) {
        // i / 3 is the triangle's base vertex and i % 3 its corner, stepped along the row or down
        // the column by a draw made for each index. For i = 7 the base is 2 and the corner 1,
        // giving 3 or 130. The modulo keeps each index inside the grid's 16,384 vertices.
        uint16_t v = uint16_t((i / 3 + (i % 3) * (rng() % 2 ? 1 : side)) % (side * side));
        out.push_back(uint8_t(v));
        out.push_back(uint8_t(v >> 8));
    }
    out.resize(kFileBytes);
    return out;
}

// RGB texture: gradients with sensor-like noise and a few flat areas.
Bytes ImageBytes() {
    std::mt19937 rng(3);
    Bytes out;
    const int width = 512;
    // A row takes 512 x 3 = 1,536 bytes, so 683 rows are made and the last is cut by the resize.
    for (int y = 0; out.size() < kFileBytes; ++y) {
        for (int x = 0; x < width; ++x) {
            // Tiles of 64 x 64 pixels go without noise where tile column plus tile row divides by
            // 5: x = 128, y = 192 gives 2 + 3. Their red and green still follow the gradient.
            bool flat = (x / 64 + y / 64) % 5 == 0;
            int noise = flat ? 0 : int(rng() % 9) - 4;
            // Clamped before narrowing: at x = 511 the sum can reach 255 + 4 = 259, which would
            // wrap to 3 as a byte.
            out.push_back(uint8_t(std::clamp(x / 2 + noise, 0, 255)));
            out.push_back(uint8_t(std::clamp((y / 2) % 256 + noise, 0, 255)));
            out.push_back(uint8_t(std::clamp(128 + noise * 2, 0, 255)));
        }
    }
    out.resize(kFileBytes);
    return out;
}

// The first call builds all three files and later calls return the same ones, so references stay
// valid between rows. The kind must be 0 to 2. The rows call this before their timed loops, which
// keeps generation out of the results.
const Bytes& File(int kind) {
    static const Bytes files[3] = {ConfigText(), MeshBinary(), ImageBytes()};
    return files[kind];
}

// In the order of File's array, since one index picks both the name and the bytes.
const char* const kFileNames[] = {"config", "mesh", "image"};

Bytes LZSSCompressed(const Bytes& in, int level) {
    Bytes out(in.size() * 3 + 64);
    Ryn::LZSSCompress lzss;
    out.resize(lzss.CompressBlock(out.data(), uint32_t(out.size()), in.data(), uint32_t(in.size()), level));
    return out;
}

Bytes ZlibCompressed(const Bytes& in, int level) {
    // Goes in as the room in the buffer and comes back as the packed length, which the resize then
    // cuts to.
    uLongf n = compressBound(uLong(in.size()));
    Bytes out(n);
    compress2(out.data(), &n, in.data(), uLong(in.size()), level);
    out.resize(n);
    return out;
}

// The rate counts unpacked bytes in both directions, so compress and decompress rows share one
// scale. A ratio below 1 means the data shrank: 262,144 bytes from 1 MiB gives 0.25.
void SetSizeCounters(benchmark::State& state, size_t input, size_t packed) {
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(input));
    state.counters["size"] = double(packed);
    state.counters["ratio"] = double(packed) / double(input);
}

void LZSSCompressBench(benchmark::State& state, int file, int level) {
    const Bytes& in = File(file);
    Bytes out(in.size() * 3 + 64);
    Ryn::LZSSCompress lzss;
    uint32_t n = 0;
    for (auto _ : state) {
        n = lzss.CompressBlock(out.data(), uint32_t(out.size()), in.data(), uint32_t(in.size()), level);
        benchmark::DoNotOptimize(n);
    }
    SetSizeCounters(state, in.size(), n);
}

// The zlib level set beside each LZSS level.
int MatchingZlibLevel(int lzssLevel) { return lzssLevel <= 1 ? 1 : lzssLevel >= 9 ? 9 : 6; }

// zlib's fastest inflate of the file packed at that level, in seconds.
double InflateSeconds(const Bytes& in, int zlibLevel) {
    const Bytes packed = ZlibCompressed(in, zlibLevel);
    Bytes out(in.size());
    return bench::FastestSeconds(20, [&] {
        // Set again in each run because uncompress overwrites it with the length it wrote.
        uLongf n = uLongf(out.size());
        uncompress(out.data(), &n, packed.data(), uLong(packed.size()));
        benchmark::DoNotOptimize(out.data());
    });
}

void LZSSDecompressBench(benchmark::State& state, int file, int level) {
    const Bytes& in = File(file);
    Bytes packed = LZSSCompressed(in, level);
    Bytes out(in.size());
    Ryn::LZSSCompress lzss;
    bench::FastestRun ours;
    for (auto _ : state) {
        int64_t n = 0;
        // Only the decompression is inside the timed call; the length check stays outside it.
        ours.Time([&] {
            n = lzss.DecompressBlock(out.data(), uint32_t(out.size()), packed.data(), uint32_t(packed.size()));
        });
        if (n != int64_t(in.size())) state.SkipWithError("LZSS round trip failed");
        benchmark::DoNotOptimize(out.data());
    }
    // The contents are compared once, after the loop, so the comparison adds nothing to the
    // measured time.
    if (out != in) state.SkipWithError("LZSS output differs");
    SetSizeCounters(state, in.size(), packed.size());
    // Zlib's seconds over ours, so above 1 means ours is faster: 2 ms against 1 ms gives 2. LZSS
    // level 5 is set against zlib level 6.
    if (ours.Any()) state.counters["vs_zlib"] = InflateSeconds(in, MatchingZlibLevel(level)) / ours.Seconds();
}

void ZlibCompressBench(benchmark::State& state, int file, int level) {
    const Bytes& in = File(file);
    Bytes out(compressBound(uLong(in.size())));
    uLongf n = 0;
    for (auto _ : state) {
        // Offers the full buffer again on each pass; compress2 has replaced n with the last packed
        // length.
        n = uLongf(out.size());
        compress2(out.data(), &n, in.data(), uLong(in.size()), level);
        benchmark::DoNotOptimize(n);
    }
    SetSizeCounters(state, in.size(), n);
}

void ZlibDecompressBench(benchmark::State& state, int file, int level) {
    const Bytes& in = File(file);
    Bytes packed = ZlibCompressed(in, level);
    Bytes out(in.size());
    for (auto _ : state) {
        uLongf n = uLongf(out.size());
        if (uncompress(out.data(), &n, packed.data(), uLong(packed.size())) != Z_OK) state.SkipWithError("inflate");
        benchmark::DoNotOptimize(out.data());
    }
    if (out != in) state.SkipWithError("zlib output differs");
    SetSizeCounters(state, in.size(), packed.size());
}

// Registers 36 rows: three files, three levels for each library, two directions. The file index
// and level are passed on to the row's function, and the name carries both, as in
// "LZSS/compress/mesh/5".
int RegisterAll() {
    for (int file = 0; file < 3; ++file) {
        std::string f = kFileNames[file];
        for (int level : {1, 5, 9}) {
            benchmark::RegisterBenchmark(("LZSS/compress/" + f + "/" + std::to_string(level)).c_str(),
                                         LZSSCompressBench, file, level)->Unit(benchmark::kMillisecond);
            benchmark::RegisterBenchmark(("LZSS/decompress/" + f + "/" + std::to_string(level)).c_str(),
                                         LZSSDecompressBench, file, level)->Unit(benchmark::kMillisecond);
        }
        for (int level : {1, 6, 9}) {
            benchmark::RegisterBenchmark(("zlib/compress/" + f + "/" + std::to_string(level)).c_str(),
                                         ZlibCompressBench, file, level)->Unit(benchmark::kMillisecond);
            benchmark::RegisterBenchmark(("zlib/decompress/" + f + "/" + std::to_string(level)).c_str(),
                                         ZlibDecompressBench, file, level)->Unit(benchmark::kMillisecond);
        }
    }
    return 0;
}

// The initializer is what runs the registration, before main looks for benchmarks to run; the
// value itself carries nothing.
const int registered = RegisterAll();

}  // namespace

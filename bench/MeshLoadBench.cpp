// Loading a generated ".im" of 1,000,000 triangles (8 grid chunks) through its
// resource and the null render kernel, beside the floor (reading the same
// file into memory) and Assimp loading the same geometry as binary PLY and
// as OBJ, without post-processing. The page cache is warm: every file is read
// once before timing, and the heap is warm too: freed memory stays in the
// process, as in a long-running host, rather than going back to the system
// between loads (on virtual machines fresh pages cost more than the loads).
#include <benchmark/benchmark.h>

#include <assimp/Importer.hpp>
#include <assimp/scene.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "WarmHeap.h"
#include "mesh/KorvexMeshResource.h"
#include "mesh/ResourceDatabaseCache.h"
#include "ryn/File.h"
#include "ryn/OS.h"

namespace {

namespace fs = std::filesystem;

// One grid chunk: 250 x 250 quads, two triangles each; 63,001 vertices fit
// 16-bit indices.
constexpr int kChunks = 8;
constexpr int kSide = 250;
constexpr int kVerticesPerChunk = (kSide + 1) * (kSide + 1);
// That is 125,000 faces a chunk, so the 8 chunks together hold 1,000,000.
constexpr int kFacesPerChunk = kSide * kSide * 2;

// The one source of geometry for all three file formats, so the loaders read the same mesh. The
// vertex arrays cover all 8 chunks (504,008 vertices), but indices holds one chunk's 375,000
// entries: the chunks share their topology, and each writer adds the chunk's first vertex itself
// where its format needs global indices.
struct Grid {
    std::vector<float> positions;  // x, y, z per vertex, chunk after chunk
    std::vector<float> uvs;        // u, v per vertex
    std::vector<float> normals;
    std::vector<uint16_t> indices;  // per chunk, 0-based in its chunk
    Grid() {
        for (int c = 0; c < kChunks; ++c)
            for (int r = 0; r <= kSide; ++r)
                for (int q = 0; q <= kSide; ++q) {
                    // Chunks lie side by side along x. The last column of one has the x of the
                    // first column of the next (c = 0, q = 250 and c = 1, q = 0 both give 250),
                    // yet the vertices are stored twice, which keeps each chunk self-contained.
                    const float x = float(c * kSide + q), y = float(r);
                    positions.insert(positions.end(), {x, y, 0.01f * float((q * 7 + r * 3) % 11)});
                    uvs.insert(uvs.end(), {float(q) / kSide, float(r) / kSide});
                    normals.insert(normals.end(), {0, 0, 1});
                }
        for (int r = 0; r < kSide; ++r)
            for (int q = 0; q < kSide; ++q) {
                // The largest value is up + 1 in the last quad: 249 * 251 + 249 = 62,748, plus 252
                // is 63,000, the last vertex of the chunk. The casts are needed because the sums
                // are int, which the braced list below would refuse to narrow.
                const uint16_t v = uint16_t(r * (kSide + 1) + q), up = uint16_t(v + kSide + 1);
                // The first quad gives 0, 1, 252 and 0, 252, 251. Both triangles run
                // counter-clockwise seen from +z, which agrees with the stored normals.
                indices.insert(indices.end(), {v, uint16_t(v + 1), uint16_t(up + 1), v, uint16_t(up + 1), up});
            }
    }
};

// Little-endian byte image with back-patched chunk sizes.
struct Image {
    std::vector<uint8_t> bytes;
    // Offsets of the size fields still to be filled in, innermost chunk last. Offsets are kept
    // rather than pointers because bytes reallocates as it grows.
    std::vector<size_t> open;
    void Raw(const void* p, size_t n) {
        const auto* b = static_cast<const uint8_t*>(p);
        bytes.insert(bytes.end(), b, b + n);
    }
    // Copies the value as it lies in memory, so the image is little-endian only on a little-endian
    // host.
    void U32(uint32_t v) { Raw(&v, 4); }
    void F32(float v) { Raw(&v, 4); }
    // Writes exactly four characters without the terminator, so a tag must not be shorter.
    void Tag(const char* t) { Raw(t, 4); }
    // Writes the tag and a zero in place of the size, which the matching End overwrites. Calls
    // nest like brackets.
    void Begin(const char* tag) {
        Tag(tag);
        open.push_back(bytes.size());
        U32(0);
    }
    void End() {
        const size_t at = open.back();
        open.pop_back();
        // The size leaves out the tag and the size field itself but includes nested chunks with
        // their headers. INFO below holds 4 + 7 * 4 + 4 bytes, so its size becomes 36.
        const uint32_t size = uint32_t(bytes.size() - at - 4);
        std::memcpy(&bytes[at], &size, 4);
    }
    void Padded(const std::string& s) {
        U32(uint32_t(s.size()));
        Raw(s.data(), s.size());
        // The length written above counts the characters alone; the text is then filled with zeros
        // to a multiple of four, with at least one zero as terminator. The 12 characters of
        // "grid.m.notex" take (12 + 4) / 4 * 4 = 16 bytes, four of them zeros.
        const size_t total = (s.size() + 1 + 3) / 4 * 4;
        bytes.insert(bytes.end(), total - s.size(), 0);
    }
};

// Builds the file as nested chunks: RIRF holds INFO and then one CHNK per grid chunk, and each
// CHNK holds a MATL followed by a GEOM. The counts written in GEOM must match the arrays that
// follow them.
std::vector<uint8_t> MakeIm(const Grid& g) {
    Image im;
    im.Begin("RIRF");
    im.Tag("IDXM");
    im.Begin("INFO");
    im.U32(100);
    for (float f : {0.f, 0.f, 0.f, 0.f, 0.f, 0.f, 1.f}) im.F32(f);
    im.U32(kChunks);
    im.End();
    for (int c = 0; c < kChunks; ++c) {
        im.Begin("CHNK");
        im.U32(100);
        im.U32(0);
        im.Begin("MATL");
        im.U32(103);
        im.Padded("grid.m.notex");
        im.U32(0);    // properties
        im.U32(0);    // one-sided
        im.F32(1.0f);
        for (int i = 0; i < 12; ++i) im.F32(1.0f);
        im.F32(10.0f);
        im.U32(0);    // textures
        im.End();
        im.Begin("GEOM");
        im.U32(101);
        im.U32(4);  // triangle list
        im.F32(0);
        im.U32(kVerticesPerChunk);
        im.U32(kFacesPerChunk);
        im.U32(kFacesPerChunk * 3);
        im.U32(kFacesPerChunk);
        // Vertex data is cut out of the grid's long arrays from here, while the index array is
        // written unchanged for each chunk.
        const size_t base = size_t(c) * kVerticesPerChunk;
        // Position and texture coordinates are interleaved, 20 bytes a vertex; the normals follow
        // the indices as an array of their own.
        for (size_t v = 0; v < kVerticesPerChunk; ++v) {
            im.Raw(&g.positions[(base + v) * 3], 12);
            im.Raw(&g.uvs[(base + v) * 2], 8);
        }
        im.Raw(g.indices.data(), g.indices.size() * 2);
        im.Raw(&g.normals[base * 3], size_t(kVerticesPerChunk) * 12);
        // One normal per face. The grid's normals are all (0, 0, 1), so the first one serves for
        // each face.
        for (int f = 0; f < kFacesPerChunk; ++f) im.Raw(&g.normals[0], 12);
        im.End();
        im.End();
    }
    im.End();
    return im.bytes;
}

// A text header followed by raw records whose field order must match the header's properties: 32
// bytes a vertex, then 13 bytes a face.
std::string MakePly(const Grid& g) {
    std::string head = "ply\nformat binary_little_endian 1.0\nelement vertex " +
                       std::to_string(kChunks * kVerticesPerChunk) +
                       "\nproperty float x\nproperty float y\nproperty float z\nproperty float nx\nproperty float ny\n"
                       "property float nz\nproperty float s\nproperty float t\nelement face " +
                       std::to_string(kChunks * kFacesPerChunk) + "\nproperty list uchar int vertex_indices\nend_header\n";
    std::string out = head;
    for (size_t v = 0; v < size_t(kChunks) * kVerticesPerChunk; ++v) {
        out.append(reinterpret_cast<const char*>(&g.positions[v * 3]), 12);
        out.append(reinterpret_cast<const char*>(&g.normals[v * 3]), 12);
        out.append(reinterpret_cast<const char*>(&g.uvs[v * 2]), 8);
    }
    for (int c = 0; c < kChunks; ++c)
        for (size_t i = 0; i < g.indices.size(); i += 3) {
            // The list's length byte, declared as uchar in the header.
            out.push_back(3);
            for (int k = 0; k < 3; ++k) {
                // PLY has one vertex list for the whole mesh, so the chunk's first vertex is
                // added. The largest index is 504,007, beyond 16 bits, hence the int.
                const int32_t index = int32_t(c * kVerticesPerChunk + g.indices[i + size_t(k)]);
                out.append(reinterpret_cast<const char*>(&index), 4);
            }
        }
    return out;
}

std::string MakeObj(const Grid& g) {
    std::string out;
    char line[128];
    const size_t vertices = size_t(kChunks) * kVerticesPerChunk;
    for (size_t v = 0; v < vertices; ++v) {
        // Six significant digits are enough here: x stays at or below 2000 and the heights are
        // multiples of 0.01 up to 0.1.
        std::snprintf(line, sizeof line, "v %g %g %g\n", double(g.positions[v * 3]), double(g.positions[v * 3 + 1]),
                      double(g.positions[v * 3 + 2]));
        out += line;
    }
    for (size_t v = 0; v < vertices; ++v) {
        std::snprintf(line, sizeof line, "vt %g %g\n", double(g.uvs[v * 2]), double(g.uvs[v * 2 + 1]));
        out += line;
    }
    out += "vn 0 0 1\n";
    for (int c = 0; c < kChunks; ++c)
        for (size_t i = 0; i < g.indices.size(); i += 3) {
            // OBJ counts vertices from 1 across the whole file, so chunk 1 starts at 63,002.
            // Position and texture coordinate share a number; the normal is the single one written
            // above.
            const size_t a = size_t(c) * kVerticesPerChunk + 1;
            std::snprintf(line, sizeof line, "f %zu/%zu/1 %zu/%zu/1 %zu/%zu/1\n", a + g.indices[i], a + g.indices[i],
                          a + g.indices[i + 1], a + g.indices[i + 1], a + g.indices[i + 2], a + g.indices[i + 2]);
            out += line;
        }
    return out;
}

// The buffer is sized, and so zero-filled, before the read, which is part of the floor's time. A
// missing file makes file_size throw.
std::vector<char> ReadWhole(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<char> data(fs::file_size(path));
    in.read(data.data(), std::streamsize(data.size()));
    return data;
}

struct Files {
    fs::path folder;
    fs::path im, ply, obj;
    Files() {
        // The process id keeps runs at the same time out of each other's folder.
        folder = fs::temp_directory_path() / ("korvex-meshload-" + std::to_string(::getpid()));
        fs::create_directories(folder);
        const Grid grid;
        im = folder / "grid.im";
        ply = folder / "grid.ply";
        obj = folder / "grid.obj";
        const std::vector<uint8_t> image = MakeIm(grid);
        // The stream is a temporary, flushed and closed at the end of the statement, so the file
        // is complete before it is read back below.
        std::ofstream(im, std::ios::binary).write(reinterpret_cast<const char*>(image.data()), std::streamsize(image.size()));
        const std::string p = MakePly(grid), o = MakeObj(grid);
        std::ofstream(ply, std::ios::binary).write(p.data(), std::streamsize(p.size()));
        std::ofstream(obj, std::ios::binary).write(o.data(), std::streamsize(o.size()));
        for (const fs::path& f : {im, ply, obj}) benchmark::DoNotOptimize(ReadWhole(f).size());
    }
    ~Files() { fs::remove_all(folder); }
};

// Every chunk array is below the warm heap's 32 MiB mmap threshold; the
// whole-file buffers of both sides stay above it.
Files& Shared() {
    // Initialised before files, so the heap is set up before the large buffers of the generator
    // are allocated and freed.
    static const bool warmHeap = bench::WarmHeap();
    static Files files;
    benchmark::DoNotOptimize(warmHeap);
    return files;
}

// Each row's byte rate is over its own file's size. The formats differ in size for the same mesh,
// so compare the rows by time, not by bytes per second.
void Report(benchmark::State& state, const fs::path& path) {
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(fs::file_size(path)));
}

void ReadIntoMemory(benchmark::State& state) {
    Files& f = Shared();
    for (auto _ : state) benchmark::DoNotOptimize(ReadWhole(f.im).data());
    Report(state, f.im);
}
BENCHMARK(ReadIntoMemory)->Unit(benchmark::kMillisecond);

// The mesh through its resource type, the folder's database and the null
// render kernel, as the checker loads it; a fresh resource each time.
void KorvexLoad(benchmark::State& state) {
    Files& f = Shared();
    Ryn::File::SetFolderResolver(nullptr);
    Ryn::OS os("KorvexUtil", "-NullRender", nullptr, nullptr);
    Ryn::RenderKernel kernel(nullptr, 8.0f);
    Ryn::ResourceSystem system;
    bool registered = true;
    for (Ryn::ResourceTypeBase* type : CreateMeshResourceTypes()) {
        // RegisterType stands left of the && so that it is called for each type even after one has
        // failed.
        registered = system.RegisterType(type->GetExtension(), type) && registered;
        type->ReleaseReference();
    }
    // The order matters: the kernel is initialised with an OS object whose own Init has already
    // succeeded.
    if (!os.Init() || !kernel.Init(&os, nullptr) || !registered) {
        state.SkipWithError("no null kernel");
        return;
    }
    const std::string folder = f.folder.parent_path().string();
    KorvexResourceDatabase* database =
        ResourceDatabaseCache::Open(Ryn::PString(f.folder.filename().c_str()), folder.c_str());
    if (!database) {
        state.SkipWithError("no database");
        return;
    }
    for (auto _ : state) {
        // The cast gives null both for no resource and for one of another type.
        auto* resource = dynamic_cast<KorvexIndexedMeshResource*>(system.GetResource(Ryn::PString("grid.im"), database));
        if (!resource) {
            state.SkipWithError("no resource");
            break;
        }
        resource->SetRenderKernel(&kernel);
        const int result = resource->Lock();
        // SkipWithError does not leave the loop, so a failed load still goes through the unlock
        // and releases below before the break.
        if (result != 0) state.SkipWithError("load failed");
        resource->Unlock();
        resource->ReleaseReference();
        // Comes after our reference is dropped, so that the resource counts as unused and the next
        // iteration loads anew. The time of freeing it is part of the row.
        system.ReleaseUnused();
        if (result != 0) break;
    }
    ResourceDatabaseCache::Release(database);
    ResourceDatabaseCache::Flush();
    Report(state, f.im);
}
BENCHMARK(KorvexLoad)->Unit(benchmark::kMillisecond);

void AssimpLoad(benchmark::State& state, const fs::path& path) {
    for (auto _ : state) {
        // The importer owns the scene it returns. Made inside the loop, it also frees the scene
        // there, so the row covers loading and freeing as KorvexLoad does.
        Assimp::Importer importer;
        const aiScene* scene = importer.ReadFile(path.string(), 0);
        if (scene == nullptr || scene->mNumMeshes == 0) state.SkipWithError(importer.GetErrorString());
        else benchmark::DoNotOptimize(scene->mMeshes[0]->mNumFaces);
    }
    Report(state, path);
}
// Shared() is evaluated before AssimpLoad starts its loop, so writing the files is never timed.
void AssimpPly(benchmark::State& state) { AssimpLoad(state, Shared().ply); }
void AssimpObj(benchmark::State& state) { AssimpLoad(state, Shared().obj); }
BENCHMARK(AssimpPly)->Unit(benchmark::kMillisecond);
BENCHMARK(AssimpObj)->Unit(benchmark::kMillisecond);

}  // namespace

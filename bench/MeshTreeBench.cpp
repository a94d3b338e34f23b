// Segment queries on a generated 1,000,000-triangle mesh, single-threaded,
// from memory: the axis-box tree beside a brute-force loop of the same
// triangle test, Bullet's quantised BVH (btBvhTriangleMeshShape,
// performRaycast, nearest hit) and Embree as a reference. Builds are timed
// apart. The query row gives its speed against Bullet's as a counter.
#include <benchmark/benchmark.h>

#include <btBulletCollisionCommon.h>
#include <BulletCollision/NarrowPhaseCollision/btRaycastCallback.h>
#include <embree3/rtcore.h>

#include <array>
#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "PeerTiming.h"
#include "mesh/KXAxisBoxTree.h"

namespace {

using Ryn::Vector3;

// A rolling height field: columns x rows quads, two triangles each. Chunks
// hold 21,845 triangles, the most a 16-bit index offset reaches.
struct Terrain : KXAxisBoxTreeExternalGeometry {
    // An offset counts indices, three a triangle: the last triangle of a chunk starts at 21,844 *
    // 3 = 65,532, which still fits in 16 bits.
    static constexpr int32_t kPerChunk = 21845;
    std::vector<float> positions;  // x, y, z per vertex
    std::vector<int32_t> indices;  // three per triangle
    int64_t fetched = 0;           // triangles the tree read back

    Terrain(int32_t columns, int32_t rows) {
        // The fixed seed gives the same surface for the same size on each run.
        std::mt19937 rng(5);
        std::uniform_real_distribution<float> jitter(-0.2f, 0.2f);
        for (int32_t r = 0; r <= rows; ++r)
            for (int32_t c = 0; c <= columns; ++c) {
                const float x = float(c), y = float(r);
                // Heights stay within about 8.2 of zero, which MakeSegments relies on for segments
                // that must miss.
                const float z = 8 * std::sin(x * 0.05f) * std::cos(y * 0.07f) + jitter(rng);
                positions.insert(positions.end(), {x, y, z});
            }
        for (int32_t r = 0; r < rows; ++r)
            for (int32_t c = 0; c < columns; ++c) {
                const int32_t v = r * (columns + 1) + c;
                const int32_t up = v + columns + 1;
                indices.insert(indices.end(), {v, v + 1, up + 1, v, up + 1, up});
            }
    }
    size_t Triangles() const { return indices.size() / 3; }
    Vector3 Vertex(int32_t i) const { return {positions[size_t(i) * 3], positions[size_t(i) * 3 + 1], positions[size_t(i) * 3 + 2]}; }
    // Writes nine floats, x, y, z for each corner in turn. The other peers and the tree get the
    // same triangles from the same two arrays.
    void Corners(size_t tri, float out[9]) const {
        for (int k = 0; k < 3; ++k)
            for (int a = 0; a < 3; ++a) out[k * 3 + a] = positions[size_t(indices[tri * 3 + size_t(k)]) * 3 + size_t(a)];
    }
    // An identifier has the chunk in its upper 16 bits and the index offset in its lower 16, the
    // reverse of the split in BuildTree. Triangle 50,000 is chunk 2, offset 6,310 * 3 = 18,930;
    // back again, 2 * 21,845 + 18,930 / 3 = 50,000.
    void GetTriangle(int32_t identifier, float corners[9]) override {
        ++fetched;
        Corners(size_t(identifier >> 16) * kPerChunk + size_t(identifier & 0xFFFF) / 3, corners);
    }
    // The same decoding for a batch; corners must have room for 9 * count floats. Each triangle
    // counts in fetched, so the "tested" figure does not depend on which of the two calls the tree
    // uses.
    void GetTriangles(const int32_t* identifiers, int32_t count, float* corners) override {
        fetched += count;
        for (int32_t i = 0; i < count; ++i)
            Corners(size_t(identifiers[i] >> 16) * kPerChunk + size_t(identifiers[i] & 0xFFFF) / 3, corners + 9 * i);
    }
};

struct Segment {
    Vector3 p0, p1;
};

// Half reach through the surface from above, half stay above it.
std::vector<Segment> MakeSegments(float width, float depth, size_t count) {
    std::mt19937 rng(9);
    // Starts keep 1 away from the edges, but the lower end may move by up to 3, so a long segment
    // near an edge can pass beside the terrain. Hits can therefore fall short of half the
    // segments.
    std::uniform_real_distribution<float> x(1, width - 1), y(1, depth - 1), slant(-3, 3);
    std::vector<Segment> segments;
    for (size_t i = 0; i < count; ++i) {
        const Vector3 top(x(rng), y(rng), 20);
        // Even segments go from 20 down to -20, through the whole height range; odd ones stop at
        // 9, above the highest possible point of about 8.2.
        const float bottom = i % 2 == 0 ? -20.0f : 9.0f;
        segments.push_back({top, {top.x + slant(rng), top.y + slant(rng), bottom}});
    }
    return segments;
}

// The terrain is declared first because the constructor builds the tree from it. The tree is given
// the terrain's address and reads triangles back through it, so the two must stay together and in
// place.
struct Fixture {
    static constexpr int32_t kColumns = 1000, kRows = 500;  // 1,000,000 triangles
    Terrain terrain{kColumns, kRows};
    std::vector<Segment> segments = MakeSegments(kColumns, kRows, 10000);
    KXAxisBoxTree tree;

    Fixture() { BuildTree(tree, terrain); }
    static bool BuildTree(KXAxisBoxTree& tree, Terrain& terrain) {
        // Begin names the source of the geometry, then each triangle is added with its chunk and
        // index offset, and Build comes last.
        tree.Begin(&terrain);
        float c[9];
        for (size_t i = 0; i < terrain.Triangles(); ++i) {
            terrain.Corners(i, c);
            tree.AddTriangle({c[0], c[1], c[2]}, {c[3], c[4], c[5]}, {c[6], c[7], c[8]},
                             int32_t(i / Terrain::kPerChunk), int32_t(i % Terrain::kPerChunk) * 3);
        }
        return tree.Build();
    }
};

// Built on the first call and shared by the rows after it. Each row calls it before its loop, so
// this work is not in any row's time.
Fixture& Shared() {
    static Fixture fixture;
    return fixture;
}

void TreeBuild(benchmark::State& state) {
    // The argument is the number of columns over 500 rows: 250, 500 and 1000 give 250,000, 500,000
    // and 1,000,000 triangles. That triangle count is the N of the complexity fit.
    Terrain terrain(int32_t(state.range(0)), 500);
    for (auto _ : state) {
        // A new tree each time, so adding the triangles, building and freeing are all timed.
        KXAxisBoxTree tree;
        if (!Fixture::BuildTree(tree, terrain)) state.SkipWithError("build failed");
        benchmark::DoNotOptimize(tree.NodeCount());
    }
    state.SetComplexityN(int64_t(terrain.Triangles()));
}
BENCHMARK(TreeBuild)->Arg(250)->Arg(500)->Arg(1000)->Unit(benchmark::kMillisecond)->Complexity(benchmark::oNLogN);

// Bullet reads the terrain's vectors in place, so the terrain must outlive this object and keep
// its vectors unchanged. The shape points at the array and is declared after it, so it is
// destroyed first.
struct BulletMesh {
    std::unique_ptr<btTriangleIndexVertexArray> array;
    std::unique_ptr<btBvhTriangleMeshShape> shape;
    explicit BulletMesh(Terrain& t) {
        array = std::make_unique<btTriangleIndexVertexArray>(int(t.Triangles()), t.indices.data(), 3 * int(sizeof(int32_t)),
                                                             int(t.positions.size() / 3), t.positions.data(),
                                                             3 * int(sizeof(float)));
        // The two flags ask for the quantised tree and for building it at once, so constructing a
        // BulletMesh is the build that BulletBuild times.
        shape = std::make_unique<btBvhTriangleMeshShape>(array.get(), true, true);
    }
};

// Keeps the nearest hit: returning the fraction makes later hits beyond it fail.
struct NearestHit : btTriangleRaycastCallback {
    bool hit = false;
    NearestHit(const btVector3& from, const btVector3& to) : btTriangleRaycastCallback(from, to) {}
    btScalar reportHit(const btVector3&, btScalar fraction, int, int) override {
        hit = true;
        return fraction;
    }
};

// Bullet's nearest hits of all segments, as BulletQuery times them.
int64_t BulletHits(BulletMesh& mesh, const std::vector<Segment>& segments) {
    int64_t hits = 0;
    for (const Segment& s : segments) {
        const btVector3 from(s.p0.x, s.p0.y, s.p0.z), to(s.p1.x, s.p1.y, s.p1.z);
        NearestHit callback(from, to);
        mesh.shape->performRaycast(&callback, from, to);
        hits += callback.hit;
    }
    return hits;
}

// "speed_vs_bullet" is Bullet's fastest pass over the segments over ours,
// both timed in this run.
void TreeQuery(benchmark::State& state) {
    Fixture& f = Shared();
    int64_t hits = 0;
    // The terrain is shared and the library may call this function several times, so counts from
    // earlier calls are cleared.
    f.terrain.fetched = 0;
    bench::FastestRun ours;
    for (auto _ : state) {
        ours.Time([&] {
            // hits starts again with each pass and ends as the count of one pass, while fetched
            // keeps adding up. That is why only "tested" is divided by the iterations.
            hits = 0;
            for (const Segment& s : f.segments) {
                KXAxisBoxTreeResult r;
                hits += f.tree.Query(r, s.p0, s.p1);
            }
        });
    }
    state.counters["hits"] = double(hits);
    state.counters["tested"] = double(f.terrain.fetched) / double(state.iterations() * int64_t(f.segments.size()));
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(f.segments.size()));
    if (ours.Any()) {
        // Built and timed after the loop, so Bullet's work does not enter this row's time. A ratio
        // above 1 means the tree is faster: 10 ms for Bullet against 8 ms gives 1.25.
        BulletMesh mesh(f.terrain);
        const double bullet = bench::FastestSeconds(10, [&] { benchmark::DoNotOptimize(BulletHits(mesh, f.segments)); });
        state.counters["speed_vs_bullet"] = bullet / ours.Seconds();
    }
}
BENCHMARK(TreeQuery)->Unit(benchmark::kMillisecond);

// Every triangle per segment: 100 segments give the rate.
void BruteForceQuery(benchmark::State& state) {
    Fixture& f = Shared();
    const size_t count = 100;
    // The corners are copied out beforehand, so the loop times the triangle test and not the index
    // lookups.
    std::vector<std::array<float, 9>> corners(f.terrain.Triangles());
    for (size_t i = 0; i < corners.size(); ++i) f.terrain.Corners(i, corners[i].data());
    int64_t hits = 0;
    for (auto _ : state) {
        hits = 0;
        for (size_t q = 0; q < count; ++q) {
            const Segment& s = f.segments[q];
            KXAxisBoxTreeResult r;
            // Starts at the largest float, so the first hit is accepted whatever its t; each hit
            // then lowers the limit to its own t, which leaves the nearest.
            float t = 3.4028235e38f;
            bool any = false;
            for (const auto& c : corners)
                if (KXAxisBoxTree::HitTriangle(c.data(), s.p0, s.p1, t, r)) {
                    t = r.t;
                    any = true;
                }
            hits += any;
        }
    }
    // Counted over the first 100 segments, so it is not to be compared with the hits of the other
    // query rows, which run all 10,000.
    state.counters["hits"] = double(hits);
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(count));
}
BENCHMARK(BruteForceQuery)->Unit(benchmark::kMillisecond);

void BulletBuild(benchmark::State& state) {
    Fixture& f = Shared();
    for (auto _ : state) {
        BulletMesh mesh(f.terrain);
        benchmark::DoNotOptimize(mesh.shape.get());
    }
}
BENCHMARK(BulletBuild)->Unit(benchmark::kMillisecond);

void BulletQuery(benchmark::State& state) {
    Fixture& f = Shared();
    // Built before the loop, so only the raycasts are timed.
    BulletMesh mesh(f.terrain);
    int64_t hits = 0;
    for (auto _ : state) hits = BulletHits(mesh, f.segments);
    state.counters["hits"] = double(hits);
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(f.segments.size()));
}
BENCHMARK(BulletQuery)->Unit(benchmark::kMillisecond);

// The device must exist before the scene made on it, so the order of the two members matters.
// Embree is held to one thread, as the other rows are single-threaded.
struct EmbreeScene {
    RTCDevice device = rtcNewDevice("threads=1");
    RTCScene scene = rtcNewScene(device);
    explicit EmbreeScene(const Terrain& t) {
        RTCGeometry geometry = rtcNewGeometry(device, RTC_GEOMETRY_TYPE_TRIANGLE);
        auto* v = static_cast<float*>(rtcSetNewGeometryBuffer(geometry, RTC_BUFFER_TYPE_VERTEX, 0, RTC_FORMAT_FLOAT3,
                                                              3 * sizeof(float), t.positions.size() / 3));
        // The buffer belongs to Embree and is filled by copying, unlike Bullet's; the copy is part
        // of EmbreeBuild's time.
        std::copy(t.positions.begin(), t.positions.end(), v);
        auto* i = static_cast<uint32_t*>(rtcSetNewGeometryBuffer(geometry, RTC_BUFFER_TYPE_INDEX, 0, RTC_FORMAT_UINT3,
                                                                 3 * sizeof(uint32_t), t.Triangles()));
        std::copy(t.indices.begin(), t.indices.end(), i);
        rtcCommitGeometry(geometry);
        rtcAttachGeometry(scene, geometry);
        // The scene holds its own reference once the geometry is attached, so ours can go.
        // Committing the scene is what builds its tree, and it must follow the geometry's commit.
        rtcReleaseGeometry(geometry);
        rtcCommitScene(scene);
    }
    ~EmbreeScene() {
        // In reverse order of creation: the scene, then the device it was made on.
        rtcReleaseScene(scene);
        rtcReleaseDevice(device);
    }
};

void EmbreeBuild(benchmark::State& state) {
    Fixture& f = Shared();
    for (auto _ : state) {
        EmbreeScene scene(f.terrain);
        benchmark::DoNotOptimize(scene.scene);
    }
}
BENCHMARK(EmbreeBuild)->Unit(benchmark::kMillisecond);

void EmbreeQuery(benchmark::State& state) {
    Fixture& f = Shared();
    EmbreeScene scene(f.terrain);
    int64_t hits = 0;
    for (auto _ : state) {
        hits = 0;
        for (const Segment& s : f.segments) {
            RTCIntersectContext context;
            rtcInitIntersectContext(&context);
            RTCRayHit rh{};
            rh.ray.org_x = s.p0.x;
            rh.ray.org_y = s.p0.y;
            rh.ray.org_z = s.p0.z;
            // The direction is the whole segment and not a unit vector, so t is 0 at p0 and 1 at
            // p1, and tfar = 1 ends the ray at p1.
            rh.ray.dir_x = s.p1.x - s.p0.x;
            rh.ray.dir_y = s.p1.y - s.p0.y;
            rh.ray.dir_z = s.p1.z - s.p0.z;
            rh.ray.tnear = 0;
            rh.ray.tfar = 1;
            rh.ray.mask = ~0u;
            // Must be set by hand: the zeroed struct would hold 0, the id of the scene's only
            // geometry, and each miss would count as a hit.
            rh.hit.geomID = RTC_INVALID_GEOMETRY_ID;
            rtcIntersect1(scene.scene, &context, &rh);
            hits += rh.hit.geomID != RTC_INVALID_GEOMETRY_ID;
        }
    }
    state.counters["hits"] = double(hits);
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(f.segments.size()));
}
BENCHMARK(EmbreeQuery)->Unit(benchmark::kMillisecond);

}  // namespace

#include "mesh/KXAxisBoxTree.h"

#include <algorithm>
#include <cmath>
#include <cfloat>
#include <cstddef>
#include <cstring>
#include <unordered_map>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

constexpr float kBig = 3.4028235e38f;
constexpr int kNextAxis[3] = {1, 2, 0};

float Get(const Ryn::Vector3& v, int axis) { return axis == 0 ? v.x : (axis == 1 ? v.y : v.z); }
Ryn::Vector3 Abs(const Ryn::Vector3& v) { return {std::fabs(v.x), std::fabs(v.y), std::fabs(v.z)}; }
bool IsFinite(const Ryn::Vector3& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

// Welding looks positions up by their exact bits; -0 is made +0 first, as
// the two compare equal.
struct PositionKey {
    uint32_t bits[3];
    bool operator==(const PositionKey&) const = default;
};
struct PositionHash {
    size_t operator()(const PositionKey& k) const {
        uint64_t h = k.bits[0] * 0x9E3779B97F4A7C15ull;
        h = (h ^ k.bits[1]) * 0xC2B2AE3D27D4EB4Full;
        h = (h ^ k.bits[2]) * 0x165667B19E3779F9ull;
        return size_t(h ^ (h >> 29));
    }
};
PositionKey KeyOf(const Ryn::Vector3& p) {
    PositionKey k;
    const float f[3] = {p.x + 0.0f, p.y + 0.0f, p.z + 0.0f};
    std::memcpy(k.bits, f, sizeof k.bits);
    return k;
}

// A leaf entry's value: the face (offset / 3) in its low bits, the chunk above.
constexpr int kEntryFaceBits = 15;
int32_t EntryIdentifier(uint32_t v) {
    return KXAxisBoxTree::MakeIdentifier(int32_t(v >> kEntryFaceBits),
                                         int32_t(v & ((1u << kEntryFaceBits) - 1)) * 3);
}

// Each level halves a node's triangles, and there are fewer than 2^23.
constexpr int32_t kMaxDepth = 32;

}  // namespace

struct KXAxisBoxTree::Builder {
    struct BuildNode {
        int32_t first = 0, second = 0;
        Ryn::Box box;
    };

    std::vector<Ryn::Vector3> vertices;
    std::vector<int32_t> triangles;  // three vertex indices each
    std::vector<int32_t> identifiers;
    std::vector<Ryn::Box> boxes;     // one per triangle
    // Welding by hash keeps each insertion constant time; the map tree's
    // rebuilds (every thousand pending nodes) would make a large mesh quadratic.
    std::unordered_map<PositionKey, int32_t, PositionHash> welded;
    std::vector<BuildNode> nodes;
    // The triangles of every node in one range [lo, hi), kept sorted by box
    // centre on each axis: a division takes the sorted order of its axis and
    // the other two lists are split stably, so the build needs one sort.
    std::vector<int32_t> sorted[3];
    std::vector<uint8_t> upper;  // per triangle: in the upper half
    std::vector<int32_t> scratch;
    std::vector<int32_t> leafList;
    int32_t deepestLevel = 0;
    int32_t refused = 0;

    float Centre(int32_t tri, int axis) const {
        return (Get(boxes[tri].min, axis) + Get(boxes[tri].max, axis)) * 0.5f;
    }
    void Split(int32_t node, int32_t lo, int32_t hi, int32_t level);
};

void KXAxisBoxTree::Builder::Split(int32_t node, int32_t lo, int32_t hi, int32_t level) {
    deepestLevel = std::max(deepestLevel, level);
    const int32_t count = hi - lo;
    if (count <= kLeafSize) {
        nodes[node].first = ~int32_t(leafList.size());
        nodes[node].second = count;
        leafList.insert(leafList.end(), sorted[0].begin() + lo, sorted[0].begin() + hi);
        // In the order the mesh gave them: a leaf's triangles are then read
        // back from nearby memory.
        std::sort(leafList.end() - count, leafList.end());
        return;
    }
    // Two odd halves would leave an odd leaf below: the lower gives one up.
    int32_t lowerCount = count / 2;
    if (lowerCount % 2 == 1 && (count - lowerCount) % 2 == 1) --lowerCount;

    const Ryn::Box box = nodes[node].box;
    int order[3] = {0, 1, 2};
    std::stable_sort(order, order + 3, [&](int a, int b) {
        return Get(box.max, a) - Get(box.min, a) > Get(box.max, b) - Get(box.min, b);
    });
    // The overlap of the halves as a fraction of the node's size; the
    // lowest wins, an equal cost keeping the wider axis.
    int axis = order[0];
    float bestCost = 0;
    for (int k = 0; k < 3; ++k) {
        const int a = order[k];
        const std::vector<int32_t>& list = sorted[a];
        float lowerMax = -kBig, upperMin = kBig;
        for (int32_t i = lo; i < lo + lowerCount; ++i) lowerMax = std::max(lowerMax, Get(boxes[list[i]].max, a));
        for (int32_t i = lo + lowerCount; i < hi; ++i) upperMin = std::min(upperMin, Get(boxes[list[i]].min, a));
        const float size = Get(box.max, a) - Get(box.min, a);
        const float cost = size == 0 ? 0 : (lowerMax - upperMin) / size;
        if (k == 0 || cost < bestCost) {
            bestCost = cost;
            axis = a;
        }
    }

    Ryn::Box halves[2];
    for (Ryn::Box& h : halves) h = {{kBig, kBig, kBig}, {-kBig, -kBig, -kBig}};
    for (int32_t i = lo; i < hi; ++i) {
        const int32_t tri = sorted[axis][i];
        const bool isUpper = i >= lo + lowerCount;
        upper[tri] = isUpper;
        Ryn::ExpandBox(boxes[tri].min, halves[isUpper]);
        Ryn::ExpandBox(boxes[tri].max, halves[isUpper]);
    }
    for (int a = 0; a < 3; ++a) {
        if (a == axis) continue;
        std::vector<int32_t>& list = sorted[a];
        scratch.clear();
        int32_t out = lo;
        for (int32_t i = lo; i < hi; ++i) {
            if (upper[list[i]])
                scratch.push_back(list[i]);
            else
                list[out++] = list[i];
        }
        KORVEX_ASSERT(out == lo + lowerCount);
        std::copy(scratch.begin(), scratch.end(), list.begin() + out);
    }

    const int32_t m = int32_t(nodes.size());
    nodes.push_back({0, 0, halves[0]});
    nodes.push_back({0, 0, halves[1]});
    nodes[node].first = m;
    nodes[node].second = m + 1;
    Split(m, lo, lo + lowerCount, level + 1);
    Split(m + 1, lo + lowerCount, hi, level + 1);
}

KXAxisBoxTree::KXAxisBoxTree() = default;
KXAxisBoxTree::~KXAxisBoxTree() = default;

void KXAxisBoxTree::Begin(KXAxisBoxTreeExternalGeometry* geometry) {
    builder_ = std::make_unique<Builder>();
    geometry_ = geometry;
}

void KXAxisBoxTree::AddTriangle(const Ryn::Vector3& a, const Ryn::Vector3& b, const Ryn::Vector3& c, int32_t chunk,
                                int32_t offset) {
    KORVEX_ASSERT(builder_ != nullptr);
    if (builder_ == nullptr) return;
    Builder& bd = *builder_;
    // A leaf entry holds 9 bits of chunk and 15 of face (offset / 3).
    if (chunk < 0 || chunk > kMaxChunk || offset < 0 || offset > kMaxOffset || offset % 3 != 0) {
        ++bd.refused;
        return;
    }
    if (int64_t(bd.identifiers.size()) >= kMaxTriangles || int64_t(bd.vertices.size()) >= kMaxVertices) return;
    // A non-finite corner would reach the float-to-int packing.
    if (!IsFinite(a) || !IsFinite(b) || !IsFinite(c)) {
        ++bd.refused;
        return;
    }
    // Negated so that a normal that cannot be formed (NaN) is refused too.
    if (!(Ryn::TriangleNormal(a, b, c).LengthSquared() >= 0.1f)) {
        ++bd.refused;
        return;
    }
    int32_t index[3];
    const Ryn::Vector3* corners[3] = {&a, &b, &c};
    for (int k = 0; k < 3; ++k) {
        const auto [it, added] = bd.welded.try_emplace(KeyOf(*corners[k]), int32_t(bd.vertices.size()));
        if (added) {
            if (int64_t(bd.vertices.size()) >= kMaxVertices) {
                bd.welded.erase(it);
                return;
            }
            bd.vertices.push_back(*corners[k]);
        }
        index[k] = it->second;
    }
    Ryn::Box box = {bd.vertices[index[0]], bd.vertices[index[0]]};
    for (int k = 0; k < 3; ++k) {
        bd.triangles.push_back(index[k]);
        Ryn::ExpandBox(bd.vertices[index[k]], box);
    }
    bd.identifiers.push_back(MakeIdentifier(chunk, offset));
    bd.boxes.push_back(box);
}

int32_t KXAxisBoxTree::RefusedCount() const { return builder_ ? builder_->refused : 0; }
int32_t KXAxisBoxTree::VertexCount() const { return builder_ ? int32_t(builder_->vertices.size()) : 0; }
int32_t KXAxisBoxTree::TriangleCount() const { return builder_ ? int32_t(builder_->identifiers.size()) : 0; }

bool KXAxisBoxTree::Build() {
    if (builder_ == nullptr) return false;
    // The builder goes whatever the outcome.
    const std::unique_ptr<Builder> owned = std::move(builder_);
    Builder& bd = *owned;
    nodes_.Clear();
    leafEntries_.Clear();
    walking_.clear();
    const int32_t n = int32_t(bd.identifiers.size());
    if (n < 1 || n >= kMaxTriangles || int64_t(bd.vertices.size()) >= kMaxVertices) return false;

    Ryn::Box root = {bd.vertices[0], bd.vertices[0]};
    for (const Ryn::Vector3& v : bd.vertices) Ryn::ExpandBox(v, root);
    bd.nodes.push_back({0, 0, root});
    {
        // Each centre is worked out once and sorted beside its triangle, in
        // one block of memory.
        struct Keyed {
            float centre;
            int32_t tri;
        };
        std::vector<Keyed> keyed(static_cast<size_t>(n));
        for (int a = 0; a < 3; ++a) {
            for (int32_t i = 0; i < n; ++i) keyed[size_t(i)] = {bd.Centre(i, a), i};
            // Introsort, with the triangle number breaking ties so the order is strict.
            std::sort(keyed.begin(), keyed.end(), [](const Keyed& x, const Keyed& y) {
                return x.centre < y.centre || (x.centre == y.centre && x.tri < y.tri);
            });
            std::vector<int32_t>& list = bd.sorted[a];
            list.resize(size_t(n));
            for (int32_t i = 0; i < n; ++i) list[size_t(i)] = keyed[size_t(i)].tri;
        }
    }
    bd.upper.assign(size_t(n), 0);
    bd.Split(0, 0, n, 0);

    const bool packed = [&] {
        // One centre scale and one extent scale for the whole tree, from the
        // largest centre and half-size of any node.
        float c = -kBig, e = -kBig;
        for (const Builder::BuildNode& node : bd.nodes)
            for (int a = 0; a < 3; ++a) {
                const float lo = Get(node.box.min, a) * 0.5f, hi = Get(node.box.max, a) * 0.5f;
                c = std::max(c, std::fabs(lo + hi));
                e = std::max(e, std::fabs(hi - lo));
            }
        const float centreScale = c > 0 ? kMaxQuantum / c : 0;
        const float extentScale = e > 0 ? kMaxQuantum / e : 0;
        if (!std::isfinite(centreScale) || !std::isfinite(extentScale) || extentScale == 0) return false;
        centreStep_ = centreScale > 0 ? 1 / centreScale : 0;
        extentStep_ = 1 / extentScale;
        nodes_.SetCount(int32_t(bd.nodes.size()));
        for (size_t i = 0; i < bd.nodes.size(); ++i) {
            const Builder::BuildNode& node = bd.nodes[i];
            KXAxisBoxTreeNode& out = nodes_[int32_t(i)];
            out.first = node.first;
            out.second = node.second;
            for (int a = 0; a < 3; ++a) {
                const float mn = Get(node.box.min, a), mx = Get(node.box.max, a);
                const float half = mx * 0.5f - mn * 0.5f;
                const float q = std::clamp(std::trunc((mn * 0.5f + mx * 0.5f) * centreScale), float(-kMaxQuantum),
                                           float(kMaxQuantum));
                out.centre[a] = int16_t(q);
                const float centre = float(out.centre[a]) * centreStep_;
                // Start just below what the box needs, then step up until the
                // dequantised box holds it, as the query computes it.
                const float need = std::max({half * extentScale, (mx - centre) * extentScale,
                                             (centre - mn) * extentScale});
                int32_t ext = need >= float(kMaxExtentQuanta) ? kMaxExtentQuanta
                                                               : std::max(0, int32_t(need) - 1);
                const auto encloses = [&](int32_t x) {
                    const float reach = float(x) * extentStep_;
                    return !(centre + reach < mx) && !(centre - reach > mn);
                };
                while (!encloses(ext) && ext < kMaxExtentQuanta) ++ext;
                if (!encloses(ext)) return false;
                out.extent[a] = uint16_t(ext);
            }
        }
        leafEntries_.SetCount(int32_t(bd.leafList.size()));
        for (size_t i = 0; i < bd.leafList.size(); ++i) {
            const int32_t id = bd.identifiers[size_t(bd.leafList[i])];
            const uint32_t v = uint32_t(id & 0xFFFF) / 3 | uint32_t(id >> 16) << kEntryFaceBits;
            leafEntries_[int32_t(i)] = {{uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16)}};
        }
        return true;
    }();
    if (!packed) {
        // A tree that cannot enclose a box would miss its triangles.
        nodes_.Clear();
        leafEntries_.Clear();
        centreStep_ = extentStep_ = 0;
        return false;
    }
    MakeWalkingCopy(bd);
    return true;
}

void KXAxisBoxTree::MakeWalkingCopy(const Builder& bd) {
    static_assert(sizeof(WalkingPair) == 64 && offsetof(WalkingPair, cz) == 16 && offsetof(WalkingPair, ey) == 32);
    // The walk keeps one pending child per level.
    KORVEX_ASSERT(bd.deepestLevel < kMaxDepth);
    const int32_t count = nodes_.Count();
    walking_.assign(size_t(count) / 2 + 1, WalkingPair{});
    for (int32_t i = 0; i < count; ++i) {
        const KXAxisBoxTreeNode& packed = nodes_[i];
        WalkingPair& pair = walking_[size_t(i + 1) / 2];
        const int lane = (i + 1) % 2;
        float* centres[3] = {pair.cx, pair.cy, pair.cz};
        float* extents[3] = {pair.ex, pair.ey, pair.ez};
        for (int a = 0; a < 3; ++a) {
            centres[a][lane] = float(packed.centre[a]) * centreStep_;
            extents[a][lane] = float(packed.extent[a]) * extentStep_;
        }
        if (packed.first >= 0) {
            KORVEX_ASSERT(packed.first % 2 == 1 && packed.second == packed.first + 1);
            pair.first[lane] = (packed.first + 1) / 2;
            continue;
        }
        KORVEX_ASSERT(packed.second >= 1 && packed.second <= kLeafSize);
        pair.first[lane] = packed.first;
        pair.second[lane] = packed.second;
    }
}

int32_t KXAxisBoxTree::LeafIdentifier(int32_t i) const {
    const KXAxisBoxTreeLeafEntry& e = leafEntries_[i];
    return EntryIdentifier(uint32_t(e.bytes[0]) | uint32_t(e.bytes[1]) << 8 | uint32_t(e.bytes[2]) << 16);
}

struct KXAxisBoxTree::Walk {
    Ryn::Vector3 p0, p1, d, mid, half, absHalf, unit, absUnit;
    // The box of the part of the segment not beyond the nearest hit, grown by
    // a margin far above rounding: a triangle outside it cannot be nearer.
    Ryn::Vector3 reachMin, reachMax;
    float margin = 0;
    float length = 0, invLength = 0, unitDotP0 = 0;
    KXAxisBoxTreeResult* result = nullptr;
    float t = kBig;
#if defined(__SSE2__)
    // The box test's operands in lanes x, y, z: the midpoint, |H|, and H and
    // |H| turned for the three cross axes.
    __m128 midXY, midZ, absHalfXY, absHalfZ, halfYZ, halfZX, absHalfZZ, absHalfYX, halfX, halfY, absHalfX, absHalfY;
    // The entry's factors for a pair's lanes: u.x u.x u.y u.y, u.z u.z |u.x|
    // |u.x|, |u.y| |u.y| |u.z| |u.z|.
    __m128 unitXY, unitZAbsX, absUnitYZ;
    // The reach in lanes x, y, z.
    __m128 reachLow, reachHigh;
#endif
};

namespace {

#if defined(__SSE2__)
// A pair's x and y centres, its z centres and x extents, its y and z
// extents: two lanes each.
struct PairLanes {
    __m128 a, b, c;
};
#endif

}  // namespace

void KXAxisBoxTree::WalkTree(Walk& w) const {
#if defined(__SSE2__)
    const auto lanes = [](const WalkingPair& p) {
        return PairLanes{_mm_load_ps(p.cx), _mm_load_ps(p.cz), _mm_load_ps(p.ey)};
    };
    // Separating axes of a segment and each box of the pair; equality
    // overlaps. Bit k is set when box k overlaps. Each lane does for its box
    // and axis what the scalar form does, in the same order.
    const auto overlaps = [&w](const PairLanes& p) {
        const __m128 sign = _mm_set1_ps(-0.0f);
        const __m128 dXY = _mm_sub_ps(w.midXY, p.a);                           // dx dx dy dy
        const __m128 dZ = _mm_sub_ps(w.midZ, p.b);                             // dz dz - -
        const __m128 eXY = _mm_shuffle_ps(p.b, p.c, _MM_SHUFFLE(1, 0, 3, 2));  // ex ex ey ey
        const __m128 eZ = _mm_movehl_ps(p.c, p.c);                             // ez ez ez ez
        const __m128 outXY = _mm_cmpgt_ps(_mm_andnot_ps(sign, dXY), _mm_add_ps(eXY, w.absHalfXY));
        const __m128 outZ = _mm_cmpgt_ps(_mm_andnot_ps(sign, dZ), _mm_add_ps(eZ, w.absHalfZ));
        // |dz hy - dy hz| against ey |hz| + ez |hy|, and |dx hz - dz hx| against
        // ex |hz| + ez |hx|.
        const __m128 d1 = _mm_shuffle_ps(dZ, dXY, _MM_SHUFFLE(1, 0, 1, 0));   // dz dz dx dx
        const __m128 d2 = _mm_shuffle_ps(dXY, dZ, _MM_SHUFFLE(1, 0, 3, 2));   // dy dy dz dz
        const __m128 e1 = _mm_shuffle_ps(p.c, p.b, _MM_SHUFFLE(3, 2, 1, 0));  // ey ey ex ex
        const __m128 acrossXY = _mm_andnot_ps(sign, _mm_sub_ps(_mm_mul_ps(d1, w.halfYZ), _mm_mul_ps(d2, w.halfZX)));
        const __m128 roomXY = _mm_add_ps(_mm_mul_ps(e1, w.absHalfZZ), _mm_mul_ps(eZ, w.absHalfYX));
        // |dy hx - dx hy| against ex |hy| + ey |hx|.
        const __m128 dy = _mm_movehl_ps(dXY, dXY);
        const __m128 ey = _mm_movehl_ps(eXY, eXY);
        const __m128 acrossZ = _mm_andnot_ps(sign, _mm_sub_ps(_mm_mul_ps(dy, w.halfX), _mm_mul_ps(dXY, w.halfY)));
        const __m128 roomZ = _mm_add_ps(_mm_mul_ps(eXY, w.absHalfY), _mm_mul_ps(ey, w.absHalfX));
        const int pairs = _mm_movemask_ps(_mm_or_ps(outXY, _mm_cmpgt_ps(acrossXY, roomXY)));
        const int singles = _mm_movemask_ps(_mm_or_ps(outZ, _mm_cmpgt_ps(acrossZ, roomZ)));
        return ~(pairs | pairs >> 2 | singles) & 3;
    };
    // How far along the line each child's box can start at the earliest:
    // u . c - u . P0 - |u| . e, each dot product summed x, y, z.
    const auto entries = [&w](const PairLanes& p, float& lower, float& upper) {
        const __m128 v1 = _mm_mul_ps(p.a, w.unitXY);
        const __m128 v2 = _mm_mul_ps(p.b, w.unitZAbsX);
        const __m128 v3 = _mm_mul_ps(p.c, w.absUnitYZ);
        const __m128 dotC = _mm_add_ps(_mm_add_ps(v1, _mm_movehl_ps(v1, v1)), v2);
        const __m128 dotE = _mm_add_ps(_mm_add_ps(_mm_movehl_ps(v2, v2), v3), _mm_movehl_ps(v3, v3));
        const __m128 g = _mm_sub_ps(_mm_sub_ps(dotC, _mm_set1_ps(w.unitDotP0)), dotE);
        lower = _mm_cvtss_f32(g);
        upper = _mm_cvtss_f32(_mm_shuffle_ps(g, g, _MM_SHUFFLE(1, 1, 1, 1)));
    };
#else
    using PairLanes = const WalkingPair&;
    const auto lanes = [](const WalkingPair& p) -> const WalkingPair& { return p; };
    const auto overlaps = [&w](const WalkingPair& p) {
        int result = 0;
        for (int k = 0; k < 2; ++k) {
            const Ryn::Vector3 d = w.mid - Ryn::Vector3(p.cx[k], p.cy[k], p.cz[k]);
            const Ryn::Vector3 e(p.ex[k], p.ey[k], p.ez[k]);
            const Ryn::Vector3& h = w.half;
            const Ryn::Vector3& ah = w.absHalf;
            const bool out =
                std::fabs(d.x) > e.x + ah.x || std::fabs(d.y) > e.y + ah.y || std::fabs(d.z) > e.z + ah.z ||
                std::fabs(d.z * h.y - d.y * h.z) > e.y * ah.z + e.z * ah.y ||
                std::fabs(d.x * h.z - d.z * h.x) > e.x * ah.z + e.z * ah.x ||
                std::fabs(d.y * h.x - d.x * h.y) > e.x * ah.y + e.y * ah.x;
            result |= int(!out) << k;
        }
        return result;
    };
    const auto entries = [&w](const WalkingPair& p, float& lower, float& upper) {
        float g[2];
        for (int k = 0; k < 2; ++k)
            g[k] = w.unit.Dot({p.cx[k], p.cy[k], p.cz[k]}) - w.unitDotP0 - w.absUnit.Dot({p.ex[k], p.ey[k], p.ez[k]});
        lower = g[0];
        upper = g[1];
    };
#endif

    // The far children still to walk, each with the parameter at which it
    // starts at the earliest: it is left when a hit nearer than that has
    // been found by then. Only children whose boxes meet the segment wait.
    struct Pending {
        const WalkingPair* pair;
        int32_t lane;
        float h;
    };
    Pending pending[kMaxDepth];
    int32_t depth = 0;
    if ((overlaps(lanes(walking_[0])) & 2) == 0) return;
    pending[depth++] = {&walking_[0], 1, -kBig};
    while (depth > 0) {
        const Pending next = pending[--depth];
        if (w.t < next.h) continue;
        const WalkingPair* pair = next.pair;
        int32_t lane = next.lane;
        while (pair->first[lane] >= 0) {
            const WalkingPair& children = walking_[size_t(pair->first[lane])];
            const PairLanes p = lanes(children);
            float gLower, gUpper;
            entries(p, gLower, gUpper);
            const int meets = overlaps(p);
            const float hLower = gLower * w.invLength, hUpper = gUpper * w.invLength;
            const bool lowerFirst = gUpper > gLower;
            const int32_t nearer = lowerFirst ? 0 : 1, farther = 1 - nearer;
            if ((meets >> farther) & 1) {
                KORVEX_ASSERT(depth < kMaxDepth);
                pending[depth++] = {&children, farther, lowerFirst ? hUpper : hLower};
            }
            if (!((lowerFirst ? hLower : hUpper) <= w.t) || ((meets >> nearer) & 1) == 0) break;
            pair = &children;
            lane = nearer;
        }
        if (pair->first[lane] < 0) TestLeaf(*pair, lane, w);
    }
}

bool KXAxisBoxTree::HitTriangle(const float corners[9], const Ryn::Vector3& p0, const Ryn::Vector3& p1, float bestT,
                                KXAxisBoxTreeResult& hit) {
    const float* f = corners;
    const Ryn::Vector3 a(f[0], f[1], f[2]), b(f[3], f[4], f[5]), c(f[6], f[7], f[8]);
    const Ryn::Vector3 n = (b - a).Cross(c - a);
    const float k = n.Dot(a);
    const float s0 = n.Dot(p0), s1 = n.Dot(p1);
    if ((s0 < k && s1 < k) || (s0 > k && s1 > k)) return false;
    // In the plane (den = 0) the start is the candidate.
    const float den = s0 - s1;
    const float t = den != 0 ? (s0 - k) / den : 0;
    // Negated so that a NaN parameter (a corner read back as NaN) is no hit.
    if (!(t <= bestT)) return false;
    const float p[3] = {p0.x + (p1.x - p0.x) * t, p0.y + (p1.y - p0.y) * t, p0.z + (p1.z - p0.z) * t};

    // Project on the two axes other than n's dominant one; on an edge is inside.
    const float an[3] = {std::fabs(n.x), std::fabs(n.y), std::fabs(n.z)};
    const int dominant = an[0] > an[1] && an[0] > an[2] ? 0 : (an[1] > an[2] ? 1 : 2);
    const int u = kNextAxis[dominant], v = kNextAxis[u];
    const float sign = dominant == 0 ? n.x : (dominant == 1 ? n.y : n.z);
    // Edges C->A, A->B, B->C.
    static constexpr int kEdges[3][2] = {{2, 0}, {0, 1}, {1, 2}};
    for (const auto& edge : kEdges) {
        const float* s = f + edge[0] * 3;
        const float* e = f + edge[1] * 3;
        const float cross = (e[u] - s[u]) * (p[v] - s[v]) - (e[v] - s[v]) * (p[u] - s[u]);
        if (sign * cross < 0) return false;
    }
    hit.point = den != 0 ? Ryn::Vector3(p[0], p[1], p[2]) : p0;
    hit.normal = n;
    hit.t = t;
    hit.last = -1;
    return true;
}

void KXAxisBoxTree::TestLeaf(const WalkingPair& pair, int32_t lane, Walk& w) const {
    const int32_t start = ~pair.first[lane], count = pair.second[lane];
    KORVEX_ASSERT(count >= 1 && count <= kLeafSize && start + count <= leafEntries_.Count());
    // After a hit the reach may have left the whole leaf behind: its box
    // holds every corner, so none of its triangles could pass the test below.
    if (w.t < kBig) {
        const float c[3] = {pair.cx[lane], pair.cy[lane], pair.cz[lane]};
        const float e[3] = {pair.ex[lane], pair.ey[lane], pair.ez[lane]};
        const float low[3] = {w.reachMin.x, w.reachMin.y, w.reachMin.z};
        const float high[3] = {w.reachMax.x, w.reachMax.y, w.reachMax.z};
        for (int a = 0; a < 3; ++a)
            if (c[a] - e[a] > high[a] || c[a] + e[a] < low[a]) return;
    }
    // The whole leaf is read back at once, in the order it lists its
    // triangles, which is the mesh's: the reads go forwards through nearby
    // memory, and the order of the tests (a later hit at the same distance
    // wins) is the leaf's.
    int32_t identifiers[kLeafSize];
    // Four bytes at a time but for the last entry, which may end the array.
    const uint8_t* entry = leafEntries_[start].bytes;
    for (int32_t i = 0; i < count - 1; ++i, entry += sizeof(KXAxisBoxTreeLeafEntry)) {
        uint32_t v;
        std::memcpy(&v, entry, sizeof v);
        identifiers[i] = EntryIdentifier(v & 0xFFFFFF);
    }
    identifiers[count - 1] = LeafIdentifier(start + count - 1);
    // One float to spare: a corner is loaded as four.
    float corners[kLeafSize * 9 + 1];
    corners[count * 9] = 0;
    geometry_->GetTriangles(identifiers, count, corners);
    for (int32_t i = 0; i < count; ++i) {
        const float* c = corners + 9 * i;
        // A triangle whose corners all lie beyond the reach on one side of
        // one axis cannot be nearer than the nearest hit.
#if defined(__SSE2__)
        const __m128 a = _mm_loadu_ps(c), b = _mm_loadu_ps(c + 3), cc = _mm_loadu_ps(c + 6);
        const __m128 least = _mm_min_ps(_mm_min_ps(a, b), cc), most = _mm_max_ps(_mm_max_ps(a, b), cc);
        if (_mm_movemask_ps(_mm_or_ps(_mm_cmpgt_ps(least, w.reachHigh), _mm_cmplt_ps(most, w.reachLow))) != 0)
            continue;
#else
        if (std::min({c[0], c[3], c[6]}) > w.reachMax.x || std::max({c[0], c[3], c[6]}) < w.reachMin.x ||
            std::min({c[1], c[4], c[7]}) > w.reachMax.y || std::max({c[1], c[4], c[7]}) < w.reachMin.y ||
            std::min({c[2], c[5], c[8]}) > w.reachMax.z || std::max({c[2], c[5], c[8]}) < w.reachMin.z)
            continue;
#endif
        if (!HitTriangle(c, w.p0, w.p1, w.t, *w.result)) continue;
        w.t = w.result->t;
        w.result->identifier = identifiers[i];
        SetReach(w, w.p0 + w.d * w.t);
    }
}

void KXAxisBoxTree::SetReach(Walk& w, const Ryn::Vector3& end) {
    const Ryn::Vector3 m(w.margin, w.margin, w.margin);
    w.reachMin = Ryn::Vector3(std::min(w.p0.x, end.x), std::min(w.p0.y, end.y), std::min(w.p0.z, end.z)) - m;
    w.reachMax = Ryn::Vector3(std::max(w.p0.x, end.x), std::max(w.p0.y, end.y), std::max(w.p0.z, end.z)) + m;
#if defined(__SSE2__)
    // The fourth lane (the next float after a corner) rules nothing out.
    w.reachLow = _mm_setr_ps(w.reachMin.x, w.reachMin.y, w.reachMin.z, -INFINITY);
    w.reachHigh = _mm_setr_ps(w.reachMax.x, w.reachMax.y, w.reachMax.z, INFINITY);
#endif
}

bool KXAxisBoxTree::Query(KXAxisBoxTreeResult& result, const Ryn::Vector3& start, const Ryn::Vector3& end) const {
    result = KXAxisBoxTreeResult{};
    if (nodes_.Count() == 0 || geometry_ == nullptr) return false;
    KORVEX_ASSERT(walking_.size() == size_t(nodes_.Count()) / 2 + 1);
    if (!IsFinite(start) || !IsFinite(end)) return false;
    Walk w;
    w.p0 = start;
    w.p1 = end;
    w.d = end - start;
    w.mid = (start + end) * 0.5f;
    w.half = w.d * 0.5f;
    w.absHalf = Abs(w.half);
    w.length = w.d.NormalizeInto(w.unit);
    w.absUnit = Abs(w.unit);
    w.invLength = w.length > 0 ? 1 / w.length : 0;
    w.unitDotP0 = w.unit.Dot(start);
    const Ryn::Vector3 a0 = Abs(start), a1 = Abs(end);
    w.margin = 1e-5f * std::max({a0.x, a0.y, a0.z, a1.x, a1.y, a1.z, FLT_MIN});
    SetReach(w, end);
#if defined(__SSE2__)
    const Ryn::Vector3& h = w.half;
    const Ryn::Vector3& ah = w.absHalf;
    w.midXY = _mm_setr_ps(w.mid.x, w.mid.x, w.mid.y, w.mid.y);
    w.midZ = _mm_setr_ps(w.mid.z, w.mid.z, 0, 0);
    w.absHalfXY = _mm_setr_ps(ah.x, ah.x, ah.y, ah.y);
    w.absHalfZ = _mm_setr_ps(ah.z, ah.z, 0, 0);
    w.halfYZ = _mm_setr_ps(h.y, h.y, h.z, h.z);
    w.halfZX = _mm_setr_ps(h.z, h.z, h.x, h.x);
    w.absHalfZZ = _mm_set1_ps(ah.z);
    w.absHalfYX = _mm_setr_ps(ah.y, ah.y, ah.x, ah.x);
    w.halfX = _mm_set1_ps(h.x);
    w.halfY = _mm_set1_ps(h.y);
    w.absHalfX = _mm_set1_ps(ah.x);
    w.absHalfY = _mm_set1_ps(ah.y);
    w.unitXY = _mm_setr_ps(w.unit.x, w.unit.x, w.unit.y, w.unit.y);
    w.unitZAbsX = _mm_setr_ps(w.unit.z, w.unit.z, w.absUnit.x, w.absUnit.x);
    w.absUnitYZ = _mm_setr_ps(w.absUnit.y, w.absUnit.y, w.absUnit.z, w.absUnit.z);
#endif
    w.result = &result;
    WalkTree(w);
    if (!(w.t < kBig)) {
        result = KXAxisBoxTreeResult{};
        return false;
    }
    result.normal.Normalize();
    return true;
}

// A bounding-box tree over the triangles of one indexed mesh, built once and
// then queried with line segments. It keeps only a packed identifier per
// triangle and reads the corners back through an external geometry; its
// boxes are 16-bit quanta that always enclose the real boxes. Beside them the
// queries keep the node boxes as floats: 32 bytes a node, about one byte a
// triangle with leaves of 64.
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "mesh/KXGrowArray.h"
#include "ryn/Vector.h"

// Where the tree reads a triangle's corners back from.
class KXAxisBoxTreeExternalGeometry {
public:
    virtual ~KXAxisBoxTreeExternalGeometry() = default;
    // Corners A, B, C of the triangle with the identifier, as nine floats.
    virtual void GetTriangle(int32_t identifier, float corners[9]) = 0;
    // The corners of several triangles, nine floats each: the tree asks for a
    // leaf at once, so that an implementation can read them in one tight loop.
    virtual void GetTriangles(const int32_t* identifiers, int32_t count, float* corners) {
        for (int32_t i = 0; i < count; ++i) GetTriangle(identifiers[i], corners + 9 * i);
    }
};

struct KXAxisBoxTreeResult {
    Ryn::Vector3 point;
    Ryn::Vector3 normal;
    float t = -1.0f;
    int32_t identifier = -1;
    int32_t last = -1;
};

// An inner node has first >= 0 (its children); a leaf has first = ~start of
// its entries and second = their count. Box: centre * centreStep +- extent *
// extentStep per axis.
struct KXAxisBoxTreeNode {
    int32_t first;
    int32_t second;
    int16_t centre[3];
    uint16_t extent[3];
};
static_assert(sizeof(KXAxisBoxTreeNode) == 20);

// 24-bit little-endian face | chunk << 15.
struct KXAxisBoxTreeLeafEntry {
    uint8_t bytes[3];
};
static_assert(sizeof(KXAxisBoxTreeLeafEntry) == 3);

class KXAxisBoxTree {
public:
    static constexpr int32_t kMaxChunk = 511;
    // The identifier keeps the offset in its low 16 bits.
    static constexpr int32_t kMaxOffset = 65535;
    static constexpr int32_t kMaxTriangles = 8'300'000;
    static constexpr int32_t kMaxVertices = 16'700'000;
    static constexpr int32_t kLeafSize = 64;
    static constexpr int32_t kMaxQuantum = 32767;
    static constexpr int32_t kMaxExtentQuanta = 65535;

    // Chunk in the high 16 bits, index offset (of the first index) in the low 16.
    static int32_t MakeIdentifier(int32_t chunk, int32_t offset) { return chunk << 16 | offset; }

    KXAxisBoxTree();
    virtual ~KXAxisBoxTree();
    KXAxisBoxTree(const KXAxisBoxTree&) = delete;
    KXAxisBoxTree& operator=(const KXAxisBoxTree&) = delete;

    void Begin(KXAxisBoxTreeExternalGeometry* geometry);
    // Refuses (and counts) a chunk beyond 511, an offset beyond 65535 or not
    // a multiple of 3, a non-finite corner and a triangle whose normal cannot
    // be formed; past the size limits the triangle is dropped uncounted.
    void AddTriangle(const Ryn::Vector3& a, const Ryn::Vector3& b, const Ryn::Vector3& c, int32_t chunk,
                     int32_t offset);
    // True when a tree was built. False, leaving an empty tree, when nothing
    // was accepted, the limits are passed, or a box cannot be quantised so
    // that it encloses its triangles.
    bool Build();
    // The hit on start -> end nearest to start.
    bool Query(KXAxisBoxTreeResult& result, const Ryn::Vector3& start, const Ryn::Vector3& end) const;

    // The triangle test of the walk: a hit of p0 -> p1 on the triangle
    // (corners A, B, C) at a parameter not beyond bestT fills point, normal
    // (not normalised) and t of hit. A start in the triangle's plane and
    // inside it hits at t = 0.
    static bool HitTriangle(const float corners[9], const Ryn::Vector3& p0, const Ryn::Vector3& p1, float bestT,
                            KXAxisBoxTreeResult& hit);

    // While building (Begin until Build returns): what the builder holds.
    int32_t RefusedCount() const;
    int32_t VertexCount() const;
    int32_t TriangleCount() const;

    // The packed tree, for inspection.
    int32_t NodeCount() const { return nodes_.Count(); }
    const KXAxisBoxTreeNode& Node(int32_t i) const { return nodes_[i]; }
    int32_t LeafEntryCount() const { return leafEntries_.Count(); }
    int32_t LeafIdentifier(int32_t i) const;
    float CentreStep() const { return centreStep_; }
    float ExtentStep() const { return extentStep_; }

private:
    struct Builder;
    struct Walk;
    // Two sibling nodes as the walk reads them, lane k the k-th: the packed
    // boxes made float once, which gives the same floats the packed node
    // gives on every visit, lane by lane so that both children's entries are
    // worked out together. Node i is in pair (i + 1) / 2, lane (i + 1) % 2:
    // the root alone in pair 0, the children of a node in one pair, one
    // cache line. An inner node's first is its children's pair; a leaf's
    // first and second are the packed node's.
    struct alignas(64) WalkingPair {
        float cx[2], cy[2], cz[2], ex[2], ey[2], ez[2];
        int32_t first[2], second[2];
    };

    void MakeWalkingCopy(const Builder& builder);
    void WalkTree(Walk& walk) const;
    void TestLeaf(const WalkingPair& pair, int32_t lane, Walk& walk) const;
    static void SetReach(Walk& walk, const Ryn::Vector3& end);

    KXAxisBoxTreeExternalGeometry* geometry_ = nullptr;
    KXGrowArray<KXAxisBoxTreeNode> nodes_{8};
    KXGrowArray<KXAxisBoxTreeLeafEntry> leafEntries_{1};
    float centreStep_ = 0;
    float extentStep_ = 0;
    std::unique_ptr<Builder> builder_;
    // Kept beside the packed tree for the queries only, made by Build.
    std::vector<WalkingPair> walking_;
};

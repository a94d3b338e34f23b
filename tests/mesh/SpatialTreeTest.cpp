// The welding map tree and the axis-box tree: lookups, rebuild timing, the
// division of nodes, the refusals, and queries against a brute-force loop.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <map>
#include <random>
#include <vector>

#include "mesh/KXAxisBoxTree.h"
#include "mesh/KXMapKDTree.h"

namespace {

using Ryn::Vector3;

// Returns the values stored under the key in ascending order, since the tree promises no order
// among equal keys and the tests compare whole vectors. The tree is taken by non-const reference
// because a lookup may rebuild it.
std::vector<int32_t> Find(KXMapKDTree& tree, float x, float y, float z) {
    KXGrowArray<int32_t> results;
    const float key[3] = {x, y, z};
    const int32_t n = tree.FindEqual(key, results);
    // The array starts empty, so the returned count and the array's length must agree. A
    // disagreement here fails whichever test made the lookup.
    EXPECT_EQ(n, results.Count());
    std::vector<int32_t> out(results.Data(), results.Data() + results.Count());
    std::sort(out.begin(), out.end());
    return out;
}

void Insert(KXMapKDTree& tree, float x, float y, float z, int32_t value) {
    const float key[3] = {x, y, z};
    tree.Insert(key, value);
}

TEST(MapKDTree, KeyDifferingInOneComponentIsNotFound) {
    // In the unsorted tail and in the balanced part alike.
    for (int stored : {5, 50}) {
        // With 5 stored keys plus the extra one, six are pending, few enough to be searched as
        // they are. With 50 plus one, the first lookup rebuilds, so the same probes then run
        // through the balanced nodes.
        KXMapKDTree tree;
        for (int i = 0; i < stored; ++i) Insert(tree, float(i), float(i % 7), float(i % 3), i);
        // The other keys are whole numbers, so no stored key shares a component with this one.
        Insert(tree, 1.5f, 2.5f, 3.5f, 1000);
        EXPECT_EQ(Find(tree, 1.5f, 2.5f, 3.5f), std::vector<int32_t>{1000});
        // Each probe keeps two components of the stored key and changes the third to 9.5, which no
        // key holds. A search that compared just the split axis, or left out one component, would
        // return 1000 for one of the three.
        const float probes[][3] = {{9.5f, 2.5f, 3.5f}, {1.5f, 9.5f, 3.5f}, {1.5f, 2.5f, 9.5f}};
        for (const auto& p : probes) EXPECT_TRUE(Find(tree, p[0], p[1], p[2]).empty()) << stored;
    }
}

TEST(MapKDTree, ElevenPendingRebuildAtTheQueryTenDoNot) {
    // Ten and eleven are the two sides of the limit. Ten pending keys stay pending through a
    // lookup, and the eleventh makes the lookup balance the lot.
    for (int n : {10, 11}) {
        KXMapKDTree tree;
        for (int i = 0; i < n; ++i) Insert(tree, float(i), 0, 0, i);
        EXPECT_EQ(tree.BalancedCount(), 0) << "inserting never rebuilds";
        // This lookup is what sets off the rebuild, so the balanced count is read once before it
        // and again after. The answer must be the same either way.
        EXPECT_EQ(Find(tree, 7, 0, 0), std::vector<int32_t>{7});
        EXPECT_EQ(tree.BalancedCount(), n == 11 ? 11 : 0) << n;
        EXPECT_EQ(tree.PendingCount(), n == 11 ? 0 : 10) << n;
    }
}

TEST(MapKDTree, EqualKeysOnTheSplitAxisAreFoundOnBothSides) {
    // x is the widest axis; the eleven copies of (5, 0, 0) straddle the
    // root's middle, so the search must go down both sides.
    KXMapKDTree tree;
    // The other ten keys carry values from 100 up, so they can't be mistaken for the copies, whose
    // values are 0 to 10.
    for (int i = 0; i <= 10; ++i)
        if (i != 5) Insert(tree, float(i), 0, 0, 100 + i);
    // In order of x there are five smaller keys, eleven copies and five larger keys. The copies
    // take places 5 to 15, so the middle place, 10, is a copy with five more on either side of it.
    for (int i = 0; i < 11; ++i) Insert(tree, 5, 0, 0, i);
    std::vector<int32_t> copies(11);
    for (int i = 0; i < 11; ++i) copies[size_t(i)] = i;
    EXPECT_EQ(Find(tree, 5, 0, 0), copies);
    // The lookup above has already rebuilt the tree, as 21 pending keys are more than ten. The
    // node positions read below mean nothing unless all 21 are in the balanced part, hence the
    // assert.
    ASSERT_EQ(tree.BalancedCount(), 21);
    const int32_t mid = 10;
    EXPECT_EQ(tree.NodeAt(mid).axis, 0);
    int below = 0, above = 0;
    // The comparison adds 1 for a copy at any place but the middle one, and 0 for the middle
    // itself, which lies on neither side.
    for (int32_t i = 0; i < 21; ++i)
        if (tree.NodeAt(i).key[0] == 5) (i < mid ? below : above) += i != mid;
    EXPECT_GT(below, 0);
    EXPECT_GT(above, 0);
}

// The multimap serves as the reference. It keeps equal keys in insertion order and the values grow
// with each insertion, so the expected list is already ascending and matches the sorted result of
// Find.
TEST(MapKDTree, RandomInsertsAndLookupsMatchABruteForceMap) {
    // A small grid gives many equal keys and equal split coordinates; more
    // than 4000 nodes take a second chunk of the chain.
    std::mt19937 rng(7);
    // Ten values on each axis make 1000 possible keys for 12000 insertions, about twelve values to
    // a key. The z steps of 0.5 are exact in a float, so equality is well defined.
    std::uniform_int_distribution<int> coord(0, 9);
    KXMapKDTree tree;
    std::multimap<std::array<float, 3>, int32_t> truth;
    for (int32_t i = 0; i < 12000; ++i) {
        const std::array<float, 3> k = {float(coord(rng)), float(coord(rng)), float(coord(rng)) * 0.5f};
        Insert(tree, k[0], k[1], k[2], i);
        truth.emplace(k, i);
        // Up to 11900 a lookup follows 97 insertions, enough to make it rebuild. After that there
        // is one after each insertion, so lookups also meet a large balanced part with just a few
        // keys pending beside it.
        if (i % 97 == 0 || i > 11900) {
            const std::array<float, 3> q = {float(coord(rng)), float(coord(rng)), float(coord(rng)) * 0.5f};
            std::vector<int32_t> expected;
            for (auto [it, end] = truth.equal_range(q); it != end; ++it) expected.push_back(it->second);
            ASSERT_EQ(Find(tree, q[0], q[1], q[2]), expected) << i;
        }
    }
    // A reset tree must take new keys as an empty one does. (1, 2, 3) is also a point of the grid
    // used above, so values left over from before the reset could show up in the last lookup.
    tree.Reset();
    EXPECT_EQ(tree.Count(), 0);
    Insert(tree, 1, 2, 3, 4);
    EXPECT_EQ(Find(tree, 1, 2, 3), std::vector<int32_t>{4});
}

// Triangles held by identifier, as a mesh definition would give them back.
struct Soup : KXAxisBoxTreeExternalGeometry {
    // A triangle's position in this vector is its identity: Chunk and Offset encode it and
    // GetTriangle decodes it. Entries must not be reordered or removed while a tree built from
    // them is queried, though their values may change, and queries then see the new ones.
    std::vector<std::array<float, 9>> triangles;

    // An offset counts indices, three to a triangle, and must fit in sixteen bits. With 21845
    // triangles a chunk the largest offset is 21844 * 3 = 65532, and triangle 21845 starts chunk 1
    // at offset 0.
    static int32_t Chunk(size_t i) { return int32_t(i / 21845); }
    static int32_t Offset(size_t i) { return int32_t(i % 21845) * 3; }
    void GetTriangle(int32_t identifier, float corners[9]) override {
        // This undoes Chunk and Offset: the high half is the chunk, the low half the offset. Chunk
        // 1 with offset 3 gives 21845 + 1 = 21846. The at() below throws for an identifier the
        // soup doesn't hold instead of reading past the end.
        const size_t i = size_t(identifier >> 16) * 21845 + size_t(identifier & 0xFFFF) / 3;
        std::copy(triangles.at(i).begin(), triangles.at(i).end(), corners);
    }
    void Add(const Vector3& a, const Vector3& b, const Vector3& c) {
        triangles.push_back({a.x, a.y, a.z, b.x, b.y, b.z, c.x, c.y, c.z});
    }
    static Vector3 Corner(const std::array<float, 9>& t, int k) { return {t[k * 3], t[k * 3 + 1], t[k * 3 + 2]}; }
    // Begin hands the tree this soup, and queries read corners back through GetTriangle, so the
    // soup must stay alive and in place for as long as the tree is queried. The result is false
    // when the tree could not be built, as for an empty soup.
    bool Build(KXAxisBoxTree& tree) {
        tree.Begin(this);
        for (size_t i = 0; i < triangles.size(); ++i)
            tree.AddTriangle(Corner(triangles[i], 0), Corner(triangles[i], 1), Corner(triangles[i], 2), Chunk(i),
                             Offset(i));
        return tree.Build();
    }
    // The same triangle test over every triangle.
    bool BruteForce(const Vector3& p0, const Vector3& p1, KXAxisBoxTreeResult& best) {
        // The best result is cleared first, so a miss leaves the same defaults that a fresh result
        // has.
        best = {};
        bool any = false;
        // The largest float lets the first hit through whatever its parameter. From then on the
        // limit is the nearest hit so far, and a hit exactly at the limit still counts, so of
        // several equal hits the last in index order is kept.
        float t = 3.4028235e38f;
        for (const auto& tri : triangles)
            if (KXAxisBoxTree::HitTriangle(tri.data(), p0, p1, t, best)) {
                t = best.t;
                any = true;
            }
        return any;
    }
};

// A right triangle in the plane z = 0.
Soup OneTriangle() {
    Soup soup;
    // Seen from +z the corners run anticlockwise, so the normal is (0, 0, 1), which the segment
    // tests below rely on.
    soup.Add({0, 0, 0}, {1, 0, 0}, {0, 1, 0});
    return soup;
}

// A node keeps up to 64 triangles as a leaf, and the 65th makes it divide.
TEST(AxisBoxTree, NodeDivision) {
    struct Case {
        int triangles;
        int lower, upper;  // 0, 0: the root is a leaf
    };
    // The counts of the two halves are exact expectations, not a rough balance: 66 triangles give
    // 32 and 34, not 33 and 33.
    const Case cases[] = {{1, 0, 0}, {64, 0, 0}, {65, 32, 33}, {66, 32, 34}};
    for (const Case& c : cases) {
        Soup soup;
        // The triangles stand in a row along x, one unit apart, so from a handful upwards x is by
        // far the widest axis and the centres are evenly spaced.
        for (int i = 0; i < c.triangles; ++i)
            soup.Add({float(i), 0, 0}, {float(i) + 1, 0, 0}, {float(i), 1, 0});
        KXAxisBoxTree tree;
        ASSERT_TRUE(soup.Build(tree)) << c.triangles;
        EXPECT_EQ(tree.LeafEntryCount(), c.triangles);
        const KXAxisBoxTreeNode& root = tree.Node(0);
        if (c.lower == 0) {
            EXPECT_EQ(tree.NodeCount(), 1) << c.triangles;
            // A leaf stores the complement of its first entry's index in first, which is negative,
            // and its entry count in second. ~0 is therefore a leaf starting at entry 0. An inner
            // node holds its two children's indices there, neither negative.
            EXPECT_EQ(root.first, ~0);
            EXPECT_EQ(root.second, c.triangles);
            continue;
        }
        ASSERT_EQ(tree.NodeCount(), 3) << c.triangles;
        // The root has to be an inner node before its fields are used as node indices below.
        ASSERT_GE(root.first, 0);
        EXPECT_EQ(tree.Node(root.first).second, c.lower) << c.triangles;
        EXPECT_EQ(tree.Node(root.second).second, c.upper) << c.triangles;
        // The lower leaf holds entries 0 to 31, so the upper one must start at entry 32, stored as
        // ~32.
        EXPECT_EQ(tree.Node(root.second).first, ~c.lower) << "leaves follow each other";
    }
}

TEST(AxisBoxTree, WeldsSharedCornersAndRefusesDegenerateTriangles) {
    KXAxisBoxTree tree;
    Soup soup;
    // Refusals and welding are counted while triangles are added, so this test reads the counters
    // without building.
    tree.Begin(&soup);
    tree.AddTriangle({0, 0, 0}, {1, 0, 0}, {0, 1, 0}, 0, 0);
    tree.AddTriangle({1, 0, 0}, {1, 1, 0}, {0, 1, 0}, 0, 3);
    tree.AddTriangle({-0.0f, 0, 0}, {0, 0, 1}, {0, 1, 0}, 0, 6);  // -0 is the same corner
    // Nine corners go in and five remain: the origin, (1, 0, 0), (0, 1, 0), (1, 1, 0) and (0, 0,
    // 1). If -0 and 0 were told apart there would be six.
    EXPECT_EQ(tree.VertexCount(), 5);
    EXPECT_EQ(tree.RefusedCount(), 0);
    // The first of these two repeats a corner, the second has its corners on one line. Neither has
    // an area, so both are counted as refused and left out of the triangle count.
    tree.AddTriangle({2, 2, 2}, {2, 2, 2}, {3, 0, 0}, 0, 9);
    tree.AddTriangle({0, 0, 0}, {1, 1, 1}, {2, 2, 2}, 0, 12);
    EXPECT_EQ(tree.RefusedCount(), 2);
    EXPECT_EQ(tree.TriangleCount(), 3);
}

TEST(AxisBoxTree, SegmentsOnEdgesAndInThePlane) {
    struct Case {
        const char* what;
        Vector3 p0, p1;
        bool hit;
        float t;
        Vector3 point;
    };
    // A hit's t is the fraction of the way from p0 to p1. On edge A-B the segment drops from z = 1
    // to -3, so it meets the plane after 1 of 4 units, at 0.25. The point (0.51, 0.51) is outside
    // because its coordinates add up to 1.02, past edge B-C at 1.
    const Case cases[] = {
        {"through the middle", {0.25f, 0.25f, 1}, {0.25f, 0.25f, -1}, true, 0.5f, {0.25f, 0.25f, 0}},
        {"on edge A-B", {0.5f, 0, 1}, {0.5f, 0, -3}, true, 0.25f, {0.5f, 0, 0}},
        {"on edge B-C", {0.5f, 0.5f, 2}, {0.5f, 0.5f, -2}, true, 0.5f, {0.5f, 0.5f, 0}},
        {"on corner C", {0, 1, -1}, {0, 1, 1}, true, 0.5f, {0, 1, 0}},
        {"ending on the plane", {0.25f, 0.25f, 1}, {0.25f, 0.25f, 0}, true, 1, {0.25f, 0.25f, 0}},
        {"just outside", {0.51f, 0.51f, 1}, {0.51f, 0.51f, -1}, false, -1, {0, 0, 0}},
        {"short of the plane", {0.25f, 0.25f, 1}, {0.25f, 0.25f, 0.1f}, false, -1, {0, 0, 0}},
        {"in the plane, start inside", {0.25f, 0.25f, 0}, {3, 3, 0}, true, 0, {0.25f, 0.25f, 0}},
        {"in the plane, start outside", {3, 3, 0}, {0.25f, 0.25f, 0}, false, -1, {0, 0, 0}},
    };
    Soup soup = OneTriangle();
    KXAxisBoxTree tree;
    ASSERT_TRUE(soup.Build(tree));
    for (const Case& c : cases) {
        KXAxisBoxTreeResult r;
        EXPECT_EQ(tree.Query(r, c.p0, c.p1), c.hit) << c.what;
        EXPECT_FLOAT_EQ(r.t, c.t) << c.what;
        EXPECT_EQ(r.point, c.point) << c.what;
        // The lone triangle has index 0 and so identifier 0, a valid answer. That is why a miss is
        // marked by -1.
        EXPECT_EQ(r.identifier, c.hit ? 0 : -1) << c.what;
        if (c.hit) {
            // The normal follows from the order of the corners, not from the direction of the
            // segment: the case on corner C comes from below and gets the same one.
            EXPECT_EQ(r.normal, Vector3(0, 0, 1)) << c.what;
        }
    }
}

// Two hundred triangles are too many for one leaf, so the nearest hit has to be found across
// nodes.
TEST(AxisBoxTree, NearestHitWins) {
    Soup soup;
    for (int i = 0; i < 200; ++i) {
        // Triangles i and i + 100 share a plane, so two hits tie at each height. The test
        // therefore checks the height and not the identifier.
        const float z = float(i % 100);
        soup.Add({0, 0, z}, {1, 0, z}, {0, 1, z});
    }
    KXAxisBoxTree tree;
    ASSERT_TRUE(soup.Build(tree));
    KXAxisBoxTreeResult r;
    // Both segments start between planes 41 and 42. The one going down also crosses 40 to 0 and
    // the one going up crosses 43 to 99, and the planes beyond the first must not win.
    ASSERT_TRUE(tree.Query(r, {0.2f, 0.2f, 41.5f}, {0.2f, 0.2f, -58.5f}));
    EXPECT_FLOAT_EQ(r.point.z, 41);
    ASSERT_TRUE(tree.Query(r, {0.2f, 0.2f, 41.5f}, {0.2f, 0.2f, 141.5f}));
    EXPECT_FLOAT_EQ(r.point.z, 42);
}

TEST(AxisBoxTree, IdentifiersOutsideTheEntryBitsAreRefused) {
    struct Case {
        int32_t chunk, offset;
        bool accepted;
    };
    // A chunk runs from 0 to 511, an offset from 0 to 65535 in steps of three. 90000, 65538 and
    // 98301 are multiples of three, so their size alone refuses them, while 4 is in range but
    // starts no triangle.
    const Case cases[] = {
        {0, 0, true},        {511, 65535, true}, {3, 300, true},     {512, 0, false},   {-1, 0, false},
        {0, 90000, false},   {0, 65538, false},  {0, 98301, false},  {0, 4, false},     {0, -3, false},
    };
    for (const Case& c : cases) {
        Soup soup = OneTriangle();
        KXAxisBoxTree tree;
        tree.Begin(&soup);
        // The soup holds one triangle and would throw if asked for chunk 511, so Build has to work
        // from the corners given here. No query is made, as that would read the triangle back.
        tree.AddTriangle({0, 0, 0}, {1, 0, 0}, {0, 1, 0}, c.chunk, c.offset);
        EXPECT_EQ(tree.RefusedCount(), c.accepted ? 0 : 1) << c.chunk << ", " << c.offset;
        // A tree whose one triangle was refused has nothing to hold, and its build fails.
        EXPECT_EQ(tree.Build(), c.accepted);
        if (c.accepted) {
            ASSERT_EQ(tree.LeafEntryCount(), 1);
            EXPECT_EQ(tree.LeafIdentifier(0), KXAxisBoxTree::MakeIdentifier(c.chunk, c.offset));
        }
    }
}

TEST(AxisBoxTree, NonFiniteCornersAreRefused) {
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const Vector3 bad[] = {{nan, 0, 0}, {inf, 0, 0}, {0, -inf, 0}, {0, 0, nan}};
    for (const Vector3& corner : bad) {
        for (int k = 0; k < 3; ++k) {
            Soup soup = OneTriangle();
            soup.Add({0, 0, 5}, {1, 0, 5}, {0, 1, 5});
            // These corners form a proper triangle until one is replaced, so the replaced corner
            // alone can cause the refusal. Trying it in all three places covers a check that looks
            // at one corner and forgets the others.
            Vector3 c[3] = {{0, 0, 5}, {0, 1, 5}, {0, 0, 6}};
            c[k] = corner;
            KXAxisBoxTree tree;
            tree.Begin(&soup);
            tree.AddTriangle({0, 0, 0}, {1, 0, 0}, {0, 1, 0}, 0, 0);
            tree.AddTriangle(c[0], c[1], c[2], 0, 3);
            EXPECT_EQ(tree.RefusedCount(), 1) << "corner " << k;
            EXPECT_EQ(tree.TriangleCount(), 1) << "corner " << k;
            // The refusal must not spoil the rest: the good triangle added before still builds and
            // is still hit.
            ASSERT_TRUE(tree.Build());
            KXAxisBoxTreeResult r;
            EXPECT_TRUE(tree.Query(r, {0.25f, 0.25f, 1}, {0.25f, 0.25f, -1}));
        }
    }
}

// Corners so far out that the normal's squared length, or the normal itself,
// passes the float range: the first is measured (it was NaN and accepted,
// and queries then answered NaN hits), the second refused.
TEST(AxisBoxTree, HugeFiniteCornersGiveNoNaNHits) {
    for (const float size : {1e18f, 1e20f}) {
        // At 1e18 the normal is about 1e36 long, which a float holds, but its square, 1e72, does
        // not. At 1e20 the normal itself would be 1e40, past the largest float of about 3.4e38.
        const bool formed = size == 1e18f;
        Soup soup;
        soup.Add({0, 0, 0}, {size, 0, 0}, {0, size, 0});
        KXAxisBoxTree tree;
        tree.Begin(&soup);
        tree.AddTriangle({0, 0, 0}, {size, 0, 0}, {0, size, 0}, 0, 0);
        EXPECT_EQ(tree.RefusedCount(), formed ? 0 : 1) << size;
        ASSERT_EQ(tree.Build(), formed) << size;
        KXAxisBoxTreeResult r;
        // A tenth of the way along both edges is well inside the triangle, and the negated point
        // used at the end is outside it. The second must miss for both sizes.
        const float at = size / 10;
        ASSERT_EQ(tree.Query(r, {at, at, 1}, {at, at, -1}), formed) << size;
        if (formed) {
            EXPECT_EQ(r.t, 0.5f);
            EXPECT_EQ(r.normal, Vector3(0, 0, 1));
        }
        EXPECT_FALSE(tree.Query(r, {-at, -at, 1}, {-at, -at, -1})) << size;
    }
}

TEST(AxisBoxTree, ATreeNeverMissesATriangleItHolds) {
    // A small mesh far from the origin: the centre quanta are too coarse for
    // 65,535 extent quanta to make up the difference, so no tree is built.
    for (float distance : {0.0f, 1e3f, 1e4f, 1e6f}) {
        Soup soup;
        std::mt19937 rng(3);
        std::uniform_real_distribution<float> u(0, 1);
        // At 1e6 neighbouring floats are 0.0625 apart, so an edge of 0.05 becomes 0.0625 long. The
        // triangles are still proper there, and the build fails for the coarse quanta and not for
        // degenerate input.
        for (int i = 0; i < 300; ++i) {
            const Vector3 a(distance + u(rng), distance + u(rng), distance + u(rng));
            soup.Add(a, a + Vector3(0.05f, 0, 0), a + Vector3(0, 0.05f, 0));
        }
        KXAxisBoxTree tree;
        const bool built = soup.Build(tree);
        EXPECT_EQ(built, distance < 1e6f) << distance;
        for (const auto& t : soup.triangles) {
            const Vector3 centre = (Soup::Corner(t, 0) + Soup::Corner(t, 1) + Soup::Corner(t, 2)) * (1.0f / 3);
            KXAxisBoxTreeResult r;
            // The triangles lie flat in z, so a segment along z through the centre must meet its
            // triangle. One result serves both outcomes: a built tree hits for each triangle, an
            // unbuilt one for none.
            EXPECT_EQ(tree.Query(r, centre + Vector3(0, 0, 0.5f), centre - Vector3(0, 0, 0.5f)), built) << distance;
        }
    }
}

// An 8 x 8 grid of unit squares at z = 0 around the origin, two triangles a
// square: square (i, j) spans x in [i - 4, i - 3], y in [j - 4, j - 3]; its
// triangle 2 (8j + i) lies below the diagonal, 2 (8j + i) + 1 above. Every
// other corner is -0. The root divides on x at 0: two leaves of 64.
Soup GridOfSquares() {
    Soup soup;
    // The sign depends on the corner's place in the grid, so neighbouring squares give a shared
    // corner the same zero.
    const auto z = [](int i, int j) { return (i + j) % 2 != 0 ? -0.0f : 0.0f; };
    for (int j = 0; j < 8; ++j)
        for (int i = 0; i < 8; ++i) {
            const float x = float(i - 4), y = float(j - 4);
            const Vector3 a(x, y, z(i, j)), b(x + 1, y, z(i + 1, j)), c(x + 1, y + 1, z(i + 1, j + 1)),
                d(x, y + 1, z(i, j + 1));
            // Both triangles run anticlockwise seen from above, which gives the whole grid the
            // normal (0, 0, 1).
            soup.Add(a, b, c);
            soup.Add(a, c, d);
        }
    return soup;
}

TEST(AxisBoxTree, TheGridAnswersWithTheTrianglesWorkedOutByHand) {
    struct Case {
        const char* what;
        float x, y;  // a segment from z = 1 down to z = -1 through (x, y)
        int32_t triangle;  // -1: no hit
    };
    // Square (1, 2) is number 8 * 2 + 1 = 17 and starts at (-3, -2). The point (-2.3, -1.8) lies
    // 0.7 along and 0.2 up in it, below the diagonal, hence triangle 34. At x = 0 triangles 22 and
    // 25 tie, and 22 is expected because a tie goes to the hit found last.
    const Case cases[] = {
        {"below the diagonal of square (1, 2)", -2.3f, -1.8f, 2 * 17},
        {"above the diagonal of square (1, 2)", -2.8f, -1.3f, 2 * 17 + 1},
        {"below the diagonal of square (6, 7)", 2.9f, 3.05f, 2 * 62},
        {"on the diagonal of square (2, 5): the later of the two", -1.5f, 1.5f, 2 * 42 + 1},
        {"on the edge between squares (1, 2) and (1, 3): the later", -2.3f, -1.0f, 2 * 25},
        {"on the edge between the leaves at x = 0: the lower leaf is walked last", 0.0f, -2.5f, 2 * 11},
        {"on the grid's outer edge", -4.0f, -3.5f, 1},
        {"just beside the grid", -4.01f, 0.5f, -1},
        {"beyond its far corner", 4.01f, 4.01f, -1},
    };
    Soup soup = GridOfSquares();
    KXAxisBoxTree tree;
    ASSERT_TRUE(soup.Build(tree));
    // The expected answers for ties depend on this division, so it is checked before them.
    ASSERT_EQ(tree.NodeCount(), 3);
    for (const Case& c : cases) {
        KXAxisBoxTreeResult r;
        ASSERT_EQ(tree.Query(r, {c.x, c.y, 1}, {c.x, c.y, -1}), c.triangle >= 0) << c.what;
        if (c.triangle < 0) continue;
        EXPECT_EQ(r.identifier, KXAxisBoxTree::MakeIdentifier(0, c.triangle * 3)) << c.what;
        EXPECT_EQ(r.t, 0.5f) << c.what;
        EXPECT_EQ(r.point, Vector3(c.x, c.y, 0)) << c.what;
        EXPECT_EQ(r.normal, Vector3(0, 0, 1)) << c.what;
    }
    // Segments that end just short of the grid's plane or start just past it
    // leave every triangle's box out of their reach but by a hair.
    KXAxisBoxTreeResult r;
    EXPECT_FALSE(tree.Query(r, {-2.3f, -1.8f, 1}, {-2.3f, -1.8f, 1e-3f}));
    EXPECT_FALSE(tree.Query(r, {-2.3f, -1.8f, -1e-3f}, {-2.3f, -1.8f, -1}));
    // Lying in the plane from inside square (5, 5)'s lower triangle.
    ASSERT_TRUE(tree.Query(r, {1.8f, 1.2f, 0}, {-3, 1.2f, 0}));
    EXPECT_EQ(r.t, 0);
    // Square (5, 5) is number 8 * 5 + 5 = 45, so its lower triangle is 90 and its offset 270.
    EXPECT_EQ(r.identifier, KXAxisBoxTree::MakeIdentifier(0, 2 * 45 * 3));
}

// A geometry that gives a triangle back with a NaN corner (its mesh changed
// after the build) never hits with it: such a triangle used to take a NaN
// parameter as a hit, drop the nearer hit found before it and, the nearest
// distance being NaN, make any later triangle count as nearer.
TEST(AxisBoxTree, ATriangleReadBackWithANaNCornerNeverHits) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* what;
        float x, y;
        int32_t broken, expected;
    };
    // On the diagonal two triangles tie and the later one replaces the earlier. Breaking the later
    // one checks that the earlier hit survives it, breaking the earlier one that it doesn't block
    // the later.
    const Case cases[] = {
        {"on the diagonal of square (2, 5), the later triangle broken", -1.5f, 1.5f, 2 * 42 + 1, 2 * 42},
        {"on the diagonal of square (2, 5), the earlier triangle broken", -1.5f, 1.5f, 2 * 42, 2 * 42 + 1},
        {"inside the broken triangle", -2.3f, -1.8f, 2 * 17, -1},
    };
    for (const Case& c : cases) {
        Soup soup = GridOfSquares();
        KXAxisBoxTree tree;
        ASSERT_TRUE(soup.Build(tree));
        // The corner is changed after the build, so the boxes still enclose the old triangle and
        // the query still reaches it. The triangle test itself has to turn it down.
        soup.triangles[size_t(c.broken)][0] = nan;
        KXAxisBoxTreeResult r;
        ASSERT_EQ(tree.Query(r, {c.x, c.y, 1}, {c.x, c.y, -1}), c.expected >= 0) << c.what;
        if (c.expected < 0) continue;
        EXPECT_EQ(r.identifier, KXAxisBoxTree::MakeIdentifier(0, c.expected * 3)) << c.what;
        EXPECT_EQ(r.t, 0.5f) << c.what;
    }
    // The triangle test alone, whichever corner is broken.
    for (int k = 0; k < 9; ++k) {
        std::array<float, 9> corners = OneTriangle().triangles[0];
        corners[size_t(k)] = nan;
        KXAxisBoxTreeResult hit;
        // The limit of 0.75 lies beyond the true parameter of 0.5, so the intact triangle would be
        // hit. The NaN is the sole reason for a miss.
        EXPECT_FALSE(KXAxisBoxTree::HitTriangle(corners.data(), {0.25f, 0.25f, 1}, {0.25f, 0.25f, -1}, 0.75f, hit))
            << "corner value " << k;
    }
    // Beneath a broken triangle, a farther one is found.
    Soup soup = GridOfSquares();
    // This becomes triangle 128, one unit beneath the lower triangle of square (1, 2). The segment
    // below runs from z = 1 to -3, passing the broken triangle at 0.25 and reaching this one at
    // 0.5.
    soup.Add({-3, -2, -1}, {-2, -2, -1}, {-2, -1, -1});
    KXAxisBoxTree tree;
    ASSERT_TRUE(soup.Build(tree));
    soup.triangles[2 * 17][0] = nan;
    KXAxisBoxTreeResult r;
    ASSERT_TRUE(tree.Query(r, {-2.3f, -1.8f, 1}, {-2.3f, -1.8f, -3}));
    EXPECT_EQ(r.identifier, KXAxisBoxTree::MakeIdentifier(0, 128 * 3));
    EXPECT_EQ(r.t, 0.5f);
}

// Every packed box encloses the union of its node's triangle boxes.
Ryn::Box CheckEnclosed(const KXAxisBoxTree& tree, Soup& soup, int32_t index) {
    const KXAxisBoxTreeNode& node = tree.Node(index);
    const float big = 3.4028235e38f;
    // The box starts inside out, so the first point added sets both its ends.
    Ryn::Box box = {{big, big, big}, {-big, -big, -big}};
    if (node.first >= 0) {
        // The children return the exact bounds of their triangles, not their packed boxes. The
        // parent is thus measured against the triangles themselves, and slack in a child can't
        // hide a parent that is too small.
        const Ryn::Box a = CheckEnclosed(tree, soup, node.first), b = CheckEnclosed(tree, soup, node.second);
        Ryn::ExpandBox(a.min, box);
        Ryn::ExpandBox(a.max, box);
        Ryn::ExpandBox(b.min, box);
        Ryn::ExpandBox(b.max, box);
    } else {
        // The entries of a leaf follow one another, starting at the complement of first, with
        // second giving their number.
        for (int32_t i = ~node.first; i < ~node.first + node.second; ++i) {
            float c[9];
            soup.GetTriangle(tree.LeafIdentifier(i), c);
            for (int k = 0; k < 3; ++k) Ryn::ExpandBox({c[k * 3], c[k * 3 + 1], c[k * 3 + 2]}, box);
        }
    }
    const float mins[3] = {box.min.x, box.min.y, box.min.z}, maxs[3] = {box.max.x, box.max.y, box.max.z};
    for (int a = 0; a < 3; ++a) {
        // A packed box keeps its centre and half size in whole quanta, with a separate step for
        // each. Rounding may make it larger than its contents but not smaller, or a query would
        // pass over a triangle it should test.
        const float centre = float(node.centre[a]) * tree.CentreStep();
        const float reach = float(node.extent[a]) * tree.ExtentStep();
        EXPECT_LE(centre - reach, mins[a]) << "node " << index << " axis " << a;
        EXPECT_GE(centre + reach, maxs[a]) << "node " << index << " axis " << a;
    }
    return box;
}

TEST(AxisBoxTree, RandomSoupsAnswerAsTheBruteForce) {
    enum class Shape {
        kScattered,
        kSameCentre,  // every triangle centred on one point
        kMixedSizes,  // sizes from a thousandth of size to a hundred times it
    };
    struct Case {
        const char* what;
        int triangles;
        float spread, size, offset;
        Shape shape;
    };
    // With a spread of 0 the triangles share their first corner and differ in shape, while the
    // stacked case gives them one common centre. Both leave little or nothing to divide on.
    const Case cases[] = {
        {"small triangles", 3000, 100, 2, 0, Shape::kScattered},
        {"slivers", 2000, 50, 40, 0, Shape::kScattered},
        {"away from the origin", 2000, 100, 3, 500, Shape::kScattered},
        {"one centre", 500, 0, 5, 0, Shape::kScattered},
        {"stacked on one point", 300, 0, 5, 0, Shape::kSameCentre},
        {"tiny", 1000, 1e-3f, 1e-4f, 0, Shape::kScattered},
        {"small, across the origin", 3000, 1, 0.05f, 0, Shape::kScattered},
        {"small, far away", 2000, 10, 0.1f, 3000, Shape::kScattered},
        {"mixed sizes", 3000, 20, 1, 0, Shape::kMixedSizes},
    };
    for (const Case& c : cases) {
        std::mt19937 rng(11);
        std::uniform_real_distribution<float> u(-1, 1);
        const auto randomVector = [&](float scale) { return Vector3(u(rng), u(rng), u(rng)) * scale; };
        Soup soup;
        const Vector3 shift(c.offset, -c.offset, c.offset * 0.5f);
        while (int(soup.triangles.size()) < c.triangles) {
            const Vector3 at = randomVector(c.spread) + shift;
            // The exponent runs from -3 to 2, which gives the range of sizes named above.
            const float size = c.shape == Shape::kMixedSizes ? c.size * std::pow(10.0f, u(rng) * 2.5f - 0.5f) : c.size;
            const Vector3 e1 = randomVector(size), e2 = randomVector(size);
            // Degenerate triangles are drawn again, because the tree would refuse them and its
            // entry count would fall short of the soup's. In the stacked case the edges become 3 *
            // e1 and 3 * e2, so a triangle that passes here stays proper, and its corners average
            // to the point itself.
            if (!Ryn::IsTriangleValid(at, at + e1, at + e2)) continue;
            if (c.shape == Shape::kSameCentre)
                soup.Add(at - e1 - e2, at + e1 * 2 - e2, at - e1 + e2 * 2);
            else
                soup.Add(at, at + e1, at + e2);
        }
        KXAxisBoxTree tree;
        ASSERT_TRUE(soup.Build(tree)) << c.what;
        EXPECT_EQ(tree.LeafEntryCount(), c.triangles) << c.what;
        // Enclosure is checked before the queries because it names the node and axis at fault,
        // where a query would show no more than a missed hit.
        CheckEnclosed(tree, soup, 0);

        int hits = 0;
        for (int q = 0; q < 1500; ++q) {
            // The larger of the two keeps segments at a useful length when the spread is 0.
            const float reach = std::max(c.spread, c.size) * 2;
            const Vector3 p0 = randomVector(reach) + shift;
            // Half the segments aim at a triangle's corner region.
            const Vector3 p1 = q % 2 ? randomVector(reach) + shift
                                     : p0 + (Soup::Corner(soup.triangles[size_t(q) % soup.triangles.size()], 0) +
                                             randomVector(c.size * 0.3f) - p0) * 2.0f;
            KXAxisBoxTreeResult got, want;
            const bool wantHit = soup.BruteForce(p0, p1, want);
            ASSERT_EQ(tree.Query(got, p0, p1), wantHit) << c.what << " query " << q;
            if (!wantHit) continue;
            ++hits;
            // The parameters must be equal to the last bit. Identifiers are not compared, because
            // triangles hit at the same distance are met in the tree's order here and in index
            // order in the loop.
            EXPECT_EQ(got.t, want.t) << c.what << " query " << q;
            EXPECT_GE(got.t, 0.0f);
            EXPECT_LE(got.t, 1.0f);
            // The identifier names a triangle hit at that parameter.
            float corners[9];
            soup.GetTriangle(got.identifier, corners);
            KXAxisBoxTreeResult again;
            // Passing the found parameter as the limit works because a hit exactly at the limit
            // counts. A nearer hit on this triangle would show as a smaller t on the next line.
            ASSERT_TRUE(KXAxisBoxTree::HitTriangle(corners, p0, p1, got.t, again)) << c.what;
            EXPECT_EQ(again.t, got.t);
        }
        // This guards the comparison above: if nearly all queries missed, agreement would prove
        // little.
        EXPECT_GT(hits, 100) << c.what;
    }
}

TEST(AxisBoxTree, EmptyAndFailedTreesAnswerNothing) {
    Soup soup;
    KXAxisBoxTree tree;
    KXAxisBoxTreeResult r;
    // A tree that was never begun answers too, so callers need no check before a query.
    EXPECT_FALSE(tree.Query(r, {0, 0, 1}, {0, 0, -1}));
    EXPECT_FALSE(soup.Build(tree));
    EXPECT_EQ(tree.NodeCount(), 0);
    EXPECT_FALSE(tree.Query(r, {0, 0, 1}, {0, 0, -1}));
    EXPECT_EQ(r.t, -1);
    EXPECT_EQ(r.identifier, -1);
    // A segment with a non-finite end is no hit.
    soup = OneTriangle();
    // The segment below would cross this triangle if its end were finite, so the miss is due to
    // the infinity alone.
    ASSERT_TRUE(soup.Build(tree));
    EXPECT_FALSE(tree.Query(r, {0.25f, 0.25f, 1}, {0.25f, 0.25f, -std::numeric_limits<float>::infinity()}));
}

// The same tree object built again answers for its new triangles alone,
// and after a failed build for none.
TEST(AxisBoxTree, ARebuiltTreeAnswersForItsNewTriangles) {
    Soup grid = GridOfSquares();
    Soup moved;
    for (const auto& t : grid.triangles)
        moved.Add(Soup::Corner(t, 0) + Vector3(100, 0, 5), Soup::Corner(t, 1) + Vector3(100, 0, 5),
                  Soup::Corner(t, 2) + Vector3(100, 0, 5));
    KXAxisBoxTree tree;
    ASSERT_TRUE(grid.Build(tree));
    // The second build starts the same tree afresh with another soup as its geometry. Triangles
    // kept from the first would be found at the old place, which is queried first.
    ASSERT_TRUE(moved.Build(tree));
    KXAxisBoxTreeResult r;
    EXPECT_FALSE(tree.Query(r, {-2.3f, -1.8f, 1}, {-2.3f, -1.8f, -1}));
    // The segment is the one from above moved with the mesh, 97.7 being 100 - 2.3, so it meets the
    // triangle with the same index, 34.
    ASSERT_TRUE(tree.Query(r, {97.7f, -1.8f, 6}, {97.7f, -1.8f, 4}));
    EXPECT_EQ(r.identifier, KXAxisBoxTree::MakeIdentifier(0, 2 * 17 * 3));
    Soup none;
    // A failed build must not leave the previous tree in force, or the query below would still
    // hit.
    EXPECT_FALSE(none.Build(tree));
    EXPECT_FALSE(tree.Query(r, {97.7f, -1.8f, 6}, {97.7f, -1.8f, 4}));
}

}  // namespace

// Vector, matrix and quaternion routines, and the reciprocal square root.
#include "ryn/Vector.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

namespace {

using Ryn::Matrix4;
using Ryn::Quaternion;
using Ryn::Vector3;

// The list must hold exactly 16 values in row order, because the array is not cleared first and
// the loop does not check its bound. The last four values become row 3, which carries the
// translation for row vectors.
Matrix4 FromRows(std::initializer_list<float> e) {
    float a[16];
    int i = 0;
    for (float f : e) a[i++] = f;
    Matrix4 m;
    m.Set(a);
    return m;
}

// A tolerance of 0 still passes for equal elements, so callers use it to demand exact results
// where the inputs are small whole numbers.
void ExpectNear(const Matrix4& a, const Matrix4& b, float tolerance) {
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 4; ++j) EXPECT_NEAR(a.m[i][j], b.m[i][j], tolerance) << "row " << i << " column " << j;
    }
}

TEST(ReciprocalSqrt, WithinSinglePrecisionOverASweep) {
    // Every exponent from subnormal to the largest float, each with mantissas
    // across all 256 table buckets of both exponent parities.
    float worst = 0;
    // The sweep walks float bit patterns, not values. It starts at 1 because zero has no finite
    // reciprocal root, and stops below 0x7F800000, the pattern of infinity. The stride of 4951
    // gives about 1694 samples for each exponent's 2^23 mantissas.
    for (uint32_t bits = 1; bits < 0x7F800000; bits += 0x1357) {
        const float s = std::bit_cast<float>(bits);
        // The reference is computed in double so that its own rounding is negligible beside a
        // float's. Dividing by it makes the error relative, which one limit needs when the answers
        // run from about 2.7e22 down to 5.4e-20.
        const double exact = 1.0 / std::sqrt(static_cast<double>(s));
        const double error = std::fabs(Ryn::StdMath::ReciprocalSqrt(s) - exact) / exact;
        worst = std::fmax(worst, static_cast<float>(error));
    }
    // A few units in the last place of a float (2^-23 each).
    EXPECT_LT(worst, 4.0f / 8388608.0f);
}

TEST(ReciprocalSqrt, InputsWithoutAFiniteAnswer) {
    struct Case {
        float s;
        float expected;
    } cases[] = {
        {0.0f, 0.0f},
        {-0.0f, 0.0f},
        {-4.0f, 0.0f},
        {std::numeric_limits<float>::infinity(), 0.0f},
    };
    for (const Case& c : cases) EXPECT_EQ(Ryn::StdMath::ReciprocalSqrt(c.s), c.expected) << c.s;
    // NaN compares unequal even to itself, so it cannot be a row in the table above.
    EXPECT_TRUE(std::isnan(Ryn::StdMath::ReciprocalSqrt(std::nanf(""))));
}

TEST(Vector3, ZeroVectorHasLengthZeroAndNormalisesToZero) {
    Vector3 zero;
    EXPECT_EQ(zero.Length(), 0.0f);
    Vector3 normalised = zero;
    normalised.Normalize();
    EXPECT_EQ(normalised, Vector3(0, 0, 0));
    // Starting from nines shows that the output is written even when there is no direction to
    // give.
    Vector3 into(9, 9, 9);
    EXPECT_EQ(zero.NormalizeInto(into), 0.0f);
    EXPECT_EQ(into, Vector3(0, 0, 0));
}

TEST(Vector3, LengthAndNormalize) {
    struct Case {
        Vector3 v;
        float length;
    } cases[] = {
        {{3, 4, 0}, 5},
        {{0, 0, -2}, 2},
        {{1, 1, 1}, std::sqrt(3.0f)},
        {{1e-18f, 0, 0}, 1e-18f},
        {{1e18f, 1e18f, 0}, 1e18f * std::sqrt(2.0f)},
        // Squared lengths beyond the float range.
        {{1e20f, 0, 0}, 1e20f},
        {{3e19f, -4e19f, 0}, 5e19f},
        {{0, 0, -2e30f}, 2e30f},
    };
    // Tolerances scale with the length, since one fixed value could not serve both 1e-18 and 2e30.
    // In the case {3e19, -4e19, 0} the squares sum to 2.5e39, above the float limit of about
    // 3.4e38, yet the length must come out as 5e19.
    for (const Case& c : cases) {
        EXPECT_NEAR(c.v.Length(), c.length, c.length * 1e-6f);
        Vector3 unit;
        EXPECT_NEAR(c.v.NormalizeInto(unit), c.length, c.length * 1e-6f);
        EXPECT_NEAR(unit.Length(), 1.0f, 1e-6f);
        Vector3 n = c.v;
        n.Normalize();
        // Exact comparison: the in-place and the copying form must agree, not merely both be close
        // to unit length.
        EXPECT_EQ(n, unit);
    }
}

TEST(Quaternion, RotationRows) {
    // Sine and cosine of 45 degrees, half of a quarter turn. With z = w = h, the element in row 0,
    // column 1 is 2(xy + zw) = 2 * 0.5 = 1.
    const float h = std::sqrt(0.5f);
    struct Case {
        Quaternion q;
        float rows[3][3];
    } cases[] = {
        {{0, 0, 0, 1}, {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}},
        // A quarter turn about z takes x to y.
        {{0, 0, h, h}, {{0, 1, 0}, {-1, 0, 0}, {0, 0, 1}}},
        {{h, 0, 0, h}, {{1, 0, 0}, {0, 0, 1}, {0, -1, 0}}},
        {{0, h, 0, h}, {{0, 0, -1}, {0, 1, 0}, {1, 0, 0}}},
        // Half a turn about z.
        {{0, 0, 1, 0}, {{-1, 0, 0}, {0, -1, 0}, {0, 0, 1}}},
    };
    for (const Case& c : cases) {
        const Ryn::Matrix3 m3 = Ryn::QuaternionToMatrix3(c.q);
        const Matrix4 m4 = Ryn::QuaternionToMatrix4(c.q);
        for (int i = 0; i < 3; ++i) {
            for (int j = 0; j < 3; ++j) {
                EXPECT_NEAR(m3.m[i][j], c.rows[i][j], 1e-6f) << "row " << i << " column " << j;
                // The 4x4 form must hold the very same rotation values, with the remaining row and
                // column as in the identity.
                EXPECT_EQ(m4.m[i][j], m3.m[i][j]);
            }
            EXPECT_EQ(m4.m[i][3], 0.0f);
        }
        for (int j = 0; j < 4; ++j) EXPECT_EQ(m4.m[3][j], j == 3 ? 1.0f : 0.0f);
    }
}

// The squares sum to 9 + 16 = 25, so the divisor is 5. An all-zero quaternion has to stay zero
// instead of turning into NaN.
TEST(Quaternion, NormalizeDividesByTheRootOfTheSquares) {
    Quaternion q{0, 3, 0, 4};
    q.Normalize();
    EXPECT_FLOAT_EQ(q.y, 0.6f);
    EXPECT_FLOAT_EQ(q.w, 0.8f);
    Quaternion zero{0, 0, 0, 0};
    zero.Normalize();
    EXPECT_EQ(zero.w, 0.0f);
}

TEST(Matrix4, ProductIsAssociativeOnPoints) {
    // p x (A x B) = (p x A) x B, points being row vectors.
    const Matrix4 a = FromRows({0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 2, 0, 5, 6, 7, 1});
    const Matrix4 b = FromRows({1, 2, 0, 0, 0, 1, 0, 0, 3, 0, 1, 0, -1, 0, 4, 1});
    const Vector3 points[] = {{0, 0, 0}, {1, 2, 3}, {-4, 0.5f, 8}};
    for (const Vector3& p : points) {
        // Both matrices end in the column 0, 0, 0, 1, so W stays 1 on either path. For {1, 2, 3},
        // a gives {3, 7, 13} and b then gives {41, 13, 17}, the same as the product in one step.
        const Vector3 left = Ryn::TransformPointProjective(p, a * b);
        const Vector3 right = Ryn::TransformPointProjective(Ryn::TransformPointProjective(p, a), b);
        EXPECT_NEAR(left.x, right.x, 1e-4f);
        EXPECT_NEAR(left.y, right.y, 1e-4f);
        EXPECT_NEAR(left.z, right.z, 1e-4f);
    }
    Matrix4 into = b;
    // The second argument is the right-hand factor on entry and the product on return, so elements
    // still needed must survive the overwriting.
    Matrix4::MultiplyInto(a, into);
    EXPECT_EQ(into, a * b);
    // Row 1 of a picks row 2 of b, row 3 doubles row 3; row 4 is 5 b1 + 6 b2 + 7 b3 + b4.
    ExpectNear(a * b, FromRows({0, 1, 0, 0, -1, -2, 0, 0, 6, 0, 2, 0, 25, 16, 11, 1}), 0);
}

TEST(Matrix4, PreTranslateAndScaleRows) {
    const Matrix4 m = FromRows({0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0, 5, 6, 7, 1});
    const Vector3 t{1, 2, 3};
    Matrix4 translated = m;
    Ryn::PreTranslate(translated, t);
    // Only the last row is filled in, so this relies on a default Matrix4 being the identity. The
    // translation applies before m: the last row becomes {1, 2, 3} turned by m plus {5, 6, 7},
    // which is {3, 7, 10}.
    Matrix4 translation;
    translation.m[3][0] = t.x;
    translation.m[3][1] = t.y;
    translation.m[3][2] = t.z;
    ExpectNear(translated, translation * m, 0);

    Matrix4 scaled = m;
    // Scaling on the left multiplies whole rows, so row 0 becomes {0, 2, 0, 0} while the
    // translation row keeps its values. Three different factors reveal a mix-up between rows.
    Ryn::ScaleRows(scaled, {2, 3, 4});
    Matrix4 scale;
    scale.m[0][0] = 2;
    scale.m[1][1] = 3;
    scale.m[2][2] = 4;
    ExpectNear(scaled, scale * m, 0);
}

TEST(Matrix4, TransformPointProjective) {
    struct Case {
        Matrix4 m;
        Vector3 p;
        Vector3 expected;
    } cases[] = {
        // W = 1: the affine image.
        {FromRows({0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0, 5, 6, 7, 1}), {1, 2, 3}, {3, 7, 10}},
        // W = 2 halves the result.
        {FromRows({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 2}), {4, 6, 8}, {2, 3, 4}},
        // W taken from z.
        {FromRows({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 1, 0, 0, 0, 0}), {4, 6, 2}, {2, 3, 1}},
    };
    for (const Case& c : cases) {
        const Vector3 r = Ryn::TransformPointProjective(c.p, c.m);
        EXPECT_FLOAT_EQ(r.x, c.expected.x);
        EXPECT_FLOAT_EQ(r.y, c.expected.y);
        EXPECT_FLOAT_EQ(r.z, c.expected.z);
    }
}

TEST(Triangle, NormalCrossAndValidity) {
    struct Case {
        Vector3 a, b, c;
        Vector3 cross;
        bool valid;
    } cases[] = {
        {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, true},
        {{0, 0, 0}, {0, 1, 0}, {1, 0, 0}, {0, 0, -1}, true},
        {{1, 1, 1}, {3, 1, 1}, {1, 1, 5}, {0, -8, 0}, true},
        // Tiny but formable: its unit normal still has length 1.
        {{0, 0, 0}, {1e-6f, 0, 0}, {0, 1e-6f, 0}, {0, 0, 1e-12f}, true},
        // Collinear and coincident corners.
        {{0, 0, 0}, {1, 1, 1}, {2, 2, 2}, {0, 0, 0}, false},
        {{5, 5, 5}, {5, 5, 5}, {5, 5, 5}, {0, 0, 0}, false},
    };
    // The cross product is (b - a) x (c - a), so swapping two corners flips its sign. In the third
    // case {2, 0, 0} x {0, 0, 4} gives {0, -8, 0}.
    for (const Case& c : cases) {
        const Vector3 cross = Ryn::TriangleCross(c.a, c.b, c.c);
        EXPECT_EQ(cross, c.cross);
        const Vector3 n = Ryn::TriangleNormal(c.a, c.b, c.c);
        // Checked for degenerate triangles too: their normal may have any length but must not
        // contain NaN.
        EXPECT_FALSE(std::isnan(n.x) || std::isnan(n.y) || std::isnan(n.z));
        if (c.valid) {
            EXPECT_NEAR(n.Length(), 1.0f, 1e-6f);
        }
        EXPECT_EQ(Ryn::IsTriangleValid(c.a, c.b, c.c), c.valid);
    }
}

TEST(Box, ExpandBoxTakesEachComponentApart) {
    Ryn::Box box{{0, 0, 0}, {1, 1, 1}};
    // x lowers only the minimum, z raises only the maximum, and y lies inside and changes neither.
    Ryn::ExpandBox({-1, 0.5f, 3}, box);
    EXPECT_EQ(box.min, Vector3(-1, 0, 0));
    EXPECT_EQ(box.max, Vector3(1, 1, 3));
}

// Bounds seeded from a vertex with a NaN coordinate recover at the next
// vertex, and a NaN coordinate never spoils a finite bound.
TEST(Box, ExpandBoxPassesOverNaN) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    Ryn::Box box{{0, 0, 0}, {1, 1, 1}};
    Ryn::ExpandBox({nan, -2, nan}, box);
    EXPECT_EQ(box.min, Vector3(0, -2, 0));
    EXPECT_EQ(box.max, Vector3(1, 1, 1));

    // Comparisons with NaN are false, so a plain "less than the minimum" test would never replace
    // this seed. The x bounds must both become 5, while y and z grow as usual.
    Ryn::Box seeded{{nan, 0, 0}, {nan, 0, 0}};
    Ryn::ExpandBox({5, -1, 2}, seeded);
    EXPECT_EQ(seeded.min, Vector3(5, -1, 0));
    EXPECT_EQ(seeded.max, Vector3(5, 0, 2));
}

}  // namespace

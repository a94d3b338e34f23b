// The engine's vector and matrix routines.
#include "ryn/Vector.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <limits>

namespace Ryn {

namespace StdMath {
namespace {

// 512 mantissas of the first estimate, indexed by the low bit of the biased
// exponent and the top eight mantissa bits. With the exponent (380 - e) / 2
// an odd e leaves the mantissa 2 / sqrt(1 + m), an even one sqrt(2 / (1 + m));
// each entry is taken at the middle of its bucket.
std::array<uint32_t, 512> MakeSqrtLUT() {
    std::array<uint32_t, 512> table{};
    for (uint32_t i = 0; i < 512; ++i) {
        const double m = ((i & 0xFF) + 0.5) / 256.0;
        const bool odd = (i & 0x100) != 0;
        const double mantissa = (odd ? 2.0 : std::sqrt(2.0)) / std::sqrt(1.0 + m);
        // The fraction is scaled by 2^23 to fill a float's mantissa field. The clamp holds an
        // entry to 23 bits, so that OR-ing it into the estimate cannot disturb the exponent.
        const double bits = std::round((mantissa - 1.0) * 8388608.0);
        table[i] = bits >= 8388607.0 ? 0x7FFFFF : static_cast<uint32_t>(bits);
    }
    return table;
}

// Filled during static initialisation, so ReciprocalSqrt must not be called from another file's
// static initialiser that may run before it.
const std::array<uint32_t, 512> s_sqrtLUT = MakeSqrtLUT();

}  // namespace

// A subnormal is multiplied by 2^24, which makes even the smallest one normal, so the function
// calls itself at most once. The root of that factor is 2^12, hence the 4096 that scales the
// result back.
float ReciprocalSqrt(float s) {
    if (std::isnan(s)) return s;
    if (!(s > 0.0f) || std::isinf(s)) return 0.0f;
    // A subnormal has exponent 0, which the estimate cannot use: scale it up.
    if (s < std::numeric_limits<float>::min()) return ReciprocalSqrt(s * 16777216.0f) * 4096.0f;
    const uint32_t bits = std::bit_cast<uint32_t>(s);
    const uint32_t e = bits >> 23;
    const uint32_t index = ((e & 1) << 8) | ((bits >> 15) & 0xFF);
    // For s = 4, e is 129 and the mantissa bits are 0, so the index is 256 and the exponent (380 -
    // 129) / 2 = 125. The entry stands for about 1.998, which gives y = 1.998 / 4 = 0.4995, close
    // to the true 0.5.
    float y = std::bit_cast<float>((((380 - e) / 2) << 23) | s_sqrtLUT[index]);
    // Each Newton step roughly squares the relative error: the table is within about 0.1%, the
    // first step leaves about 1.5e-6 and the second reaches float rounding.
    y = y * (1.5f - 0.5f * s * y * y);
    y = y * (1.5f - 0.5f * s * y * y);
    return y;
}

}  // namespace StdMath

namespace {

// The length and its reciprocal. A finite vector whose squared length passes
// the float range is measured scaled by its largest component, so that it
// gets a length rather than infinity times zero.
float LengthWithReciprocal(const Vector3& v, float* reciprocal) {
    const float s = v.LengthSquared();
    // Written as a negated test so that a NaN sum also takes this path and stays NaN. For a zero
    // vector both the reciprocal and the length come out as 0.
    if (!(s > std::numeric_limits<float>::max())) {
        *reciprocal = StdMath::ReciprocalSqrt(s);
        return s * *reciprocal;
    }
    const float largest = std::max({std::fabs(v.x), std::fabs(v.y), std::fabs(v.z)});
    // Only an infinite component can fail this test, since a NaN one makes s NaN and has already
    // left by the first path.
    if (!std::isfinite(largest)) {
        *reciprocal = 0;
        return std::numeric_limits<float>::infinity();
    }
    // For (3e20, 4e20, 0) the squares overflow, but scaled by 4e20 the vector is (0.75, 1, 0) with
    // length 1.25, so the result is 5e20.
    const Vector3 scaled = v * (1.0f / largest);
    const float length = largest * std::sqrt(scaled.LengthSquared());
    *reciprocal = 1.0f / length;
    return length;
}

}  // namespace

void Vector3::Normalize() {
    float r;
    LengthWithReciprocal(*this, &r);
    *this *= r;
}

float Vector3::Length() const {
    float r;
    return LengthWithReciprocal(*this, &r);
}

float Vector3::NormalizeInto(Vector3& out) const {
    float r;
    const float length = LengthWithReciprocal(*this, &r);
    // The product is complete before it is stored, so out may be this same vector.
    out = *this * r;
    return length;
}

void Quaternion::Normalize() {
    const float n = std::sqrt(x * x + y * y + z * z + w * w);
    if (n == 0.0f) return;
    x /= n;
    y /= n;
    z /= n;
    w /= n;
}

void Matrix4::Set(const float elements[16]) {
    for (int i = 0; i < 16; ++i) m[i / 4][i % 4] = elements[i];
}

// With row vectors, a * b applies a first and then b.
Matrix4 Matrix4::operator*(const Matrix4& b) const {
    Matrix4 r;
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 4; ++j) {
            r.m[i][j] = m[i][0] * b.m[0][j] + m[i][1] * b.m[1][j] + m[i][2] * b.m[2][j] + m[i][3] * b.m[3][j];
        }
    }
    return r;
}

// b is both operand and result; this works because the operator builds the product in a local
// matrix before the assignment.
void Matrix4::MultiplyInto(const Matrix4& a, Matrix4& b) { b = a * b; }

Vector3 TriangleCross(const Vector3& a, const Vector3& b, const Vector3& c) { return (b - a).Cross(c - a); }

Vector3 TriangleNormal(const Vector3& a, const Vector3& b, const Vector3& c) {
    Vector3 n = TriangleCross(a, b, c);
    const float length = n.Length();
    // A cross product whose squared length underflows to 0 is treated like a zero one and is left
    // undivided.
    if (length != 0.0f) n *= 1.0f / length;
    return n;
}

bool IsTriangleValid(const Vector3& a, const Vector3& b, const Vector3& c) {
    Plane plane;
    plane.normal = TriangleNormal(a, b, c);
    plane.d = plane.normal.Dot(a);
    // TriangleNormal returns either a vector of about unit length or one left near zero, so 0.1
    // only has to tell 1 from 0. A NaN normal fails the comparison and counts as invalid.
    return plane.normal.LengthSquared() >= 0.1f;
}

// Rows are the images of the axes. A quarter turn about z has z = w = 0.7071, so row 0 becomes (0,
// 1, 0): x turns to y. The formulas assume a unit quaternion; another length also scales and skews
// the result.
Matrix3 QuaternionToMatrix3(const Quaternion& q) {
    const float x = q.x, y = q.y, z = q.z, w = q.w;
    Matrix3 r;
    r.m[0][0] = 1 - 2 * (y * y + z * z);
    r.m[0][1] = 2 * (x * y + z * w);
    r.m[0][2] = 2 * (x * z - y * w);
    r.m[1][0] = 2 * (x * y - z * w);
    r.m[1][1] = 1 - 2 * (x * x + z * z);
    r.m[1][2] = 2 * (y * z + x * w);
    r.m[2][0] = 2 * (x * z + y * w);
    r.m[2][1] = 2 * (y * z - x * w);
    r.m[2][2] = 1 - 2 * (x * x + y * y);
    return r;
}

// For a rotation the trace is 4w² - 1, so a positive trace means |w| > 0.5 and dividing by it is
// well conditioned. Otherwise the largest diagonal element shows which of x, y and z is largest,
// and that one becomes the divisor. The result is not renormalised here, unlike in
// Quaternion::Set.
Quaternion QuaternionFromMatrix3(const Matrix3& r) {
    const auto& m = r.m;
    Quaternion q;
    const float trace = m[0][0] + m[1][1] + m[2][2];
    if (trace > 0) {
        // Here s is 1 / (4w), so 0.25 / s gives w, and a difference such as m[1][2] - m[2][1] =
        // 4xw times s gives x.
        const float s = 0.5f / std::sqrt(trace + 1.0f);
        q = {(m[1][2] - m[2][1]) * s, (m[2][0] - m[0][2]) * s, (m[0][1] - m[1][0]) * s, 0.25f / s};
    } else if (m[0][0] > m[1][1] && m[0][0] > m[2][2]) {
        // The root is 2|x|, so s = 4|x|. A half turn about x has the diagonal (1, -1, -1): s is 4,
        // x is 1 and the others are 0.
        const float s = 2.0f * std::sqrt(1.0f + m[0][0] - m[1][1] - m[2][2]);
        q = {0.25f * s, (m[0][1] + m[1][0]) / s, (m[0][2] + m[2][0]) / s, (m[1][2] - m[2][1]) / s};
    } else if (m[1][1] > m[2][2]) {
        const float s = 2.0f * std::sqrt(1.0f + m[1][1] - m[0][0] - m[2][2]);
        q = {(m[0][1] + m[1][0]) / s, 0.25f * s, (m[1][2] + m[2][1]) / s, (m[2][0] - m[0][2]) / s};
    } else {
        const float s = 2.0f * std::sqrt(1.0f + m[2][2] - m[0][0] - m[1][1]);
        q = {(m[0][2] + m[2][0]) / s, (m[1][2] + m[2][1]) / s, 0.25f * s, (m[0][1] - m[1][0]) / s};
    }
    return q;
}

Matrix4 QuaternionToMatrix4(const Quaternion& q) {
    const Matrix3 r3 = QuaternionToMatrix3(q);
    Matrix4 r;
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) r.m[i][j] = r3.m[i][j];
    }
    return r;
}

void PreTranslate(Matrix4& m, const Vector3& t) {
    // Only row 3 is written and only rows 0 to 2 are read, so the update works in place. Column 3
    // is included, which keeps it right for projective matrices too.
    for (int j = 0; j < 4; ++j) m.m[3][j] += t.x * m.m[0][j] + t.y * m.m[1][j] + t.z * m.m[2][j];
}

// Equals a scale applied before m; the translation row is left alone.
void ScaleRows(Matrix4& m, const Vector3& s) {
    const float f[3] = {s.x, s.y, s.z};
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 4; ++j) m.m[i][j] *= f[i];
    }
}

Vector3 TransformPointProjective(const Vector3& p, const Matrix4& m) {
    float r[4];
    for (int j = 0; j < 4; ++j) r[j] = p.x * m.m[0][j] + p.y * m.m[1][j] + p.z * m.m[2][j] + m.m[3][j];
    // W must not be 0. For a matrix whose fourth column is (0, 0, 0, 1) it is 1 and the division
    // changes nothing.
    const float inverse = 1.0f / r[3];
    return {r[0] * inverse, r[1] * inverse, r[2] * inverse};
}

// Chooses its branch as QuaternionFromMatrix3 does, but s is four times the chosen component in
// every branch, so the others are all divided by it.
void Quaternion::Set(const Matrix3& r) {
    // The inverse of QuaternionToMatrix3: m[0][1] = 2(xy + zw), m[1][0] = 2(xy - zw).
    const float (&m)[3][3] = r.m;
    const float trace = m[0][0] + m[1][1] + m[2][2];
    if (trace > 0) {
        const float s = std::sqrt(trace + 1.0f) * 2;
        w = 0.25f * s;
        x = (m[1][2] - m[2][1]) / s;
        y = (m[2][0] - m[0][2]) / s;
        z = (m[0][1] - m[1][0]) / s;
    } else if (m[0][0] > m[1][1] && m[0][0] > m[2][2]) {
        const float s = std::sqrt(1.0f + m[0][0] - m[1][1] - m[2][2]) * 2;
        w = (m[1][2] - m[2][1]) / s;
        x = 0.25f * s;
        y = (m[0][1] + m[1][0]) / s;
        z = (m[0][2] + m[2][0]) / s;
    } else if (m[1][1] > m[2][2]) {
        const float s = std::sqrt(1.0f + m[1][1] - m[0][0] - m[2][2]) * 2;
        w = (m[2][0] - m[0][2]) / s;
        x = (m[0][1] + m[1][0]) / s;
        y = 0.25f * s;
        z = (m[1][2] + m[2][1]) / s;
    } else {
        const float s = std::sqrt(1.0f + m[2][2] - m[0][0] - m[1][1]) * 2;
        w = (m[0][1] - m[1][0]) / s;
        x = (m[0][2] + m[2][0]) / s;
        y = (m[1][2] + m[2][1]) / s;
        z = 0.25f * s;
    }
    // Takes off the drift left by a matrix that is only nearly orthonormal.
    Normalize();
}

bool Matrix4::Invert(Matrix4& out) const {
    // Gauss-Jordan with partial pivoting, in double for the near-singular cases.
    double a[4][8];
    // The left half starts as this matrix and the right half as the identity. The row operations
    // that turn the left into the identity turn the right into the inverse.
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) {
            a[r][c] = m[r][c];
            a[r][c + 4] = r == c ? 1.0 : 0.0;
        }
    for (int col = 0; col < 4; ++col) {
        int pivot = col;
        for (int r = col + 1; r < 4; ++r)
            if (std::fabs(a[r][col]) > std::fabs(a[pivot][col])) pivot = r;
        // The negated test also refuses a NaN pivot. The limit is absolute, so a matrix with very
        // small elements counts as singular even if its rows are independent.
        if (!(std::fabs(a[pivot][col]) > 1e-12)) return false;
        if (pivot != col)
            for (int c = 0; c < 8; ++c) std::swap(a[pivot][c], a[col][c]);
        const double inv = 1.0 / a[col][col];
        for (int c = 0; c < 8; ++c) a[col][c] *= inv;
        for (int r = 0; r < 4; ++r) {
            if (r == col || a[r][col] == 0.0) continue;
            const double f = a[r][col];
            for (int c = 0; c < 8; ++c) a[r][c] -= f * a[col][c];
        }
    }
    // out is written only after every pivot has passed, so a failure leaves it untouched and it
    // may be the matrix being inverted.
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) out.m[r][c] = static_cast<float>(a[r][c + 4]);
    return true;
}

bool OrientedBox::TestCollision(const Ray& ray) const {
    // Slabs along each axis; the ray runs from t = 0 onwards.
    const Vector3 offset = ray.point - centre;
    const float extent[3] = {extents.x, extents.y, extents.z};
    float tMin = 0.0f;
    float tMax = std::numeric_limits<float>::infinity();
    for (int i = 0; i < 3; ++i) {
        const float p = offset.Dot(axes[i]);
        const float d = ray.direction.Dot(axes[i]);
        // The ray runs parallel to this pair of faces, so dividing by d would be meaningless: it
        // misses if it starts outside them, and otherwise this axis sets no limit.
        if (std::fabs(d) < 1e-12f) {
            if (p < -extent[i] || p > extent[i]) return false;
            continue;
        }
        float t0 = (-extent[i] - p) / d;
        float t1 = (extent[i] - p) / d;
        if (t0 > t1) std::swap(t0, t1);
        // Keeps the stretch of the ray inside all slabs so far. With half extent 1, a ray from x =
        // -3 towards +x gets 2 to 4. From x = 3 it gets -4 to -2, and tMax falls below the
        // starting tMin of 0: the box lies behind. Equal bounds still pass, so a touch counts.
        tMin = std::max(tMin, t0);
        tMax = std::min(tMax, t1);
        if (tMin > tMax) return false;
    }
    return true;
}

OrientedBox OrientedBox::FromCorners(const Vector3 corners[8]) {
    OrientedBox box;
    Vector3 sum;
    for (int i = 0; i < 8; ++i) sum += corners[i];
    box.centre = sum * 0.125f;
    // From corner 0 the farthest corner is the diagonal; the three edges are
    // the pairwise orthogonal corner offsets that add up to it.
    Vector3 offsets[7];
    int far = 0;
    for (int i = 0; i < 7; ++i) {
        offsets[i] = corners[i + 1] - corners[0];
        if (offsets[i].LengthSquared() > offsets[far].LengthSquared()) far = i;
    }
    const Vector3 diagonal = offsets[far];
    const float scale = std::max(diagonal.LengthSquared(), 1e-30f);
    // The tolerance grows with the squared diagonal, so the test acts alike on small and large
    // boxes.
    auto orthogonal = [&](const Vector3& a, const Vector3& b) { return std::fabs(a.Dot(b)) <= 1e-4f * scale; };
    for (int a = 0; a < 7; ++a)
        for (int b = a + 1; b < 7; ++b)
            for (int c = b + 1; c < 7; ++c) {
                if (a == far || b == far || c == far) continue;
                const Vector3 edges[3] = {offsets[a], offsets[b], offsets[c]};
                if (!orthogonal(edges[0], edges[1]) || !orthogonal(edges[0], edges[2]) ||
                    !orthogonal(edges[1], edges[2]))
                    continue;
                // A vanished edge is orthogonal to everything, so orthogonality alone is not
                // enough. If the box is just a segment, three of the offsets are zero and pass as
                // a triple; only their sum, which misses the diagonal, rules them out.
                if ((edges[0] + edges[1] + edges[2] - diagonal).LengthSquared() > 1e-6f * scale) continue;
                float half[3];
                for (int k = 0; k < 3; ++k) {
                    const float length = std::sqrt(edges[k].LengthSquared());
                    half[k] = 0.5f * length;
                    // Order and direction of the axes follow the order of the corners, so they may
                    // form a left-handed set.
                    if (length > 0.0f) box.axes[k] = edges[k] * (1.0f / length);
                }
                box.extents = {half[0], half[1], half[2]};
                return box;
            }
    // Not a box: the axis-aligned box around the points.
    Box bounds{corners[0], corners[0]};
    for (int i = 1; i < 8; ++i) ExpandBox(corners[i], bounds);
    // Replaces the mean of the corners, which need not be the middle of their bounds. The axes
    // still have their defaults, as only a matched triple writes them.
    box.centre = (bounds.min + bounds.max) * 0.5f;
    box.extents = (bounds.max - bounds.min) * 0.5f;
    return box;
}

}  // namespace Ryn

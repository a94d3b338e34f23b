// The engine's vectors, matrices and quaternions, with its fast reciprocal
// square root. Matrices are row by row and transform row vectors: a point is
// (x, y, z, 1) times the matrix, so the translation is the fourth row.
#pragma once
#include <cstdint>

namespace Ryn {

namespace StdMath {
// 1/sqrt(s) from a table estimate and two Newton steps. Zero, negative and
// infinite inputs give 0 (a zero vector normalises to zero, not NaN); NaN
// stays NaN.
float ReciprocalSqrt(float s);
}  // namespace StdMath

struct Vector2 {
    float x = 0, y = 0;
};

struct Vector3 {
    float x = 0, y = 0, z = 0;

    Vector3() = default;
    constexpr Vector3(float ax, float ay, float az) : x(ax), y(ay), z(az) {}

    float Dot(const Vector3& o) const { return x * o.x + y * o.y + z * o.z; }
    Vector3 Cross(const Vector3& o) const { return {y * o.z - z * o.y, z * o.x - x * o.z, x * o.y - y * o.x}; }
    float LengthSquared() const { return Dot(*this); }

    // v <- v * r(v.v); a zero vector stays zero.
    void Normalize();
    // s * r(s) with s = v.v; 0 for a zero vector.
    float Length() const;
    // out <- v * r(s); returns s * r(s).
    float NormalizeInto(Vector3& out) const;

    Vector3 operator+(const Vector3& o) const { return {x + o.x, y + o.y, z + o.z}; }
    Vector3 operator-(const Vector3& o) const { return {x - o.x, y - o.y, z - o.z}; }
    Vector3 operator*(float f) const { return {x * f, y * f, z * f}; }
    Vector3& operator+=(const Vector3& o) { return *this = *this + o; }
    Vector3& operator-=(const Vector3& o) { return *this = *this - o; }
    Vector3& operator*=(float f) { return *this = *this * f; }
    bool operator==(const Vector3&) const = default;
};

struct Vector4 {
    float x = 0, y = 0, z = 0, w = 0;
};

struct Matrix3;

struct Quaternion {
    float x = 0, y = 0, z = 0, w = 1;

    // The rotation of an orthonormal 3 x 3 matrix (rows as QuaternionToMatrix3
    // gives them), normalised.
    void Set(const Matrix3& m);

    // Divides by the square root of the sum of the four squares; a zero
    // quaternion is left as it is.
    void Normalize();
};

// A plane n.p = d.
struct Plane {
    Vector3 normal;
    float d = 0;
};

struct Box {
    Vector3 min, max;
};

// Nine floats, row by row.
struct Matrix3 {
    float m[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
};

// Sixteen floats, row by row.
struct Matrix4 {
    float m[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};

    static Matrix4 Identity() { return {}; }
    // The sixteen elements given row by row.
    void Set(const float elements[16]);
    // b <- a * b.
    static void MultiplyInto(const Matrix4& a, Matrix4& b);
    Matrix4 operator*(const Matrix4& b) const;
    // out <- the inverse; false (out untouched) for a singular matrix.
    bool Invert(Matrix4& out) const;
    bool operator==(const Matrix4&) const = default;
};

// A half line: the point and the direction (unit length where callers say so).
struct Ray {
    Vector3 point;
    Vector3 direction;
};

// A box around a centre along three unit axes, with a half extent per axis.
struct OrientedBox {
    Vector3 centre;
    Vector3 axes[3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    Vector3 extents;

    // True when the ray (forward from its point) meets the box.
    bool TestCollision(const Ray& ray) const;
    // The box whose eight corners are given, in any order; a flat or empty
    // box keeps the default axes where its edges vanish.
    static OrientedBox FromCorners(const Vector3 corners[8]);
};

// (B - A) x (C - A) divided by its length when that is not 0.
Vector3 TriangleNormal(const Vector3& a, const Vector3& b, const Vector3& c);
// (B - A) x (C - A), not normalised.
Vector3 TriangleCross(const Vector3& a, const Vector3& b, const Vector3& c);
// False for a zero-area triangle: its normal cannot be formed.
bool IsTriangleValid(const Vector3& a, const Vector3& b, const Vector3& c);
// Grows the box to include the point. A NaN coordinate is passed over and a
// NaN bound gives way to the point, as fmin and fmax do; inline and without
// the library calls, since bounds walk every vertex.
inline float MinIgnoringNaN(float bound, float p) { return (p < bound || bound != bound) ? p : bound; }
inline float MaxIgnoringNaN(float bound, float p) { return (p > bound || bound != bound) ? p : bound; }
inline void ExpandBox(const Vector3& p, Box& box) {
    box.min = {MinIgnoringNaN(box.min.x, p.x), MinIgnoringNaN(box.min.y, p.y), MinIgnoringNaN(box.min.z, p.z)};
    box.max = {MaxIgnoringNaN(box.max.x, p.x), MaxIgnoringNaN(box.max.y, p.y), MaxIgnoringNaN(box.max.z, p.z)};
}

// The rotation of a unit quaternion.
Matrix3 QuaternionToMatrix3(const Quaternion& q);
// The unit quaternion of a rotation matrix (QuaternionToMatrix3 undone).
Quaternion QuaternionFromMatrix3(const Matrix3& m);
// As QuaternionToMatrix3, with a zero fourth column and fourth row (0, 0, 0, 1).
Matrix4 QuaternionToMatrix4(const Quaternion& q);

// m <- T(t) * m: row 4 += t.x row 1 + t.y row 2 + t.z row 3.
void PreTranslate(Matrix4& m, const Vector3& t);
// Rows 1, 2 and 3 multiplied by s.x, s.y and s.z.
void ScaleRows(Matrix4& m, const Vector3& s);
// (x, y, z, 1) * m = (X, Y, Z, W); the result is (X, Y, Z) / W.
Vector3 TransformPointProjective(const Vector3& p, const Matrix4& m);

}  // namespace Ryn

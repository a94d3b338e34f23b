#include "script/runtime/ValueRules.h"

#include <bit>
#include <cmath>
#include <cstdio>
#include <limits>

namespace GSRuntime {
namespace {

// Wrapping arithmetic goes through unsigned words; the conversion back is
// modular in C++20.
uint32_t U(int32_t a) { return uint32_t(a); }
int32_t S(uint32_t a) { return int32_t(a); }

constexpr int32_t kIntMin = std::numeric_limits<int32_t>::min();

bool IsPositiveZero(float a) { return std::bit_cast<uint32_t>(a) == 0; }

}  // namespace

int32_t AddInt(int32_t a, int32_t b) { return S(U(a) + U(b)); }
int32_t SubInt(int32_t a, int32_t b) { return S(U(a) - U(b)); }
int32_t MulInt(int32_t a, int32_t b) { return S(U(a) * U(b)); }
int32_t NegInt(int32_t a) { return S(0u - U(a)); }
int32_t IncInt(int32_t a) { return S(U(a) + 1u); }
int32_t DecInt(int32_t a) { return S(U(a) - 1u); }

bool DivInt(int32_t a, int32_t b, int32_t& result)
{
    if (b == 0) return false;
    result = (a == kIntMin && b == -1) ? kIntMin : a / b;
    return true;
}

bool ModInt(int32_t a, int32_t b, int32_t& result)
{
    if (b == 0) return false;
    result = (b == -1) ? 0 : a % b;
    return true;
}

int32_t CmpInt(int32_t a, int32_t b) { return a < b ? -1 : (a > b ? 1 : 0); }

int32_t AndInt(int32_t a, int32_t b) { return a & b; }
int32_t OrInt(int32_t a, int32_t b) { return a | b; }
int32_t XorInt(int32_t a, int32_t b) { return a ^ b; }
int32_t BitNot(int32_t a) { return ~a; }
int32_t Shl(int32_t a, int32_t b) { return S(U(a) << (U(b) & 31u)); }
int32_t Shr(int32_t a, int32_t b) { return S(U(a) >> (U(b) & 31u)); }

int32_t Not(int32_t a) { return a == 0 ? 1 : 0; }
// Both zeros compare equal to 0; NaN is not zero.
int32_t NotFloat(float a) { return a == 0.0f ? 1 : 0; }
int32_t ToBool(int32_t a) { return a != 0 ? 1 : 0; }

float AddFloat(float a, float b) { return a + b; }
float SubFloat(float a, float b) { return a - b; }
float MulFloat(float a, float b) { return a * b; }
float NegFloat(float a) { return std::bit_cast<float>(std::bit_cast<uint32_t>(a) ^ 0x80000000u); }
float IncFloat(float a) { return a + 1.0f; }
float DecFloat(float a) { return a - 1.0f; }

bool DivFloat(float a, float b, float& result)
{
    if (IsPositiveZero(b)) return false;
    if (b != 0.0f) {
        result = a / b;
        return true;
    }
    // -0.0 by IEEE rules, spelled out so that no division by zero is evaluated.
    if (std::isnan(a)) {
        result = a;
    } else if (a == 0.0f) {
        result = std::numeric_limits<float>::quiet_NaN();
    } else {
        result = std::signbit(a) ? std::numeric_limits<float>::infinity()
                                 : -std::numeric_limits<float>::infinity();
    }
    return true;
}

bool ModFloat(float a, float b, float& result)
{
    if (IsPositiveZero(b)) return false;
    result = std::fmod(a, b);  // NaN for -0.0, as IEEE has it
    return true;
}

int32_t CmpFloat(float a, float b)
{
    const float d = a - b;
    if (d > 0.0f) return 1;
    if (d < 0.0f) return -1;
    return 0;
}

float IntToFloat(int32_t a) { return float(a); }

int32_t FloatToInt(float a)
{
    // 2^31 is exact in a float; below it, truncation lands inside the range.
    if (!(a >= -2147483648.0f && a < 2147483648.0f)) return kIntMin;
    return int32_t(a);
}

const char* IntText(int32_t a, char (&buffer)[kNumberTextBytes])
{
    std::snprintf(buffer, sizeof buffer, "%d", a);
    return buffer;
}

const char* FloatText(float a, char (&buffer)[kNumberTextBytes])
{
    // The largest float takes 47 bytes in "%f".
    std::snprintf(buffer, sizeof buffer, "%f", double(a));
    return buffer;
}

const char* BoolText(int32_t a) { return a != 0 ? "true" : "false"; }

int32_t SetLess(int32_t compare) { return compare < 0 ? 1 : 0; }
int32_t SetGreater(int32_t compare) { return compare > 0 ? 1 : 0; }
int32_t SetLessEqual(int32_t compare) { return compare <= 0 ? 1 : 0; }
int32_t SetGreaterEqual(int32_t compare) { return compare >= 0 ? 1 : 0; }

}  // namespace GSRuntime

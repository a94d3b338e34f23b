#include "script/runtime/ValueRules.h"

#include <bit>
#include <cmath>
#include <cstdio>
#include <limits>

namespace GSRuntime {
namespace {

constexpr int32_t kIntMin = std::numeric_limits<int32_t>::min();

bool IsPositiveZero(float a) { return std::bit_cast<uint32_t>(a) == 0; }

}  // namespace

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

float NegFloat(float a) { return std::bit_cast<float>(std::bit_cast<uint32_t>(a) ^ 0x80000000u); }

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

}  // namespace GSRuntime

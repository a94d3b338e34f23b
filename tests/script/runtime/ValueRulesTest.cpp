// The value rules on their edges: wrapping, the INT_MIN / -1 pair, division
// by zero, shift counts, truth of ints and floats, the float zero signs, NaN
// and out-of-range conversions.
#include "script/runtime/ValueRules.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

namespace {

using namespace GSRuntime;

// The range is lopsided: kMin has no positive counterpart, so negating it or dividing it by -1
// wraps back to kMin.
constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
const float kInf = std::numeric_limits<float>::infinity();
const float kNaN = std::numeric_limits<float>::quiet_NaN();

// Compares floats by pattern where == cannot: 0.0f equals -0.0f, and a NaN equals nothing, itself
// included.
uint32_t Bits(float f) { return std::bit_cast<uint32_t>(f); }

struct IntCase {
    const char* what;
    int32_t (*rule)(int32_t, int32_t);
    int32_t a;
    int32_t b;
    int32_t expected;
};

TEST(ValueRulesTest, IntegerBinaryRules)
{
    // Results wrap modulo 2^32: 46341 * 46341 is 2147488281, and less 4294967296 that is
    // -2147479015. Shifts use the low five bits of the count, so 33 acts as 1, -1 as 31, -28 as 4,
    // and 32 or kMin as 0. Shr fills with zeros, not with the sign: -8 >> 1 is 0x7FFFFFFC, or
    // 2147483644.
    const IntCase cases[] = {
        {"max + 1", AddInt, kMax, 1, kMin},
        {"min + min", AddInt, kMin, kMin, 0},
        {"min - 1", SubInt, kMin, 1, kMax},
        {"0 - min", SubInt, 0, kMin, kMin},
        {"65536 * 65536", MulInt, 65536, 65536, 0},
        {"max * 2", MulInt, kMax, 2, -2},
        {"min * -1", MulInt, kMin, -1, kMin},
        {"46341 * 46341", MulInt, 46341, 46341, -2147479015},
        {"6 & 3", AndInt, 6, 3, 2},
        {"6 | 3", OrInt, 6, 3, 7},
        {"6 ^ 3", XorInt, 6, 3, 5},
        {"min ^ -1", XorInt, kMin, -1, kMax},
        {"1 << 33", Shl, 1, 33, 2},
        {"1 << 32", Shl, 1, 32, 1},
        {"1 << -1", Shl, 1, -1, kMin},
        {"-1 << 31", Shl, -1, 31, kMin},
        {"3 << min", Shl, 3, kMin, 3},
        {"-8 >> 1", Shr, -8, 1, 2147483644},
        {"-1 >> 32", Shr, -1, 32, -1},
        {"-1 >> 33", Shr, -1, 33, kMax},
        {"min >> -1", Shr, kMin, -1, 1},
        {"256 >> -28", Shr, 256, -28, 16},
        {"cmp min, 1", CmpInt, kMin, 1, -1},
        {"cmp max, -1", CmpInt, kMax, -1, 1},
        {"cmp 0, min", CmpInt, 0, kMin, 1},
        {"cmp 5, 5", CmpInt, 5, 5, 0},
        {"cmp -3, 7", CmpInt, -3, 7, -1},
    };
    for (const IntCase& c : cases) EXPECT_EQ(c.rule(c.a, c.b), c.expected) << c.what;
}

TEST(ValueRulesTest, IntegerUnaryRules)
{
    // Truth takes in the whole word and comes out as exactly 0 or 1: 2 becomes 1, and kMin, whose
    // only set bit is the sign, is true as well.
    const struct {
        const char* what;
        int32_t (*rule)(int32_t);
        int32_t a;
        int32_t expected;
    } cases[] = {
        {"-min", NegInt, kMin, kMin},
        {"-max", NegInt, kMax, kMin + 1},
        {"-0", NegInt, 0, 0},
        {"max + 1", IncInt, kMax, kMin},
        {"min - 1", DecInt, kMin, kMax},
        {"~0", BitNot, 0, -1},
        {"~min", BitNot, kMin, kMax},
        {"!0", Not, 0, 1},
        {"!-5", Not, -5, 0},
        {"!min", Not, kMin, 0},
        {"bool 0", ToBool, 0, 0},
        {"bool 2", ToBool, 2, 1},
        {"bool min", ToBool, kMin, 1},
        {"bool -1", ToBool, -1, 1},
    };
    for (const auto& c : cases) EXPECT_EQ(c.rule(c.a), c.expected) << c.what;
}

// A compare word as the condition instructions read it.
TEST(ValueRulesTest, ConditionsReadTheSignOfACompareWord)
{
    // Only the sign counts, not the size, so kMin must read like -1 and kMax like 1.
    const struct {
        int32_t compare;
        int32_t less, lessEqual, greater, greaterEqual;
    } cases[] = {
        {-1, 1, 1, 0, 0}, {0, 0, 1, 0, 1}, {1, 0, 0, 1, 1},
        {kMin, 1, 1, 0, 0}, {kMax, 0, 0, 1, 1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SetLess(c.compare), c.less) << c.compare;
        EXPECT_EQ(SetLessEqual(c.compare), c.lessEqual) << c.compare;
        EXPECT_EQ(SetGreater(c.compare), c.greater) << c.compare;
        EXPECT_EQ(SetGreaterEqual(c.compare), c.greaterEqual) << c.compare;
    }
    // The extreme pair orders the right way round, unlike a wrapped difference.
    EXPECT_EQ(SetLess(CmpInt(kMin, 1)), 1);
    // Here kMax - (-1) would wrap to kMin and read as less. Likewise kMin - 1 would wrap to kMax
    // and read as greater.
    EXPECT_EQ(SetGreater(CmpInt(kMax, -1)), 1);
}

TEST(ValueRulesTest, DivisionAndRemainder)
{
    // Quotients are cut toward zero and the remainder takes the dividend's sign, so that a =
    // quotient * b + remainder: 7 = -3 * -2 + 1 and -7 = -3 * 2 - 1. kMin / -1 would be
    // 2147483648, which does not fit; plain C++ division leaves that pair undefined, yet the rules
    // must give kMin and 0.
    const struct {
        int32_t a, b, quotient, remainder;
    } cases[] = {
        {7, -2, -3, 1},
        {-7, 2, -3, -1},
        {-7, -2, 3, -1},
        {7, 2, 3, 1},
        {kMin, -1, kMin, 0},
        {kMin, 1, kMin, 0},
        {kMax, -1, -kMax, 0},
        {kMin, 2, -1073741824, 0},
        {kMin, kMax, -1, -1},
        {0, kMin, 0, 0},
    };
    for (const auto& c : cases) {
        int32_t q = 0, r = 0;
        ASSERT_TRUE(DivInt(c.a, c.b, q)) << c.a << " / " << c.b;
        ASSERT_TRUE(ModInt(c.a, c.b, r)) << c.a << " % " << c.b;
        EXPECT_EQ(q, c.quotient) << c.a << " / " << c.b;
        EXPECT_EQ(r, c.remainder) << c.a << " % " << c.b;
    }
    // By zero the run raises: no result, the slot untouched.
    for (int32_t a : {0, 1, -1, kMin, kMax}) {
        // An arbitrary mark: it must survive both calls, which shows that a refused division does
        // not write to its result.
        int32_t result = 12345;
        EXPECT_FALSE(DivInt(a, 0, result));
        EXPECT_FALSE(ModInt(a, 0, result));
        EXPECT_EQ(result, 12345);
    }
}

// Every pair of edge values against 64-bit arithmetic cut to 32 bits.
TEST(ValueRulesTest, WrappingEqualsTheLow32BitsOfTheExactResult)
{
    // 46341 is the least int whose square passes kMax, as 46340 squared is 2147395600. The other
    // values sit at the ends of the range, around zero and at 2^16, whose square is 2^32.
    const int32_t edges[] = {kMin, kMin + 1, -65536, -2, -1, 0, 1, 2, 46341, 65536, kMax - 1, kMax};
    // Going through unsigned types makes the cut a plain modulo 2^32: 2147483648 comes out as
    // kMin. The 64-bit input is exact for each pair, the largest product being 2^62.
    auto low32 = [](int64_t v) { return int32_t(uint32_t(uint64_t(v))); };
    for (int32_t a : edges) {
        for (int32_t b : edges) {
            EXPECT_EQ(AddInt(a, b), low32(int64_t(a) + b)) << a << " + " << b;
            EXPECT_EQ(SubInt(a, b), low32(int64_t(a) - b)) << a << " - " << b;
            EXPECT_EQ(MulInt(a, b), low32(int64_t(a) * b)) << a << " * " << b;
            int32_t q = 0, r = 0;
            // Sums, differences and products with zero are checked above this line; only the
            // division rules have to skip it.
            if (b == 0) continue;
            ASSERT_TRUE(DivInt(a, b, q));
            ASSERT_TRUE(ModInt(a, b, r));
            // In 64 bits kMin / -1 is an ordinary 2147483648, and the cut turns it into kMin, so
            // the pair needs no exception here.
            EXPECT_EQ(q, low32(int64_t(a) / b)) << a << " / " << b;
            EXPECT_EQ(r, low32(int64_t(a) % b)) << a << " % " << b;
        }
    }
}

TEST(ValueRulesTest, FloatTruth)
{
    // Only the two zeros are false. The smallest denormal is still nonzero, and a NaN counts as
    // true.
    const struct {
        float a;
        int32_t notFloat;
    } cases[] = {
        {0.0f, 1},
        {-0.0f, 1},
        {std::numeric_limits<float>::denorm_min(), 0},
        {-std::numeric_limits<float>::denorm_min(), 0},
        {1.0f, 0},
        {-kInf, 0},
        {kNaN, 0},
    };
    for (const auto& c : cases) EXPECT_EQ(NotFloat(c.a), c.notFloat) << c.a;
}

TEST(ValueRulesTest, FloatArithmeticIsSinglePrecision)
{
    // From 2^24 on, neighbouring floats are 2 apart. 16777217 lies halfway between two of them and
    // rounds to the even one, so adding 1 changes nothing; IncFloat and DecFloat stop there too.
    EXPECT_EQ(AddFloat(16777216.0f, 1.0f), 16777216.0f);
    EXPECT_EQ(IncFloat(16777216.0f), 16777216.0f);
    EXPECT_EQ(DecFloat(-16777216.0f), -16777216.0f);
    EXPECT_EQ(SubFloat(1.0f, 0.25f), 0.75f);
    // The exact product, 1e60, is past the largest float and becomes infinity.
    EXPECT_EQ(MulFloat(1e30f, 1e30f), kInf);
    EXPECT_EQ(MulFloat(3.0f, -0.5f), -1.5f);
    EXPECT_TRUE(std::isnan(MulFloat(kInf, 0.0f)));
    // Negation reverses the sign bit, zeros and NaN too.
    EXPECT_EQ(Bits(NegFloat(0.0f)), 0x80000000u);
    // Computing 0 - x would not do: for 0.0f it gives +0, where the rule must give -0.
    EXPECT_EQ(Bits(NegFloat(-0.0f)), 0x00000000u);
    // The NaN's low bits must come through unchanged, which only a comparison of patterns can
    // show.
    EXPECT_EQ(Bits(NegFloat(std::bit_cast<float>(0x7FC00001u))), 0xFFC00001u);
    EXPECT_EQ(NegFloat(2.5f), -2.5f);
}

TEST(ValueRulesTest, FloatDivisionAndRemainder)
{
    const float kDenorm = std::numeric_limits<float>::denorm_min();
    // A divisor of -0 is not refused: it divides by the IEEE rules, giving an infinity of the
    // opposite sign, or NaN for 0 / -0. The float remainder takes the dividend's sign like the int
    // one: -7.5 = 3 * -2 - 1.5. An infinite divisor leaves a finite dividend as it is.
    const struct {
        const char* what;
        bool (*rule)(float, float, float&);
        float a, b;
        float expected;  // NaN: any NaN
    } cases[] = {
        {"7 / 2", DivFloat, 7.0f, 2.0f, 3.5f},
        {"1 / -0", DivFloat, 1.0f, -0.0f, -kInf},
        {"-1 / -0", DivFloat, -1.0f, -0.0f, kInf},
        {"inf / -0", DivFloat, kInf, -0.0f, -kInf},
        {"0 / -0", DivFloat, 0.0f, -0.0f, kNaN},
        {"NaN / -0", DivFloat, kNaN, -0.0f, kNaN},
        {"1 / denorm", DivFloat, 1.0f, kDenorm, kInf},
        {"1 / inf", DivFloat, 1.0f, kInf, 0.0f},
        {"7 fmod 2.5", ModFloat, 7.0f, 2.5f, 2.0f},
        {"-7 fmod 2", ModFloat, -7.0f, 2.0f, -1.0f},
        {"7 fmod -2", ModFloat, 7.0f, -2.0f, 1.0f},
        {"-7.5 fmod -2", ModFloat, -7.5f, -2.0f, -1.5f},
        {"1 fmod -0", ModFloat, 1.0f, -0.0f, kNaN},
        {"inf fmod 2", ModFloat, kInf, 2.0f, kNaN},
        {"1 fmod inf", ModFloat, 1.0f, kInf, 1.0f},
    };
    for (const auto& c : cases) {
        float result = 0.0f;
        ASSERT_TRUE(c.rule(c.a, c.b, result)) << c.what;
        // NaN is unequal to itself, so an expected NaN needs its own test.
        if (std::isnan(c.expected))
            EXPECT_TRUE(std::isnan(result)) << c.what << " gave " << result;
        else
            EXPECT_EQ(result, c.expected) << c.what;
    }
    // Only a divisor of all-zero bits raises, whatever the dividend.
    for (float a : {1.0f, 0.0f, -0.0f, kInf, kNaN}) {
        float result = 42.0f;
        // A test of b == 0.0f would also catch -0, which the table above expects to divide; the
        // two zeros differ only in the sign bit.
        EXPECT_FALSE(DivFloat(a, 0.0f, result)) << a;
        EXPECT_FALSE(ModFloat(a, 0.0f, result)) << a;
        EXPECT_EQ(result, 42.0f);
    }
}

TEST(ValueRulesTest, FloatCompareIsTheSignOfTheDifference)
{
    // A NaN on either side gives 0, the same word as for equal values, and SetLessEqual and
    // SetGreaterEqual both turn 0 into 1. Equal infinities give 0 as well, though their difference
    // is NaN. The difference of the two largest opposite floats overflows to infinity but keeps
    // its sign, hence 1.
    const struct {
        float a, b;
        int32_t expected;
    } cases[] = {
        {1.0f, 2.0f, -1},
        {2.0f, 1.0f, 1},
        {0.0f, -0.0f, 0},
        {-0.0f, 0.0f, 0},
        {kNaN, 1.0f, 0},
        {1.0f, kNaN, 0},
        {kInf, kInf, 0},
        {-kInf, kInf, -1},
        {std::numeric_limits<float>::max(), -std::numeric_limits<float>::max(), 1},
        {std::numeric_limits<float>::denorm_min(), 0.0f, 1},
    };
    for (const auto& c : cases) EXPECT_EQ(CmpFloat(c.a, c.b), c.expected) << c.a << " cmp " << c.b;
}

TEST(ValueRulesTest, Conversions)
{
    // Above 2^24 odd ints fall between two floats: 16777217 goes down to 16777216, while 16777219
    // goes up to 16777220. kMax rounds up to 2^31, so converting it back with FloatToInt gives
    // kMin, not kMax.
    const struct {
        int32_t a;
        float expected;
    } toFloat[] = {
        {16777217, 16777216.0f},
        {16777219, 16777220.0f},  // a tie goes to the even neighbour
        {-16777217, -16777216.0f},
        {kMax, 2147483648.0f},
        {kMin, -2147483648.0f},
        {-1, -1.0f},
    };
    for (const auto& c : toFloat) EXPECT_EQ(IntToFloat(c.a), c.expected) << c.a;

    // Fractions are cut toward zero. Values outside the int range, infinities and NaN all give
    // kMin, whatever their sign; a plain C++ cast is undefined for them. -2147483648.0f is in
    // range and converts exactly, so a result of kMin does not by itself mean a failed conversion.
    const struct {
        float a;
        int32_t expected;
    } toInt[] = {
        {3.9f, 3},
        {-3.9f, -3},
        {-0.5f, 0},
        {-0.0f, 0},
        {2147483520.0f, 2147483520},  // the greatest float below 2^31
        {-2147483648.0f, kMin},
        {2147483648.0f, kMin},
        {3e9f, kMin},
        {-3e9f, kMin},
        {kInf, kMin},
        {-kInf, kMin},
        {kNaN, kMin},
        {-kNaN, kMin},
    };
    for (const auto& c : toInt) EXPECT_EQ(FloatToInt(c.a), c.expected) << c.a;
}

}  // namespace

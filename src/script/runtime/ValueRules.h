// The value rules of the arithmetic, compare and conversion instructions as
// plain functions: the interpreter runs them and constant folding calls the
// same ones, so a folded constant always equals what the run would give.
// Nothing here has undefined behaviour for any input.
#pragma once
#include <cstddef>
#include <cstdint>

namespace GSRuntime {

// Integers: 32-bit two's complement, wrapping through unsigned words (the
// conversion back is modular in C++20). The one-line rules are inline: the
// interpreter runs them per instruction.
inline int32_t AddInt(int32_t a, int32_t b) { return int32_t(uint32_t(a) + uint32_t(b)); }
inline int32_t SubInt(int32_t a, int32_t b) { return int32_t(uint32_t(a) - uint32_t(b)); }
inline int32_t MulInt(int32_t a, int32_t b) { return int32_t(uint32_t(a) * uint32_t(b)); }
inline int32_t NegInt(int32_t a) { return int32_t(0u - uint32_t(a)); }
inline int32_t IncInt(int32_t a) { return int32_t(uint32_t(a) + 1u); }
inline int32_t DecInt(int32_t a) { return int32_t(uint32_t(a) - 1u); }
// False when the run raises (divisor 0); -2147483648 / -1 is -2147483648 and
// -2147483648 % -1 is 0.
bool DivInt(int32_t a, int32_t b, int32_t& result);
bool ModInt(int32_t a, int32_t b, int32_t& result);
// -1, 0 or 1.
inline int32_t CmpInt(int32_t a, int32_t b) { return a < b ? -1 : (a > b ? 1 : 0); }

inline int32_t AndInt(int32_t a, int32_t b) { return a & b; }
inline int32_t OrInt(int32_t a, int32_t b) { return a | b; }
inline int32_t XorInt(int32_t a, int32_t b) { return a ^ b; }
inline int32_t BitNot(int32_t a) { return ~a; }
// Shift counts are taken mod 32; ">>" is logical (zero bits enter).
inline int32_t Shl(int32_t a, int32_t b) { return int32_t(uint32_t(a) << (uint32_t(b) & 31u)); }
inline int32_t Shr(int32_t a, int32_t b) { return int32_t(uint32_t(a) >> (uint32_t(b) & 31u)); }

// Truth: 1 when the word is 0 / not 0. NotFloat counts -0.0 as zero too.
inline int32_t Not(int32_t a) { return a == 0 ? 1 : 0; }
// Both zeros compare equal to 0; NaN is not zero.
inline int32_t NotFloat(float a) { return a == 0.0f ? 1 : 0; }
inline int32_t ToBool(int32_t a) { return a != 0 ? 1 : 0; }

// Floats: single precision.
inline float AddFloat(float a, float b) { return a + b; }
inline float SubFloat(float a, float b) { return a - b; }
inline float MulFloat(float a, float b) { return a * b; }
float NegFloat(float a);
inline float IncFloat(float a) { return a + 1.0f; }
inline float DecFloat(float a) { return a - 1.0f; }
// False when the run raises: a divisor whose bits are all zero (+0.0).
bool DivFloat(float a, float b, float& result);
bool ModFloat(float a, float b, float& result);
// 1 when a - b > 0, -1 when < 0, else 0 (also unordered).
int32_t CmpFloat(float a, float b);

// Conversions.
float IntToFloat(int32_t a);
// Truncated toward zero; NaN and values outside the int range give -2147483648.
int32_t FloatToInt(float a);

// The texts of the to-string instructions: "%d", "%f" of the float widened
// to double, "true"/"false" for any word. The buffer holds every result.
constexpr std::size_t kNumberTextBytes = 64;
const char* IntText(int32_t a, char (&buffer)[kNumberTextBytes]);
const char* FloatText(float a, char (&buffer)[kNumberTextBytes]);
const char* BoolText(int32_t a);

// The condition instructions read a compare result.
inline int32_t SetLess(int32_t compare) { return compare < 0 ? 1 : 0; }
inline int32_t SetGreater(int32_t compare) { return compare > 0 ? 1 : 0; }
inline int32_t SetLessEqual(int32_t compare) { return compare <= 0 ? 1 : 0; }
inline int32_t SetGreaterEqual(int32_t compare) { return compare >= 0 ? 1 : 0; }

}  // namespace GSRuntime

/*
 * Implements the string and math natives on top of the script stack: each body reads its arguments
 * from parameter 1 on and pushes its result, if it has one. The trimming, case and unpacking
 * natives change the script's string in place through SetText, so every holder of that string
 * object sees the new text. Unpack serves the three unpacking natives, and DrawUnit turns
 * NextRandom's state into a fraction for both Rand natives. The generator's state is one global
 * that registering Math reseeds.
 */
#include "script/runtime/StrMathNatives.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <string>
#include <string_view>

#include "ryn/Alloc.h"
#include "ryn/String.h"
#include "script/runtime/GSArray.h"
#include "script/runtime/GSMachine.h"
#include "script/runtime/GSNative.h"
#include "script/runtime/GSStack.h"
#include "script/runtime/GSString.h"

namespace GSRuntime {
namespace {

int32_t g_seed = 1;

// Blank, tab, carriage return, line feed, vertical tab.
constexpr std::string_view kDefaultSet(" \t\r\n\v", 5);

// 1/65535 nearest in single precision, scaling a draw's remainder to [0, 1).
const float kUnit = float(1.0L / 65535.0L);

GSString* StringParam(GSStack* stack, int32_t i) { return GSString::Of(WordReference(stack->GetParam(i))); }

// Texts are zero-terminated: a NUL inside ends them.
std::string_view Text(const GSString* string) { return string ? std::string_view(string->Text().c_str()) : ""; }

std::string_view SetParam(GSStack* stack, int32_t i) {
    // A null set and an empty one both select the default blanks, so a script can pass either to
    // mean whitespace.
    const std::string_view set = Text(StringParam(stack, i));
    return set.empty() ? kDefaultSet : set;
}

// atoi, but clamped to int instead of wrapping.
int32_t ParseInt(std::string_view text) {
    const std::string copy(text);
    // strtoll skips leading whitespace and stops at the first character that is no digit: "12ab"
    // gives 12 and "abc" 0. It saturates at its own limits, so longer digit strings still reach
    // the clamps below; "3000000000" gives 2147483647.
    const long long value = std::strtoll(copy.c_str(), nullptr, 10);
    if (value > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
    if (value < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
    return int32_t(value);
}

// atof as a float; beyond the float range it is an infinity.
float ParseFloat(std::string_view text) {
    const std::string copy(text);
    const double value = std::strtod(copy.c_str(), nullptr);
    // Tested before the cast, because converting a double outside the float range is undefined.
    // "1e39" becomes infinity, while a NaN fails both tests and passes through the cast.
    if (value > FLT_MAX) return std::numeric_limits<float>::infinity();
    if (value < -FLT_MAX) return -std::numeric_limits<float>::infinity();
    return float(value);
}

// The first token of s off its front: s keeps what follows from the
// separator on. Null for a null s.
bool Unpack(GSStack* stack, std::string& token) {
    GSString* s = StringParam(stack, 1);
    if (!s) return false;
    const std::string_view text = Text(s);
    // From " 12 abc" the first call takes "12" and leaves " abc"; the next takes "abc" and leaves
    // nothing. With no token left, start and end both become the size, so the token is empty and
    // the call still succeeds.
    std::size_t start = text.find_first_not_of(kDefaultSet);
    if (start == std::string_view::npos) start = text.size();
    std::size_t end = text.find_first_of(kDefaultSet, start);
    if (end == std::string_view::npos) end = text.size();
    // The token is copied out first, since the view may no longer hold once SetText has changed
    // the string.
    token.assign(text.substr(start, end - start));
    s->SetText(text.substr(end));
    return true;
}

void TrimLeft(GSContext*, GSStack* stack) {
    GSString* s = StringParam(stack, 1);
    const std::string_view text = Text(s);
    if (text.empty()) return;
    // When every character is in the set nothing is found, and the string becomes empty.
    const std::size_t start = text.find_first_not_of(SetParam(stack, 2));
    s->SetText(start == std::string_view::npos ? std::string_view() : text.substr(start));
}

void TrimRight(GSContext*, GSStack* stack) {
    GSString* s = StringParam(stack, 1);
    const std::string_view text = Text(s);
    if (text.empty()) return;
    const std::size_t last = text.find_last_not_of(SetParam(stack, 2));
    // last is the index of the last character kept, hence the + 1: "ab" with two blanks behind it
    // has last 1 and keeps 2 characters.
    s->SetText(last == std::string_view::npos ? std::string_view() : text.substr(0, last + 1));
}

void ToInt(GSContext*, GSStack* stack) { stack->PushInt(ParseInt(Text(StringParam(stack, 1)))); }

void ToFloat(GSContext*, GSStack* stack) { stack->PushFloat(ParseFloat(Text(StringParam(stack, 1)))); }

void ToUpper(GSContext*, GSStack* stack) {
    GSString* s = StringParam(stack, 1);
    // Text would accept a null, but there is no string to write the result back to.
    if (!s) return;
    Ryn::AnsiString text(Text(s));
    s->SetText(text.ToUpper().View());
}

void ToLower(GSContext*, GSStack* stack) {
    GSString* s = StringParam(stack, 1);
    if (!s) return;
    Ryn::AnsiString text(Text(s));
    s->SetText(text.ToLower().View());
}

// Each run of characters outside the set, in order, as a new string of the
// calling context in a new array; s is not changed. A null s gives an empty array.
void Tokens(GSContext* context, GSStack* stack) {
    GSArray* tokens = GSArray::Make(context, GSArray::kReferences);
    if (!tokens) {
        stack->PushWord(0);
        return;
    }
    if (GSString* s = StringParam(stack, 1)) {
        const std::string text(Text(s));
        const std::string_view set = SetParam(stack, 2);
        int32_t index = 0;
        for (std::size_t start = text.find_first_not_of(set); start != std::string::npos;
             start = text.find_first_not_of(set, start)) {
            // npos is the largest size_t, so min turns "no separator left" into the end of the
            // text. With "," as the set, "a,,b" gives "a" and "b": the search for the next start
            // skips the whole run of separators, so no empty token arises. If a token cannot be
            // made or stored, the array is returned with those before it.
            const std::size_t end = std::min(text.find_first_of(set, start), text.size());
            GSString* token = GSString::Make(context, std::string_view(text).substr(start, end - start));
            // Its count moves into the array.
            if (!token || !tokens->SetObjectElement(index++, token->GetScriptReference(), false, nullptr)) break;
            start = end;
        }
    }
    stack->PushWord(reinterpret_cast<GSWord>(tokens->GetScriptReference()));
}

void UnpackInt(GSContext*, GSStack* stack) {
    std::string token;
    // The token is removed from the string even when it is no number, in which case the result is
    // 0.
    stack->PushInt(Unpack(stack, token) ? ParseInt(token) : 0);
}

void UnpackFloat(GSContext*, GSStack* stack) {
    std::string token;
    stack->PushFloat(Unpack(stack, token) ? ParseFloat(token) : 0.0f);
}

void UnpackString(GSContext* context, GSStack* stack) {
    std::string token;
    // A string with no tokens left gives an empty string; only a null one gives null.
    if (Unpack(stack, token)) {
        stack->PushString(context, token.c_str());
    } else {
        stack->PushWord(0);
    }
}

void Find(GSContext*, GSStack* stack) {
    const GSString* s = StringParam(stack, 1);
    const GSString* sub = StringParam(stack, 2);
    const int32_t start = WordInt(stack->GetParam(3));
    const std::string_view text = Text(s);
    // A start equal to the length is allowed: an empty sub is then found at the end, so "abc"
    // searched for "" from 3 gives 3. Searching "abcabc" for "bc" from 2 gives 4, an index into
    // the whole text.
    if (!s || !sub || start < 0 || std::size_t(start) > text.size()) {
        stack->PushInt(-1);
        return;
    }
    const std::size_t at = text.find(Text(sub), std::size_t(start));
    stack->PushInt(at == std::string_view::npos ? -1 : int32_t(at));
}

// A draw's remainder, 0 ... 65534.
float DrawUnit() { return float(std::abs(NextRandom()) % 65535) * kUnit; }

void RandFloat(GSContext*, GSStack* stack) {
    const float a = WordFloat(stack->GetParam(1));
    const float b = WordFloat(stack->GetParam(2));
    // The bounds may come in either order; a draw of 0 gives a.
    stack->PushFloat(a + DrawUnit() * (b - a));
}

void RandInt(GSContext*, GSStack* stack) {
    const int64_t a = WordInt(stack->GetParam(1));
    const int64_t b = WordInt(stack->GetParam(2));
    // The span in 64 bits: b - a overflows int for far-apart bounds.
    const float span = float(b - a);
    // After seed 1 the state is 31415822, its remainder 24557 and the fraction about 0.3747, so
    // bounds 0 and 10 give 3. Bounds 10 and 0 give 10 - 3 = 7. The fraction stays below 1, so b
    // comes up only when it equals a, and a wide span yields at most 65535 different values.
    const int64_t value = a + int64_t(DrawUnit() * span);
    stack->PushInt(int32_t(std::clamp<int64_t>(value, std::min(a, b), std::max(a, b))));
}

void Sqrt(GSContext*, GSStack* stack) { stack->PushFloat(std::sqrt(WordFloat(stack->GetParam(1)))); }

void Add(GSMachine& machine, const Ryn::PString& cls, const char* signature, GSCNativeFunction::Function body) {
    machine.AddNative(Ryn::Alloc::New<GSCNativeFunction>(cls, Ryn::PString(signature), body));
}

}  // namespace

int32_t RandomSeed() { return g_seed; }

// Any value is accepted and stored as it is; setting the same seed again repeats the same draws.
void SetRandomSeed(int32_t seed) { g_seed = seed; }

int32_t NextRandom() {
    // seed * 31415821 + 1 modulo 10^8, the product split so that no step
    // overflows 32 bits.
    constexpr int32_t m = 100000000, m1 = 10000, b = 31415821;
    // With seed 1, p1 is 0, p0 1, q1 3141 and q0 5821, so the product is 3141 * 10000 + 5821 =
    // 31415821 and the new state 31415822. The p1 * q1 term is left out because it is a multiple
    // of m.
    const int32_t p1 = g_seed / m1, p0 = g_seed % m1, q1 = b / m1, q0 = b % m1;
    const int32_t product = (((p0 * q1 + p1 * q0) % m1) * m1 + p0 * q0) % m;
    g_seed = (product + 1) % m;
    return g_seed;
}

void RegisterMathNatives(GSMachine& machine) {
    // Registering Math again, for another machine too, restarts the shared generator and discards
    // a seed set earlier.
    SetRandomSeed(int32_t(uint32_t(std::time(nullptr))));
    const Ryn::PString math("Math");
    Add(machine, math, "$float@Math::Rand(float,float)", &RandFloat);
    Add(machine, math, "$int@Math::Rand(int,int)", &RandInt);
    Add(machine, math, "$float@Math::Sqrt(float)", &Sqrt);
}

void RegisterStrNatives(GSMachine& machine) {
    const Ryn::PString str("Str");
    // The signature's return type must match what the body pushes: the $void natives push nothing,
    // the others one result on every path, null and failed input included.
    Add(machine, str, "$void@Str::TrimLeft(string,string)", &TrimLeft);
    Add(machine, str, "$void@Str::TrimRight(string,string)", &TrimRight);
    Add(machine, str, "$int@Str::ToInt(string)", &ToInt);
    Add(machine, str, "$float@Str::ToFloat(string)", &ToFloat);
    Add(machine, str, "$void@Str::ToUpper(string)", &ToUpper);
    Add(machine, str, "$void@Str::ToLower(string)", &ToLower);
    Add(machine, str, "$string[]@Str::Tokens(string,string)", &Tokens);
    Add(machine, str, "$int@Str::UnpackInt(string)", &UnpackInt);
    Add(machine, str, "$float@Str::UnpackFloat(string)", &UnpackFloat);
    Add(machine, str, "$string@Str::UnpackString(string)", &UnpackString);
    Add(machine, str, "$int@Str::Find(string,string,int)", &Find);
}

}  // namespace GSRuntime

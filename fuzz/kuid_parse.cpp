// libFuzzer target for the KUID text parser: any text gives the null KUID or a
// valid one, strict agrees with lenient whenever it accepts, and the tag text
// of a parsed KUID reads back to the same KUID in both modes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "soup/KUID.h"

namespace {

void Require(bool condition) {
    if (!condition) std::abort();
}

void CheckParsed(const KUID& k) {
    if (k == NullKUID) return;
    Require(k.IsValid());
    Ryn::PString tag = k.ToTagString();
    Require(KUID::Parse(tag.c_str(), false) == k);
    Require(KUID::Parse(tag.c_str(), true) == k);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Exact-size copy with its NUL, so a read past the end is caught.
    std::unique_ptr<char[]> text(new char[size + 1]);
    if (size) std::memcpy(text.get(), data, size);
    text[size] = '\0';

    KUID lenient = KUID::Parse(text.get(), false);
    KUID strict = KUID::Parse(text.get(), true);
    CheckParsed(lenient);
    CheckParsed(strict);
    // Strict only adds checks in front of the same reading.
    if (strict != NullKUID) Require(strict == lenient);
    return 0;
}

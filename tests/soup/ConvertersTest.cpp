// Value converters: the number test, each converter's rule, chaining through
// text, the search order of the list, and reads bounded by a value's size.
#include "soup/Converters.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "soup/SoupPtr.h"
#include "support/Bytes.h"

namespace {

MPPtr<ACSRawDataCore> CoreOf(const Bytes& bytes) {
    return ACSRawDataCore::CreateCopy(uint32_t(bytes.size()), bytes.data());
}

// Text with its NUL.
MPPtr<ACSRawDataCore> Text(const char* text) { return ACSRawDataCore::CreateCopy(uint32_t(std::strlen(text) + 1), text); }

// A heap block of exactly the text's bytes, no NUL: a read past it is a
// heap overflow in the sanitizer build.
MPPtr<ACSRawDataCore> TextWithoutNul(const char* text) {
    const uint32_t n = uint32_t(std::strlen(text));
    uint8_t* bytes = new uint8_t[n];
    std::memcpy(bytes, text, n);
    return ACSRawDataCore::Create(n, bytes);
}

Bytes BytesOf(const MPPtr<ACSRawDataCore>& core) {
    if (!core) return Bytes();
    return Bytes(core->Data(), core->Data() + core->Size());
}

Bytes Convert(int32_t from, const MPPtr<ACSRawDataCore>& input, int32_t to) {
    return BytesOf(ACSConverter::Convert(from, input, to));
}

Bytes TextBytesWithNul(const char* text) { return Bytes(text, text + std::strlen(text) + 1); }

TEST(IsNumberText, Table) {
    struct Case {
        const char* text;
        bool number;
    } cases[] = {
        {"12", true},      {"-12", true},     {"1.5", true},      {".5", true},         {"5.", true},
        {"1.5e+3", true},  {"1.5e-3", true},  {"-.5", true},      {"0", true},          {"12  ", true},
        {"12\t", true},    {"1.e+5", true},   {"  ", true},       {"-  ", true},        {".", true},
        {"1e5", false},    {"1e+5", false},   {"+1", false},      {" 1", false},        {"1,2", false},
        {"", false},       {"-", false},      {"1.5E+3", false},  {"1.5e3", false},     {"1.5e+", false},
        {"1.5e+ ", false}, {"1.5e-x", false}, {"1.5e+3.0", false}, {"1.5e+3e+1", false}, {"1.2.3", false},
        {"12 3", false},   {"--1", false},    {"1-", false},      {"abc", false},       {"\t1", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(IsNumberText(c.text, std::strlen(c.text) + 1), c.number);
    }
    EXPECT_FALSE(IsNumberText(nullptr, 0));
}

TEST(IsNumberText, StopsAtTheSizeAndAtTheNul) {
    EXPECT_TRUE(IsNumberText("12x", 2));
    EXPECT_FALSE(IsNumberText("12x", 3));
    EXPECT_TRUE(IsNumberText("12\0x", 5));
    EXPECT_FALSE(IsNumberText("12", 0));
    EXPECT_FALSE(IsNumberText("-5", 1));   // only the '-' is inside
    EXPECT_FALSE(IsNumberText("1.5e+3", 5));  // the exponent's digit is outside
}

TEST(Convert, SameTypeSharesTheCore) {
    for (int32_t type : {kTagNone, kTagContainer, kTagRaw, kTagFloats, kTagText, kTagText5, kTagInts, kTagKUID}) {
        SCOPED_TRACE(type);
        MPPtr<ACSRawDataCore> core = Text("12");
        MPPtr<ACSRawDataCore> out = ACSConverter::Convert(type, core, type);
        EXPECT_EQ(out.Get(), core.Get());
        EXPECT_EQ(core->GetRefCount(), 2);
    }
}

TEST(Convert, TypesWithoutConvertersGiveNull) {
    struct Case {
        int32_t from;
        int32_t to;
    } cases[] = {
        {kTagRaw, kTagText},       {kTagRaw, kTagInts},       {kTagRaw, kTagFloats}, {kTagRaw, kTagKUID},
        {kTagContainer, kTagText}, {kTagText5, kTagText},     {kTagText5, kTagInts}, {kTagNone, kTagText},
        {kTagNone, kTagInts},      {kTagText, kTagRaw},       {kTagInts, kTagRaw},   {kTagText, kTagContainer},
        {kTagText, kTagText5},     {kTagText, kTagNone},      {99, kTagText},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.from) + " to " + std::to_string(c.to));
        EXPECT_FALSE(ACSConverter::Convert(c.from, Text("12"), c.to));
    }
}

TEST(Convert, NumbersToText) {
    struct Case {
        const char* what;
        int32_t from;
        Bytes input;
        const char* text;  // null: no result
    } cases[] = {
        {"int list", kTagInts, Hex("01000000 02000000 03000000"), "1,2,3"},
        {"negative int", kTagInts, Hex("FEFFFFFF"), "-2"},
        {"int extremes", kTagInts, Hex("00000080 FFFFFF7F"), "-2147483648,2147483647"},
        {"no ints", kTagInts, Bytes(), nullptr},
        {"int, part value left out", kTagInts, Hex("07000000 0809"), "7"},
        {"part of an int", kTagInts, Hex("070000"), nullptr},
        {"0.1", kTagFloats, Hex("CDCCCC3D"), "0.1"},
        {"2.5", kTagFloats, Hex("00002040"), "2.5"},
        {"1000000", kTagFloats, Hex("00247449"), "1e+06"},
        {"float list", kTagFloats, Hex("0000C03F 000000C0"), "1.5,-2"},
        {"float, part value left out", kTagFloats, Hex("0000C03F 00"), "1.5"},
        {"part of a float", kTagFloats, Hex("0000C0"), nullptr},
        {"no floats", kTagFloats, Bytes(), nullptr},
        {"kuid 5:10", kTagKUID, Hex("05000000 0A000000"), "<kuid:5:10>"},
        {"kuid -5:10", kTagKUID, Hex("FBFFFFFF 0A000000"), "<kuid:-5:10>"},
        {"kuid2", kTagKUID, Hex("05000006 0A000000"), "<kuid2:5:10:3>"},
        {"null kuid", kTagKUID, Hex("FFFFFFFF FFFFFFFF"), "<NULL>"},
        {"kuid of 7 bytes", kTagKUID, Hex("05000000 0A0000"), nullptr},
        {"kuid of 4 bytes", kTagKUID, Hex("05000000"), nullptr},
        {"no kuid", kTagKUID, Bytes(), nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Exact-size heap copies: reading past a value shows in the sanitizer build.
        EXPECT_EQ(Convert(c.from, CoreOf(c.input), kTagText), c.text ? TextBytesWithNul(c.text) : Bytes());
        // A node's owned text, which skips the cores, is the same text.
        SoupPtr soup;
        soup.EnsureSoup();
        EXPECT_EQ(SoupPtr::TextOfNode(soup.GetRoot()->CreateTag(c.from, CoreOf(c.input))).View(),
                  c.text ? c.text : "");
    }
}

TEST(Convert, TextToNumbers) {
    struct Case {
        const char* text;
        int32_t to;
        Bytes expected;  // empty: no result
    } cases[] = {
        {"12", kTagInts, Hex("0C000000")},
        {"-12", kTagInts, Hex("F4FFFFFF")},
        {"1.5", kTagInts, Hex("01000000")},
        {"1.5e+3", kTagInts, Hex("01000000")},
        {"12  ", kTagInts, Hex("0C000000")},
        {"  ", kTagInts, Hex("00000000")},  // a number by the rule, but nothing to read
        {"-", kTagInts, Bytes()},
        {"1,2,3", kTagInts, Bytes()},
        {"1e+06", kTagInts, Bytes()},
        {"abc", kTagInts, Bytes()},
        {"", kTagInts, Bytes()},
        {"2.5", kTagFloats, Hex("00002040")},
        {"1.5e+3", kTagFloats, Hex("0080BB44")},
        {"-.5", kTagFloats, Hex("000000BF")},
        {".", kTagFloats, Hex("00000000")},
        {"1,2", kTagFloats, Bytes()},
        {"1e5", kTagFloats, Bytes()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " to " + std::to_string(c.to));
        EXPECT_EQ(Convert(kTagText, Text(c.text), c.to), c.expected);
    }
}

TEST(Convert, TextToKUID) {
    struct Case {
        const char* text;
        Bytes expected;
    } cases[] = {
        {"<kuid:5:10>", Hex("05000000 0A000000")},
        {"<kuid:-5:10>", Hex("FBFFFFFF 0A000000")},
        {"<kuid2:5:10:3>", Hex("05000006 0A000000")},
        {"5:10", Hex("05000000 0A000000")},  // lenient
        {"hello", Hex("FFFFFFFF FFFFFFFF")},  // unreadable: the null KUID
        {"", Hex("FFFFFFFF FFFFFFFF")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(Convert(kTagText, Text(c.text), kTagKUID), c.expected);
    }
    // Without bytes: the null KUID too.
    EXPECT_EQ(Convert(kTagText, nullptr, kTagKUID), Hex("FFFFFFFF FFFFFFFF"));
}

TEST(Convert, InputWithoutBytes) {
    EXPECT_FALSE(ACSConverter::Convert(kTagText, nullptr, kTagInts));
    EXPECT_FALSE(ACSConverter::Convert(kTagText, nullptr, kTagFloats));
    EXPECT_FALSE(ACSConverter::Convert(kTagInts, nullptr, kTagText));
    EXPECT_FALSE(ACSConverter::Convert(kTagFloats, nullptr, kTagText));
    EXPECT_FALSE(ACSConverter::Convert(kTagKUID, nullptr, kTagText));
    EXPECT_FALSE(ACSConverter::Convert(kTagInts, nullptr, kTagFloats));
}

// Pairs without a direct converter go through text.
TEST(Convert, TwoStepsThroughText) {
    struct Case {
        const char* what;
        int32_t from;
        Bytes input;
        int32_t to;
        Bytes expected;
    } cases[] = {
        {"float 2.5 to int", kTagFloats, Hex("00002040"), kTagInts, Hex("02000000")},
        {"float 1000000 to int", kTagFloats, Hex("00247449"), kTagInts, Bytes()},
        {"float list to int", kTagFloats, Hex("0000C03F 000000C0"), kTagInts, Bytes()},
        {"int 7 to float", kTagInts, Hex("07000000"), kTagFloats, Hex("0000E040")},
        {"int list to float", kTagInts, Hex("01000000 02000000"), kTagFloats, Bytes()},
        {"int 7 to KUID", kTagInts, Hex("07000000"), kTagKUID, Hex("FFFFFFFF 07000000")},
        {"KUID to int", kTagKUID, Hex("05000000 0A000000"), kTagInts, Bytes()},
        {"KUID to float", kTagKUID, Hex("05000000 0A000000"), kTagFloats, Bytes()},
        {"float 3 to KUID", kTagFloats, Hex("00004040"), kTagKUID, Hex("FFFFFFFF 03000000")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Convert(c.from, CoreOf(c.input), c.to), c.expected);
    }
}

TEST(Convert, OutputsOwnFreshBytes) {
    MPPtr<ACSRawDataCore> input = Text("12");
    MPPtr<ACSRawDataCore> out = ACSConverter::Convert(kTagText, input, kTagInts);
    ASSERT_TRUE(out);
    EXPECT_NE(out.Get(), input.Get());
    EXPECT_EQ(out->GetRefCount(), 1);
    EXPECT_EQ(input->GetRefCount(), 1);  // the converter kept no reference
    input.Release();
    EXPECT_EQ(BytesOf(out), Hex("0C000000"));
}

// A text payload without its NUL is read only up to its size.
TEST(Convert, TextWithoutNulIsReadUpToItsSize) {
    EXPECT_EQ(Convert(kTagText, TextWithoutNul("12"), kTagInts), Hex("0C000000"));
    EXPECT_EQ(Convert(kTagText, TextWithoutNul("2.5"), kTagFloats), Hex("00002040"));
    EXPECT_EQ(Convert(kTagText, TextWithoutNul("<kuid:5:10>"), kTagKUID), Hex("05000000 0A000000"));
    EXPECT_EQ(Convert(kTagText, TextWithoutNul("1,2"), kTagInts), Bytes());

    // A borrowed window onto a longer text sees only its own bytes.
    const char longer[] = "123";
    MPPtr<ACSChunk> owner = MakeMP<ACSChunk>();
    MPPtr<ACSRawDataCore> window =
        ACSRawDataCore::CreateBorrowed(2, reinterpret_cast<const uint8_t*>(longer), owner);
    EXPECT_EQ(Convert(kTagText, window, kTagInts), Hex("0C000000"));
}

// The list is searched from the last registered converter back: a new one in
// front takes the pair over, and goes when destroyed.
class FixedConverter : public ACSConverter {
public:
    FixedConverter(int32_t from, int32_t to, int32_t value) : ACSConverter(from, to), value_(value) {}
    MPPtr<ACSRawDataCore> ConvertValue(const MPPtr<ACSRawDataCore>&) override {
        ++calls;
        return ACSRawDataCore::CreateCopy(4, &value_);
    }
    int calls = 0;

private:
    int32_t value_;
};

TEST(ConverterList, NewestConverterIsSearchedFirst) {
    {
        FixedConverter shadow(kTagText, kTagInts, 99);
        EXPECT_EQ(Convert(kTagText, Text("12"), kTagInts), Hex("63000000"));
        EXPECT_EQ(shadow.calls, 1);
    }
    EXPECT_EQ(Convert(kTagText, Text("12"), kTagInts), Hex("0C000000"));
}

// A node's owned text skips the cores only while a built-in converter is the
// one found: a newer one in front of it decides that text too.
TEST(ConverterList, OwnedTextsFollowAConverterInFront) {
    SoupPtr soup;
    soup.SetNamedTag(Ryn::PString("i"), int32_t(7));
    EXPECT_EQ(soup.GetNamedTagText(Ryn::PString("i")).View(), "7");
    {
        FixedConverter shadow(kTagInts, kTagText, 0x3939);  // "99"
        EXPECT_EQ(soup.GetNamedTagText(Ryn::PString("i")).View(), "99");
        EXPECT_EQ(shadow.calls, 1);
    }
    EXPECT_EQ(soup.GetNamedTagText(Ryn::PString("i")).View(), "7");
}

TEST(ConverterList, TwoStepsUseARegisteredFirstStep) {
    // Raw to text is unknown until one registers; raw to int then chains through it.
    EXPECT_EQ(Convert(kTagRaw, CoreOf(Hex("00")), kTagInts), Bytes());
    FixedConverter lineEnd(kTagRaw, kTagText, 0x0A3234);  // "42" LF: not a number
    EXPECT_EQ(Convert(kTagRaw, CoreOf(Hex("00")), kTagInts), Bytes());
    EXPECT_EQ(lineEnd.calls, 1);
    FixedConverter blank(kTagRaw, kTagText, 0x203234);  // "42 ": a number
    EXPECT_EQ(Convert(kTagRaw, CoreOf(Hex("00")), kTagInts), Hex("2A000000"));
    EXPECT_EQ(blank.calls, 1);
    EXPECT_EQ(lineEnd.calls, 1);  // the newer one came first
}

}  // namespace

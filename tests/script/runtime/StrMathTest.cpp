// The Str and Math libraries run from scripts: each case is a function body
// compiled into class T and run through the harness; what it returns, and
// what it leaves in the strings it was handed, is compared.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "script/runtime/GSStack.h"
#include "script/runtime/GSString.h"
#include "script/runtime/GSThread.h"
#include "support/ScriptHarness.h"

using namespace GSRuntime;

namespace {

// Runs "<type> F(void) { body }" in a fresh class T, each in a harness of
// its own; the word it returns.
class StrMathTest : public ::testing::Test {
protected:
    GSWord Run(const std::string& type, const std::string& body) {
        harness_ = std::make_unique<ScriptHarness>();
        ScriptHarness& h = *harness_;
        const std::string source = "include \"gs.gs\"\nclass T {\n" + type + " F(void) { " + body + " }\n};\n";
        EXPECT_TRUE(h.Load({{"t.gs", source}})) << h.error;
        GSObject* object = h.Make("T");
        EXPECT_NE(object, nullptr) << h.error;
        if (!object) return 0;
        // A machine's start seeds the generator from the clock.
        if (seed_) h.SetRandomSeed(*seed_);
        GSWord result = 0;
        const std::string signature = "$" + type + "@T::F()";
        EXPECT_EQ(h.Run(object, signature.c_str(), &result), ER_Done)
            << body << (h.log.empty() ? "" : "\n" + h.log.front());
        return result;
    }

    // The text of a returned string, its count given back; "<null>" for null.
    std::string RunText(const std::string& body) {
        const GSWord word = Run("string", body);
        const GSString* string = GSString::Of(WordReference(word));
        if (!string) return "<null>";
        std::string text(string->Text().View());
        Release(WordReference(word));
        return text;
    }

    // Releasing a result needs its harness: the last one lives on.
    std::unique_ptr<ScriptHarness> harness_ = std::make_unique<ScriptHarness>();
    std::optional<int32_t> seed_;  // set before each run when given
};

struct TextCase {
    const char* body;  // of string F(void)
    const char* text;
};

TEST_F(StrMathTest, StrNativesChangeAndReadTexts) {
    const TextCase cases[] = {
        // Trims: the set given, else the default blanks; all-blank gives "".
        {"string s = \" \\t\\r\\n\\v ab c \\n\"; Str.TrimLeft(s, null); return s + \"|\";", "ab c \n|"},
        {"string s = \"  \\t \"; Str.TrimLeft(s, null); return s + \"|\";", "|"},
        {"string s = \"  \"; Str.TrimRight(s, \"\"); return s + \"|\";", "|"},
        {"string s = \"  ab  \"; Str.TrimLeft(s, \"\"); return s + \"|\";", "ab  |"},
        {"string s = \"xxaxbxx\"; Str.TrimLeft(s, \"x\"); Str.TrimRight(s, \"xb\"); return s;", "a"},
        {"string s = \"ab \\t\"; Str.TrimRight(s, null); return s + \"|\";", "ab|"},
        {"string s = null; Str.TrimLeft(s, null); Str.TrimRight(s, null); return s;", "<null>"},
        {"string s = \"\"; Str.TrimLeft(s, \"x\"); return s + \"|\";", "|"},
        // Case changes in place, ASCII letters only.
        {"string s = \"aZ9_\xE9q\"; Str.ToUpper(s); return s;", "AZ9_\xE9Q"},
        {"string s = \"aZ9_Q\"; Str.ToLower(s); return s;", "az9_q"},
        {"string s = null; Str.ToUpper(s); Str.ToLower(s); return s;", "<null>"},
        // Tokens: the runs outside the set, as new strings; s is kept.
        {"string[] t = Str.Tokens(\"a,b,,c,\", \",\"); return t.size() + \":\" + t[0] + t[1] + t[2];", "3:abc"},
        {"string[] t = Str.Tokens(\" \\t \", null); return t.size() + \"|\";", "0|"},
        {"string[] t = Str.Tokens(null, \",\"); return t.size() + \"|\";", "0|"},
        {"string s = \"x  y\"; string[] t = Str.Tokens(s, \"\"); return s + \":\" + t.size() + t[1];", "x  y:2y"},
        // Unpacking takes words off the front, the separator kept.
        {"string s = \"12 34\"; int a = Str.UnpackInt(s); string r = a + \"[\" + s + \"]\"; "
         "int b = Str.UnpackInt(s); return r + b + \"[\" + s + \"]\";",
         "12[ 34]34[]"},
        {"string s = \"\\t one\\ttwo\"; string w = Str.UnpackString(s); return w + \"[\" + s + \"]\";", "one[\ttwo]"},
        {"string s = \"  \"; string w = Str.UnpackString(s); return w + \"[\" + s + \"]\";", "[]"},
        {"string s = null; return Str.UnpackString(s);", "<null>"},
        {"string s = \"2.5 x\"; float f = Str.UnpackFloat(s); return f + \"[\" + s + \"]\";", "2.500000[ x]"},
    };
    for (const TextCase& c : cases) {
        SCOPED_TRACE(c.body);
        EXPECT_EQ(RunText(c.body), c.text);
    }
}

struct IntCase {
    const char* body;  // of int F(void)
    int32_t value;
};

TEST_F(StrMathTest, StrNativesGiveInts) {
    const IntCase cases[] = {
        {"return Str.ToInt(\"  -42abc\");", -42},
        {"return Str.ToInt(\"+7\");", 7},
        {"return Str.ToInt(\"x1\");", 0},
        {"string n = null; return Str.ToInt(n);", 0},
        // Out of range clamps instead of wrapping.
        {"return Str.ToInt(\"3000000000\");", 2147483647},
        {"return Str.ToInt(\"-3000000000\");", -2147483647 - 1},
        {"return Str.ToInt(\"99999999999999999999999\");", 2147483647},
        {"string s = \"3000000000 1\"; return Str.UnpackInt(s);", 2147483647},
        {"string s = \"-3000000000\"; return Str.UnpackInt(s);", -2147483647 - 1},
        {"string s = null; return Str.UnpackInt(s);", 0},
        {"string s = \"\"; return Str.UnpackInt(s);", 0},
        // Find: from start up to the length; -1 past it or for nulls.
        {"return Str.Find(\"abcabc\", \"bc\", 0);", 1},
        {"return Str.Find(\"abcabc\", \"bc\", 2);", 4},
        {"return Str.Find(\"abcabc\", \"c\", 6);", -1},
        {"return Str.Find(\"abcabc\", \"\", 6);", 6},
        {"return Str.Find(\"abcabc\", \"\", 7);", -1},
        {"return Str.Find(\"abcabc\", \"a\", -1);", -1},
        {"return Str.Find(\"abc\", \"abcd\", 0);", -1},
        {"string n = null; return Str.Find(n, \"a\", 0);", -1},
        {"string n = null; return Str.Find(\"a\", n, 0);", -1},
    };
    for (const IntCase& c : cases) {
        SCOPED_TRACE(c.body);
        EXPECT_EQ(WordInt(Run("int", c.body)), c.value);
    }
}

struct FloatCase {
    const char* body;  // of float F(void)
    float value;
};

TEST_F(StrMathTest, StrAndMathNativesGiveFloats) {
    constexpr float inf = std::numeric_limits<float>::infinity();
    const FloatCase cases[] = {
        {"return Str.ToFloat(\" 1.25e2x\");", 125.0f},
        {"return Str.ToFloat(\"abc\");", 0.0f},
        {"string n = null; return Str.ToFloat(n);", 0.0f},
        // Beyond the float range: infinities, not an undefined conversion.
        {"return Str.ToFloat(\"1e39\");", inf},
        {"return Str.ToFloat(\"-1e300\");", -inf},
        {"string s = \"1e300 2\"; return Str.UnpackFloat(s);", inf},
        {"string s = null; return Str.UnpackFloat(s);", 0.0f},
        {"return Math.Sqrt(6.25);", 2.5f},
    };
    for (const FloatCase& c : cases) {
        SCOPED_TRACE(c.body);
        EXPECT_EQ(WordFloat(Run("float", c.body)), c.value);
    }
    EXPECT_TRUE(std::isnan(WordFloat(Run("float", "return Math.Sqrt(-1.0);"))));
}

TEST_F(StrMathTest, RandomDrawsFollowTheGenerator) {
    harness_->SetRandomSeed(1);
    EXPECT_EQ(NextRandom(), 31415822);
    seed_ = 1;
    EXPECT_EQ(RunText("string s = \"\"; int i = 0; while (i < 5) { s = s + Math.Rand(0, 10) + \",\"; i = i + 1; } "
                      "return s;"),
              "3,2,5,8,0,");

    // Bounds: b is never reached, a + 1 always gives a, and bounds a whole
    // int range apart stay inside it.
    seed_ = 7;
    const GSWord word = Run("string",
                            "string s = \"\"; int i = 0; while (i < 200) { int r = Math.Rand(0, 10); "
                            "if (r < 0 or r > 9) s = s + r + \",\"; "
                            "if (Math.Rand(5, 6) != 5) s = s + \"six,\"; "
                            "float f = Math.Rand(1.0, 2.0); if (f < 1.0 or f >= 2.0) s = s + f + \",\"; "
                            "i = i + 1; } return s;");
    const GSString* bad = GSString::Of(WordReference(word));
    ASSERT_NE(bad, nullptr);
    EXPECT_EQ(std::string(bad->Text().View()), "");
    Release(WordReference(word));

    std::vector<int32_t> wide;
    for (int i = 0; i < 20; ++i) {
        seed_ = 12345 + i;
        wide.push_back(WordInt(Run("int", "return Math.Rand(-2147483647 - 1, 2147483647);")));
    }
    // A span taken in 32 bits wraps to -1 and pins every draw to the bottom.
    int spread = 0;
    for (int32_t value : wide) spread += value > -2000000000 ? 1 : 0;
    EXPECT_GT(spread, 10);
}

}  // namespace

// The scanner: token set, longest match and rule order, line counting,
// literals that never end, and the text of constants without their quotes.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <string>

#include "script/compiler/Scanner.h"

namespace {

using GSCompiler::Token::End;

// "NAME" per token, "NAME(text)" for identifiers and constants, blank-separated.
std::string Scan(const std::string& text, int* lastLine = nullptr) {
    // A new scanner for each call, so no line count or leftover text carries over from one input
    // to the next.
    GSCompiler::yyFlexLexer scanner;
    EXPECT_TRUE(scanner.SwitchToText(text));
    std::string out;
    // The end code stops the loop before a name is added, so an input of blanks and comments alone
    // gives an empty string.
    for (int code; (code = scanner.yylex()) != End;) {
        if (!out.empty()) out += ' ';
        out += GSCompiler::TokenName(code);
        // Relies on the codes from Identifier to ConstantString lying side by side. A token code
        // placed between them would be printed with its text too, and the expected strings below
        // would have to change.
        if (code >= GSCompiler::Token::Identifier && code <= GSCompiler::Token::ConstantString) {
            // Holds when the token's text is closed by a zero byte at YYLeng() and has none inside
            // it. Illegal characters do not reach this check, so a zero byte in the input does not
            // trip it.
            EXPECT_EQ(std::strlen(scanner.YYText()), scanner.YYLeng());
            out += '(' + std::string(scanner.YYText(), scanner.YYLeng()) + ')';
        }
    }
    if (lastLine) *lastLine = scanner.lineno();
    return out;
}

// Input and tokens are C strings, so an input with a zero byte inside cannot be a row here and has
// its own test below.
struct ScanCase {
    const char* input;
    const char* tokens;
    int line;  // the line counter at the end
};

TEST(ScannerTest, TokensAndLines) {
    const ScanCase cases[] = {
        {"1.5f", "CONSTANT_FLOAT(1.5f)", 1},
        {"1.5F", "CONSTANT_FLOAT(1.5) IDENTIFIER(F)", 1},
        {".5 5. 5.f", "CONSTANT_FLOAT(.5) CONSTANT_FLOAT(5.) CONSTANT_FLOAT(5.f)", 1},
        {"1.2.3", "CONSTANT_FLOAT(1.2) CONSTANT_FLOAT(.3)", 1},
        {"1e5", "CONSTANT_INT(1) IDENTIFIER(e5)", 1},
        {"007 123abc", "CONSTANT_INT(007) CONSTANT_INT(123) IDENTIFIER(abc)", 1},
        {"0x", "CONSTANT_INT(0) IDENTIFIER(x)", 1},
        {"0x1G 0X1f 0xFFFFFFFF", "CONSTANT_HEX(0x1) IDENTIFIER(G) CONSTANT_HEX(0X1f) CONSTANT_HEX(0xFFFFFFFF)", 1},
        {"0x1.5", "CONSTANT_HEX(0x1) CONSTANT_FLOAT(.5)", 1},
        {"[ \t\v\f\n ]", "SYMBOL_OP_DIM", 2},
        {"[]x[1]", "SYMBOL_OP_DIM IDENTIFIER(x) '[' CONSTANT_INT(1) ']'", 1},
        {"[\r]", "'[' ']'", 1},
        {"\"a\nb\" x", "CONSTANT_STRING(\"a\nb\") IDENTIFIER(x)", 2},
        {"\"\" \"a\\\"b\"", "CONSTANT_STRING(\"\") CONSTANT_STRING(\"a\\\"b\")", 1},
        {"'ab' '\\'' 'x'", "CONSTANT_CHAR('ab') CONSTANT_CHAR('\\'') CONSTANT_CHAR('x')", 1},
        {"L\"x\" L'y' Lz L", "CONSTANT_STRING(L\"x\") CONSTANT_CHAR(L'y') IDENTIFIER(Lz) IDENTIFIER(L)", 1},
        {"Else WHILE while _a1", "IDENTIFIER(Else) IDENTIFIER(WHILE) KEYWORD_WHILE IDENTIFIER(_a1)", 1},
        {"&& || += -> ::", "'&' '&' '|' '|' '+' '=' '-' '>' ':' ':'", 1},
        {">> << ++ -- <= >= == != >>=",
         "SYMBOL_RIGHT_SHIFT SYMBOL_LEFT_SHIFT SYMBOL_INC SYMBOL_DEC SYMBOL_LTE SYMBOL_GTE SYMBOL_EQ SYMBOL_NEQ "
         "SYMBOL_RIGHT_SHIFT '='",
         1},
        {";:{},=()][.&!~-+*/%<>^|", "';' ':' '{' '}' ',' '=' '(' ')' ']' '[' '.' '&' '!' '~' '-' '+' '*' '/' '%' '<' "
                                    "'>' '^' '|'",
         1},
        {"@#$`?\\\x80", "SYMBOL_ILLEGAL SYMBOL_ILLEGAL SYMBOL_ILLEGAL SYMBOL_ILLEGAL SYMBOL_ILLEGAL SYMBOL_ILLEGAL "
                        "SYMBOL_ILLEGAL",
         1},
        // Comments: skipped whole, newlines counted, no nesting.
        {"x // c\ny", "IDENTIFIER(x) IDENTIFIER(y)", 2},
        {"a /* b /* c \n */ d */", "IDENTIFIER(a) IDENTIFIER(d) '*' '/'", 2},
        {"a /*/ b */ c", "IDENTIFIER(a) IDENTIFIER(c)", 1},
        {"a /* open\n\n", "IDENTIFIER(a)", 3},
        {"a\n\r\n\tb", "IDENTIFIER(a) IDENTIFIER(b)", 3},
        // Literals with no end scan as an illegal quote and what follows it.
        {"\"abc", "SYMBOL_ILLEGAL IDENTIFIER(abc)", 1},
        {"'x", "SYMBOL_ILLEGAL IDENTIFIER(x)", 1},
        {"''", "SYMBOL_ILLEGAL SYMBOL_ILLEGAL", 1},
        {"\" \\\" ", "SYMBOL_ILLEGAL SYMBOL_ILLEGAL SYMBOL_ILLEGAL", 1},
        {"a\\", "IDENTIFIER(a) SYMBOL_ILLEGAL", 1},
        {"\"a\\", "SYMBOL_ILLEGAL IDENTIFIER(a) SYMBOL_ILLEGAL", 1},
        {"'\\", "SYMBOL_ILLEGAL SYMBOL_ILLEGAL", 1},
        {"L\"x", "IDENTIFIER(L) SYMBOL_ILLEGAL IDENTIFIER(x)", 1},
        {"", "", 1},
    };
    for (const ScanCase& c : cases) {
        int line = 0;
        // The input is added to the message because the loop has many rows and a bare mismatch of
        // tokens would not tell which one failed.
        EXPECT_EQ(Scan(c.input, &line), c.tokens) << "input: " << c.input;
        EXPECT_EQ(line, c.line) << "input: " << c.input;
    }
}

TEST(ScannerTest, NulInsideTheTextIsAnIllegalCharacter) {
    // The length 3 is needed: a string built from the literal alone would end at the zero byte and
    // leave just "a". The scanner has to go by the length of the text, not by a terminator.
    EXPECT_EQ(Scan(std::string("a\0b", 3)), "IDENTIFIER(a) SYMBOL_ILLEGAL IDENTIFIER(b)");
}

TEST(ScannerTest, EveryKeywordIsReservedInLowerCaseOnly) {
    // Walks the keyword codes as one unbroken range, so a keyword is covered here as long as its
    // code lies between KeywordBreak and KeywordOn.
    for (int code = GSCompiler::Token::KeywordBreak; code <= GSCompiler::Token::KeywordOn; ++code) {
        // The prefix has eight characters, so KEYWORD_WHILE gives WHILE, which the next line turns
        // into the source word "while".
        std::string word = std::string(GSCompiler::TokenName(code)).substr(8);  // after "KEYWORD_"
        // The cast to unsigned char comes first because tolower is undefined for negative values
        // other than EOF, and plain char may be signed.
        for (char& c : word) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        EXPECT_EQ(Scan(word), GSCompiler::TokenName(code));
        std::string upper = word;
        upper[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(upper[0])));
        // Raising just the first letter is enough to lose the keyword: "While" must come back as
        // an identifier with its spelling kept.
        EXPECT_EQ(Scan(upper), "IDENTIFIER(" + upper + ")");
        // Longest match beats the keyword rule: "whilex" is one identifier, not the keyword
        // followed by x.
        EXPECT_EQ(Scan(word + "x"), "IDENTIFIER(" + word + "x)");
    }
}

TEST(ScannerTest, LineOfEachToken) {
    GSCompiler::yyFlexLexer scanner;
    ASSERT_TRUE(scanner.SwitchToText("a\n\"b\n\nc\" d\n[\n] /*\n*/ e"));
    const int expected[] = {1, 4, 4, 6, 7};
    for (int line : expected) {
        ASSERT_NE(scanner.yylex(), End);
        EXPECT_EQ(scanner.lineno(), line) << scanner.YYText();
    }
    EXPECT_EQ(scanner.yylex(), End);
}

TEST(ScannerTest, TokensLongerThanAnyBufferScanWhole) {
    const std::string body(100000, 'x');
    GSCompiler::yyFlexLexer scanner;
    // A string of 100,000 characters, then an identifier as long.
    ASSERT_TRUE(scanner.SwitchToText("\"" + body + "\" " + body));
    EXPECT_EQ(scanner.yylex(), GSCompiler::Token::ConstantString);
    // The two extra characters are the quotes, which the scanner leaves in the token's text:
    // 100,002 in all.
    EXPECT_EQ(scanner.YYLeng(), body.size() + 2);
    EXPECT_EQ(scanner.yylex(), GSCompiler::Token::Identifier);
    EXPECT_EQ(scanner.YYLeng(), body.size());
    EXPECT_EQ(scanner.yylex(), End);
}

TEST(ScannerTest, ManyUnterminatedQuotesEachScanAsIllegal) {
    // Every quote after the first open one finds no end either.
    std::string text;
    // Each round adds a backslash, a quote and a blank. Read from any quote, the later quotes are
    // all escaped, so no string can close.
    for (int i = 0; i < 2000; ++i) text += "\\\" ";
    GSCompiler::yyFlexLexer scanner;
    ASSERT_TRUE(scanner.SwitchToText("\"" + text));
    int illegal = 0;
    // The comparison adds 1 for an illegal token and 0 for another, so a stray token of a
    // different kind makes the sum too small.
    for (int code; (code = scanner.yylex()) != End;) illegal += code == GSCompiler::Token::SymbolIllegal;
    // One for the opening quote, then a backslash and a quote for each of the 2000 rounds, 4001
    // together. The blanks give no token.
    EXPECT_EQ(illegal, 1 + 2 * 2000);
}

TEST(ScannerTest, UnquoteLiteral) {
    struct Case {
        std::string text;
        bool escapes;
        std::string expected;
    };
    // The texts still carry their quotes, as the scanner delivers them. A text without quotes, or
    // a lone quote, gives an empty result. An unknown escape drops its backslash, so \q becomes q,
    // while \0 ends the result: "a\0b" yields "a" with length 1. With escapes off, backslashes
    // stay as they are.
    const Case cases[] = {
        {"\"a\\nb\"", true, "a\nb"},
        {"\"a\\nb\"", false, "a\\nb"},
        {"\"\\t\\v\\r\\f\\b\\a\\'\\\"\\\\\"", true, "\t\v\r\f\b\a'\"\\"},
        {"\"\\l\\q\"", true, "lq"},
        {"\"a\\0b\"", true, "a"},
        {"L\"x\"", true, "x"},
        {"'ab'", true, "ab"},
        {"abc", true, ""},
        {"\"\\\"", true, "\\"},  // a backslash before the final quote stays itself
        {"\"", true, ""},
        {"", true, ""},
        {"\"multi\nline\"", true, "multi\nline"},
    };
    for (const Case& c : cases) {
        // The buffer has room for the whole text and a terminator. It is filled with '#' so that
        // the zero checked below must have been written by the call and was not there before.
        std::string out(c.text.size() + 1, '#');
        const std::size_t length = GSCompiler::UnquoteLiteral(out.data(), c.text.data(), c.text.size(), c.escapes);
        // Built from the returned length, so a wrong length shows even where the characters are
        // right.
        EXPECT_EQ(std::string(out.data(), length), c.expected) << c.text;
        EXPECT_EQ(out[length], '\0') << c.text;
    }
}

}  // namespace

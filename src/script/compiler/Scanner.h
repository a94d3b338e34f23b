// The GS scanner: turns source text into the parser's tokens. It scans a copy
// of the whole text in memory, so no token is too long and nothing ends the
// process; the text of the last token and the line counter are readable
// after each call, as the parser's actions expect.
#pragma once
#include <cstddef>
#include <memory>
#include <string_view>

namespace GSCompiler {

// The parser's token numbering; single characters are their own code.
namespace Token {
enum : int {
    End = 0,
    KeywordBreak = 258,
    KeywordCase,
    KeywordContinue,
    KeywordDefault,
    KeywordElse,
    KeywordFor,
    KeywordGoto,
    KeywordIf,
    KeywordNull,
    KeywordReturn,
    KeywordSwitch,
    KeywordWhile,
    KeywordAnd,
    KeywordOr,
    KeywordTrue,
    KeywordFalse,
    KeywordVoid,
    KeywordBool,
    KeywordInt,
    KeywordFloat,
    KeywordString,
    KeywordObject,
    KeywordClass,
    KeywordInclude,
    KeywordDefine,
    KeywordStatic,
    KeywordPublic,
    KeywordNative,
    KeywordFinal,
    KeywordThread,
    KeywordGame,
    KeywordSecured,
    KeywordSize,
    KeywordIsClass,
    KeywordCopy,
    KeywordMe,
    KeywordNew,
    KeywordCast,
    KeywordWait,
    KeywordOn,
    Identifier = 298,
    ConstantHex,
    ConstantInt,
    ConstantChar,
    ConstantFloat,
    ConstantString,
    SymbolOpDim = 304,
    SymbolRightShift,
    SymbolLeftShift,
    SymbolInc,
    SymbolDec,
    SymbolLte,
    SymbolGte,
    SymbolEq,
    SymbolNeq,
    SymbolIllegal = 313,
};
}

// The name of a token code as the grammar writes it ("KEYWORD_WHILE", "';'").
const char* TokenName(int code);

class yyFlexLexer {
public:
    yyFlexLexer() = default;
    ~yyFlexLexer();
    yyFlexLexer(const yyFlexLexer&) = delete;
    yyFlexLexer& operator=(const yyFlexLexer&) = delete;

    // Scans a copy of the text from line 1; false when there is no memory
    // for the copy.
    bool SwitchToText(std::string_view text);
    // Scans text[0, length) itself, which must end in a NUL at text[length]
    // and outlive the scan. Tokens are ended by a NUL put in for the time
    // they are current; the text is whole again once the scanner is gone.
    void ScanInPlace(char* text, std::size_t length);

    // The next token code; 0 at the end of the input.
    int yylex();
    // The last token's text, NUL-terminated until the next yylex.
    const char* YYText() const { return token_; }
    std::size_t YYLeng() const { return tokenLength_; }
    int lineno() const { return line_; }

private:
    int Finish(std::size_t start, std::size_t end, int code);
    // End of a character or string literal whose opening quote is at `at`, or
    // 0 when the text holds no closing quote for it.
    std::size_t LiteralEnd(std::size_t at, char quote, bool needsBody);
    std::size_t NumberEnd(std::size_t at, int& code) const;
    void CountLines(std::size_t from, std::size_t to);

    void RestoreHeld();

    char* text_ = nullptr;  // with a NUL after it
    std::unique_ptr<char[]> copy_;  // the text when it is a copy
    std::size_t length_ = 0;
    std::size_t position_ = 0;
    const char* token_ = "";
    std::size_t tokenLength_ = 0;
    char* heldAt_ = nullptr;  // where the NUL after the last token stands
    char held_ = 0;           // the character it replaced
    int line_ = 1;
    // Once a literal found no closing quote before the end, no later quote of
    // that kind can find one: later attempts fail at once.
    std::size_t noStringCloseAfter_ = static_cast<std::size_t>(-1);
    std::size_t noCharCloseAfter_ = static_cast<std::size_t>(-1);
};

// The text of a character or string constant without its quotes: a final
// quote dropped, a leading "L" skipped, then the opening quote removed and,
// with `escapes`, escape sequences replaced ("\0" ends the text). A text that
// does not then start with a quote becomes empty. `destination` holds at
// least length + 1 bytes; returns the length written before the NUL.
std::size_t UnquoteLiteral(char* destination, const char* text, std::size_t length, bool escapes);

}  // namespace GSCompiler

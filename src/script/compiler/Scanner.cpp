/*
 * Turns GS source text into token codes, one per yylex call, working directly in a NUL-terminated
 * buffer with a table that classes each byte. A text has to be set through SwitchToText or
 * ScanInPlace first; until then yylex reports the end. A token is handed out by overwriting the
 * character after it with a NUL, and the next yylex, a new text or the destructor puts that
 * character back. UnquoteLiteral keeps no state and works on the text of a literal after it has
 * been scanned.
 */
#include "script/compiler/Scanner.h"

#include "os/Assert.h"

#include <array>
#include <cstring>
#include <new>

namespace GSCompiler {

namespace {

enum CharClass : unsigned char {
    kLetter = 0x01,  // starts an identifier
    kDigit = 0x02,
    kHex = 0x04,
    kSpace = 0x08,   // white space between tokens
    kDimSpace = 0x10,  // white space allowed between "[" and "]"
    kSingle = 0x20,  // a token of its own
};

// The bits are or-ed together, so a byte can be in several classes: 'b' is a letter and a hex
// digit, '7' a digit and a hex digit. NUL gets no class, which is what stops the scanning loops at
// the end of the text without a length check.
constexpr std::array<unsigned char, 256> MakeClasses() {
    std::array<unsigned char, 256> table{};
    for (int c = 'a'; c <= 'z'; ++c) table[c] |= kLetter;
    for (int c = 'A'; c <= 'Z'; ++c) table[c] |= kLetter;
    table['_'] |= kLetter;
    for (int c = '0'; c <= '9'; ++c) table[c] |= kDigit | kHex;
    for (int c = 'a'; c <= 'f'; ++c) table[c] |= kHex;
    for (int c = 'A'; c <= 'F'; ++c) table[c] |= kHex;
    for (unsigned char c : {' ', '\t', '\v', '\f', '\r', '\n'}) table[c] |= kSpace;
    // '\r' is left out here, so "[", "\r\n", "]" comes out as two tokens and not as one
    // SymbolOpDim.
    for (unsigned char c : {' ', '\t', '\v', '\f', '\n'}) table[c] |= kDimSpace;
    for (unsigned char c : {';', ':', '{', '}', ',', '=', '(', ')', '[', ']', '.', '&', '!', '~', '-', '+', '*', '/',
                            '%', '<', '>', '^', '|'})
        table[c] |= kSingle;
    return table;
}

constexpr std::array<unsigned char, 256> kClasses = MakeClasses();

// The cast matters where char is signed: a byte such as 0xE9 would otherwise index the table at
// -23.
inline bool Is(char c, unsigned char mask) { return kClasses[static_cast<unsigned char>(c)] & mask; }

struct Keyword {
    const char* text;
    int code;
};

constexpr Keyword kKeywords[] = {
    {"break", Token::KeywordBreak},     {"case", Token::KeywordCase},       {"continue", Token::KeywordContinue},
    {"default", Token::KeywordDefault}, {"else", Token::KeywordElse},       {"for", Token::KeywordFor},
    {"goto", Token::KeywordGoto},       {"if", Token::KeywordIf},           {"null", Token::KeywordNull},
    {"return", Token::KeywordReturn},   {"switch", Token::KeywordSwitch},   {"while", Token::KeywordWhile},
    {"and", Token::KeywordAnd},         {"or", Token::KeywordOr},           {"true", Token::KeywordTrue},
    {"false", Token::KeywordFalse},     {"void", Token::KeywordVoid},       {"bool", Token::KeywordBool},
    {"int", Token::KeywordInt},         {"float", Token::KeywordFloat},     {"string", Token::KeywordString},
    {"object", Token::KeywordObject},   {"class", Token::KeywordClass},     {"include", Token::KeywordInclude},
    {"define", Token::KeywordDefine},   {"static", Token::KeywordStatic},   {"public", Token::KeywordPublic},
    {"native", Token::KeywordNative},   {"final", Token::KeywordFinal},     {"thread", Token::KeywordThread},
    {"game", Token::KeywordGame},       {"secured", Token::KeywordSecured}, {"size", Token::KeywordSize},
    {"isclass", Token::KeywordIsClass}, {"copy", Token::KeywordCopy},       {"me", Token::KeywordMe},
    {"new", Token::KeywordNew},         {"cast", Token::KeywordCast},       {"wait", Token::KeywordWait},
    {"on", Token::KeywordOn},
};

// Keywords by first letter and length: a handful of compares at most.
struct KeywordIndex {
    // The second index is the keyword's length, 0 to 8, since "continue" is the longest; a longer
    // keyword needs wider rows and a new limit in KeywordCode.
    std::array<std::array<unsigned char, 9>, 26> first{};  // 1 + index into kKeywords, 0 for none
    // Indexed by the same 1-based numbers as `first`, so slot 0 stays unused and the table must
    // have more slots than there are keywords.
    std::array<unsigned char, 64> chain{};                  // next keyword of the same letter and length
};

constexpr KeywordIndex MakeKeywordIndex() {
    KeywordIndex index{};
    for (std::size_t i = 0; i < std::size(kKeywords); ++i) {
        const char* text = kKeywords[i].text;
        std::size_t length = 0;
        while (text[length]) ++length;
        // Each keyword is pushed in front of those already in its list. For 'c' and length 4 the
        // head ends as 38 ("cast"), which chains to 35 ("copy"), then to 2 ("case"), then to 0.
        unsigned char& head = index.first[text[0] - 'a'][length];
        index.chain[i + 1] = head;
        head = static_cast<unsigned char>(i + 1);
    }
    return index;
}

constexpr KeywordIndex kKeywordIndex = MakeKeywordIndex();

int KeywordCode(const char* text, std::size_t length) {
    // These limits also keep both indexes into `first` in range. Keywords are lower case only, so
    // "While" is an identifier.
    if (length < 2 || length > 8 || text[0] < 'a' || text[0] > 'z') return Token::Identifier;
    // Entries are 1-based and 0 ends the list, hence the `at - 1` when reading kKeywords. All
    // entries in a list have this length, so comparing `length` bytes is enough.
    for (unsigned char at = kKeywordIndex.first[text[0] - 'a'][length]; at; at = kKeywordIndex.chain[at]) {
        if (std::memcmp(kKeywords[at - 1].text, text, length) == 0) return kKeywords[at - 1].code;
    }
    return Token::Identifier;
}

}  // namespace

// Each name table is indexed by the distance from the first code of its range, so its order must
// match the Token enum: 269 - 258 = 11 gives "KEYWORD_WHILE".
const char* TokenName(int code) {
    static const char* const kSymbolNames[] = {"SYMBOL_OP_DIM", "SYMBOL_RIGHT_SHIFT", "SYMBOL_LEFT_SHIFT",
                                               "SYMBOL_INC",    "SYMBOL_DEC",         "SYMBOL_LTE",
                                               "SYMBOL_GTE",    "SYMBOL_EQ",          "SYMBOL_NEQ",
                                               "SYMBOL_ILLEGAL"};
    static const char* const kOtherNames[] = {"IDENTIFIER",     "CONSTANT_HEX",   "CONSTANT_INT",
                                              "CONSTANT_CHAR",  "CONSTANT_FLOAT", "CONSTANT_STRING"};
    static const char* const kKeywordNames[] = {
        "KEYWORD_BREAK",   "KEYWORD_CASE",    "KEYWORD_CONTINUE", "KEYWORD_DEFAULT", "KEYWORD_ELSE",
        "KEYWORD_FOR",     "KEYWORD_GOTO",    "KEYWORD_IF",       "KEYWORD_NULL",    "KEYWORD_RETURN",
        "KEYWORD_SWITCH",  "KEYWORD_WHILE",   "KEYWORD_AND",      "KEYWORD_OR",      "KEYWORD_TRUE",
        "KEYWORD_FALSE",   "KEYWORD_VOID",    "KEYWORD_BOOL",     "KEYWORD_INT",     "KEYWORD_FLOAT",
        "KEYWORD_STRING",  "KEYWORD_OBJECT",  "KEYWORD_CLASS",    "KEYWORD_INCLUDE", "KEYWORD_DEFINE",
        "KEYWORD_STATIC",  "KEYWORD_PUBLIC",  "KEYWORD_NATIVE",   "KEYWORD_FINAL",   "KEYWORD_THREAD",
        "KEYWORD_GAME",    "KEYWORD_SECURED", "KEYWORD_SIZE",     "KEYWORD_ISCLASS", "KEYWORD_COPY",
        "KEYWORD_ME",      "KEYWORD_NEW",     "KEYWORD_CAST",     "KEYWORD_WAIT",    "KEYWORD_ON"};
    // One buffer per character code, so a returned name stays valid and asking for another code
    // does not overwrite it.
    static char singles[256][4];
    if (code == Token::End) return "END";
    if (code >= Token::KeywordBreak && code <= Token::KeywordOn) return kKeywordNames[code - Token::KeywordBreak];
    if (code >= Token::Identifier && code <= Token::ConstantString) return kOtherNames[code - Token::Identifier];
    if (code >= Token::SymbolOpDim && code <= Token::SymbolIllegal) return kSymbolNames[code - Token::SymbolOpDim];
    if (code > 0 && code < 256) {
        char* name = singles[code];
        name[0] = '\'';
        name[1] = static_cast<char>(code);
        name[2] = '\'';
        name[3] = 0;
        return name;
    }
    return "?";
}

// A buffer given to ScanInPlace must still exist here, because the held character is written back
// into it.
yyFlexLexer::~yyFlexLexer() { RestoreHeld(); }

void yyFlexLexer::RestoreHeld() {
    if (heldAt_) *heldAt_ = held_;
    // Cleared so that a second call does not write an old character into the text again.
    heldAt_ = nullptr;
}

bool yyFlexLexer::SwitchToText(std::string_view text) {
    // The new copy is made before the old text is touched, so when memory runs out the scanner
    // carries on with the text it had.
    char* copy = new (std::nothrow) char[text.size() + 1];
    if (!copy) return false;
    // An empty view may have a null data pointer, which memcpy must not be given.
    if (!text.empty()) std::memcpy(copy, text.data(), text.size());
    copy[text.size()] = 0;
    ScanInPlace(copy, text.size());
    // Has to follow ScanInPlace, which resets copy_; taking ownership earlier would free the text
    // just set.
    copy_.reset(copy);
    return true;
}

void yyFlexLexer::ScanInPlace(char* text, std::size_t length) {
    KORVEX_ASSERT(text && text[length] == 0);
    // Must come before copy_ is reset, since the held character may belong in that copy.
    RestoreHeld();
    copy_.reset();
    text_ = text;
    length_ = length;
    position_ = 0;
    token_ = "";
    tokenLength_ = 0;
    heldAt_ = nullptr;
    line_ = 1;
    // The largest size_t stands for "no search has failed yet".
    noStringCloseAfter_ = noCharCloseAfter_ = static_cast<std::size_t>(-1);
}

// Counts the '\n' in [from, to), so "\r\n" is one line and a lone '\r' none. Needed for tokens and
// comments that can span lines, as the blank loop in yylex does its own counting.
void yyFlexLexer::CountLines(std::size_t from, std::size_t to) {
    const char* text = text_;
    for (const char* p = text + from; (p = static_cast<const char*>(std::memchr(p, '\n', text + to - p)));) {
        ++line_;
        ++p;
    }
}

int yyFlexLexer::Finish(std::size_t start, std::size_t end, int code) {
    char* text = text_;
    token_ = text + start;
    tokenLength_ = end - start;
    // At the end of the text this holds the closing NUL itself, which does no harm. In "a+b" the
    // token "a" replaces '+', so yylex must restore it before it reads on.
    heldAt_ = text + end;
    held_ = *heldAt_;
    *heldAt_ = 0;
    position_ = end;
    return code;
}

// Returns the position after the closing quote. A backslash skips the character after it, so in
// "a\"b" the quote at offset 3 is passed over and the result is 6. Newlines are allowed inside.
std::size_t yyFlexLexer::LiteralEnd(std::size_t at, char quote, bool needsBody) {
    std::size_t& noCloseAfter = quote == '"' ? noStringCloseAfter_ : noCharCloseAfter_;
    // The failed search ran to the end and stepped over any later quote of this kind as escaped,
    // so a new search from one would fail too. Without this, a text full of such quotes would be
    // searched to its end again and again.
    if (noCloseAfter != static_cast<std::size_t>(-1) && at > noCloseAfter) return 0;
    const char* text = text_;
    std::size_t p = at + 1;
    // An empty '' is refused without recording a failure, since a closing quote may well exist
    // further on.
    if (needsBody && p < length_ && text[p] == quote) return 0;
    while (p < length_) {
        const char c = text[p];
        if (c == quote) return p + 1;
        // After a final backslash p can be length_ + 1, so the loop has to test with `<`.
        p += c == '\\' ? 2 : 1;
    }
    noCloseAfter = at;
    return 0;
}

// Expects a digit at `at`. "1.f" and "1." are floats, while "1f" is the integer "1" followed by
// the identifier "f".
std::size_t yyFlexLexer::NumberEnd(std::size_t at, int& code) const {
    const char* text = text_;
    std::size_t p = at;
    // The tests stop at the first mismatch, so a NUL after the '0' keeps text[p + 2] from being
    // read. Without a hex digit after the 'x', as in "0xg", the token is just "0" and "xg" follows
    // as an identifier.
    if (text[p] == '0' && (text[p + 1] == 'x' || text[p + 1] == 'X') && Is(text[p + 2], kHex)) {
        p += 3;
        while (Is(text[p], kHex)) ++p;
        code = Token::ConstantHex;
        return p;
    }
    while (Is(text[p], kDigit)) ++p;
    code = Token::ConstantInt;
    if (text[p] != '.') return p;
    // Digits before the point were seen, so digits after it are optional.
    ++p;
    while (Is(text[p], kDigit)) ++p;
    if (text[p] == 'f') ++p;
    code = Token::ConstantFloat;
    return p;
}

int yyFlexLexer::yylex() {
    // Comes before any reading, or the NUL after the last token would be taken for a character of
    // the text.
    RestoreHeld();
    char* text = text_;
    if (!text) return Token::End;
    // The text ends in a NUL, so one character of look-ahead past a token
    // never leaves the buffer; every longer reach checks the length.
    for (;;) {
        std::size_t p = position_;
        if (p >= length_) {
            token_ = "";
            tokenLength_ = 0;
            return Token::End;
        }
        const char c = text[p];
        if (Is(c, kSpace)) {
            // A whole run of blanks (an indentation) at once; the closing NUL
            // is no blank, so the run never passes the end.
            int newlines = 0;
            do {
                newlines += text[p] == '\n';
                ++p;
            } while (Is(text[p], kSpace));
            line_ += newlines;
            position_ = p;
            continue;
        }
        if (Is(c, kLetter)) {
            // If the literal has no end, the L is scanned as the start of an identifier and the
            // quote is left for the next call.
            if (c == 'L' && (text[p + 1] == '"' || text[p + 1] == '\'')) {
                const bool isString = text[p + 1] == '"';
                if (std::size_t end = LiteralEnd(p + 1, text[p + 1], !isString)) {
                    // Lines are added before the token is returned, so lineno() gives the line on
                    // which a multi-line literal ends.
                    CountLines(p, end);
                    return Finish(p, end, isString ? Token::ConstantString : Token::ConstantChar);
                }
            }
            std::size_t end = p + 1;
            while (Is(text[end], kLetter | kDigit)) ++end;
            return Finish(p, end, KeywordCode(text + p, end - p));
        }
        if (Is(c, kDigit)) {
            int code;
            const std::size_t end = NumberEnd(p, code);
            return Finish(p, end, code);
        }
        const char next = text[p + 1];
        switch (c) {
        case '/':
            if (next == '/') {
                const void* newline = std::memchr(text + p, '\n', length_ - p);
                // Stops on the newline and not after it, so that the blank loop counts the line.
                position_ = newline ? static_cast<const char*>(newline) - text : length_;
                continue;
            }
            if (next == '*') {
                // Comments do not nest: the first "*/" ends this one.
                std::size_t end = length_;
                for (std::size_t q = p + 2; q + 1 < length_; ++q) {
                    if (text[q] == '*' && text[q + 1] == '/') {
                        end = q + 2;
                        break;
                    }
                }
                CountLines(p, end);
                position_ = end;
                continue;
            }
            break;
        case '.':
            if (Is(next, kDigit)) {
                std::size_t end = p + 1;
                while (Is(text[end], kDigit)) ++end;
                if (text[end] == 'f') ++end;
                return Finish(p, end, Token::ConstantFloat);
            }
            break;
        case '"':
        case '\'':
            if (std::size_t end = LiteralEnd(p, c, c == '\'')) {
                CountLines(p, end);
                return Finish(p, end, c == '"' ? Token::ConstantString : Token::ConstantChar);
            }
            // Only the quote itself is illegal; scanning goes on with the character after it.
            return Finish(p, p + 1, Token::SymbolIllegal);
        case '[': {
            std::size_t end = p + 1;
            while (end < length_ && Is(text[end], kDimSpace)) ++end;
            if (end < length_ && text[end] == ']') {
                // Counted only once the "]" is found. Otherwise just "[" is returned, and the
                // blanks after it are read and counted by the next call.
                CountLines(p, end);
                return Finish(p, end + 1, Token::SymbolOpDim);
            }
            break;
        }
        case '>':
            // Two characters are the longest operators, so ">>=" gives SymbolRightShift and then
            // '='.
            if (next == '>') return Finish(p, p + 2, Token::SymbolRightShift);
            if (next == '=') return Finish(p, p + 2, Token::SymbolGte);
            break;
        case '<':
            if (next == '<') return Finish(p, p + 2, Token::SymbolLeftShift);
            if (next == '=') return Finish(p, p + 2, Token::SymbolLte);
            break;
        case '+':
            if (next == '+') return Finish(p, p + 2, Token::SymbolInc);
            break;
        case '-':
            if (next == '-') return Finish(p, p + 2, Token::SymbolDec);
            break;
        case '=':
            if (next == '=') return Finish(p, p + 2, Token::SymbolEq);
            break;
        case '!':
            if (next == '=') return Finish(p, p + 2, Token::SymbolNeq);
            break;
        default:
            break;
        }
        // A byte without a token of its own, such as '#' or a NUL before length_, becomes a
        // one-character SymbolIllegal, so the scan still moves forward.
        return Finish(p, p + 1, Is(c, kSingle) ? static_cast<int>(static_cast<unsigned char>(c)) : int{Token::SymbolIllegal});
    }
}

// For L"a\tb", 7 characters long, the final quote goes first, then the L and the opening quote;
// 'a', a tab and 'b' are written and 3 is returned.
std::size_t UnquoteLiteral(char* destination, const char* text, std::size_t length, bool escapes) {
    if (length > 0 && (text[length - 1] == '"' || text[length - 1] == '\'')) --length;
    std::size_t p = 0;
    if (p < length && text[p] == 'L') ++p;
    std::size_t out = 0;
    if (p < length && (text[p] == '"' || text[p] == '\'')) {
        ++p;
        while (p < length) {
            char c = text[p++];
            // A backslash that is the last character has nothing to escape and is copied as it is.
            if (escapes && c == '\\' && p < length) {
                switch (const char e = text[p++]) {
                case 'n': c = '\n'; break;
                case 't': c = '\t'; break;
                case 'v': c = '\v'; break;
                case 'r': c = '\r'; break;
                case 'f': c = '\f'; break;
                case 'b': c = '\b'; break;
                case 'a': c = '\a'; break;
                case '0': c = 0; break;
                // An unknown escape stands for its own character, which also covers \", \' and \\.
                default: c = e; break;
                }
                // Outside the switch, so this break leaves the loop: "ab\0cd" gives "ab" and 2.
                if (c == 0) break;
            }
            destination[out++] = c;
        }
    }
    destination[out] = 0;
    return out;
}

}  // namespace GSCompiler

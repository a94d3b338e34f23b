/*
 * Turns one source text into a syntax tree by joining a scanner, a source unit and the parser.
 * ParseText and ParseTextInPlace each set up a scanner and call ParseWith, which fills the two
 * slots and runs Parse; Parse puts a TreeBuilder over both and hands it to ParseProgram. The
 * parser then pulls tokens through NextToken and passes their text back to the makers, which take
 * nodes and text storage from the unit. A failed allocation only sets outOfMemory_ and returns
 * null; Parse turns that mark into one report and kParseError at the end.
 */
#include "script/compiler/Parser.h"

#include <cfloat>
#include <charconv>
#include <cstring>

#include "script/compiler/Scanner.h"
#include "script/compiler/SourceUnit.h"

namespace GSCompiler {

namespace {

// Both are borrowed, and null except inside ParseWith; with either null, Parse returns kParseError
// and reports nothing.
yyFlexLexer* g_scanner = nullptr;
SourceUnit* g_parseUnit = nullptr;

constexpr const char* kOutOfMemory = "out of dynamic memory in yy_create_buffer()";

SyntaxNode* ChainEnd(SyntaxNode* node) {
    while (node->next) node = node->next;
    return node;
}

}  // namespace

// The node gets the scanner's line at the moment of the call, so moving a maker across a token
// read changes the node's line.
SyntaxNode* TreeBuilder::Node(NodeClass nodeClass, int32_t kind) {
    SyntaxNode* node = unit_.NewNode(nodeClass, kind, Line());
    if (!node) outOfMemory_ = true;
    return node;
}

SyntaxNode* TreeBuilder::WithChildren(NodeClass nodeClass, int32_t kind, SyntaxNode* c0, SyntaxNode* c1,
                                      SyntaxNode* c2, SyntaxNode* c3) {
    SyntaxNode* node = Node(nodeClass, kind);
    if (node) {
        node->child[0] = c0;
        node->child[1] = c1;
        node->child[2] = c2;
        node->child[3] = c3;
    }
    return node;
}

SyntaxNode* TreeBuilder::Declaration(int32_t kind, SyntaxNode* c0, SyntaxNode* c1, SyntaxNode* c2, SyntaxNode* c3) {
    return WithChildren(NodeClass::Declaration, kind, c0, c1, c2, c3);
}

SyntaxNode* TreeBuilder::Statement(int32_t kind, SyntaxNode* c0, SyntaxNode* c1, SyntaxNode* c2, SyntaxNode* c3) {
    return WithChildren(NodeClass::Statement, kind, c0, c1, c2, c3);
}

SyntaxNode* TreeBuilder::Expression(int32_t kind, SyntaxNode* c0, SyntaxNode* c1) {
    return WithChildren(NodeClass::Expression, kind, c0, c1, nullptr, nullptr);
}

SyntaxNode* TreeBuilder::Operator(int32_t code, SyntaxNode* c0, SyntaxNode* c1, SyntaxNode* c2) {
    SyntaxNode* node = Expression(ExpressionKind::Operator, c0, c1);
    if (node) {
        node->op = code;
        node->child[2] = c2;
    }
    return node;
}

SyntaxNode* TreeBuilder::Type(int32_t code, SyntaxNode* className) {
    SyntaxNode* node = Declaration(DeclarationKind::Type, className);
    if (node) node->op = code;
    return node;
}

SyntaxNode* TreeBuilder::Identifier(const TokenText& token) {
    SyntaxNode* node = Expression(ExpressionKind::Identifier);
    if (!node) return nullptr;
    // Copied into the unit because the token's own bytes lie in the scanner's buffer and do not
    // outlast the next token.
    node->value.text = unit_.CopyText(token.text, token.length);
    if (!node->value.text) {
        outOfMemory_ = true;
        return nullptr;
    }
    return node;
}

SyntaxNode* TreeBuilder::IncludeName(const TokenText& token) {
    SyntaxNode* node = Declaration(DeclarationKind::Name);
    if (!node) return nullptr;
    char* name = static_cast<char*>(unit_.Texts().Alloc(token.length + 1, 1));
    if (!name) {
        outOfMemory_ = true;
        return nullptr;
    }
    const std::size_t length = UnquoteLiteral(name, token.text, token.length, false);
    // Only A to Z are lowered, so an include of "Base" and one of "base" give the same name; other
    // bytes stay as they are.
    for (std::size_t i = 0; i < length; ++i) {
        if (name[i] >= 'A' && name[i] <= 'Z') name[i] = static_cast<char>(name[i] - 'A' + 'a');
    }
    node->value.text = name;
    return node;
}

SyntaxNode* TreeBuilder::Bool(bool value) {
    SyntaxNode* node = Expression(ExpressionKind::Constant);
    if (node) {
        node->op = ConstantType::Bool;
        node->value.number = value ? 1 : 0;
    }
    return node;
}

SyntaxNode* TreeBuilder::IntConstant(int32_t value) {
    SyntaxNode* node = Expression(ExpressionKind::Constant);
    if (node) {
        node->op = ConstantType::Int;
        node->value.number = value;
    }
    return node;
}

void TreeBuilder::ConstantError(const char* what) {
    unit_.Report(Line(), "%s, line %d", what, Line());
}

SyntaxNode* TreeBuilder::Constant(int token, const TokenText& text) {
    const char* begin = text.text;
    const char* end = text.text + text.length;
    switch (token) {
    case Token::ConstantHex: {
        // Any value that fits 32 bits keeps its bit pattern: 0xFFFFFFFF is -1.
        uint64_t value = 0;
        for (const char* p = begin + 2; p < end; ++p) {
            // Setting bit 0x20 lowers a letter, so 'F' becomes 'f' and gives 15; the value of 0xFF
            // runs 0, 15, 255. Starting at begin + 2 skips the prefix.
            const int digit = *p <= '9' ? *p - '0' : (*p | 0x20) - 'a' + 10;
            value = value * 16 + static_cast<uint64_t>(digit);
            if (value > 0xFFFFFFFFu) {
                ConstantError("hexadecimal constant does not fit 32 bits");
                return IntConstant(0);
            }
        }
        return IntConstant(static_cast<int32_t>(static_cast<uint32_t>(value)));
    }
    case Token::ConstantInt: {
        int64_t value = 0;
        for (const char* p = begin; p < end; ++p) {
            value = value * 10 + (*p - '0');
            // Testing after each digit keeps the 64-bit value from overflowing on a long token.
            // The sign is an operator of its own, so -2147483648 is reported here, while
            // 0x80000000 gives that value.
            if (value > INT32_MAX) {
                ConstantError("integer constant above 2147483647");
                return IntConstant(0);
            }
        }
        return IntConstant(static_cast<int32_t>(value));
    }
    case Token::ConstantChar: {
        char small[64];
        char* buffer = text.length < sizeof small ? small : static_cast<char*>(unit_.Texts().Alloc(text.length + 1, 1));
        if (!buffer) {
            outOfMemory_ = true;
            return nullptr;
        }
        UnquoteLiteral(buffer, text.text, text.length, true);
        // Only the first byte counts, sign-extended: a byte of 0xFF becomes -1.
        return IntConstant(static_cast<signed char>(buffer[0]));
    }
    case Token::ConstantFloat: {
        // The "f" suffix ends the number, as does anything not a digit.
        double value = 0;
        const auto [stop, error] = std::from_chars(begin, end, value, std::chars_format::fixed);
        (void)stop;
        float rounded = 0;
        // Both tests are needed: from_chars leaves the value at 0 when it does not fit a double,
        // and 1 followed by 39 zeros fits a double but not a float. The node is still made,
        // holding 0.
        if (error != std::errc() || value > FLT_MAX) {
            ConstantError("floating constant out of range");
        } else {
            rounded = static_cast<float>(value);
        }
        SyntaxNode* node = Expression(ExpressionKind::Constant);
        if (node) {
            node->op = ConstantType::Float;
            std::memcpy(&node->value.bits, &rounded, sizeof rounded);
        }
        return node;
    }
    default: {
        SyntaxNode* node = Expression(ExpressionKind::Constant);
        if (!node) return nullptr;
        char* value = static_cast<char*>(unit_.Texts().Alloc(text.length + 1, 1));
        if (!value) {
            outOfMemory_ = true;
            return nullptr;
        }
        UnquoteLiteral(value, text.text, text.length, true);
        node->op = ConstantType::String;
        node->value.text = value;
        return node;
    }
    }
}

// The label becomes an earlier sibling of its statement, not its parent. With an empty statement
// the list ends at the label itself, so later appends still find an end.
NodeList TreeBuilder::Labelled(SyntaxNode* label, NodeList statement) {
    label->next = statement.first;
    return NodeList{label, statement.last ? statement.last : label};
}

// Retyped in place, keeping text and line, since the parser may learn only from the token after an
// identifier that it names a type or a label.
SyntaxNode* TreeBuilder::AsName(SyntaxNode* identifier) {
    identifier->nodeClass = NodeClass::Declaration;
    identifier->kind = DeclarationKind::Name;
    return identifier;
}

SyntaxNode* TreeBuilder::AsMemberName(SyntaxNode* identifier) {
    identifier->kind = ExpressionKind::MemberName;
    return identifier;
}

NodeList TreeBuilder::One(SyntaxNode* node) {
    // A parenthesised comma expression arrives as a chain already.
    return NodeList{node, node ? ChainEnd(node) : nullptr};
}

NodeList TreeBuilder::Append(NodeList list, SyntaxNode* node) {
    return Join(list, One(node));
}

// The last pointer must be the true end of its chain: its next is overwritten, and nodes behind it
// would be lost.
NodeList TreeBuilder::Join(NodeList list, NodeList tail) {
    if (!list.first) return tail;
    if (!tail.first) return list;
    list.last->next = tail.first;
    return NodeList{list.first, tail.last};
}

void TreeBuilder::Mark(NodeList list, uint32_t flags) {
    for (SyntaxNode* node = list.first; node; node = node == list.last ? nullptr : node->next) node->flags |= flags;
}

int TreeBuilder::NextToken(TokenText* text) {
    const int code = scanner_.yylex();
    text->text = scanner_.YYText();
    text->length = scanner_.YYLeng();
    return code;
}

void TreeBuilder::SetTopLevel(NodeList list) { unit_.topLevel = list.first; }

void TreeBuilder::SyntaxError(const char* message) {
    // The text must match the message ProgramParser passes when its depth limit is exceeded;
    // otherwise an overflow is reported as a plain parse error.
    const bool overflow = std::strcmp(message, "memory exhausted") == 0;
    unit_.Report(Line(), "%s, line %d", overflow ? "parser stack overflow" : "parse error", Line());
}

int TreeBuilder::Line() const { return scanner_.lineno(); }

int Parse() {
    if (!g_scanner || !g_parseUnit) return kParseError;
    TreeBuilder builder(*g_scanner, *g_parseUnit);
    const int result = ParseProgram(builder);
    // The parser stops on a lack of memory without a report of its own, so the one report is made
    // here.
    if (builder.OutOfMemory()) {
        g_parseUnit->Report(builder.Line(), "%s", kOutOfMemory);
        return kParseError;
    }
    return result;
}

int ParseWith(yyFlexLexer& scanner, SourceUnit& unit) {
    // The destructor clears the slots on every way out, exceptions included.
    struct Slots {
        Slots(yyFlexLexer& scanner, SourceUnit& unit) {
            g_scanner = &scanner;
            g_parseUnit = &unit;
        }
        ~Slots() {
            g_scanner = nullptr;
            g_parseUnit = nullptr;
        }
    } slots(scanner, unit);
    return Parse();
}

int ParseText(SourceUnit& unit, std::string_view text) {
    yyFlexLexer scanner;
    if (!scanner.SwitchToText(text)) {
        unit.Report(1, "%s", kOutOfMemory);
        return kParseError;
    }
    return ParseWith(scanner, unit);
}

int ParseTextInPlace(SourceUnit& unit, char* text, std::size_t length) {
    yyFlexLexer scanner;
    scanner.ScanInPlace(text, length);
    return ParseWith(scanner, unit);
}

}  // namespace GSCompiler

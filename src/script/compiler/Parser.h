// The GS parser: reads the tokens of one source file and builds its syntax
// tree into the source unit. The scanner and the unit being parsed stand in
// two process-wide slots while a file is parsed, so parses never overlap.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "script/compiler/SyntaxNode.h"

namespace GSCompiler {

class SourceUnit;
class yyFlexLexer;

// Parse results.
enum : int { kParsed = 0, kParseError = 1, kParserStackOverflow = 2 };

// Parses from the scanner in the slot into the unit in the other. A syntax
// error or a stack overflow is reported through the unit as one error; a
// constant out of range is reported and the parse goes on.
int Parse();

// Sets both slots for one parse and clears them afterwards.
int ParseWith(yyFlexLexer& scanner, SourceUnit& unit);

// Scans and parses text held in memory. A text that cannot be copied for the
// scanner is one error ("out of dynamic memory ...") and the result 1.
int ParseText(SourceUnit& unit, std::string_view text);
// The same without the copy: the text (NUL at text[length]) is scanned where
// it lies and is whole again afterwards.
int ParseTextInPlace(SourceUnit& unit, char* text, std::size_t length);

// A list built by appending at the end of the next chain; last is the end of
// that chain, so appends take constant time.
struct NodeList {
    SyntaxNode* first;
    SyntaxNode* last;
};

// The token text a literal or identifier carries to the parser's actions.
struct TokenText {
    const char* text;
    std::size_t length;
};

// Builds the nodes for the grammar's actions. Every maker returns null only
// when memory ran out, after marking it.
class TreeBuilder {
public:
    TreeBuilder(yyFlexLexer& scanner, SourceUnit& unit) : scanner_(scanner), unit_(unit) {}

    SyntaxNode* Declaration(int32_t kind, SyntaxNode* c0 = nullptr, SyntaxNode* c1 = nullptr,
                            SyntaxNode* c2 = nullptr, SyntaxNode* c3 = nullptr);
    SyntaxNode* Statement(int32_t kind, SyntaxNode* c0 = nullptr, SyntaxNode* c1 = nullptr,
                          SyntaxNode* c2 = nullptr, SyntaxNode* c3 = nullptr);
    SyntaxNode* Operator(int32_t code, SyntaxNode* c0, SyntaxNode* c1 = nullptr, SyntaxNode* c2 = nullptr);
    SyntaxNode* Expression(int32_t kind, SyntaxNode* c0 = nullptr, SyntaxNode* c1 = nullptr);
    SyntaxNode* Type(int32_t code, SyntaxNode* className = nullptr);
    SyntaxNode* Identifier(const TokenText& token);
    SyntaxNode* IncludeName(const TokenText& token);
    SyntaxNode* Constant(int token, const TokenText& text);
    SyntaxNode* Bool(bool value);

    // A label, case, default or "on" node followed by its statement.
    static NodeList Labelled(SyntaxNode* label, NodeList statement);
    static SyntaxNode* AsName(SyntaxNode* identifier);
    static SyntaxNode* AsMemberName(SyntaxNode* identifier);
    static NodeList One(SyntaxNode* node);
    static NodeList Append(NodeList list, SyntaxNode* node);
    static NodeList Join(NodeList list, NodeList tail);
    static void Mark(NodeList list, uint32_t flags);
    static void OrFlags(SyntaxNode* node, uint32_t flags) { node->flags |= flags; }

    // The scanner's next token; the text of identifiers and constants goes
    // into `text` for the actions.
    int NextToken(TokenText* text);

    void SetTopLevel(NodeList list);
    // Reports "parse error" or "parser stack overflow" for the parser's message.
    void SyntaxError(const char* message);
    int Line() const;

    bool OutOfMemory() const { return outOfMemory_; }
    void MarkOutOfMemory() { outOfMemory_ = true; }

private:
    SyntaxNode* Node(NodeClass nodeClass, int32_t kind);
    SyntaxNode* WithChildren(NodeClass nodeClass, int32_t kind, SyntaxNode* c0, SyntaxNode* c1, SyntaxNode* c2,
                             SyntaxNode* c3);
    SyntaxNode* IntConstant(int32_t value);
    void ConstantError(const char* what);

    yyFlexLexer& scanner_;
    SourceUnit& unit_;
    bool outOfMemory_ = false;
};

// The parser proper: reads the whole file through the builder and builds
// its tree. kParsed, kParseError or kParserStackOverflow; the syntax error
// is reported through the builder.
int ParseProgram(TreeBuilder& builder);

}  // namespace GSCompiler

// The GS parser, by recursive descent over the grammar's LALR(1) language: it
// accepts the same sentences, builds the same trees and stops at the same
// token with the same report as a table-driven parser of that grammar (the
// tests hold it to the grammar's reference parser). Binary operators are
// climbed by precedence, so an operand costs one step, not one per level.
#include <cstdint>
#include <vector>

#include "script/compiler/Parser.h"
#include "script/compiler/Scanner.h"

namespace GSCompiler {

namespace {

// What a table-driven parser of this grammar would hold on its state stack
// is estimated as the constructs nest; past its limit the parse stops as it
// would. Keeping the estimate also bounds the recursion here.
constexpr int kMaxStackDepth = 10000;

// Ends the parse from any depth: thrown by Fail and OutOfMemory, caught only in Run, and carrying
// the value ParseProgram returns.
struct ParseFailure {
    int result;
};

bool IsSpecifier(int token) {
    switch (token) {
    case Token::KeywordPublic:
    case Token::KeywordNative:
    case Token::KeywordFinal:
    case Token::KeywordThread:
    case Token::KeywordStatic:
    case Token::KeywordGame:
    case Token::KeywordSecured:
    case Token::KeywordDefine: return true;
    default: return false;
    }
}

// Call it only for tokens IsSpecifier accepts: the default branch gives Define for anything else.
// A new specifier needs an entry in both.
uint32_t SpecifierBit(int token) {
    switch (token) {
    case Token::KeywordPublic: return NodeFlag::Public;
    case Token::KeywordNative: return NodeFlag::Native;
    case Token::KeywordFinal: return NodeFlag::Final;
    case Token::KeywordThread: return NodeFlag::Thread;
    case Token::KeywordStatic: return NodeFlag::Static;
    case Token::KeywordGame: return NodeFlag::Game;
    case Token::KeywordSecured: return NodeFlag::Secured;
    default: return NodeFlag::Define;
    }
}

// The type code of a primitive type keyword, or -1.
int32_t PrimitiveType(int token) {
    switch (token) {
    case Token::KeywordVoid: return TypeCode::Void;
    case Token::KeywordBool: return TypeCode::Bool;
    case Token::KeywordInt: return TypeCode::Int;
    case Token::KeywordFloat: return TypeCode::Float;
    case Token::KeywordString: return TypeCode::String;
    case Token::KeywordObject: return TypeCode::Object;
    default: return -1;
    }
}

bool IsConstant(int token) {
    switch (token) {
    case Token::ConstantHex:
    case Token::ConstantInt:
    case Token::ConstantChar:
    case Token::ConstantFloat:
    case Token::ConstantString:
    case Token::KeywordTrue:
    case Token::KeywordFalse: return true;
    default: return false;
    }
}

// Binding of a binary operator token (all group left to right), 0 for none.
int Precedence(int token) {
    // The levels run as in C, with '&', '^' and '|' weaker than the comparisons, so a & b == c
    // groups as a & (b == c).
    switch (token) {
    case Token::KeywordOr: return 1;
    case Token::KeywordAnd: return 2;
    case '|': return 3;
    case '^': return 4;
    case '&': return 5;
    case Token::SymbolEq:
    case Token::SymbolNeq: return 6;
    case '<':
    case '>':
    case Token::SymbolLte:
    case Token::SymbolGte: return 7;
    case Token::SymbolLeftShift:
    case Token::SymbolRightShift: return 8;
    case '+':
    case '-': return 9;
    case '*':
    case '/':
    case '%': return 10;
    default: return 0;
    }
}

// Call it only when Precedence is above 0: the default branch gives Modulo. A token added to
// Precedence alone would therefore be built as a modulo.
int32_t BinaryOperator(int token) {
    switch (token) {
    case Token::KeywordOr: return OperatorCode::Or;
    case Token::KeywordAnd: return OperatorCode::And;
    case '|': return OperatorCode::BitOr;
    case '^': return OperatorCode::BitXor;
    case '&': return OperatorCode::BitAnd;
    case Token::SymbolEq: return OperatorCode::Equal;
    case Token::SymbolNeq: return OperatorCode::NotEqual;
    case '<': return OperatorCode::Less;
    case '>': return OperatorCode::Greater;
    case Token::SymbolLte: return OperatorCode::LessEqual;
    case Token::SymbolGte: return OperatorCode::GreaterEqual;
    case Token::SymbolLeftShift: return OperatorCode::ShiftLeft;
    case Token::SymbolRightShift: return OperatorCode::ShiftRight;
    case '+': return OperatorCode::Add;
    case '-': return OperatorCode::Subtract;
    case '*': return OperatorCode::Multiply;
    case '/': return OperatorCode::Divide;
    default: return OperatorCode::Modulo;
    }
}

// Holds one look-ahead token and the depth estimate while its methods call each other down the
// input. A method returns with the token behind its construct still unconsumed, so the caller can
// decide on it. Those ending in Rest or From carry on after a part already read; where that part
// is an operand, null means that nothing was read yet. A failure throws, so returned nodes need no
// null test.
class ProgramParser {
public:
    explicit ProgramParser(TreeBuilder& builder) : b_(builder) {}

    int Run() {
        try {
            Program();
            return kParsed;
        } catch (const ParseFailure& failure) {
            return failure.result;
        }
    }

private:
    // An operand and whether it is a unary expression, the only form that
    // may stand left of "=".
    struct Operand {
        SyntaxNode* node;
        // True as well for forms such as -a or (a + b): only casts are marked false, as whether
        // the target can be assigned is not tested here.
        bool unary;
    };

    // Adds `weight` to the stack estimate while a nested construct is read.
    class Nesting {
    public:
        Nesting(ProgramParser& parser, int weight) : parser_(parser), weight_(weight) {
            // The weight is added before the test, so exactly 10000 still passes. Blocks show the
            // scale: a function body adds 2 and each block nested in it 4, so the 2500th would
            // reach 10002 and stop the parse. The destructor gives the weight back, so constructs
            // side by side do not add up.
            parser_.depth_ += weight;
            if (parser_.depth_ > kMaxStackDepth) parser_.Fail("memory exhausted", kParserStackOverflow);
        }
        ~Nesting() { parser_.depth_ -= weight_; }
        Nesting(const Nesting&) = delete;
        Nesting& operator=(const Nesting&) = delete;

    private:
        ProgramParser& parser_;
        int weight_;
    };

    // Reports first, then throws, so a failed parse has one report. Without arguments it is an
    // ordinary syntax error at the scanner's current line.
    [[noreturn]] void Fail(const char* message = "syntax error", int result = kParseError) {
        b_.SyntaxError(message);
        throw ParseFailure{result};
    }
    // Marks only; the report follows in Parse once the stack has unwound.
    [[noreturn]] void OutOfMemory() {
        b_.MarkOutOfMemory();
        throw ParseFailure{kParseError};
    }
    // Turns a maker's null into the out-of-memory throw, so the code after it may use the node
    // freely.
    SyntaxNode* Need(SyntaxNode* node) {
        if (!node) OutOfMemory();
        return node;
    }

    // The next token is read only when it is looked at, as a table-driven
    // parser reads its look-ahead: nodes made after a construct's last token
    // then carry that token's line.
    int Tok() {
        if (!have_) {
            token_ = b_.NextToken(&text_);
            have_ = true;
        }
        return token_;
    }
    // Reads nothing: it only marks the token as used. The scanner moves at the next Tok, so a node
    // made after Advance but before Tok still gets the line of the token just used.
    void Advance() { have_ = false; }
    void Expect(int token) {
        if (Tok() != token) Fail();
        Advance();
    }
    bool Accept(int token) {
        if (Tok() != token) return false;
        Advance();
        return true;
    }

    SyntaxNode* Identifier() {
        if (Tok() != Token::Identifier) Fail();
        // The maker must run before the next Tok, which replaces text_.
        SyntaxNode* node = Need(b_.Identifier(text_));
        Advance();
        return node;
    }
    SyntaxNode* Name() { return TreeBuilder::AsName(Identifier()); }

    // program: include_list class_declaration_list | class_declaration_list
    void Program() {
        // Includes must come first: after the first class, another include fails in
        // ClassDeclaration. The class loop runs at least once, so a file without a class is a
        // syntax error.
        NodeList top{};
        while (Tok() == Token::KeywordInclude) {
            Advance();
            if (Tok() != Token::ConstantString) Fail();
            SyntaxNode* name = Need(b_.IncludeName(text_));
            Advance();
            top = TreeBuilder::Append(top, Need(b_.Declaration(DeclarationKind::Include, name)));
        }
        do {
            top = TreeBuilder::Append(top, ClassDeclaration());
        } while (Tok() != Token::End);
        // Reached only when the whole file has parsed, so a syntax error leaves the unit's top
        // level untouched.
        b_.SetTopLevel(top);
    }

    uint32_t Specifiers() {
        uint32_t flags = 0;
        while (IsSpecifier(Tok())) {
            flags |= SpecifierBit(Tok());
            Advance();
        }
        return flags;
    }

    SyntaxNode* ClassDeclaration() {
        const uint32_t flags = Specifiers();
        Expect(Token::KeywordClass);
        SyntaxNode* name = Name();
        NodeList bases{};
        if (Accept(Token::KeywordIsClass)) {
            bases = TreeBuilder::One(Name());
            while (Accept(',')) bases = TreeBuilder::Append(bases, Name());
        }
        Expect('{');
        // At the end of the file the loop does not spin: the End token starts no type, so
        // MemberDeclaration fails.
        NodeList members{};
        while (Tok() != '}') members = TreeBuilder::Append(members, MemberDeclaration());
        Advance();
        if (Tok() != ';') Fail();
        // The children are the name, the chain of bases and the chain of members; either chain may
        // be null. The check before has read the ';', so the class carries that line.
        SyntaxNode* node = Need(b_.Declaration(DeclarationKind::Class, name, bases.first, members.first));
        node->flags |= flags;
        Advance();
        return node;
    }

    // declaration: [specifiers] (function | prototype | variable list)
    SyntaxNode* MemberDeclaration() {
        const uint32_t flags = Specifiers();
        SyntaxNode* type = TypeSpecifier();
        SyntaxNode* name = Name();
        SyntaxNode* node;
        // Type and name look the same for functions and variables; the '(' after the name decides.
        if (Tok() == '(') {
            node = FunctionRest(type, name);
        } else {
            node = VariablesRest(type, name);
            // Set here and not in VariablesRest, which local declarations use too.
            node->flags |= NodeFlag::Member;
        }
        node->flags |= flags;
        return node;
    }

    // type_specifier: primitive_type [SYMBOL_OP_DIM] | identifier [SYMBOL_OP_DIM]
    SyntaxNode* TypeSpecifier() {
        const int32_t primitive = PrimitiveType(Tok());
        if (primitive >= 0) {
            Advance();
            return TypeRest(primitive, nullptr);
        }
        SyntaxNode* className = Name();
        return TypeRest(TypeCode::Object, className);
    }
    SyntaxNode* TypeRest(int32_t code, SyntaxNode* className) {
        // The type's node is made once the optional brackets are known.
        const bool array = Tok() == Token::SymbolOpDim;
        // The array code is the element's code plus ArrayOffset, except that a named class gets
        // ObjectArray and keeps its name as child. Looking for the brackets reads the next token,
        // so a type without them gets that token's line.
        SyntaxNode* type = className ? Need(b_.Type(array ? TypeCode::ObjectArray : TypeCode::Object, className))
                                     : Need(b_.Type(array ? code + TypeCode::ArrayOffset : code));
        if (array) Advance();
        return type;
    }

    SyntaxNode* FunctionRest(SyntaxNode* type, SyntaxNode* name) {
        Advance();  // '('
        NodeList parameters{};
        // The keyword is ambiguous here: f(void) means no parameters, yet void may also start a
        // parameter's type. It is consumed before the ')' can be seen, so the type is finished by
        // TypeRest.
        if (Tok() == Token::KeywordVoid) {
            Advance();
            if (Tok() != ')') parameters = ParameterListFrom(TypeRest(TypeCode::Void, nullptr));
        } else if (Tok() != ')') {
            parameters = ParameterListFrom(TypeSpecifier());
        }
        Expect(')');
        if (Tok() == ';') {
            SyntaxNode* node = Need(b_.Declaration(DeclarationKind::Prototype, type, name, parameters.first));
            Advance();
            return node;
        }
        // CompoundStatement is called directly, so a body must start with '{'; the flag then tells
        // a function's outermost block from blocks nested in it.
        SyntaxNode* body = CompoundStatement();
        body->flags |= NodeFlag::FunctionBody;
        return Need(b_.Declaration(DeclarationKind::Function, type, name, parameters.first, body));
    }

    NodeList ParameterListFrom(SyntaxNode* firstType) {
        NodeList list = TreeBuilder::One(Need(b_.Declaration(DeclarationKind::Parameter, firstType, Name())));
        while (Accept(',')) {
            SyntaxNode* type = TypeSpecifier();
            list = TreeBuilder::Append(list, Need(b_.Declaration(DeclarationKind::Parameter, type, Name())));
        }
        return list;
    }

    // The declarators after the type and the first name, and the ';'.
    SyntaxNode* VariablesRest(SyntaxNode* type, SyntaxNode* firstName) {
        NodeList declarators = TreeBuilder::One(DeclaratorRest(firstName));
        while (Accept(',')) declarators = TreeBuilder::Append(declarators, DeclaratorRest(Name()));
        if (Tok() != ';') Fail();
        // The type hangs once on the list and is not repeated per declarator: int a, b = 2; gives
        // one VariableList with the type and the chain a, b.
        SyntaxNode* node = Need(b_.Declaration(DeclarationKind::VariableList, type, declarators.first));
        Advance();
        return node;
    }
    SyntaxNode* DeclaratorRest(SyntaxNode* name) {
        if (Tok() != '=') return Need(b_.Declaration(DeclarationKind::Declarator, name));
        Advance();
        // Binary takes neither '=' nor ',': the comma separates declarators, so int a = 1, b; has
        // two of them, and int a = b = 1; is a syntax error.
        SyntaxNode* value = Binary(1);
        return Need(b_.Declaration(DeclarationKind::Declarator, name, value));
    }

    SyntaxNode* CompoundStatement() {
        if (Tok() != '{') Fail();
        Nesting nesting(*this, 2);
        Advance();
        // Statements are joined flat, since one may give no node (a lone ';') or several (a label
        // and its statement). A missing '}' ends in a failure, as End cannot start a statement.
        NodeList statements{};
        while (Tok() != '}') statements = TreeBuilder::Join(statements, Statement());
        SyntaxNode* node = Need(b_.Statement(StatementKind::Compound, statements.first));
        Advance();
        return node;
    }

    // The first token picks the form. Specifiers are not among the choices, so static int x; fails
    // inside a function. Callers that keep the result as a child store only its first node; any
    // further ones hang on its next.
    NodeList Statement() {
        Nesting nesting(*this, 2);
        switch (Tok()) {
        case '{': return TreeBuilder::One(CompoundStatement());
        case ';': Advance(); return NodeList{};
        case Token::KeywordIf: return TreeBuilder::One(IfStatement());
        case Token::KeywordSwitch: {
            Advance();
            Expect('(');
            NodeList value = Expression();
            Expect(')');
            SyntaxNode* body = CompoundStatement();
            return TreeBuilder::One(Need(b_.Statement(StatementKind::Switch, value.first, body)));
        }
        case Token::KeywordWait: {
            Advance();
            Expect('(');
            Expect(')');
            SyntaxNode* body = CompoundStatement();
            return TreeBuilder::One(Need(b_.Statement(StatementKind::Wait, body)));
        }
        case Token::KeywordWhile: {
            Advance();
            Expect('(');
            NodeList condition = Expression();
            Expect(')');
            NodeList body = Statement();
            return TreeBuilder::One(Need(b_.Statement(StatementKind::While, condition.first, body.first)));
        }
        case Token::KeywordFor: return TreeBuilder::One(ForStatement());
        case Token::KeywordGoto: {
            Advance();
            SyntaxNode* label = Name();
            if (Tok() != ';') Fail();
            SyntaxNode* node = Need(b_.Statement(StatementKind::Goto, label));
            Advance();
            return TreeBuilder::One(node);
        }
        case Token::KeywordContinue: return TreeBuilder::One(Jump(StatementKind::Continue));
        case Token::KeywordBreak: return TreeBuilder::One(Jump(StatementKind::Break));
        case Token::KeywordReturn: {
            Advance();
            if (Tok() == ';') {
                SyntaxNode* node = Need(b_.Statement(StatementKind::Return));
                Advance();
                return TreeBuilder::One(node);
            }
            NodeList value = Expression();
            if (Tok() != ';') Fail();
            SyntaxNode* node = Need(b_.Statement(StatementKind::Return, value.first));
            Advance();
            return TreeBuilder::One(node);
        }
        case Token::KeywordCase: {
            Advance();
            SyntaxNode* value = Binary(1);
            Expect(':');
            // Only one statement is read here: case 1: a; b; gives the siblings Case, a and b in
            // the enclosing block, whose loop reads b. The Case node is made after that statement,
            // so it carries a line reached by then, which need not be the keyword's.
            const NodeList statement = Statement();
            return TreeBuilder::Labelled(Need(b_.Statement(StatementKind::Case, value)), statement);
        }
        case Token::KeywordDefault: {
            Advance();
            Expect(':');
            const NodeList statement = Statement();
            return TreeBuilder::Labelled(Need(b_.Statement(StatementKind::Default)), statement);
        }
        case Token::KeywordOn: return OnStatement();
        case Token::Identifier: {
            // An identifier can start a declaration, a label or an expression, and it cannot be
            // given back to the scanner. Foo x; and Foo[] x; are declarations, the brackets being
            // one token; x: is a label; x[1] = 2; goes on as an expression with x as the operand
            // already read.
            SyntaxNode* identifier = Identifier();
            if (Tok() == Token::Identifier || Tok() == Token::SymbolOpDim) {
                SyntaxNode* type = TypeRest(TypeCode::Object, TreeBuilder::AsName(identifier));
                return TreeBuilder::One(VariablesRest(type, Name()));
            }
            if (Tok() == ':') {
                Advance();
                const NodeList statement = Statement();
                SyntaxNode* label = Need(b_.Statement(StatementKind::Label, TreeBuilder::AsName(identifier)));
                return TreeBuilder::Labelled(label, statement);
            }
            return ExpressionStatementFrom(Postfix(identifier));
        }
        default:
            if (PrimitiveType(Tok()) >= 0) {
                SyntaxNode* type = TypeSpecifier();
                return TreeBuilder::One(VariablesRest(type, Name()));
            }
            return ExpressionStatementFrom(nullptr);
        }
    }

    // Accepted anywhere in a function; whether a loop encloses the statement is not tested here.
    SyntaxNode* Jump(int32_t kind) {
        Advance();
        if (Tok() != ';') Fail();
        SyntaxNode* node = Need(b_.Statement(kind));
        Advance();
        return node;
    }

    SyntaxNode* IfStatement() {
        Advance();
        Expect('(');
        NodeList condition = Expression();
        Expect(')');
        // An empty statement gives a null child: if (a); else b; has null in the second place and
        // b in the third. Deciding on else reads one token ahead, so an if without one gets the
        // line of the token after it.
        NodeList then = Statement();
        // The else belongs to the nearest if.
        if (Tok() != Token::KeywordElse) return Need(b_.Statement(StatementKind::If, condition.first, then.first));
        Advance();
        NodeList otherwise = Statement();
        return Need(b_.Statement(StatementKind::If, condition.first, then.first, otherwise.first));
    }

    SyntaxNode* ForStatement() {
        Advance();
        Expect('(');
        NodeList initial = ExpressionStatementFrom(nullptr);
        NodeList condition = ExpressionStatementFrom(nullptr);
        // The condition comes back marked as unused like any expression statement, but its last
        // value is tested, so that mark is taken off: in b, c only b stays marked. An empty
        // condition has no last node.
        if (condition.last) condition.last->flags &= ~NodeFlag::ValueNotUsed;
        NodeList step{};
        if (Tok() != ')') {
            step = Expression();
            TreeBuilder::Mark(step, NodeFlag::ValueNotUsed);
        }
        Expect(')');
        NodeList body = Statement();
        // The body is the third child and the step the fourth, against their order in the source.
        return Need(b_.Statement(StatementKind::For, initial.first, condition.first, body.first, step.first));
    }

    NodeList OnStatement() {
        Advance();
        SyntaxNode* major = Constant();
        Expect(',');
        SyntaxNode* minor = Constant();
        SyntaxNode* variable = nullptr;
        // Optional; without it the third child is null. Unary takes no binary operator, so only
        // ':' can follow the variable.
        if (Accept(',')) variable = Unary().node;
        Expect(':');
        const NodeList statement = Statement();
        return TreeBuilder::Labelled(Need(b_.Statement(StatementKind::On, major, minor, variable)), statement);
    }

    // expression_statement: ';' | expression ';' -- `first` is an operand
    // already read, or none.
    NodeList ExpressionStatementFrom(SyntaxNode* first) {
        // A lone ';' is an empty statement only when no operand was passed in; otherwise the ';'
        // closes the expression that operand began.
        if (!first && Tok() == ';') {
            Advance();
            return NodeList{};
        }
        NodeList list = ExpressionFrom(first);
        if (Tok() != ';') Fail();
        TreeBuilder::Mark(list, NodeFlag::ValueNotUsed);
        Advance();
        return list;
    }

    NodeList Expression() { return ExpressionFrom(nullptr); }

    // expression: assignment_expression (',' assignment_expression)*
    NodeList ExpressionFrom(SyntaxNode* first) {
        // With (a, b), c the first operand is already the chain a, b: the inner call has marked a,
        // One finds b as the end, and the loop marks b before c is appended.
        NodeList list = TreeBuilder::One(AssignmentFrom(first));
        while (Tok() == ',') {
            // Every operand but the last is evaluated for its effects only.
            list.last->flags |= NodeFlag::ValueNotUsed;
            Advance();
            list = TreeBuilder::Append(list, AssignmentFrom(nullptr));
        }
        return list;
    }

    // assignment_expression: binary_expression | unary_expression '=' assignment_expression
    SyntaxNode* AssignmentFrom(SyntaxNode* first) {
        // An operand passed in has had its postfix operators read and counts as unary; calling
        // Cast would demand a second operand.
        const Operand left = first ? Operand{first, true} : Cast();
        if (Tok() == '=') {
            if (!left.unary) Fail();
            Nesting nesting(*this, 2);
            Advance();
            // The recursion groups to the right: a = b = c gives Assign(a, Assign(b, c)).
            // BinaryFrom does not take '=', so a + b = c fails in the caller.
            SyntaxNode* value = AssignmentFrom(nullptr);
            return Need(b_.Operator(OperatorCode::Assign, left.node, value));
        }
        return BinaryFrom(left.node, 1);
    }

    SyntaxNode* Binary(int minimum) { return BinaryFrom(Cast().node, minimum); }

    // Operators binding at least as tightly as `minimum`, after `left`.
    SyntaxNode* BinaryFrom(SyntaxNode* left, int minimum) {
        // For a - b - c the right side is read with minimum 10, so it returns b at the second '-'
        // (9) and the loop builds (a - b) - c. For a + b * c the right side accepts '*' (10) and
        // returns b * c.
        for (int precedence; (precedence = Precedence(Tok())) >= minimum && precedence > 0;) {
            const int32_t code = BinaryOperator(Tok());
            // Lives for one turn of the loop: a long chain such as a + b + c costs no more than a
            // single operator, while nested right sides add up.
            Nesting nesting(*this, 2);
            Advance();
            SyntaxNode* right = BinaryFrom(Cast().node, precedence + 1);
            left = Need(b_.Operator(code, left, right));
        }
        return left;
    }

    // cast_expression: unary_expression | '(' primitive_type [SYMBOL_OP_DIM] ')' cast_expression
    //                | KEYWORD_CAST '<' type_specifier '>' cast_expression
    Operand Cast() {
        if (Tok() == Token::KeywordCast) {
            Nesting nesting(*this, 4);
            Advance();
            Expect('<');
            SyntaxNode* type = TypeSpecifier();
            Expect('>');
            SyntaxNode* operand = Cast().node;
            return Operand{Need(b_.Operator(OperatorCode::Cast, operand, type)), false};
        }
        if (Tok() != '(') return Unary();
        Nesting nesting(*this, 1);
        Advance();
        // Only a primitive type makes the '(' a cast. (Foo) x is read as Foo in parentheses, after
        // which x has no place; a class needs the KeywordCast form.
        const int32_t primitive = PrimitiveType(Tok());
        if (primitive < 0) {
            // A parenthesised expression: a primary.
            NodeList inner = Expression();
            Expect(')');
            return Operand{Postfix(inner.first), true};
        }
        Advance();
        const bool array = Tok() == Token::SymbolOpDim;
        if (array) Advance();
        Expect(')');
        Nesting operand(*this, 2);
        SyntaxNode* value = Cast().node;
        // Made after the operand, so the type and the cast carry a line reached there, which need
        // not be that of the parentheses.
        SyntaxNode* type = Need(b_.Type(array ? primitive + TypeCode::ArrayOffset : primitive));
        return Operand{Need(b_.Operator(OperatorCode::Cast, value, type)), false};
    }

    // unary_expression: postfix_expression | (SYMBOL_INC | SYMBOL_DEC) unary_expression
    //                 | unary_operator cast_expression
    Operand Unary() {
        Nesting nesting(*this, 1);
        switch (Tok()) {
        case Token::SymbolInc:
        case Token::SymbolDec: {
            const int32_t code = Tok() == Token::SymbolInc ? OperatorCode::PreIncrement : OperatorCode::PreDecrement;
            Advance();
            // A unary expression follows: "++(int)x" is no sentence.
            SyntaxNode* operand = Unary().node;
            return Operand{Need(b_.Operator(code, operand)), true};
        }
        case '+':
        case '-':
        case '~':
        case '!': {
            const int32_t code = Tok() == '+'   ? OperatorCode::Plus
                                 : Tok() == '-' ? OperatorCode::Negate
                                 : Tok() == '~' ? OperatorCode::Complement
                                                 : OperatorCode::Not;
            Advance();
            // A cast expression follows, so -(int)x is accepted, and -a * b groups as (-a) * b
            // because Cast leaves the '*' to its caller.
            SyntaxNode* operand = Cast().node;
            return Operand{Need(b_.Operator(code, operand)), true};
        }
        // Postfix also runs after new, so new int[5][0] indexes the new array.
        default: return Operand{Postfix(Primary()), true};
        }
    }

    SyntaxNode* Primary() {
        switch (Tok()) {
        case Token::Identifier: return Identifier();
        case Token::KeywordMe: {
            SyntaxNode* node = Need(b_.Expression(ExpressionKind::Me));
            Advance();
            return node;
        }
        case Token::KeywordNull: {
            SyntaxNode* node = Need(b_.Expression(ExpressionKind::Null));
            Advance();
            return node;
        }
        case Token::KeywordNew: return New();
        // Reached only when Unary is called directly, after ++ or -- or for the variable of
        // OnStatement; Cast handles the other parentheses itself. A primitive type fails here, as
        // no expression starts with one.
        case '(': {
            Nesting nesting(*this, 1);
            Advance();
            NodeList inner = Expression();
            Expect(')');
            return inner.first;
        }
        default: return Constant();
        }
    }

    SyntaxNode* Constant() {
        SyntaxNode* node;
        switch (Tok()) {
        case Token::KeywordTrue: node = Need(b_.Bool(true)); break;
        case Token::KeywordFalse: node = Need(b_.Bool(false)); break;
        default:
            // A token that can start no operand ends up here from Primary, so this is also the
            // syntax error for a missing expression, as in a = ;.
            if (!IsConstant(Tok())) Fail();
            node = Need(b_.Constant(Tok(), text_));
            break;
        }
        Advance();
        return node;
    }

    // new_expression: KEYWORD_NEW (primitive_type | identifier)
    //                 ('(' ')' | '(' argument_expression_list ')' | '[' expression ']')
    SyntaxNode* New() {
        Nesting nesting(*this, 2);
        Advance();
        const int32_t primitive = PrimitiveType(Tok());
        SyntaxNode* className = nullptr;
        if (primitive >= 0) {
            Advance();
        } else {
            className = Name();
        }
        const int32_t code = className ? TypeCode::Object : primitive;
        if (Tok() == '[') {
            Advance();
            NodeList count = Expression();
            Expect(']');
            SyntaxNode* type = Need(className ? b_.Type(TypeCode::ObjectArray, className)
                                              : b_.Type(code + TypeCode::ArrayOffset));
            // The count is the second child, and the type code is already the array's. The form
            // with parentheses leaves the second child null and puts its arguments in the third.
            return Need(b_.Operator(OperatorCode::New, type, count.first));
        }
        if (Tok() != '(') Fail();
        Advance();
        NodeList arguments{};
        if (Tok() != ')') arguments = Arguments();
        Expect(')');
        SyntaxNode* type = Need(b_.Type(code, className));
        return Need(b_.Operator(OperatorCode::New, type, nullptr, arguments.first));
    }

    NodeList Arguments() {
        NodeList list = TreeBuilder::One(AssignmentFrom(nullptr));
        while (Accept(',')) list = TreeBuilder::Append(list, AssignmentFrom(nullptr));
        return list;
    }

    // The postfix operators after a primary.
    SyntaxNode* Postfix(SyntaxNode* node) {
        // Each turn wraps the node built so far, so operators group from the left: a.b(c)[0]
        // becomes Index(Call(Member(a, b), c), 0).
        for (;;) {
            switch (Tok()) {
            case '[': node = Bracket(node); break;
            case '(': {
                Nesting nesting(*this, 2);
                Advance();
                NodeList arguments{};
                if (Tok() != ')') arguments = Arguments();
                Expect(')');
                node = Need(b_.Expression(ExpressionKind::Call, node, arguments.first));
                break;
            }
            case '.': node = Member(node); break;
            case Token::SymbolInc:
                node = Need(b_.Operator(OperatorCode::PostIncrement, node));
                Advance();
                break;
            case Token::SymbolDec:
                node = Need(b_.Operator(OperatorCode::PostDecrement, node));
                Advance();
                break;
            default: return node;
            }
        }
    }

    SyntaxNode* Bracket(SyntaxNode* base) {
        // Four forms are accepted: a[i] is Index(a, i); a[,u] is a Range with a null lower bound;
        // a[l,] is one with a null upper bound; a[l,u] has both. a[,] fails, because an operand
        // must follow a leading comma.
        Nesting nesting(*this, 2);
        Advance();
        if (Accept(',')) {
            SyntaxNode* upper = AssignmentFrom(nullptr);
            if (Tok() != ']') Fail();
            SyntaxNode* node = Need(b_.Operator(OperatorCode::Range, base, nullptr, upper));
            Advance();
            return node;
        }
        SyntaxNode* first = AssignmentFrom(nullptr);
        if (Tok() == ']') {
            SyntaxNode* node = Need(b_.Operator(OperatorCode::Index, base, first));
            Advance();
            return node;
        }
        Expect(',');
        if (Tok() == ']') {
            SyntaxNode* node = Need(b_.Operator(OperatorCode::Range, base, first));
            Advance();
            return node;
        }
        SyntaxNode* upper = AssignmentFrom(nullptr);
        if (Tok() != ']') Fail();
        SyntaxNode* node = Need(b_.Operator(OperatorCode::Range, base, first, upper));
        Advance();
        return node;
    }

    SyntaxNode* Member(SyntaxNode* object) {
        Advance();  // '.'
        // The three keyword cases read their own parentheses and become operators of their own. In
        // the default case a following '(' is left to Postfix, which makes the Call around the
        // Member.
        switch (Tok()) {
        case Token::KeywordSize: {
            Advance();
            Expect('(');
            if (Tok() != ')') Fail();
            SyntaxNode* node = Need(b_.Operator(OperatorCode::Size, object));
            Advance();
            return node;
        }
        case Token::KeywordIsClass: {
            Advance();
            Expect('(');
            SyntaxNode* name = Name();
            if (Tok() != ')') Fail();
            SyntaxNode* node = Need(b_.Operator(OperatorCode::IsClass, object, name));
            Advance();
            return node;
        }
        case Token::KeywordCopy: {
            Nesting nesting(*this, 4);
            Advance();
            Expect('(');
            SyntaxNode* source = AssignmentFrom(nullptr);
            if (Tok() != ')') Fail();
            SyntaxNode* node = Need(b_.Operator(OperatorCode::Copy, object, source));
            Advance();
            return node;
        }
        default: {
            SyntaxNode* member = TreeBuilder::AsMemberName(Identifier());
            return Need(b_.Operator(OperatorCode::Member, object, member));
        }
        }
    }

    TreeBuilder& b_;
    // Meaningful only while have_ is true. The same holds for text_, which points into the
    // scanner's storage and changes when the next token is read.
    int token_ = Token::End;
    bool have_ = false;
    TokenText text_{"", 0};
    int depth_ = 0;
};

}  // namespace

// Each call uses a fresh parser, so no depth or look-ahead is carried from one file to the next.
int ParseProgram(TreeBuilder& builder) { return ProgramParser(builder).Run(); }

}  // namespace GSCompiler

// The syntax tree of one GS source file: nodes taken from the source unit's
// pool, their texts from its frame memory. The checks and the code generator
// walk it and fill in the fields the parser leaves open.
#pragma once
#include <cstdint>

namespace GSCompiler {

enum class NodeClass : int32_t { Declaration = 0, Statement = 1, Expression = 2 };

namespace DeclarationKind {
enum : int32_t {
    Function = 0,     // type, name, first parameter, body
    Prototype = 1,    // type, name, first parameter
    Include = 2,      // a name node holding the file name
    Class = 3,        // name, first base name, first member declaration
    VariableList = 4, // type, first declarator
    Declarator = 5,   // name, initialiser or none
    Type = 6,         // operator = type code; a class type's name in child 0
    Parameter = 7,    // type, name
    Name = 8,         // value = the name
};
}

namespace StatementKind {
enum : int32_t {
    Return = 0,    // value or none
    Break = 1,
    Continue = 2,
    Goto = 3,      // label name
    For = 4,       // initial expression, condition, body, step expression
    While = 5,     // condition, body
    Switch = 6,    // value, body
    If = 7,        // condition, then, else or none
    Default = 8,
    Case = 9,      // value
    Label = 10,    // name; the labelled statement follows in next
    Compound = 11, // first statement
    Wait = 12,     // body
    On = 13,       // major, minor, message variable or none
};
}

namespace ExpressionKind {
enum : int32_t {
    Operator = 0,
    Constant = 1,
    Identifier = 2,
    Call = 3,        // called expression, first argument
    MemberName = 4,  // the name after "."
    Me = 5,
    Null = 6,
};
}

namespace OperatorCode {
enum : int32_t {
    PostDecrement = 0,
    PostIncrement = 1,
    Member = 2,
    Plus = 3,
    Negate = 4,
    Not = 5,
    Complement = 6,
    PreDecrement = 7,
    PreIncrement = 8,
    Range = 9,
    Index = 10,
    Cast = 11,
    Multiply = 12,
    Divide = 13,
    Modulo = 14,
    Add = 15,
    Subtract = 16,
    ShiftLeft = 17,
    ShiftRight = 18,
    Less = 19,
    Greater = 20,
    LessEqual = 21,
    GreaterEqual = 22,
    Equal = 23,
    NotEqual = 24,
    BitAnd = 25,
    BitXor = 26,
    BitOr = 27,
    And = 28,
    Or = 29,
    Assign = 30,
    Size = 31,
    IsClass = 32,
    Copy = 33,
    New = 34,
};
}

namespace ConstantType {
enum : int32_t { Bool = 0, Int = 1, Float = 2, String = 3 };
}

namespace TypeCode {
enum : int32_t {
    Void = 0,
    Bool = 1,
    Int = 2,
    Float = 3,
    String = 4,
    Object = 5,  // also any class
    ArrayOffset = 6,
    ObjectArray = 11,  // also any class array
    None = 12,
    Null = 13,
};
}

namespace NodeFlag {
enum : uint32_t {
    Public = 0x01,
    Native = 0x02,
    Static = 0x04,
    Final = 0x08,
    Thread = 0x10,
    Game = 0x40,
    Define = 0x80,
    Secured = 0x100,
    Member = 0x4000000,
    FunctionBody = 0x8000000,
    ValueNotUsed = 0x10000000,
};
}

struct SyntaxNode {
    SyntaxNode* child[4];
    SyntaxNode* next;
    NodeClass nodeClass;
    int32_t kind;
    int32_t op;  // -1 when the kind has no sub-kind
    int32_t line;
    uint32_t flags;
    int32_t slot;
    int32_t typeCode;
    const char* typeClassName;
    // A name, a string constant's text; or an int, a float's bits, a bool.
    union {
        const char* text;
        int32_t number;
        uint32_t bits;
    } value;
    SyntaxNode* link[2];
};

inline bool IsExpression(const SyntaxNode* node, int32_t kind) {
    return node && node->nodeClass == NodeClass::Expression && node->kind == kind;
}
inline bool IsOperator(const SyntaxNode* node, int32_t op) {
    return IsExpression(node, ExpressionKind::Operator) && node->op == op;
}
inline bool IsStatement(const SyntaxNode* node, int32_t kind) {
    return node && node->nodeClass == NodeClass::Statement && node->kind == kind;
}
// The last node of a next chain: the value of an expression list.
inline SyntaxNode* LastInChain(SyntaxNode* node) {
    while (node && node->next) node = node->next;
    return node;
}
// Two texts that may be null are the same text.
inline bool SameText(const char* a, const char* b) {
    if (!a || !b) return a == b;
    while (*a && *a == *b) ++a, ++b;
    return *a == *b;
}

}  // namespace GSCompiler

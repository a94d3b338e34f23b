// The syntax tree of one GS source file: nodes taken from the source unit's
// pool, their texts from its frame memory. The checks and the code generator
// walk it and fill in the fields the parser leaves open.
#pragma once
#include <cstddef>
#include <cstdint>

#include "script/runtime/LibraryFormat.h"

namespace GSCompiler {

enum class NodeClass : uint8_t { Declaration = 0, Statement = 1, Expression = 2 };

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

// The type codes are part of the library format the runtime reads.
namespace TypeCode = GSRuntime::TypeCode;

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

// The child slots of each node kind. The accessors of SyntaxNode read them,
// and the checker's walk masks are built from them.
namespace Slot {
enum : int32_t {
    // Function and Prototype
    ReturnType = 0,
    FunctionName = 1,
    FirstParameter = 2,
    FunctionBody = 3,
    // Include
    IncludeFile = 0,
    // Class; Type keeps a class type's name in the same slot
    ClassName = 0,
    FirstBase = 1,
    FirstMember = 2,
    // VariableList
    VariableType = 0,
    FirstDeclarator = 1,
    // Declarator
    DeclaredName = 0,
    Initialiser = 1,
    // Parameter
    ParameterType = 0,
    ParameterName = 1,

    // Return
    ReturnValue = 0,
    // Goto and Label
    LabelName = 0,
    // For
    ForInitial = 0,
    ForCondition = 1,
    ForBody = 2,
    ForStep = 3,
    // If and While
    Condition = 0,
    Then = 1,
    Else = 2,
    WhileBody = 1,
    // Switch and Case
    SwitchValue = 0,
    SwitchBody = 1,
    CaseValue = 0,
    // Compound
    FirstStatement = 0,
    // Wait
    WaitBody = 0,
    // On
    Major = 0,
    Minor = 1,
    MessageVariable = 2,

    // Call
    Callee = 0,
    FirstArgument = 1,
    // Unary operators, Size and Cast
    Operand = 0,
    CastType = 1,
    // Binary operators; Assign and Copy name theirs target and source
    Left = 0,
    Right = 1,
    Target = 0,
    Source = 1,
    // Member and IsClass
    Object = 0,
    Member = 1,
    TestedClass = 1,
    // Index and Range
    Array = 0,
    Subscript = 1,
    Lower = 1,
    Upper = 2,
    // New
    NewType = 0,
    NewCount = 1,
    NewArguments = 2,
};
}

constexpr int kChildSlots = 4;

// Half a million of these make a large unit's tree, built once and walked
// twice: the layout is kept small (72 bytes) so fewer cache lines stream in.
// The small codes fit a byte each; statements use neither a type nor a value,
// so those two words hold a statement's links instead.
struct SyntaxNode {
    SyntaxNode* child[kChildSlots];
    SyntaxNode* next;
    union {
        const char* typeClassName;  // expressions and declarations
        // A switch's or wait's first case, default or on statement, and each
        // of those the next one, in source order.
        SyntaxNode* nextLabel;
    };
    // A name, a string constant's text; or an int, a float's bits, a bool.
    // A case, default, on, break or continue: the statement that controls it
    // (the switch, wait or loop).
    union {
        const char* text;
        int32_t number;
        uint32_t bits;
        SyntaxNode* controller;
    } value;
    int32_t line;
    uint32_t flags;
    int32_t slot;
    NodeClass nodeClass;
    uint8_t kind;
    int8_t op;  // -1 when the kind has no sub-kind
    int8_t typeCode;

    // Walkers that visit every slot alike; the rest use the named accessors.
    SyntaxNode* Child(int32_t index) const { return child[index]; }
    SyntaxNode** ChildLink(int32_t index) { return &child[index]; }
    void SetChild(int32_t index, SyntaxNode* node) { child[index] = node; }

    // Function, Prototype
    SyntaxNode* ReturnType() const { return child[Slot::ReturnType]; }
    SyntaxNode* FunctionName() const { return child[Slot::FunctionName]; }
    SyntaxNode* FirstParameter() const { return child[Slot::FirstParameter]; }
    // Include
    SyntaxNode* IncludeFile() const { return child[Slot::IncludeFile]; }
    // Class, Type
    SyntaxNode* ClassName() const { return child[Slot::ClassName]; }
    SyntaxNode* FirstBase() const { return child[Slot::FirstBase]; }
    SyntaxNode* FirstMember() const { return child[Slot::FirstMember]; }
    // VariableList
    SyntaxNode* VariableType() const { return child[Slot::VariableType]; }
    SyntaxNode* FirstDeclarator() const { return child[Slot::FirstDeclarator]; }
    // Declarator
    SyntaxNode* DeclaredName() const { return child[Slot::DeclaredName]; }
    SyntaxNode* Initialiser() const { return child[Slot::Initialiser]; }
    // Parameter
    SyntaxNode* ParameterType() const { return child[Slot::ParameterType]; }
    SyntaxNode* ParameterName() const { return child[Slot::ParameterName]; }

    // Return
    SyntaxNode* ReturnValue() const { return child[Slot::ReturnValue]; }
    // Goto, Label
    SyntaxNode* LabelName() const { return child[Slot::LabelName]; }
    // For
    SyntaxNode* Initial() const { return child[Slot::ForInitial]; }
    SyntaxNode* Step() const { return child[Slot::ForStep]; }
    // If, While, For
    SyntaxNode* Condition() const {
        return child[kind == StatementKind::For ? Slot::ForCondition : Slot::Condition];
    }
    SyntaxNode* Then() const { return child[Slot::Then]; }
    SyntaxNode* Else() const { return child[Slot::Else]; }
    // Function, For, While, Switch, Wait
    SyntaxNode* Body() const {
        if (nodeClass == NodeClass::Declaration) return child[Slot::FunctionBody];
        switch (kind) {
        case StatementKind::For: return child[Slot::ForBody];
        case StatementKind::Wait: return child[Slot::WaitBody];
        case StatementKind::Switch: return child[Slot::SwitchBody];
        default: return child[Slot::WhileBody];
        }
    }
    // Switch, Case
    SyntaxNode* SwitchValue() const { return child[Slot::SwitchValue]; }
    SyntaxNode* CaseValue() const { return child[Slot::CaseValue]; }
    // Compound
    SyntaxNode* FirstStatement() const { return child[Slot::FirstStatement]; }
    // On
    SyntaxNode* Major() const { return child[Slot::Major]; }
    SyntaxNode* Minor() const { return child[Slot::Minor]; }
    SyntaxNode* MessageVariable() const { return child[Slot::MessageVariable]; }

    // Call
    SyntaxNode* Callee() const { return child[Slot::Callee]; }
    SyntaxNode* FirstArgument() const { return child[Slot::FirstArgument]; }
    // Operators
    SyntaxNode* Operand() const { return child[Slot::Operand]; }
    SyntaxNode* CastType() const { return child[Slot::CastType]; }
    SyntaxNode* Left() const { return child[Slot::Left]; }
    SyntaxNode* Right() const { return child[Slot::Right]; }
    SyntaxNode* Target() const { return child[Slot::Target]; }
    SyntaxNode* Source() const { return child[Slot::Source]; }
    SyntaxNode* Object() const { return child[Slot::Object]; }
    SyntaxNode* Member() const { return child[Slot::Member]; }
    SyntaxNode* TestedClass() const { return child[Slot::TestedClass]; }
    SyntaxNode* Array() const { return child[Slot::Array]; }
    SyntaxNode* Subscript() const { return child[Slot::Subscript]; }
    SyntaxNode* Lower() const { return child[Slot::Lower]; }
    SyntaxNode* Upper() const { return child[Slot::Upper]; }
    SyntaxNode* NewType() const { return child[Slot::NewType]; }
    SyntaxNode* NewCount() const { return child[Slot::NewCount]; }
    SyntaxNode* NewArguments() const { return child[Slot::NewArguments]; }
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
static_assert(sizeof(SyntaxNode) == 72, "a node grows: every walk streams more memory");

// The last node of a next chain: the value of an expression list.
inline SyntaxNode* LastInChain(SyntaxNode* node) {
    while (node && node->next) node = node->next;
    return node;
}
// The parser makes each statement's nodes one after another in the unit's
// node arena, and the walks move forward through the statements: fetching the
// memory a little ahead of a node hides most misses on a tree far larger than
// the caches. Only a hint: an address past the arena is never read.
template <int kForWrite = 0>
inline void PrefetchAhead(const SyntaxNode* node) {
    constexpr std::uintptr_t kAhead = 16 * sizeof(SyntaxNode);
    const std::uintptr_t at = reinterpret_cast<std::uintptr_t>(node) + kAhead;
    __builtin_prefetch(reinterpret_cast<const void*>(at), kForWrite);
    __builtin_prefetch(reinterpret_cast<const void*>(at + 64), kForWrite);
}
// The nodes a walk takes up soon after this one: its children and the next
// node of its chain. A parent is made after its children, so these lie behind
// it in the arena (or, for the next node, past a whole subtree), where
// PrefetchAhead does not reach.
inline void PrefetchLinks(const SyntaxNode* node) {
    for (const SyntaxNode* child : node->child) {
        if (child) __builtin_prefetch(child);
    }
    if (node->next) __builtin_prefetch(node->next);
}
// Two texts that may be null are the same text.
inline bool SameText(const char* a, const char* b) {
    if (!a || !b) return a == b;
    while (*a && *a == *b) ++a, ++b;
    return *a == *b;
}

}  // namespace GSCompiler

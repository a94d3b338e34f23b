/*
 * Checks a syntax tree and writes types, slots, label chains and constants into its nodes for
 * later stages. A walk with its own stack enters each node before its children and leaves it after
 * them, so an exit check reads types its operands have already received. Entering a declaration
 * fills the symbol table and sets the current class and function that later checks depend on. An
 * operand without a type makes most checks return quietly, which keeps one mistake from causing a
 * string of reports. An include is walked for its declarations alone, with exit checks run just
 * for the values of its defines.
 */
#include "script/compiler/Checks.h"

#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "script/compiler/CompilerContext.h"
#include "script/compiler/SourceUnit.h"
#include "script/compiler/Symbols.h"
#include "script/compiler/Types.h"
#include "script/runtime/ValueRules.h"

namespace GSCompiler {

namespace {

// The low nine bits of the flags hold declaration specifiers. Masking with this keeps other marks
// on a node or symbol out of the legality tests, the comparison with a prototype and the flags
// copied onto a call.
constexpr uint32_t kSpecifierBits = 0x1FF;
// Used both for a full walk stack and for a scope that could not be opened.
constexpr const char* kStackOverflow = "Stack overflow; code nested too deep.";

// Children to walk, by bit of their slot; kSkip walks none and leaves the node
// without its exit check (the entry check handled it).
constexpr int WalkSlot(int32_t slot) { return 1 << slot; }
// Unlike kSkip, this still gives the node its exit check.
constexpr int kNoChildren = 0;
// One bit for each slot: with four slots it would be 16 - 1 = 15, binary 1111.
constexpr int kAllChildren = (1 << kChildSlots) - 1;
// As a mask -1 has every bit set and would walk all children, so Walk has to compare against it
// before testing slots.
constexpr int kSkip = -1;
// EnterClass deals with the name and the bases itself, so just the members are left to walk.
constexpr int kWalkClassMembers = WalkSlot(Slot::FirstMember);
// EnterFunction has checked the return type and the parameters by then. Walking them as well would
// run the exit check of their type nodes and report an undeclared class twice.
constexpr int kWalkFunctionBody = WalkSlot(Slot::FunctionBody);
// The type of a new is checked on entry; its count and arguments are walked.
constexpr int kWalkNewValues = WalkSlot(Slot::NewCount) | WalkSlot(Slot::NewArguments);
// The name after "." or .isclass is no expression of its own.
constexpr int kWalkObjectOnly = WalkSlot(Slot::Object);

// Folding turns an operator node into a constant in place, so this also holds for a folded
// expression. In 1 + 2 * 3 the product becomes 6 first, and the sum then sees two constants.
bool IsConstant(const SyntaxNode* node) { return IsExpression(node, ExpressionKind::Constant); }



// A string counts as an array here; indexing it gives an Int.
bool IsIndexable(int32_t code) { return code == TypeCode::String || IsArrayType(code); }

// The copy reinterprets the bits without breaking the aliasing rules, which a pointer cast would
// do.
float FloatOf(uint32_t bits) {
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}
uint32_t BitsOf(float value) {
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

// A constant's value as the float instructions see it.
float AsFloat(const SyntaxNode* constant) {
    // Bool and Int constants both keep their value in the number field, so either goes through the
    // same conversion: a number of 1 becomes 1.0.
    return constant->op == ConstantType::Float ? FloatOf(constant->value.bits)
                                               : GSRuntime::IntToFloat(constant->value.number);
}

// Truth as conditions see it: a word not 0; a float not +0.0 or -0.0.
int32_t Truth(const SyntaxNode* constant) {
    // The word of -0.0 is not 0, so a float can't be tested by its bits. NotFloat gives 1 for a
    // zero, hence the swapped results.
    if (constant->op == ConstantType::Float) return GSRuntime::NotFloat(FloatOf(constant->value.bits)) ? 0 : 1;
    return GSRuntime::ToBool(constant->value.number);
}

// Rewrites a node in place, so the links from its parent and to its next sibling stay valid. The
// new bits arrive by value and the old children are just unlinked, which lets a caller pass a
// value read from one of those children.
void MakeConstant(SyntaxNode* node, int32_t constantType, uint32_t bits) {
    node->kind = ExpressionKind::Constant;
    node->op = constantType;
    node->value.bits = bits;
    node->typeCode = TypeOfConstant(constantType);
    node->typeClassName = nullptr;
    // A constant has no storage. With LValue cleared, an assignment or ++ on a define is reported
    // like one on a literal.
    node->flags &= ~(CheckMark::LValue | CheckMark::Local | CheckMark::StaticClass);
    for (SyntaxNode*& child : node->child) child = nullptr;
}

// A define's value as a constant node; a text define's by its whole pointer.
void MakeDefineConstant(SyntaxNode* node, const GSVariableSymbol& variable) {
    // The type comes from the define and not from the expression that initialised it, as
    // StoreDefine has already converted the value.
    MakeConstant(node, ConstantTypeOf(variable.typeCode), variable.defineValue.bits);
    // MakeConstant carries 32 bits, too few for a pointer on a 64-bit platform, so the text is
    // stored after it. The node then shares the symbol's string.
    if (variable.typeCode == TypeCode::String) node->value.text = variable.defineValue.text;
}

// Which way a class conversion may go. With B derived from A, Assignment takes a B where an A is
// wanted; Either also takes an A where a B is wanted, as casts and call arguments allow.
enum class Conversion { Assignment, Either };

// One open loop, switch or wait. Enter pushes it before the children are walked and Leave pops it,
// so the vector mirrors the nesting around the current node.
struct Enclosing {
    SyntaxNode* statement;
    SyntaxNode* lastMember;  // end of its chain of cases or on statements
};

// Holds the working data of one walk. The CheckState belongs to the caller and carries the current
// class, the current function and the abort request.
class Checker {
public:
    // Dereferences the unit's context, so the caller must have made sure there is one, as
    // CheckNode does.
    Checker(CheckState& state, SourceUnit& unit)
        : state_(state), unit_(unit), table_(*unit.Context()) {}

    // Walks first and the siblings after it; parent is what their checks see above them. Returns
    // false once an abort has been requested, and callers must then stop using the results.
    bool Walk(SyntaxNode* first, SyntaxNode* parent, bool runExits);

private:
    // A node is stacked twice in its life: once to be entered, and once more with leaving set, to
    // be finished when its children are done.
    struct Entry {
        SyntaxNode* node;
        SyntaxNode* parent;
        bool leaving;
    };

    // Returns the mask of child slots to walk, or kSkip.
    int Enter(SyntaxNode* node);
    void Leave(SyntaxNode* node, SyntaxNode* parent);

    // Declarations.
    int EnterClass(SyntaxNode* node);
    int EnterFunction(SyntaxNode* node);
    void CheckFunctionHeader(const SyntaxNode* node, GSClassSymbol* cls, const std::string& name,
                             uint32_t specifiers);
    GSFunctionSymbol* DeclareFunction(const SyntaxNode* node, GSClassSymbol* cls, const std::string& name,
                                      uint32_t specifiers);
    bool DescribeFunction(SyntaxNode* node, GSFunctionSymbol* function, GSClassSymbol* cls, uint32_t specifiers,
                          bool definition);
    bool DeclareParameters(SyntaxNode* node, GSFunctionSymbol* function, GSClassSymbol* cls, bool checksBody);
    void EnterVariables(SyntaxNode* node);
    void LeaveDeclarator(SyntaxNode* declarator, GSVariableSymbol* variable, bool define);
    void StoreDefine(GSVariableSymbol* variable, const SyntaxNode* constant);
    bool CheckClassType(const SyntaxNode* type);
    bool Declared(const char* className);

    // Statements.
    void LeaveBody(SyntaxNode* body);
    void LeaveReturn(SyntaxNode* node);
    void LeaveSwitch(SyntaxNode* node);
    void LeaveLabel(SyntaxNode* node);
    void LeaveJump(SyntaxNode* node);
    void LeaveOn(SyntaxNode* node);
    Enclosing* Innermost(bool switches, bool loops, bool waits);
    void Chain(Enclosing& owner, SyntaxNode* member);

    // Expressions.
    void LeaveIdentifier(SyntaxNode* node, SyntaxNode* parent);
    void LeaveOperator(SyntaxNode* node, SyntaxNode* parent);
    void LeaveUnary(SyntaxNode* node);
    void LeaveBinary(SyntaxNode* node);
    void LeaveMember(SyntaxNode* node, SyntaxNode* parent);
    // A string or an array to index; reports any other typed operand.
    bool Indexable(const SyntaxNode* array, int line, const char* operatorText);
    void LeaveIndex(SyntaxNode* node);
    void LeaveRange(SyntaxNode* node);
    void LeaveCast(SyntaxNode* node);
    void LeaveAssign(SyntaxNode* node);
    void LeaveCopy(SyntaxNode* node);
    void LeaveNew(SyntaxNode* node);
    void LeaveCall(SyntaxNode* node);
    void LeaveInherited(SyntaxNode* node);
    void AnnotateCall(SyntaxNode* node, GSFunctionSymbol* function, const GSClassSymbol* cls);
    bool NeedsConversion(const GSFunctionSymbol* function, std::size_t i, const SyntaxNode* argument) const;
    bool WrapArguments(SyntaxNode* call, const GSFunctionSymbol* function);
    void FoldUnary(SyntaxNode* node, const SyntaxNode* operand);
    void FoldBinary(SyntaxNode* node, const SyntaxNode* left, const SyntaxNode* right);

    // Conversion of a value to a type; reports unless quiet.
    bool Converts(int32_t target, const char* targetClass, const SyntaxNode* source, Conversion conversion,
                  int line, bool quiet);
    GSClassSymbol* ResolvedClass(const char* name);
    void InternalError();
    void Overflow();

    CheckState& state_;
    SourceUnit& unit_;
    GSCompilerContext& table_;
    // Applies to the walk in progress; a nested walk may switch it and has to put it back.
    bool runExits_ = true;
    // Shared with nested walks and innermost last, which is the order Innermost relies on.
    std::vector<Enclosing> enclosing_;
};

// For failures that are not the script's fault, such as a symbol or text that could not be made.
// It counts one error and requests the abort, so callers need only return.
void Checker::InternalError() {
    unit_.Print("Internal compiler error.");
    unit_.AddErrors(1);
    state_.abort = true;
}

// Counts one error and stops the walk for good; a caller has no more to do than leave.
void Checker::Overflow() {
    unit_.Print("%s", kStackOverflow);
    unit_.AddErrors(1);
    state_.abort = true;
}

// Walks depth first without recursion. For a + b it enters +, stacks its exit, then a and b; a is
// entered and left, then b, and last + is left with both types known. A sibling is stacked only
// when the node before it is finished, so the stack grows with nesting and not with the length of
// a statement list.
bool Checker::Walk(SyntaxNode* first, SyntaxNode* parent, bool runExits) {
    // EnterVariables starts a nested walk for each initialiser while an outer one is running, so
    // the outer setting is kept and restored at the end.
    const bool outerExits = runExits_;
    runExits_ = runExits;
    // Each nested walk has an array of its own, so the limit holds for one walk and not for all of
    // them together.
    Entry stack[kCheckStackEntries];
    int count = 0;
    const auto push = [&](SyntaxNode* node, SyntaxNode* from, bool leaving) {
        // Empty slots and the end of a sibling chain come here as null and count as success.
        if (!node) return true;
        // The test keeps one entry free: at most kCheckStackEntries - 1 are in use.
        if (count + 1 >= kCheckStackEntries) {
            Overflow();
            return false;
        }
        stack[count++] = Entry{node, from, leaving};
        return true;
    };
    // The result can be ignored because a failed push has set abort, which the loop tests.
    push(first, parent, false);
    while (count > 0 && !state_.abort) {
        // Copied and not referenced, since the next push reuses this place in the array.
        const Entry entry = stack[--count];
        SyntaxNode* node = entry.node;
        PrefetchAhead(node);
        if (entry.leaving) {
            // With exits off, as for an include, the node goes unchecked here but its sibling is
            // still walked.
            if (runExits_) Leave(node, entry.parent);
            if (!state_.abort) push(node->next, entry.parent, false);
            continue;
        }
        state_.skipChildren = false;
        const int children = Enter(node);
        if (state_.abort) break;
        // A skipped node gets no exit, so whatever its entry opened would not be closed by Leave.
        // EnterFunction opens its scope late for that reason: the failures after it abort the
        // walk.
        if (children == kSkip || state_.skipChildren) {
            push(node->next, entry.parent, false);
            continue;
        }
        // The exit goes in below the children and is therefore reached after the last of them.
        if (!push(node, entry.parent, true)) break;
        PrefetchLinks(node);
        // Pushed from the highest slot down, so slot 0 comes off first and children are checked in
        // slot order. The break leaves just this loop; the abort set by the failed push ends the
        // outer one.
        for (int32_t i = kChildSlots - 1; i >= 0; --i) {
            if ((children & WalkSlot(i)) && !push(node->Child(i), node, false)) break;
        }
    }
    runExits_ = outerExits;
    return !state_.abort;
}

// Opens what the children need, such as scopes and enclosing statements, and picks the slots to
// walk. Whatever is opened here must have its counterpart in Leave.
int Checker::Enter(SyntaxNode* node) {
    switch (node->nodeClass) {
    case NodeClass::Declaration:
        switch (node->kind) {
        case DeclarationKind::Class: return EnterClass(node);
        case DeclarationKind::Function:
        case DeclarationKind::Prototype: return EnterFunction(node);
        // Done wholly on entry, because the symbols must exist before the initialisers are walked
        // and the conversion check has to follow them. The define values of an include are needed
        // too, although its exits are off.
        case DeclarationKind::VariableList: EnterVariables(node); return kSkip;
        default: return kNoChildren;  // names, types and includes have nothing below to check
        }
    case NodeClass::Statement:
        if (state_.declarationsOnly) return kSkip;
        switch (node->kind) {
        case StatementKind::Compound:
            // EnterFunction has opened the scope of a function body already, so that parameters
            // and the body's outermost variables share it. Other blocks get their own.
            if (!(node->flags & NodeFlag::FunctionBody) && !table_.PushScope()) Overflow();
            return kAllChildren;
        case StatementKind::For:
        case StatementKind::While:
        case StatementKind::Switch:
        // Pushed before the children, so that a break, case or on inside finds its owner.
        case StatementKind::Wait: enclosing_.push_back(Enclosing{node, nullptr}); return kAllChildren;
        default: return kAllChildren;
        }
    case NodeClass::Expression:
        // The type slot is left out, because LeaveNew looks up the class itself and would
        // otherwise report it a second time.
        if (IsOperator(node, OperatorCode::New)) return kWalkNewValues;
        if (IsOperator(node, OperatorCode::Member) || IsOperator(node, OperatorCode::IsClass)) return kWalkObjectOnly;
        return kAllChildren;
    }
    return kAllChildren;
}

// Runs when the children are finished, so their types, folded constants and label chains can be
// used. It also closes what Enter opened, in the opposite order.
void Checker::Leave(SyntaxNode* node, SyntaxNode* parent) {
    switch (node->nodeClass) {
    case NodeClass::Declaration:
        switch (node->kind) {
        case DeclarationKind::Function:
            if (state_.function) {
                // Cleared together with the scope, so parameters and locals end with the body and
                // no later check takes this function for the current one.
                state_.function = nullptr;
                table_.currentFunction = nullptr;
                table_.PopScope();
            }
            break;
        case DeclarationKind::Class: state_.cls = nullptr; break;
        // Reached by the type of a cast, ahead of LeaveCast. Types of functions and variables are
        // checked on entry, since their slots are not walked.
        case DeclarationKind::Type: CheckClassType(node); break;
        default: break;
        }
        return;
    case NodeClass::Statement: {
        const int32_t line = node->line;
        switch (node->kind) {
        case StatementKind::Compound:
            // The scope of a function body stays open here; the function's own exit closes it.
            if (node->flags & NodeFlag::FunctionBody) {
                LeaveBody(node);
            } else {
                table_.PopScope();
            }
            break;
        case StatementKind::If:
        case StatementKind::While:
        case StatementKind::For: {
            // An if has no entry to pop, since a break or continue doesn't stop at it.
            if (node->kind != StatementKind::If) enclosing_.pop_back();
            // The for statement's condition is what decides, as in if and while.
            const SyntaxNode* condition = LastInChain(node->Condition());
            // A statement without a condition passes.
            if (!condition) break;
            const int32_t type = condition->typeCode;
            // Refuses types that have no truth value. None is among them, so a condition whose own
            // fault was reported gets this report as well.
            if (type == TypeCode::Void || type == TypeCode::ArrayOffset || type == TypeCode::None) {
                const char* what = node->kind == StatementKind::If      ? "if"
                                   : node->kind == StatementKind::While ? "while"
                                                                        : "for";
                unit_.Report(line, "invalid %s expression, line %d.", what, line);
            }
            break;
        }
        case StatementKind::Switch:
            enclosing_.pop_back();
            LeaveSwitch(node);
            break;
        case StatementKind::Wait:
            enclosing_.pop_back();
            // LeaveOn has run for the statements inside by now and chained each of them to the
            // wait, so a null link means there was none.
            if (!node->nextLabel) unit_.Report(line, "wait statement must have at least 1 on statement, line %d.", line);
            break;
        case StatementKind::Case:
        case StatementKind::Default: LeaveLabel(node); break;
        case StatementKind::Break:
        case StatementKind::Continue: LeaveJump(node); break;
        case StatementKind::On: LeaveOn(node); break;
        case StatementKind::Return: LeaveReturn(node); break;
        default: break;
        }
        return;
    }
    case NodeClass::Expression:
        switch (node->kind) {
        // Literals get their type on exit as well, in time for the operator above them.
        case ExpressionKind::Constant: node->typeCode = TypeOfConstant(node->op); break;
        case ExpressionKind::Null: node->typeCode = TypeCode::Null; break;
        case ExpressionKind::Me:
            // Needs an object to refer to, which a static class lacks. The refused node is left
            // without a type.
            if (!state_.cls || state_.cls->IsStatic()) {
                unit_.Report(node->line, "me keyword invalid in static, line %d.", node->line);
                break;
            }
            node->typeCode = TypeCode::Object;
            // Borrowed from the class symbol, not copied.
            node->typeClassName = state_.cls->name;
            break;
        case ExpressionKind::Identifier: LeaveIdentifier(node, parent); break;
        case ExpressionKind::Operator: LeaveOperator(node, parent); break;
        case ExpressionKind::Call: LeaveCall(node); break;
        default: break;
        }
        return;
    }
}

// ---- Declarations --------------------------------------------------------

int Checker::EnterClass(SyntaxNode* node) {
    // Each refusal in this method aborts the whole walk, directly or through InternalError, so
    // what follows the class is not checked either.
    const int32_t line = node->line;
    const uint32_t specifiers = node->flags & kSpecifierBits;
    // Strips the allowed specifiers and refuses whatever is left: static with public would leave
    // the public bit.
    if (specifiers & ~uint32_t(NodeFlag::Static | NodeFlag::Final | NodeFlag::Game | NodeFlag::Secured)) {
        unit_.Report(line, "Class has illegal declaration specifiers, line %d.", line);
        state_.abort = true;
        return kSkip;
    }
    const char* name = node->ClassName() ? node->ClassName()->value.text : nullptr;
    if (!name) {
        InternalError();
        return kSkip;
    }
    if (table_.Lookup(name, nullptr, true, false)) {
        unit_.Report(line, "Class %s has already been declared, line %d.", name, line);
        state_.abort = true;
        return kSkip;
    }
    GSClassSymbol* cls = table_.NewClass(name);
    if (!cls) {
        InternalError();
        return kSkip;
    }
    cls->flags = specifiers;
    if (!table_.AddSymbol(nullptr, cls)) {
        // The table did not take the symbol, so it must be freed here.
        table_.FreeSymbol(cls);
        InternalError();
        return kSkip;
    }
    // Bases are kept as names with their lines for now. The main file resolves them below; an
    // include leaves that to the first function header or class conversion that needs them.
    for (const SyntaxNode* base = node->FirstBase(); base; base = base->next) {
        const char* baseName = table_.CopyText(base->value.text ? base->value.text : "");
        if (!baseName) {
            InternalError();
            return kSkip;
        }
        cls->AddPendingBase(baseName, base->line);
    }
    // Set only when the class is complete in the table, because members are added to whatever
    // class stands here.
    state_.cls = cls;
    if (!state_.declarationsOnly) cls->ResolveBases(table_, unit_);
    return kWalkClassMembers;
}

bool Checker::Declared(const char* className) { return table_.LookupClass(className) != nullptr; }

// Types without a class name pass. It only reports and sets no abort, so callers go on with the
// type as it was written.
bool Checker::CheckClassType(const SyntaxNode* type) {
    const char* className = TypeNodeClass(type);
    if (!className || Declared(className)) return true;
    unit_.Report(type->line, "object<%s> not declared, line %d.", className, type->line);
    return false;
}

// Declares a function in a fixed order: the header is checked, the symbol is added to the class,
// and only then is a scope opened for the parameters. With the scope opened first, the function
// symbol would be added while that scope was current.
int Checker::EnterFunction(SyntaxNode* node) {
    const bool definition = node->kind == DeclarationKind::Function;
    const uint32_t specifiers = node->flags & kSpecifierBits;
    GSClassSymbol* cls = state_.cls;
    if (!cls || !node->ReturnType() || !node->FunctionName()) {
        InternalError();
        return kSkip;
    }
    // The key of the function in its class. It tells overloads apart but leaves out the return
    // type, which is why DeclareFunction compares that separately.
    const std::string name = BuildSignature(nullptr, node, false);
    CheckFunctionHeader(node, cls, name, specifiers);
    GSFunctionSymbol* function = DeclareFunction(node, cls, name, specifiers);
    if (!function || !DescribeFunction(node, function, cls, specifiers, definition)) return kSkip;

    const bool checksBody = definition && !state_.declarationsOnly;
    if (checksBody) {
        // From here on the return checks and the numbering of locals go by this function.
        state_.function = function;
        if (!table_.PushScope()) {
            Overflow();
            return kSkip;
        }
    }
    if (!DeclareParameters(node, function, cls, checksBody)) return kSkip;
    // Only a definition of the main file has a body to check; the exit check
    // closes its scope.
    return checksBody ? kWalkFunctionBody : kNoChildren;
}

// Reports what is wrong with the header whatever the declaration becomes.
void Checker::CheckFunctionHeader(const SyntaxNode* node, GSClassSymbol* cls, const std::string& name,
                                  uint32_t specifiers) {
    const int32_t line = node->line;
    // Native and thread are each allowed alone but not together. The fault is only reported, and
    // the function is still declared so that calls to it can be checked.
    if ((specifiers & (NodeFlag::Static | NodeFlag::Game | NodeFlag::Define | NodeFlag::Secured)) ||
        ((specifiers & NodeFlag::Native) && (specifiers & NodeFlag::Thread))) {
        unit_.Report(line, "Function has illegal declaration specifiers, line %d.", line);
    }
    // An include gets no check of its class names here; EnterVariables makes the same exception.
    if (!state_.declarationsOnly) {
        CheckClassType(node->ReturnType());
        for (const SyntaxNode* parameter = node->FirstParameter(); parameter; parameter = parameter->next)
            CheckClassType(parameter->ParameterType());
    }

    // The loop over the ancestors needs the bases, and in an include nothing has resolved them
    // before this point.
    if (!cls->BasesResolved()) cls->ResolveBases(table_, unit_);
    bool overridesFinal = false;
    cls->ForEachAncestor([&](const GSAncestor& ancestor) {
        // Searched by the full key, so a final function blocks just the overload with the same
        // parameters.
        const GSSymbol* inherited = ancestor.base->FindMember(name.c_str(), 0);
        // Assigned anew for each ancestor. Returning false ends the loop at the first final match;
        // otherwise a later ancestor would overwrite it.
        overridesFinal = inherited && inherited->kind == SymbolKind::Function && (inherited->flags & NodeFlag::Final);
        return !overridesFinal;
    });
    if (overridesFinal) unit_.Report(line, "Cannot override final function, line %d.", line);
}

// The class's symbol for the function: a new one, or the prototype's that
// this definition matches. Null when the declaration is refused.
GSFunctionSymbol* Checker::DeclareFunction(const SyntaxNode* node, GSClassSymbol* cls, const std::string& name,
                                           uint32_t specifiers) {
    const int32_t line = node->line;
    const SyntaxNode* type = node->ReturnType();
    const char* returnClass = TypeNodeClass(type);
    // A new symbol is tried first. Only when the table refuses it is the one already there
    // examined, so the common case needs no search beforehand.
    GSFunctionSymbol* function = table_.NewFunction(name.c_str());
    if (!function) {
        InternalError();
        return nullptr;
    }
    if (table_.AddSymbol(cls, function)) return function;
    table_.FreeSymbol(function);
    GSSymbol* existing = cls->FindMember(name.c_str(), 0);
    // Only a symbol still marked DeclaredOnly may be met again, so a prototype can be repeated and
    // then defined. The definition drops the mark in DescribeFunction, and anything with the same
    // key after it is refused.
    if (!existing || existing->kind != SymbolKind::Function || !(existing->flags & SymbolFlag::DeclaredOnly)) {
        unit_.Report(line, "Function %s already declared, line %d.", node->FunctionName()->value.text, line);
        state_.abort = true;
        return nullptr;
    }
    function = static_cast<GSFunctionSymbol*>(existing);
    // Keys match without the return type, so int f() after a prototype void f() ends up here.
    if (function->typeCode != type->op || !SameText(function->returnClassName, returnClass)) {
        unit_.Report(line, "Function differs only by return type, line %d.", line);
        state_.abort = true;
        return nullptr;
    }
    // Not fatal: DescribeFunction then replaces the prototype's specifiers with those of this
    // declaration.
    if ((function->flags & kSpecifierBits) != specifiers)
        unit_.Report(line, "Function specifiers differ from prototype, line %d.", line);
    table_.currentFunction = function;
    return function;
}

// The function's return type, flags, link name, slot and parameter types,
// on the symbol and on the declaration node.
bool Checker::DescribeFunction(SyntaxNode* node, GSFunctionSymbol* function, GSClassSymbol* cls,
                               uint32_t specifiers, bool definition) {
    // Runs for new symbols and for matched prototypes alike, so it sets or resets each value
    // instead of assuming a fresh symbol. The texts are copied into the table because the symbol
    // keeps them.
    const int32_t line = node->line;
    const SyntaxNode* type = node->ReturnType();
    const char* returnClass = TypeNodeClass(type);
    function->typeCode = type->op;
    function->returnClassName = returnClass ? table_.CopyText(returnClass) : nullptr;
    // A definition clears DeclaredOnly, which closes the function to further declarations.
    function->flags = specifiers | (definition ? 0u : uint32_t(SymbolFlag::DeclaredOnly));
    if (specifiers & NodeFlag::Thread) {
        // A single thread function makes its whole class a game class, and LeaveNew then refuses
        // to create one with new.
        cls->flags |= NodeFlag::Game;
        if (type->op != TypeCode::Void) unit_.Report(line, "thread function must return void, line %d.", line);
    }
    // Built with the class name, unlike the key used for the lookup. The signature is a temporary
    // string, so the table's copy is what lives on.
    function->linkName = table_.CopyText(BuildSignature(cls->name, node, true));
    // Both copies are checked together here, before the node borrows them.
    if (!function->linkName || (returnClass && !function->returnClassName)) {
        InternalError();
        return false;
    }
    node->value.text = function->linkName;
    SlotOf(function, cls, node->slot);
    node->typeCode = type->op;
    node->typeClassName = function->returnClassName;

    // Counting starts at 1, so word 0 is no parameter. For f(int a, int b) a gets 1, b gets 2 and
    // the count ends at 3, which is the index of the first local.
    function->argumentWords = 1;
    function->locals = 0;
    function->temporaries = 0;
    // A prototype has filled these lists already; without clearing, its definition would double
    // the number of parameters.
    function->parameterTypes.clear();
    function->parameterClasses.clear();
    for (const SyntaxNode* parameter = node->FirstParameter(); parameter; parameter = parameter->next) {
        const SyntaxNode* parameterType = parameter->ParameterType();
        const char* parameterClass = TypeNodeClass(parameterType);
        // Types and classes are added in pairs, with null for a parameter without a class, because
        // the call checks use one index for both lists. Prototypes need them as much as
        // definitions do.
        function->parameterTypes.push_back(parameterType ? int32_t{parameterType->op} : TypeCode::None);
        function->parameterClasses.push_back(parameterClass ? table_.CopyText(parameterClass) : nullptr);
    }
    return true;
}

// Each parameter's argument word; with a body to check, its variable in the
// function's scope.
bool Checker::DeclareParameters(SyntaxNode* node, GSFunctionSymbol* function, GSClassSymbol* cls,
                                bool checksBody) {
    for (SyntaxNode* parameter = node->FirstParameter(); parameter; parameter = parameter->next) {
        // Counted even if no body is checked. It must be complete before the first local is
        // declared, since locals are numbered from the final count.
        const int32_t slot = function->argumentWords++;
        parameter->slot = slot;
        if (!checksBody) continue;
        const char* parameterName = parameter->ParameterName() ? parameter->ParameterName()->value.text : "";
        GSVariableSymbol* variable = table_.NewVariable(parameterName);
        if (!variable) {
            InternalError();
            return false;
        }
        const SyntaxNode* parameterType = parameter->ParameterType();
        variable->typeCode = parameterType ? int32_t{parameterType->op} : TypeCode::None;
        const char* parameterClass = TypeNodeClass(parameterType);
        variable->typeClassName = parameterClass ? table_.CopyText(parameterClass) : nullptr;
        variable->index = slot;
        if (!table_.AddSymbol(cls, variable)) {
            // A repeated name is reported but keeps its argument word, so the parameters after it
            // don't move.
            table_.FreeSymbol(variable);
            unit_.Report(parameter->line, "Variable %s already declared in this scope, line %d.", parameterName,
                         parameter->line);
        }
    }
    return true;
}

// Works in two passes: it first declares each variable of the list, then walks the initialisers.
// An initialiser can therefore name any variable of its own list, itself included.
void Checker::EnterVariables(SyntaxNode* node) {
    const int32_t line = node->line;
    const uint32_t specifiers = node->flags & kSpecifierBits;
    const bool member = (node->flags & NodeFlag::Member) != 0;
    // Members may be public or define; locals may have no specifier at all.
    if (member && (specifiers & ~uint32_t(NodeFlag::Public | NodeFlag::Define)))
        unit_.Report(line, "member declaration has invalid specifiers, line %d.", line);
    if (!member && specifiers) unit_.Report(line, "variable declaration has illegal specifiers, line %d.", line);
    const bool define = member && (specifiers & NodeFlag::Define);

    GSClassSymbol* cls = state_.cls;
    GSFunctionSymbol* function = state_.function;
    const SyntaxNode* type = node->VariableType();
    // A local also needs a function to count it, while a member just needs its class.
    if (!cls || !type || (!member && !function)) {
        InternalError();
        return;
    }
    if (!state_.declarationsOnly) CheckClassType(type);
    const char* typeClass = TypeNodeClass(type);
    // One copy serves the whole list, both its symbols and its declarator nodes.
    const char* typeClassCopy = typeClass ? table_.CopyText(typeClass) : nullptr;

    std::vector<GSVariableSymbol*> variables;
    for (SyntaxNode* declarator = node->FirstDeclarator(); declarator; declarator = declarator->next) {
        const char* name = declarator->DeclaredName() ? declarator->DeclaredName()->value.text : "";
        GSVariableSymbol* variable = table_.NewVariable(name);
        if (!variable || (typeClass && !typeClassCopy)) {
            InternalError();
            return;
        }
        variable->typeCode = type->op;
        variable->typeClassName = typeClassCopy;
        variable->flags = member ? specifiers : 0;
        // Locals follow the arguments: with argumentWords at 3, the second local gets 3 + 1 = 4.
        // The number is used up even if the name is then refused, which leaves a gap.
        if (!member) variable->index = function->argumentWords + function->locals++;
        declarator->typeCode = type->op;
        declarator->typeClassName = typeClassCopy;
        if (!table_.AddSymbol(cls, variable)) {
            table_.FreeSymbol(variable);
            unit_.Report(declarator->line, "Variable %s already declared in this scope, line %d.", name,
                         declarator->line);
            // The null holds the place, so that the second pass still finds the symbol of each
            // declarator by position.
            variables.push_back(nullptr);
            continue;
        }
        SlotOf(variable, cls, declarator->slot);
        variables.push_back(variable);
    }

    // Initialisers: in an include only those of defines, whose values the
    // including files use.
    if (state_.declarationsOnly && !define) return;
    std::size_t i = 0;
    for (SyntaxNode* declarator = node->FirstDeclarator(); declarator && !state_.abort; declarator = declarator->next, ++i) {
        SyntaxNode* initialiser = declarator->Initialiser();
        // Exits are switched on even inside an include, because typing and folding happen there
        // and a define needs its finished constant.
        if (initialiser && !Walk(initialiser, declarator, true)) return;
        LeaveDeclarator(declarator, variables[i], define);
    }
}

// The initialiser has been walked, so its type is known and constant expressions are folded. The
// variable is null if its name was refused; the initialiser is checked all the same.
void Checker::LeaveDeclarator(SyntaxNode* declarator, GSVariableSymbol* variable, bool define) {
    const int32_t line = declarator->line;
    const SyntaxNode* initialiser = declarator->Initialiser();
    const char* typeClass = declarator->typeClassName;
    if (define) {
        // Judged after folding, so define int x = 2 + 3 is accepted with 5, and so is a value
        // built from other defines.
        if (!IsConstant(initialiser)) {
            unit_.Report(line, "define variable must have a const assignment, line %d.", line);
            // The define is left without a value, and LeaveIdentifier then says nothing more where
            // it is used.
            return;
        }
        if (Converts(declarator->typeCode, typeClass, initialiser, Conversion::Assignment, line, false) && variable)
            StoreDefine(variable, initialiser);
        return;
    }
    // Only tests that the value fits; the initialiser itself is not changed.
    if (initialiser) Converts(declarator->typeCode, typeClass, initialiser, Conversion::Assignment, line, false);
}

// The constant converted to the define's type as the run would convert it.
void Checker::StoreDefine(GSVariableSymbol* variable, const SyntaxNode* constant) {
    // Goes by two types: the constant's own decides how the bits are read, the variable's decides
    // what is stored. A define float set to 3 thus holds the bits of 3.0.
    const bool isFloat = constant->op == ConstantType::Float;
    switch (variable->typeCode) {
    // Any nonzero value becomes 1: 7 and 0.5 both give 1, while 0 and -0.0 give 0.
    case TypeCode::Bool: variable->defineValue.number = Truth(constant); break;
    case TypeCode::Int:
        // Uses the runtime's own conversion, so the stored value is the one a conversion during
        // the run would give.
        variable->defineValue.number =
            isFloat ? GSRuntime::FloatToInt(FloatOf(constant->value.bits)) : constant->value.number;
        break;
    case TypeCode::Float: variable->defineValue.bits = BitsOf(AsFloat(constant)); break;
    case TypeCode::String: {
        // As the to-string instructions would make it at run time.
        char buffer[GSRuntime::kNumberTextBytes];
        // The text may point into the buffer on the stack, so it is copied into the table before
        // this block ends.
        const char* text = buffer;
        switch (constant->op) {
        case ConstantType::String: text = constant->value.text ? constant->value.text : ""; break;
        case ConstantType::Bool: text = GSRuntime::BoolText(constant->value.number); break;
        case ConstantType::Int: text = GSRuntime::IntText(constant->value.number, buffer); break;
        default: text = GSRuntime::FloatText(FloatOf(constant->value.bits), buffer);
        }
        variable->defineValue.text = table_.CopyText(text);
        if (!variable->defineValue.text) {
            InternalError();
            return;
        }
        break;
    }
    default: return;
    }
    // Set last, so a type not handled above or a failed copy leaves the define without a value.
    variable->hasValue = true;
}

// ---- Statements ----------------------------------------------------------

void Checker::LeaveBody(SyntaxNode* body) {
    // Makes sure the body ends in a return. Only the last outermost statement counts, so an int
    // function that ends in an if with a return in both branches is still reported.
    GSFunctionSymbol* function = state_.function;
    if (!function) return;
    SyntaxNode* last = LastInChain(body->FirstStatement());
    if (IsStatement(last, StatementKind::Return)) return;
    if (function->typeCode != TypeCode::Void) {
        const std::string type = TypeName(function->typeCode, function->returnClassName);
        unit_.Report(body->line, "expecting return type of %s, line %d.", type.c_str(), body->line);
        return;
    }
    // A void function gets the return it left out. Its exit check would have accepted it, since a
    // void function needs no value.
    SyntaxNode* implicit = unit_.NewNode(NodeClass::Statement, StatementKind::Return, body->line);
    if (!implicit) {
        InternalError();
        return;
    }
    // The last statement was left before its body, and its next link was read then. Appending now
    // does not bring the new node into the walk.
    if (last) {
        last->next = implicit;
    } else {
        body->SetChild(Slot::FirstStatement, implicit);
    }
}

// Return types must match exactly, unlike assignments and arguments: an int returned from a float
// function is refused. Only objects have some room, as null and derived classes are accepted.
void Checker::LeaveReturn(SyntaxNode* node) {
    const int32_t line = node->line;
    const GSFunctionSymbol* function = state_.function;
    if (!function) return;
    // Of a chain of expressions the last one is the value returned.
    const SyntaxNode* value = LastInChain(node->ReturnValue());
    const std::string expected = TypeName(function->typeCode, function->returnClassName);
    if (!value) {
        if (function->typeCode != TypeCode::Void)
            unit_.Report(line, "return type mismatch, expecting %s, line %d.", expected.c_str(), line);
        return;
    }
    if (value->typeCode == TypeCode::None) return;  // reported where it arose
    // Null fits a plain object only, not an object array.
    if (value->typeCode == TypeCode::Null && function->typeCode == TypeCode::Object) return;
    if (value->typeCode != function->typeCode) {
        unit_.Report(line, "return type mismatch, expecting %s, line %d.", expected.c_str(), line);
        return;
    }
    // Equal names pass without a lookup, and so does an object whose class is unknown on either
    // side.
    if (!value->typeClassName || !function->returnClassName ||
        SameText(value->typeClassName, function->returnClassName))
        return;
    const GSClassSymbol* source = ResolvedClass(value->typeClassName);
    const GSClassSymbol* target = ResolvedClass(function->returnClassName);
    // One direction only: a function returning a base class may return a derived one, but not the
    // reverse.
    if (!source || !target || !source->DerivesFrom(target)) {
        unit_.Report(line, "cannot cast from object<%s> to object<%s>, line %d.", value->typeClassName,
                     function->returnClassName, line);
    }
}

// Finds the nearest enclosing statement of the requested kinds and passes over the others. The
// pointer leads into the vector, so it must be used before another statement is entered.
Enclosing* Checker::Innermost(bool switches, bool loops, bool waits) {
    for (auto it = enclosing_.rbegin(); it != enclosing_.rend(); ++it) {
        const int32_t kind = it->statement->kind;
        if ((switches && kind == StatementKind::Switch) ||
            (loops && (kind == StatementKind::For || kind == StatementKind::While)) ||
            (waits && kind == StatementKind::Wait))
            return &*it;
    }
    return nullptr;
}

// Appends to a list that starts at the owner's nextLabel and runs through that of each member.
// Labels are left in source order, so a switch with case 1, case 2 and default links to them in
// that order.
void Checker::Chain(Enclosing& owner, SyntaxNode* member) {
    member->value.controller = owner.statement;
    member->nextLabel = nullptr;
    // The first member hangs on the statement itself. Remembering the end saves walking the list
    // for each label.
    if (owner.lastMember) {
        owner.lastMember->nextLabel = member;
    } else {
        owner.statement->nextLabel = member;
    }
    owner.lastMember = member;
}

void Checker::LeaveSwitch(SyntaxNode* node) {
    const int32_t line = node->line;
    bool hasCase = false;
    bool hasDefault = false;
    // Looks only at the direct statements of the body. A case in a nested block is chained by
    // LeaveLabel, but doesn't count here.
    const SyntaxNode* body = node->Body();
    for (const SyntaxNode* statement = body ? body->FirstStatement() : nullptr; statement; statement = statement->next) {
        hasCase = hasCase || IsStatement(statement, StatementKind::Case);
        hasDefault = hasDefault || IsStatement(statement, StatementKind::Default);
    }
    if (!hasCase) unit_.Report(line, "switch statement without case, line %d.", line);
    if (!hasDefault) unit_.Report(line, "switch statement without default, line %d.", line);
    const SyntaxNode* value = LastInChain(node->SwitchValue());
    // Strictly Int, so a Bool is refused too.
    if (value && value->typeCode != TypeCode::Int && value->typeCode != TypeCode::None)
        unit_.Report(line, "switch expression not integral, line %d.", line);
}

void Checker::LeaveLabel(SyntaxNode* node) {
    const int32_t line = node->line;
    // Loops and waits in between are passed over, so a case inside a while still belongs to the
    // switch around it.
    Enclosing* owner = Innermost(true, false, false);
    if (node->kind == StatementKind::Case) {
        if (!owner) unit_.Report(line, "illegal case, line %d.", line);
        const SyntaxNode* value = node->CaseValue();
        // Folding has happened already, so case 1 + 2 is a constant 3 here. A case with a bad
        // value is reported and still chained.
        if (!IsConstant(value) || value->typeCode != TypeCode::Int)
            unit_.Report(line, "case expression not constant or integral, line %d.", line);
        if (owner) Chain(*owner, node);
        return;
    }
    if (!owner) {
        unit_.Report(line, "illegal default, line %d.", line);
        return;
    }
    // The mark sits on the switch and makes the first default count. A second one is neither
    // chained nor given a controller.
    if (owner->statement->flags & CheckMark::SwitchHasDefault) {
        unit_.Report(line, "switch already has default, line %d.", line);
        return;
    }
    owner->statement->flags |= CheckMark::SwitchHasDefault;
    Chain(*owner, node);
}

void Checker::LeaveJump(SyntaxNode* node) {
    const int32_t line = node->line;
    const bool isBreak = node->kind == StatementKind::Break;
    // A break stops at a switch, a loop or a wait, while a continue passes over switches. In a
    // switch inside a while, break leaves the switch and continue goes on with the while.
    const Enclosing* owner = Innermost(isBreak, true, true);
    if (!owner) {
        unit_.Report(line, isBreak ? "illegal break, line %d." : "illegal continue, line %d.", line);
        return;
    }
    // Jumps just record their target; they don't join the chain of labels.
    node->value.controller = owner->statement;
}

void Checker::LeaveOn(SyntaxNode* node) {
    const int32_t line = node->line;
    const auto isText = [](const SyntaxNode* constant) {
        return IsConstant(constant) && constant->op == ConstantType::String;
    };
    if (!isText(node->Major()) || !isText(node->Minor()))
        unit_.Report(line, "on statement requires string constant for major and minor message types, line %d", line);
    const SyntaxNode* message = node->MessageVariable();
    // The third parameter may be left out. If given it has to be an l-value of object type, since
    // it receives the message.
    if (message && (message->typeCode != TypeCode::Object || !(message->flags & CheckMark::LValue)))
        unit_.Report(line, "on statement requires object type for third parameter, line %d", line);
    // Joins the nearest wait, whatever loops or switches lie between. This link is what tells the
    // wait's exit check that it has an on statement.
    if (Enclosing* wait = Innermost(false, false, true)) Chain(*wait, node);
}

// ---- Expressions ---------------------------------------------------------

GSClassSymbol* Checker::ResolvedClass(const char* name) {
    // Gives null for a null or unknown name. Classes of an include may have unresolved bases, and
    // without this step a search through their ancestors would find nothing.
    GSClassSymbol* cls = name ? table_.LookupClass(name) : nullptr;
    if (cls && !cls->BasesResolved()) cls->ResolveBases(table_, unit_);
    return cls;
}

// Compares the type codes first and the classes after that, for objects and object arrays only.
// Quiet is for trying out overloads, where a misfit is no error by itself.
bool Checker::Converts(int32_t target, const char* targetClass, const SyntaxNode* source, Conversion conversion,
                       int line, bool quiet) {
    if (!source || source->typeCode == TypeCode::None) return false;  // reported where it arose
    if (!AcceptsType(target, source->typeCode)) {
        if (!quiet) {
            const std::string from = TypeName(source->typeCode, source->typeClassName);
            const std::string to = TypeName(target, targetClass);
            unit_.Report(line, "cannot cast from %s to %s, line %d.", from.c_str(), to.c_str(), line);
        }
        return false;
    }
    const char* sourceClass = source->typeClassName;
    // If one side names no class there is nothing to compare, and the matching type code is
    // enough.
    if (!targetClass || !sourceClass || std::strcmp(targetClass, sourceClass) == 0 ||
        (target != TypeCode::Object && target != TypeCode::ObjectArray))
        return true;
    const GSClassSymbol* to = ResolvedClass(targetClass);
    const GSClassSymbol* from = ResolvedClass(sourceClass);
    if (!to || !from) {
        // Names the target if that is unknown, otherwise the source.
        if (!quiet) unit_.Report(line, "class %s not defined, line %d.", to ? sourceClass : targetClass, line);
        return false;
    }
    if (from->DerivesFrom(to) || (conversion == Conversion::Either && to->DerivesFrom(from))) return true;
    if (!quiet)
        unit_.Report(line, "cannot cast from object<%s> to object<%s>, line %d.", sourceClass, targetClass, line);
    return false;
}

void Checker::LeaveIdentifier(SyntaxNode* node, SyntaxNode* parent) {
    const int32_t line = node->line;
    const char* name = node->value.text;
    GSSymbol* symbol = table_.Lookup(name, state_.cls, true, false);
    // A called name may be a function, which this lookup does not accept, or the word inherited.
    // LeaveCall resolves it once the arguments have types, so nothing is reported here.
    const bool called = IsExpression(parent, ExpressionKind::Call) && parent->Callee() == node;
    if (!symbol || (symbol->kind != SymbolKind::Variable && symbol->kind != SymbolKind::Class)) {
        if (!called) unit_.Report(line, "variable %s not declared, line %d.", name, line);
        return;
    }
    if (symbol->kind == SymbolKind::Class) {
        auto* cls = static_cast<GSClassSymbol*>(symbol);
        node->typeCode = TypeCode::Object;
        node->typeClassName = cls->name;
        // Marks that the object stands for the class itself, which LeaveMember checks against the
        // class being static.
        node->flags |= CheckMark::StaticClass;
        const bool leftOfMember = IsOperator(parent, OperatorCode::Member) && parent->Object() == node;
        // To the left of a "." LeaveMember makes this test and words its own report, so it is left
        // out here.
        if (!leftOfMember && !cls->IsStatic()) unit_.Report(line, "class %s is not static, line %d.", name, line);
        return;
    }
    auto* variable = static_cast<GSVariableSymbol*>(symbol);
    if (variable->IsDefine()) {
        if (!variable->hasValue) return;  // its declaration was reported
        // Turns the name into a literal, which lets expressions with defines fold and serve as
        // case labels.
        MakeDefineConstant(node, *variable);
        return;
    }
    // Only real variables reach this point, so a class name or a define can't be assigned to.
    node->flags |= CheckMark::LValue;
    if (variable->flags & SymbolFlag::Local) node->flags |= CheckMark::Local;
    node->typeCode = variable->typeCode;
    node->typeClassName = variable->typeClassName;
    SlotOf(variable, state_.cls, node->slot);
}

// Operators with rules of their own are picked out by name. Any operator not listed goes to
// LeaveBinary, so a new one with other operands needs a case here.
void Checker::LeaveOperator(SyntaxNode* node, SyntaxNode* parent) {
    switch (node->op) {
    case OperatorCode::PostDecrement:
    case OperatorCode::PostIncrement:
    case OperatorCode::Plus:
    case OperatorCode::Negate:
    case OperatorCode::Not:
    case OperatorCode::Complement:
    case OperatorCode::PreDecrement:
    case OperatorCode::PreIncrement: LeaveUnary(node); break;
    case OperatorCode::Member: LeaveMember(node, parent); break;
    case OperatorCode::Range: LeaveRange(node); break;
    case OperatorCode::Index: LeaveIndex(node); break;
    case OperatorCode::Cast: LeaveCast(node); break;
    case OperatorCode::Assign: LeaveAssign(node); break;
    case OperatorCode::Size: {
        const SyntaxNode* object = node->Operand();
        if (!object || object->typeCode == TypeCode::None) break;
        if (!IsIndexable(object->typeCode)) {
            unit_.Report(node->line, ".size operator requires an array type, line %d.", node->line);
            break;
        }
        node->typeCode = TypeCode::Int;
        break;
    }
    case OperatorCode::IsClass: {
        const SyntaxNode* object = node->Object();
        const char* className = node->TestedClass() ? node->TestedClass()->value.text : nullptr;
        // The result is typed even if the operands are wrong, so the expression around it isn't
        // reported as well.
        node->typeCode = TypeCode::Bool;
        if (object && object->typeCode != TypeCode::Object && object->typeCode != TypeCode::None)
            unit_.Report(node->line, ".isclass operator requires an object type, line %d.", node->line);
        if (!className || !Declared(className))
            unit_.Report(node->line, "class %s not declared for .isclass operator, line %d.",
                         className ? className : "", node->line);
        break;
    }
    case OperatorCode::Copy: LeaveCopy(node); break;
    case OperatorCode::New: LeaveNew(node); break;
    default: LeaveBinary(node); break;
    }
}

void Checker::LeaveUnary(SyntaxNode* node) {
    const int32_t line = node->line;
    const int32_t op = node->op;
    const SyntaxNode* operand = node->Operand();
    if (!operand || operand->typeCode == TypeCode::None) return;
    const int32_t result = UnaryResultType(op, operand->typeCode);
    if (result == TypeCode::None) {
        unit_.Report(line, "illegal types for unary operand %s, line %d", OperatorName(op), line);
        return;
    }
    // Set before the l-value test, so after a refused ++ the surrounding expression is still
    // checked with the right type.
    node->typeCode = result;
    const bool step = op == OperatorCode::PostDecrement || op == OperatorCode::PostIncrement ||
                      op == OperatorCode::PreDecrement || op == OperatorCode::PreIncrement;
    // Steps change a variable and are not folded; a constant operand fails the l-value test.
    if (step) {
        if (!(operand->flags & CheckMark::LValue))
            unit_.Report(line, "expression not an l-value for %s operator, line %d", OperatorName(op), line);
        return;
    }
    if (IsConstant(operand)) FoldUnary(node, operand);
}

void Checker::LeaveBinary(SyntaxNode* node) {
    const int32_t line = node->line;
    const SyntaxNode* left = node->Left();
    const SyntaxNode* right = node->Right();
    if (!left || !right || left->typeCode == TypeCode::None || right->typeCode == TypeCode::None) return;
    const int32_t result = BinaryResultType(node->op, left->typeCode, right->typeCode);
    if (result == TypeCode::None) {
        unit_.Report(line, "illegal types for operand %s, line %d", OperatorName(node->op), line);
        return;
    }
    node->typeCode = result;
    node->typeClassName = nullptr;
    // With both sides constant the node itself becomes the result: 2 + 3 turns into a 5, and the
    // operator above can fold in turn.
    if (IsConstant(left) && IsConstant(right)) FoldBinary(node, left, right);
}

void Checker::FoldUnary(SyntaxNode* node, const SyntaxNode* operand) {
    // Strings are left as they are; what follows works on numbers.
    if (operand->op == ConstantType::String) return;
    // Both functions that fold call the runtime's own arithmetic, so a folded value agrees with
    // the one the run would compute. MakeConstant sets the type again, so each case must name the
    // constant type its operator yields.
    const bool isFloat = operand->op == ConstantType::Float;
    const int32_t value = operand->value.number;
    switch (node->op) {
    // Keeps the constant type and bits of the operand unchanged.
    case OperatorCode::Plus: MakeConstant(node, operand->op, operand->value.bits); break;
    case OperatorCode::Negate:
        if (isFloat) {
            MakeConstant(node, ConstantType::Float, BitsOf(GSRuntime::NegFloat(FloatOf(operand->value.bits))));
        } else {
            MakeConstant(node, ConstantType::Int, static_cast<uint32_t>(GSRuntime::NegInt(value)));
        }
        break;
    case OperatorCode::Not: {
        // A float needs its own test, because the word of -0.0 is not 0.
        const int32_t result = isFloat ? GSRuntime::NotFloat(FloatOf(operand->value.bits)) : GSRuntime::Not(value);
        MakeConstant(node, ConstantType::Bool, static_cast<uint32_t>(result));
        break;
    }
    case OperatorCode::Complement:
        MakeConstant(node, ConstantType::Int, static_cast<uint32_t>(GSRuntime::BitNot(value)));
        break;
    default: break;
    }
}

void Checker::FoldBinary(SyntaxNode* node, const SyntaxNode* left, const SyntaxNode* right) {
    using namespace GSRuntime;
    // Operators on text, such as a comparison, stay in the tree.
    if (left->op == ConstantType::String || right->op == ConstantType::String) return;
    // Bools count as ints; with a float operand the other is converted.
    const bool inInts = left->op != ConstantType::Float && right->op != ConstantType::Float;
    // The values are copied out before any MakeConstant unlinks the operands. The two integers
    // mean something only if their operand is no float, and x and y hold both values as floats in
    // any case.
    const int32_t a = left->value.number;
    const int32_t b = right->value.number;
    const float x = AsFloat(left);
    const float y = AsFloat(right);
    const auto integer = [node](int32_t value) { MakeConstant(node, ConstantType::Int, static_cast<uint32_t>(value)); };
    const auto real = [node](float value) { MakeConstant(node, ConstantType::Float, BitsOf(value)); };
    const auto truth = [node](int32_t value) { MakeConstant(node, ConstantType::Bool, static_cast<uint32_t>(value)); };
    int32_t quotient;
    float result;
    switch (node->op) {
    case OperatorCode::Multiply: inInts ? integer(MulInt(a, b)) : real(MulFloat(x, y)); break;
    case OperatorCode::Add: inInts ? integer(AddInt(a, b)) : real(AddFloat(x, y)); break;
    case OperatorCode::Subtract: inInts ? integer(SubInt(a, b)) : real(SubFloat(x, y)); break;
    // A division the run would refuse stays for the run to raise.
    case OperatorCode::Divide:
        // If the division is refused the node stays an operator with the type LeaveBinary gave it.
        // Both tests go by inInts alone, so folding in the first can't set off the second.
        if (inInts && DivInt(a, b, quotient)) integer(quotient);
        if (!inInts && DivFloat(x, y, result)) real(result);
        break;
    case OperatorCode::Modulo:
        if (inInts && ModInt(a, b, quotient)) integer(quotient);
        if (!inInts && ModFloat(x, y, result)) real(result);
        break;
    // Shifts and bit operators have no float form here and work on the integer values directly.
    case OperatorCode::ShiftLeft: integer(Shl(a, b)); break;
    case OperatorCode::ShiftRight: integer(Shr(a, b)); break;
    case OperatorCode::BitAnd: integer(AndInt(a, b)); break;
    case OperatorCode::BitXor: integer(XorInt(a, b)); break;
    case OperatorCode::BitOr: integer(OrInt(a, b)); break;
    // Truth reduces each side to 0 or 1 first. 2 && 4 thus gives 1 & 1 = 1, where 2 & 4 would give
    // 0. Both sides are constants, so evaluating both has no side effects.
    case OperatorCode::And: truth(Truth(left) & Truth(right)); break;
    case OperatorCode::Or: truth(Truth(left) | Truth(right)); break;
    default: {
        // One three-way comparison serves all six operators. Equal values compare as 0, so 3 == 3
        // gives Not(0) = 1 and 3 != 3 gives ToBool(0) = 0.
        const int32_t compare = inInts ? CmpInt(a, b) : CmpFloat(x, y);
        switch (node->op) {
        case OperatorCode::Less: truth(SetLess(compare)); break;
        case OperatorCode::Greater: truth(SetGreater(compare)); break;
        case OperatorCode::LessEqual: truth(SetLessEqual(compare)); break;
        case OperatorCode::GreaterEqual: truth(SetGreaterEqual(compare)); break;
        case OperatorCode::Equal: truth(Not(compare)); break;
        case OperatorCode::NotEqual: truth(ToBool(compare)); break;
        default: break;
        }
    }
    }
}

void Checker::LeaveMember(SyntaxNode* node, SyntaxNode* parent) {
    // Resolves the name after a "." against the class of the object to its left. For a call it
    // only prepares the node, as the overload depends on argument types that LeaveCall has to look
    // at.
    const int32_t line = node->line;
    const SyntaxNode* object = node->Object();
    SyntaxNode* member = node->Member();
    if (!object || !member || object->typeCode == TypeCode::None) return;
    // Strings and arrays pass this test but have no members either; the next one refuses them with
    // another message.
    if (!IsIndexable(object->typeCode) && object->typeCode != TypeCode::Object) {
        unit_.Report(line, ". operator cannot be used on a non-reference type, line %d.", line);
        return;
    }
    if (object->typeCode != TypeCode::Object || !object->typeClassName) {
        unit_.Report(line, "unknown object class for '.' operator, line %d.", line);
        return;
    }
    GSClassSymbol* cls = ResolvedClass(object->typeClassName);
    if (!cls) return;  // its type was reported as not declared
    // A bare class name before the "." works for static classes only, since otherwise there is no
    // object to read from.
    if ((object->flags & CheckMark::StaticClass) && !cls->IsStatic()) {
        unit_.Report(line, "%s is not a static class or variable within this class, line %d.", cls->name, line);
        return;
    }
    const char* name = member->value.text;
    if (IsExpression(parent, ExpressionKind::Call) && parent->Callee() == node) {
        // Tells LeaveCall that the object was accepted, and the class name stored next tells it
        // where to search. Without the mark LeaveCall returns silently.
        member->flags |= CheckMark::Method;
        node->typeClassName = cls->name;
        return;
    }
    GSSymbol* symbol = table_.Lookup(name, cls, false, true);
    if (!symbol || symbol->kind != SymbolKind::Variable) {
        unit_.Report(line, "member %s does not exist in object %s, line %d.", name, cls->name, line);
        return;
    }
    auto* variable = static_cast<GSVariableSymbol*>(symbol);
    // Compared with the class that declares the member, so code of a derived class can't reach a
    // base's non-public member through a ".". The report does not stop the typing below.
    if (!(variable->flags & NodeFlag::Public) && variable->owner != state_.cls)
        unit_.Report(line, "member %s not public in object %s, line %d.", name, cls->name, line);
    if (variable->IsDefine()) {
        // Without a value the node stays untyped, because the define's own declaration was at
        // fault.
        if (variable->hasValue) MakeDefineConstant(node, *variable);
        return;
    }
    // Set only for variables, after the defines are dealt with, so a define reached through a "."
    // can't be assigned to.
    node->flags |= CheckMark::LValue;
    node->typeCode = variable->typeCode;
    node->typeClassName = variable->typeClassName;
    SlotOf(variable, cls, node->slot);
}

bool Checker::Indexable(const SyntaxNode* array, int line, const char* operatorText) {
    // An operand without a type gives false without a report, so callers leave the node untyped
    // too.
    if (!array || array->typeCode == TypeCode::None) return false;
    if (IsIndexable(array->typeCode)) return true;
    const std::string type = TypeName(array->typeCode, array->typeClassName);
    unit_.Report(line, "%s not an array type for %s operator, line %d", type.c_str(), operatorText, line);
    return false;
}

void Checker::LeaveIndex(SyntaxNode* node) {
    const int32_t line = node->line;
    const SyntaxNode* array = node->Array();
    const SyntaxNode* index = node->Subscript();
    if (!Indexable(array, line, "[]")) return;
    if (index && index->typeCode != TypeCode::Int && index->typeCode != TypeCode::None)
        unit_.Report(line, "index not integral for [] operator, line %d", line);
    // An array's code is its element's code plus ArrayOffset, so subtracting gives the element
    // type. A string has no such code and yields an Int.
    node->typeCode = array->typeCode == TypeCode::String ? TypeCode::Int : array->typeCode - TypeCode::ArrayOffset;
    // The elements of an object array keep its class, so a member can be read right after the
    // index. Other elements have none.
    node->typeClassName = array->typeCode == TypeCode::ObjectArray ? array->typeClassName : nullptr;
    node->flags |= CheckMark::LValue;
}

void Checker::LeaveRange(SyntaxNode* node) {
    const int32_t line = node->line;
    const SyntaxNode* array = node->Array();
    if (!Indexable(array, line, "[,]")) return;
    const SyntaxNode* lower = node->Lower();
    const SyntaxNode* upper = node->Upper();
    // Either bound may be left out, and a bound without a type has been reported already.
    if (lower && lower->typeCode != TypeCode::Int && lower->typeCode != TypeCode::None)
        unit_.Report(line, "left index not integral for [,] operator, line %d", line);
    if (upper && upper->typeCode != TypeCode::Int && upper->typeCode != TypeCode::None)
        unit_.Report(line, "right index not integral for [,] operator, line %d", line);
    // A range of an array is again an array of the same type, and like an element it can be
    // assigned to.
    node->typeCode = array->typeCode;
    node->typeClassName = array->typeClassName;
    node->flags |= CheckMark::LValue;
}

void Checker::LeaveCast(SyntaxNode* node) {
    const SyntaxNode* operand = node->Operand();
    const SyntaxNode* type = node->CastType();
    if (!type) return;
    const char* targetClass = TypeNodeClass(type);
    // The cast takes its target type before any check, so a refused cast still gives the
    // expression around it a type. It is not folded, so a cast of a literal does not count as a
    // constant.
    node->typeCode = type->op;
    node->typeClassName = targetClass;
    if (targetClass && !Declared(targetClass)) return;  // the type node reported it
    // Casts may go down as well as up: from a base class to a derived one too.
    Converts(type->op, targetClass, operand, Conversion::Either, node->line, false);
}

void Checker::LeaveAssign(SyntaxNode* node) {
    const int32_t line = node->line;
    const SyntaxNode* target = node->Target();
    const SyntaxNode* value = node->Source();
    if (!target || target->typeCode == TypeCode::None) return;
    // An assignment has the type of its target, which lets a = b = 1 check the outer assignment
    // against b.
    node->typeCode = target->typeCode;
    node->typeClassName = target->typeClassName;
    // Folded nodes have lost this mark, so assigning to a define is reported here.
    if (!(target->flags & CheckMark::LValue)) {
        unit_.Report(line, "illegal l-value for assignment, line %d.", line);
        return;
    }
    // The value may be of a derived class but not of a base; that way needs an explicit cast.
    Converts(target->typeCode, target->typeClassName, value, Conversion::Assignment, line, false);
}

void Checker::LeaveCopy(SyntaxNode* node) {
    const int32_t line = node->line;
    const SyntaxNode* target = node->Target();
    const SyntaxNode* source = node->Source();
    // Void, so the copy can't be used as a value or a condition.
    node->typeCode = TypeCode::Void;
    if (!target || !source || target->typeCode == TypeCode::None || source->typeCode == TypeCode::None) return;
    if (!IsIndexable(target->typeCode)) {
        unit_.Report(line, ".copy operator requires an array type, line %d.", line);
    } else if (!IsIndexable(source->typeCode)) {
        unit_.Report(line, ".copy expression must be an array type, line %d.", line);
    } else if (target->typeCode != source->typeCode || !SameText(target->typeClassName, source->typeClassName)) {
        unit_.Report(line, "left and right types incompatible for .copy operator, line %d.", line);
    } else if (!(target->flags & CheckMark::LValue)) {
        // The copy is stored back into its target.
        unit_.Report(line, "illegal l-value for assignment, line %d.", line);
    }
}

void Checker::LeaveNew(SyntaxNode* node) {
    const int32_t line = node->line;
    const SyntaxNode* type = node->NewType();
    if (!type) return;
    const int32_t code = type->op;
    const char* className = TypeNodeClass(type);
    // Typed before the checks, so an assignment from a refused new gets no second report about its
    // type.
    node->typeCode = code;
    node->typeClassName = className;
    if (node->NewArguments()) {
        unit_.Report(line, "constructors not yet supported, line %d.", line);
        return;
    }
    // The size is the last expression in the brackets. It must be there and be an Int, though one
    // without a type was reported before and passes.
    const auto needCount = [&]() {
        const SyntaxNode* count = LastInChain(node->NewCount());
        if (!count || (count->typeCode != TypeCode::Int && count->typeCode != TypeCode::None))
            unit_.Report(line, "non-integral expression for new[], line %d.", line);
    };
    if (code == TypeCode::String) return;
    // Codes strictly between the two are arrays of simple types, which need a count but no class.
    if (code > TypeCode::ArrayOffset && code < TypeCode::ObjectArray) {
        needCount();
        return;
    }
    if (className) {
        const GSClassSymbol* cls = table_.LookupClass(className);
        if (!cls) {
            unit_.Report(line, "cannot find class %s in this translation unit, line %d.", className, line);
        } else if (code == TypeCode::ObjectArray) {
            needCount();
        } else if (cls->IsStatic() || cls->IsGame()) {
            unit_.Report(line, "cannot new static or game class, line %d.", line);
        }
        return;
    }
    if (code == TypeCode::Object) {
        unit_.Report(line, "cannot new unnamed object, line %d.", line);
        return;
    }
    // Reached by simple types such as int, and by an object array that names no class.
    const std::string name = TypeName(code);
    unit_.Report(line, "cannot new type %s, line %d.", name.c_str(), line);
}

// True unless type and class both match exactly. Ranking overloads and wrapping arguments share
// this test, so an argument counted as a conversion is the one that gets a cast. The index must
// lie within the parameter list.
bool Checker::NeedsConversion(const GSFunctionSymbol* function, std::size_t i, const SyntaxNode* argument) const {
    return argument->typeCode != function->parameterTypes[i] ||
           !SameText(argument->typeClassName, function->parameterClasses[i]);
}

// Puts a cast around each argument that doesn't match its parameter exactly. For f(1) with a float
// parameter the 1 becomes the operand of a cast to float that takes its place in the list.
bool Checker::WrapArguments(SyntaxNode* call, const GSFunctionSymbol* function) {
    // Points at the link that leads to the argument, not at the argument, so the first and later
    // ones are replaced the same way.
    SyntaxNode** link = call->ChildLink(Slot::FirstArgument);
    for (std::size_t i = 0; *link; ++i, link = &(*link)->next) {
        SyntaxNode* argument = *link;
        if (!NeedsConversion(function, i, argument)) continue;
        SyntaxNode* cast = unit_.NewNode(NodeClass::Expression, ExpressionKind::Operator, argument->line);
        SyntaxNode* type = unit_.NewNode(NodeClass::Declaration, DeclarationKind::Type, argument->line);
        const char* parameterClass = function->parameterClasses[i];
        SyntaxNode* name =
            parameterClass ? unit_.NewNode(NodeClass::Declaration, DeclarationKind::Name, argument->line) : nullptr;
        // Arguments before this one may be wrapped already; the caller turns the failure into an
        // internal error, which ends the walk.
        if (!cast || !type || (parameterClass && !name)) return false;
        type->op = function->parameterTypes[i];
        if (name) {
            name->value.text = parameterClass;
            type->SetChild(Slot::ClassName, name);
        }
        cast->op = OperatorCode::Cast;
        cast->SetChild(Slot::Operand, argument);
        cast->SetChild(Slot::CastType, type);
        // Filled in by hand because the arguments have been walked already and the new nodes get
        // no exit check of their own.
        cast->typeCode = type->op;
        cast->typeClassName = parameterClass;
        // The order matters: the cast takes over the rest of the list before the argument is cut
        // off. If the argument kept its link, the arguments after it would also hang below the
        // cast.
        cast->next = argument->next;
        argument->next = nullptr;
        *link = cast;
    }
    return true;
}

// Records the chosen function on the call: link name, slot, specifiers and return type. Callers
// must have matched the argument count, since WrapArguments indexes the parameter lists without a
// test.
void Checker::AnnotateCall(SyntaxNode* node, GSFunctionSymbol* function, const GSClassSymbol* cls) {
    table_.Reference(function);
    node->value.text = function->linkName;
    SlotOf(function, cls, node->slot);
    node->flags |= function->flags & kSpecifierBits;
    // In a static or final class no derived class can replace the function, so the call is marked
    // like one to a final function.
    if (cls->IsStatic() || cls->IsFinal()) node->flags |= NodeFlag::Final;
    node->typeCode = function->typeCode;
    node->typeClassName = function->returnClassName;
    if (!WrapArguments(node, function)) InternalError();
}

// Resolves a call to inherited, which means the function being checked as an ancestor declares it.
// The target comes from the current function and not from the arguments, so there is no choice
// between overloads.
void Checker::LeaveInherited(SyntaxNode* node) {
    const int32_t line = node->line;
    GSFunctionSymbol* current = state_.function;
    if (!current || !state_.cls) {
        unit_.Report(line, "internal compiler error while parsing 'inherited', line %d.", line);
        return;
    }
    if (current->flags & (NodeFlag::Native | NodeFlag::Thread)) {
        unit_.Report(line, "'inherited' can not be used on native or thread function, line %d.", line);
        return;
    }
    GSFunctionSymbol* inherited = nullptr;
    state_.cls->ForEachAncestor([&](const GSAncestor& ancestor) {
        // Searched by the current function's full key, so only the same overload matches.
        // Returning false at the first hit makes the first ancestor visited win.
        GSSymbol* symbol = ancestor.base->FindMember(current->name, 0);
        if (symbol && symbol->kind == SymbolKind::Function) inherited = static_cast<GSFunctionSymbol*>(symbol);
        return inherited == nullptr;
    });
    if (!inherited) {
        unit_.Report(line, "function %s not declared, line %d.", "inherited", line);
        return;
    }
    std::size_t i = 0;
    for (const SyntaxNode* argument = node->FirstArgument(); argument; argument = argument->next, ++i) {
        // The bound is tested first, as Converts would otherwise read past the end of the
        // parameter list when there are too many arguments.
        if (i >= inherited->parameterTypes.size() ||
            !Converts(inherited->parameterTypes[i], inherited->parameterClasses[i], argument, Conversion::Either, line,
                      true)) {
            unit_.Report(line, "Error in expression, line %d.", line);
            return;
        }
    }
    // The loop stops early on too many arguments; this catches too few.
    if (i != inherited->parameterTypes.size()) {
        unit_.Report(line, "Error in expression, line %d.", line);
        return;
    }
    AnnotateCall(node, inherited, state_.cls);
}

// Picks an overload after the arguments have their types. A plain name is searched from the
// current class, one after a "." from the class LeaveMember recorded, and inherited has its own
// path. The candidate that needs the fewest conversions is taken.
void Checker::LeaveCall(SyntaxNode* node) {
    const int32_t line = node->line;
    SyntaxNode* callee = node->Callee();
    const char* name = nullptr;
    const GSClassSymbol* cls = state_.cls;
    const bool throughMember = IsOperator(callee, OperatorCode::Member);
    if (IsExpression(callee, ExpressionKind::Identifier)) {
        name = callee->value.text;
        if (name && std::strcmp(name, "inherited") == 0) {
            LeaveInherited(node);
            return;
        }
    } else if (throughMember) {
        // A "." that was refused has been reported already.
        const SyntaxNode* method = callee->Member();
        if (!method || !(method->flags & CheckMark::Method)) return;
        name = method->value.text;
        if (name && std::strcmp(name, "inherited") == 0) {
            unit_.Report(line, "'inherited' can only be used on current function, line %d.", line);
            return;
        }
        // LeaveMember stored the object's class name on the "." node, which has no value type of
        // its own yet.
        cls = ResolvedClass(callee->typeClassName);
    } else {
        unit_.Report(line, "Error in expression, line %d.", line);
        return;
    }
    if (!name || !cls) return;

    std::vector<const SyntaxNode*> arguments;
    for (const SyntaxNode* argument = node->FirstArgument(); argument; argument = argument->next) {
        // With one argument untyped no candidate could accept the call, and a report about the
        // function would mislead.
        if (argument->typeCode == TypeCode::None) return;  // reported where it arose
        arguments.push_back(argument);
    }
    GSFunctionSymbol* best = nullptr;
    int bestConversions = INT_MAX;
    int exact = 0;
    // Only functions with this many parameters are candidates, which keeps the index i within
    // their lists.
    for (GSFunctionSymbol* candidate : cls->FindFunctions(name, static_cast<int32_t>(arguments.size()))) {
        int conversions = 0;
        bool accepted = true;
        for (std::size_t i = 0; accepted && i < arguments.size(); ++i) {
            // Tried quietly, since a candidate that doesn't fit is simply passed over. A base
            // class where a derived one is wanted is accepted too and counts as a conversion.
            accepted = Converts(candidate->parameterTypes[i], candidate->parameterClasses[i], arguments[i],
                                Conversion::Either, line, true);
            if (accepted && NeedsConversion(candidate, i, arguments[i])) ++conversions;
        }
        if (!accepted) continue;
        if (conversions == 0) ++exact;
        // For f(int) and f(float), the call f(1) needs 0 conversions for the first and 1 for the
        // second, so f(int) wins. In a tie the strict comparison keeps the candidate found first.
        if (conversions < bestConversions) {
            best = candidate;
            bestConversions = conversions;
        }
    }
    if (!best) {
        if (throughMember) {
            unit_.Report(line, "function %s not declared in class %s or derivative, line %d.", name, cls->name, line);
        } else {
            unit_.Report(line, "function %s not declared, line %d.", name, line);
        }
        return;
    }
    // Only several exact matches count as ambiguous; a tie between conversions is settled without
    // a report. The call is still annotated with the first of them.
    if (exact > 1) unit_.Report(line, "function call %s is ambiguous, line %d.", name, line);
    // Applies to calls through a "." only, and compares with the class that declares the function,
    // as LeaveMember does for variables.
    if (throughMember && !(best->flags & NodeFlag::Public) && best->owner != state_.cls)
        unit_.Report(line, "function %s not public in object %s, line %d.", name, cls->name, line);
    AnnotateCall(node, best, cls);
}

}  // namespace

// Returns false without a context, which the Checker dereferences when it is built. Exits are off
// for an include, so its scopes and current class are not wound down here.
bool CheckNode(CheckState& state, SyntaxNode* first, SourceUnit& unit) {
    if (!unit.Context()) return false;
    Checker checker(state, unit);
    return checker.Walk(first, nullptr, !state.declarationsOnly);
}

// Checks a whole unit and leaves the shared context ready for the next one, whether or not the
// walk finished. The symbols stay in the table, which is how an include's declarations reach the
// main file.
int CheckSourceFile(SourceUnit& unit, bool isInclude) {
    GSCompilerContext* context = unit.Context();
    if (!context) return unit.ErrorCount();
    context->currentUnit = &unit;
    CheckState state;
    state.declarationsOnly = isInclude;
    // The result can be dropped, because each abort is preceded by a message to the unit and the
    // caller gets its error count.
    CheckNode(state, unit.topLevel, unit);
    // A walk that stopped early leaves its scopes open.
    while (context->ScopeLevel() > 0) context->PopScope();
    // An aborted walk or an include does not reach the function exit that clears this, so it is
    // done here for every outcome.
    context->currentFunction = nullptr;
    context->currentUnit = nullptr;
    return unit.ErrorCount();
}

}  // namespace GSCompiler

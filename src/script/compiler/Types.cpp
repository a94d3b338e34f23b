/*
 * Turns numeric type codes, operator codes and specifier bits into text and back, and decides
 * which operand types go together. The names come from constant tables indexed by code, and
 * signatures are built by reading type nodes through the same naming functions. The type rules are
 * pure functions of codes: a few predicates sort the codes into groups, and the unary and binary
 * rules combine them, with TypeCode::None as the answer for a refused combination. Class names
 * play no part in those rules, so two objects of different classes look alike here.
 */
#include "script/compiler/Types.h"

#include <iterator>

namespace GSCompiler {

namespace {

// Indexed by type code, so the order is fixed: an array's name sits six places after its
// element's, as "int" at 2 and "int[]" at 8.
const char* const kTypeNames[] = {"void",   "bool",  "int",     "float",    "string",   "object", "void[]",
                                  "bool[]", "int[]", "float[]", "string[]", "object[]", "",       "null"};

struct Specifier {
    uint32_t bit;
    const char* name;
};
// Table order is output order: flags 0x05 print as "public static ". Bits without an entry are
// dropped silently.
const Specifier kSpecifiers[] = {{0x01, "public"}, {0x02, "native"},      {0x04, "static"},
                                 {0x08, "final"},  {0x10, "thread"},      {0x20, "constructor"},
                                 {0x40, "game"},   {0x80, "define"},      {0x100, "secured"}};

// Types that "!", "and" and "or" take: the plain values, string, object and
// every array but void[].
bool IsTruthType(int32_t code) {
    return IsNumericType(code) || code == TypeCode::String || code == TypeCode::Object ||
           (code > TypeCode::ArrayOffset && code <= TypeCode::ObjectArray);
}

bool IsComparableValue(int32_t code) { return IsNumericType(code) || code == TypeCode::String; }

// Bool is left out on purpose of the rules below: it converts to a number and can be compared, but
// arithmetic refuses it.
bool IsNumber(int32_t code) { return code == TypeCode::Int || code == TypeCode::Float; }

// Int survives only when both sides are int; int with float gives float, and bool with int gives
// None.
int32_t ArithmeticResult(int32_t left, int32_t right) {
    if (!IsNumber(left) || !IsNumber(right)) return TypeCode::None;
    return left == TypeCode::Int && right == TypeCode::Int ? TypeCode::Int : TypeCode::Float;
}

// Plain values and strings compare in any mix, so int against string gives bool. Arrays must have
// the same code, which refuses int[] against float[].
int32_t CompareResult(int32_t left, int32_t right) {
    if (IsComparableValue(left) && IsComparableValue(right)) return TypeCode::Bool;
    if (left == TypeCode::Object && right == TypeCode::Object) return TypeCode::Bool;
    if (left == right && left > TypeCode::ArrayOffset && left <= TypeCode::ObjectArray) return TypeCode::Bool;
    const auto nullable = [](int32_t code) {
        return code == TypeCode::String || code == TypeCode::Object || IsArrayType(code) || code == TypeCode::Null;
    };
    // Null may stand on either side, and since nullable includes Null itself, null against null is
    // accepted too.
    if ((left == TypeCode::Null && nullable(right)) || (right == TypeCode::Null && nullable(left)))
        return TypeCode::Bool;
    return TypeCode::None;
}

}  // namespace

std::string TypeName(int32_t code, const char* className) {
    // A class name given with any other code is ignored, so callers may pass one without checking
    // the code first.
    if (className && (code == TypeCode::Object || code == TypeCode::ObjectArray))
        return std::string(className) + (code == TypeCode::ObjectArray ? "[]" : "");
    if (code < 0 || code >= static_cast<int32_t>(std::size(kTypeNames))) return "illegal type";
    return kTypeNames[code];
}

int32_t TypeCodeFromName(std::string_view name, std::string* className) {
    for (int32_t code = 0; code < static_cast<int32_t>(std::size(kTypeNames)); ++code) {
        // The None entry is skipped because its name is empty: an empty input would otherwise
        // match it, and instead falls through to an object with an empty class name.
        if (code != TypeCode::None && name == kTypeNames[code]) {
            if (className) className->clear();
            return code;
        }
    }
    // Only one "[]" is removed: "Foo[]" gives ObjectArray and "Foo", while "Foo[][]" gives
    // ObjectArray and "Foo[]".
    const bool array = name.size() >= 2 && name.substr(name.size() - 2) == "[]";
    if (className) *className = std::string(array ? name.substr(0, name.size() - 2) : name);
    return array ? TypeCode::ObjectArray : TypeCode::Object;
}

std::string SpecifierNames(uint32_t flags) {
    std::string names;
    for (const Specifier& specifier : kSpecifiers) {
        if (flags & specifier.bit) names.append(specifier.name).append(" ");
    }
    return names;
}

const char* OperatorName(int32_t op) {
    // Indexed by OperatorCode, so a new operator needs its text at the same position. Prefix and
    // postfix forms share a text, as do unary and binary "+" and "-"; the text alone can't be
    // mapped back to a code.
    static const char* const kNames[] = {"--", "++", ".",  "+",  "-",  "!",  "~",  "--",  "++",   "[,]",     "[]",   "cast",
                                         "*",  "/",  "%",  "+",  "-",  "<<", ">>", "<",   ">",    "<=",      ">=",   "==",
                                         "!=", "&",  "^",  "|",  "and", "or", "=", "size", "isclass", "copy", "new"};
    return op >= 0 && op < static_cast<int32_t>(std::size(kNames)) ? kNames[op] : "?";
}

// The result points at the name node's own text, so it must not outlive the tree.
const char* TypeNodeClass(const SyntaxNode* type) {
    if (!type || (type->op != TypeCode::Object && type->op != TypeCode::ObjectArray)) return nullptr;
    return type->ClassName() ? type->ClassName()->value.text : nullptr;
}

std::string TypeNodeName(const SyntaxNode* type) {
    return type ? TypeName(type->op, TypeNodeClass(type)) : TypeName(TypeCode::None);
}

// The function node must not be null, though its name and types may be. Without a class or return
// type the text starts at "::", as in "::Sleep(float)". Parameter names are left out, so renaming
// one keeps the signature.
std::string BuildSignature(const char* className, const SyntaxNode* function, bool withReturnType) {
    std::string text;
    if (withReturnType) text.append("$").append(TypeNodeName(function->ReturnType()));
    if (className) text.append("@").append(className);
    text.append("::");
    const SyntaxNode* name = function->FunctionName();
    if (name && name->value.text) text.append(name->value.text);
    text.append("(");
    for (const SyntaxNode* parameter = function->FirstParameter(); parameter; parameter = parameter->next) {
        if (parameter != function->FirstParameter()) text.append(",");
        text.append(TypeNodeName(parameter->ParameterType()));
    }
    return text.append(")");
}

// The relation is one-way: a string takes an int, but an int refuses a string. Bool, int and float
// convert freely among themselves.
bool AcceptsType(int32_t target, int32_t source) {
    switch (target) {
    case TypeCode::Bool:
    case TypeCode::Int:
    case TypeCode::Float: return IsNumericType(source);
    case TypeCode::String: return IsNumericType(source) || source == TypeCode::String || source == TypeCode::Null;
    case TypeCode::Object: return source == TypeCode::Object || source == TypeCode::Null;
    case TypeCode::Null: return source == TypeCode::String || source == TypeCode::Object || IsReferenceType(source);
    default:
        if (target > TypeCode::ArrayOffset && target <= TypeCode::ObjectArray)
            return source == target || source == TypeCode::Null;
        return false;  // void, void[] and the untyped accept nothing
    }
}

int32_t UnaryResultType(int32_t op, int32_t operand) {
    switch (op) {
    case OperatorCode::PostDecrement:
    case OperatorCode::PostIncrement:
    case OperatorCode::PreDecrement:
    case OperatorCode::PreIncrement:
    case OperatorCode::Plus:
    // The result keeps the operand's type, so negating a float gives float. Only the type is
    // tested; whether "++" has something to store into is not decided here.
    case OperatorCode::Negate: return IsNumber(operand) ? operand : TypeCode::None;
    case OperatorCode::Not: return IsTruthType(operand) ? TypeCode::Bool : TypeCode::None;
    case OperatorCode::Complement: return operand == TypeCode::Int ? TypeCode::Int : TypeCode::None;
    default: return TypeCode::None;
    }
}

int32_t BinaryResultType(int32_t op, int32_t left, int32_t right) {
    switch (op) {
    case OperatorCode::Multiply:
    case OperatorCode::Divide:
    case OperatorCode::Modulo:
    case OperatorCode::Subtract: return ArithmeticResult(left, right);
    case OperatorCode::Add:
        // Strings are tried before arithmetic, so one string operand is enough: string plus int is
        // a string. String plus object fails both tests and gives None.
        if ((left == TypeCode::String && IsComparableValue(right)) ||
            (right == TypeCode::String && IsComparableValue(left)))
            return TypeCode::String;
        return ArithmeticResult(left, right);
    case OperatorCode::ShiftLeft:
    case OperatorCode::ShiftRight:
    case OperatorCode::BitAnd:
    case OperatorCode::BitXor:
    case OperatorCode::BitOr:
        return left == TypeCode::Int && right == TypeCode::Int ? TypeCode::Int : TypeCode::None;
    case OperatorCode::Less:
    case OperatorCode::Greater:
    case OperatorCode::LessEqual:
    case OperatorCode::GreaterEqual:
    case OperatorCode::Equal:
    case OperatorCode::NotEqual: return CompareResult(left, right);
    case OperatorCode::And:
    case OperatorCode::Or: return IsTruthType(left) && IsTruthType(right) ? TypeCode::Bool : TypeCode::None;
    // Operators without a rule here, such as Assign, Member or Cast, also give None, so that
    // answer doesn't prove the operands wrong for them.
    default: return TypeCode::None;
    }
}

// Constants have their own numbering, bool being 0 there but 1 as a type code, so the two must not
// be mixed. TypeOfConstant reverses this mapping for the four types.
int32_t ConstantTypeOf(int32_t typeCode) {
    switch (typeCode) {
    case TypeCode::Bool: return ConstantType::Bool;
    case TypeCode::Int: return ConstantType::Int;
    case TypeCode::Float: return ConstantType::Float;
    case TypeCode::String: return ConstantType::String;
    default: return -1;
    }
}

int32_t TypeOfConstant(int32_t constantType) {
    switch (constantType) {
    case ConstantType::Bool: return TypeCode::Bool;
    case ConstantType::Int: return TypeCode::Int;
    case ConstantType::Float: return TypeCode::Float;
    case ConstantType::String: return TypeCode::String;
    default: return TypeCode::None;
    }
}

}  // namespace GSCompiler

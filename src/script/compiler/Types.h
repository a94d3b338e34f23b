// The GS type codes and their names, the specifier names, the texts that
// name and link functions ("$void@GameObject::Sleep(float)"), and the type
// rules of the checks: which operand types an operator takes and what it
// gives, and which type accepts which by implicit conversion.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "script/compiler/SyntaxNode.h"

namespace GSCompiler {

// "void" ... "null" by code; a class-typed value (5 or 11 with a class name)
// is named by its class, with "[]" for 11. Code 12 has the empty name, any
// code outside 0 to 13 is "illegal type".
std::string TypeName(int32_t code, const char* className = nullptr);

// The code of a printed name: "void" to "object[]" and "null" exactly; any
// other name is a class (5), or a class array (11) when it ends in "[]". The
// class goes to className when given.
int32_t TypeCodeFromName(std::string_view name, std::string* className = nullptr);

// The names of the specifier bits, each followed by a blank.
std::string SpecifierNames(uint32_t flags);

// The operator as messages name it ("+", "<<", "and", "++" ...).
const char* OperatorName(int32_t op);

// "$" and the return type when asked, "@" and the class when one is given,
// then "::", the name and the parameter types in parentheses.
std::string BuildSignature(const char* className, const SyntaxNode* function, bool withReturnType);

// The printed type of a type node (child 0 of a class type names the class).
std::string TypeNodeName(const SyntaxNode* type);
const char* TypeNodeClass(const SyntaxNode* type);

inline bool IsArrayType(int32_t code) { return code >= TypeCode::ArrayOffset && code <= TypeCode::ObjectArray; }
// Values that count references: string, object, classes and every array but void[].
inline bool IsReferenceType(int32_t code) { return GSRuntime::IsReferenceTypeCode(code); }
inline bool IsNumericType(int32_t code) {
    return code == TypeCode::Bool || code == TypeCode::Int || code == TypeCode::Float;
}

// Implicit conversion by type codes alone (classes are the caller's):
// target <- source.
bool AcceptsType(int32_t target, int32_t source);

// The result type of an operator for these operand types, or TypeCode::None
// when the operator does not take them.
int32_t UnaryResultType(int32_t op, int32_t operand);
int32_t BinaryResultType(int32_t op, int32_t left, int32_t right);

// The constant type of a value of this type code, -1 when constants have none.
int32_t ConstantTypeOf(int32_t typeCode);
int32_t TypeOfConstant(int32_t constantType);

}  // namespace GSCompiler

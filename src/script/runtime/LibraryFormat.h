// The words of the ".gsl" script library format that its writer (the
// compiler) and its reader (the loader) share.
#pragma once
#include <cstddef>
#include <cstdint>

namespace GSRuntime {

inline constexpr uint32_t kLibraryMagic = 0xF762575Du;
inline constexpr float kLibraryVersion = 1.02f;
inline constexpr int32_t kLineTableMarker = 0x6462676C;  // "lgbd" in file order
// Total length, magic, version, id1, id2: what announcing a file reads.
inline constexpr std::size_t kLibraryHeaderBytes = 20;

// Section and record tags, in file order.
enum LibraryTag : int32_t {
    kDependencies = 2,
    kStrings = 3,
    kClassReferences = 4,
    kFunctionReferences = 5,
    kClasses = 6,
    kClassRecord = 7,
    kFunctions = 8,
    kFunctionRecord = 9,
    kMembers = 10,
    kVirtualTable = 11,
    kLayout = 12,
};

// Type codes of results, members and parameters.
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

// Values that count references: string, object, classes and every array but void[].
constexpr bool IsReferenceTypeCode(int32_t code) {
    return code == TypeCode::String || code == TypeCode::Object ||
           (code > TypeCode::ArrayOffset && code <= TypeCode::ObjectArray);
}

}  // namespace GSRuntime

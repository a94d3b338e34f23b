// The script library writer: the image of a compiled unit (header,
// dependencies, string pool, class and function references, and one record
// per class of the main file with its functions' code, members, virtual table
// and instance layout), and putting that image into a file whole or not at
// all.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "script/runtime/LibraryFormat.h"
#include "script/utils/ByteStream.h"

namespace GSCompiler {

class CompileLog;
class GSCompilerContext;

using GSRuntime::kLibraryMagic;
using GSRuntime::kLibraryVersion;
using GSRuntime::kLineTableMarker;
// The first room of the streams a library image is built in.
inline constexpr std::size_t kLibraryImageStep = 1024;

// Appends the library image of the unit in the context, after its code has
// been generated, to an empty stream; sourceName is the name the compiler was
// given. False when no whole image can be made: a stream that could not
// grow, code whose stack depth does not end at 0, or an override with
// another return type (logged as "Wrong return type on function: ", the link
// name and a newline).
bool WriteLibrary(Utils::ByteStream& out, GSCompilerContext& context, CompileLog* log, const char* sourceName);

// Writes the bytes to a temporary sibling of the path, checking every write
// and the close, then renames it over the path: the path holds either its
// old file or the complete new one. False on any failure.
bool WriteLibraryFile(const uint8_t* data, std::size_t size, const std::string& path);

}  // namespace GSCompiler

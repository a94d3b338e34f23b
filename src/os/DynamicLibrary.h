// Loading shared objects: opened with every symbol bound at once and none
// made visible to later loads.
#pragma once
#include <string>

namespace os {

// Opens the shared object at the path (RTLD_NOW | RTLD_LOCAL); null, with
// the loader's message in `error`, when it cannot be loaded.
void* OpenDynamicLibrary(const char* path, std::string* error);
// The address of the exported symbol, or null.
void* FindDynamicSymbol(void* library, const char* name);
// Gives back an open. Null is ignored.
void CloseDynamicLibrary(void* library);
// Whether the path names a regular file itself, not a link to one.
bool IsRegularFileNotLink(const char* path);

}  // namespace os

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
// Opens a module of ours that lies beside the running program, by full path
// from the program's own folder: no search path is asked, and a loader that
// stands between the program and dlopen (a sanitizer's) cannot change where it
// is looked for. Null, with the reason in `error`, when it cannot be loaded.
void* OpenModuleBesideProgram(const char* fileName, std::string* error);
// Gives back an open. Null is ignored.
void CloseDynamicLibrary(void* library);
// Whether the path names a regular file itself, not a link to one.
bool IsRegularFileNotLink(const char* path);

}  // namespace os

/*
 * Wraps the dl calls; a module beside the program is opened by joining its name to the folder of
 * the program's path and passing the result to the plain open.
 */
#include "os/DynamicLibrary.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include "os/Process.h"

namespace os {

void* OpenDynamicLibrary(const char* path, std::string* error) {
    void* library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (!library && error) {
        const char* message = dlerror();
        *error = message ? message : "unknown error";
    }
    return library;
}

void* OpenModuleBesideProgram(const char* fileName, std::string* error) {
    std::string program;
    if (!GetProgramPath(&program)) {
        if (error) *error = "the program's folder is unknown";
        return nullptr;
    }
    // The slash is kept: /opt/app/run and m.so give /opt/app/m.so.
    const std::string path = program.substr(0, program.rfind('/') + 1) + fileName;
    return OpenDynamicLibrary(path.c_str(), error);
}

void* FindDynamicSymbol(void* library, const char* name) {
    if (!library) return nullptr;
    // Clears an older error, so a dlerror after this lookup does not report it.
    dlerror();
    return dlsym(library, name);
}

void CloseDynamicLibrary(void* library) {
    if (library) dlclose(library);
}

bool IsRegularFileNotLink(const char* path) {
    struct stat st;
    return lstat(path, &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace os

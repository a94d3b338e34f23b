#include "os/DynamicLibrary.h"

#include <dlfcn.h>
#include <sys/stat.h>

namespace os {

void* OpenDynamicLibrary(const char* path, std::string* error) {
    void* library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (!library && error) {
        const char* message = dlerror();
        *error = message ? message : "unknown error";
    }
    return library;
}

void* FindDynamicSymbol(void* library, const char* name) {
    if (!library) return nullptr;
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

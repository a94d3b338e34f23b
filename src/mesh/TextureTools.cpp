#include "mesh/TextureTools.h"

#include <mutex>

#include "os/DynamicLibrary.h"
#include "os/Process.h"

namespace {

struct Module {
    TextureToolsCompressCall compress = nullptr;
    TextureToolsErrorStringCall errorString = nullptr;
    std::string failure;
};

// Loaded once and kept for the program's life, from beside the program by
// full path: no search path is asked, and a loader that stands between the
// program and dlopen (a sanitizer's) cannot change where it is looked for.
const Module& Loaded() {
    static const Module module = [] {
        Module m;
        std::string program;
        if (!os::GetProgramPath(&program)) {
            m.failure = "texture compression is not available: the program's folder is unknown";
            return m;
        }
        const std::string path = program.substr(0, program.rfind('/') + 1) + kTextureToolsLibrary;
        void* library = os::OpenDynamicLibrary(path.c_str(), &m.failure);
        if (!library) {
            m.failure = "texture compression is not available: " + m.failure;
            return m;
        }
        m.compress = reinterpret_cast<TextureToolsCompressCall>(os::FindDynamicSymbol(library, kTextureToolsCompress));
        m.errorString =
            reinterpret_cast<TextureToolsErrorStringCall>(os::FindDynamicSymbol(library, kTextureToolsErrorString));
        if (!m.compress || !m.errorString) {
            m.compress = nullptr;
            m.errorString = nullptr;
            m.failure = std::string("texture compression is not available: ") + kTextureToolsLibrary +
                        " lacks its entry points";
        }
        return m;
    }();
    return module;
}

}  // namespace

bool CompressWithTextureTools(const TextureToolsJob& job, nvtt::OutputHandler* output, nvtt::ErrorHandler* errors,
                              std::string* failure) {
    const Module& module = Loaded();
    if (!module.compress) {
        if (failure) *failure = module.failure;
        return false;
    }
    return module.compress(&job, output, errors);
}

const char* TextureToolsErrorString(int error) {
    const Module& module = Loaded();
    return module.errorString ? module.errorString(error) : "";
}

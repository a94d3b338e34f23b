/*
 * Forwards compression jobs and error texts to a module loaded at the first call of either
 * function. Both read one shared load result, so a failed load is kept and not tried again.
 */
#include "mesh/TextureTools.h"

#include <mutex>

#include "os/DynamicLibrary.h"

namespace {

struct Module {
    TextureToolsCompressCall compress = nullptr;
    TextureToolsErrorStringCall errorString = nullptr;
    std::string failure;
};

// Loaded once and kept for the program's life, from beside the program.
const Module& Loaded() {
    // The initialiser of a local static runs once even when several threads arrive together; the
    // others wait for its result.
    static const Module module = [] {
        Module m;
        void* library = os::OpenModuleBesideProgram(kTextureToolsLibrary, &m.failure);
        if (!library) {
            m.failure = "texture compression is not available: " + m.failure;
            return m;
        }
        m.compress = reinterpret_cast<TextureToolsCompressCall>(os::FindDynamicSymbol(library, kTextureToolsCompress));
        m.errorString =
            reinterpret_cast<TextureToolsErrorStringCall>(os::FindDynamicSymbol(library, kTextureToolsErrorString));
        // Both entry points or neither: each caller tests only the pointer it needs, so half a
        // module must count as none.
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
        // The text is written only when the module is missing; a false from the module's own call
        // leaves it as it was.
        if (failure) *failure = module.failure;
        return false;
    }
    return module.compress(&job, output, errors);
}

const char* TextureToolsErrorString(int error) {
    const Module& module = Loaded();
    return module.errorString ? module.errorString(error) : "";
}

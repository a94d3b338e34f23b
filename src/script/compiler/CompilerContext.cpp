#include "script/compiler/CompilerContext.h"

namespace GSCompiler {

void GSCompilerContext::Reset() {
    dependencies_.clear();
    currentLibrary_ = nullptr;
}

const Dependency* GSCompilerContext::FindDependency(std::string_view name) const {
    for (const Dependency& dependency : dependencies_) {
        if (dependency.name == name) return &dependency;
    }
    return nullptr;
}

const Dependency* GSCompilerContext::AddDependency(std::string_view name, const LibraryIds& ids) {
    if (FindDependency(name)) return nullptr;
    dependencies_.push_back(Dependency{std::string(name), ids, static_cast<int>(dependencies_.size())});
    return &dependencies_.back();
}

}  // namespace GSCompiler

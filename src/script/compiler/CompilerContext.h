// The state of one compilation unit shared by the main file and all its
// includes: the libraries the unit depends on (the main file first, then
// each include in the order it is first met) and the unit's library ids.
#pragma once
#include <deque>
#include <string>
#include <string_view>

#include "script/compiler/SourceLoader.h"

namespace GSCompiler {

struct Dependency {
    std::string name;  // lower-cased file name without its folder
    LibraryIds ids;
    int index;
};

class GSCompilerContext {
public:
    // Empties the unit's tables for a new compile.
    void Reset();

    // The dependency of that lower-cased name, or null.
    const Dependency* FindDependency(std::string_view name) const;
    // Gives the next index; null when the name is there already.
    const Dependency* AddDependency(std::string_view name, const LibraryIds& ids);
    const std::deque<Dependency>& Dependencies() const { return dependencies_; }

    // The dependency whose checks run now.
    void SetCurrentLibrary(const Dependency* library) { currentLibrary_ = library; }
    const Dependency* CurrentLibrary() const { return currentLibrary_; }

private:
    std::deque<Dependency> dependencies_;  // entries stay where they are
    const Dependency* currentLibrary_ = nullptr;
};

}  // namespace GSCompiler

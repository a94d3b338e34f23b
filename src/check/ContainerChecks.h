// The checks a container definition's "validation" soup may name: they look
// at a whole checked soup and run after its export.
#pragma once
#include <array>

#include "ryn/PString.h"
#include "soup/SoupPtr.h"

namespace DUZIri {

class Container;

// True when the container passed. None of the checks reads its arguments.
using ContainerCheckFunction = bool (*)(Container& container, const SoupPtr& arguments);

namespace ContainerChecks {
bool UniqueNames(Container& container, const SoupPtr& arguments);
bool HasValidTextureFile(Container& container, const SoupPtr& arguments);
bool MeshTableHasShadow(Container& container, const SoupPtr& arguments);
bool MeshTableHasVisibleMesh(Container& container, const SoupPtr& arguments);
}  // namespace ContainerChecks

struct ContainerCheckEntry {
    Ryn::PString name;
    ContainerCheckFunction function;
};
using ContainerCheckTableType = std::array<ContainerCheckEntry, 4>;

// Filled on the first call, before any check runs; never changes afterwards.
const ContainerCheckTableType& ContainerCheckTable();

}  // namespace DUZIri

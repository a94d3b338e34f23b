// PLACEHOLDER: replaced by the container checks' own file.
#include "check/ContainerChecks.h"

namespace DUZIri {

namespace ContainerChecks {
bool UniqueNames(Container&, const SoupPtr&) { return true; }
bool HasValidTextureFile(Container&, const SoupPtr&) { return true; }
bool MeshTableHasShadow(Container&, const SoupPtr&) { return true; }
bool MeshTableHasVisibleMesh(Container&, const SoupPtr&) { return true; }
}  // namespace ContainerChecks

const ContainerCheckTableType& ContainerCheckTable() {
    static const ContainerCheckTableType table = {{
        {Ryn::PString("uniquenames"), ContainerChecks::UniqueNames},
        {Ryn::PString("hasvalidtexturefile"), ContainerChecks::HasValidTextureFile},
        {Ryn::PString("meshtablehasshadow"), ContainerChecks::MeshTableHasShadow},
        {Ryn::PString("meshtablehasvisiblemesh"), ContainerChecks::MeshTableHasVisibleMesh},
    }};
    return table;
}

}  // namespace DUZIri

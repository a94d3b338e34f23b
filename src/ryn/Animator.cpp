#include "ryn/Animator.h"

#include <string>

#include "ryn/Resource.h"

namespace Ryn {

int Animator::Add(std::string_view name, SkeletonModifier** modifierOut, int, float, float, float, float, float,
                  float) {
    if (modifierOut) *modifierOut = nullptr;
    std::string path;
    if (!database_ || name.empty() || !database_->FindFile(name, &path)) return kMissingResource;
    return kUnreadableFormat;
}

}  // namespace Ryn

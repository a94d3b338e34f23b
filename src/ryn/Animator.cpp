#include "ryn/Animator.h"

#include <string>

#include "ryn/File.h"
#include "ryn/Resource.h"

namespace Ryn {

int Animator::Add(std::string_view name, SkeletonModifier** modifierOut, int, float, float, float, float, float,
                  float) {
    if (modifierOut) *modifierOut = nullptr;
    // The file comes from content: opened through the database, a regular
    // file only, without following a link and without waiting for a pipe's writer.
    File file;
    if (!database_ || name.empty() || database_->OpenFile(name, file) != 0) return kMissingResource;
    animations_.emplace_back(name);
    return kAdded;
}

}  // namespace Ryn

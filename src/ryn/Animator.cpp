#include "ryn/Animator.h"

#include <string>

#include "ryn/File.h"
#include "ryn/Resource.h"

namespace Ryn {

int Animator::Add(std::string_view name, SkeletonModifier** modifierOut, int, float, float, float, float, float,
                  float) {
    if (modifierOut) *modifierOut = nullptr;
    std::string path;
    if (!database_ || name.empty() || !database_->FindFile(name, &path)) return kMissingResource;
    // The file comes from content: a regular file only, opened without
    // following a link and without waiting for a pipe's writer.
    File file;
    if (file.Open(path.c_str(), File::kRead | File::kRegularOnly) != 0) return kMissingResource;
    animations_.emplace_back(name);
    return kAdded;
}

}  // namespace Ryn

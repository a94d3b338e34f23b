// Finding a file named in data (an include, a content file) whose case may
// differ from the name on disk: the exact path first, then each component
// matched without regard to ASCII case.
#pragma once
#include <string>
#include <string_view>

namespace Ryn {

// The existing path of `name` below `folder` (the folder is taken as it is;
// an empty folder is the working folder, an absolute name ignores it). '/'
// and '\' both separate the name's components. Empty when nothing matches.
// Among several entries differing only in case the exact one wins, else the
// first in byte order.
std::string FindFileAnyCase(const std::string& folder, std::string_view name);

// The same for a name taken from content, which must stay inside `folder`:
// false for an empty or absolute name, any ".." component, or a link met on
// the way (links are never followed). On success `found` holds the path.
bool FindFileAnyCase(const std::string& folder, std::string_view relativeName, std::string* found);

}  // namespace Ryn

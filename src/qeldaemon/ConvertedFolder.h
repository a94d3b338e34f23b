// What a texture conversion may change in an asset's folder: each
// descriptor's compiled ".texture" beside it, written over an old one or
// new, nothing else. A host that died or was stopped mid-conversion can
// leave a descriptor under its temporary name and an unfinished write of an
// output; these tell such a folder and put it right.
#pragma once
#include <set>
#include <string>

// The regular files of the tree at the absolute path, relative to it; links
// are left out and not followed.
std::set<std::string> ListConvertedFolder(const std::string& absolutePath);
// The same, telling besides what HoldsTextureDescriptor would: whether a
// texture descriptor is among the first kMaxTextureSearchEntries entries.
std::set<std::string> ListConvertedFolder(const std::string& absolutePath, bool* holdsDescriptor);
// Whether the tree holds every file it held before, and besides only outputs
// of its descriptors.
bool ConvertedAsExpected(const std::set<std::string>& before, const std::set<std::string>& after);
// Gives each descriptor of the tree left under its temporary name its own
// name again (while nothing else took it), and removes what unfinished
// writes of its descriptors' outputs left. Nothing else is touched: the
// folder may be a user's, who may have added files meanwhile.
void RestoreDescriptorNames(const std::string& absolutePath, const std::set<std::string>& before);

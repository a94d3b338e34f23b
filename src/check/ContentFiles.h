// The asset's own files as the checks name them: its content folder (or the
// packed archive beside it) and names from data below its folder, found in
// any case and never outside it.
#pragma once
#include <string>

namespace DUZIri {

class DataManager;

// The asset's content folder is a packed archive: its files cannot be looked at.
bool AssetIsPacked(const DataManager& data);

// '\' read as '/', and the last component's extension (if any) replaced by `extension` (".gs").
std::string WithExtension(const char* name, const char* extension);

// The path of `name` below the asset's folder, any case; false when it is
// missing or the name would leave the content folder. The folders looked
// into are listed once per check (the checks write no files), and listed
// again by a later check unless they are evidently unchanged.
bool FindAssetFile(const DataManager& data, const std::string& name, std::string* found = nullptr);

// The same below a content folder, for a name relative to it (lower-cased
// names of the mesh resources), through the same listings.
bool FindContentFile(const std::string& contentFolder, const std::string& name, std::string* found);

// A new check begins: its lookups (and whether the asset is packed) see the
// asset's folders as they are now.
void BeginAssetFileLookups();

}  // namespace DUZIri

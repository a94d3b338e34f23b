// The category codes of each asset as a table of the index, and how a search
// uses it: the filter tells which codes (and whether installed) every match
// must have, and only the assets with them are read and evaluated.
#pragma once
#include <string>
#include <vector>

class AssetIndex;
class QelFilterElement;
struct FilterSnapshot;

// The words a category-list condition can find in the list: those of its
// first alternative (the text up to the first '|' or NUL).
std::vector<std::string> HeldCategoryCodes(const char* list);

// What every asset a filter can match has, as far as the index can tell.
struct SearchNarrowing {
    // False: the filter asks about other assets too (newer versions,
    // dependencies, obsoletes) or nothing narrows it; read every asset.
    bool narrowed = false;
    bool installedOnly = false;
    // Each alternative is a set of codes a match holds all of; a match fits
    // at least one alternative. Unused when `byCodes` is false.
    bool byCodes = false;
    std::vector<std::vector<std::string>> alternatives;
};

SearchNarrowing NarrowSearch(const QelFilterElement* filter);

// Fills the snapshot a filter is evaluated on: only the assets the
// narrowing leaves when it narrows, else every asset. False on a read error.
// The caller holds the index's lock and a read transaction.
bool ReadSearchSnapshot(AssetIndex& index, const QelFilterElement* filter, FilterSnapshot* snapshot);

// Evaluation of asset search filters (QueryAssets) against a snapshot of the
// store's assets.
#pragma once
#include <vector>

#include "qeldaemon/AssetIndex.h"
#include "soup/KUID.h"

class QelFilterElement;

struct FilterSnapshot {
    // Every asset the store holds, with references and obsoletes; or, when
    // `complete` is false, only the assets a search narrowing left
    // (CategoryIndex.h), without them.
    std::vector<AssetRow> assets;
    bool complete = true;
    // Assets known on the download service; those the store does not hold
    // take part as assets that are not installed.
    std::vector<KnownAsset> known;
};

// Whether the answer for an asset depends on other assets (newer versions,
// dependencies, obsolete-tables): such a filter needs a complete snapshot.
bool FilterAsksAboutOtherAssets(const QelFilterElement& filter);

// The matching assets, ordered by (user, content, version) compared
// unsigned; every asset for a null filter.
std::vector<KUID> EvaluateFilter(const QelFilterElement* filter, const FilterSnapshot& snapshot);

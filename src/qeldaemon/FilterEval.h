// Evaluation of asset search filters (QueryAssets) against a snapshot of the
// store's assets.
#pragma once
#include <vector>

#include "qeldaemon/AssetIndex.h"
#include "soup/KUID.h"

class QelFilterElement;

struct FilterSnapshot {
    std::vector<AssetRow> assets;
    // Assets known on the download service; those the store does not hold
    // take part as assets that are not installed.
    std::vector<KnownAsset> known;
};

// The matching assets, ordered by (user, content, version) compared
// unsigned; every asset for a null filter.
std::vector<KUID> EvaluateFilter(const QelFilterElement* filter, const FilterSnapshot& snapshot);

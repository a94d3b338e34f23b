// Rewrites a configuration written for a build before 2.9 into the 2.9 form,
// in memory only, so that the 2.9 definitions can check it. Files nothing.
#pragma once
#include "ryn/PString.h"
#include "soup/SoupPtr.h"

namespace DUZIri::ConfigUpgrade {

// Runs the rewrite and stamps "korvex-build" 2.9 when the data manager's
// currentBuild is below 2.9; otherwise leaves the soup alone.
void UpgradeIfOld(SoupPtr& config);
// The rewrite itself, whatever the build.
void Run(SoupPtr& config);
// True when a top-level definition lists the name among its entries.
bool IsKnownTopLevelTag(const Ryn::PString& name);
// Removes the lines of a multi-line description that an old text file left
// behind as tags of their own.
void RemoveDescriptionSpill(SoupPtr& config);
// Removes "asset" and every unknown tag whose name begins with "asset-".
void RemoveAssetTags(SoupPtr& config);

}  // namespace DUZIri::ConfigUpgrade

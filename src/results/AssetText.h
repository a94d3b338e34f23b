// Asset names and build numbers as configurations declare them: the name an
// asset is shown under, the build it was written for, and the flush of
// unused cached resources between units of work.
#pragma once
#include <cstdint>
#include <string_view>

#include "ryn/String.h"
#include "soup/SoupPtr.h"

namespace Ryn {
class ResourceSystem;
}

// A copy with every '_' replaced by a space.
Ryn::String ReplaceUnderscores(std::string_view text);

// Bytes of an opening or closing quotation mark at position. count > 0:
// position is the first byte and count bytes follow from it; count < 0:
// position is the last byte and -count bytes end there; 0: no text.
int32_t QuoteLength(const char* position, int32_t count);

// Without surrounding blanks and one quotation mark at each end; the
// interface text "$cm_general_untitled" when nothing is left.
Ryn::String TrimDisplayName(std::string_view text);

// The build the configuration was written for: its "korvex-build" plus
// 0.005 when that lies in [1, 100), else 2.0 or 1.3 by the tags it has.
float GetConfigBuildVersion(const SoupPtr& config);

// "username", else "name", else "asset-filename", trimmed; before build 2.9
// underscores stand for spaces.
Ryn::String GetAssetDisplayName(const SoupPtr& config);

// On the main thread: drops the unused resources of the given resource
// system (when there is one) and the unreferenced interned strings.
// Elsewhere it does nothing.
void FlushUnusedResources(Ryn::ResourceSystem* resources);

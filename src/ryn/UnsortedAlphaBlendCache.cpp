/*
 * Gives the cache its fixed identifier, parsed once from text on first use, and hands it with a
 * name and 50.0f to AlphaBlendCache.
 */
#include "ryn/UnsortedAlphaBlendCache.h"

#include "ryn/Assert.h"

namespace Ryn {

const UId& UnsortedAlphaBlendCache::Id() {
    static const UId id = [] {
        UId made;
        const bool parsed = UId::FromText("2F6D8B41-9C37-4E05-A1B4-6D2E0C9F7B13", &made);
        KORVEX_ASSERT(parsed);
        return made;
    }();
    return id;
}

UnsortedAlphaBlendCache::UnsortedAlphaBlendCache()
    : AlphaBlendCache(Id(), PString("UnsortedAlphaBlendCache"), 50.0f) {}

}  // namespace Ryn

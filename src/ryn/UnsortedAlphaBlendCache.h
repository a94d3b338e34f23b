// The engine's second cache of translucent geometry: chunks drawn in the
// order they came, under an identifier of its own.
#pragma once
#include "ryn/RenderingCaches.h"

namespace Ryn {

class UnsortedAlphaBlendCache : public AlphaBlendCache {
public:
    static const UId& Id();
    UnsortedAlphaBlendCache();
};

}  // namespace Ryn

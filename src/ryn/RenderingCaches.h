// The engine's rendering caches that materials look up by identifier in the
// kernel's cache manager: translucent geometry (ryn/AlphaBlendCache.h),
// alpha-tested geometry, and chunks gathered per material.
#pragma once
#include "ryn/AlphaBlendCache.h"
#include "ryn/RenderKernel.h"

namespace Ryn {

// Alpha-tested chunks; the null kernel draws them at once, so it holds none.
class AlphaMaskCache : public RenderingCache {
public:
    static const UId& ClassId();
    AlphaMaskCache();
};

// Chunks gathered per material; the null kernel draws them at once.
class MaterialChunkCache : public RenderingCache {
public:
    static const UId& ClassId();
    MaterialChunkCache();
};

// The kernel's cache of the identifier with a new reference, made and added
// when missing; null without a kernel or when the identifier holds another kind.
template <typename Cache>
Cache* FindOrAddCache(RenderKernel* kernel) {
    if (kernel == nullptr) return nullptr;
    RenderingCacheManager& caches = *kernel->GetRenderingCacheManager();
    if (RenderingCache* found = caches.Find(Cache::ClassId())) {
        if (auto* cache = dynamic_cast<Cache*>(found)) return cache;
        found->ReleaseReference();  // another kind under the identifier
        return nullptr;
    }
    auto* made = new Cache;
    caches.Add(made);
    return made;
}

}  // namespace Ryn

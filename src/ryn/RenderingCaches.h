// The engine's rendering caches that materials look up by identifier in the
// kernel's cache manager: translucent geometry drawn after the opaque scene,
// alpha-tested geometry, and chunks gathered per material.
#pragma once
#include <vector>

#include "ryn/LightTarget.h"
#include "ryn/RenderKernel.h"
#include "ryn/Vector.h"

namespace Ryn {

class GeometryChunk;
class Material;

// Translucent chunks, drawn through their material when the engine renders
// the cache. The engine's own draws them in the order they came.
class AlphaBlendCache : public RenderingCache {
public:
    static const UId& Id();
    AlphaBlendCache();
    ~AlphaBlendCache() override;

    // Holds references to the material and the chunk until drawn or cleared;
    // the light list must outlive the frame.
    virtual void Add(Material& material, GeometryChunk& chunk, const LightList* lights, const Matrix4& matrix);
    virtual bool IsEmpty() const { return entries_.empty(); }
    void Clear() override;
    void Reset() override { Clear(); }
    void Render(Display& display, ViewPort* viewPort) override;

protected:
    // For caches of their own kind that share this one's place.
    AlphaBlendCache(const UId& id, const PString& name, float priority) : RenderingCache(id, name, priority) {}

private:
    struct Entry {
        Material* material;
        GeometryChunk* chunk;
        const LightList* lights;
        Matrix4 matrix;
    };
    std::vector<Entry> entries_;
};

// Alpha-tested chunks; the null kernel draws them at once, so it holds none.
class AlphaMaskCache : public RenderingCache {
public:
    static const UId& Id();
    AlphaMaskCache();
};

// Chunks gathered per material; the null kernel draws them at once.
class MaterialChunkCache : public RenderingCache {
public:
    static const UId& Id();
    MaterialChunkCache();
};

// The kernel's cache of the identifier with a new reference, made and added
// when missing; null without a kernel or when the identifier holds another kind.
template <typename Cache>
Cache* FindOrAddCache(RenderKernel* kernel) {
    if (kernel == nullptr) return nullptr;
    RenderingCacheManager& caches = *kernel->GetRenderingCacheManager();
    if (RenderingCache* found = caches.Find(Cache::Id())) {
        if (auto* cache = dynamic_cast<Cache*>(found)) return cache;
        found->ReleaseReference();  // another kind under the identifier
        return nullptr;
    }
    auto* made = new Cache;
    caches.Add(made);
    return made;
}

}  // namespace Ryn

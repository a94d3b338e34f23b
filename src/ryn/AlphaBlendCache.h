// The engine's caches of translucent geometry. Materials hand them chunks
// during a frame; they draw those chunks, blended and without depth writes,
// when the engine renders them. The engine's own caches draw in arrival
// order; a program may put a sorting cache of its own in their place (it
// registers under the same identifier, so materials find it).
#pragma once
#include <vector>

#include "ryn/RenderKernel.h"

namespace Ryn {

// One chunk as a material handed it over.
struct CachedChunk {
    Material* material = nullptr;
    GeometryChunk* chunk = nullptr;
    const std::vector<const Light*>* lights = nullptr;
    Matrix4 matrix;
};

// Draws through the chunk's material: with a light list, else with none.
void RenderCachedChunk(Display& display, ViewPort& viewPort, const CachedChunk& cached);

class AlphaBlendCache : public RenderingCache {
public:
    // The identifier materials look the cache up by.
    static const UId& ClassId();

    AlphaBlendCache();
    void Clear() override { chunks_.clear(); }
    void Reset() override { chunks_.clear(); }
    void Render(Display& display, ViewPort& viewPort) override;
    bool IsEmpty() const override { return chunks_.empty(); }
    void Add(Material& material, GeometryChunk& chunk, const std::vector<const Light*>& lights,
             const Matrix4& matrix) override;

protected:
    // For the program's caches that take this one's place.
    AlphaBlendCache(const UId& id, const PString& name, float priority) : RenderingCache(id, name, priority) {}
    // The display state of translucent drawing and the state left after it.
    static void BeginState(Display& display);
    static void EndState(Display& display);

private:
    std::vector<CachedChunk> chunks_;
};

// The engine's cache that keeps chunks in arrival order.
class UnsortedAlphaBlendCache : public RenderingCache {
public:
    static const UId& ClassId();

    UnsortedAlphaBlendCache();
    void Clear() override { chunks_.clear(); }
    void Reset() override { chunks_.clear(); }
    void Render(Display& display, ViewPort& viewPort) override;
    bool IsEmpty() const override { return chunks_.empty(); }
    void Add(Material& material, GeometryChunk& chunk, const std::vector<const Light*>& lights,
             const Matrix4& matrix) override;

private:
    std::vector<CachedChunk> chunks_;
};

}  // namespace Ryn

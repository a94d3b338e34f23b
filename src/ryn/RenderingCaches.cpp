#include "ryn/RenderingCaches.h"

#include "ryn/GeometryChunk.h"
#include "ryn/Material.h"

namespace Ryn {

namespace {

// Identifiers of our own for the engine's caches.
UId ParseId(const char* text) {
    UId id;
    UId::FromText(text, &id);
    return id;
}

}  // namespace

const UId& AlphaBlendCache::Id() {
    static const UId id = ParseId("12655F1A-1795-4AEC-913B-374CC64ED761");
    return id;
}

const UId& AlphaMaskCache::Id() {
    static const UId id = ParseId("6237E973-8FCE-4804-BB0F-883728BCD96B");
    return id;
}

const UId& MaterialChunkCache::Id() {
    static const UId id = ParseId("71867955-F9C8-4198-A0C3-0E5BBFC53801");
    return id;
}

AlphaBlendCache::AlphaBlendCache() : RenderingCache(Id(), PString("AlphaBlendCache"), 50.0f) {}

AlphaBlendCache::~AlphaBlendCache() { Clear(); }

void AlphaBlendCache::Add(Material& material, GeometryChunk& chunk, const LightList* lights, const Matrix4& matrix) {
    material.AddReference();
    chunk.AddReference();
    entries_.push_back({&material, &chunk, lights, matrix});
}

void AlphaBlendCache::Clear() {
    for (Entry& entry : entries_) {
        entry.chunk->ReleaseReference();
        entry.material->ReleaseReference();
    }
    entries_.clear();
}

void AlphaBlendCache::Render(Display& display, ViewPort* viewPort) {
    for (Entry& entry : entries_)
        entry.material->RenderChunk(display, viewPort, *entry.chunk, entry.lights, entry.matrix);
    Clear();
}

AlphaMaskCache::AlphaMaskCache() : RenderingCache(Id(), PString("AlphaMaskCache"), 40.0f) {}

MaterialChunkCache::MaterialChunkCache() : RenderingCache(Id(), PString("MaterialChunkCache"), 30.0f) {}

}  // namespace Ryn

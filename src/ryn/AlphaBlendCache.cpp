/*
 * Queues translucent chunks and later draws them in arrival order through their own materials,
 * with blending on and depth writes off. Add stores pointers to the material, chunk and light
 * list, so these must stay alive until Render or a clear empties the queue. The two caches differ
 * in identifier and in how often they set the blend factors.
 */
#include "ryn/AlphaBlendCache.h"

#include "os/Assert.h"
#include "ryn/GeometryChunk.h"

namespace Ryn {

namespace {

UId IdOf(const char* text) {
    UId id;
    // Parsed outside the assertion, so the id is filled whether or not the assertion evaluates its
    // argument.
    const bool parsed = UId::FromText(text, &id);
    KORVEX_ASSERT(parsed);
    return id;
}

// RenderChunk takes its lights as a list, so a chunk with a null light pointer gets this empty
// one.
const std::vector<const Light*> kNoLights;

}  // namespace

void RenderCachedChunk(Display& display, ViewPort& viewPort, const CachedChunk& cached) {
    KORVEX_ASSERT(cached.material && cached.chunk);
    cached.material->RenderChunk(display, viewPort, *cached.chunk, cached.lights ? *cached.lights : kNoLights,
                                 cached.matrix);
}

const UId& AlphaBlendCache::ClassId() {
    static const UId id = IdOf("7A1E3C20-5B0D-4F61-9E2A-3C8B1D0F4A51");
    return id;
}

AlphaBlendCache::AlphaBlendCache() : RenderingCache(ClassId(), PString("AlphaBlendCache"), 50.0f) {}

void AlphaBlendCache::BeginState(Display& display) {
    display.SetState(DisplayState::kAlphaTest, 0);
    display.SetState(DisplayState::kBlending, 1);
    display.SetState(DisplayState::kDepthWrite, 0);
}

// Sets fixed values rather than restoring those found before BeginState.
void AlphaBlendCache::EndState(Display& display) {
    display.SetState(DisplayState::kBlendSource, BlendFactor::kOne);
    display.SetState(DisplayState::kBlendDestination, BlendFactor::kZero);
    display.SetState(DisplayState::kBlending, 0);
    display.SetState(DisplayState::kAlphaTest, 0);
    display.SetState(DisplayState::kDepthWrite, 1);
}

void AlphaBlendCache::Add(Material& material, GeometryChunk& chunk, const std::vector<const Light*>& lights,
                          const Matrix4& matrix) {
    // The matrix is copied, unlike the other three, so the caller may reuse its own at once.
    chunks_.push_back({&material, &chunk, &lights, matrix});
}

void AlphaBlendCache::Render(Display& display, ViewPort& viewPort) {
    BeginState(display);
    for (const CachedChunk& cached : chunks_) {
        // Set again for each chunk, so a material that changes the factors does not affect the
        // next chunk.
        display.SetState(DisplayState::kBlendSource, BlendFactor::kSourceAlpha);
        display.SetState(DisplayState::kBlendDestination, BlendFactor::kInverseSourceAlpha);
        RenderCachedChunk(display, viewPort, cached);
    }
    // Emptied once drawn, so no chunk is drawn twice and no pointer is kept past its frame.
    chunks_.clear();
    EndState(display);
}

const UId& UnsortedAlphaBlendCache::ClassId() {
    static const UId id = IdOf("2F6D8B41-9C37-4E05-A1B4-6D2E0C9F7B13");
    return id;
}

UnsortedAlphaBlendCache::UnsortedAlphaBlendCache()
    : RenderingCache(ClassId(), PString("UnsortedAlphaBlendCache"), 50.0f) {}

void UnsortedAlphaBlendCache::Add(Material& material, GeometryChunk& chunk, const std::vector<const Light*>& lights,
                                  const Matrix4& matrix) {
    chunks_.push_back({&material, &chunk, &lights, matrix});
}

void UnsortedAlphaBlendCache::Render(Display& display, ViewPort& viewPort) {
    display.SetState(DisplayState::kAlphaTest, 0);
    display.SetState(DisplayState::kBlending, 1);
    display.SetState(DisplayState::kDepthWrite, 0);
    // Set once for the whole queue, so a material that changes the factors affects the chunks
    // after it.
    display.SetState(DisplayState::kBlendSource, BlendFactor::kSourceAlpha);
    display.SetState(DisplayState::kBlendDestination, BlendFactor::kInverseSourceAlpha);
    for (const CachedChunk& cached : chunks_) RenderCachedChunk(display, viewPort, cached);
    chunks_.clear();
    // Blending goes off and depth writes come back on, but the blend factors are left as they are,
    // unlike in EndState.
    display.SetState(DisplayState::kBlending, 0);
    display.SetState(DisplayState::kDepthWrite, 1);
}

}  // namespace Ryn

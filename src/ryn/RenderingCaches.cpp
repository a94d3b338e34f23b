/*
 * Gives two caches their fixed identifier, name and priority. Each identifier is a function-local
 * static, parsed once on first use, so lookups through ClassId do not depend on the order of
 * static initialisation.
 */
#include "ryn/RenderingCaches.h"

namespace Ryn {

namespace {

// Identifiers of our own for the engine's caches.
UId ParseId(const char* text) {
    UId id;
    UId::FromText(text, &id);
    return id;
}

}  // namespace

const UId& AlphaMaskCache::ClassId() {
    static const UId id = ParseId("6237E973-8FCE-4804-BB0F-883728BCD96B");
    return id;
}

const UId& MaterialChunkCache::ClassId() {
    static const UId id = ParseId("71867955-F9C8-4198-A0C3-0E5BBFC53801");
    return id;
}

AlphaMaskCache::AlphaMaskCache() : RenderingCache(ClassId(), PString("AlphaMaskCache"), 40.0f) {}

MaterialChunkCache::MaterialChunkCache() : RenderingCache(ClassId(), PString("MaterialChunkCache"), 30.0f) {}

}  // namespace Ryn

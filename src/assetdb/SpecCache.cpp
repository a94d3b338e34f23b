// The spec cache's life with the client, its lookup and its shutdown.
#include "assetdb/SpecCache.h"

#include <atomic>

#include "core/Diagnostics.h"
#include "ryn/Alloc.h"
#include "ryn/Time.h"

namespace {

std::atomic<SpecCache*> g_current{nullptr};

}  // namespace

void ReleaseAssetSpec(PlovendrikSpec*& spec) {
    if (!spec) return;
    spec->ReleaseReference();
    spec->StampRelease(Ryn::Time::NowMs());
    spec = nullptr;
}

SpecCache::SpecCache() { g_current.store(this); }

SpecCache::~SpecCache() {
    Shutdown();
    SpecCache* self = this;
    g_current.compare_exchange_strong(self, nullptr);
}

SpecCache* SpecCache::Current() { return g_current.load(); }

PlovendrikSpec* SpecCache::FindSpec(const KUID& kuid) {
    if (kuid == NullKUID) return nullptr;
    Ryn::SingleLock<Ryn::CriticalSection> guard(lock_);
    auto it = byKUID_.find(kuid);
    if (it == byKUID_.end()) return nullptr;
    it->second->AddReference();
    return it->second;
}

void SpecCache::Shutdown() {
    Ryn::SingleLock<Ryn::CriticalSection> guard(lock_);
    for (PlovendrikSpec* spec : stale_) Ryn::Alloc::Delete(spec);
    stale_.clear();
    std::vector<PlovendrikSpec*> kept;
    for (PlovendrikSpec* spec : live_) {
        if (spec->GetReferenceCount() != 0) {
            kept.push_back(spec);
            continue;
        }
        for (auto it = byKUID_.begin(); it != byKUID_.end();) {
            it = it->second == spec ? byKUID_.erase(it) : std::next(it);
        }
        Ryn::Alloc::Delete(spec);
    }
    live_.swap(kept);
    LogPrintf("Leaked specs:");
    for (PlovendrikSpec* spec : live_) LogPrintf("  (%4d) - %s", spec->GetReferenceCount(), spec->GetName().c_str());
}

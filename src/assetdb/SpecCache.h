// The process-wide cache of asset specs, as far as the asset-database client
// needs it: the client creates it when it starts and releases it when it
// stops, and asks it for an asset's spec before it asks the daemon for the
// asset's configuration. Specs themselves are created by the script set-up;
// until that exists the cache holds none.
#pragma once
#include <cstdint>
#include <map>
#include <tuple>
#include <vector>

#include "ryn/RefCount.h"
#include "ryn/String.h"
#include "ryn/Sync.h"
#include "soup/KUID.h"
#include "soup/SoupPtr.h"

// One asset's spec: the parts the client touches.
class PlovendrikSpec {
public:
    PlovendrikSpec(const Ryn::String& name, const SoupPtr& config) : name_(name), config_(config) {}
    virtual ~PlovendrikSpec() = default;
    PlovendrikSpec(const PlovendrikSpec&) = delete;
    PlovendrikSpec& operator=(const PlovendrikSpec&) = delete;

    void AddReference() { references_.Increment(); }
    int32_t ReleaseReference() { return references_.Decrement(); }
    int32_t GetReferenceCount() const { return references_.Get(); }
    uint64_t GetLastReleaseTime() const { return lastRelease_; }
    void StampRelease(uint64_t ms) { lastRelease_ = ms; }
    const Ryn::String& GetName() const { return name_; }

    // The configuration soup (a shared handle).
    SoupPtr GetConfig() const { return config_; }

private:
    Ryn::ProtectedLong references_{0};
    uint64_t lastRelease_ = 0;
    Ryn::String name_;
    SoupPtr config_;
};

// Subtracts one reference, stamps the release time and clears the pointer.
void ReleaseAssetSpec(PlovendrikSpec*& spec);

class SpecCache {
public:
    // Becomes the current cache.
    SpecCache();
    // Shuts down as Shutdown does, then stops being the current cache.
    ~SpecCache();
    SpecCache(const SpecCache&) = delete;
    SpecCache& operator=(const SpecCache&) = delete;

    // The cache the client holds; null while the client is stopped.
    static SpecCache* Current();

    // The spec cached for the KUID with one added reference; null when none
    // is cached and for the null KUID.
    PlovendrikSpec* FindSpec(const KUID& kuid);
    // Deletes the stale specs and the live ones nothing references, then
    // logs the specs that remain.
    void Shutdown();

private:
    struct KUIDOrder {
        bool operator()(const KUID& a, const KUID& b) const {
            return std::tie(a.userId, a.contentId, a.version) < std::tie(b.userId, b.contentId, b.version);
        }
    };

    Ryn::CriticalSection lock_;
    std::vector<PlovendrikSpec*> live_;
    std::vector<PlovendrikSpec*> stale_;
    std::map<KUID, PlovendrikSpec*, KUIDOrder> byKUID_;
};

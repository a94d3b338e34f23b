// Asset specs, their factories and the spec cache.
#include "assetdb/SpecCache.h"

#include <atomic>
#include <utility>
#include <vector>

#include "assetdb/QelAssetHandle.h"
#include "core/Diagnostics.h"
#include "core/InstallPaths.h"
#include "core/PathHelpers.h"
#include "os/Assert.h"
#include "ryn/Alloc.h"

namespace {

// Current() reads this without taking the lock, so it is atomic. It names at most one cache, the
// one constructed last.
std::atomic<SpecCache*> g_current{nullptr};
std::atomic<PlainSpecConstructor> g_plainConstructor{nullptr};

// Guards every cache, its specs' registration and its factories. Specs are
// destroyed under it (Purge, Shutdown), so it is re-entrant.
Ryn::CriticalSection& CacheLock() {
    // Allocated once and never deleted, so a spec or factory destroyed during static teardown can
    // still take the lock.
    static Ryn::CriticalSection* lock = new Ryn::CriticalSection;
    return *lock;
}

using Guard = Ryn::SingleLock<Ryn::CriticalSection>;

const KUID kReservedKUID(-1, -2, 127);

// FindSpec turns these two KUIDs away before it locks or searches; CreateSpec does not test for
// them.
bool IsReserved(const KUID& kuid) { return kuid == NullKUID || kuid == kReservedKUID; }

// Adds a slash only when the root lacks one: "a" and "b" give "a/b", and "a/" and "b" give the
// same. An empty side yields the other unchanged, which also keeps back() off an empty string.
Ryn::String JoinFolder(const Ryn::String& root, const Ryn::String& name) {
    if (root.IsEmpty()) return name;
    if (name.IsEmpty()) return root;
    std::string joined(root.c_str());
    if (joined.back() != '/') joined += '/';
    joined += name.c_str();
    return Ryn::String(joined);
}

}  // namespace

void SetPlainSpecConstructor(PlainSpecConstructor constructor) { g_plainConstructor.store(constructor); }

// ---- PlovendrikSpec ----

PlovendrikSpec::PlovendrikSpec(const Ryn::PString& archive, const Ryn::String& folderRoot,
                               const Ryn::String& folderName, const KUID& kuid, const SoupPtr& config)
    : kuid_(kuid), archive_(archive), folderRoot_(folderRoot), folderName_(folderName), config_(config) {
    // Fixed for the spec's lifetime: RetireSpec treats a spec with this flag as invalid without
    // asking StaysValid. kValid starts clear and is set only by RetireSpec.
    if (kuid == NullKUID) flags_ |= kNullIdentity;
    if (!archive_.IsEmpty()) database_ = OpenContentDatabase(archive_);
}

PlovendrikSpec::~PlovendrikSpec() {
    ReleaseContentDatabase(database_);
    database_ = nullptr;
    // A leaked spec may outlive its cache. With no current cache there is nothing to leave, and a
    // later cache simply does not find it in its lists.
    if (SpecCache* cache = SpecCache::Current()) cache->Unregister(this);
    ClearSafePointers();
}

Ryn::String PlovendrikSpec::GetFolder() const { return JoinFolder(folderRoot_, folderName_); }

Ryn::String PlovendrikSpec::GetAssetPath(const char* fileName) const {
    // A null file name counts as empty, so the result is the folder itself, without a trailing
    // slash.
    return JoinFolder(GetFolder(), Ryn::String(fileName ? fileName : ""));
}

Ryn::PString PlovendrikSpec::GetDescription() const { return DescriptionOf(kuid_); }

Ryn::PString DescriptionOf(const KUID& kuid) {
    const Ryn::String name = GetAssetName(kuid);
    std::string text(kuid.ToTagString().View());
    text += " \"";
    text += name.c_str();
    text += '"';
    return Ryn::PString(text);
}

// ---- PVSpecFactory ----

PVSpecFactory::~PVSpecFactory() {
    Guard guard(CacheLock());
    SpecCache* cache = SpecCache::Current();
    if (!cache) return;
    auto it = cache->factories_.Find(this);
    if (!it.IsEnd()) cache->factories_.Erase(it);
    // The default factory need not be on the list, so it is cleared separately; otherwise
    // CreateSpec would call through a dangling pointer.
    if (cache->defaultFactory_ == this) cache->defaultFactory_ = nullptr;
}

// ---- SpecCache ----

uint32_t SpecCache::BucketOf(const KUID& kuid) {
    // The unsigned casts let negative ids wrap, so the remainder stays between 0 and 4092. Version
    // 2, content 200 and user 50 mix 2, 6400 and 50 into 6448, which lands in bucket 2355.
    const uint32_t mixed = uint32_t(kuid.version) ^ (uint32_t(kuid.contentId) << 5) ^ uint32_t(kuid.userId);
    return mixed % kBuckets;
}

SpecCache::SpecCache() {
    table_ = new SpecList[kBuckets];
    g_current.store(this);
}

SpecCache::~SpecCache() {
    Shutdown();
    Guard guard(CacheLock());
    SpecCache* self = this;
    // Clears the pointer only if it still names this cache, so a cache constructed since then
    // stays current.
    g_current.compare_exchange_strong(self, nullptr);
    // Leaked specs stay alive for their holders; they only leave the table.
    delete[] table_;
    table_ = nullptr;
}

SpecCache* SpecCache::Current() { return g_current.load(); }

PlovendrikSpec* SpecCache::FindSpec(const KUID& kuid) {
    if (IsReserved(kuid)) return nullptr;
    Guard guard(CacheLock());
    SpecList& bucket = table_[BucketOf(kuid)];
    for (auto it = bucket.Begin(); !it.IsEnd(); it.Next()) {
        PlovendrikSpec* spec = *it.Get();
        if (spec->kuid_ == kuid) {
            // The reference is added while the lock is held, so Purge cannot delete the spec
            // between the match and the return. The caller gives it back with ReleaseAssetSpec.
            spec->AddReference();
            return spec;
        }
    }
    return nullptr;
}

PlovendrikSpec* SpecCache::CreateSpec(const Ryn::PString& archive, const Ryn::String& folderRoot,
                                      const Ryn::String& folderName, const KUID& kuid, const SoupPtr& config) {
    Guard guard(CacheLock());
    const Ryn::PString kind = config.IsNull() ? Ryn::PString() : config.GetNamedTag(Ryn::PString("kind"));
    PVSpecFactory* factory = nullptr;
    // Factories are tried in the order they were added, so the earlier of two with the same name
    // wins.
    for (auto it = factories_.Begin(); !it.IsEnd(); it.Next()) {
        if (EqualsIgnoreCaseAscii((*it.Get())->GetName().View(), kind.View())) {
            factory = *it.Get();
            break;
        }
    }
    if (!factory) factory = defaultFactory_;
    PlovendrikSpec* spec = nullptr;
    if (factory) {
        spec = factory->Create(archive, folderRoot, folderName, kuid, config);
    } else if (PlainSpecConstructor construct = g_plainConstructor.load()) {
        spec = construct(archive, folderRoot, folderName, kuid, config);
    }
    if (!spec) return nullptr;
    // The spec is on the live list with no reference for a moment; the lock held here keeps
    // another thread's Purge from deleting it before the next line.
    Register(spec);
    spec->AddReference();
    return spec;
}

void SpecCache::Register(PlovendrikSpec* spec) {
    Guard guard(CacheLock());
    live_.PushBack(spec);
    // Appending keeps a bucket in creation order, which is why FindSpec returns the oldest spec of
    // a KUID.
    table_[BucketOf(spec->kuid_)].PushBack(spec);
    ++entries_;
}

void SpecCache::Remove(SpecList& list, PlovendrikSpec* spec) {
    auto it = list.Find(spec);
    if (!it.IsEnd()) list.Erase(it);
}

// Works for a live, stale or already removed spec, since each removal tolerates absence. The count
// drops only if the bucket still held the spec, so one retired earlier is not subtracted twice.
void SpecCache::Unregister(PlovendrikSpec* spec) {
    Guard guard(CacheLock());
    Remove(stale_, spec);
    Remove(live_, spec);
    if (!table_) return;
    SpecList& bucket = table_[BucketOf(spec->kuid_)];
    auto it = bucket.Find(spec);
    if (it.IsEnd()) return;
    bucket.Erase(it);
    --entries_;
}

void SpecCache::RetireSpec(PlovendrikSpec* spec) {
    if (!spec) return;
    Guard guard(CacheLock());
    // StaysValid and OnStillValid are virtual and run under the cache lock; they may call back
    // into the cache on this thread.
    const bool valid = !spec->HasNullIdentity() && spec->StaysValid();
    spec->flags_ = uint8_t(valid ? spec->flags_ | PlovendrikSpec::kValid : spec->flags_ & ~PlovendrikSpec::kValid);
    if (valid) {
        spec->OnStillValid();
        return;
    }
    // Once out of the bucket, the spec is no longer found by KUID, so a newer spec of the same
    // KUID can take its place. Off the live list, it is also out of Purge's reach.
    SpecList& bucket = table_[BucketOf(spec->kuid_)];
    auto it = bucket.Find(spec);
    if (!it.IsEnd()) {
        bucket.Erase(it);
        --entries_;
    }
    Remove(live_, spec);
    // Retiring a spec twice must not list it twice, or Shutdown would meet a deleted pointer.
    if (stale_.Find(spec).IsEnd()) stale_.PushBack(spec);
}

bool SpecCache::Purge() {
    Guard guard(CacheLock());
    bool deleted = false;
    for (auto it = live_.Begin(); !it.IsEnd();) {
        PlovendrikSpec* spec = *it.Get();
        if (spec->GetReferenceCount() != 0) {
            it.Next();
            continue;
        }
        spec->ClearSafePointers();
        // References are added without the cache lock, so one may have been taken through a safe
        // pointer after the first test. With those pointers cleared, the second test decides.
        if (spec->GetReferenceCount() != 0) {
            it.Next();
            continue;
        }
        // Erased before the delete, so the destructor's own removal finds nothing on this list and
        // the iterator stays usable.
        it = live_.Erase(it);
        // Its destructor unregisters it; it is off the live list already.
        Ryn::Alloc::Delete(spec);
        deleted = true;
    }
    return deleted;
}

void SpecCache::Shutdown() {
    // The report asks the daemon for names: it is written after the lock
    // is let go, from what was left under it.
    std::vector<std::pair<int32_t, KUID>> leaked;
    {
        Guard guard(CacheLock());
        // A stale spec still held stays: its holder would be left with freed memory.
        for (auto it = stale_.Begin(); !it.IsEnd();) {
            PlovendrikSpec* spec = *it.Get();
            if (spec->GetReferenceCount() != 0) {
                it.Next();
                continue;
            }
            it = stale_.Erase(it);
            Ryn::Alloc::Delete(spec);
        }
        // Destroying one spec can release references it held on others, so passes repeat until one
        // deletes nothing.
        while (Purge()) {
        }
        // Whatever remains on either list is still referenced. Counts and KUIDs are copied because
        // the specs may change once the lock is released.
        for (SpecList* list : {&live_, &stale_}) {
            for (auto it = list->Begin(); !it.IsEnd(); it.Next()) {
                leaked.emplace_back((*it.Get())->GetReferenceCount(), (*it.Get())->GetKUID());
            }
        }
        // Each factory's destructor takes its own entry off the list.
        while (PVSpecFactory** first = factories_.At(0)) Ryn::Alloc::Delete(*first);
    }
    if (leaked.empty()) return;
    LogPrintf("Leaked specs:");
    for (const auto& [count, kuid] : leaked) LogPrintf("  (%4d) - %s", count, DescriptionOf(kuid).c_str());
}

void SpecCache::AddFactory(PVSpecFactory* factory) {
    if (!factory) return;
    Guard guard(CacheLock());
    factories_.PushBack(factory);
}

void SpecCache::SetDefaultFactory(PVSpecFactory* factory) {
    Guard guard(CacheLock());
    // Setting the default does not hand over ownership: Shutdown deletes only factories given to
    // AddFactory.
    defaultFactory_ = factory;
}

int32_t SpecCache::CountLive() {
    Guard guard(CacheLock());
    return live_.Count();
}

int32_t SpecCache::CountStale() {
    Guard guard(CacheLock());
    return stale_.Count();
}

void ReleaseAssetSpec(PlovendrikSpec*& spec) {
    if (!spec) return;
    KORVEX_ASSERT(spec->GetReferenceCount() > 0);
    // Reaching zero deletes nothing; the spec stays cached, and FindSpec can hand it out again
    // until Purge or Shutdown removes it.
    spec->ReleaseReference();
    spec = nullptr;
}

void AssignAssetSpec(PlovendrikSpec*& target, PlovendrikSpec* source) {
    // The source gains its reference before the old one is released, so assigning a spec to itself
    // goes from 1 to 2 and back to 1, never through 0.
    if (source) source->AddReference();
    PlovendrikSpec* old = target;
    target = source;
    ReleaseAssetSpec(old);
}

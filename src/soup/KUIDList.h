// Lists and sets of asset identifiers.
#pragma once
#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

#include "core/BlockList.h"
#include "soup/KUID.h"

using KUIDList = BlockList<KUID, 128>;

// Set use: the null KUID is never added, and a KUID already present is not added again.
inline void AddUniqueKUID(KUIDList& list, const KUID& kuid) { AddUnique(list, kuid, NullKUID); }

// KUIDs come from hostile packages: the hash is keyed per process, so no
// one can choose many that share a bucket.
struct KUIDHash {
    size_t operator()(const KUID& kuid) const noexcept {
        static const uint64_t key = [] {
            std::random_device device;
            return (uint64_t(device()) << 32) | device();
        }();
        uint64_t h = key ^ (uint64_t(uint32_t(kuid.userId)) << 32 | uint32_t(kuid.contentId));
        h = Mix(h);
        h = Mix(h ^ (uint64_t(uint32_t(kuid.version)) + key));
        return size_t(h);
    }

private:
    static uint64_t Mix(uint64_t h) {
        h ^= h >> 33;
        h *= 0xFF51AFD7ED558CCDull;
        h ^= h >> 33;
        h *= 0xC4CEB9FE1A85EC53ull;
        return h ^ (h >> 33);
    }
};

// A set of KUIDs in one flat table (open addressing, linear probing, at
// most half full): a member costs no allocation of its own. The null KUID
// marks a free slot and is never a member.
class KUIDHashSet {
public:
    // False for the null KUID and for a member.
    bool Insert(const KUID& kuid) {
        if (kuid == NullKUID) return false;
        if (2 * (size_ + 1) > slots_.size()) Grow();
        size_t i = Home(kuid);
        for (; slots_[i] != NullKUID; i = Next(i))
            if (slots_[i] == kuid) return false;
        slots_[i] = kuid;
        ++size_;
        return true;
    }
    bool Contains(const KUID& kuid) const { return Find(kuid) != kNone; }
    // False when it was no member.
    bool Erase(const KUID& kuid) {
        size_t hole = Find(kuid);
        if (hole == kNone) return false;
        slots_[hole] = NullKUID;
        --size_;
        // Members after the hole move back into it unless their home lies
        // cyclically after the hole and at or before them.
        for (size_t j = Next(hole); slots_[j] != NullKUID; j = Next(j)) {
            const size_t home = Home(slots_[j]);
            const bool stays = hole <= j ? (hole < home && home <= j) : (hole < home || home <= j);
            if (stays) continue;
            slots_[hole] = slots_[j];
            slots_[j] = NullKUID;
            hole = j;
        }
        return true;
    }
    size_t Size() const { return size_; }

private:
    static constexpr size_t kNone = ~size_t(0);
    size_t Home(const KUID& kuid) const { return hash_(kuid) & (slots_.size() - 1); }
    size_t Next(size_t i) const { return (i + 1) & (slots_.size() - 1); }
    size_t Find(const KUID& kuid) const {
        if (kuid == NullKUID || slots_.empty()) return kNone;
        for (size_t i = Home(kuid); slots_[i] != NullKUID; i = Next(i))
            if (slots_[i] == kuid) return i;
        return kNone;
    }
    void Grow() {
        std::vector<KUID> old(slots_.empty() ? 16 : 2 * slots_.size(), NullKUID);
        old.swap(slots_);
        for (const KUID& kuid : old) {
            if (kuid == NullKUID) continue;
            size_t i = Home(kuid);
            while (slots_[i] != NullKUID) i = Next(i);
            slots_[i] = kuid;
        }
    }

    std::vector<KUID> slots_;
    size_t size_ = 0;
    KUIDHash hash_;
};

// A KUID list used as a set, with a hash set beside it: AddUniqueKUID in
// constant time, the list's order unchanged (each KUID where it was first
// added). While it lives the list changes only through it.
class KUIDListSet {
public:
    explicit KUIDListSet(KUIDList& list) : list_(list) {
        for (auto it = list.Begin(); !it.IsEnd(); it.Next()) present_.Insert(*it.Get());
    }
    KUIDListSet(const KUIDListSet&) = delete;
    KUIDListSet& operator=(const KUIDListSet&) = delete;

    void Add(const KUID& kuid) {
        if (present_.Insert(kuid)) list_.PushBack(kuid);
    }
    bool Contains(const KUID& kuid) const { return present_.Contains(kuid); }
    // BlockList::EraseUnordered of the KUID's entry; nothing when absent.
    void EraseUnordered(const KUID& kuid) {
        if (present_.Erase(kuid)) list_.EraseUnordered(list_.Find(kuid));
    }

private:
    KUIDList& list_;
    KUIDHashSet present_;
};

/*
 * Links nodes owned by the caller into bucket chains kept in ascending Compare order. The first
 * Insert makes the bucket array; until then lookups find nothing. A node has a single link, so it
 * can sit in one table at a time, and its hash and order must not change while it is there.
 */
#include "script/utils/HashTable.h"

namespace Utils {

bool IntrusiveHashTable::Insert(IHashNode* node)
{
    if (!node) return false;
    if (!buckets_) buckets_ = NewBuckets<IHashNode>(share_, bucketCount_);
    // Also catches a bucket count of 0, before the modulo below would divide by it.
    if (!buckets_) return false;
    IHashNode** slot = &buckets_[node->HashValue() % bucketCount_];
    // Stops at the first entry not below node, which is either its equal or the one to insert
    // before.
    int order = -1;
    while (*slot && (order = node->Compare(**slot)) > 0) slot = &(*slot)->hashNext_;
    if (*slot && order == 0) return false;
    node->hashNext_ = *slot;
    *slot = node;
    ++count_;
    return true;
}

IntrusiveHashTable::Iterator IntrusiveHashTable::Find(const IHashNode& key)
{
    if (!buckets_) return Iterator{};
    std::uint32_t bucket = key.HashValue() % bucketCount_;
    for (IHashNode** slot = &buckets_[bucket]; *slot; slot = &(*slot)->hashNext_) {
        int order = key.Compare(**slot);
        if (order == 0) return Iterator{slot, this, static_cast<int>(bucket)};
        if (order < 0) break;
    }
    return Iterator{};
}

IntrusiveHashTable::Iterator IntrusiveHashTable::FirstFrom(std::uint32_t bucket)
{
    for (; buckets_ && bucket < bucketCount_; ++bucket)
        if (buckets_[bucket]) return Iterator{&buckets_[bucket], this, static_cast<int>(bucket)};
    return Iterator{};
}

IntrusiveHashTable::Iterator IntrusiveHashTable::Begin()
{
    return FirstFrom(0);
}

void IntrusiveHashTable::Next(Iterator& it)
{
    if (it.AtEnd()) return;
    // An iterator holds the address of a link, so it does not survive removal of its node or of
    // the one before it in the chain.
    IHashNode** next = &(*it.slot)->hashNext_;
    it = *next ? Iterator{next, this, it.bucket} : FirstFrom(static_cast<std::uint32_t>(it.bucket) + 1);
}

bool IntrusiveHashTable::Remove(IHashNode* node)
{
    if (!node || !buckets_) return false;
    for (IHashNode** slot = &buckets_[node->HashValue() % bucketCount_]; *slot; slot = &(*slot)->hashNext_) {
        if (*slot != node) continue;
        *slot = node->hashNext_;
        node->hashNext_ = nullptr;
        --count_;
        return true;
    }
    return false;
}

void IntrusiveHashTable::Free()
{
    DeleteBytes(share_, buckets_, sizeof(IHashNode*) * bucketCount_);
    buckets_ = nullptr;
    count_ = 0;
}

}  // namespace Utils

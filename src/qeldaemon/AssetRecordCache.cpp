/*
 * Keeps encoded records for one data version at a time. Find, Put and SetMark each pass through
 * SyncTo first, which empties the map and drops the mark once the version differs. FindUnchanged
 * does not sync: it answers only while the cache is valid, marked and given an equal mark, and
 * otherwise leaves the caller to go by data version.
 */
#include "qeldaemon/AssetRecordCache.h"

#include <utility>

size_t AssetRecordCache::KUIDHash::operator()(const KUID& kuid) const {
    const uint64_t word = uint64_t(uint32_t(kuid.userId)) << 32 ^ uint64_t(uint32_t(kuid.contentId)) ^
                          uint64_t(uint32_t(kuid.version)) << 25;
    // The product's 16 lowest bits depend on nothing but the word's 16 lowest, so the shift drops
    // them.
    return size_t(word * 0x9E3779B97F4A7C15ull >> 16);
}

void AssetRecordCache::SyncTo(uint32_t dataVersion) {
    if (valid_ && dataVersion_ == dataVersion) return;
    records_.clear();
    dataVersion_ = dataVersion;
    valid_ = true;
    marked_ = false;
}

void AssetRecordCache::SetMark(uint32_t dataVersion, const CommitMark& mark) {
    SyncTo(dataVersion);
    mark_ = mark;
    marked_ = true;
}

const std::string* AssetRecordCache::FindUnchanged(const CommitMark& mark, const KUID& kuid) const {
    if (!valid_ || !marked_ || mark != mark_) return nullptr;
    const auto it = records_.find(kuid);
    return it == records_.end() ? nullptr : &it->second;
}

bool AssetRecordCache::Marked(uint32_t* dataVersion) const {
    *dataVersion = dataVersion_;
    return valid_ && marked_;
}

const std::string* AssetRecordCache::Find(uint32_t dataVersion, const KUID& kuid) {
    SyncTo(dataVersion);
    const auto it = records_.find(kuid);
    return it == records_.end() ? nullptr : &it->second;
}

void AssetRecordCache::Put(uint32_t dataVersion, const KUID& kuid, std::string record) {
    SyncTo(dataVersion);
    // A full map is emptied whole, even if this KUID is already in it; version and mark stay, as
    // they still fit the records added next.
    if (records_.size() >= kMaxRecords) records_.clear();
    records_.insert_or_assign(kuid, std::move(record));
}

void AssetRecordCache::Clear() {
    records_.clear();
    valid_ = false;
    marked_ = false;
}
